/*
 * Builds hard-disk image headers and sector contents, and talks to the emulated controller through
 * its ports. A transfer goes in order: select() and place() set the address, command() starts it,
 * then read_sector() or write_sector() moves the bytes through port C8.
 */
#include "storage/hard_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "storage/trs_hard.h"
#include "support/support.h"

namespace hard_test {

Bytes hard_header(int cyl, int sec, std::uint8_t flag1, std::uint8_t ver) {
  Bytes h(256, 0);
  h[0] = 0x56;
  h[1] = 0xCB;
  h[2] = ver;
  h[7] = flag1;
  // Each count is cut to one byte, so 256 is stored as 0.
  h[28] = static_cast<std::uint8_t>(cyl);
  h[29] = static_cast<std::uint8_t>(sec);
  return h;
}

std::int64_t sector_at(int heads, int c, int h, int s) {
  // With 4 heads, cylinder 1, head 2, sector 3 is sector 128 + 64 + 3 = 195, at offset 50176.
  return 256 + 256 * (static_cast<std::int64_t>(c) * heads * 32 + h * 32 + s);
}

Bytes sector_pattern(int seed) {
  Bytes b(256);
  for (int i = 0; i < 256; i++)
    b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 3 + seed * 29 + 7);
  return b;
}

void Hard::SetUp() {
  char tmpl[] = "/tmp/pelion_hard_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  for (int d = 0; d < TRS_HARD_DRIVES; d++) trs_hard_remove(d);
  trs_hard_init(1);
}

void Hard::TearDown() {
  for (int d = 0; d < TRS_HARD_DRIVES; d++) trs_hard_remove(d);
  trs_hard_init(1);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

int Hard::attach(int drive, const std::string& name, const Bytes& image) {
  write_file(path(name), image);
  return trs_hard_attach(drive, path(name).c_str());
}

void Hard::out(int port, int value) {
  trs_hard_out(port, value);
}
int Hard::in(int port) {
  return trs_hard_in(port);
}
void Hard::select(int drive, int head) {
  // head must stay within 0 to 7, or it spills into the drive bits.
  out(0xCE, (drive << 3) | head);
}
void Hard::place(int cyl, int sector) {
  // Cylinder 300 goes out as 2C, then 01.
  out(0xCC, cyl & 0xFF);
  out(0xCD, cyl >> 8);
  out(0xCB, sector);
}
void Hard::command(int value) {
  out(0xCF, value);
}
Bytes Hard::read_sector() {
  Bytes b;
  for (int i = 0; i < 256; i++) b.push_back(static_cast<std::uint8_t>(in(0xC8)));
  return b;
}
void Hard::write_sector(const Bytes& data) {
  for (std::uint8_t v : data) out(0xC8, v);
}

}  // namespace hard_test
