/*
 * Serves floppy images whose sectors are listed in a table of three-byte ids (track, sector,
 * flags), held in one or two blocks, with data slots laid out in id order. Mounting loads the
 * table into JV3State and adds up slot sizes to find each offset. Searches use an index sorted by
 * track and side, which is rebuilt on demand after a change clears sorted_valid. Write Track frees
 * the side's slots, then allocates one for each ID and sets its flags as the fields arrive. An id
 * changed in memory must also go through jv3_write_id, or the file falls behind.
 */
#include "storage/trs_disk_jv3.h"

#include <cstring>

#include "storage/trs_disk_format.h"
#include "storage/trs_disk_ibm.h"

namespace {

// One past the last valid id, so a search that starts here ends at once without a special test.
constexpr int NO_FREE = JV3_SECSMAX;  // free_id "none"
constexpr long WRITE_PROTECT_BYTE = JV3_HEADER - 1;

// Size index 0..3 = 128..1024 bytes, of a used and of a free slot.
int jv3_used_index(std::uint8_t flags) {
  // The low two flag bits are coded differently in used and free slots: 0 means 256 bytes in a
  // used slot but 512 in a free one.
  return (flags & 3) ^ 1;
}
int jv3_free_index(std::uint8_t flags) {
  return (flags & 3) ^ 2;
}
int jv3_used_size(std::uint8_t flags) {
  return 128 << jv3_used_index(flags);
}
// A free slot still occupies its space in the file, so offsets must count it, with the size read
// by the free coding.
int jv3_size(const SectorId& id) {
  return 128 << (id.track == 0xFF ? jv3_free_index(id.flags) : jv3_used_index(id.flags));
}
int jv3_side(const SectorId& id) {
  return (id.flags & 0x10) ? 1 : 0;
}
int jv3_density(const SectorId& id) {
  return (id.flags & 0x80) ? 1 : 0;
}

// Ids ordered by track, then side, then index: the order in which a
// track's sectors pass under the head. A counting sort on (track, side)
// keeps the index order within each; free slots (track 0xFF) come last.
void jv3_sort_ids(JV3State& j) {
  auto key = [&j](int i) { return 2 * j.id[i].track + jv3_side(j.id[i]); };
  constexpr int KEYS = 2 * 256;
  // After the prefix sums, start[k] is the first sorted position of key k. Free slots have keys
  // 510 and 511, hence the table of 513 entries.
  int start[KEYS + 1] = {};
  for (int i = 0; i < JV3_SECSMAX; i++) start[key(i) + 1]++;
  for (int k = 1; k <= KEYS; k++) start[k] += start[k - 1];
  for (int t = 0; t < JV3_TRACKS; t++) {
    for (int side = 0; side < 2; side++) {
      int k = 2 * t + side;
      // Taken before the placement loop below, which advances start[] as it fills each run. -1
      // marks a side without sectors.
      j.track_start[t][side] = static_cast<std::int16_t>(start[k + 1] > start[k] ? start[k] : -1);
    }
  }
  for (int i = 0; i < JV3_SECSMAX; i++) j.sorted_id[start[key(i)]++] = static_cast<std::int16_t>(i);
  j.sorted_id[JV3_SECSMAX] = JV3_SECSMAX;
  j.sorted_valid = 1;
}

void jv3_ensure_sorted(JV3State& j) {
  if (!j.sorted_valid) jv3_sort_ids(j);
}

// File offset of an id; writes the second id block first if needed.
long idoffset(DiskState& d, int id) {
  JV3State& j = d.u.jv3;
  if (id < JV3_SECSPERBLK) return 3L * id;
  // The second id block lies directly after the data of the first block's last slot, so its place
  // depends on that slot's offset and size being settled.
  long hdr = j.offset[JV3_SECSPERBLK - 1] + jv3_size(j.id[JV3_SECSPERBLK - 1]);
  if (j.nblocks == 1) {
    std::uint8_t block[JV3_HEADER];
    for (int i = JV3_SECSPERBLK; i < JV3_SECSMAX; i++) {
      const SectorId& s = j.id[i];
      std::uint8_t* e = block + 3 * (i - JV3_SECSPERBLK);
      e[0] = s.track;
      e[1] = s.sector;
      e[2] = s.flags;
    }
    block[JV3_HEADER - 1] = 0xFF;
    // The whole block goes out, not just the wanted id, so that the slots not yet used read as
    // free when the image is next loaded.
    trs_disk_write_at(d, hdr, block, sizeof block);
    j.nblocks = 2;
  }
  return hdr + 3L * (id - JV3_SECSPERBLK);
}

void jv3_write_id(DiskState& d, int id) {
  // idoffset may itself write the second block, which then already contains this id; the write
  // below merely repeats it.
  long off = idoffset(d, id);
  const SectorId& s = d.u.jv3.id[id];
  const std::uint8_t e[3] = {s.track, s.sector, s.flags};
  trs_disk_write_at(d, off, e, sizeof e);
}

void jv3_free_sector(DiskState& d, int id) {
  JV3State& j = d.u.jv3;
  SectorId& s = j.id[id];
  if (s.track == 0xFF) return;
  int k = jv3_used_index(s.flags);
  if (trs_disk_debug_flags & DISKDEBUG_VTOS3) {
    debug("smashing tk %d sector 0x%02x id_index %d\n", s.track, s.sector, id);
  }
  // Keeps the rule that no free slot of size k at or below last_used_id lies before free_id[k],
  // which lets jv3_alloc start its search there.
  if (id < j.free_id[k]) j.free_id[k] = id;
  j.sorted_valid = 0;
  s.track = 0xFF;
  s.sector = 0xFF;
  // Recodes the size so that the slot keeps its length: used bits 0 (256 bytes) become 3, which
  // the free coding also reads as 256. A changed length would shift the data of all later slots.
  s.flags = static_cast<std::uint8_t>(0xFC | ((s.flags & 3) ^ 3));
  jv3_write_id(d, id);
  // Freeing the last used slot shortens the file. Free slots just before it are dropped too, back
  // to the end of the last slot still in use, or to the bare header when none is left.
  if (id == j.last_used_id) {
    int n = id - 1;
    while (n >= 0 && j.id[n].track == 0xFF) n--;
    j.last_used_id = n;
    long end = n >= 0 ? j.offset[n] + jv3_size(j.id[n]) : JV3_HEADER;
    trs_disk_truncate(d, end);
    // The second id block lay beyond the new end: it is gone from the file.
    if (n < JV3_SECSPERBLK) j.nblocks = 1;
  }
}

// Reads the id blocks and works out where each id's data lies.
void jv3_load(DiskState& d) {
  JV3State& j = d.u.jv3;
  // Slots the file does not supply stay FF, which reads as free with 256 bytes.
  std::memset(j.id, 0xFF, sizeof j.id);
  std::uint8_t raw[JV3_SECSPERBLK * 3];
  std::size_t n = trs_disk_read_at(d, 0, raw, sizeof raw) / 3;
  for (std::size_t i = 0; i < n; i++) {
    j.id[i] = {raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]};
  }
  long ofs = JV3_HEADER;
  // Offsets are not stored in the image; they follow from the sizes of all preceding slots, free
  // ones included.
  for (int i = 0; i < JV3_SECSPERBLK; i++) {
    j.offset[i] = static_cast<int>(ofs);
    ofs += jv3_size(j.id[i]);
  }
  j.nblocks = 1;
  // Reading nothing here means the image has one block; idoffset adds the second when an id in it
  // is first written.
  n = trs_disk_read_at(d, ofs, raw, sizeof raw) / 3;
  for (std::size_t i = 0; i < n; i++) {
    j.id[JV3_SECSPERBLK + i] = {raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]};
  }
  if (n > 0) j.nblocks = 2;
  ofs += JV3_HEADER;
  for (int i = JV3_SECSPERBLK; i < JV3_IDS; i++) {
    j.offset[i] = static_cast<int>(ofs);
    ofs += jv3_size(j.id[i]);
  }
  for (int& f : j.free_id) f = NO_FREE;
  j.last_used_id = -1;
  for (int i = 0; i < JV3_SECSMAX; i++) {
    if (j.id[i].track == 0xFF) {
      int k = jv3_free_index(j.id[i].flags);
      if (j.free_id[k] == NO_FREE) j.free_id[k] = i;
    } else {
      j.last_used_id = i;
    }
  }
  jv3_sort_ids(j);
}

