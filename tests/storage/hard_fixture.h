// Helpers for the hard-disk and emulator-trap tests: image headers laid out
// by the tests themselves, the sector offsets of the image format, a
// private folder, port-level access to the controller and pasmo.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "state/machine_fixture.h"
#include "support/support.h"

namespace hard_test {

using Bytes = std::vector<std::uint8_t>;

using pelion_support::read_file;
using pelion_support::write_file;

// A 256-byte image header: ids, version, write-protect flag byte (flag1),
// cylinders and sectors per cylinder; the rest zero.
Bytes hard_header(int cyl, int sec, std::uint8_t flag1 = 0, std::uint8_t ver = 0x10);
// File offset of sector (c, h, s) of an image with `heads` heads of 32
// sectors: the header, then the sectors in cylinder, head, sector order.
std::int64_t sector_at(int heads, int c, int h, int s);
// 256 bytes that tell sectors apart.
Bytes sector_pattern(int seed);

// Assembles Z80 source with pasmo in dir; the bytes, and the labels.
using pelion_test::assemble;

class Hard : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes the image and attaches it; the attach result.
  int attach(int drive, const std::string& name, const Bytes& image);

  static void out(int port, int value);
  static int in(int port);
  static void select(int drive, int head);
  static void place(int cyl, int sector);
  static void command(int value);
  static int status() { return in(0xCF); }
  static int error() { return in(0xC9); }
  // Read or write one sector of the selected drive through the data port.
  static Bytes read_sector();
  static void write_sector(const Bytes& data);

  std::string dir_;
};

}  // namespace hard_test
