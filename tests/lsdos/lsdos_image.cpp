/*
 * Turns a disk image into a map of sectors keyed by cylinder, side and sector number, then reads
 * one file out of that map. image_sectors hands the raw bytes to the JV3 or the DMK decoder;
 * lsdos_file works on the finished map alone, so it does not care which format the sectors came
 * from. It derives the geometry from cylinder 1, finds the directory through the boot sector and
 * follows the file's extents granule by granule. Failures return false with a reason in *why, and
 * *out may then be partly filled.
 */
#include "lsdos/lsdos_image.h"

#include <algorithm>
#include <cstdio>

namespace lsdos_test {

namespace {

constexpr int ENTRY_SIZE = 32;

// Granule layout of a 5.25-inch LS-DOS 6 floppy, from its sectors a track.
struct Geometry {
  int sectors;  // a track
  int sides;
  int granule;   // sectors a granule
  int granules;  // a track
};

// Feeds one byte, high bit first, into a CRC with polynomial 0x1021. The caller chains the calls
// and supplies the start value.
std::uint16_t crc16(std::uint16_t crc, std::uint8_t byte) {
  crc ^= static_cast<std::uint16_t>(byte << 8);
  for (int i = 0; i < 8; i++) {
    crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Sector data lies behind the ID table in slot order with no offsets stored, so a slot's position
// is the sum of the sizes of the slots before it.
bool jv3_sectors(const Bytes& image, SectorMap* out, std::string* why) {
  constexpr std::size_t IDS = 2901;
  constexpr std::size_t DATA = IDS * 3 + 1;
  if (image.size() < DATA) {
    *why = "JV3 image shorter than its ID block";
    return false;
  }
  std::size_t offset = DATA;
  for (std::size_t i = 0; i < IDS; i++) {
    const int track = image[i * 3];
    const int sector = image[i * 3 + 1];
    const int flags = image[i * 3 + 2];
    const bool free = track == 0xFF && sector == 0xFF;
    // Sizes of sectors in use are coded 0 = 256, 1 = 128, 2 = 1024, 3 = 512;
    // free slots keep the plain code.
    const std::size_t size = free ? 128u << (flags & 3) : 128u << ((flags & 3) ^ 1);
    if (!free) {
      if (offset + size > image.size()) {
        *why = "JV3 sector " + std::to_string(track) + "/" + std::to_string(sector) +
               " lies past the end of the file";
        return false;
      }
      (*out)[{track, (flags >> 4) & 1, sector}] =
          Bytes(image.begin() + static_cast<long>(offset),
                image.begin() + static_cast<long>(offset + size));
    }
    // Free slots take up room too; without this step for them, later sectors would be read from
    // the wrong place.
    offset += size;
  }
  return true;
}

bool dmk_sectors(const Bytes& image, SectorMap* out, std::string* why) {
  if (image.size() < 16) {
    *why = "DMK image shorter than its header";
    return false;
  }
  const std::size_t track_len = image[2] | image[3] << 8;
  // A track begins with 64 two-byte ID pointers, 0x80 bytes, so a shorter length leaves no room
  // for data.
  if (track_len <= 0x80) {
    *why = "DMK track length too small";
    return false;
  }
  const bool ignore_density = (image[4] & 0x80) != 0;
  for (std::size_t base = 16; base + track_len <= image.size(); base += track_len) {
    for (int i = 0; i < 64; i++) {
      const int ptr = image[base + 2 * i] | image[base + 2 * i + 1] << 8;
      if (ptr == 0) break;
      const bool dden = (ptr & 0x8000) != 0;
      // Single-density bytes are stored twice unless the header flag says otherwise, so at() then
      // steps over every second byte.
      const std::size_t step = dden || ignore_density ? 1 : 2;
      const std::size_t id = ptr & 0x3FFF;
      auto at = [&](std::size_t k) -> int {
        std::size_t p = id + k * step;
        return p < track_len ? image[base + p] : -1;
      };
      if (at(0) != 0xFE) continue;
      const int cyl = at(1), side = at(2), sec = at(3), code = at(4);
      if (code < 0) continue;
      const std::size_t size = 128u << (code & 3);
      // The data address mark follows the ID's CRC within the gap.
      std::size_t dam = 0;
      // The mark 0xFE, four ID bytes and two CRC bytes fill positions 0 to 6, so the search starts
      // at 7. In double density the mark must follow an 0xA1, which keeps a stray gap byte from
      // matching.
      for (std::size_t k = 7; k < 7 + 60 && dam == 0; k++) {
        const int b = at(k);
        if (b >= 0xF8 && b <= 0xFB && (!dden || at(k - 1) == 0xA1)) dam = k;
      }
      if (dam == 0) continue;
      std::uint16_t crc = 0xFFFF;
      // The double-density CRC also covers the three 0xA1 sync bytes before the mark.
      if (dden) {
        for (int k = 0; k < 3; k++) crc = crc16(crc, 0xA1);
      }
      Bytes data;
      // Position 0 is the mark, 1 to size the data, and the last two the stored CRC; they are read
      // here too, so a track ending inside them is caught.
      for (std::size_t k = 0; k <= size + 2; k++) {
        const int b = at(dam + k);
        if (b < 0) {
          *why = "DMK sector runs past the end of its track";
          return false;
        }
        if (k >= 1 && k <= size) data.push_back(static_cast<std::uint8_t>(b));
        if (k <= size) crc = crc16(crc, static_cast<std::uint8_t>(b));
      }
      const int stored = at(dam + size + 1) << 8 | at(dam + size + 2);
      if (stored != crc) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "DMK data CRC error at cylinder %d sector %d", cyl, sec);
        *why = msg;
        return false;
      }
      (*out)[{cyl, side, sec}] = data;
    }
  }
  return true;
}

// Logical sector n of a cylinder: a double-sided disk numbers the sectors of
// side 1 after those of side 0.
const Bytes* sector(const SectorMap& disk, const Geometry& g, int cyl, int n) {
  // With 18 sectors a track, n = 20 is side 1, sector 2. Sectors of another size than 256 count as
  // missing.
  auto it = disk.find({cyl, n / g.sectors, n % g.sectors});
  return it == disk.end() || it->second.size() != 256 ? nullptr : &it->second;
}

bool geometry(const SectorMap& disk, Geometry* g, std::string* why) {
  // Cylinder 0 may differ; cylinder 1 is formatted like the rest.
  int count[2] = {0, 0};
  for (const auto& [id, data] : disk) {
    if (std::get<0>(id) == 1 && std::get<1>(id) < 2) count[std::get<1>(id)]++;
  }
  g->sectors = count[0];
  g->sides = count[1] > 0 ? 2 : 1;
  if (g->sectors == 10) {
    *g = {10, g->sides, 5, 2};
  } else if (g->sectors == 18) {
    *g = {18, g->sides, 6, 3};
  } else {
    *why = std::to_string(g->sectors) + " sectors a track: not an LS-DOS floppy";
    return false;
  }
  return true;
}

std::string entry_name(const std::uint8_t* e) {
  auto field = [](const std::uint8_t* p, int n) {
    std::string s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    // For a field of blanks find_last_not_of gives npos, and npos + 1 is 0, so the string becomes
    // empty.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  const std::string ext = field(e + 13, 3);
  return field(e + 5, 8) + (ext.empty() ? "" : "/" + ext);
}

}  // namespace

bool image_sectors(const Bytes& image, ImageFormat format, SectorMap* out, std::string* why) {
  out->clear();
  return format == ImageFormat::JV3 ? jv3_sectors(image, out, why) : dmk_sectors(image, out, why);
}

bool lsdos_file(const SectorMap& disk, const std::string& name, Bytes* out, std::string* why) {
  Geometry geo;
  if (!geometry(disk, &geo, why)) return false;
  const Bytes* boot = sector(disk, geo, 0, 0);
  if (boot == nullptr) {
    *why = "no boot sector";
    return false;
  }
  const int dir_cyl = (*boot)[2];
  // A directory entry code: entry slot in the top 3 bits, the sector after
  // the GAT and HIT in the low 5.
  auto entry = [&](int dec) -> const std::uint8_t* {
    const Bytes* s = sector(disk, geo, dir_cyl, (dec & 0x1F) + 2);
    return s == nullptr ? nullptr : s->data() + (dec >> 5) * ENTRY_SIZE;
  };
  const std::uint8_t* primary = nullptr;
  // The entry code has 5 bits for the sector, hence the limit of 32: 18 sectors on one side give
  // 16, 36 on two sides give 32 instead of 34.
  const int dir_sectors = std::min(geo.sectors * geo.sides - 2, 32);
  for (int s = 0; s < dir_sectors && primary == nullptr; s++) {
    for (int slot = 0; slot < 8; slot++) {
      // Bit 4 marks an entry in use and bit 7 an extended one, which must not match as a file of
      // its own.
      const std::uint8_t* e = entry(slot << 5 | s);
      if (e != nullptr && (e[0] & 0x90) == 0x10 && entry_name(e) == name) primary = e;
    }
  }
  if (primary == nullptr) {
    *why = name + " not in the directory on cylinder " + std::to_string(dir_cyl);
    return false;
  }
  const int eof = primary[3];
  const int ern = primary[20] | primary[21] << 8;
  // An end byte of 0 means the last sector is full: 3 sectors with end byte 10 give 2 * 256 + 10 =
  // 522 bytes, with 0 they give 768.
  const std::size_t length = eof == 0 ? ern * 256u : (ern - 1) * 256u + eof;
  out->clear();
  const std::uint8_t* e = primary;
  // The hop limit ends a chain of extended entries that loops back on itself.
  for (int hops = 0; e != nullptr && out->size() < length && hops < 64; hops++) {
    const std::uint8_t* next = nullptr;
    for (int x = 0; x < 5 && out->size() < length; x++) {
      const int cyl = e[22 + 2 * x];
      const int grans = e[23 + 2 * x];
      if (cyl == 0xFF) break;
      if (cyl == 0xFE) {
        next = entry(grans);  // the extended entry's code
        break;
      }
      // Granules count on across cylinders.
      const int per_cyl = geo.granules * geo.sides;
      // The top 3 bits give the first granule, the low 5 the count less one. Cylinder 5 with 0x41
      // and 3 granules a cylinder covers granules 17 and 18: sectors 12-17 of cylinder 5, then 0-5
      // of cylinder 6.
      const int first = cyl * per_cyl + (grans >> 5);
      for (int g = first; g <= first + (grans & 0x1F); g++) {
        for (int k = 0; k < geo.granule; k++) {
          const int n = (g % per_cyl) * geo.granule + k;
          const Bytes* data = sector(disk, geo, g / per_cyl, n);
          if (data == nullptr) {
            *why = name + ": sector " + std::to_string(n) + " of cylinder " +
                   std::to_string(g / per_cyl) + " missing";
            return false;
          }
          out->insert(out->end(), data->begin(), data->end());
        }
      }
    }
    e = next;
  }
  if (out->size() < length) {
    *why = name + ": the extents hold fewer bytes than the file's end";
    return false;
  }
  // Whole granules were read, so the tail past the file's end is cut off.
  out->resize(length);
  return true;
}

}  // namespace lsdos_test