// A JV3 image has 00 (protected) or FF in its write-protect byte.
bool jv3_mount(DiskState& d, int, const std::uint8_t*, std::size_t) {
  // A file too short to have this byte gives -1 and is refused as well.
  int wp = trs_disk_read_byte_at(d, WRITE_PROTECT_BYTE);
  if (wp != 0xFF && wp != 0x00) return false;
  if (wp == 0x00) d.writeprot = 1;
  jv3_load(d);
  return true;
}

int jv3_find(FDCState& f, DiskState& d, int sector, int side) {
  if (d.phytrack < 0 || d.phytrack >= JV3_TRACKS || f.curside >= 2 ||
      (side >= 0 && side != f.curside) || d.phytrack != f.track) {
    return -1;
  }
  JV3State& j = d.u.jv3;
  jv3_ensure_sorted(j);
  // The sorted index puts a track side's sectors in one run, so the scan stops at the first
  // foreign id. Of duplicate sector numbers in the same density, the lowest id wins.
  for (int i = j.track_start[d.phytrack][f.curside]; i >= 0 && i < JV3_SECSMAX; i++) {
    int id = j.sorted_id[i];
    const SectorId& s = j.id[id];
    if (s.track != d.phytrack || jv3_side(s) != f.curside) break;
    if ((sector < 0 || s.sector == sector) && jv3_density(s) == f.density) return id;
  }
  return -1;
}

