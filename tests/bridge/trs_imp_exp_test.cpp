// The emulator traps: guest programs that copy and list host files, the
// register contracts and their edge cases, safe mode, the handle table,
// the -emtroot folder, the hard-disk records, and the state section read
// back by a fresh pelion process.
#include "bridge/trs_imp_exp.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/main.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "core/z80_harness.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "state/machine_fixture.h"
#include "state/trs_state_save.h"
#include "storage/hard_fixture.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "support/support.h"
#include "trs.h"

using hard_test::assemble;
using hard_test::Bytes;
using hard_test::read_file;
using hard_test::write_file;

namespace {

// Closes the disk and every folder a guest may have left open through the
// traps.
void close_guest_disk_and_folders() {
  // DE = 0xFFFF makes closedisk drop all disk records in one call, and it succeeds even with none
  // open. Closedir is given no such shortcut here, so each of the 32 slots is tried; a free slot
  // merely answers EBADF, which nobody reads. The functions are called directly, without running
  // an instruction, and they overwrite the guest's registers.
  z80_state.de.word = 0xFFFF;
  do_emt_closedisk();
  for (int slot = 0; slot < 32; slot++) {
    z80_state.de.word = static_cast<std::uint16_t>(slot);
    do_emt_closedir();
  }
}

// Bit 6 of F, the Z flag. Most traps report through it: set for success, clear when A holds an
// error number.
constexpr std::uint8_t ZF = 0x40;

// A flat 64 KB machine; each trap is one ED instruction at 0x1000.
class Traps : public ::testing::Test {
 public:
  // Saves the global settings the tests change and starts from a known state: safe mode on, no
  // trap folder, no hard drive attached. A test that must write turns safe mode off itself.
  void SetUp() override {
    set_program_name("pelion");  // the messages are compared whole
    z80_test_flat_machine();
    char tmpl[] = "/tmp/pelion_traps_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    saved_safe_ = trs_emtsafe;
    // The whole fixed buffer is copied, not just the string, so TearDown can put it back byte for
    // byte after the setddir cases.
    std::memcpy(saved_disk_dir_, trs_disk_dir, sizeof saved_disk_dir_);
    trs_emtsafe = 1;
    trs_emt_root[0] = '\0';
    for (int d = 0; d < TRS_HARD_DRIVES; d++) trs_hard_remove(d);
  }
  // The order matters. Guest handles and folders are given back while the trap code still knows
  // them, then the drives are detached, and the process leaves the temporary folder before it is
  // deleted, since the trap-folder test changes into it.
  void TearDown() override {
    // Give back what the guest took: disks, folders, files.
    close_guest_disk_and_folders();
    for (int fd : opened_) {
      z80_state.de.word = static_cast<std::uint16_t>(fd);
      do_emt_close();
    }
    for (int d = 0; d < TRS_HARD_DRIVES; d++) trs_hard_remove(d);
    EXPECT_EQ(chdir(cwd_), 0);
    trs_emtsafe = saved_safe_;
    trs_emt_root[0] = '\0';
    std::memcpy(trs_disk_dir, saved_disk_dir_, sizeof saved_disk_dir_);
    std::error_code ec;
    // The error_code form keeps a failed deletion from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& n) const { return dir_ + "/" + n; }

  // Runs trap ED op with the registers as they are.
  static void trap(std::uint8_t op) {
    // Writes the two bytes of the instruction, for example ED 30 for emt_open, and steps the CPU
    // once from there. Whatever was at 0x1000 and 0x1001 is lost. The registers are left as the
    // trap set them, so a test may chain a second trap on the same HL.
    mem_write(0x1000, 0xED);
    mem_write(0x1001, op);
    z80_state.pc.word = 0x1000;
    z80_run(0);
  }
  // Sets A and the three register pairs but not F. A test that checks the flags must load the low
  // byte of AF itself, after this call. Wider values are cut, so 0xFFFF and -1 give the same pair.
  static void regs(int a, int bc, int de, int hl) {
    z80_state.af.byte.high = static_cast<std::uint8_t>(a);
    z80_state.bc.word = static_cast<std::uint16_t>(bc);
    z80_state.de.word = static_cast<std::uint16_t>(de);
    z80_state.hl.word = static_cast<std::uint16_t>(hl);
  }
  static int a() { return z80_state.af.byte.high; }
  static bool z() { return (z80_state.af.byte.low & ZF) != 0; }
  static int bc() { return z80_state.bc.word; }
  static int de() { return z80_state.de.word; }
  static int hl() { return z80_state.hl.word; }
  // Writes the string and its zero terminator, so a string of n characters takes n + 1 bytes of
  // guest memory.
  static void poke_string(int at, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); i++) mem_write(at + static_cast<int>(i), s[i]);
    mem_write(at + static_cast<int>(s.size()), 0);
  }
  // Collects bytes up to the first zero, or to the end of the 64 KB when there is none. The
  // terminator is not part of the result.
  static std::string peek_string(int at) {
    std::string s;
    for (int c; (c = mem_read(at)) != 0 && at < 0x10000; at++) s.push_back(static_cast<char>(c));
    return s;
  }
  // Stores the value low byte first, the layout in which lseek and ftruncate take their offset.
  // The shift works on the unsigned form, so -5 becomes FB followed by seven FF bytes.
  static void poke64(int at, std::int64_t v) {
    for (int i = 0; i < 8; i++)
      mem_write(at + i, static_cast<int>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF));
  }
  // Reads from the highest byte down, shifting as it goes, which undoes poke64. Eight FF bytes
  // give -1, the mark of a failed lseek.
  static std::int64_t peek64(int at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | static_cast<std::uint64_t>(mem_read(at + i));
    return static_cast<std::int64_t>(v);
  }
  // emt_open of the name; the handle, or -1 (A holds the error).
  int open(const std::string& name, int flags, int mode = 0644) {
    // The name always goes to 0x3000, so a string an earlier step put there is gone after this
    // call. BC carries the flags and DE the creation mode.
    poke_string(0x3000, name);
    regs(0, flags, mode, 0x3000);
    trap(0x30);
    if (!z()) return -1;
    // Remembered so that TearDown can close what a test leaves open, also when an assertion ends
    // the test early.
    opened_.push_back(de());
    return de();
  }
  // Closes through the trap and forgets the handle, so TearDown does not close it twice. Z and A
  // still hold the trap's answer afterwards, and a caller may check them.
  void close(int handle) {
    regs(0, 0, handle, 0);
    trap(0x31);
    opened_.erase(std::remove(opened_.begin(), opened_.end(), handle), opened_.end());
  }

  std::string dir_;
  char cwd_[PATH_MAX];
  // Handles obtained through open() and not yet given back through close(). Handles that a guest
  // program opens by itself are not listed here.
  std::vector<int> opened_;
  int saved_safe_ = 1;
  char saved_disk_dir_[TRS_PATH_MAX];
};

// --- Guest programs ------------------------------------------------------------

// Copies the host file `src` to the new host file `dst` through a 16 KB
// buffer of emulated memory; `result` is 0 on success, else the step that
// failed.
constexpr const char* kCopyProgram = R"(
        org     5000h
