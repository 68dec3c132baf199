// Helpers for the floppy tests: a private temporary folder, image builders
// that lay out JV1, JV3 and DMK files the way real disks look, a CRC of the
// tests' own, and a clock that delivers the controller's events the way the
// processor does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/support.h"

namespace disk_test {

using Bytes = std::vector<std::uint8_t>;

// CRC-16/CCITT (0x1021, preset 0xFFFF), computed bit by bit.
std::uint16_t crc16(const std::uint8_t* p, std::size_t n, std::uint16_t crc = 0xFFFF);

using pelion_support::read_file;
using pelion_support::write_file;

// A sector as the tests describe it.
struct Sec {
  int track;
  int side;
  int sector;
  int size_code;   // 0..3 = 128..1024 bytes
  bool dd;         // double density
  int dam = 0xFB;  // data address mark
};

// Deterministic content of a sector.
Bytes sector_data(const Sec& s);

// JV1: `tracks` tracks of ten 256-byte sectors.
Bytes make_jv1(int tracks);
Bytes jv1_sector(int track, int sector);

// JV3 flag byte for a sector.
std::uint8_t jv3_flags(const Sec& s);
// JV3 file with these ids in order (two id blocks when more than 2901).
Bytes make_jv3(const std::vector<Sec>& secs, std::uint8_t wp = 0xFF);
// Offset of the data of id i in a file made by make_jv3.
long jv3_data_offset(const std::vector<Sec>& secs, std::size_t i);

struct DmkGeom {
  int tracks;
  int sides;     // 1 or 2
  int tracklen;  // bytes per track record
  bool sden;     // single-density bytes stored once
};
// DMK image; sectors of each track laid out as a WD179x formats them.
Bytes make_dmk(const DmkGeom& g, const std::vector<Sec>& secs, std::uint8_t wp = 0x00);
// Offset in the file of the first data byte of a sector made by make_dmk
// (-1 when absent), and the data step (2 for doubled single density).
long dmk_data_offset(const DmkGeom& g, const std::vector<Sec>& secs, const Sec& which, int* step);

// Standard geometries.
std::vector<Sec> uniform(int tracks, int sides, int nsec, int size_code, bool dd, int first = 0);

// Deliver the controller's events as time passes (as the processor would).
void advance(std::uint64_t tstates);
// Run until no event is pending (at most `limit` events).
void run_events(int limit = 16);

// Runs fn in a child process that is killed after `seconds` (so a call that
// would block or read forever fails the test instead of hanging it), with
// its standard error captured.
struct ChildResult {
  bool exited;  // false: killed (by the time limit or a signal)
  int code;     // fn's result when it exited
  std::string err;
};
ChildResult run_child(const std::function<int()>& fn, unsigned seconds = 20);

using pelion_support::bytes_read;

class Disk : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Write the image, mount it in drive d and reset the controller.
  std::string mount(int d, const std::string& name, const Bytes& bytes);
  void select(int value);
  // Command write and wait for the first data request (or the end).
  void command(int cmd);
  int status();
  // Read bytes of a data transfer until DRQ drops.
  Bytes read_transfer(int max = 20000);
  // Write bytes while DRQ is up; returns how many were taken.
  int write_transfer(const Bytes& bytes);
  bool intrq() const;
  // Seek the head of the selected drive to `track` (track register follows).
  void seek(int track);
  // Read one sector: status at the end, data out.
  int read_sector(int sector, Bytes* out, int cmd = 0x80);
  int write_sector(int sector, const Bytes& data, int cmd = 0xA0);

  std::string dir_;
};

}  // namespace disk_test