int jv3_read_sector(FDCState& f, DiskState& d, int id, bool non_ibm) {
  const SectorId& s = d.u.jv3.id[id];
  int dam = s.flags & 0x60;
  f.bytecount = non_ibm ? 16 : jv3_used_size(s.flags);
  int bits = 0;
  // The WD1771 reports both data mark bits as stored. In single density other controllers report
  // 0x20 for stored 0x40 or 0x60, and for 0x20 only while trs_disk_truedam is off. In double
  // density only 0x20 counts.
  if (f.controller == DISK_WD1771) {
    bits = dam;
  } else if (!f.density) {
    if (s.flags & 0x40) {
      bits = 0x20;
    } else if (dam == 0x20 && !trs_disk_truedam) {
      bits = 0x20;
    }
  } else if (dam == 0x20) {
    bits = 0x20;
  }
  if (s.flags & 0x08) bits |= ST_CRCERR;
  f.xfer_offset = d.u.jv3.offset[id];
  return bits;
}

bool jv3_write_sector(FDCState& f, DiskState& d, int id, std::uint8_t dam, bool non_ibm) {
  JV3State& j = d.u.jv3;
  SectorId& s = j.id[id];
  std::uint8_t bits = 0;
  if (!f.density) {
    bits = dam == 0xFA ? 0x20 : dam == 0xF9 ? 0x40 : dam == 0xF8 ? 0x60 : 0;
  } else if (dam == 0xF8) {
    bits = 0x20;
  }
  // The mask 0x97 keeps density, side, the non-IBM flag and size, and drops the old data mark and
  // CRC error. A double-density sector with flags 0x88 becomes 0x80 after a write with FB, or 0xA0
  // with F8.
  std::uint8_t nf = static_cast<std::uint8_t>((s.flags & 0x97) | bits);
  if (nf != s.flags) {
    s.flags = nf;
    jv3_write_id(d, id);
  }
  // A non-IBM sector runs over the sectors that follow it on the track.
  if ((s.flags & 0x04) && s.sector + 1 <= 0x7F) {
    // A non-IBM write releases only the next sector number, while a full-length one releases every
    // higher number up to 0x7F on this track and side, in either density.
    int last = non_ibm ? s.sector + 1 : 0x7F;
    int trk = s.track;
    int sd = s.flags & 0x10;
    for (int i = 0; i < JV3_SECSMAX; i++) {
      const SectorId& o = j.id[i];
      if (i != id && o.track == trk && (o.flags & 0x10) == sd && o.sector > s.sector &&
          o.sector <= last) {
        jv3_free_sector(d, i);
      }
    }
  }
  f.bytecount = non_ibm ? 16 : jv3_used_size(s.flags);
  f.xfer_offset = j.offset[id];
  return true;
}

