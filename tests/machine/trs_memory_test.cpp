// Memory map: every row of the maps of the Model I, III, 4 and 4P, the
// lowercase rule, bank switching, word access, the page-table fast path
// against the full map, reset steps and the state section.
#include "machine/trs_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asm/memory_port84.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_hires.h"
#include "display/trs_screen.h"
#include "machine/trs_sdl_keyboard.h"
#include "state/trs_state_save.h"
#include "storage/trs_disk.h"
#include "trs.h"

namespace {

// The row tables depend on this value: 0x2FFF is expected to read ROM and 0x3000 to read nothing
// or RAM. StateSectionWritesTheFieldsInOrder also spells it out as the saved bytes 00 30 00 00, so
// a new size has to be changed there too.
constexpr int TEST_ROM_SIZE = 0x3000;  // 12 KB, so the I/O addresses above it show

// Distinct contents in every store, so a read shows which byte it reached.
std::uint8_t ram_pattern(int index) {
  // The product with 7 repeats every 256 bytes, so the shifted terms tell pages and banks apart.
  // Index 0 gives 0x5A and index 0x100 gives 0x5B. Index 0x10000 gives 0x58: there index >> 8 is
  // 0x100, which the cast drops, and only index >> 15, here 2, makes the difference.
  return static_cast<std::uint8_t>((index * 7) ^ (index >> 8) ^ (index >> 15) ^ 0x5A);
}
std::uint8_t rom_pattern(int index) {
  // Repeats every 256 bytes, so the value alone shows the offset within a page but not the page.
  // check_read therefore compares the address from mem_pointer as well. Index 0 gives 0xA5.
  return static_cast<std::uint8_t>((index * 13) ^ 0xA5);
}
std::uint8_t video_pattern(int index) {
  // Like rom_pattern this repeats every 256 bytes: video[0] and video[0x400] both hold 0x3C. A
  // wrong video page is caught by the pointer comparison, not by the value.
  return static_cast<std::uint8_t>((index * 3) ^ 0x3C);
}

// The fields after model are applied by power_on only for model 4 and above, and romin only for
// model 5, which stands for the 4P. For models 1 and 3 they are left at 0 and have no effect.
struct MapSetup {
  int model;
  int map;         // Model 4/4P: port 0x84 bits 0-1
  int romin;       // Model 4P boot ROM in
  int bank;        // Model 4 bank command
  int video_page;  // offset given to mem_video_page
};

// Fills the stores directly, except the ROM, which goes through rom_write and so reaches the CP500
// copy too. Only MEMORY_SIZE and VIDEO_SIZE bytes are filled; the extra byte that each store has
// at its end keeps its value. trs_rom_size is set without rebuilding the map, which is left to the
// caller.
void fill_stores() {
  for (int i = 0; i < MEMORY_SIZE; i++) memory[i] = ram_pattern(i);
  for (int i = 0; i < VIDEO_SIZE; i++) video[i] = video_pattern(i);
  for (int i = 0; i < TEST_ROM_SIZE; i++) rom_write(i, rom_pattern(i));
  trs_rom_size = TEST_ROM_SIZE;
}

// The memory part of a power-on reset, then the mode of `s`.
void power_on(const MapSetup& s) {
  trs_model = s.model;
  mem_reset();
  mem_clear(1);
  mem_remap();
  mem_video_clear();
  if (s.model == 1) mem_model1_reset();
  // The patterns go in after mem_clear and mem_video_clear, which would otherwise overwrite them
  // with 0xFF, zeros and blanks. They go in before the mode is set, since they are stored by index
  // and not through the map.
  fill_stores();
  if (s.model >= 4) {
    if (s.model == 5) mem_romin(s.romin);
    mem_map(s.map);
    mem_bank(s.bank);
    mem_video_page(s.video_page);
  }
  // fill_stores changed trs_rom_size behind the map's back, and on models 1 and 3 no later call
  // rebuilds it. Tests that look straight into mem_read_page and mem_write_page need tables that
  // match the new ROM size.
  mem_refresh_map();
}

// The fixture only puts the expansion flags, the lowercase flag and the keys into a known state.
// It does not power the machine on, so each test calls power_on itself before it touches memory. A
// test that switches an expansion on must do so after SetUp, and mostly does it after power_on.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_model_ = trs_model;
    lowercase = 1;
    selector = supermem = megamem = huffman = hypermem = lubomir = 0;
    eg3200 = genie3s = 0;
    std::memset(keystate, 0, sizeof keystate);
  }
  // The expansion flags and megamem_addr are cleared before power_on, so that the map it builds
  // for the saved model has no expansion window left from the test. The stores end up holding the
  // patterns again, not what they held before the test.
  void TearDown() override {
    trs_model = saved_model_;
    lowercase = 1;
    supermem = megamem = 0;
    megamem_addr = 0;
    power_on(MapSetup{saved_model_, 0, 0, 0, 0});
  }
  int saved_model_ = 1;
};

// --- Table of map rows ------------------------------------------------------

enum class Reach {
  // For ram, rom and video the checks expect mem_pointer to give the address of the byte. For the
  // other kinds they expect a null pointer, because an access there has a side effect, goes to a
  // device or reaches two places. Not every kind fits both directions: rom is a read kind only,
  // while board, chargen and also_ram are write kinds only.
  ram,        // memory[index]
  rom,        // rom[index]
  video,      // video[index]
  board,      // Model III: the graphics board first, else video[index]
  keyboard,   // trs_kb_mem_read
  latch,      // Model I interrupt latch (read) / drive select (write)
  printer,    // printer status 0x30 (read) / printer data (write)
  fdc_track,  // floppy track register
  screen,     // Model III window: the screen's copy of the character
  none,       // 0xFF, writes dropped
  hrg,        // HRG memory hrg_screen[index], through the address register
  g3s_hrg,    // Genie III s graphics memory, position index
  chargen,    // programmable character generator, char_ram[index >> 4][index & 15]
  also_ram,   // the I/O area (read back at the same address) and memory[index]
};

// The index is an offset into the store named by reach, not a processor address. Address 0x8000
// with bank command 2 has index 0x10000, for example. For keyboard, latch, printer, fdc_track and
// none the index is not looked at.
struct Expect {
  Reach reach;
  int index;
};

// Reading and writing have separate expectations because one address can lead to two places. On
// the 4P in map 0, address 0x37E8 reads RAM but writes to the printer.
struct Row {
  const char* name;
  MapSetup setup;
  int address;
  Expect read;
  Expect write;
};

// The values are model, map, romin, bank and video page in that order. A name such as M4_3_B2
// stands for model 4, map 3, bank command 2.
constexpr MapSetup M1{1, 0, 0, 0, 0};
constexpr MapSetup M3{3, 0, 0, 0, 0};
constexpr MapSetup M4_0{4, 0, 0, 0, 0};
constexpr MapSetup M4_0_PAGE{4, 0, 0, 0, 0x400};
constexpr MapSetup M4_1{4, 1, 0, 0, 0};
constexpr MapSetup M4_2{4, 2, 0, 0, 0};
constexpr MapSetup M4_3{4, 3, 0, 0, 0};
constexpr MapSetup M4_3_B2{4, 3, 0, 2, 0};
constexpr MapSetup M4_3_B3{4, 3, 0, 3, 0};
constexpr MapSetup M4_3_B6{4, 3, 0, 6, 0};
constexpr MapSetup M4_3_B7{4, 3, 0, 7, 0};
constexpr MapSetup M4_1_B6{4, 1, 0, 6, 0};
// The number in a P name is the memory_map value that results: 80 plus the map, plus 4 with the
// boot ROM in. P86 is map 2 with the ROM, so 80 + 2 + 4.
constexpr MapSetup P80{5, 0, 0, 0, 0};
constexpr MapSetup P81{5, 1, 0, 0, 0};
constexpr MapSetup P82{5, 2, 0, 0, 0};
constexpr MapSetup P83{5, 3, 0, 0, 0};
constexpr MapSetup P84{5, 0, 1, 0, 0};
constexpr MapSetup P85{5, 1, 1, 0, 0};
constexpr MapSetup P86{5, 2, 1, 0, 0};
constexpr MapSetup P87{5, 3, 1, 0, 0};

constexpr Expect RAM(int i) {
  return {Reach::ram, i};
}
constexpr Expect ROM(int i) {
  return {Reach::rom, i};
}
constexpr Expect VID(int i) {
  return {Reach::video, i};
}
constexpr Expect KBD{Reach::keyboard, 0};
constexpr Expect LATCH{Reach::latch, 0};
constexpr Expect PRN{Reach::printer, 0};
constexpr Expect TRACK{Reach::fdc_track, 0};
// Differs from VID in the pointer check only: the byte still has to arrive in video[i], but
// mem_pointer must refuse the address, so that callers cannot bypass the graphics board.
constexpr Expect BOARD(int i) {
  return {Reach::board, i};
}
// The Model III reads its video window from trs_screen and not from video, so a row that used VID
// here would be checked against the wrong array.
constexpr Expect SCREEN(int i) {
  return {Reach::screen, i};
}
constexpr Expect NONE{Reach::none, 0};

