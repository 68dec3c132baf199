// The hard-disk controller driven by Z80 programs on the emulated machine:
// a program assembled here formats a blank image through the WD1010's
// ports, writes sectors on several cylinders and heads and reads them back;
// and the Model I boot patch, on a test ROM of our own, boots the hard disk
// or the floppy as the keyboard says.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/main.h"
#include "core/z80.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "state/machine_fixture.h"
#include "storage/hard_fixture.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "storage/trs_mkdisk.h"
#include "support/support.h"
#include "trs.h"

using hard_test::assemble;
using hard_test::Bytes;
using hard_test::read_file;
using hard_test::sector_at;
using hard_test::write_file;

namespace {

class HardZ80 : public pelion_test::Machine {
 protected:
  void SetUp() override {
    pelion_test::Machine::SetUp();
    char tmpl[] = "/tmp/pelion_hardz80_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (int d = 0; d < TRS_HARD_DRIVES; d++) trs_hard_remove(d);
    for (int d = 0; d < NDRIVES; d++) trs_disk_remove(d);
  }
  void TearDown() override {
    for (int d = 0; d < TRS_HARD_DRIVES; d++) trs_hard_remove(d);
    for (int d = 0; d < NDRIVES; d++) trs_disk_remove(d);
    romfile[0] = '\0';
    trs_hd_boot = 0;
    pelion_test::Machine::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& n) const { return dir_ + "/" + n; }

  // Runs until the processor reaches `stop` (true) or the T-states run out.
  static bool run_to(int stop, std::uint64_t limit) {
    const std::uint64_t end = z80_state.t_count + limit;
    while (z80_state.t_count < end) {
      if (z80_state.pc.word == stop) return true;
      z80_run(0);
    }
    return z80_state.pc.word == stop;
  }

  std::string dir_;
};

// Formats every track, writes each target sector with its own pattern,
// reads all of them back and compares; `result` ends 0 on success, else
// the number of the failing step.
constexpr const char* kFormatProgram = R"(
NCYL    equ     10
NHEAD   equ     4
DATA    equ     0C8h
SECCNT  equ     0CAh
SECNUM  equ     0CBh
CYLLO   equ     0CCh
CYLHI   equ     0CDh
SDH     equ     0CEh
CMD     equ     0CFh

        org     5000h
start:  di
        ld      sp, 7F00h
        ld      a, 1
        ld      (result), a
        ld      a, 32
        out     (SECCNT), a
        ld      a, 15
        out     (SECNUM), a
        ld      d, 0            ; cylinder
fcyl:   ld      e, 0            ; head
fhead:  ld      a, d
        out     (CYLLO), a
        xor     a
        out     (CYLHI), a
        ld      a, e
        out     (SDH), a
        ld      a, 50h          ; format track
        call    command
        cp      50h
        jp      nz, fail
        inc     e
        ld      a, e
        cp      NHEAD
        jr      nz, fhead
        inc     d
        ld      a, d
        cp      NCYL
        jr      nz, fcyl