std::uint8_t jv3_read_byte(FDCState& f, DiskState& d, bool) {
  // Data beyond the end of the file reads as E5, the status being left alone.
  int c = trs_disk_read_byte_at(d, f.xfer_offset++);
  return c < 0 ? 0xE5 : static_cast<std::uint8_t>(c);
}

void jv3_write_byte(FDCState& f, DiskState& d, std::uint8_t v, bool) {
  trs_disk_write_byte_at(d, f.xfer_offset++, v);
}

// The IDs of a track lie around it from 2% of a revolution on, each
// sector taking its share of 93% by its length (a single-density byte
// counts twice).
double jv3_read_address(FDCState& f, DiskState& d, double angle) {
  if (d.phytrack < 0 || d.phytrack >= JV3_TRACKS || f.curside >= 2) return -1;
  JV3State& j = d.u.jv3;
  jv3_ensure_sorted(j);
  const int first = j.track_start[d.phytrack][f.curside];
  if (first < 0) return -1;
  int last = first;
  double total = 0;
  bool any = false;
  // The first pass finds the end of the run and its total length. Sectors of the other density
  // count too, since they take up room on the track, but at least one must match.
  for (; last < JV3_SECSMAX; last++) {
    const SectorId& s = j.id[j.sorted_id[last]];
    if (s.track != d.phytrack || jv3_side(s) != f.curside) break;
    total += jv3_used_size(s.flags) * (jv3_density(s) ? 1 : 2);
    if (jv3_density(s) == f.density) any = true;
  }
  if (!(any && total > 0)) return -1;
  double pos = 0;
  int wrap = -1;
  double wrap_angle = 0;
  double target = -1;
  for (int i = first; i < last; i++) {
    const SectorId& s = j.id[j.sorted_id[i]];
    // With two 256-byte single-density sectors the total is 1024 and the IDs start at 0.02 and
    // 0.485. From angle 0.3 the wait is 0.185 of a revolution; from 0.6 no later ID remains, so
    // the first is taken at 1.02, a wait of 0.42.
    double start = 0.02 + 0.93 * pos / total;
    pos += jv3_used_size(s.flags) * (jv3_density(s) ? 1 : 2);
    if (jv3_density(s) != f.density) continue;
    if (wrap < 0) {
      wrap = i;
      wrap_angle = start + 1.0;
    }
    if (start > angle) {
      // This is a position in sorted_id, not an id; jv3_id_byte translates it.
      f.last_readadr = i;
      target = start;
      break;
    }
  }
  if (target < 0) {
    f.last_readadr = wrap;
    target = wrap_angle;
  }
  return (target - angle) * trs_disk_revolution_us(d);
}

std::uint8_t jv3_id_byte(FDCState& f, DiskState& d, int index, std::uint8_t c) {
  if (f.last_readadr < 0 || f.last_readadr >= JV3_SECSMAX) return c;
  const SectorId& s = d.u.jv3.id[d.u.jv3.sorted_id[f.last_readadr]];
  const std::uint8_t id[4] = {s.track, static_cast<std::uint8_t>(jv3_side(s)), s.sector,
                              static_cast<std::uint8_t>(jv3_used_index(s.flags))};
  // Both CRC bytes are the top half of f.crc, so the second is right if the first has been fed
  // into the CRC in between: B230 yields B2, becomes 3000, then yields 30.
  return index < 4 ? id[index] : static_cast<std::uint8_t>(f.crc >> 8);
}

