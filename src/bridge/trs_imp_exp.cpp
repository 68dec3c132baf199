// Emulator traps, first stage: the host side is not fitted yet. Each trap
// says so once on the console and fails in the guest's Z flag and A with
// ENOSYS, so a guest program never mistakes a missing host function for
// success. The misc functions that need no host service already answer.
#include "bridge/trs_imp_exp.h"

#include <cerrno>
#include <cstdint>

#include "state/trs_state_save.h"
#include "trs.h"

int trs_emtsafe = 1;
int trs_emu_mouse = 0;

namespace {

constexpr int kDirSlots = 32;
constexpr int kDiskRecords = 32;

enum Trap {
  kSystem,
  kMouse,
  kGetddir,
  kSetddir,
  kOpen,
  kClose,
  kRead,
  kWrite,
  kLseek,
  kStrerror,
  kTime,
  kOpendir,
  kClosedir,
  kReaddir,
  kChdir,
  kGetcwd,
  kMisc,
  kFtruncate,
  kOpendisk,
  kClosedisk,
  kTrapCount
};

constexpr const char* kTrapNames[kTrapCount] = {
    "system", "mouse",  "getddir",  "setddir",   "open",     "close",    "read",
    "write",  "lseek",  "strerror", "time",      "opendir",  "closedir", "readdir",
    "chdir",  "getcwd", "misc",     "ftruncate", "opendisk", "closedisk"};

bool reported[kTrapCount];

void not_available(Trap trap) {
  if (!reported[trap]) {
    reported[trap] = true;
    error("emt_%s: host function not available", kTrapNames[trap]);
  }
}

// Z clear, A = ENOSYS: the failure every trap of this stage reports.
void fail(Trap trap) {
  not_available(trap);
  z80_state.af.byte.high = static_cast<std::uint8_t>(ENOSYS);
  z80_state.af.byte.low = static_cast<std::uint8_t>(z80_state.af.byte.low & ~0x40);
}

}  // namespace

int emt_block(const char* name) {
  if (trs_emtsafe) {
    error("emt_%s: potentially dangerous emulator trap blocked", name);
    z80_state.af.byte.high = 13;
    z80_state.af.byte.low = static_cast<std::uint8_t>(z80_state.af.byte.low & ~0x40);
  }
  return trs_emtsafe;
}

void do_emt_system() {
  fail(kSystem);
  z80_state.bc.word = 0xFFFF;
}
void do_emt_mouse() {
  trs_emu_mouse = 1;
  fail(kMouse);
}
void do_emt_getddir() {
  fail(kGetddir);
  z80_state.bc.word = 0xFFFF;
}
void do_emt_setddir() {
  fail(kSetddir);
}
void do_emt_open() {
  fail(kOpen);
  z80_state.de.word = 0xFFFF;
}
void do_emt_close() {
  fail(kClose);
}
void do_emt_read() {
  fail(kRead);
  z80_state.bc.word = 0xFFFF;
}
void do_emt_write() {
  fail(kWrite);
  z80_state.bc.word = 0xFFFF;
}
void do_emt_lseek() {
  fail(kLseek);
}
void do_emt_strerror() {
  fail(kStrerror);
  z80_state.bc.word = 0xFFFF;
}
// The time trap has no failure indication of its own; BC:DE = 0xFFFFFFFF
// is a time no host gives.
void do_emt_time() {
  not_available(kTime);
  z80_state.bc.word = 0xFFFF;
  z80_state.de.word = 0xFFFF;
}
void do_emt_opendir() {
  fail(kOpendir);
  z80_state.de.word = 0xFFFF;
}
void do_emt_closedir() {
  fail(kClosedir);
}
void do_emt_readdir() {
  fail(kReaddir);
  z80_state.bc.word = 0xFFFF;
}
void do_emt_chdir() {
  fail(kChdir);
}
void do_emt_getcwd() {
  fail(kGetcwd);
  z80_state.bc.word = 0xFFFF;
}
// A, F and DE are never changed by misc; functions that need another
// module's service are reported as not available and change nothing.
void do_emt_misc() {
  switch (z80_state.af.byte.high) {
    case 0:
    case 4: z80_state.hl.word = 0; break;
    case 5: z80_state.hl.word = static_cast<std::uint16_t>(trs_model); break;
    case 8:
    case 9:
    case 18:
    case 19:
    case 22:
    case 23: error("unsupported function code %d to emt_misc", z80_state.af.byte.high); break;
    default:
      if (z80_state.af.byte.high > 25) {
        error("unsupported function code %d to emt_misc", z80_state.af.byte.high);
      } else {
        not_available(kMisc);
      }
      break;
  }
}
void do_emt_ftruncate() {
  fail(kFtruncate);
}
void do_emt_opendisk() {
  fail(kOpendisk);
  z80_state.bc.word = 1;
  z80_state.de.word = 0xFFFF;
}
// No record is ever taken at this stage, so closing all is a success and
// closing one handle finds none.
void do_emt_closedisk() {
  if (z80_state.de.word == 0xFFFF) {
    z80_state.af.byte.high = 0;
    z80_state.af.byte.low = static_cast<std::uint8_t>(z80_state.af.byte.low | 0x40);
  } else {
    z80_state.af.byte.high = 9;
    z80_state.af.byte.low = static_cast<std::uint8_t>(z80_state.af.byte.low & ~0x40);
  }
}

void do_emt_resetdisk() {}
int do_emt_closefd(int index) {
  (void)index;
  return -1;
}
void trs_impexp_arvohard_attach(int drive) {
  (void)drive;
}
void trs_impexp_arvohard_remove(int drive) {
  (void)drive;
}

// --- State file ----------------------------------------------------------------

namespace {

// The tables as the section holds them: every directory slot and disk
// record free, since guests open nothing yet.
struct trap_tables {
  int dir_open[kDirSlots];
  char dir_name[kDirSlots][TRS_PATH_MAX];
  int disk_record[kDiskRecords][5];
};
trap_tables tables;

void free_tables() {
  for (int i = 0; i < kDirSlots; ++i) {
    tables.dir_open[i] = 0;
    tables.dir_name[i][0] = '\0';
  }
  for (auto& record : tables.disk_record) {
    record[0] = -1;
    for (int k = 1; k < 5; ++k) record[k] = 0;
  }
}

[[maybe_unused]] const bool tables_free = [] {
  free_tables();
  return true;
}();

void imp_exp_fields(state_io& io) {
  for (int i = 0; i < kDirSlots; ++i) {
    state_field(io, "directory open", &tables.dir_open[i]);
    state_name(io, "directory name", tables.dir_name[i]);
  }
  for (auto& record : tables.disk_record) state_field(io, "disk record", record, 5);
}

}  // namespace

// Without the host side no directory or disk can be reopened: a load keeps
// nothing.
const state_section trs_imp_exp_state = {"emulator traps", imp_exp_fields, nullptr, free_tables};