// Rows sit mainly on the first and last address of a region, where an off-by-one error in the map
// shows. Their order does not matter, because the tests power on anew for each row. A banked index
// is the address plus the offset of its half: with bank command 6, 0x1000 + 0x10000 gives 0x11000,
// and with command 3, 0xFFFF + 0x10000 gives 0x1FFFF. A new row must stay clear of 0x5000 to
// 0x5008, where put_code places its instructions.
const Row kRows[] = {
    // Model I (16): ROM, I/O area, keyboard, video, RAM.
    {"m1 rom start", M1, 0x0000, ROM(0), NONE},
    {"m1 rom end", M1, 0x2FFF, ROM(0x2FFF), NONE},
    {"m1 above rom", M1, 0x3000, NONE, NONE},
    {"m1 latch", M1, 0x37E0, LATCH, LATCH},
    {"m1 latch end", M1, 0x37E3, LATCH, LATCH},
    {"m1 gap", M1, 0x37E4, NONE, NONE},
    {"m1 printer", M1, 0x37E8, PRN, PRN},
    {"m1 fdc track", M1, 0x37ED, TRACK, TRACK},
    {"m1 io end", M1, 0x37FF, NONE, NONE},
    {"m1 keyboard", M1, 0x3800, KBD, NONE},
    {"m1 keyboard high", M1, 0x3BFF, KBD, NONE},
    {"m1 video", M1, 0x3C00, VID(0), VID(0)},
    {"m1 video end", M1, 0x3FFF, VID(0x3FF), VID(0x3FF)},
    {"m1 ram", M1, 0x4000, RAM(0x4000), RAM(0x4000)},
    {"m1 ram high", M1, 0x8000, RAM(0x8000), RAM(0x8000)},
    {"m1 ram top", M1, 0xFFFF, RAM(0xFFFF), RAM(0xFFFF)},
    // Model III (48).
    {"m3 rom", M3, 0x0000, ROM(0), NONE},
    {"m3 above rom", M3, 0x3000, NONE, NONE},
    {"m3 no latch", M3, 0x37E0, NONE, NONE},
    {"m3 no fdc", M3, 0x37EC, NONE, NONE},
    {"m3 printer", M3, 0x37E8, PRN, PRN},
    {"m3 keyboard", M3, 0x3800, KBD, NONE},
    {"m3 keyboard high", M3, 0x3BFF, KBD, NONE},
    {"m3 video", M3, 0x3C00, SCREEN(0), BOARD(0)},
    {"m3 video end", M3, 0x3FFF, SCREEN(0x3FF), BOARD(0x3FF)},
    {"m3 ram", M3, 0x4000, RAM(0x4000), RAM(0x4000)},
    {"m3 ram top", M3, 0xFFFF, RAM(0xFFFF), RAM(0xFFFF)},
    // Model 4 map 0 (64).
    {"m4 map0 rom", M4_0, 0x0000, ROM(0), NONE},
    {"m4 map0 above rom", M4_0, 0x3000, NONE, NONE},
    {"m4 map0 printer", M4_0, 0x37E8, PRN, PRN},
    {"m4 map0 keyboard", M4_0, 0x3800, KBD, NONE},
    {"m4 map0 video", M4_0, 0x3C00, VID(0), VID(0)},
    {"m4 map0 video end", M4_0, 0x3FFF, VID(0x3FF), VID(0x3FF)},
    {"m4 map0 ram", M4_0, 0x4000, RAM(0x4000), RAM(0x4000)},
    {"m4 map0 f400", M4_0, 0xF400, RAM(0xF400), RAM(0xF400)},
    {"m4 map0 f800", M4_0, 0xF800, RAM(0xF800), RAM(0xF800)},
    {"m4 map0 page1 video", M4_0_PAGE, 0x3C00, VID(0x400), VID(0x400)},
    {"m4 map0 page1 video end", M4_0_PAGE, 0x3FFF, VID(0x7FF), VID(0x7FF)},
    // Model 4 map 1 (65).
    {"m4 map1 low", M4_1, 0x0000, RAM(0), RAM(0)},
    {"m4 map1 37ff", M4_1, 0x37FF, RAM(0x37FF), RAM(0x37FF)},
    {"m4 map1 keyboard", M4_1, 0x3800, KBD, NONE},
    {"m4 map1 video", M4_1, 0x3C00, VID(0), VID(0)},
    {"m4 map1 ram", M4_1, 0x4000, RAM(0x4000), RAM(0x4000)},
    // Model 4 map 2 (66).
    {"m4 map2 low", M4_2, 0x0000, RAM(0), RAM(0)},
    {"m4 map2 3800", M4_2, 0x3800, RAM(0x3800), RAM(0x3800)},
    {"m4 map2 3c00", M4_2, 0x3C00, RAM(0x3C00), RAM(0x3C00)},
    {"m4 map2 f3ff", M4_2, 0xF3FF, RAM(0xF3FF), RAM(0xF3FF)},
    {"m4 map2 keyboard", M4_2, 0xF400, KBD, NONE},
    {"m4 map2 keyboard end", M4_2, 0xF7FF, KBD, NONE},
    {"m4 map2 video", M4_2, 0xF800, VID(0), VID(0)},
    {"m4 map2 video end", M4_2, 0xFFFF, VID(0x7FF), VID(0x7FF)},
    // Model 4 map 3 (67) and the bank commands.
    {"m4 map3 low", M4_3, 0x0000, RAM(0), RAM(0)},
    {"m4 map3 3c00", M4_3, 0x3C00, RAM(0x3C00), RAM(0x3C00)},
    {"m4 map3 f800", M4_3, 0xF800, RAM(0xF800), RAM(0xF800)},
    {"m4 bank2 low", M4_3_B2, 0x0000, RAM(0), RAM(0)},
    {"m4 bank2 8000", M4_3_B2, 0x8000, RAM(0x10000), RAM(0x10000)},
    {"m4 bank2 ffff", M4_3_B2, 0xFFFF, RAM(0x17FFF), RAM(0x17FFF)},
    {"m4 bank3 8000", M4_3_B3, 0x8000, RAM(0x18000), RAM(0x18000)},
    {"m4 bank3 ffff", M4_3_B3, 0xFFFF, RAM(0x1FFFF), RAM(0x1FFFF)},
    {"m4 bank6 low", M4_3_B6, 0x0000, RAM(0x10000), RAM(0x10000)},
    {"m4 bank6 8000", M4_3_B6, 0x8000, RAM(0x8000), RAM(0x8000)},
    {"m4 bank7 low", M4_3_B7, 0x0000, RAM(0x18000), RAM(0x18000)},
    {"m4 bank7 7fff", M4_3_B7, 0x7FFF, RAM(0x1FFFF), RAM(0x1FFFF)},
    {"m4 map1 bank6 low", M4_1_B6, 0x1000, RAM(0x11000), RAM(0x11000)},
    // Model 4P without the boot ROM (80-83).
    {"4p map0 low", P80, 0x0000, RAM(0), NONE},
    {"4p map0 printer", P80, 0x37E8, RAM(0x37E8), PRN},
    {"4p map0 keyboard", P80, 0x3800, KBD, NONE},
    {"4p map0 video", P80, 0x3C00, VID(0), VID(0)},
    {"4p map0 ram", P80, 0x4000, RAM(0x4000), RAM(0x4000)},
    {"4p map1 low", P81, 0x0000, RAM(0), RAM(0)},
    {"4p map1 keyboard", P81, 0x3800, KBD, NONE},
    {"4p map2 keyboard", P82, 0xF400, KBD, NONE},
    {"4p map2 video", P82, 0xF800, VID(0), VID(0)},
    {"4p map3 f400", P83, 0xF400, RAM(0xF400), RAM(0xF400)},
    // Model 4P with the boot ROM (84-87).
    {"4p rom map0 rom", P84, 0x0000, ROM(0), NONE},
    {"4p rom map0 above rom", P84, 0x3000, RAM(0x3000), NONE},
    {"4p rom map0 printer", P84, 0x37E8, RAM(0x37E8), PRN},
    {"4p rom map0 keyboard", P84, 0x3800, KBD, NONE},
    {"4p rom map0 video", P84, 0x3C00, VID(0), VID(0)},
    {"4p rom map1 rom", P85, 0x0000, ROM(0), RAM(0)},
    {"4p rom map1 above rom", P85, 0x3000, RAM(0x3000), RAM(0x3000)},
    {"4p rom map1 keyboard", P85, 0x3800, KBD, NONE},
    {"4p rom map2 low", P86, 0x0000, RAM(0), RAM(0)},
    {"4p rom map2 keyboard", P86, 0xF400, KBD, NONE},
    {"4p rom map2 video", P86, 0xFFFF, VID(0x7FF), VID(0x7FF)},
    {"4p rom map3 low", P87, 0x0000, RAM(0), RAM(0)},
};

// A full copy of the three main stores, compared before and after a write to find stray changes.
// It leaves out the extra end bytes, supermem_ram, cp500_rom and the graphics memories, so a test
// that cares for those has to check them itself.
struct Snapshot {
  std::vector<std::uint8_t> mem, vid, rm;
  Snapshot()
      : mem(memory, memory + MEMORY_SIZE),
        vid(video, video + VIDEO_SIZE),
        rm(rom, rom + ROM_SIZE) {}
  bool operator==(const Snapshot& o) const { return mem == o.mem && vid == o.vid && rm == o.rm; }
};

using read_func = int (*)(int address);
using write_func = void (*)(int address, int value);

// Checks one row in two ways: mem_pointer must give the exact cell, and the read function must
// return what that cell holds. The default read function is mem_read; cpu_read makes the same
// check through a processor instruction. It relies on the patterns being in the stores and on the
// row's map being set already.
void check_read(const Row& row, read_func read = mem_read) {
  SCOPED_TRACE(row.name);
  const int a = row.address;
  const Expect& e = row.read;
  switch (e.reach) {
    case Reach::ram:
      EXPECT_EQ(mem_pointer(a, 0), &memory[e.index]);
      EXPECT_EQ(read(a), ram_pattern(e.index));
      break;
    case Reach::rom:
      EXPECT_EQ(mem_pointer(a, 0), &rom[e.index]);
      EXPECT_EQ(read(a), rom_pattern(e.index));
      break;
    case Reach::video:
      EXPECT_EQ(mem_pointer(a, 0), &video[e.index]);
      EXPECT_EQ(read(a), video_pattern(e.index));
      break;
    case Reach::keyboard:
      // Two key rows are held down so that the keyboard gives something other than an idle matrix.
      // The value is compared with trs_kb_mem_read, and the test against 0xFF tells the keyboard
      // apart from an unmapped address.
      keystate[0] = 0x21;
      keystate[1] = 0x42;
      EXPECT_EQ(mem_pointer(a, 0), nullptr);
      EXPECT_EQ(read(a), trs_kb_mem_read(a));
      EXPECT_NE(read(a), 0xFF);
      // The keys are released again, since keystate is global and power_on does not clear it.
      std::memset(keystate, 0, sizeof keystate);
      break;
    case Reach::latch:
      // A known bit is put into the latch, so that the value read can only match if the address
      // leads to it. Unmapped addresses give 0xFF. The latch is emptied afterwards so that no
      // interrupt bit stays set for the next row.
      interrupt_latch = M1_DISK_BIT;
      EXPECT_EQ(mem_pointer(a, 0), nullptr);
      EXPECT_EQ(read(a), M1_DISK_BIT);
      interrupt_latch = 0;
      break;
    case Reach::printer:
      EXPECT_EQ(mem_pointer(a, 0), nullptr);
      EXPECT_EQ(read(a), 0x30);
      break;
    case Reach::fdc_track:
      trs_disk_track_write(0x2A);
      EXPECT_EQ(mem_pointer(a, 0), nullptr);
      EXPECT_EQ(read(a), 0x2A);
      break;
    case Reach::screen:
      // The character is placed only in trs_screen, while video keeps its pattern, 0x3C at index 0
      // and 0xC1 at index 0x3FF. Reading 0x77 therefore proves that the screen's copy was used.
      trs_screen[e.index] = 0x77;
      EXPECT_EQ(mem_pointer(a, 0), nullptr);
      EXPECT_EQ(read(a), 0x77);
      break;
    case Reach::none:
      EXPECT_EQ(mem_pointer(a, 0), nullptr);
      EXPECT_EQ(read(a), 0xFF);
      break;
    case Reach::hrg:
      hrg_screen[e.index] = 0xC3;
      // The address register is cleared first, because the read itself must load it with the
      // position. For address 0x1234 the read has to leave hrg_addr at 0x1234.
      hrg_addr = 0;
      EXPECT_EQ(mem_pointer(a, 0), nullptr);
      EXPECT_EQ(read(a), 0xC3);
      EXPECT_EQ(hrg_addr, e.index);
      hrg_screen[e.index] = 0;
      break;
    case Reach::g3s_hrg:
      // The byte is stored through genie3s_hrg_write and not into an array, so the check holds for
      // whatever layout that memory uses inside. The position is cleared again afterwards.
      genie3s_hrg_write(e.index, 0x96);
      EXPECT_EQ(mem_pointer(a, 0), nullptr);
      EXPECT_EQ(read(a), 0x96);
      genie3s_hrg_write(e.index, 0);
      break;
    // board, chargen and also_ram come here. A row that gives one of them as its read expectation
    // is a mistake in the table and fails instead of passing unchecked.
    default: FAIL() << "no read expectation of this kind";
  }
}

