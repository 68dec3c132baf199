// ROM images: the ROM file of the emulated model (raw, Intel hex or load
// module), the built-in ROM programs that stand in when there is none, the
// stringy-floppy firmware and the Model I hard-disk boot patch.
#include "core/trs_rom.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "core/load_cmd.h"
#include "core/trs_file.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"
#include "trs.h"

// The programs' sources are beside their bytes in core/rom/.
const std::uint8_t trs_rom1[TRS_ROM1_SIZE] = {
#include "core/rom/builtin_rom_bytes.inc"
};
const std::uint8_t trs_rom3[TRS_ROM3_SIZE] = {
#include "core/rom/builtin_rom_bytes.inc"
};
const std::uint8_t trs_rom4p[TRS_ROM4P_SIZE] = {
#include "core/rom/rom4p_bytes.inc"
};
const std::uint8_t trs_romesf[TRS_ROMESF_SIZE] = {
#include "core/rom/stringy_rom_bytes.inc"
};

namespace {

constexpr int ROM_LIMIT = 0x3800;        // 14 KB
constexpr int MODEL1_IO_START = 0x37E0;  // Model I memory-mapped devices
constexpr int STRINGY_ROM_START = 0x3000;

// Model I hard-disk boot patch, written over the Level II ROM: a new
// power-on path that boots sector 0 of hard drive 0 (or drive 0 of the
// floppy controller) to 0x4200, and a shortened sign-on. Its source is
// core/rom/hd_boot_patch.asm; only these runs are written.
struct PatchRun {
  int address;
  std::initializer_list<std::uint8_t> bytes;
};

const PatchRun hd_boot_patch[] = {
#include "core/rom/hd_boot_patch_runs.inc"
};

void write_image(const std::uint8_t* image, int size, int start) {
  for (int i = 0; i < size; ++i) rom_write(start + i, image[i]);
}

void store_rom_byte(int address, int value) {
  rom_write(address, value);
}

void apply_hd_boot_patch() {
  for (const PatchRun& run : hd_boot_patch) {
    int address = run.address;
    for (std::uint8_t byte : run.bytes) rom_write(address++, byte);
  }
}

// A load-module ROM: loaded into a cleared 64 KB image first, so its size is
// known before anything reaches the ROM store. 1 when the reader rejected
// the file (read it as a raw image then), 0 loaded, -1 too large.
int load_module_rom(std::FILE* f, const char* filename) {
  static std::array<std::uint8_t, 0x10000> image;
  image.fill(0);
  std::rewind(f);
  if (load_cmd(f, image.data(), nullptr, 0, nullptr, -1, nullptr, nullptr, 1) != LOAD_CMD_OK) {
    return 1;
  }
  int size = 0x10000;
  while (size > 0 && image[size - 1] == 0) --size;
  if (size > ROM_LIMIT) {
    error("ROM file '%s' size %d exceeds 14 kB", filename, size);
    return -1;
  }
  write_image(image.data(), size, 0);
  trs_rom_size = size;
  return 0;
}

// A raw image: byte n of the file goes to address n. Only the bytes the ROM
// store can hold are read; the size is the file's length all the same.
void load_raw_rom(std::FILE* f) {
  std::rewind(f);
  static std::uint8_t buffer[CP500_ROM_SIZE];
  const std::size_t got = std::fread(buffer, 1, sizeof buffer, f);
  write_image(buffer, static_cast<int>(got), 0);
  struct stat st {};
  std::int64_t length = static_cast<std::int64_t>(got);
  if (::fstat(fileno(f), &st) == 0 && st.st_size > length) length = st.st_size;
  trs_rom_size = static_cast<int>(std::min<std::int64_t>(length, INT_MAX));
}

void cut_rom_size(int limit) {
  if (trs_rom_size > limit) trs_rom_size = limit;
}

}  // namespace

int trs_load_rom(const char* filename) {
  if (filename == nullptr || filename[0] == '\0') return -1;
  std::FILE* f = trs_fopen_regular(filename, "rb");
  if (f == nullptr) {
    error("failed to load ROM file '%s': %s", filename, trs_file_error());
    return -1;
  }
  int status = 0;
  const int first = std::fgetc(f);
  if (first == EOF) {
    // An empty file is no ROM: the built-in one stands in, as with no file.
    if (std::ferror(f)) {
      error("failed to load ROM file '%s': %s", filename, std::strerror(errno));
    } else {
      error("ROM file '%s' is empty", filename);
    }
    std::fclose(f);
    return -1;
  }
  if (first == ':') {
    const int size = load_hex(f, store_rom_byte);
    if (size < 0) {
      error("ROM file '%s' not in Intel hex format", filename);
      status = -1;
    } else {
      trs_rom_size = size;
    }
  } else if (first == 0x01 || first == 0x05) {
    const int loaded = load_module_rom(f, filename);
    if (loaded == 1) load_raw_rom(f);
    if (loaded < 0) status = -1;
  } else {
    load_raw_rom(f);
  }
  std::fclose(f);
  mem_refresh_map();
  return status;
}

void trs_rom_init() {
  switch (trs_model) {
    case 1:
      if (trs_load_rom(romfile) != 0) {
        write_image(trs_rom1, TRS_ROM1_SIZE, 0);
        trs_rom_size = TRS_ROM1_SIZE;
      }
      if (stringy) {
        write_image(trs_romesf, TRS_ROMESF_SIZE, STRINGY_ROM_START);
        trs_rom_size = STRINGY_ROM_START + TRS_ROMESF_SIZE;
      } else {
        cut_rom_size(MODEL1_IO_START);
      }
      if (trs_hd_boot) apply_hd_boot_patch();
      break;
    case 3:
    case 4:
      if (trs_load_rom(romfile3) != 0) {
        write_image(trs_rom3, TRS_ROM3_SIZE, 0);
        trs_rom_size = TRS_ROM3_SIZE;
      }
      break;
    case 5:
      if (trs_load_rom(romfile4p) != 0) {
        write_image(trs_rom4p, TRS_ROM4P_SIZE, 0);
        trs_rom_size = TRS_ROM4P_SIZE;
      }
      break;
    default: break;
  }
  cut_rom_size(ROM_LIMIT);
  mem_refresh_map();
}