// A slot for a new sector of size code n: the first free one of that size
// not beyond the last used id, else a new id at the end. Returns the id or
// -1 when there are no more ids.
int jv3_alloc(FDCState& f, DiskState& d, int n) {
  JV3State& j = d.u.jv3;
  int id = -1;
  // Slots beyond last_used_id are skipped even if free, because truncation may have removed their
  // data; they are taken in order by the append below.
  for (int i = j.free_id[n]; i <= j.last_used_id && i < JV3_SECSMAX; i++) {
    if (j.id[i].track == 0xFF && jv3_free_index(j.id[i].flags) == n) {
      id = i;
      j.free_id[n] = i + 1;
      break;
    }
  }
  if (id < 0) {
    j.free_id[n] = NO_FREE;
    if (j.last_used_id > JV3_SECSMAX - 2) return -1;
    id = j.last_used_id + 1;
    if (id == 0) {
      j.offset[0] = JV3_HEADER;
    } else {
      // Recomputed from the slot before, as an offset left from an earlier layout may no longer
      // fit. The first slot of the second block also has to clear that block's header.
      long end = j.offset[id - 1] + jv3_size(j.id[id - 1]);
      if (id == JV3_SECSPERBLK) end += JV3_HEADER;
      j.offset[id] = static_cast<int>(end);
    }
    j.last_used_id = id;
    long next = j.offset[id] + (128L << n);
    if (id + 1 == JV3_SECSPERBLK) next += JV3_HEADER;
    if (id + 1 < JV3_IDS) j.offset[id + 1] = static_cast<int>(next);
  }
  SectorId& s = j.id[id];
  s.track = static_cast<std::uint8_t>(d.phytrack);
  s.sector = static_cast<std::uint8_t>(f.format_sec);
  // n ^ 1 reverses jv3_used_index: a 512-byte sector (n = 2) on side 1 in double density gets 0x10
  // | 3 | 0x80 = 0x93.
  s.flags = static_cast<std::uint8_t>((f.curside ? 0x10 : 0) | (n ^ 1) | (f.density ? 0x80 : 0));
  j.sorted_valid = 0;
  return id;
}

// Flags a sector of the track being written as having a CRC error.
void jv3_crc_error(FDCState& f, DiskState& d) {
  // format_sec must already hold an id here, not a sector number.
  d.u.jv3.id[f.format_sec].flags |= 0x08;
  jv3_write_id(d, f.format_sec);
}

// Write Track: the ids of the track's side are released first, so that
// formatting reuses their slots.
void jv3_format_start(FDCState& f, DiskState& d) {
  JV3State& j = d.u.jv3;
  for (int i = 0; i < JV3_SECSMAX; i++) {
    const SectorId& s = j.id[i];
    // Both densities are released, and the file shrinks whenever the last used slot is among them.
    if (s.track == d.phytrack && jv3_side(s) == f.curside) jv3_free_sector(d, i);
  }
}