// The counterpart of check_read. It writes a value known to differ from the present one, looks for
// it in the expected place, and for most kinds compares snapshots to see that nothing else
// changed. Bytes in RAM, video and graphics memory are put back, but device registers and the
// character generator keep what was written.
void check_write(const Row& row, write_func write = mem_write) {
  SCOPED_TRACE(row.name);
  const int a = row.address;
  const Expect& e = row.write;
  switch (e.reach) {
    case Reach::ram: {
      // Inverting the pattern changes all eight bits, so the write cannot pass by storing what was
      // there before.
      const int value = ram_pattern(e.index) ^ 0xFF;
      EXPECT_EQ(mem_pointer(a, 1), &memory[e.index]);
      Snapshot before;
      write(a, value);
      EXPECT_EQ(memory[e.index], value);
      // The target byte is restored before the comparison, so the two snapshots are equal only if
      // the write touched no other byte. Without this line the intended change itself would fail
      // the test.
      memory[e.index] = ram_pattern(e.index);
      EXPECT_TRUE(Snapshot() == before) << "the write also changed another byte";
      break;
    }
    case Reach::video:
    case Reach::board: {
      const int value = video_pattern(e.index) ^ 0xFF;
      // The Model III window must give no pointer, because its writes are offered to the graphics
      // board first. The byte is still expected in video afterwards.
      EXPECT_EQ(mem_pointer(a, 1), e.reach == Reach::video ? &video[e.index] : nullptr);
      write(a, value);
      EXPECT_EQ(video[e.index], value);
      video[e.index] = video_pattern(e.index);
      break;
    }
    case Reach::fdc_track:
      // The value is read back through trs_disk_track_read, which does not go through the memory
      // map, so a fault in the read side cannot hide one in the write side.
      EXPECT_EQ(mem_pointer(a, 1), nullptr);
      write(a, 0x4B);
      EXPECT_EQ(trs_disk_track_read(), 0x4B);
      break;
    case Reach::latch:
    case Reach::printer:
    case Reach::none: {
      EXPECT_EQ(mem_pointer(a, 1), nullptr);
      // For the latch and the printer the check is that RAM, video and ROM stay as they were. The
      // same holds for unmapped addresses and for ROM, where the write has to be dropped.
      Snapshot before;
      write(a, 0x1C);
      EXPECT_TRUE(Snapshot() == before) << "a dropped or device write changed storage";
      break;
    }
    case Reach::hrg: {
      EXPECT_EQ(mem_pointer(a, 1), nullptr);
      Snapshot before;
      write(a, 0x5C);
      EXPECT_EQ(hrg_screen[e.index], 0x5C);
      EXPECT_EQ(hrg_addr, e.index);
      EXPECT_TRUE(Snapshot() == before) << "an HRG write changed storage";
      hrg_screen[e.index] = 0;
      break;
    }
    case Reach::g3s_hrg: {
      EXPECT_EQ(mem_pointer(a, 1), nullptr);
      Snapshot before;
      write(a, 0x69);
      EXPECT_EQ(genie3s_hrg_read(e.index), 0x69);
      EXPECT_TRUE(Snapshot() == before) << "a graphics write changed storage";
      genie3s_hrg_write(e.index, 0);
      break;
    }
    case Reach::chargen: {
      EXPECT_EQ(mem_pointer(a, 1), nullptr);
      Snapshot before;
      // 0xA7 is 10100111 in binary and reads 11100101, or 0xE5, from the other end, so a missing
      // or an extra mirroring of the pixels shows. A byte that is the same both ways would hide
      // it. The write uses mem_write directly; rows of this kind occur only in the clone table,
      // which is not run through the processor.
      mem_write(a, 0xA7);
      // The EG 3200's generator has its leftmost pixel in bit 7, the Genie
      // III s's in bit 0.
      EXPECT_EQ(char_ram[e.index >> 4][e.index & 15], memory_map == 35 ? 0xE5 : 0xA7);
      EXPECT_TRUE(Snapshot() == before) << "a character generator write changed storage";
      break;
    }
    // The write goes to two places, which one pointer cannot express, hence the null pointer. At
    // 0xFC00 in Selector mode 3, the byte must be in memory[0xFC00] and also come back from
    // mem_read, which reads the video there.
    case Reach::also_ram: {
      EXPECT_EQ(mem_pointer(a, 1), nullptr);
      write(a, 0x4E);
      EXPECT_EQ(memory[e.index], 0x4E);
      EXPECT_EQ(mem_read(a), 0x4E) << "the I/O area did not take the write";
      break;
    }
    default: FAIL() << "no write expectation of this kind";
  }
}

TEST_F(MemoryTest, EveryRowOfTheMapsReadsAndWritesWhereTheMapSays) {
  for (const Row& row : kRows) {
    // Powering on for each row undoes what the row before left behind, such as its map, bank and
    // changed bytes.
    power_on(row.setup);
    check_read(row);
    check_write(row);
  }
}

// The same accesses made by the processor, which has its own fast path
// through the page tables: LD A,(nn), LD HL,(nn) and LD (nn),A run one at
// a time from RAM at 0x5000, plain RAM in every map of the table.
constexpr int CODE = 0x5000;
// Selects which of the two load instructions cpu_read runs. It is a global because cpu_read has to
// keep the plain signature of read_func. The test that sets it must clear it again.
bool cpu_word = false;  // reads by LD HL,(nn), the byte in L

// Runs one instruction from pc. The three instructions laid down by put_code are three bytes each,
// so pc + 3 shows that exactly one ran and that no interrupt led elsewhere. A failing ASSERT
// leaves only this function; the caller goes on and compares whatever the registers hold.
void cpu_step(int pc) {
  z80_state.pc.word = static_cast<std::uint16_t>(pc);
  last_t_count = z80_state.t_count;
  z80_run(-1);
  ASSERT_EQ(z80_state.pc.word, pc + 3);
}

// The address argument is ignored, because put_code has already placed it in the instructions. LD
// HL,(nn) also fetches the byte at nn + 1 into H, which is not looked at here; L holds the byte of
// the row.
int cpu_read(int) {
  cpu_step(cpu_word ? CODE + 3 : CODE);
  return cpu_word ? z80_state.hl.byte.low : z80_state.af.byte.high;
}

// Puts the value into A and runs the third instruction, LD (nn),A, at CODE + 6. As in cpu_read,
// the address comes from the last put_code call.
void cpu_write(int, int value) {
  z80_state.af.byte.high = static_cast<std::uint8_t>(value);
  cpu_step(CODE + 6);
}

// Places the address low byte first behind each opcode. For 0x3C00 the nine bytes are 3A 00 3C, 2A
// 00 3C and 32 00 3C. They are written through mem_write and so land wherever the current map puts
// CODE, for instance memory[0x15000] with bank command 6. The mode must therefore be set before
// this call.
void put_code(int address) {
  const std::uint8_t lo = address & 0xFF, hi = address >> 8;
  const std::uint8_t code[] = {0x3A, lo, hi, 0x2A, lo, hi, 0x32, lo, hi};
  for (int i = 0; i < 9; i++) mem_write(CODE + i, code[i]);
}

TEST_F(MemoryTest, EveryRowOfTheMapsIsReachedByTheProcessorAsByTheMap) {
  const std::uint32_t saved_period = cycles_per_timer;
  // The longest possible period keeps the timer from coming due while single instructions run. The
  // old value is put back at the end.
  cycles_per_timer = 0xFFFFFFFFu;
  z80_port_in_hook = nullptr;
  z80_port_out_hook = nullptr;
  for (const bool word : {false, true}) {
    cpu_word = word;
    SCOPED_TRACE(word ? "LD HL,(nn)" : "LD A,(nn)");
    for (const Row& row : kRows) {
      power_on(row.setup);
      // This has to follow power_on, which fills RAM with the pattern and would wipe the
      // instructions out.
      put_code(row.address);
      check_read(row, cpu_read);
      // The word pass changes only the way of reading. The write instruction is the same in both
      // passes, so it is checked once.
      if (!word) check_write(row, cpu_write);
    }
  }
  cpu_word = false;
  cycles_per_timer = saved_period;
}

// A map change made by the processor's own OUT takes effect at the next
// access: the keyboard and the video window of map 2 appear over RAM and
// go again.
TEST_F(MemoryTest, TheProcessorSeesTheMapItSelectsByPort84) {
  const std::uint32_t saved_period = cycles_per_timer;
  cycles_per_timer = 0xFFFFFFFFu;
  z80_port_in_hook = nullptr;
  z80_port_out_hook = nullptr;
  // Map 3 is RAM throughout, so the program starts with plain RAM at both 0xF401 and 0xF800, the
  // two places that map 2 covers with keyboard and video.
  power_on(M4_3);
  // memory_port84.asm, at CODE.
  constexpr auto& code = guest_memory_port84::bytes;
  for (std::size_t i = 0; i < sizeof code; i++) mem_write(CODE + static_cast<int>(i), code[i]);
  keystate[0] = 0x21;
  z80_state.pc.word = CODE;
  last_t_count = z80_state.t_count;
  // Stops at the last byte of the program or after ten instructions, whichever comes first. The
  // limit keeps a program that runs astray from hanging the test, and the next line then reports
  // where it stopped.
  for (int i = 0; i < 10 && z80_state.pc.word != CODE + sizeof code - 1; i++) z80_run(-1);
  EXPECT_EQ(z80_state.pc.word, CODE + sizeof code - 1);
  EXPECT_EQ(z80_state.bc.byte.high, trs_kb_mem_read(0xF401)) << "map 2: the keyboard at F400";
  // Makes sure that the key value is not by chance the RAM byte, 0xA8 at this index. If they were
  // equal, the line before would prove nothing about the map.
  EXPECT_NE(z80_state.bc.byte.high, ram_pattern(0xF401));
  EXPECT_EQ(video[0], 0x55) << "map 2: the video window at F800";
  EXPECT_EQ(memory[0xF800], ram_pattern(0xF800));
  EXPECT_EQ(z80_state.af.byte.high, ram_pattern(0xF401)) << "map 3: RAM again";
  std::memset(keystate, 0, sizeof keystate);
  cycles_per_timer = saved_period;
}

TEST_F(MemoryTest, MapNumbersFollowModelRomAndPortBits) {
  power_on(M1);
  EXPECT_EQ(memory_map, 16);
  power_on(M3);
  EXPECT_EQ(memory_map, 48);
  power_on(M4_2);
  EXPECT_EQ(memory_map, 66);
  power_on(P81);
  EXPECT_EQ(memory_map, 81);
  power_on(P86);
  EXPECT_EQ(memory_map, 86);
  // Taking the ROM out must keep the map bits set before: 86 falls by 4 to 82 and not to 80.
  mem_romin(0);
  EXPECT_EQ(memory_map, 82);
  EXPECT_EQ(romin, 0);
}

// A ROM image of 0x3800 bytes covers 0x37E0 to 0x37FF. ROM then takes priority over the devices:
// address 0x37E8 gives the ROM byte 0x6D and not the printer status 0x30, and a write to the track
// register address is dropped.
TEST_F(MemoryTest, ModelIRomLongerThanTheIoStartHidesTheDevices) {
  power_on(M1);
  for (int i = 0; i < 0x3800; i++) rom_write(i, rom_pattern(i));
  trs_rom_size = 0x3800;
  mem_refresh_map();
  EXPECT_EQ(mem_read(0x37E8), rom_pattern(0x37E8));
  EXPECT_EQ(mem_read(0x37ED), rom_pattern(0x37ED));
  mem_write(0x37ED, 0x11);
  EXPECT_EQ(rom[0x37ED], rom_pattern(0x37ED));
}

TEST_F(MemoryTest, UnknownMapReadsFFAndDropsWrites) {
  for (int map : {23, 40, 99, -1}) {
    power_on(M1);
    // The number is put straight into the variable, past mem_map and mem_remap, so the access code
    // itself must cope with a number it does not know, negative ones included.
    memory_map = map;
    mem_refresh_map();
    Snapshot before;
    for (int a : {0x0000, 0x3C00, 0x4000, 0xFFFF}) {
      EXPECT_EQ(mem_read(a), 0xFF) << map;
      mem_write(a, 0x12);
      EXPECT_EQ(mem_pointer(a, 0), nullptr);
    }
    EXPECT_TRUE(Snapshot() == before);
  }
}

// --- Video writes -------------------------------------------------------------

TEST_F(MemoryTest, LowercaseRuleOnModelIWithoutTheModification) {
  // With lowercase off, the five cases fit one rule: bit 6 is set when bits 5 and 7 are both
  // clear, and cleared otherwise. 0x61 has bit 5 set and becomes 0x21, 0xC0 has bit 7 set and
  // becomes 0x80, and 0x01 has neither and becomes 0x41. With lowercase on, the byte is stored as
  // it is.
  struct Case {
    int lower;
    int value;
    int stored;
  };
  const Case cases[] = {
      {0, 0x61, 0x21}, {0, 0x41, 0x41}, {0, 0xC0, 0x80}, {0, 0x01, 0x41},
      {0, 0x20, 0x20}, {1, 0x61, 0x61}, {1, 0xC0, 0xC0}, {1, 0x01, 0x01},
  };
  for (const Case& c : cases) {
    power_on(M1);
    // Set after the map was built and without a refresh, so the write has to honour the flag as it
    // stands at that moment.
    lowercase = c.lower;
    mem_write(0x3C00, c.value);
    EXPECT_EQ(video[0], c.stored) << "lowercase " << c.lower << " value " << c.value;
  }
}

