// JV3 floppy images: one or two blocks of 2901 sector ids (track, sector,
// flags: density, side, data mark, CRC error, size) each followed by the
// data of its sectors in id order; the byte after the first block's ids is
// the write-protect byte.
#pragma once

#include <cstdint>

constexpr int JV3_SECSPERBLK = 2901;
constexpr int JV3_SECSMAX = 2 * JV3_SECSPERBLK;  // 5802 usable ids
constexpr int JV3_IDS = JV3_SECSMAX + 1;         // + the pad entry
constexpr int JV3_TRACKS = 255;
constexpr int JV3_HEADER = 0x2200;  // ids + write-protect byte
// The largest image the format describes.
constexpr int JV3_IMAGE_MAX = 2 * JV3_HEADER + JV3_IDS * 1024;

struct SectorId {
  std::uint8_t track;  // 0xFF = free slot
  std::uint8_t sector;
  std::uint8_t flags;
};

struct JV3State {
  int free_id[4];
  int last_used_id;
  int nblocks;
  int sorted_valid;
  SectorId id[JV3_IDS];
  int offset[JV3_IDS];
  std::int16_t sorted_id[JV3_IDS];
  std::int16_t track_start[JV3_TRACKS][2];
};

struct DiskFormat;
extern const DiskFormat trs_disk_jv3;
