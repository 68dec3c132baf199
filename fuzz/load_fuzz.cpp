// libFuzzer target: program files, Intel hex images and ROM files.
//
// Input: byte 0 picks the reader and its options, byte 1 the ISAM member,
// bytes 2-9 the PDS member name, byte 10 the file's length, the rest is the
// file.
//   bits 0-1 of byte 0: 0 load_cmd, 1 load_hex, 2 trs_load_rom, 3 trs_load_cmd
//   bits 2-3: load_cmd verbosity; bit 4: stop at the transfer record;
//   bit 5: look for the ISAM member; bit 6: look for the PDS member;
//   bit 7: Model I rather than Model III while loading a ROM.
//   byte 10 of 0xF0-0xFF: the file goes on with zeros (a hole) to
//   1-16 times 512 MB; every reader must stop long before its end.
//
// The file lives in memory (fuzz_files.h): nothing is left in /tmp.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/load_cmd.h"
#include "core/trs_rom.h"
#include "fuzz_files.h"
#include "machine/trs_memory.h"
#include "trs.h"

namespace {

int file_fd = -1;
std::string file_path;
std::FILE* listing = nullptr;
std::vector<std::uint8_t> hex_image(0x10000);
int hex_end = 0;  // highest address stored + 1

void store_hex(int address, int value) {
  // The reader gives addresses up to 0xFFFF + 255.
  if (address < 0 || address > 0xFFFF + 0xFF) std::abort();
  if (value < 0 || value > 0xFF) std::abort();
  hex_image[static_cast<std::size_t>(address) & 0xFFFF] = static_cast<std::uint8_t>(value);
  if (address + 1 > hex_end) hex_end = address + 1;
}

// The most any reader may take from one file: a load module's 16 MB, with
// room for the buffering around a seek.
constexpr std::uint64_t READ_LIMIT = LOAD_CMD_MAX_BYTES + 0x10000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  file_fd = fuzz_files::create("load_fuzz");
  file_path = fuzz_files::path(file_fd);
  listing = std::fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t header = 11;
  if (size < header) return 0;
  const int mode = data[0];
  const std::uint64_t length =
      data[10] >= 0xF0 ? static_cast<std::uint64_t>(data[10] - 0xEF) << 29 : 0;
  fuzz_files::fill(file_fd, data + header, size - header, length);
  const std::uint64_t read_before = fuzz_files::bytes_read();
  std::FILE* f = nullptr;

  switch (mode & 3) {
    case 0: {
      f = std::fopen(file_path.c_str(), "rb");
      if (f == nullptr) return 0;
      static std::uint8_t image[0x10000];
      static std::uint8_t loadmap[0x10000];
      char pds[9] = {};
      std::memcpy(pds, data + 2, 8);
      int xfer = 0;
      const int result = load_cmd(f, image, (mode & 0x08) ? loadmap : nullptr, (mode >> 2) & 3,
                                  listing, (mode & 0x20) ? data[1] : -1,
                                  (mode & 0x40) ? pds : nullptr, &xfer, (mode & 0x10) != 0);
      if (xfer < -1 || xfer > 0xFFFF) std::abort();
      if (result < LOAD_CMD_PDS || result > 0xFF) std::abort();
      std::fclose(f);
      break;
    }
    case 1: {
      f = std::fopen(file_path.c_str(), "rb");
      if (f == nullptr) return 0;
      hex_end = 0;
      const int result = load_hex(f, store_hex);
      if (result < -1 || result > 0xFFFF + 0x100) std::abort();
      // An accepted image is as large as the data it stored.
      if (result >= 0 && result != hex_end) std::abort();
      std::fclose(f);
      break;
    }
    case 2:
      trs_model = (mode & 0x80) ? 1 : 3;
      trs_load_rom(file_path.c_str());
      if (trs_rom_size < 0) std::abort();
      // Reads through the rebuilt map reach only the ROM store.
      for (int a = 0; a < 0x4000; a += 0x3F) mem_read(a);
      break;
    default: trs_load_cmd(file_path.c_str()); break;
  }
  const std::uint64_t read = fuzz_files::bytes_read() - read_before;
  if (read > READ_LIMIT) {
    std::fprintf(stderr, "load_fuzz: %llu bytes read from one file\n",
                 static_cast<unsigned long long>(read));
    std::abort();
  }
  return 0;
}