TEST_F(MemoryTest, LowercaseRuleDoesNotApplyOutsideTheModelIIoArea) {
  lowercase = 0;
  power_on(M4_0);
  mem_write(0x3C00, 0x61);
  EXPECT_EQ(video[0], 0x61);
  power_on(M3);
  mem_write(0x3C01, 0x61);
  EXPECT_EQ(video[1], 0x61);
}

TEST_F(MemoryTest, VideoWriteRedrawsOnlyWhenTheByteChanges) {
  for (const MapSetup& s : {M1, M3, M4_0, M4_2}) {
    power_on(s);
    // Map 2 of the Model 4 moves the video window to 0xF800; the other three setups have it at
    // 0x3C00.
    const int base = s.model == 4 && s.map == 2 ? 0xF800 : 0x3C00;
    // The screen has seen 0x41 there (it looks at video memory before it
    // draws); a marker shows whether the cell is taken again.
    video[5] = 0x41;
    trs_screen_fix_looks();
    // The screen now holds 0x00 where video holds 0x41. If writing 0x41 again made the screen take
    // the cell anew, the marker would be replaced.
    trs_screen[5] = 0x00;
    mem_write(base + 5, 0x41);
    trs_screen_fix_looks();
    EXPECT_EQ(trs_screen[5], 0x00) << "redrawn although the byte did not change";
    mem_write(base + 5, 0x42);
    trs_screen_fix_looks();
    EXPECT_EQ(video[5], 0x42);
    EXPECT_EQ(trs_screen[5], 0x42) << "the changed cell was not redrawn";
  }
}

// --- Word access ----------------------------------------------------------------

TEST_F(MemoryTest, WordAccessWrapsAtTheTopOfTheAddressSpace) {
  // Map 3 has RAM at both ends of the address space, so both halves of the word can be looked up
  // in memory.
  power_on(M4_3);
  memory[0xFFFF] = 0x34;
  memory[0x0000] = 0x12;
  EXPECT_EQ(mem_read_word(0xFFFF), 0x1234);
  mem_write_word(0xFFFF, 0xBEEF);
  EXPECT_EQ(memory[0xFFFF], 0xEF);
  EXPECT_EQ(memory[0x0000], 0xBE);
  // memory goes on beyond 64 KB, so a high byte written without the wrap would land in bank RAM
  // unnoticed. This cell still has to hold its pattern, 0x58.
  EXPECT_EQ(memory[0x10000], ram_pattern(0x10000)) << "the high byte went past 64 KB";

  power_on(M1);  // the high byte comes from ROM at 0
  memory[0xFFFF] = 0x34;
  // The low byte comes from RAM and the high byte from ROM, which gives 0xA534. The two halves of
  // a word must each go through the map.
  EXPECT_EQ(mem_read_word(0xFFFF), 0x34 | (rom_pattern(0) << 8));
}

TEST_F(MemoryTest, WordAccessAcrossAPageAndARegionBoundary) {
  power_on(M4_1);  // 0x37FF RAM, 0x3800 keyboard (writes dropped)
  keystate[0] = 0x04;
  memory[0x37FF] = 0x99;
  EXPECT_EQ(mem_read_word(0x37FF), 0x99 | (trs_kb_mem_read(0x3800) << 8));
  // The low byte 0xCD goes to the last byte of RAM. The high byte 0xAB falls on the keyboard and
  // is dropped; it must not end up in the RAM hidden behind the keyboard window either.
  mem_write_word(0x37FF, 0xABCD);
  EXPECT_EQ(memory[0x37FF], 0xCD);
  EXPECT_EQ(memory[0x3800], ram_pattern(0x3800));
  // Within one page, both bytes.
  mem_write_word(0x5010, 0x1234);
  EXPECT_EQ(mem_read_word(0x5010), 0x1234);
  EXPECT_EQ(memory[0x5010], 0x34);
  EXPECT_EQ(memory[0x5011], 0x12);
}

TEST_F(MemoryTest, AddressesAboveSixteenBitsWrap) {
  power_on(M4_3);
  // Only the low 16 bits count, so 0x14000 means 0x4000. Since memory[0x14000] exists as bank RAM,
  // a missing wrap would not crash but would use the wrong byte. The negative address further
  // down, -0xC000, has the same low 16 bits.
  mem_write(0x14000, 0x66);
  EXPECT_EQ(memory[0x4000], 0x66);
  EXPECT_EQ(mem_read(0x14000), 0x66);
  EXPECT_EQ(mem_read(-0x10000 + 0x4000), 0x66);
}

// --- Bank switching -------------------------------------------------------------

TEST_F(MemoryTest, BankCommandsSetTheOffsets) {
  // The offsets are added to the processor address, so they depend on the half they serve.
  // Commands 2 and 6 both reach the bank at 0x10000: the upper half starts at 0x8000 and needs
  // 0x8000 more, while the lower half starts at 0 and needs 0x10000. In the same way commands 3
  // and 7 both reach 0x18000.
  struct Case {
    int command;
    int lower;
    int upper;
  };
  const Case cases[] = {
      {0, 0, 0}, {2, 0, 0x8000}, {3, 0, 0x10000}, {6, 0x10000, 0}, {7, 0x18000, 0},
  };
  for (const Case& c : cases) {
    power_on(M4_3);
    mem_bank(c.command);
    EXPECT_EQ(bank_offset[0], c.lower) << c.command;
    EXPECT_EQ(bank_offset[1], c.upper) << c.command;
    EXPECT_EQ(mem_command, c.command);
  }
}

// An unknown command is reported on stderr and leaves the offsets alone, but mem_command still
// takes the new number. Code that reads mem_command cannot conclude the mapping from it alone.
TEST_F(MemoryTest, UnknownBankCommandReportsAndKeepsTheMapping) {
  for (int command : {1, 4, 5}) {
    power_on(M4_3);
    // A mapping other than the default is set first. Starting from offsets of 0, a command that
    // wrongly reset them would go unnoticed.
    mem_bank(2);
    testing::internal::CaptureStderr();
    mem_bank(command);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unknown mem_bank command " + std::to_string(command)), std::string::npos)
        << err;
    EXPECT_EQ(bank_offset[0], 0);
    EXPECT_EQ(bank_offset[1], 0x8000);
    EXPECT_EQ(mem_command, command);
    EXPECT_EQ(mem_read(0x8000), ram_pattern(0x10000)) << "the mapping changed";
  }
}

TEST_F(MemoryTest, BankBaseMovedByAnExpansionIsReappliedByTheBankCommand) {
  power_on(M4_3);
  huffman = 1;
  // The bank command comes before the base is moved and is not repeated, so mem_bank_base must
  // work the offsets out again by itself. With the base at 0x20000 the upper offset is 0x20000 -
  // 0x8000 = 0x18000, and address 0x8000 reads memory[0x20000].
  mem_bank(2);
  mem_bank_base(2);  // Huffman bank 2: bank_base 0x20000
  EXPECT_EQ(bank_base, 0x20000u);
  EXPECT_EQ(bank_offset[1], 0x18000);
  EXPECT_EQ(mem_read(0x8000), ram_pattern(0x20000));
  EXPECT_EQ(mem_read_bank_base(), 2);
  huffman = 0;
}

// --- Fast path against the full map -------------------------------------------

std::vector<MapSetup> all_setups() {
  // Two fixed setups, then each combination of map, bank command and video page for the Model 4,
  // and for the 4P with and without the boot ROM. That makes 2 + 40 + 80 = 122 setups, each of
  // them swept over 64 KB by expect_fast_equals_slow.
  std::vector<MapSetup> v = {M1, M3};
  for (int model : {4, 5}) {
    for (int rin = 0; rin < (model == 5 ? 2 : 1); rin++) {
      for (int map = 0; map < 4; map++) {
        for (int bank : {0, 2, 3, 6, 7}) {
          for (int page : {0, 0x400}) v.push_back(MapSetup{model, map, rin, bank, page});
        }
      }
    }
  }
  return v;
}

// For every address of every map: a page the table serves directly must
// reach the very byte the full map reaches, and a fast write page must be
// plain storage that the full map also writes; video written there reaches
// the screen when it next looks, and the Model I's video pages (lowercase
// rule) are served by their own table.
void expect_fast_equals_slow(const char* what) {
  for (int a = 0; a < 0x10000; a++) {
    // The tables have one entry for each 256 bytes. A null entry sends the access through the full
    // map, so such pages are skipped here. As only plain storage has an entry, mem_read_slow sets
    // off no device along the way.
    std::uint8_t* rp = mem_read_page[a >> 8];
    if (rp) {
      // ASSERT ends the sweep at the first difference. With EXPECT a single wrong table entry
      // would report up to 256 failures.
      ASSERT_EQ(rp + (a & 0xFF), mem_pointer(a, 0)) << what << " read " << std::hex << a;
      ASSERT_EQ(rp[a & 0xFF], mem_read_slow(a)) << what << " read " << std::hex << a;
    }
    std::uint8_t* wp = mem_write_page[a >> 8];
    if (wp) {
      std::uint8_t* cell = wp + (a & 0xFF);
      ASSERT_EQ(cell, mem_pointer(a, 1)) << what << " write " << std::hex << a;
      // The old byte is kept and put back, so the sweep leaves the stores as it found them. The
      // value written, old ^ 0x5A, differs from old whatever old is.
      std::uint8_t old = *cell;
      mem_write_slow(a, old ^ 0x5A);
      ASSERT_EQ(*cell, old ^ 0x5A) << what << " write " << std::hex << a;
      *cell = old;
      if (cell >= video && cell < video + VIDEO_SIZE) {
        const int position = static_cast<int>(cell - video);
        // This write goes through mem_write and so takes the fast path. The bytes above it were
        // stored through the slow path and the pointer. fix_looks then makes the screen look at
        // video memory, as it does before it draws.
        mem_write(a, old ^ 0x5A);
        trs_screen_fix_looks();
        // The window can hold more bytes than the screen shows characters. Positions from
        // screen_chars on have no cell on the screen to compare.
        if (position < screen_chars) {
          ASSERT_EQ(trs_screen[position], old ^ 0x5A)
              << what << " video write not seen by the screen, " << std::hex << a;
        }
        mem_write(a, old);
        trs_screen_fix_looks();
      }
    }
    std::uint8_t* vp = mem_video_rule_page[a >> 8];
    if (vp) {
      // A page served by the video rule table must have no plain write entry. Otherwise a write
      // could take the plain path and store the byte without the lowercase rule.
      ASSERT_EQ(wp, nullptr) << what << " " << std::hex << a;
      ASSERT_EQ(vp + (a & 0xFF), mem_pointer(a, 1)) << what << " video " << std::hex << a;
    }
  }
}

TEST_F(MemoryTest, FastPathEqualsFullMapForEveryAddressOfEveryMap) {
  for (const MapSetup& s : all_setups()) {
    power_on(s);
    std::string what = "model " + std::to_string(s.model) + " map " + std::to_string(memory_map) +
                       " bank " + std::to_string(s.bank) + " page " + std::to_string(s.video_page);
    expect_fast_equals_slow(what.c_str());
  }
  // Odd ROM sizes and an unaligned video window split pages.
  power_on(P84);
  // The ROM ends inside page 2: 0x200 to 0x205 are ROM, and from 0x206 on the 4P reads RAM. One
  // table entry cannot serve both, and an entry for that page would fail the pointer comparison.
  trs_rom_size = 0x206;
  mem_refresh_map();
  expect_fast_equals_slow("4P boot ROM 0x206");
  power_on(M1);
  // 461 is 0x1CD, so page 1 is split between ROM and unmapped addresses. The window offset 0x123
  // makes address 0x3C00 show video[0x123], so the video pages no longer start at a multiple of
  // 256 in the store.
  trs_rom_size = 461;
  mem_video_page(0x123);
  expect_fast_equals_slow("model I unaligned video");
}

