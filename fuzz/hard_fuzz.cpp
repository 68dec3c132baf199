// libFuzzer target: the hard-disk image header and the controller's
// registers, the hard-disk and emulator-trap state sections, and the
// emulator traps' argument decoding (registers, guest strings and buffers).
//
// Input: bytes 0-1 = length n (little-endian) of the operations that
// follow, then the operations, then the hard-disk image file. Each
// operation is a byte followed by its arguments: a port write or read, a
// sector transfer, attaching or removing the image, a trap with registers
// and a few bytes of guest memory at HL, a save and load of the two state
// sections, or a load of each section from bytes of the input's own.
//
// The traps run in safe mode and confined (-emtroot) to a folder of their
// own holding two small files, so no guest string reaches the host's files. Run it with
// -close_fd_mask=2: refused traps and bad images say so on every input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bridge/trs_imp_exp.h"
#include "display/trs_leds.h"
#include "fuzz_files.h"
#include "machine/trs_memory.h"
#include "state/trs_state_save.h"
#include "storage/trs_hard.h"
#include "support/support.h"
#include "trs.h"

namespace {

int image_fd = -1;
int section_fd = -1;
char root[64];
// Handles the open trap gave out during one input.
int handles[64];
int opened = 0;

constexpr int kPorts[] = {0xC0, 0xC1, 0xC4, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};

// Traps that touch neither the window nor the process as a whole (no
// mouse, no exit, reset or debugger stop through misc).
void (*const kTraps[])() = {do_emt_system,    do_emt_getddir,  do_emt_setddir,  do_emt_open,
                            do_emt_close,     do_emt_read,     do_emt_write,    do_emt_lseek,
                            do_emt_strerror,  do_emt_time,     do_emt_opendir,  do_emt_closedir,
                            do_emt_readdir,   do_emt_chdir,    do_emt_getcwd,   do_emt_misc,
                            do_emt_ftruncate, do_emt_opendisk, do_emt_closedisk};
constexpr int kTrapCount = sizeof kTraps / sizeof kTraps[0];
constexpr int kMiscSafe[] = {0,  4,  5,  6,  7,  8,  9,  12, 14, 15,
                             16, 17, 18, 19, 20, 21, 22, 23, 24, 26};

struct Stream {
  const std::uint8_t* p;
  std::size_t n;
  bool more() const { return n > 0; }
  int next() {
    if (n == 0) return 0;
    n--;
    return *p++;
  }
  int word() { return next() | (next() << 8); }
};

void flat_memory() {
  trs_model = 4;
  mem_reset();
  mem_remap();
  mem_bank(0);
  mem_map(3);
}

void give_back() {
  z80_state.de.word = 0xFFFF;
  do_emt_closedisk();
  for (int slot = 0; slot < 32; slot++) {
    z80_state.de.word = static_cast<std::uint16_t>(slot);
    do_emt_closedir();
  }
  for (int i = 0; i < opened; i++) {
    z80_state.de.word = static_cast<std::uint16_t>(handles[i]);
    do_emt_close();
  }
  opened = 0;
  do_emt_resetdisk();
  for (int d = 0; d < TRS_HARD_DRIVES; d++) trs_hard_remove(d);
}

void run_trap(Stream& s) {
  const int which = s.next() % kTrapCount;
  z80_state.af.byte.high = static_cast<std::uint8_t>(s.next());
  z80_state.af.byte.low = static_cast<std::uint8_t>(s.next());
  z80_state.bc.word = static_cast<std::uint16_t>(s.word());
  z80_state.de.word = static_cast<std::uint16_t>(s.word());
  z80_state.hl.word = static_cast<std::uint16_t>(s.word());
  // A few guest bytes at HL (a string, an 8-byte number).
  std::uint8_t bytes[24];
  const std::size_t count = s.next() % sizeof bytes;
  for (std::size_t i = 0; i < count; i++) bytes[i] = static_cast<std::uint8_t>(s.next());
  pelion_support::load_guest(z80_state.hl.word, bytes, count);
  if (kTraps[which] == do_emt_misc) {
    z80_state.af.byte.high = static_cast<std::uint8_t>(
        kMiscSafe[z80_state.af.byte.high % (sizeof kMiscSafe / sizeof kMiscSafe[0])]);
  }
  kTraps[which]();
  if (kTraps[which] == do_emt_open && (z80_state.af.byte.low & 0x40) && opened < 64) {
    handles[opened++] = z80_state.de.word;
  }
}

void round_trip() {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return;
  trs_hard_save(f);
  trs_imp_exp_save(f);
  std::rewind(f);
  trs_state_load_failed = 0;
  trs_hard_load(f);
  trs_imp_exp_load(f);
  if (trs_state_load_failed) std::abort();  // what was saved must load
  std::fclose(f);
}

// One section from the next bytes of the input (a length word, then the
// bytes). A section refused anywhere changes nothing, so each one has bytes
// of its own.
void load_section(Stream& s, void (*load)(FILE*)) {
  const std::size_t length = static_cast<std::size_t>(s.word());
  const std::size_t take = length < s.n ? length : s.n;
  fuzz_files::fill(section_fd, s.p, take);
  s.p += take;
  s.n -= take;
  std::FILE* f = std::fopen(fuzz_files::path(section_fd).c_str(), "rb");
  if (f == nullptr) return;
  trs_state_load_failed = 0;
  load(f);
  trs_state_load_failed = 0;
  std::fclose(f);
}

void load_from(Stream& s) {
  load_section(s, trs_hard_load);
  load_section(s, trs_imp_exp_load);
  // A section may name any host file as a drive's image: only the input's
  // own image stays, so no later write reaches another file.
  for (int d = 0; d < TRS_HARD_DRIVES; d++) {
    const char* name = trs_hard_getfilename(d);
    if (name[0] != '\0' && fuzz_files::path(image_fd) != name) trs_hard_remove(d);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_program_name("hard_fuzz");
  image_fd = fuzz_files::create("hard_fuzz_image");
  section_fd = fuzz_files::create("hard_fuzz_sections");
  std::snprintf(root, sizeof root, "/tmp/hard_fuzz_XXXXXX");
  if (mkdtemp(root) == nullptr || chdir(root) != 0) std::abort();
  std::atexit([] { std::filesystem::remove_all(root); });
  // Something for the open, read and folder traps to find.
  std::filesystem::create_directory("sub");
  for (const char* name : {"a", "sub/b"}) {
    if (std::FILE* f = std::fopen(name, "wb")) {
      std::fputs("0123456789abcdef", f);
      std::fclose(f);
    }
  }
  std::snprintf(trs_emt_root, TRS_PATH_MAX, "%s", root);
  trs_emtsafe = 1;
  trs_show_led = 0;  // the lights are the window's business
  flat_memory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t nops = static_cast<std::size_t>(data[0] | (data[1] << 8));
  if (nops > size - 2) nops = size - 2;
  Stream s{data + 2, nops};
  fuzz_files::fill(image_fd, data + 2 + nops, size - 2 - nops);
  const std::string image = fuzz_files::path(image_fd);

  std::memset(memory, 0, 0x10000);
  z80_state = z80_state_struct{};
  trs_emtsafe = 1;
  trs_hard_attach(0, image.c_str());
  trs_hard_init(1);
  while (s.more()) {
    const int op = s.next();
    switch (op % 8) {
      case 0: trs_hard_out(kPorts[s.next() % 11], s.next()); break;
      case 1: trs_hard_in(kPorts[s.next() % 11]); break;
      case 2: {
        const bool write = s.next() & 1;
        trs_hard_out(0xCF, write ? 0x30 : 0x20);
        for (int i = 0; i < 257; i++) {
          if (write) {
            trs_hard_out(0xC8, i);
          } else {
            trs_hard_in(0xC8);
          }
        }
        break;
      }
      case 3: {
        const int drive = s.next();
        if (drive & 4) {
          trs_hard_remove(drive & 3);
        } else {
          trs_hard_attach(drive & 3, image.c_str());
        }
        break;
      }
      case 4:
      case 5: run_trap(s); break;
      case 6:
        if (s.next() & 1) {
          round_trip();
        } else {
          load_from(s);
        }
        break;
      default: trs_hard_init(s.next() & 1); break;
    }
  }
  give_back();
  return 0;
}