bool jv3_rules(FDCState& f, DiskState& d, IbmField field, std::uint8_t c) {
  JV3State& j = d.u.jv3;
  switch (field) {
    case IbmField::side:
      if (c != f.curside) {
        trs_disk_unimpl(f.currcommand, "false head number");
        return false;
      }
      break;
    case IbmField::sector: break;
    case IbmField::size: {
      int id = jv3_alloc(f, d, c);
      if (id < 0) {
        // Out of ids: the guest sees a write fault. Returning false makes the reader leave at
        // once, so FORMAT_DONE stays and the remaining bytes are ignored.
        f.status |= ST_WRITEFLT;
        f.bytecount = 0;
        f.format_bytecount = 0;
        f.format = FORMAT_DONE;
        return false;
      }
      // From here on format_sec is the id of the slot instead of the guest's sector number, which
      // jv3_alloc has just stored; the later fields rely on this.
      f.format_sec = id;
      // Keep the file's id table in step with memory from the start.
      jv3_write_id(d, id);
      break;
    }
    case IbmField::data_mark: {
      SectorId& s = j.id[f.format_sec];
      std::uint8_t bits = 0;
      if (!f.density) {
        if (c == 0xF9) bits = 0x40;
        if (c == 0xFA) bits = 0x20;
        if (c == 0xF8) bits = trs_disk_truedam ? 0x60 : 0x20;
      } else if (c == 0xF8 || c == 0xF9) {
        bits = 0x20;
      }
      // A plain OR is enough because jv3_alloc left the mark bits clear. The flags reach the file
      // when the field ends, with its CRC or otherwise.
      s.flags |= bits;
      f.xfer_offset = j.offset[f.format_sec];
      f.format_bytecount = jv3_used_size(s.flags);
      break;
    }
    case IbmField::data: trs_disk_write_byte_at(d, f.xfer_offset++, c); break;
    case IbmField::crc_ok: jv3_write_id(d, f.format_sec); break;
    case IbmField::crc_bad:
    case IbmField::incomplete: jv3_crc_error(f, d); break;
    case IbmField::non_ibm: {
      SectorId& s = j.id[f.format_sec];
      // Sets the non-IBM flag 0x04 and the CRC error 0x08. The id is written now because the next
      // ID's size field replaces format_sec.
      s.flags |= 0x0C;
      if (trs_disk_debug_flags & DISKDEBUG_VTOS3) {
        debug("non-IBM sector: drv 0x%02x, sid %d, trk 0x%02x, sec 0x%02x\n", f.curdrive, f.curside,
              s.track, s.sector);
      }
      jv3_write_id(d, f.format_sec);
      break;
    }
    case IbmField::no_data:
      error("warning: recording false sector ID as CRC error");
      if (f.format_sec >= 0 && f.format_sec < JV3_SECSMAX) jv3_crc_error(f, d);
      break;
  }
  return true;
}

void jv3_format_byte(FDCState& f, DiskState& d, std::uint8_t c) {
  trs_disk_ibm_byte<jv3_rules>(f, d, c);
}

void jv3_format_end(FDCState& f, DiskState& d) {
  trs_disk_ibm_end(f, d, jv3_rules);
}

void jv3_fields(state_io& io, DiskState& d, bool) {
  JV3State& j = d.u.jv3;
  state_field(io, "free_id", j.free_id, 4, {0, NO_FREE});
  state_field(io, "last_used_id", &j.last_used_id, 1, {-1, JV3_SECSMAX - 1});
  state_field(io, "nblocks", &j.nblocks, 1, {1, 2});
  state_field(io, "sorted_valid", &j.sorted_valid, 1, {0, 1});
  static_assert(sizeof(SectorId) == 3, "ids are saved as track, sector, flags");
  // The ids are saved as one flat run of bytes, which needs SectorId to have no padding.
  state_field(io, "id", &j.id[0].track, 3 * JV3_IDS);
  state_field(io, "offset", j.offset, JV3_IDS, {JV3_HEADER, JV3_IMAGE_MAX});
  state_field(io, "sorted_id", j.sorted_id, JV3_IDS, {0, JV3_IDS - 1});
  state_field(io, "track_start", &j.track_start[0][0], 2 * JV3_TRACKS, {-1, JV3_SECSMAX - 1});
}

void jv3_dump(const DiskState& d) {
  std::printf("  last used id %d, id blocks %d\n", d.u.jv3.last_used_id, d.u.jv3.nblocks);
}

}  // namespace

// Read Track and cut_short keep their null defaults, so this format offers neither.
const DiskFormat trs_disk_jv3 = {
    .name = "JV3",
    .emutype = DISK_JV3,
    .tracks = JV3_TRACKS,
    .recorded_crc = false,
    .mount = jv3_mount,
    .find = jv3_find,
    .read_sector = jv3_read_sector,
    .write_sector = jv3_write_sector,
    .read_byte = jv3_read_byte,
    .write_byte = jv3_write_byte,
    .read_address = jv3_read_address,
    .id_byte = jv3_id_byte,
    .format_start = jv3_format_start,
    .format_byte = jv3_format_byte,
    .format_end = jv3_format_end,
    .fields = jv3_fields,
    .dump = jv3_dump,
};