TEST_F(MemoryTest, FastPathEqualsFullMapWithExpansionWindows) {
  power_on(M4_3);
  megamem = 1;
  megamem_out(1, 0x45);  // page 5 of slot 1 at 0x4000
  expect_fast_equals_slow("megamem");
  // The index works out as (68 + 64 + 5) * 0x4000 = 0x224000. The next line shows that the window
  // is one 16 KB slot and ends before 0x8000.
  EXPECT_EQ(mem_read(0x4000), ram_pattern((0x44 + 64 + 5) * 0x4000));
  EXPECT_EQ(mem_read(0x8000), ram_pattern(0x8000));
  // Writing 0 to port 0 closes the window, and 0x4000 reads base memory again.
  megamem_out(0, 0);
  EXPECT_EQ(mem_read(0x4000), ram_pattern(0x4000));

  power_on(M3);
  supermem = 1;
  mem_bank_base(3);
  expect_fast_equals_slow("supermem");
  mem_write(0x9000, 0xE1);
  // Bank 3 starts at 3 * 0x8000 = 0x18000, and 0x9000 lies 0x1000 into the upper half, which gives
  // 0x19000. The lower half stays in base memory, as the next line shows.
  EXPECT_EQ(supermem_ram[0x19000], 0xE1);
  EXPECT_EQ(mem_read(0x7000), ram_pattern(0x7000));
  EXPECT_EQ(mem_read_bank_base(), 3);
}

// Guards the fast path itself. Tables full of null entries would be correct and would pass the
// comparisons with the full map, but each access would then be slow.
TEST_F(MemoryTest, PlainStorageIsServedByThePageTables) {
  power_on(M4_3);
  for (int page = 0; page < 256; page++) {
    EXPECT_NE(mem_read_page[page], nullptr) << page;
    EXPECT_NE(mem_write_page[page], nullptr) << page;
  }
  power_on(M1);
  // On the Model I, ROM, video and RAM pages must have a direct read entry. Write entries are
  // asked for only from page 0x40 on, since video writes go through the rule table.
  for (int page = 0; page < 0x30; page++) EXPECT_NE(mem_read_page[page], nullptr) << page;
  for (int page = 0x3C; page < 0x40; page++) EXPECT_NE(mem_read_page[page], nullptr) << page;
  for (int page = 0x40; page < 256; page++) {
    EXPECT_NE(mem_read_page[page], nullptr) << page;
    EXPECT_NE(mem_write_page[page], nullptr) << page;
  }
}

TEST_F(MemoryTest, RomLoadedAfterTheMapWasBuiltIsSeen) {
  // The loader writes bytes and then sets trs_rom_size on its own.
  power_on(P84);
  for (int i = 0; i < ROM_SIZE; i++) rom[i] = 0;
  trs_rom_size = 0;
  // Builds the map with an empty ROM, so address 0x0100 reads RAM first. That is the stale state
  // which the later load has to overcome.
  mem_refresh_map();
  EXPECT_EQ(mem_read(0x0100), ram_pattern(0x0100));
  rom_write(0x0100, 0xC3);
  trs_rom_size = 0x206;
  // No mem_refresh_map call stands between setting the size and this read, so the access must
  // notice by itself that the map is out of date. 0x0300 lies above the new size of 0x206 and
  // still reads RAM.
  EXPECT_EQ(mem_read(0x0100), 0xC3);
  EXPECT_EQ(mem_read(0x0300), ram_pattern(0x0300));
}

// --- Other interfaces -------------------------------------------------------------

TEST_F(MemoryTest, MemPointerGivesStorageOnlyWherePlain) {
  power_on(M1);
  EXPECT_EQ(mem_pointer(0x0010, 0), &rom[0x10]);
  EXPECT_EQ(mem_pointer(0x0010, 1), nullptr);
  EXPECT_EQ(mem_pointer(0x3C10, 1), &video[0x10]);
  EXPECT_EQ(mem_pointer(0x3810, 0), nullptr);
  EXPECT_EQ(mem_pointer(0x37EC, 0), nullptr);
  // A write through the pointer does not redraw.
  trs_screen[0x10] = 0;
  *mem_pointer(0x3C10, 1) = 0x55;
  EXPECT_EQ(trs_screen[0x10], 0);
  EXPECT_EQ(mem_read(0x3C10), 0x55);
}

TEST_F(MemoryTest, RomWriteFillsRomAndTheCp500Copy) {
  power_on(M3);
  rom_write(0x1000, 0x3E);
  EXPECT_EQ(rom[0x1000], 0x3E);
  EXPECT_EQ(cp500_rom[0x1000], 0x3E);
  rom_write(0x3900, 0x77);
  EXPECT_EQ(cp500_rom[0x3900], 0x77);
  Snapshot before;
  // 0x4000 and -1 lie outside what rom_write takes, and both are ignored.
  rom_write(0x4000, 0x12);
  rom_write(-1, 0x12);
  EXPECT_TRUE(Snapshot() == before);
  // Snapshot does not cover cp500_rom, so the extra byte after its end is checked on its own.
  EXPECT_EQ(cp500_rom[CP500_ROM_SIZE], 0);
}

TEST_F(MemoryTest, Cp500FlipFlopSwapsTheRomWindowAndBack) {
  power_on(M3);
  // rom_pattern repeats every 256 bytes, so blocks of 2 KB would all look alike. Mixing in the
  // block number i >> 11 makes them differ: index 0 holds 0xA5 and index 0x800 holds 0xA4.
  for (int i = 0; i < 0x4000; i++) rom_write(i, rom_pattern(i) ^ (i >> 11));
  trs_rom_size = 0x3800;
  mem_refresh_map();
  const int original = mem_read(0x0000);
  cp500_a11_flipflop_toggle();
  EXPECT_EQ(m_a11_flipflop, 1);
  // With the flip-flop set the window is read 0x800 further on in the CP500 image: 0x0000 gives
  // index 0x800 and 0x37FF gives index 0x3FFF. A second toggle brings the first view back.
  EXPECT_EQ(mem_read(0x0000), cp500_rom[0x800]);
  EXPECT_EQ(mem_read(0x37FF), cp500_rom[0x3FFF]);
  cp500_a11_flipflop_toggle();
  EXPECT_EQ(mem_read(0x0000), original);
}

// --- Reset -----------------------------------------------------------------------------

TEST_F(MemoryTest, ResetStepsSetTheRegistersAndStores) {
  power_on(M4_3);
  // The registers are given values other than their reset values first, so that a register which
  // mem_reset forgets shows up.
  mem_bank(3);
  megamem_addr = 0x4000;
  supermem_hi = 0;
  m_a11_flipflop = 1;
  mem_reset();
  EXPECT_EQ(mem_command, 0);
  EXPECT_EQ(bank_base, 0x10000u);
  EXPECT_EQ(megamem_addr, 0);
  EXPECT_EQ(supermem_hi, 0x8000u);
  EXPECT_EQ(m_a11_flipflop, 0);
  // mem_reset handles the registers, and this call then works out the map and the offsets from
  // them. After it the Model 4 is back in map 64 with both halves unbanked and the video at
  // 0x3C00.
  mem_remap();
  EXPECT_EQ(memory_map, 64);
  EXPECT_EQ(bank_offset[0], 0);
  EXPECT_EQ(bank_offset[1], 0);
  EXPECT_EQ(video_ram, 0x3C00);

  for (int model : {1, 3, 4}) {
    trs_model = model;
    mem_clear(1);
    // The three bytes from 0x4090 to 0x4092 are the exception to the fill with 0xFF on models 1
    // and 3. 0x4093 checks that the exception ends there.
    const int expect = model == 4 ? 0xFF : 0x7F;
    EXPECT_EQ(memory[0x4090], expect) << model;
    EXPECT_EQ(memory[0x4092], expect) << model;
    EXPECT_EQ(memory[0x4093], 0xFF);
    EXPECT_EQ(memory[0x40FFFF], 0xFF);
    EXPECT_EQ(rom[0], 0);
    EXPECT_EQ(supermem_ram[0x7FFFF], 0xFF);
  }
  trs_model = 1;
  // With 0 as its argument mem_clear leaves 0xFF at 0x4090 even on a Model I, so the 0x7F bytes
  // belong to mem_clear(1) only.
  mem_clear(0);
  EXPECT_EQ(memory[0x4090], 0xFF);
  mem_video_clear();
  EXPECT_EQ(video[0], 0x20);
  EXPECT_EQ(video[0x7FF], 0x20);
}

// --- State section ---------------------------------------------------------------------

FILE* scratch_file() {
  // The system deletes the file when it is closed, and closing it is up to the caller. A failure
  // is only noted here, because ASSERT cannot be used in a function that returns a value; callers
  // therefore test for null themselves.
  FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  return f;
}

TEST_F(MemoryTest, StateSectionRoundTripsEveryField) {
  // The fields get values that differ from their reset state, so that a field left out of the
  // section cannot come back right by chance. memory[MEMORY_SIZE] is the extra byte at the end of
  // the store, which is saved too.
  power_on(M4_3);
  mem_bank(6);
  mem_video_page(0x400);
  supermem_ram[0x123] = 0x45;
  memory[MEMORY_SIZE] = 0x9A;
  cp500_rom[0x3FFF] = 0x61;
  huffman = 1;
  supermem_base = 0x8000;
  selector_reg = 0x15;
  megamem_base = 0x2C0000;
  system_byte = 0x42;
  m_a11_flipflop = 1;
  FILE* f = scratch_file();
  ASSERT_NE(f, nullptr);
  trs_mem_save(f);
  // Nothing has been written after the section, so the file position is its size. Behind the five
  // stores the fields take 24 + 4 + 1 + 16 + 4 + 24 + 4 + 12 + 4 = 93 bytes.
  const long size = std::ftell(f);
  // Stores, 6 ints, bank_base, mem_command, 4 ints, supermem_hi, 6 ints,
  // megamem_base, 3 ints; from version 4 the end of the ROM image, an int.
  EXPECT_EQ(size, (MEMORY_SIZE + 1) + (SUPERMEM_SIZE + 1) + (ROM_SIZE + 1) + (CP500_ROM_SIZE + 1) +
                      (VIDEO_SIZE + 1) + 6 * 4 + 4 + 1 + 4 * 4 + 4 + 6 * 4 + 4 + 3 * 4 + 4);
  Snapshot saved;

  // The machine is moved to another model and the stores are wiped, so whatever is right after the
  // load must have come from the file.
  power_on(M1);
  std::memset(memory, 0, sizeof memory);
  std::memset(video, 0, sizeof video);
  std::memset(rom, 0, sizeof rom);
  std::memset(supermem_ram, 0, sizeof supermem_ram);
  std::memset(cp500_rom, 0, sizeof cp500_rom);
  trs_rom_size = 5;
  huffman = 0;
  supermem_base = 0;
  selector_reg = 0;
  megamem_base = 0;
  system_byte = 0;
  std::rewind(f);
  // The flag is global and is not cleared by the test's set-up, so it must be 0 before the load
  // for the check afterwards to mean anything.
  trs_state_load_failed = 0;
  trs_mem_load(f);
  std::fclose(f);
  EXPECT_EQ(trs_state_load_failed, 0);
  EXPECT_TRUE(Snapshot() == saved);
  EXPECT_EQ(memory_map, 67);
  EXPECT_EQ(bank_offset[0], 0x10000);
  // The saved window offset shows in video_ram as 0x3C00 + 0x400 = 0x4000.
  EXPECT_EQ(video_ram, 0x4000);
  EXPECT_EQ(mem_command, 6);
  EXPECT_EQ(supermem_ram[0x123], 0x45);
  EXPECT_EQ(memory[MEMORY_SIZE], 0x9A);
  EXPECT_EQ(huffman, 1);
  EXPECT_EQ(supermem_base, 0x8000);
  EXPECT_EQ(selector_reg, 0x15);
  EXPECT_EQ(megamem_base, 0x2C0000u);
  EXPECT_EQ(system_byte, 0x42);
  EXPECT_EQ(m_a11_flipflop, 1);
  EXPECT_EQ(trs_rom_size, TEST_ROM_SIZE);
  // The page tables follow the loaded mapping.
  EXPECT_EQ(mem_read(0x0000), ram_pattern(0x10000));
  expect_fast_equals_slow("after load");
  huffman = 0;
}

