#include "storage/trs_disk_jv1.h"

#include "storage/trs_disk_format.h"
#include "storage/trs_disk_ibm.h"

namespace {

constexpr int SECTORS = 10;
constexpr int SECTOR_BYTES = 256;
constexpr int DIRECTORY_TRACK = 17;
constexpr int TRACKS = 255;

// The order in which a track's sectors pass under the head.
constexpr int jv1_interleave[SECTORS] = {0, 5, 1, 6, 2, 7, 3, 8, 4, 9};

// Any file no other format claims is taken for JV1; a file that begins 00 FE
// is JV1 whatever follows.
bool jv1_mount(DiskState&, int, const std::uint8_t* header, std::size_t n) {
  return n >= 16 && header[0] == 0x00 && header[1] == 0xFE;
}

// Every track has its ten IDs in single density, so the verify of a Type I
// command (any sector, any side) needs only the track number.
int jv1_find(FDCState& f, DiskState& d, int sector, int side) {
  if (f.density || d.phytrack != f.track) return -1;
  if (sector < 0 && side < 0) return 0;
  if (d.phytrack < TRACKS && f.curside == 0 && sector >= 0 && sector < SECTORS && side != 1) {
    return d.phytrack * SECTORS + sector;
  }
  return -1;
}

int jv1_read_sector(FDCState& f, DiskState& d, int id, bool) {
  f.bytecount = SECTOR_BYTES;
  f.xfer_offset = static_cast<long>(SECTOR_BYTES) * id;
  return d.phytrack == DIRECTORY_TRACK ? 0x20 : 0;
}

bool jv1_write_sector(FDCState& f, DiskState& d, int id, std::uint8_t dam, bool) {
  if (dam == 0xF9) {
    trs_disk_unimpl(f.currcommand, "JV1 DAM cannot be F9");
    return false;
  }
  bool deleted = dam == 0xF8 || dam == 0xFA;
  if (deleted != (d.phytrack == DIRECTORY_TRACK)) {
    trs_disk_unimpl(f.currcommand, "JV1 directory must be track 17");
    return false;
  }
  f.bytecount = SECTOR_BYTES;
  f.xfer_offset = static_cast<long>(SECTOR_BYTES) * id;
  return true;
}

// Beyond the end of the file a sector reads E5 with a plain data mark.
std::uint8_t jv1_read_byte(FDCState& f, DiskState& d, bool) {
  int c = trs_disk_read_byte_at(d, f.xfer_offset++);
  if (c >= 0) return static_cast<std::uint8_t>(c);
  f.status &= static_cast<std::uint8_t>(~0x60);
  return 0xE5;
}

void jv1_write_byte(FDCState& f, DiskState& d, std::uint8_t v, bool) {
  trs_disk_write_byte_at(d, f.xfer_offset++, v);
}

// The IDs lie evenly around the track from 2% of a revolution on.
double jv1_read_address(FDCState& f, DiskState& d, double angle) {
  if (f.curside != 0 || f.density || d.phytrack < 0 || d.phytrack >= TRACKS) return -1;
  int i = static_cast<int>((angle - 0.02) / 0.093 + 1.0);
  double target;
  if (i < SECTORS) {
    target = 0.02 + 0.093 * i;
  } else {
    i = 0;
    target = 0.02;
  }
  if (target < angle) target += 1.0;
  f.last_readadr = d.phytrack * SECTORS + i;
  double us = (target - angle) * trs_disk_revolution_us(d);
  if (trs_disk_debug_flags & DISKDEBUG_READADR) {
    debug("readadr phytrack %d angle %f i %d ts %d\n", d.phytrack, angle, i,
          static_cast<int>(trs_disk_us_to_t(us)));
  }
  return us;
}

std::uint8_t jv1_id_byte(FDCState& f, DiskState& d, int index, std::uint8_t c) {
  if (f.last_readadr < 0) return c;
  const std::uint8_t id[4] = {static_cast<std::uint8_t>(d.phytrack), 0,
                              static_cast<std::uint8_t>(jv1_interleave[f.last_readadr % SECTORS]),
                              1};
  return index < 4 ? id[index] : static_cast<std::uint8_t>(f.crc >> 8);
}

// A track write never changes a JV1 image: it only checks that the track is
// one JV1 holds.
bool jv1_rules(FDCState& f, DiskState& d, IbmField field, std::uint8_t c) {
  const char* refused = nullptr;
  switch (field) {
    case IbmField::side:
      if (c != 0) {
        refused = "JV1 double sided";
      } else if (f.density) {
        refused = "JV1 double density";
      }
      break;
    case IbmField::sector:
      if (c >= SECTORS) refused = "JV1 sector number >= 10";
      break;
    case IbmField::size:
      if (c != 1) refused = "sector size != 256";
      break;
    case IbmField::data_mark:
      if (c == 0xF9) {
        refused = "JV1 DAM cannot be F9";
      } else if (c != 0xFB && d.phytrack != DIRECTORY_TRACK) {
        refused = "JV1 directory track must be 17";
      } else {
        f.format_bytecount = SECTOR_BYTES;
      }
      break;
    case IbmField::no_data: error("false sector ID (no data)"); break;
    case IbmField::non_ibm: refused = "JV1 non-IBM sector"; break;
    case IbmField::crc_bad: refused = "intentional CRC error"; break;
    default: break;
  }
  if (refused == nullptr) return true;
  trs_disk_unimpl(f.currcommand, refused);
  return false;
}

void jv1_format_byte(FDCState& f, DiskState& d, std::uint8_t c) {
  trs_disk_ibm_byte<jv1_rules>(f, d, c);
}

void jv1_format_end(FDCState& f, DiskState& d) {
  trs_disk_ibm_end(f, d, jv1_rules);
}

}  // namespace

const DiskFormat trs_disk_jv1 = {
    .name = "JV1",
    .emutype = DISK_JV1,
    .tracks = TRACKS,
    .recorded_crc = false,
    .mount = jv1_mount,
    .find = jv1_find,
    .read_sector = jv1_read_sector,
    .write_sector = jv1_write_sector,
    .read_byte = jv1_read_byte,
    .write_byte = jv1_write_byte,
    .read_address = jv1_read_address,
    .id_byte = jv1_id_byte,
    .format_byte = jv1_format_byte,
    .format_end = jv1_format_end,
};