start:  ld      sp, 4F00h
        ld      a, 1
        ld      (result), a
        ld      hl, src
        ld      bc, 0           ; read only
        ld      de, 0
        defb    0EDh, 30h       ; emt_open
        jp      nz, fail
        ld      (inh), de
        ld      a, 2
        ld      (result), a
        ld      hl, dst
        ld      bc, 1 + 40h + 200h   ; write only, create, truncate
        ld      de, 1A4h        ; mode 0644
        defb    0EDh, 30h
        jp      nz, fail
        ld      (outh), de
        ld      a, 3
        ld      (result), a
loop:   ld      de, (inh)
        ld      hl, buffer
        ld      bc, 4000h
        defb    0EDh, 32h       ; emt_read
        jp      nz, fail
        ld      a, b
        or      c
        jr      z, eof
        ld      (count), bc
        ld      de, (outh)
        ld      hl, buffer
        defb    0EDh, 33h       ; emt_write
        jp      nz, fail
        ld      hl, (count)
        or      a
        sbc     hl, bc
        jp      nz, fail        ; a short write
        ld      hl, (chunks)
        inc     hl
        ld      (chunks), hl
        jr      loop
eof:    ld      a, 4
        ld      (result), a
        ld      de, (outh)
        defb    0EDh, 31h       ; emt_close
        jp      nz, fail
        ld      de, (inh)
        defb    0EDh, 31h
        jp      nz, fail
        xor     a
        ld      (result), a
fail:
done:   jr      done
inh:    dw      0
outh:   dw      0
count:  dw      0
chunks: dw      0
result: db      0FFh
src:    ds      120
dst:    ds      120
        ds      8000h - $
buffer:
)";

// Runs the copy program one instruction at a time. 200 KB is 204800 bytes, or 12.5 buffers of
// 16384, so the guest must go round its loop 13 times, and the last read returns only 8192 bytes.
// That covers both full and partial transfers.
TEST_F(Traps, GuestCopiesAHostFileThroughEmulatedMemory) {
  std::map<std::string, int> sym;
  const Bytes code = assemble(dir_, "copy", kCopyProgram, &sym);
  ASSERT_FALSE(code.empty());
  const Bytes data = pelion_support::random_bytes(200 * 1024, 13);
  write_file(path("in.bin"), data);
  pelion_support::load_guest(0x5000, code);
  // The names are filled in after loading because src and dst are fields inside the program
  // itself.
  poke_string(sym["src"], path("in.bin"));
  poke_string(sym["dst"], path("out.bin"));
  // The second open asks for write, create and truncate, which safe mode would refuse with error
  // 13.
  trs_emtsafe = 0;
  z80_state.pc.word = 0x5000;
  // The program ends in a jump to itself at done, so PC stays there once reached. The cap on the
  // steps turns a guest that never arrives into a failed assertion instead of a hang. Labels fail
  // and done share one address, so arriving proves nothing by itself; the result byte tells
  // success from the step that failed.
  for (int i = 0; i < 2000000 && z80_state.pc.word != sym["done"]; i++) z80_run(0);
  ASSERT_EQ(z80_state.pc.word, sym["done"]);
  EXPECT_EQ(mem_read(sym["result"]), 0) << "failed at step " << mem_read(sym["result"]);
  EXPECT_EQ(mem_read(sym["chunks"]) | (mem_read(sym["chunks"] + 1) << 8), 13) << "16 KB chunks";
  EXPECT_EQ(read_file(path("out.bin")), data);
  struct stat st {};
  ASSERT_EQ(stat(path("out.bin").c_str(), &st), 0);
  // The mask can only be read by replacing it, so it is set to 0 and put back at once. With a mask
  // of 077, for example, the file is expected to have mode 0600.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask) << "the mode the guest gave";
}

// Lists a folder: every name, each with its terminator, one after another.
constexpr const char* kListProgram = R"(
        org     5000h
start:  ld      sp, 4F00h
        ld      hl, folder
        defb    0EDh, 37h       ; emt_opendir
        jr      nz, fail
        ld      (slot), de
        ld      hl, names
next:   ld      de, (slot)
        ld      bc, 100h
        push    hl
        defb    0EDh, 39h       ; emt_readdir
        pop     hl
        jr      nz, last
        add     hl, bc
        inc     hl              ; past the terminator
        jr      next
last:   ld      (endptr), hl
        ld      (lasterr), a
        ld      de, (slot)
        defb    0EDh, 38h       ; emt_closedir
        jr      nz, fail
        xor     a
        ld      (result), a
fail:
done:   jr      done
slot:   dw      0
endptr: dw      0
lasterr: db     0FFh
result: db      0FFh
folder: ds      120
names:
)";

// The guest packs the names one after another by adding the length in BC plus 1 for the
// terminator. Safe mode stays on from SetUp, so this also shows that listing a folder is not a
// refused trap.
TEST_F(Traps, GuestListsAHostFolder) {
  std::map<std::string, int> sym;
  const Bytes code = assemble(dir_, "list", kListProgram, &sym);
  std::filesystem::create_directory(path("d"));
  for (const char* n : {"alpha", "b", "some longer name.txt"}) write_file(path("d/") + n, {1});
  std::filesystem::create_directory(path("d/sub"));
  pelion_support::load_guest(0x5000, code);
  poke_string(sym["folder"], path("d"));
  z80_state.pc.word = 0x5000;
  for (int i = 0; i < 100000 && z80_state.pc.word != sym["done"]; i++) z80_run(0);
  ASSERT_EQ(z80_state.pc.word, sym["done"]);
  EXPECT_EQ(mem_read(sym["result"]), 0);
  EXPECT_EQ(mem_read(sym["lasterr"]), 0) << "the end of the listing: Z clear, A = errno 0";
  // A set, because the host gives directory entries in no fixed order.
  std::set<std::string> names;
  const int end = mem_read(sym["endptr"]) | (mem_read(sym["endptr"] + 1) << 8);
  // Walks the names by the guest's own rule: "alpha" moves on by 6, five letters and the
  // terminator. The end pointer is the address where the next name would have gone.
  for (int at = sym["names"]; at < end;) {
    const std::string n = peek_string(at);
    names.insert(n);
    at += static_cast<int>(n.size()) + 1;
  }
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "alpha", "b", "some longer name.txt", "sub"}));
}