TEST_F(MemoryTest, StateSectionWritesTheFieldsInOrder) {
  power_on(M4_1);
  mem_bank(2);
  FILE* f = scratch_file();
  ASSERT_NE(f, nullptr);
  trs_mem_save(f);
  // memory_map follows the five stores and trs_rom_size.
  const long stores = (MEMORY_SIZE + 1) + (SUPERMEM_SIZE + 1) + (ROM_SIZE + 1) +
                      (CP500_ROM_SIZE + 1) + (VIDEO_SIZE + 1);
  std::uint8_t b[20];
  std::fseek(f, stores, SEEK_SET);
  ASSERT_EQ(std::fread(b, 1, 20, f), 20u);
  std::fclose(f);
  // Each field is four bytes with the lowest byte first, so 0x3C00 is stored as 00 3C 00 00. A
  // change in the order or width of the fields breaks files saved before, and this test is where
  // it shows.
  const std::uint8_t expect[20] = {0x00, 0x30, 0, 0,   // trs_rom_size 0x3000
                                   65,   0,    0, 0,   // memory_map
                                   0,    0,    0, 0,   // bank_offset[0]
                                   0,    0x80, 0, 0,   // bank_offset[1] 0x8000
                                   0,    0x3C, 0, 0};  // video_ram
  EXPECT_EQ(std::memcmp(b, expect, 20), 0);
}

TEST_F(MemoryTest, DamagedMappingValuesNeverReachOutsideTheStores) {
  // A state file can hold any numbers; every access must stay in bounds.
  const int bad_offsets[] = {0x7FFFFFF0, -0x7FFFFFF0, MEMORY_SIZE, -0x10001};
  // The offsets are chosen around the ends of memory. MEMORY_SIZE moves even address 0 past the
  // last byte, and -0x10001 leaves even address 0xFFFF at -2. The two large values come close to
  // the limits of an int, where adding an address can overflow.
  for (int off : bad_offsets) {
    power_on(M4_3);
    bank_offset[0] = off;
    bank_offset[1] = off;
    megamem_addr = 0x8000;
    megamem_base = 0xFFFFF000u;
    supermem = 1;
    supermem_base = off;
    trs_rom_size = 0x7FFFFFFF;
    video_ram = off;
    mem_refresh_map();
    // A step of 0x7F hits each 256-byte page at least twice and at changing offsets. There is
    // nothing to compare here: an access outside the stores shows as a crash or as a report from a
    // memory checker.
    for (int a = 0; a < 0x10000; a += 0x7F) {
      (void)mem_read(a);
      mem_write(a, 0);
      (void)mem_pointer(a, 1);
    }
    // The same damaged values are used under maps of different models, since each map uses other
    // ones of them, such as the ROM size or the video window.
    for (int map : {16, 48, 64, 85, 86}) {
      memory_map = map;
      mem_refresh_map();
      for (int a = 0; a < 0x10000; a += 0x3F) {
        (void)mem_read(a);
        mem_write(a, 0x20);
      }
    }
  }
  // The two expansion settings are cleared so that the window does not stay open after the test.
  supermem = 0;
  megamem_addr = 0;
}

// --- Clone and kit maps (Selector modes 17-23, maps 32-38) ---------------------

// Each mode is reached from a Model I at power-on the way its program
// reaches it: through the board's or the clone's own port routine.
struct CloneMode {
  // Tests compare modes by the address of these objects, so each mode is one named constant that
  // the rows refer to and not a copy.
  const char* name;
  void (*enter)();
};

// The bank is chosen before the system byte is written, so the kit's map is built with it.
// Inverting all bits makes the first byte differ from the second for any value, so the second call
// always brings a change.
void enter_tcs(int system, int bank) {
  speedup = 6;
  mem_bank_base(bank);
  sys_byte_out(system ^ 0xFF);  // a change, so the kit's map is taken
  sys_byte_out(system);
}

const CloneMode SEL0{"selector 0", [] {
                       selector = 1;
                       selector_out(0x00);
                     }};
const CloneMode SEL1{"selector 1", [] {
                       selector = 1;
                       selector_out(0x01);
                     }};
// The low three bits are the mode: 0x19 is mode 1 and 0x0C further down is mode 4. Mode 1 with
// bank 1 moves the lower half by 0x18000, so 0x1000 reaches memory[0x19000].
const CloneMode SEL1B{"selector 1 banked", [] {
                        selector = 1;
                        selector_out(0x19);  // bank 1, lower half banked
                      }};
const CloneMode SEL2{"selector 2", [] {
                       selector = 1;
                       selector_out(0x02);
                     }};
const CloneMode SEL3{"selector 3", [] {
                       selector = 1;
                       selector_out(0x03);
                     }};
const CloneMode SEL4B{"selector 4 banked", [] {
                        selector = 1;
                        selector_out(0x0C);  // bank 0, upper half banked
                      }};
const CloneMode SEL5{"selector 5", [] {
                       selector = 1;
                       selector_out(0x05);
                     }};
// 0x0E is mode 6 with bit 3 set as well. The rows expect the 16 KB at 0xC000 to be writable then,
// and with 0x06 alone to be readable only.
const CloneMode SEL6B{"selector 6 writable", [] {
                        selector = 1;
                        selector_out(0x0E);
                      }};
const CloneMode SEL6{"selector 6", [] {
                       selector = 1;
                       selector_out(0x06);
                     }};
const CloneMode SEL7{"selector 7", [] {
                       selector = 1;
                       selector_out(0x07);
                     }};
const CloneMode MBA_NONE{"eg64 mba none", [] { eg64_mba_out(0x10); }};
const CloneMode MBA_R0{"eg64 mba read 0", [] { eg64_mba_out(0x00); }};
const CloneMode MBA_RW0{"eg64 mba read+write 0", [] {
                          eg64_mba_out(0x00);
                          eg64_mba_out(0x01);
                        }};
// 0x01 turns writing on, and the same number with 0x10 added turns it off again. Reading was
// switched separately by 0x00 and must stay on, so 0x1000 reads RAM but drops writes.
const CloneMode MBA_CLEARED{"eg64 mba write bit cleared", [] {
                              eg64_mba_out(0x00);
                              eg64_mba_out(0x01);
                              eg64_mba_out(0x11);
                            }};
const CloneMode MBA_ALL{"eg64 mba all", [] {
                          for (int bit = 0; bit < 7; bit++) eg64_mba_out(bit);
                        }};
// Each bit acts alone in the rows: 0x40 reads RAM below 0x37E0, 0x80 writes to it, 0x20 puts RAM
// over 0x37E0 to 0x3FFF, and 0x10 moves the upper half to 0x10000.
const CloneMode LUB0{"lubomir 00", [] { lsb_bank_out(0x00); }};
const CloneMode LUB40{"lubomir 40", [] { lsb_bank_out(0x40); }};
const CloneMode LUB80{"lubomir 80", [] { lsb_bank_out(0x80); }};
const CloneMode LUB20{"lubomir 20", [] { lsb_bank_out(0x20); }};
const CloneMode LUB10{"lubomir 10", [] { lsb_bank_out(0x10); }};
const CloneMode EG0{"eg3200 all on", [] { eg3200_init_out(0x00); }};
const CloneMode EGF{"eg3200 all off", [] { eg3200_init_out(0x0F); }};
// Here the lower half moves up by 0x28000 while 0x8000 and above stay in base memory.
const CloneMode EGB{"eg3200 bank 2+", [] {
                      eg3200_init_out(0x0F);
                      mem_bank_base(0x0A);
                    }};
const CloneMode G3{"genie3s", [] { genie3s_init_out(0x100); }};
const CloneMode G3_2K{"genie3s 2k video", [] {
                        genie3s_init_out(0x100);
                        genie3s_sys_out(0x10);
                      }};
const CloneMode G3_NOIO{"genie3s no io", [] {
                          genie3s_init_out(0x100);
                          genie3s_sys_out(0x01);
                        }};
const CloneMode G3_PROT{"genie3s ram, low writes off", [] {
                          genie3s_init_out(0x100);
                          genie3s_sys_out(0x25);
                        }};
// With 0x140 the bank covers 0x4000 and up, moved by 0x10000, while 0 to 0x3FFF stay common. The
// next mode, 0x141, also banks the low part and makes 0xE000 and up common instead.
const CloneMode G3_BANK{"genie3s bank 1", [] {
                          genie3s_init_out(0x140);
                          genie3s_sys_out(0x05);
                        }};
const CloneMode G3_BANK_LOW{"genie3s bank 1 low", [] {
                              genie3s_init_out(0x141);
                              genie3s_sys_out(0x05);
                            }};
// Unlike the mode before it, reads at 0 give ROM. Writes still go underneath, to the banked RAM at
// 0x10000.
const CloneMode G3_BANK_ROM{"genie3s bank 1 low, rom", [] {
                              genie3s_init_out(0x141);
                              genie3s_sys_out(0x01);
                            }};
const CloneMode G3_GFX{"genie3s graphics", [] {
                         genie3s_init_out(0x100);
                         genie3s_sys_out(0x0B);
                       }};
const CloneMode G3_CHAR{"genie3s character programming", [] {
                          genie3s_init_out(0x102);
                          genie3s_sys_out(0x01);
                        }};
const CloneMode S80_0{"s80z plain", [] { s80z_out(0x00); }};
const CloneMode S80_F000{"s80z video f000", [] { s80z_out(0x05); }};
const CloneMode S80_B000{"s80z video b000", [] { s80z_out(0x07); }};
const CloneMode S80_RAM{"s80z ram", [] { s80z_out(0x08); }};
// The same port value 0x05 puts the video at 0xF000 without this setting and at 0x3900 with it.
// enter sets speedup back to 1 before the next mode.
const CloneMode S80_3900{"s80z banking kit video 3900", [] {
                           speedup = 4;
                           s80z_out(0x05);
                         }};
const CloneMode BANKING{"banking kit", [] {
                          speedup = 4;
                          sys_byte_out(0x10);
                        }};
const CloneMode LNW{"lnw80 hrg", [] {
                      speedup = 5;
                      sys_byte_out(0x08);
                    }};
const CloneMode TCS0{"tcs 00", [] { enter_tcs(0x00, 0); }};
const CloneMode TCS1{"tcs 01", [] { enter_tcs(0x01, 0); }};
const CloneMode TCS4{"tcs 04", [] { enter_tcs(0x04, 0); }};
const CloneMode TCS20{"tcs 20", [] { enter_tcs(0x20, 0); }};
const CloneMode TCS8{"tcs 08", [] { enter_tcs(0x08, 0); }};
// The rows fit a base of 0x10000 + bank * 0xC000 for 48 KB banks. Bank 5 starts at 0x10000 +
// 0x3C000 = 0x4C000, and bank 15 at 0x10000 + 0xB4000 = 0xC4000.
const CloneMode TCS80{"tcs 80 bank 5", [] { enter_tcs(0x80, 0x14); }};
const CloneMode TCS88{"tcs 88 bank 15", [] { enter_tcs(0x88, 0x3C); }};

