// libFuzzer target: the stringy drive over arbitrary wafer files, ESF and
// debug format alike.
//
// Input: byte 0 = number n of operation bytes that follow, then n
// operation bytes, then the wafer file itself (an in-memory file). Each
// operation byte drives the drive's ports the way a guest would: the low
// two bits choose reading the input port after a short or a long time,
// writing the output port (motor, write gate and data bit from the high
// bits), or a state-section save and load. Checked after every input: a
// protected ESF wafer is left as it was, and an ESF write never reaches
// past the loop the header gives. The messages about malformed wafers come
// by the thousand: run it with -close_fd_mask=2.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_files.h"
#include "state/trs_state_save.h"
#include "storage/trs_stringy.h"
#include "trs.h"

namespace {

int wafer_fd = -1;

std::vector<std::uint8_t> contents(int fd) {
  std::vector<std::uint8_t> b;
  std::uint8_t buf[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    b.insert(b.end(), buf, buf + n);
    at += n;
  }
  return b;
}

void state_round_trip() {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return;
  trs_stringy_save(f);
  std::rewind(f);
  trs_state_load_failed = 0;
  trs_stringy_load(f);
  if (trs_state_load_failed) {
    std::fprintf(stderr, "wafer_fuzz: the drive's own state section was refused\n");
    std::abort();
  }
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_program_name("wafer_fuzz");
  wafer_fd = fuzz_files::create("wafer");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t nops = data[0];
  if (nops + 1 > size) nops = size - 1;
  const std::uint8_t* ops = data + 1;
  const std::uint8_t* wafer = data + 1 + nops;
  const std::size_t length = size - 1 - nops;
  fuzz_files::fill(wafer_fd, wafer, length);
  const std::vector<std::uint8_t> before(wafer, wafer + length);

  // What the ESF header promises, when the file is one.
  const bool esf = length >= 12 && std::memcmp(wafer, "ESF\x1A", 4) == 0 && wafer[4] == 12;
  const bool esf_protected = esf && (wafer[5] & 1);
  const std::uint64_t esf_loop =
      esf ? (static_cast<std::uint64_t>(wafer[8]) | static_cast<std::uint64_t>(wafer[9]) << 8 |
             static_cast<std::uint64_t>(wafer[10]) << 16 |
             static_cast<std::uint64_t>(wafer[11]) << 24)
          : 0;

  z80_state.t_count = 1000000;
  stringy_insert(0, fuzz_files::path(wafer_fd).c_str());
  for (std::size_t i = 0; i < nops; i++) {
    const std::uint8_t op = ops[i];
    switch (op & 3) {
      case 0:
        z80_state.t_count += 1 + (op >> 2) * 13u;
        stringy_in(0);
        break;
      case 1:
        z80_state.t_count += static_cast<std::uint64_t>(op >> 2) * 150001u;
        stringy_in(0);
        break;
      case 2: {
        const int value =
            ((op >> 2) & 1 ? 0x01 : 0) | ((op >> 3) & 1 ? 0x04 : 0) | ((op >> 4) & 1 ? 0x80 : 0);
        z80_state.t_count += (op >> 5) * 61u;
        stringy_out(0, value);
        break;
      }
      default: state_round_trip(); break;
    }
  }
  stringy_remove(0);

  const std::vector<std::uint8_t> after = contents(wafer_fd);
  if (esf_protected && after != before) {
    std::fprintf(stderr, "wafer_fuzz: a protected wafer was written\n");
    std::abort();
  }
  if (esf && esf_loop > 0 && after.size() > before.size() && after.size() > 12 + esf_loop) {
    std::fprintf(stderr, "wafer_fuzz: a write went past the loop\n");
    std::abort();
  }
  return 0;
}