// Replaces the host clock and the time zone, then checks that the trap returns the seconds as a
// 32-bit number and leaves A, F and HL alone. Both replacements are global to the process and are
// undone at the end.
TEST_F(Traps, TimeIsTheHostClockInUtcOrLocalTime) {
  const trs_host_time_func saved_time = trs_host_time;
  const char* saved_tz = std::getenv("TZ");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string old_tz = saved_tz ? saved_tz : "";
  // 2023-01-31 23:30:00 UTC: in a zone two hours east it is already
  // February, and the day of month goes from 31 to 1.
  static std::time_t now;
  now = 1675207800;
  // The hook is a plain function pointer, so the lambda cannot capture. That is why the time it
  // returns is a static variable.
  trs_host_time = [] { return now; };
  // In this notation the sign counts westward, so -2 means two hours east of UTC. The library
  // takes up the new zone at the tzset that follows.
  setenv("TZ", "EET-2", 1);
  tzset();
  struct Case {
    int a;
    std::time_t now;
    std::uint32_t expect;
    const char* message;
  };
  // A = 0 asks for UTC and A = 1 for local time, 7200 seconds more in this zone. The first time
  // crosses into the next month; the third case is 10:13:20 UTC, where both clocks show the same
  // day. Function 7 is reported, yet BC and DE still get the UTC time.
  const Case cases[] = {
      {0, 1675207800, 1675207800u, ""},
      {1, 1675207800, 1675207800u + 7200, ""},
      {1, 1675160000, 1675160000u + 7200, ""},  // the same day in both
      {7, 1675207800, 1675207800u, "unsupported function code 7 to emt_time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    now = c.now;
    regs(c.a, 0, 0, 0x1234);
    // Z is clear in 0x81, so a trap that announced success by setting Z would be noticed.
    z80_state.af.byte.low = 0x81;
    testing::internal::CaptureStderr();
    trap(0x36);
    const std::string err = testing::internal::GetCapturedStderr();
    // BC is the high half of the seconds and DE the low half.
    EXPECT_EQ((static_cast<std::uint32_t>(bc()) << 16) | static_cast<std::uint32_t>(de()),
              c.expect);
    EXPECT_EQ(a(), c.a) << "A and the flags stay";
    EXPECT_EQ(z80_state.af.byte.low, 0x81);
    EXPECT_EQ(hl(), 0x1234);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  trs_host_time = saved_time;
  // A variable that was not set is removed again, not set to an empty string, since the library
  // may treat the two differently.
  if (saved_tz) {
    setenv("TZ", old_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// --- Safe mode -----------------------------------------------------------------------

TEST_F(Traps, SafeModeRefusesEveryWritingOrCommandTrap) {
  write_file(path("f.txt"), Bytes(10, 'x'));
  poke_string(0x3000, path("f.txt"));
  // A handle to write to, opened with safe mode off.
  trs_emtsafe = 0;
  const int rw = open(path("f.txt"), 2);
  ASSERT_GE(rw, 0);
  trs_emtsafe = 1;
  poke_string(0x3000, path("f.txt"));
  // A length of 0 for ftruncate. If the trap were let through, the file would lose its ten bytes
  // and the comparison after the loop would fail.
  poke64(0x3100, 0);
  struct Case {
    const char* name;  // in the message
    std::uint8_t op;
    int bc, de, hl;
  };
  // The open cases show that each writing flag is enough for a refusal: 0x40, 0x200 and 0x400 are
  // blocked even with access mode 0, which alone means read only. The write and ftruncate cases
  // use a handle that is open for writing, so only safe mode can be what stops them.
  const Case cases[] = {
      {"system", 0x28, 0, 0, 0x3000},      {"setddir", 0x2B, 0, 0, 0x3000},
      {"open", 0x30, 1, 0644, 0x3000},     {"open", 0x30, 2, 0644, 0x3000},
      {"open", 0x30, 0x40, 0644, 0x3000},  {"open", 0x30, 0x80 | 0x40, 0644, 0x3000},
      {"open", 0x30, 0x200, 0644, 0x3000}, {"open", 0x30, 0x400, 0644, 0x3000},
      {"write", 0x33, 4, rw, 0x3000},      {"chdir", 0x3A, 0, 0, 0x3000},
      {"ftruncate", 0x3D, 0, rw, 0x3100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bc));
    regs(0x55, c.bc, c.de, c.hl);
    // Z and carry both start set. The trap must clear Z to signal the error and leave carry as it
    // was. The 0x55 in A likewise makes sure that the 13 comes from the trap.
    z80_state.af.byte.low = ZF | 0x01;
    testing::internal::CaptureStderr();
    trap(c.op);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a(), 13);
    EXPECT_FALSE(z());
    EXPECT_EQ(z80_state.af.byte.low & 0x01, 0x01) << "no other flag";
    EXPECT_EQ(bc(), c.bc);
    EXPECT_EQ(de(), c.de) << "DE unchanged";
    EXPECT_EQ(hl(), c.hl);
    EXPECT_EQ(err, std::string("pelion ERROR: emt_") + c.name +
                       ": potentially dangerous emulator trap blocked\n");
  }
  EXPECT_EQ(read_file(path("f.txt")), Bytes(10, 'x')) << "nothing was written";
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_STREQ(here, cwd_) << "the current folder stays";
  // Reading is allowed: open read-only, read, seek.
  const int ro = open(path("f.txt"), 0);
  ASSERT_GE(ro, 0) << a();
  regs(0, 4, ro, 0x4000);
  trap(0x32);
  EXPECT_TRUE(z());
  EXPECT_EQ(bc(), 4);
  // The open-disk trap opens read-only, though the image is writable.
  write_file(path("hd.hdv"), hard_test::hard_header(4, 0x20));
  ASSERT_EQ(trs_hard_attach(0, path("hd.hdv").c_str()), 0);
  regs(0, 0, 0, 0);
  trap(0x3E);
  ASSERT_TRUE(z());
  EXPECT_EQ(bc(), 1) << "read-only";
  const int disk = de();
  // With safe mode off again the write gets past that check and fails on the handle itself, so the
  // error is EBADF and not 13.
  trs_emtsafe = 0;
  regs(0, 2, disk, 0x3000);
  trap(0x33);
  EXPECT_FALSE(z()) << "a read-only handle cannot write";
  EXPECT_EQ(a(), EBADF);
}

// --- Register contracts ---------------------------------------------------------------

struct ContractCase {
  // Shown in the failure trace, since all cases run inside one test.
  const char* name;
  // Gets the fixture as a parameter because the cases capture nothing. Static helpers such as regs
  // and trap can be called without it, while open and path need the object.
  std::function<void(Traps&)> run;
};

// Each case runs on a fresh flat machine with safe mode on, and the folders it opened are closed
// afterwards. Files opened through open() stay open until TearDown, and the host files made here
// are shared by all cases.
TEST_F(Traps, RegisterContractEdgeCases) {
  write_file(path("k1000"), Bytes(1000, 'k'));
  std::filesystem::create_directory(path("d"));
  write_file(path("d/abcde"), {1});
  const ContractCase cases[] = {
      {"read: a buffer past 0xFFFF is EFAULT before any host call",
       [](Traps& t) {
         const int h = t.open(t.path("k1000"), 0);
         ASSERT_GE(h, 0);
         for (int i = 0; i < 0x100; i++) mem_write(0xFF00 + i, 0x77);
         // 0xFF00 + 0x101 is 0x10001, one byte beyond the address space. The refusal must be
         // complete: the 0x77 fill stays, with no partial read. With 0x100 the buffer ends exactly
         // at 0xFFFF and the read succeeds.
         regs(0, 0x0101, h, 0xFF00);
         trap(0x32);
         EXPECT_EQ(a(), 14);
         EXPECT_FALSE(z());
         EXPECT_EQ(bc(), 0xFFFF);
         EXPECT_EQ(mem_read(0xFF00), 0x77);
         regs(0, 0x0100, h, 0xFF00);
         trap(0x32);
         EXPECT_TRUE(z());
         EXPECT_EQ(bc(), 0x100);
         EXPECT_EQ(mem_read(0xFFFF), 'k');
       }},
      {"lseek: HL 0xFFF9 is EFAULT, 0xFFF8 reads and writes 0xFFF8-0xFFFF",
       [](Traps& t) {
         const int h = t.open(t.path("k1000"), 0);
         poke64(0xFFF8, 10);
         // The offset is 8 bytes long, so from 0xFFF9 its last byte would lie at 0x10000. 0xFFF8
         // is the highest address that works.
         regs(0, 0, h, 0xFFF9);
         trap(0x34);
         EXPECT_EQ(a(), 14);
         regs(0, 0, h, 0xFFF8);
         trap(0x34);
         EXPECT_TRUE(z());
         EXPECT_EQ(peek64(0xFFF8), 10);
         // BC selects the origin: 0 the start, 1 the current position, 2 the end. The previous
         // call left its result, 10, in the same 8 bytes, so it now serves as the offset: 10 + 10
         // = 20.
         regs(0, 1, h, 0xFFF8);  // from here: 20
         trap(0x34);
         EXPECT_EQ(peek64(0xFFF8), 20);
       }},
      {"lseek: offset 0 from the end of a 1000-byte file",
       [](Traps& t) {
         const int h = t.open(t.path("k1000"), 0);
         poke64(0x4000, 0);
         regs(0, 2, h, 0x4000);
         trap(0x34);
         EXPECT_TRUE(z());
         // 1000 is 0x3E8, stored low byte first.
         const Bytes expect{0xE8, 0x03, 0, 0, 0, 0, 0, 0};
         for (int i = 0; i < 8; i++)
           EXPECT_EQ(mem_read(0x4000 + i), expect[static_cast<std::size_t>(i)]);
       }},
      {"lseek: a failure writes -1 back",
       [](Traps& t) {
         const int h = t.open(t.path("k1000"), 0);
         poke64(0x4000, -5);
         regs(0, 0, h, 0x4000);
         trap(0x34);
         EXPECT_EQ(a(), EINVAL);
         EXPECT_EQ(peek64(0x4000), -1);
       }},
      {"strerror: exactly the text + 2 fits; one byte less is ERANGE, cut",
       [](Traps&) {
         const std::string text = std::strerror(ENOENT);
         const int n = static_cast<int>(text.size());
         // The trap adds a carriage return and a terminator, hence the text plus 2. For a text of
         // 25 characters a 27-byte buffer fits and BC returns 26, the count without the
         // terminator. With 26 bytes the text is cut to 24 characters, the carriage return is
         // kept, and BC returns 25.
         regs(ENOENT, n + 2, 0, 0x4000);
         trap(0x35);
         EXPECT_TRUE(z());
         EXPECT_EQ(bc(), n + 1);
         EXPECT_EQ(peek_string(0x4000), text + "\r");
         // A marker in the first byte behind the smaller buffer of n + 1 bytes.
         mem_write(0x4000 + n + 1, 0x99);
         regs(ENOENT, n + 1, 0, 0x4000);
         trap(0x35);
         EXPECT_EQ(a(), 34);
         EXPECT_FALSE(z());
         EXPECT_EQ(bc(), n);
         EXPECT_EQ(peek_string(0x4000), text.substr(0, static_cast<std::size_t>(n - 1)) + "\r");
         EXPECT_EQ(mem_read(0x4000 + n + 1), 0x99) << "nothing past the buffer";
       }},
      {"readdir: a name as long as the buffer is ERANGE and lost",
       [](Traps& t) {
         poke_string(0x3000, t.path("d"));
         regs(0, 0, 0, 0x3000);
         trap(0x37);
         ASSERT_TRUE(z());
         const int slot = de();
         // Find "abcde" by its length: a 5-byte buffer refuses it.
         int refused = 0;
         std::set<std::string> seen;
         // The folder has three entries: the two dot entries and "abcde", which needs 6 bytes with
         // its terminator. Three calls therefore use up the listing, whatever the order, and the
         // refused name counts as consumed.
         for (int i = 0; i < 3; i++) {
           regs(0, 5, slot, 0x4000);
           trap(0x39);
           if (!z() && a() == 34) {
             refused++;
             EXPECT_EQ(bc(), 0xFFFF);
           } else if (z()) {
             seen.insert(peek_string(0x4000));
           }
         }
         EXPECT_EQ(refused, 1);
         EXPECT_EQ(seen, (std::set<std::string>{".", ".."})) << "the long name is skipped";
         regs(0, 6, slot, 0x4000);
         trap(0x39);
         EXPECT_FALSE(z()) << "the end of the listing";
         // Again with room for it.
         regs(0, 0, slot, 0);
         trap(0x38);
         poke_string(0x3000, t.path("d"));
         regs(0, 0, 0, 0x3000);
         trap(0x37);
         std::set<std::string> all;
         for (int i = 0; i < 3; i++) {
           regs(0, 6, slot, 0x4000);
           trap(0x39);
           if (z()) all.insert(peek_string(0x4000));
         }
         EXPECT_EQ(all.count("abcde"), 1u);
       }},
      {"opendir: the 33rd open folder is EMFILE; closedir 32 is EBADF",
       [](Traps& t) {
         poke_string(0x3000, t.path("d"));
         // Needs all 32 slots free at the start, which the cleanup after each case provides. Slots
         // are handed out in order, 0 to 31.
         for (int i = 0; i < 32; i++) {
           regs(0, 0, 0, 0x3000);
           trap(0x37);
           ASSERT_TRUE(z()) << i;
           EXPECT_EQ(de(), i);
         }
         regs(0, 0, 0, 0x3000);
         trap(0x37);
         EXPECT_EQ(a(), 24);
         EXPECT_EQ(de(), 0xFFFF);
         // 32 is one past the last slot, so it is refused as out of range, though every real slot
         // is in use at this point. Slot 5 is then closed twice to show that a free slot gets the
         // same error.
         regs(0, 0, 32, 0);
         trap(0x38);
         EXPECT_EQ(a(), 9);
         regs(0, 0, 5, 0);
         trap(0x38);
         EXPECT_TRUE(z());
         regs(0, 0, 5, 0);
         trap(0x38);
         EXPECT_EQ(a(), 9) << "a free slot";
       }},
      {"misc: 5 is the model, 8 is reported and changes nothing",
       [](Traps&) {
         // The model is a global, so it is put back as soon as the trap has run.
         const int model = trs_model;
         trs_model = 5;
         regs(5, 0x1111, 0x2222, 0x3333);
         trap(0x3C);
         EXPECT_EQ(hl(), 5);
         trs_model = model;
         regs(8, 0x1111, 0x2222, 0x3333);
         z80_state.af.byte.low = 0x81;
         testing::internal::CaptureStderr();
         trap(0x3C);
         EXPECT_EQ(testing::internal::GetCapturedStderr(),
                   "pelion ERROR: unsupported function code 8 to emt_misc\n");
         EXPECT_EQ(a(), 8);
         EXPECT_EQ(z80_state.af.byte.low, 0x81);
         EXPECT_EQ(bc(), 0x1111);
         EXPECT_EQ(de(), 0x2222);
         EXPECT_EQ(hl(), 0x3333);
       }},
      {"misc: settings round trip through HL and BC",
       [](Traps&) {
         const int stretch = stretch_amount;
         // Function 15 stores HL as the stretch amount and 14 reads it back. HL is cleared in
         // between, so the 777 must come from the setting. Functions 7 and 6 do the same for the
         // size of the drive named in BC.
         regs(15, 0, 0x2222, 777);
         trap(0x3C);
         regs(14, 0, 0x2222, 0);
         trap(0x3C);
         EXPECT_EQ(hl(), 777);
         EXPECT_EQ(de(), 0x2222);
         stretch_amount = stretch;
         regs(7, 1, 0, 8);
         trap(0x3C);
         regs(6, 1, 0, 0);
         trap(0x3C);
         EXPECT_EQ(hl(), 8);
         trs_disk_setsize(1, 5);
       }},
      {"opendisk: a drive without an image",
       [](Traps&) {
         // BC and DE start with other values, which shows that both are overwritten on failure: BC
         // with 1, the read-only answer, and DE with 0xFFFF instead of a handle.
         regs(2, 0x1234, 0x5678, 0);
         trap(0x3E);
         EXPECT_EQ(a(), ENOENT);
         EXPECT_EQ(bc(), 1);
         EXPECT_EQ(de(), 0xFFFF);
       }},
      {"closedisk: all of none is a success",
       [](Traps&) {
         regs(0x55, 0, 0xFFFF, 0);
         trap(0x3F);
         EXPECT_TRUE(z());
         EXPECT_EQ(a(), 0);
       }},
      {"getddir: a buffer too small for the folder and its terminator",
       [](Traps&) {
         std::snprintf(trs_disk_dir, TRS_PATH_MAX, "%s", "/some/disks/");
         // The folder name has 12 characters and needs 13 bytes. On success BC is the length
         // without the terminator. A buffer that is too small gives EFAULT here, whereas getcwd
         // answers ERANGE.
         regs(0, 12, 0, 0x4000);
         trap(0x2A);
         EXPECT_EQ(a(), 14);
         EXPECT_EQ(bc(), 0xFFFF);
         regs(0, 13, 0, 0x4000);
         trap(0x2A);
         EXPECT_TRUE(z());
         EXPECT_EQ(bc(), 12);
         EXPECT_EQ(peek_string(0x4000), "/some/disks/");
       }},
      {"setddir: a tilde becomes HOME and a backslash",
       [](Traps&) {
         trs_emtsafe = 0;
         const char* home = std::getenv("HOME");
         poke_string(0x3000, "~");
         regs(0, 0, 0, 0x3000);
         trap(0x2B);
         EXPECT_TRUE(z());
         // HOME may be unset in the environment of the test, and then there is nothing to compare
         // with.
         if (home) {
           EXPECT_EQ(std::string(trs_disk_dir), std::string(home) + "\\");
         }
         poke_string(0x3000, "~\\disks");
         // HL still points to 0x3000, because the trap does not change it. The tilde is replaced
         // by HOME and a backslash while the name's own backslash stays, so two stand in a row. In
         // "~x" the tilde is an ordinary character.
         trap(0x2B);
         if (home) {
           EXPECT_EQ(std::string(trs_disk_dir), std::string(home) + "\\\\disks");
         }
         poke_string(0x3000, "~x");
         trap(0x2B);
         EXPECT_STREQ(trs_disk_dir, "~x");
       }},
      {"setddir and opendir: a name too long to keep is ENAMETOOLONG, nothing cut",
       [](Traps& t) {
         trs_emtsafe = 0;
         std::snprintf(trs_disk_dir, TRS_PATH_MAX, "%s", "/kept/");
         // A folder that exists, named with enough "/." to pass the limit.
         std::string name = t.path("d");
         while (name.size() < TRS_PATH_MAX) name = "/." + name;
         // Each added "/." is two characters and does not change which folder is meant. The name
         // ends up 260 or 261 characters long, so with its terminator it cannot fit the 260-byte
         // buffer, although the host could open it.
         poke_string(0x3000, name);
         regs(0, 0, 0, 0x3000);
         trap(0x2B);
         EXPECT_EQ(a(), ENAMETOOLONG);
         EXPECT_FALSE(z());
         EXPECT_STREQ(trs_disk_dir, "/kept/");
         regs(0, 0, 0, 0x3000);
         trap(0x37);
         EXPECT_EQ(a(), ENAMETOOLONG);
         EXPECT_EQ(de(), 0xFFFF);
       }},
      {"getcwd: the host's answer, ERANGE when it does not fit",
       [](Traps& t) {
         const int n = static_cast<int>(std::strlen(t.cwd_));
         regs(0, n, 0, 0x4000);
         trap(0x3B);
         EXPECT_EQ(a(), ERANGE);
         EXPECT_EQ(bc(), 0xFFFF);
         regs(0, n + 1, 0, 0x4000);
         trap(0x3B);
         EXPECT_TRUE(z());
         EXPECT_EQ(bc(), n);
         EXPECT_EQ(peek_string(0x4000), t.cwd_);
       }},
      {"a string with no terminator before 0x10000 is EFAULT",
       [](Traps&) {
         for (int i = 0xFF00; i < 0x10000; i++) mem_write(i, 'A');
         // Safe mode would refuse several of these traps with 13 before they looked at the string.
         trs_emtsafe = 0;
         for (std::uint8_t op : {0x28, 0x2B, 0x30, 0x37, 0x3A}) {
           regs(0, 0, 0, 0xFF00);
           trap(op);
           EXPECT_EQ(a(), 14) << std::hex << int{op};
           EXPECT_FALSE(z());
         }
         // The same bytes now form a proper string, so the trap goes on to the host, which finds
         // no such file.
         mem_write(0xFFFF, 0);  // the last byte ends it: a name of 255 A's
         regs(0, 0, 0, 0xFF00);
         trap(0x30);
         EXPECT_EQ(a(), ENOENT);
       }},
      {"every buffer trap refuses a buffer past 0xFFFF",
       [](Traps& t) {
         const int h = t.open(t.path("k1000"), 0);
         trs_emtsafe = 0;
         poke_string(0x3000, t.path("d"));
         regs(0, 0, 0, 0x3000);
         trap(0x37);
         const int slot = de();
         struct Buffer {
           std::uint8_t op;
           int de;
         };
         // Each trap gets a handle or slot that is valid for it, so the buffer is the one thing
         // left to refuse: 0xFFF0 + 0x11 is 0x10001. The ENOENT in A is there for strerror, which
         // takes its error number from that register.
         for (const Buffer& b : {Buffer{0x2A, 0}, Buffer{0x32, h}, Buffer{0x33, h}, Buffer{0x35, 0},
                                 Buffer{0x39, slot}, Buffer{0x3B, 0}}) {
           regs(ENOENT, 0x11, b.de, 0xFFF0);
           trap(b.op);
           EXPECT_EQ(a(), 14) << std::hex << int{b.op};
           EXPECT_EQ(bc(), 0xFFFF) << std::hex << int{b.op};
         }
         // Ftruncate has no length in BC; its 8-byte size would run from 0xFFFA to 0x10001.
         regs(0, 0, h, 0xFFFA);
         trap(0x3D);
         EXPECT_EQ(a(), 14);
       }},
      {"mouse: an undefined function is reported and changes nothing",
       [](Traps&) {
         trs_emu_mouse = 0;
         // The function code is in B, so 0x0900 is function 9.
         regs(0x42, 0x0900, 0x1111, 0x2222);
         z80_state.af.byte.low = 0x01;
         testing::internal::CaptureStderr();
         trap(0x29);
         EXPECT_EQ(testing::internal::GetCapturedStderr(),
                   "pelion ERROR: undefined emt_mouse function code 9\n");
         // Even an undefined function switches the emulated mouse on. What stays unchanged is the
         // guest's registers and flags.
         EXPECT_EQ(trs_emu_mouse, 1);
         EXPECT_EQ(a(), 0x42);
         EXPECT_EQ(z80_state.af.byte.low, 0x01);
         EXPECT_EQ(de(), 0x1111);
         EXPECT_EQ(hl(), 0x2222);
       }},
      {"mouse: the ranges set are the ranges read",
       [](Traps&) {
         regs(0, 0x0403, 199, 639);  // B = 4, C = sensitivity 3
         trap(0x29);
         EXPECT_TRUE(z());
         regs(0, 0x0300, 0, 0);
         trap(0x29);
         EXPECT_EQ(hl(), 639);
         EXPECT_EQ(de(), 199);
         // A is the sensitivity set before, not an error number. Z is clear merely because the
         // value is not zero.
         EXPECT_EQ(a(), 3);
         EXPECT_FALSE(z());
       }},
  };
  for (const ContractCase& c : cases) {
    SCOPED_TRACE(c.name);
    z80_test_flat_machine();
    trs_emtsafe = 1;
    c.run(*this);
    // Frees the folders the case left open, so that the next case again gets slots from 0.
    for (int slot = 0; slot < 32; slot++) {
      z80_state.de.word = static_cast<std::uint16_t>(slot);
      do_emt_closedir();
    }
  }
}

// --- Handles ------------------------------------------------------------------------

// The descriptor this process holds for `file`, found through /proc.
int descriptor_of(const std::string& file) {
  // The entries are links named by descriptor number that lead to the open file, so the name of
  // the matching entry is the descriptor. The path must be given exactly as the system reports it.
  // Returns -1 when the file is not open; an entry that cannot be read is passed over.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == file) return std::stoi(e.path().filename());
  }
  return -1;
}

TEST_F(Traps, AHandleTheGuestWasNotGivenIsEbadf) {
  const Bytes image = hard_test::hard_header(4, 0x20);
  write_file(path("hd.hdv"), image);
  ASSERT_EQ(trs_hard_attach(1, path("hd.hdv").c_str()), 0);
  trs_hard_in(0xC0);  // the controller keeps the image open
  const int image_fd = descriptor_of(path("hd.hdv"));
  ASSERT_GE(image_fd, 0);
  trs_emtsafe = 0;
  poke64(0x4000, 0);
  // 0 to 2 and the image's descriptor are really open in this process, so passing them straight to
  // the host would succeed. 200 is a number the guest never received, and 0xFFFE lies just below
  // the 0xFFFF that means all records to closedisk.
  for (int handle : {0, 1, 2, image_fd, 200, 0xFFFE}) {
    SCOPED_TRACE(handle);
    for (std::uint8_t op : {0x32, 0x33, 0x34, 0x3D, 0x31, 0x3F}) {
      regs(0, 4, handle, 0x4000);
      trap(op);
      EXPECT_EQ(a(), 9) << std::hex << int{op};
      EXPECT_FALSE(z());
    }
  }
  // The 8 bytes at 0x4000 are zero, so an ftruncate that got through would have emptied the image.
  EXPECT_EQ(read_file(path("hd.hdv")), image);
  EXPECT_NE(fcntl(1, F_GETFD), -1) << "standard output is still open";
  EXPECT_NE(fcntl(image_fd, F_GETFD), -1) << "the image is still open";
  // A closed handle is not taken again.
  write_file(path("f"), Bytes(3, 1));
  const int h = open(path("f"), 0);
  ASSERT_GE(h, 0);
  close(h);
  EXPECT_TRUE(z());
  // The handle was valid a moment ago; closing it must take it off the list of handles the guest
  // may use.
  regs(0, 1, h, 0x4000);
  trap(0x32);
  EXPECT_EQ(a(), 9);
}

// --- The trap folder ------------------------------------------------------------------

TEST_F(Traps, EmtrootRefusesPathsOutsideItsFolder) {
  // Builds a trap folder and a second folder beside it, with links from the first into the second,
  // then tries names that lead inside, outside, and outside by way of a link.
  const std::string root = path("root");
  const std::string outside = path("outside");
  std::filesystem::create_directories(root + "/sub");
  std::filesystem::create_directories(outside);
  write_file(root + "/in.txt", {'i'});
  write_file(outside + "/out.txt", {'o'});
  std::filesystem::create_symlink(outside + "/out.txt", root + "/link");
  std::filesystem::create_symlink(outside, root + "/dirlink");
  std::filesystem::create_symlink(outside + "/new.txt", root + "/dangle");
  std::filesystem::create_symlink(root + "/in.txt", root + "/inlink");
  std::snprintf(trs_emt_root, TRS_PATH_MAX, "%s", root.c_str());
  // Relative names start from the current folder, so it is made the trap folder itself.
  ASSERT_EQ(chdir(root.c_str()), 0);
  trs_emtsafe = 0;
  struct Case {
    const char* name;
    int flags;
    int error;  // 0: opens
  };
  const std::string abs_out = outside + "/out.txt";
  const std::string abs_in = root + "/in.txt";
  // What counts is where a name finally leads, not how it is spelled: "sub/../in.txt" and the link
  // "inlink" stay inside and open, while "link" and "dirlink/out.txt" look local but lead out. A
  // name inside that does not exist gets the plain ENOENT. "dangle" points to a missing file
  // outside, which a create would otherwise make there.
  const Case cases[] = {
      {"in.txt", 0, 0},
      {"sub/../in.txt", 0, 0},
      {abs_in.c_str(), 0, 0},
      {"inlink", 0, 0},
      {"../outside/out.txt", 0, 13},
      {abs_out.c_str(), 0, 13},
      {"/etc/passwd", 0, 13},
      {"link", 0, 13},
      {"dirlink/out.txt", 0, 13},
      {"new.txt", 1 | 0x40, 0},
      {"sub/new.txt", 1 | 0x40 | 0x80, 0},
      {"missing.txt", 0, ENOENT},
      {"nodir/x.txt", 1 | 0x40, ENOENT},
      {"dangle", 1 | 0x40, 13},
      {"dirlink/x.txt", 1 | 0x40, 13},
      {"../x.txt", 1 | 0x40, 13},
      {"..", 0, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const int h = open(c.name, c.flags);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.error == 0) {
      EXPECT_GE(h, 0) << "A = " << a();
      if (h >= 0) close(h);
    } else {
      EXPECT_EQ(h, -1);
      EXPECT_EQ(a(), c.error);
      EXPECT_EQ(de(), 0xFFFF);
    }
    // The message must appear exactly when the error is 13. An ordinary ENOENT stays silent.
    EXPECT_EQ(err.find("outside the emulator-trap folder") != std::string::npos, c.error == 13)
        << err;
  }
  EXPECT_FALSE(std::filesystem::exists(outside + "/new.txt")) << "nothing made through a link";
  EXPECT_TRUE(std::filesystem::exists(root + "/new.txt"));
  // Folders: listed and entered only inside.
  testing::internal::CaptureStderr();
  for (const char* name : {"..", "dirlink", "/"}) {
    poke_string(0x3000, name);
    regs(0, 0, 0, 0x3000);
    trap(0x37);
    EXPECT_EQ(a(), 13) << name;
    // The refused opendir left HL on the name, so chdir is tried with the same string.
    trap(0x3A);
    EXPECT_EQ(a(), 13) << name;
  }
  poke_string(0x3000, "sub");
  regs(0, 0, 0, 0x3000);
  trap(0x37);
  EXPECT_TRUE(z());
  trap(0x3A);
  EXPECT_TRUE(z());
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // The temporary folder may itself be reached through a link, and getcwd reports the resolved
  // path, so the expected one is resolved too.
  EXPECT_EQ(std::string(here), std::filesystem::canonical(root + "/sub").string());
  // No host command runs.
  poke_string(0x3000, "true");
  // Refused although safe mode is off: a command could reach any path, so setting a trap folder is
  // enough to block it.
  trap(0x28);
  EXPECT_EQ(a(), 13);
  // A root that is no folder lets nothing through.
  std::snprintf(trs_emt_root, TRS_PATH_MAX, "%s", (root + "/in.txt/x").c_str());
  // The root now runs through a plain file and cannot be resolved. Even a file that was allowed
  // before is refused, so a bad setting closes access instead of opening it.
  EXPECT_EQ(open(abs_in, 0), -1);
  EXPECT_EQ(a(), 13);
  testing::internal::GetCapturedStderr();
}

// --- Hard-disk records ----------------------------------------------------------------

TEST_F(Traps, DiskRecordsFollowTheirDrive) {
  Bytes first = hard_test::hard_header(4, 0x20);
  first.resize(1024, 0x11);
  Bytes second = hard_test::hard_header(8, 0x40);
  second.resize(1024, 0x22);
  write_file(path("1.hdv"), first);
  write_file(path("2.hdv"), second);
  ASSERT_EQ(trs_hard_attach(2, path("1.hdv").c_str()), 0);
  trs_emtsafe = 0;
  // 2 | 0x10 is 0x12, and its low two bits give drive 2.
  regs(2 | 0x10, 0, 0, 0);  // only bits 0-1 name the drive
  trap(0x3E);
  ASSERT_TRUE(z());
  EXPECT_EQ(bc(), 0) << "read and write";
  const int h = de();
  // Seeks to the offset and reads one byte. Returns the byte, 0 to 255, or the negated error
  // number, so a failure with EBADF shows as -9 and cannot be mistaken for data. The result of the
  // seek is not checked, as the read that follows reports a bad handle as well.
  auto read_at = [&](std::int64_t at) {
    poke64(0x4000, at);
    regs(0, 0, h, 0x4000);
    trap(0x34);
    regs(0, 1, h, 0x4100);
    trap(0x32);
    return z() && bc() == 1 ? mem_read(0x4100) : -a();
  };
  EXPECT_EQ(read_at(0), 0x56) << "the image as a whole, header included";
  // Byte 28 holds the first argument given to hard_header, 4 in this image and 8 in the second. It
  // tells later which image the handle reads.
  EXPECT_EQ(read_at(28), 4);
  // Written through the handle, seen by the controller.
  poke64(0x4000, 300);
  regs(0, 0, h, 0x4000);
  trap(0x34);
  mem_write(0x4100, 0x99);
  regs(0, 1, h, 0x4100);
  trap(0x33);
  EXPECT_TRUE(z());
  // The file is read back on its own while the handle is still open, so the byte must have reached
  // the host file by the end of the trap.
  EXPECT_EQ(read_file(path("1.hdv"))[300], 0x99);
  // The drive goes away: the handle fails until a drive comes back.
  trs_hard_remove(2);
  EXPECT_EQ(read_at(0), -EBADF);
  ASSERT_EQ(trs_hard_attach(2, path("2.hdv").c_str()), 0);
  // The record is bound to the drive number and not to the file, so the guest's handle works again
  // without a new opendisk.
  EXPECT_EQ(read_at(28), 8) << "the handle follows the drive to its new image";
  // emt_close gives the record back too.
  regs(0, 0, h, 0);
  trap(0x31);
  EXPECT_TRUE(z());
  regs(0, 0, h, 0);
  trap(0x3F);
  EXPECT_EQ(a(), 9) << "no record any more";
  // A reset closes every disk record but keeps folders open.
  regs(2, 0, 0, 0);
  trap(0x3E);
  const int h2 = de();
  std::filesystem::create_directory(path("d"));
  poke_string(0x3000, path("d"));
  regs(0, 0, 0, 0x3000);
  trap(0x37);
  const int slot = de();
  // The file trap then fails on the old disk handle, while the folder slot opened just before
  // still delivers an entry.
  do_emt_resetdisk();
  regs(0, 1, h2, 0x4100);
  trap(0x32);
  EXPECT_EQ(a(), 9);
  regs(0, 100, slot, 0x4100);
  trap(0x39);
  EXPECT_TRUE(z()) << "the folder is still open";
}

// --- The state section ----------------------------------------------------------------

TEST_F(Traps, StateSectionWithImpossibleRecordsIsRefused) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  trs_imp_exp_save(f);
  const long size = std::ftell(f);
  // Disk record 0 starts after 32 folder slots of an int and an empty name.
  const long record0 = 32 * (4 + 2);
  struct Case {
    const char* name;
    int fields[5];
  };
  // The five integers begin with the handle, the in-use mark and the open mode, and end with the
  // drive. {5, 1, 0, 1, 0} would be a plausible record; each case spoils one of its values.
  const Case cases[] = {
      {"in use 2", {5, 2, 0, 1, 0}},    {"drive 4", {5, 1, 0, 1, 4}},
      {"open mode 7", {5, 1, 7, 1, 0}}, {"handle 0xFFFF", {0xFFFF, 1, 0, 1, 0}},
      {"handle -3", {-3, 1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All five fields are rewritten each time, so nothing of the previous case remains in the
    // record.
    std::fseek(f, record0, SEEK_SET);
    trs_save_int(f, c.fields, 5);
    std::rewind(f);
    trs_state_load_failed = 0;
    trs_imp_exp_load(f);
    EXPECT_EQ(trs_state_load_failed, 1);
    // A refused section is still read to its end. Otherwise whatever follows it in a state file
    // would be read from the wrong place.
    EXPECT_EQ(std::ftell(f), size);
  }
  // Two records with one handle.
  const int twice[10] = {5, 1, 0, 1, 0, 5, 1, 0, 1, 1};
  // Overwrites records 0 and 1 together. Each is acceptable alone, for drives 0 and 1, but both
  // claim handle 5, and the guest's handle would then no longer name one disk.
  std::fseek(f, record0, SEEK_SET);
  trs_save_int(f, twice, 10);
  std::rewind(f);
  trs_state_load_failed = 0;
  trs_imp_exp_load(f);
  EXPECT_EQ(trs_state_load_failed, 1);
  // The failure mark is global and is cleared so that later tests do not see it.
  trs_state_load_failed = 0;
  std::fclose(f);
}

// A guest that opens a disk, a folder and a file, is saved, and goes on in
// a fresh pelion process that loads the state: the disk reopens from its
// drive under the same handle, the folder lists from its first entry
// again, and the file's handle is gone.
constexpr const char* kResumeProgram = R"(
        org     5000h
start:  di
        ld      sp, 4F00h
        xor     a               ; hard drive 0
        defb    0EDh, 3Eh       ; emt_opendisk
        jp      nz, fail
        ld      (disk), de
        ld      hl, folder
        defb    0EDh, 37h       ; emt_opendir
        jp      nz, fail
        ld      (slot), de
        ld      hl, file
        ld      bc, 0
        defb    0EDh, 30h       ; emt_open
        jp      nz, fail
        ld      (fileh), de
        ld      de, (disk)      ; read 16 bytes: the position moves
        ld      hl, first
        ld      bc, 16
        defb    0EDh, 32h
        jp      nz, fail
        ld      de, (slot)
        ld      hl, name1
        ld      bc, 64
        defb    0EDh, 39h       ; the first entry
        jp      nz, fail
saved:  nop                     ; the state is saved here
        ld      de, (disk)      ; back to the start of the image
        ld      hl, zero
        ld      bc, 0
        defb    0EDh, 34h
        jp      nz, fail
        ld      de, (disk)
        ld      hl, again
        ld      bc, 16
        defb    0EDh, 32h
        jp      nz, fail
        ld      de, (slot)
        ld      hl, name2
        ld      bc, 64
        defb    0EDh, 39h
        jp      nz, fail
        ld      de, (fileh)
        ld      hl, again + 16
        ld      bc, 1
        defb    0EDh, 32h
        ld      (fileerr), a
        ld      a, 'O'
        ld      (result), a
fail:
done:   jr      done
zero:   ds      8
disk:   dw      0
slot:   dw      0
fileh:  dw      0
fileerr: db     0
result: db      'X'
folder: ds      100
file:   ds      100
first:  ds      16
again:  ds      17
name1:  ds      64
name2:  ds      64
)";

// Uses the complete machine instead of the flat one, because its state is saved and then loaded by
// the real program.
class TrapsResume : public pelion_test::Machine {
 protected:
  void SetUp() override {
    pelion_test::Machine::SetUp();
    char tmpl[] = "/tmp/pelion_resume_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (int d = 0; d < TRS_HARD_DRIVES; d++) trs_hard_remove(d);
  }
  void TearDown() override {
    // Disk records and folders are released before the drives go and before the base class takes
    // the machine down.
    close_guest_disk_and_folders();
    for (int d = 0; d < TRS_HARD_DRIVES; d++) trs_hard_remove(d);
    pelion_test::Machine::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(TrapsResume, AFreshProcessReopensDisksAndFoldersAndTheGuestGoesOn) {
  // The second half of the test runs the built program as a separate process, so without it there
  // is nothing to check.
  if (pelion_test::program_missing()) GTEST_SKIP() << "pelion is not built: " << PELION_BINARY;
  std::map<std::string, int> sym;
  const Bytes code = assemble(dir_, "resume", kResumeProgram, &sym);
  ASSERT_FALSE(code.empty());
  Bytes image = hard_test::hard_header(4, 0x20);
  for (int i = 0; i < 256; i++) image.push_back(static_cast<std::uint8_t>(i));
  write_file(dir_ + "/hd.hdv", image);
  std::filesystem::create_directory(dir_ + "/list");
  for (const char* n : {"one", "two", "three"}) write_file(dir_ + "/list/" + n, {1});
  write_file(dir_ + "/file.txt", {'f'});
  ASSERT_EQ(trs_hard_attach(0, (dir_ + "/hd.hdv").c_str()), 0);
  power_on(4);
  pelion_support::load_guest(0x5000, code);
  auto poke = [](int at, const std::string& s) {
    // The loop runs one step past the last character to write the terminator.
    for (std::size_t i = 0; i <= s.size(); i++)
      mem_write(at + static_cast<int>(i), i < s.size() ? s[i] : 0);
  };
  poke(sym["folder"], dir_ + "/list");
  poke(sym["file"], dir_ + "/file.txt");
  z80_state.pc.word = 0x5000;
  // Stops with PC on the nop at saved, before it runs. The state therefore holds that address, and
  // the new process continues with the second half of the program. By then the guest has moved the
  // disk position by 16 bytes and read one folder entry.
  for (int i = 0; i < 100000 && z80_state.pc.word != sym["saved"]; i++) z80_run(0);
  ASSERT_EQ(z80_state.pc.word, sym["saved"]) << "result " << mem_read(sym["result"]);
  const std::string state = dir_ + "/resume.t8s";
  ASSERT_EQ(trs_state_save(state.c_str()), 0);

  // The saved machine goes on in another process.
  char script[200];
  // Debugger commands: a breakpoint at done, continue, show memory, quit. The range starts at the
  // disk field and ends with name2, 369 bytes or 171 in hexadecimal, so one display covers all
  // variables and buffers of the guest.
  std::snprintf(script, sizeof script, "b %x\nc\n%x / %x\nq\n", sym["done"], sym["disk"],
                sym["name2"] + 64 - sym["disk"]);
  int status = -1;
  const std::string out = pelion_test::run_command(dir_, "-debug '" + state + "'", script, &status);
  EXPECT_EQ(status, 0) << out;
  const int base = sym["disk"];
  const std::string mem = pelion_test::shown_memory(out, base, sym["name2"] + 64 - base);
  // Looks up a guest address in the displayed memory. The byte is taken as unsigned so that values
  // from 0x80 up do not turn negative, and -1 stands for an address that was not shown. The text
  // helper stops at that -1 as well as at a terminator.
  auto at = [&](int address) {
    const std::size_t i = static_cast<std::size_t>(address - base);
    return i < mem.size() ? static_cast<unsigned char>(mem[i]) : -1;
  };
  auto text = [&](int address) {
    std::string s;
    for (int c; (c = at(address)) > 0; address++) s.push_back(static_cast<char>(c));
    return s;
  };
  // The guest stores 'O' as its last step; the byte is 'X' until then. A failed trap in the new
  // process would leave the 'X', and the comparisons below would mean nothing.
  ASSERT_EQ(at(sym["result"]), 'O') << out;
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(at(sym["again"] + i), image[static_cast<std::size_t>(i)])
        << "the disk handle reads the image";
  }
  // The first name was read before the save and the second after the load. They agree because the
  // restored slot starts at the first entry; had the position been kept, the second entry would
  // appear.
  EXPECT_EQ(text(sym["name2"]), text(sym["name1"])) << "the listing starts again";
  EXPECT_FALSE(text(sym["name1"]).empty());
  EXPECT_EQ(at(sym["fileerr"]), 9) << "the open trap's file is not restored";
  EXPECT_EQ(read_file(dir_ + "/hd.hdv"), image);
}

}  // namespace