constexpr Expect HRG(int i) {
  return {Reach::hrg, i};
}
constexpr Expect G3HRG(int i) {
  return {Reach::g3s_hrg, i};
}
constexpr Expect CHAR(int c, int line) {
  return {Reach::chargen, c * 16 + line};
}
constexpr Expect ALSO_RAM(int i) {
  return {Reach::also_ram, i};
}

struct CloneRow {
  const CloneMode& mode;
  int address;
  Expect read;
  Expect write;
};

// Rows of one mode stand together, because the sweep over the modes only compares each row with
// the one before it; a mode split into two groups would be swept twice. Where the read and write
// columns differ, a write passes beneath what is read, as with ROM over RAM on the EG 3200 at 0,
// or is dropped.
const CloneRow kCloneRows[] = {
    // Selector mode 0: the standard map, RAM at 0x3900-0x3BFF.
    {SEL0, 0x0000, ROM(0), NONE},
    {SEL0, 0x3800, KBD, NONE},
    {SEL0, 0x3900, RAM(0x3900), RAM(0x3900)},
    {SEL0, 0x3BFF, RAM(0x3BFF), RAM(0x3BFF)},
    {SEL0, 0x3C00, VID(0), VID(0)},
    // Mode 1: RAM except 0xF7E0-0xF7FF, the I/O area at 0x37E0-0x37FF.
    {SEL1, 0x0000, RAM(0), RAM(0)},
    {SEL1, 0x37ED, RAM(0x37ED), RAM(0x37ED)},
    {SEL1, 0x3C00, RAM(0x3C00), RAM(0x3C00)},
    {SEL1, 0xF7DF, RAM(0xF7DF), RAM(0xF7DF)},
    {SEL1, 0xF7E0, LATCH, LATCH},
    {SEL1, 0xF7ED, TRACK, TRACK},
    {SEL1, 0xF7FF, NONE, NONE},
    {SEL1, 0xF800, RAM(0xF800), RAM(0xF800)},
    {SEL1, 0xFFFF, RAM(0xFFFF), RAM(0xFFFF)},
    {SEL1B, 0x1000, RAM(0x19000), RAM(0x19000)},
    {SEL1B, 0x7FFF, RAM(0x1FFFF), RAM(0x1FFFF)},
    {SEL1B, 0x9000, RAM(0x9000), RAM(0x9000)},
    // Mode 2: RAM below 0x37E0, the I/O area to 0x3FFF, RAM above.
    {SEL2, 0x0000, RAM(0), RAM(0)},
    {SEL2, 0x37DF, RAM(0x37DF), RAM(0x37DF)},
    {SEL2, 0x37ED, TRACK, TRACK},
    {SEL2, 0x3800, KBD, NONE},
    {SEL2, 0x3900, RAM(0x3900), RAM(0x3900)},
    {SEL2, 0x3C00, VID(0), VID(0)},
    {SEL2, 0x4000, RAM(0x4000), RAM(0x4000)},
    // Mode 3: 0xF7E0-0xFFFF read the I/O area; writes go there and to RAM.
    {SEL3, 0x37ED, RAM(0x37ED), RAM(0x37ED)},
    {SEL3, 0xF7DF, RAM(0xF7DF), RAM(0xF7DF)},
    {SEL3, 0xF7ED, TRACK, ALSO_RAM(0xF7ED)},
    {SEL3, 0xFC00, VID(0), ALSO_RAM(0xFC00)},
    {SEL3, 0xFFFF, VID(0x3FF), ALSO_RAM(0xFFFF)},
    // Modes 4 and 5: RAM everywhere.
    {SEL4B, 0x0000, RAM(0), RAM(0)},
    {SEL4B, 0x37E0, RAM(0x37E0), RAM(0x37E0)},
    {SEL4B, 0x3C00, RAM(0x3C00), RAM(0x3C00)},
    {SEL4B, 0x8000, RAM(0x10000), RAM(0x10000)},
    {SEL5, 0x37EC, RAM(0x37EC), RAM(0x37EC)},
    {SEL5, 0xFFFF, RAM(0xFFFF), RAM(0xFFFF)},
    // Mode 6: the standard map, 0xC000-0xFFFF in 16 KB of the bank.
    {SEL6B, 0x0000, ROM(0), NONE},
    {SEL6B, 0x3C00, VID(0), VID(0)},
    {SEL6B, 0x8000, RAM(0x10000), RAM(0x10000)},
    {SEL6B, 0xC000, RAM(0x8000), RAM(0x8000)},
    {SEL6B, 0xFFFF, RAM(0xBFFF), RAM(0xBFFF)},
    {SEL6, 0xC000, RAM(0x0000), NONE},
    {SEL6, 0x8000, RAM(0x8000), RAM(0x8000)},
    // Mode 7: nothing.
    {SEL7, 0x0000, NONE, NONE},
    {SEL7, 0x3C00, NONE, NONE},
    {SEL7, 0x8000, NONE, NONE},
    {SEL7, 0xFFFF, NONE, NONE},
    // EG 64 MBA (33).
    {MBA_NONE, 0x0000, ROM(0), NONE},
    {MBA_NONE, 0x1000, ROM(0x1000), NONE},
    {MBA_NONE, 0x37ED, TRACK, TRACK},
    {MBA_NONE, 0x3800, KBD, NONE},
    {MBA_NONE, 0x3C00, VID(0), VID(0)},
    {MBA_NONE, 0x4000, RAM(0x4000), RAM(0x4000)},
    {MBA_R0, 0x1000, RAM(0x1000), NONE},
    {MBA_RW0, 0x1000, RAM(0x1000), RAM(0x1000)},
    {MBA_RW0, 0x2FFF, RAM(0x2FFF), RAM(0x2FFF)},
    {MBA_CLEARED, 0x1000, RAM(0x1000), NONE},
    {MBA_ALL, 0x0000, RAM(0), RAM(0)},
    {MBA_ALL, 0x3000, RAM(0x3000), RAM(0x3000)},
    {MBA_ALL, 0x35FF, RAM(0x35FF), RAM(0x35FF)},
    {MBA_ALL, 0x3600, RAM(0x3600), RAM(0x3600)},
    {MBA_ALL, 0x37ED, RAM(0x37ED), RAM(0x37ED)},
    {MBA_ALL, 0x3800, RAM(0x3800), RAM(0x3800)},
    {MBA_ALL, 0x3C00, RAM(0x3C00), RAM(0x3C00)},
    {MBA_ALL, 0x3FFF, RAM(0x3FFF), RAM(0x3FFF)},
    // Lubomir (34).
    {LUB0, 0x0000, ROM(0), NONE},
    {LUB0, 0x37ED, TRACK, TRACK},
    {LUB0, 0x3C00, VID(0), VID(0)},
    {LUB0, 0x8000, RAM(0x8000), RAM(0x8000)},
    {LUB40, 0x0000, RAM(0), NONE},
    {LUB40, 0x37DF, RAM(0x37DF), NONE},
    {LUB40, 0x37ED, TRACK, TRACK},
    {LUB80, 0x0000, ROM(0), RAM(0)},
    {LUB80, 0x37DF, NONE, RAM(0x37DF)},
    {LUB20, 0x37DF, NONE, NONE},
    {LUB20, 0x37E0, RAM(0x37E0), RAM(0x37E0)},
    {LUB20, 0x3800, RAM(0x3800), RAM(0x3800)},
    {LUB20, 0x3FFF, RAM(0x3FFF), RAM(0x3FFF)},
    {LUB10, 0x7FFF, RAM(0x7FFF), RAM(0x7FFF)},
    {LUB10, 0x8000, RAM(0x10000), RAM(0x10000)},
    {LUB10, 0xFFFF, RAM(0x17FFF), RAM(0x17FFF)},
    // EG 3200 (35): a clear bit enables an item.
    {EG0, 0x0000, ROM(0), RAM(0)},
    {EG0, 0x2FFF, ROM(0x2FFF), RAM(0x2FFF)},
    {EG0, 0x37E0, LATCH, LATCH},
    {EG0, 0x37ED, TRACK, TRACK},
    {EG0, 0x3800, KBD, RAM(0x3800)},
    {EG0, 0x3900, RAM(0x3900), RAM(0x3900)},
    {EG0, 0x3C00, VID(0), VID(0)},
    {EG0, 0x4000, VID(0x400), VID(0x400)},
    {EG0, 0x43FF, VID(0x7FF), VID(0x7FF)},
    {EG0, 0x4400, RAM(0x4400), CHAR(0xC0, 0)},
    {EG0, 0x4413, RAM(0x4413), CHAR(0xC1, 3)},
    {EG0, 0x47FF, RAM(0x47FF), CHAR(0xFF, 15)},
    {EG0, 0x4800, RAM(0x4800), RAM(0x4800)},
    {EG0, 0x8000, RAM(0x8000), RAM(0x8000)},
    {EGF, 0x0000, RAM(0), RAM(0)},
    {EGF, 0x37ED, RAM(0x37ED), RAM(0x37ED)},
    {EGF, 0x3800, RAM(0x3800), RAM(0x3800)},
    {EGF, 0x3C00, RAM(0x3C00), RAM(0x3C00)},
    {EGF, 0x4000, RAM(0x4000), RAM(0x4000)},
    {EGF, 0x4400, RAM(0x4400), RAM(0x4400)},
    {EGB, 0x0000, RAM(0x28000), RAM(0x28000)},
    {EGB, 0x7FFF, RAM(0x2FFFF), RAM(0x2FFFF)},
    {EGB, 0x8000, RAM(0x8000), RAM(0x8000)},
    // Genie III s (36).
    {G3, 0x0000, ROM(0), RAM(0)},
    {G3, 0x2FFF, ROM(0x2FFF), RAM(0x2FFF)},
    {G3, 0x3000, RAM(0x3000), RAM(0x3000)},
    {G3, 0x37E0, LATCH, LATCH},
    {G3, 0x37ED, TRACK, TRACK},
    {G3, 0x3800, KBD, RAM(0x3800)},
    {G3, 0x3900, RAM(0x3900), RAM(0x3900)},
    {G3, 0x3C00, VID(0), VID(0)},
    {G3, 0x3FFF, VID(0x3FF), VID(0x3FF)},
    {G3, 0x8000, RAM(0x8000), RAM(0x8000)},
    {G3, 0xFFFF, RAM(0xFFFF), RAM(0xFFFF)},
    {G3_2K, 0x3800, VID(0x400), VID(0x400)},
    {G3_2K, 0x3BFF, VID(0x7FF), VID(0x7FF)},
    {G3_2K, 0x3C00, VID(0), VID(0)},
    {G3_NOIO, 0x0000, ROM(0), RAM(0)},
    {G3_NOIO, 0x37ED, RAM(0x37ED), RAM(0x37ED)},
    {G3_NOIO, 0x3800, RAM(0x3800), RAM(0x3800)},
    {G3_NOIO, 0x3C00, RAM(0x3C00), RAM(0x3C00)},
    {G3_PROT, 0x0000, RAM(0), NONE},
    {G3_PROT, 0x2FFF, RAM(0x2FFF), NONE},
    {G3_PROT, 0x3000, RAM(0x3000), RAM(0x3000)},
    {G3_BANK, 0x0000, RAM(0), RAM(0)},
    {G3_BANK, 0x4000, RAM(0x14000), RAM(0x14000)},
    {G3_BANK, 0xDFFF, RAM(0x1DFFF), RAM(0x1DFFF)},
    {G3_BANK, 0xE000, RAM(0x1E000), RAM(0x1E000)},
    {G3_BANK_LOW, 0x0000, RAM(0x10000), RAM(0x10000)},
    {G3_BANK_LOW, 0x3FFF, RAM(0x13FFF), RAM(0x13FFF)},
    {G3_BANK_LOW, 0xE000, RAM(0xE000), RAM(0xE000)},
    {G3_BANK_ROM, 0x0000, ROM(0), RAM(0x10000)},
    {G3_GFX, 0x7FFF, RAM(0x7FFF), RAM(0x7FFF)},
    {G3_GFX, 0x8000, G3HRG(0), G3HRG(0)},
    {G3_GFX, 0x8841, G3HRG(0x841), G3HRG(0x841)},
    {G3_CHAR, 0x8000, RAM(0x8000), CHAR(video_pattern(0), 0)},
    {G3_CHAR, 0x8800, RAM(0x8800), CHAR(video_pattern(0), 1)},
    {G3_CHAR, 0xFFFF, RAM(0xFFFF), CHAR(video_pattern(0), 15)},
    // S80Z (37).
    {S80_0, 0x0000, ROM(0), NONE},
    {S80_0, 0x3C00, VID(0), VID(0)},
    {S80_0, 0x4000, RAM(0x4000), RAM(0x4000)},
    {S80_F000, 0x0000, ROM(0), NONE},
    {S80_F000, 0xEFFF, RAM(0xEFFF), RAM(0xEFFF)},
    {S80_F000, 0xF000, VID(0), VID(0)},
    {S80_F000, 0xF7FF, VID(0x7FF), VID(0x7FF)},
    {S80_F000, 0xF800, VID(0), VID(0)},
    {S80_F000, 0xFFFF, VID(0x7FF), VID(0x7FF)},
    {S80_B000, 0xAFFF, RAM(0xAFFF), RAM(0xAFFF)},
    {S80_B000, 0xB000, VID(0), VID(0)},
    {S80_B000, 0xC000, RAM(0xC000), RAM(0xC000)},
    {S80_RAM, 0x0000, RAM(0), RAM(0)},
    {S80_RAM, 0x37ED, RAM(0x37ED), RAM(0x37ED)},
    {S80_RAM, 0x3C00, RAM(0x3C00), RAM(0x3C00)},
    {S80_3900, 0x38FF, KBD, NONE},
    {S80_3900, 0x3900, VID(0), VID(0)},
    {S80_3900, 0x48FF, VID(0x7FF), VID(0x7FF)},
    {S80_3900, 0x4900, RAM(0x4900), RAM(0x4900)},
    // The port 0xFE kits.
    {BANKING, 0x0000, RAM(0), RAM(0)},
    {BANKING, 0x3C00, RAM(0x3C00), RAM(0x3C00)},
    {LNW, 0x0000, HRG(0), HRG(0)},
    {LNW, 0x1234, HRG(0x1234), HRG(0x1234)},
    {LNW, 0x3FFF, HRG(0x3FFF), HRG(0x3FFF)},
    {LNW, 0x4000, RAM(0x4000), RAM(0x4000)},
    {TCS0, 0x0000, ROM(0), RAM(0)},
    {TCS0, 0x2FFF, ROM(0x2FFF), RAM(0x2FFF)},
    {TCS0, 0x3000, RAM(0x3000), RAM(0x3000)},
    {TCS0, 0x3400, NONE, NONE},
    {TCS0, 0x37ED, TRACK, TRACK},
    {TCS0, 0x3800, KBD, NONE},
    {TCS0, 0x3C00, VID(0), VID(0)},
    {TCS0, 0x4000, RAM(0x4000), RAM(0x4000)},
    {TCS1, 0x0000, RAM(0), RAM(0)},
    {TCS1, 0x37ED, RAM(0x37ED), RAM(0x37ED)},
    {TCS1, 0x3C00, RAM(0x3C00), RAM(0x3C00)},
    {TCS4, 0x0000, RAM(0), RAM(0)},
    {TCS4, 0x37ED, TRACK, TRACK},
    {TCS20, 0x0000, ROM(0), NONE},
    {TCS20, 0x3000, RAM(0x3000), RAM(0x3000)},
    {TCS8, 0x0000, HRG(0), HRG(0)},
    {TCS8, 0x3FFF, HRG(0x3FFF), HRG(0x3FFF)},
    {TCS8, 0x4000, RAM(0x4000), RAM(0x4000)},
    {TCS80, 0x0000, RAM(0x4C000), RAM(0x4C000)},
    {TCS80, 0xBFFF, RAM(0x57FFF), RAM(0x57FFF)},
    {TCS80, 0xC000, RAM(0xC000), RAM(0xC000)},
    {TCS88, 0x0000, RAM(0xC4000), RAM(0xC4000)},
    {TCS88, 0xBFFF, RAM(0xCFFFF), RAM(0xCFFFF)},
};