        ld      a, 2
        ld      (result), a
        ld      ix, targets     ; write pass
wnext:  ld      a, (ix+0)
        cp      0FFh
        jr      z, rpass
        call    setchs
        call    fill
        ld      a, 30h          ; write sector
        call    command
        cp      58h
        jp      nz, fail
        ld      hl, buf
        ld      bc, DATA        ; B = 0: 256 bytes
        otir
        in      a, (CMD)
        cp      58h
        jp      nz, fail
        ld      de, 4
        add     ix, de
        jr      wnext

rpass:  ld      a, 3
        ld      (result), a
        ld      ix, targets     ; read pass
rnext:  ld      a, (ix+0)
        cp      0FFh
        jr      z, ok
        call    setchs
        call    fill
        ld      a, 20h          ; read sector
        call    command
        cp      58h
        jp      nz, fail
        ld      hl, back
        ld      bc, DATA
        inir
        ld      hl, buf
        ld      de, back
        ld      b, 0
cmp:    ld      a, (de)
        cp      (hl)
        jp      nz, fail
        inc     hl
        inc     de
        djnz    cmp
        ld      de, 4
        add     ix, de
        jr      rnext

ok:     xor     a
        ld      (result), a
fail:
done:   jr      done

; Cylinder, head and sector of the target at IX.
setchs: ld      a, (ix+0)
        out     (CYLLO), a
        xor     a
        out     (CYLHI), a
        ld      a, (ix+1)
        out     (SDH), a        ; drive 0
        ld      a, (ix+2)
        out     (SECNUM), a
        ret

; buf = 256 bytes of i + seed (the target's fourth byte).
fill:   ld      hl, buf
        ld      a, (ix+3)
        ld      b, 0
fl:     ld      (hl), a
        inc     a
        inc     hl
        djnz    fl
        ret

; Issues command A and waits until not busy; the status in A.
command:
        out     (CMD), a
wait:   in      a, (CMD)
        bit     7, a
        jr      nz, wait
        ret

result: db      0FFh
targets:
        ; cylinder, head, sector, seed
        db      0, 0, 0, 10
        db      0, 0, 31, 20
        db      0, 1, 0, 30
        db      3, 2, 7, 40
        db      6, 3, 12, 50
        db      9, 3, 31, 60
        db      9, 0, 1, 70
        db      0FFh
buf:    ds      256
back:   ds      256
)";

TEST_F(HardZ80, GuestFormatsABlankImageAndWritesAndReadsSectors) {
  std::map<std::string, int> sym;
  const Bytes code = assemble(dir_, "format", kFormatProgram, &sym);
  ASSERT_FALSE(code.empty());
  const std::string image = path("blank.hdv");
  ASSERT_EQ(trs_create_blank_hard(image.c_str(), 10, 4 * 32, 8, 1), 0);
  const Bytes header = read_file(image);
  ASSERT_EQ(trs_hard_attach(0, image.c_str()), 0);
  power_on(4);
  pelion_support::load_guest(sym["start"], code);
  z80_state.pc.word = static_cast<std::uint16_t>(sym["start"]);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run_to(sym["done"], 20000000));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the format takes 32 x 256";
  EXPECT_EQ(mem_read(sym["result"]), 0) << "failed at step " << mem_read(sym["result"]);

  // The image's bytes at the offsets of the format: header, then sectors
  // by cylinder, head and sector, 4 heads of 32 sectors.
  struct Target {
    int c, h, s, seed;
  };
  const Target targets[] = {{0, 0, 0, 10},  {0, 0, 31, 20}, {0, 1, 0, 30}, {3, 2, 7, 40},
                            {6, 3, 12, 50}, {9, 3, 31, 60}, {9, 0, 1, 70}};
  const Bytes file = read_file(image);
  ASSERT_EQ(static_cast<std::int64_t>(file.size()), sector_at(4, 9, 3, 31) + 256);
  Bytes expect(file.size(), 0);
  std::copy(header.begin(), header.end(), expect.begin());
  expect[31] = 10 + 2;  // the directory cylinder follows byte 2 of the first sector
  for (const Target& t : targets) {
    for (int i = 0; i < 256; i++) {
      expect[static_cast<std::size_t>(sector_at(4, t.c, t.h, t.s) + i)] =
          static_cast<std::uint8_t>(t.seed + i);
    }
  }
  EXPECT_EQ(file, expect);
}

// --- The Model I hard-disk boot patch --------------------------------------------

// A stand-in for a Level II ROM, with only what the patch meets: the
// power-on jump, the table the patch copies to 4000h, and markers where the
// ROM's own power-on and reset-button code would go on.
constexpr const char* kTestRom = R"(
        org     0
        di
        xor     a
        jp      0674h           ; 0002h, also the patched NMI's way in
        ds      0078h - $, 0
poweron:                        ; after the patch's LD DE,4080h
        ld      (4300h), de
        ld      a, 'P'
        ld      (3C00h), a
ploop:  jr      ploop
        ds      06CCh - $, 0
resetbtn:
        jp      resetcode
        ds      06D2h - $, 0
raminit:
        db      01h, 02h, 03h, 04h, 05h, 06h, 07h, 08h, 09h, 0Ah, 0Bh, 0Ch
        db      0Dh, 0Eh, 0Fh, 10h, 11h, 12h, 13h, 14h, 15h, 16h, 17h, 18h
        db      19h, 1Ah, 1Bh, 1Ch, 1Dh, 1Eh, 1Fh, 20h, 21h, 22h, 23h, 24h
        db      25h, 26h, 27h, 28h, 29h, 2Ah, 2Bh, 2Ch, 2Dh, 2Eh, 2Fh, 30h
        db      31h, 32h, 33h, 34h, 35h, 36h
resetcode:
        ld      a, 'R'
        ld      (3C00h), a
rloop:  jr      rloop
        ds      3000h - $, 0FFh
)";

// A boot sector: shows its letter, keeps SP, stops at `booted`.
std::string boot_sector_source(char letter) {
  return std::string(R"(
        org     4200h
        ld      (4302h), sp
        ld      a, ')") +
         letter + R"('
        ld      (3C00h), a
booted: jr      booted
        ds      4300h - $, 0
)";
}

