// libFuzzer target: program files, Intel hex images and ROM files.
//
// Input: byte 0 picks the reader and its options, byte 1 the ISAM member,
// bytes 2-9 the PDS member name, the rest is the file.
//   bits 0-1 of byte 0: 0 load_cmd, 1 load_hex, 2 trs_load_rom, 3 trs_load_cmd
//   bits 2-3: load_cmd verbosity; bit 4: stop at the transfer record;
//   bit 5: look for the ISAM member; bit 6: look for the PDS member;
//   bit 7: Model I rather than Model III while loading a ROM.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/load_cmd.h"
#include "core/trs_rom.h"
#include "machine/trs_memory.h"
#include "trs.h"

namespace {

char file_path[64];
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

void remove_file() {
  std::remove(file_path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::snprintf(file_path, sizeof file_path, "/tmp/load_fuzz_%d.bin", static_cast<int>(getpid()));
  std::atexit(remove_file);
  listing = std::fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t header = 10;
  if (size < header) return 0;
  const int mode = data[0];
  std::FILE* f = std::fopen(file_path, "wb");
  if (f == nullptr) return 0;
  if (size > header) std::fwrite(data + header, 1, size - header, f);
  std::fclose(f);

  switch (mode & 3) {
    case 0: {
      f = std::fopen(file_path, "rb");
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
      f = std::fopen(file_path, "rb");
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
      trs_load_rom(file_path);
      if (trs_rom_size < 0) std::abort();
      // Reads through the rebuilt map reach only the ROM store.
      for (int a = 0; a < 0x4000; a += 0x3F) mem_read(a);
      break;
    default: trs_load_cmd(file_path); break;
  }
  return 0;
}
