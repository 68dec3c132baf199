// DMK floppy images: a 16-byte header (write protect, tracks, track length,
// sides and density options), then each track's record as the head sees
// it: a table of 64 IDAM pointers and the track's raw bytes, single-density
// bytes stored twice unless the image says otherwise.
#pragma once

#include <cstdint>

constexpr int DMK_TRACKLEN_MAX = 0x4000;

struct DMKState {
  int ntracks;
  int tracklen;
  int nsides;
  int sden;
  int ignden;
  int curtrack;
  int curside;
  int curbyte;
  int nextidam;
  std::uint8_t buf[DMK_TRACKLEN_MAX];
};

struct DiskFormat;
extern const DiskFormat trs_disk_dmk;