TEST_F(HardZ80, Model1BootPatchBootsTheHardDiskOrTheFloppy) {
  std::map<std::string, int> rom_sym, boot_sym;
  const Bytes rom_bytes = assemble(dir_, "testrom", kTestRom, &rom_sym);
  ASSERT_EQ(rom_bytes.size(), 0x3000u);
  write_file(path("test.rom"), rom_bytes);
  const Bytes hd_boot = assemble(dir_, "hdboot", boot_sector_source('H'), &boot_sym);
  const Bytes fd_boot = assemble(dir_, "fdboot", boot_sector_source('F'));
  ASSERT_EQ(hd_boot.size(), 256u);
  const int booted = boot_sym["booted"];

  // Hard drive 0: cylinder 0, head 0, sector 0 holds the boot code.
  Bytes hd = hard_test::hard_header(10, 0x20);
  hd.insert(hd.end(), hd_boot.begin(), hd_boot.end());
  hd.resize(256 + 32 * 256, 0xE5);
  write_file(path("boot.hdv"), hd);
  // A JV1 floppy: track 0, sector 0 first.
  Bytes fd = fd_boot;
  fd.resize(10 * 256 * 2, 0xE5);
  write_file(path("boot.dsk"), fd);

  std::snprintf(romfile, TRS_PATH_MAX, "%s", path("test.rom").c_str());
  trs_hd_boot = 1;

  enum Hard { kImage, kNoController };
  struct Case {
    const char* name;
    Hard hard;
    bool floppy;
    int keys;     // keyboard row 6 (3840h) held
    char screen;  // what the run shows at 3C00h
    int stop;     // where it ends
  };
  const int poweron_loop = rom_sym["ploop"];
  const Case cases[] = {
      {"hard disk", kImage, true, 0x00, 'H', booted},
      {"SPACE held: the floppy", kImage, true, 0x80, 'F', booted},
      {"no hard-disk controller: the floppy", kNoController, true, 0x00, 'F', booted},
      {"BREAK held: the ROM's own power-on", kImage, true, 0x04, 'P', poweron_loop},
      {"BREAK and SPACE: BREAK wins", kImage, true, 0x84, 'P', poweron_loop},
      {"no floppy controller, SPACE held", kImage, false, 0x80, 'P', poweron_loop},
      {"neither controller", kNoController, false, 0x00, 'P', poweron_loop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int d = 0; d < TRS_HARD_DRIVES; d++) trs_hard_remove(d);
    trs_disk_remove(0);
    if (c.hard == kImage) {
      ASSERT_EQ(trs_hard_attach(0, path("boot.hdv").c_str()), 0);
    } else {
      // The controller stays silent when every drive names an image that
      // has become unusable.
      for (int d = 0; d < TRS_HARD_DRIVES; d++) {
        const std::string name = path(std::string(1, static_cast<char>('0' + d)) + ".hdv");
        write_file(name, hd);
        ASSERT_EQ(trs_hard_attach(d, name.c_str()), 0);
        write_file(name, Bytes(16, 0));
      }
    }
    if (c.floppy) trs_disk_insert(0, path("boot.dsk").c_str());
    testing::internal::CaptureStderr();
    power_on(1);
    testing::internal::GetCapturedStderr();
    keystate[6] = c.keys;
    ASSERT_TRUE(run_to(c.stop, 30000000)) << "at " << std::hex << z80_state.pc.word;
    EXPECT_EQ(mem_read(0x3C00), c.screen);
    // The power-on path copied the ROM's table and cleared what follows.
    for (int i = 0; i < 0x36; i++) ASSERT_EQ(mem_read(0x4000 + i), i + 1) << i;
    for (int i = 0x36; i < 0x36 + 0x27; i++) ASSERT_EQ(mem_read(0x4000 + i), 0) << i;
    if (c.screen == 'P') {
      EXPECT_EQ(mem_read(0x4300) | (mem_read(0x4301) << 8), 0x4080);
    } else {
      EXPECT_EQ(mem_read(0x4302) | (mem_read(0x4303) << 8), 0x407D) << "the stack";
    }
  }

  // The reset button: the NMI enters the same path with Z clear, and with
  // BREAK held it ends in the ROM's reset-button code.
  keystate[6] = 0x04;
  trs_reset(0);
  keystate[6] = 0x04;
  ASSERT_TRUE(run_to(rom_sym["rloop"], 30000000)) << "at " << std::hex << z80_state.pc.word;
  EXPECT_EQ(mem_read(0x3C00), 'R');
}

}  // namespace