class CloneMapTest : public MemoryTest {
 protected:
  // The clone settings are cleared before the base class runs, since its power_on would otherwise
  // build the map with a clone still active.
  void TearDown() override {
    speedup = 1;
    selector = 0;
    eg3200 = genie3s = 0;
    system_byte = 0;
    trs_disk_doubler = saved_doubler_;
    MemoryTest::TearDown();
  }
  // Read when the fixture is constructed, which is before SetUp and before a test can change the
  // doubler setting.
  int saved_doubler_ = trs_disk_doubler;
};

// Model I at power-on with the stores filled, then the mode entered.
void enter(const CloneMode& mode) {
  speedup = 1;
  selector = 0;
  genie3s = eg3200 = 0;
  power_on(M1);
  mode.enter();
}

TEST_F(CloneMapTest, EveryRowOfTheCloneMapsReadsAndWritesWhereTheMapSays) {
  for (const CloneRow& c : kCloneRows) {
    // Row keeps only a pointer to the text, so the string has to live as long as the row does. The
    // setup in the row is a filler: the checks do not use it, because enter has already set the
    // mode.
    const std::string name = std::string(c.mode.name) + " at " + std::to_string(c.address);
    const Row row{name.c_str(), M1, c.address, c.read, c.write};
    enter(c.mode);
    check_read(row);
    // The mode is entered afresh because the read check can leave device registers or screen cells
    // changed.
    enter(c.mode);
    check_write(row);
  }
}

TEST_F(CloneMapTest, FastPathEqualsFullMapInEveryCloneMode) {
  for (const CloneRow& c : kCloneRows) {
    // Sweeps each group of rows once, since a sweep depends on the mode and not on the row. The
    // first row is let through before the look at the row ahead of it, which would lie outside the
    // table.
    if (&c != kCloneRows && &c.mode == &(&c)[-1].mode) continue;
    enter(c.mode);
    expect_fast_equals_slow(c.mode.name);
  }
}

// --- Out-of-range values in a state file -----------------------------------------

// A part saved with one field out of range (as a damaged or crafted file
// would hold it) is refused as a whole, and the machine keeps its values.
TEST_F(CloneMapTest, StateFieldsOutOfRangeAreRefused) {
  // One field in one part of the state, with functions to set and get it. long long holds both the
  // signed and the unsigned 32-bit fields, so one table serves them all.
  struct Case {
    const char* name;
    int part;
    void (*set)(long long v);
    long long (*get)();
    long long bad;
  };
  // Several of the bad values come directly after the last good one, such as 0x4000 after 0x3FFF
  // for hrg_addr or 512 after row 511. They test the limit itself and not just some wild number.
  // The bank_base case starts inside memory, but a bank counted from there runs past the end.
  const Case cases[] = {
      {"memory_map between the Selector and the clones", STATE_PART_MEMORY,
       [](long long v) { memory_map = static_cast<int>(v); }, [] { return (long long)memory_map; },
       24},
      {"memory_map of no model", STATE_PART_MEMORY,
       [](long long v) { memory_map = static_cast<int>(v); }, [] { return (long long)memory_map; },
       99},
      {"system_byte", STATE_PART_MEMORY, [](long long v) { system_byte = static_cast<int>(v); },
       [] { return (long long)system_byte; }, 0x100},
      {"selector_reg", STATE_PART_MEMORY, [](long long v) { selector_reg = static_cast<int>(v); },
       [] { return (long long)selector_reg; }, -1},
      {"genie3s bank", STATE_PART_MEMORY, [](long long v) { genie3s = static_cast<int>(v); },
       [] { return (long long)genie3s; }, 0x200},
      {"eg3200", STATE_PART_MEMORY, [](long long v) { eg3200 = static_cast<int>(v); },
       [] { return (long long)eg3200; }, 0x100},
      {"bank_base whose bank leaves memory", STATE_PART_MEMORY,
       [](long long v) { bank_base = static_cast<std::uint32_t>(v); },
       [] { return (long long)bank_base; }, MEMORY_SIZE - 0x8000},
      {"supermem_hi neither half", STATE_PART_MEMORY,
       [](long long v) { supermem_hi = static_cast<std::uint32_t>(v); },
       [] { return (long long)supermem_hi; }, 0x4000},
      {"megamem_base past memory", STATE_PART_MEMORY,
       [](long long v) { megamem_base = static_cast<std::uint32_t>(v); },
       [] { return (long long)megamem_base; }, MEMORY_SIZE},
      {"grafyx_mode", STATE_PART_MAIN, [](long long v) { grafyx_mode = static_cast<int>(v); },
       [] { return (long long)grafyx_mode; }, 0x100},
      {"grafyx_enable", STATE_PART_MAIN, [](long long v) { grafyx_enable = static_cast<int>(v); },
       [] { return (long long)grafyx_enable; }, 2},
      {"grafyx_overlay", STATE_PART_MAIN, [](long long v) { grafyx_overlay = static_cast<int>(v); },
       [] { return (long long)grafyx_overlay; }, -1},
      {"grafyx_x", STATE_PART_MAIN, [](long long v) { grafyx_x = static_cast<int>(v); },
       [] { return (long long)grafyx_x; }, 256},
      {"grafyx_y past row 511", STATE_PART_MAIN,
       [](long long v) { grafyx_y = static_cast<int>(v); }, [] { return (long long)grafyx_y; },
       512},
      {"grafyx_xoffset", STATE_PART_MAIN, [](long long v) { grafyx_xoffset = static_cast<int>(v); },
       [] { return (long long)grafyx_xoffset; }, 128},
      {"grafyx_yoffset", STATE_PART_MAIN, [](long long v) { grafyx_yoffset = static_cast<int>(v); },
       [] { return (long long)grafyx_yoffset; }, 256},
      {"hrg_addr past 0x3FFF", STATE_PART_MAIN, [](long long v) { hrg_addr = static_cast<int>(v); },
       [] { return (long long)hrg_addr; }, 0x4000},
      {"hrg_enable", STATE_PART_MAIN, [](long long v) { hrg_enable = static_cast<int>(v); },
       [] { return (long long)hrg_enable; }, 3},
      {"lowe_le18", STATE_PART_MAIN, [](long long v) { lowe_le18 = static_cast<int>(v); },
       [] { return (long long)lowe_le18; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    enter(G3_BANK);  // a banked clone map
    const long long good = c.get();
    c.set(c.bad);
    FILE* f = scratch_file();
    ASSERT_NE(f, nullptr);
    trs_state_save_part(f, c.part);
    // The good value goes back before the load, so the bad one exists only in the file. If the
    // load took it, c.get() would show it.
    c.set(good);
    const int map = memory_map;
    const std::uint32_t base = bank_base;
    std::rewind(f);
    trs_state_load_failed = 0;
    // The load is expected to complain on stderr. The text is captured and thrown away to keep it
    // out of the test output.
    testing::internal::CaptureStderr();
    trs_state_load_part(f, c.part);
    testing::internal::GetCapturedStderr();
    std::fclose(f);
    EXPECT_NE(trs_state_load_failed, 0) << "the part was taken";
    EXPECT_EQ(c.get(), good);
    EXPECT_EQ(memory_map, map);
    EXPECT_EQ(bank_base, base);
    // Cleared so that the refusal expected here does not count as a failure in a later case or
    // test.
    trs_state_load_failed = 0;
  }
  lowe_le18 = 0;
}

}  // namespace
