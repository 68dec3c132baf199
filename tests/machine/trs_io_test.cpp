// Port map: routing per model and clone mode, the Model 4 control register
// bit by bit, the mode latch, the clock ports, the 6845 registers, the trace
// output and the state section.
#include "machine/trs_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "asm/io_maps.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_screen.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "state/trs_state_save.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "support/support.h"
#include "trs.h"

namespace {

// Read afresh at each call of fake_clock, so a test can change the time without installing the
// clock source again.
struct tm fake_now;
void fake_clock(struct tm* out) {
  *out = fake_now;
}

// Takes a calendar year and a month from 1, which struct tm wants as years since 1900 and months
// from 0: 2024 and 2 become 124 and 1. The weekday is stored as given, 0 for Sunday, and is not
// checked against the date.
struct tm make_time(int year, int month, int mday, int hour, int min, int sec, int wday) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_wday = wday;
  return t;
}

// The port code works on global variables, so the fixture clears them before a test and puts the
// model and speed kit back afterwards. SetUp selects no model: a test calls machine() first, and
// may call it again to start over with another one.
class IoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_model_ = trs_model;
    saved_speedup_ = speedup;
    eg3200 = genie3s = 0;
    supermem = megamem = huffman = hypermem = lubomir = selector = 0;
    trs_io_debug_flags = 0;
    ctrlimage = 0;
    // Bit 3 set selects the normal character set; 0 would mean the alternate one.
    modeimage = 8;
    modesel = 0;
    rtc_reg = 0;
    cursor_pos = start_addr = cursor_csr = cursor_cer = cursor_vis = 0;
    max_raster = 0;
    interlaced = 0;
    currentmode = 0;
    text80x24 = 0;
    joystate = 0;
    interrupt_latch = 0;
    nmi_latch = 0;
  }
  void TearDown() override {
    // The fake clock is taken out here so that it cannot reach a later test. The options are
    // cleared before machine() rebuilds the memory, which thus comes up without them.
    trs_io_set_clock_source(nullptr);
    eg3200 = genie3s = 0;
    supermem = megamem = huffman = hypermem = 0;
    trs_io_debug_flags = 0;
    speedup = saved_speedup_;
    machine(saved_model_);
  }

  // The memory part of a power-on of `model`, as the reset leaves it.
  static void machine(int model) {
    trs_model = model;
    mem_reset();
    mem_clear(1);
    mem_remap();
    mem_video_clear();
    if (model == 1) mem_model1_reset();
    // The filler 0xC9 lets a test tell ROM from RAM by reading one byte.
    for (int i = 0; i < 0x3800; i++) rom_write(i, 0xC9);
    trs_rom_size = 0x3800;
    mem_refresh_map();
    // The control port acts on changed bits only, so a value left from an earlier case would hide
    // the effect of the next OUT.
    ctrlimage = 0;
  }

  // The hard-disk controller after a power-on with no image: present, its
  // registers cleared.
  static void empty_hard_disk() {
    for (int d = 0; d < TRS_HARD_DRIVES; d++) trs_hard_remove(d);
    trs_hard_init(1);
  }

  int saved_model_ = 1;
  int saved_speedup_ = 1;
};

// --- Model 4 control register --------------------------------------------------

TEST_F(IoTest, ControlRegisterBitsActOneByOne) {
  // The state expected after a single OUT to a freshly reset Model 4; the two offsets are those of
  // bank_offset[0] and bank_offset[1].
  struct Case {
    const char* name;
    int value;
    int video_ram;
    int lower_offset, upper_offset;
    int inverse;
    int text80;
    int map;
  };
  // Each value sets one field and leaves the others 0, so an effect in a foreign column shows a
  // wrongly decoded bit. The map number is 64 plus bits 0-1: 0x02 gives 66, 0x03 gives 67.
  const Case cases[] = {
      {"bit 7 video page", 0x80, 0x4000, 0, 0, 0, 0, 64},
      {"bits 4-6 bank 2", 0x20, 0x3C00, 0, 0x8000, 0, 0, 64},
      {"bits 4-6 bank 6", 0x60, 0x3C00, 0x10000, 0, 0, 0, 64},
      {"bit 3 inverse", 0x08, 0x3C00, 0, 0, 1, 0, 64},
      {"bit 2 80x24", 0x04, 0x3C00, 0, 0, 0, 1, 64},
      {"bits 0-1 map 2", 0x02, 0x3C00, 0, 0, 0, 0, 66},
      {"bits 0-1 map 3", 0x03, 0x3C00, 0, 0, 0, 0, 67},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine(4);
    // machine() does not assign these two itself, so the inverse and 80 x 24 cases would otherwise
    // leak into the next row.
    currentmode = 0;
    text80x24 = 0;
    z80_out(0x84, c.value);
    EXPECT_EQ(ctrlimage, c.value);
    EXPECT_EQ(video_ram, c.video_ram);
    EXPECT_EQ(bank_offset[0], c.lower_offset);
    EXPECT_EQ(bank_offset[1], c.upper_offset);
    EXPECT_EQ((currentmode & INVERSE) != 0, c.inverse != 0);
    EXPECT_EQ(text80x24, c.text80);
    EXPECT_EQ(memory_map, c.map);
  }
}

TEST_F(IoTest, ControlRegisterActsOnlyOnChangedBits) {
  machine(4);
  // 0x06 is map 2 together with the 80 x 24 bit, so both effects must appear.
  z80_out(0x87, 0x06);  // any of 0x84-0x87
  EXPECT_EQ(memory_map, 66);
  EXPECT_EQ(text80x24, 1);
  // The same value again calls nothing: undo the effects behind its back.
  text80x24 = 0;
  // ctrlimage still holds 0x06 while the map is put back by hand; a handler that ignored the latch
  // would switch to 66 again.
  memory_map = 64;
  mem_refresh_map();
  z80_out(0x84, 0x06);
  EXPECT_EQ(text80x24, 0);
  EXPECT_EQ(memory_map, 64);
  // Changing only bit 2 calls only the 80 x 24 switch.
  z80_out(0x84, 0x02);
  EXPECT_EQ(text80x24, 0);
  // 0x06 and 0x02 differ in bit 2 alone, so the map set by hand must stay although the new value
  // asks for map 2.
  EXPECT_EQ(memory_map, 64) << "the map bits did not change and must not act";
  EXPECT_EQ(ctrlimage, 0x02);
}

TEST_F(IoTest, ControlRegisterIsIgnoredOnTheModelIII) {
  machine(3);
  // On a Model 4 this value would select the second video page and map 3; here neither the effects
  // nor the latch may follow.
  z80_out(0x84, 0x83);
  EXPECT_EQ(memory_map, 48);
  EXPECT_EQ(video_ram, 0x3C00);
  EXPECT_EQ(ctrlimage, 0);
}

TEST_F(IoTest, Model4PBootRomPortSwitchesTheMap) {
  machine(5);
  z80_out(0x9C, 1);
  // The Model 4P maps start at 80, and the boot ROM adds 4 to the number: 84 with it, 80 without.
  EXPECT_EQ(memory_map, 84);
  EXPECT_EQ(z80_in(0x9C), 1);
  EXPECT_EQ(mem_read(0x0000), 0xC9) << "the boot ROM is visible";
  z80_out(0x9C, 0);
  EXPECT_EQ(memory_map, 80);
  EXPECT_EQ(z80_in(0x9F), 0);
  // Written straight to RAM, past the map, so that the read below shows whether the ROM has really
  // gone.
  memory[0] = 0x11;
  EXPECT_EQ(mem_read(0x0000), 0x11);
  mem_write(0x0000, 0x22);
  EXPECT_EQ(memory[0], 0x11) << "map 0 drops writes below 0x3C00";
  // The control register still picks the map with the boot ROM out: 80 + 1 = 81, where low writes
  // reach RAM.
  z80_out(0x84, 1);
  EXPECT_EQ(memory_map, 81);
  mem_write(0x0000, 0x22);
  EXPECT_EQ(memory[0], 0x22);
  // Not a 4P: the port is absent.
  machine(4);
  z80_out(0x9C, 1);
  EXPECT_EQ(memory_map, 64);
  EXPECT_EQ(z80_in(0x9C), 0xFF);
}

// A guest program (io_maps.asm) switches the Model 4 maps with OUT and moves
// the bytes at 4100h through the processor.
constexpr auto& guest_maps = guest_io_maps::bytes;

TEST_F(IoTest, GuestProgramSwitchesMapsThroughThePorts) {
  // The run loop's pacing must not sleep in a test.
  const trs_host_ticks_func ticks = trs_host_ticks;
  const trs_host_delay_func delay = trs_host_delay;
  // Replaces the host's tick and delay hooks, which are put back at the end of the test.
  pelion_support::use_fake_clock();
  machine(4);
  // The guest reads this ROM byte and the key state below and stores them at 0x4201 and 0x4200,
  // which proves that the ROM and the keyboard were mapped when it looked.
  rom_write(0x0000, 0x5E);
  keystate[0] = 0x01;
  pelion_support::load_guest(0x4000, guest_maps, sizeof guest_maps);
  std::memcpy(&memory[0x4100], "ABCD", 4);
  z80_reset();
  z80_state.pc.word = 0x4000;
  // The limit of 40 runs turns a guest that goes astray into a failed check instead of an endless
  // loop.
  for (int i = 0; i < 40 && z80_state.pc.word != guest_io_maps::DONE; i++) z80_run(-1);
  ASSERT_EQ(z80_state.pc.word, guest_io_maps::DONE) << "the program did not reach its HALT";
  EXPECT_EQ(std::memcmp(video, "ABCD", 4), 0);
  trs_screen_fix_looks();  // as the screen does before it draws
  EXPECT_EQ(std::memcmp(trs_screen, "ABCD", 4), 0) << "video writes through LDIR redraw";
  EXPECT_EQ(memory[0xF800], 0xFF) << "the copy went to RAM instead of video";
  EXPECT_EQ(memory[0x4200], 0x01);
  EXPECT_EQ(memory[0x4201], 0x5E);
  // The guest must leave through map 0, with the control register back at 0.
  EXPECT_EQ(memory_map, 64);
  EXPECT_EQ(ctrlimage, 0);
  keystate[0] = 0;
  trs_host_ticks = ticks;
  trs_host_delay = delay;
}

// --- Mode latch and cassette ports -------------------------------------------

TEST_F(IoTest, ModeLatchSetsWidthAlternateSetAndSpeed) {
  machine(4);
  speedup = 0;
  z80_out(0xEC, 0x04);  // wide, alternate set (bit 3 clear)
  EXPECT_EQ(modeimage, 0x04);
  EXPECT_TRUE(currentmode & EXPANDED);
  EXPECT_TRUE(currentmode & ALTERNATE);
  z80_out(0xEF, 0x08);
  EXPECT_FALSE(currentmode & EXPANDED);
  EXPECT_FALSE(currentmode & ALTERNATE);

  // Both clock rates are learnt from the timer itself, so the check needs no fixed numbers, only
  // that bit 6 of the port selects the same two.
  trs_timer_speed(0x40);
  const float fast = z80_state.clockMHz;
  trs_timer_speed(0x00);
  const float slow = z80_state.clockMHz;
  // If the rates were equal, the two comparisons below would prove nothing.
  ASSERT_NE(fast, slow);
  z80_out(0xEC, 0x48);
  EXPECT_EQ(z80_state.clockMHz, fast);
  z80_out(0xEC, 0x08);
  EXPECT_EQ(z80_state.clockMHz, slow);
}

TEST_F(IoTest, ModeLatchLeavesTheSpeedToTheHolmesKitOnTheModelIII) {
  machine(3);
  speedup = 2;
  // A value set by hand: bit 6 of the OUT below would replace it if the port still controlled the
  // speed. The latch itself must take the byte all the same.
  z80_state.clockMHz = 3.5f;
  z80_out(0xEC, 0xC0);
  EXPECT_EQ(z80_state.clockMHz, 3.5f);
  EXPECT_EQ(modeimage, 0xC0);
}

TEST_F(IoTest, ModelIIICassettePortShowsTheModeLatch) {
  machine(3);
  // 0xDB without bits 0 and 7 is 0x5A.
  z80_out(0xEC, 0xDB);  // bits 0 and 7 are not shown
  EXPECT_EQ(z80_in(0xFF), 0x5A);
  EXPECT_EQ(z80_in(0xFD), 0x5A);
  EXPECT_EQ(z80_in(0xFC), 0x5A);
  EXPECT_EQ(z80_in(0xFE), 0xFF);
}

TEST_F(IoTest, ModelIPortFFCarriesTheWidthBit) {
  machine(1);
  EXPECT_EQ(z80_in(0xFF), 0x7F);
  z80_out(0xFF, 0x08);
  EXPECT_EQ(modesel, 1);
  EXPECT_TRUE(currentmode & EXPANDED);
  // Bit 6 reads inverted: it is clear while the wide mode is on, so 0x7F becomes 0x3F.
  EXPECT_EQ(z80_in(0xFF), 0x3F);
  z80_out(0xFF, 0x00);
  EXPECT_EQ(z80_in(0xFF) & 0x40, 0x40);
  EXPECT_FALSE(currentmode & EXPANDED);
}

// --- Routing tables ------------------------------------------------------------------

TEST_F(IoTest, ModelIIIAnd4DevicePorts) {
  for (int model : {3, 4, 5}) {
    SCOPED_TRACE(model);
    machine(model);
    // The Model III and 4 latches read inverted, so one pending source shows as a single 0 bit.
    // Port 0xE0 must be read before 0xEC, since the latter clears the timer bit.
    interrupt_latch = M3_TIMER_BIT;
    EXPECT_EQ(z80_in(0xE0), static_cast<std::uint8_t>(~M3_TIMER_BIT));
    EXPECT_EQ(z80_in(0xEC), 0xFF);
    EXPECT_EQ(interrupt_latch & M3_TIMER_BIT, 0) << "reading the mode port acknowledges the timer";
    nmi_latch = M3_DISK_BIT;
    EXPECT_EQ(z80_in(0xE4), static_cast<std::uint8_t>(~M3_DISK_BIT));
    EXPECT_EQ(z80_in(0xE5), 0xFF);
    z80_out(0xE2, 0x24);
    EXPECT_EQ(interrupt_mask, 0x24);
    z80_out(0xE6, 0x40);
    EXPECT_EQ(nmi_mask & 0x40, 0x40);
    z80_out(0xF1, 0x37);
    EXPECT_EQ(z80_in(0xF1), 0x37);
    EXPECT_EQ(trs_disk_track_read(), 0x37);
    z80_out(0xF2, 0x05);
    EXPECT_EQ(z80_in(0xF2), trs_disk_sector_read());
    // The printer status 0x30 is combined with the control register's value: 0x3A.
    ctrlimage = 0x0A;
    EXPECT_EQ(z80_in(0xF8), 0x30 | 0x0A);
    empty_hard_disk();
    // The byte is read back both straight from the controller and through the port, so a wrong
    // route in either direction shows.
    z80_out(0xCA, 0x5A);
    EXPECT_EQ(trs_hard_in(0xCA), 0x5A) << "the hard disk's sector count";
    EXPECT_EQ(z80_in(0xCA), 0x5A);
    EXPECT_EQ(z80_in(0xCF), 0x51) << "no image: error status";
    EXPECT_EQ(z80_in(0xE8), 0xFF) << "no serial device";
    EXPECT_EQ(z80_in(0x43), 0xFF) << "no SuperMem fitted";
    EXPECT_EQ(z80_in(0x55), 0xFF);
    // The joystick reads inverted as well: 0x10 gives 0xEF.
    joystate = 0x10;
    EXPECT_EQ(z80_in(0x00), 0xEF);
  }
}

TEST_F(IoTest, ReadingTheDriveSelectPortTogglesTheCp500FlipFlop) {
  machine(4);
  // Each 2 KB block is filled with its own number, so the byte at 0x0000 tells which block is
  // mapped there. The flip-flop turns address bit 11 over, which brings block 1 from 0x0800; a
  // second read brings block 0 back.
  for (int i = 0; i < 0x4000; i++) rom_write(i, i >> 11);
  trs_rom_size = 0x3800;
  mem_refresh_map();
  EXPECT_EQ(z80_in(0xF4), 0);
  EXPECT_EQ(m_a11_flipflop, 1);
  EXPECT_EQ(mem_read(0x0000), 1);
  EXPECT_EQ(z80_in(0xF7), 0);
  EXPECT_EQ(m_a11_flipflop, 0);
  EXPECT_EQ(mem_read(0x0000), 0);
}

// --- Clone-only decodes act only where the hardware is ----------------------------

constexpr int SUPERMEM = 1, HUFFMAN = 2, HYPERMEM = 4, MEGAMEM = 8;

// A multiplicative hash, keeping the top byte: 0, 1 and 2 give 0x00, 0x9E and 0x3C. Plain counting
// would repeat every 256 bytes and make shifted banks look the same at the sample points.
std::uint8_t scatter(std::uint32_t i) {
  return static_cast<std::uint8_t>((i * 2654435761u) >> 24);
}

// What the guest can see of the memory mapping: a byte from every 1 KB and
// the bank registers.
std::vector<std::uint32_t> mapping_fingerprint() {
  std::vector<std::uint32_t> v;
  // 64 samples, from 0x0010 to 0xFC10. The registers are added because a bank register can change
  // while its bank is not mapped in, which no memory read would show.
  for (int a = 0x10; a < 0x10000; a += 0x400) v.push_back(static_cast<std::uint32_t>(mem_read(a)));
  for (std::uint32_t r :
       {static_cast<std::uint32_t>(m_a11_flipflop), bank_base,
        static_cast<std::uint32_t>(supermem_base), static_cast<std::uint32_t>(megamem_addr),
        megamem_base, static_cast<std::uint32_t>(bank_offset[0]),
        static_cast<std::uint32_t>(bank_offset[1])}) {
    v.push_back(r);
  }
  return v;
}

TEST_F(IoTest, CloneAndBoardDecodesActOnlyWhereTheHardwareIs) {
  struct Case {
    const char* what;
    int model;
    int kit;
    int boards;      // options switched on
    bool cp500_rom;  // a 16 KB ROM image instead of a 14 KB one
    bool in;         // IN (else OUT value)
    int port, value;
    bool changes;     // the access changes the mapping or a bank register
    int in_result;    // for IN, -1: not checked
    // Compares the machine with the options on against the same machine without them, before any
    // port access.
    bool board_idle;  // the options fit nothing here: the machine reads as without them
  };
  // Rows come in pairs where possible: the model or kit that has the port, where the access must
  // act, and one that lacks it, where it must leave the mapping alone.
  const Case cases[] = {
      // The CP-500 flip-flop, which only the CP-500's 16 KB ROM comes with.
      {"Model III, 14 KB ROM, IN 0xF4", 3, 0, 0, false, true, 0xF4, 0, false, 0, false},
      {"Model 4, 14 KB ROM, IN 0xF5", 4, 0, 0, false, true, 0xF5, 0, false, 0, false},
      {"Model III, CP-500 ROM, IN 0xF4", 3, 0, 0, true, true, 0xF4, 0, true, 0, false},
      {"Model 4, CP-500 ROM, IN 0xF6", 4, 0, 0, true, true, 0xF6, 0, true, 0, false},
      // After a power-on the flip-flop follows the ROM loaded then.
      {"Model 4P, 14 KB ROM, IN 0xF7", 5, 0, 0, false, true, 0xF7, 0, false, 0, false},
      {"Model I, 16 KB ROM, IN 0xF4 (stringy port)", 1, 0, 0, true, true, 0xF4, 0, false, 0xFF,
       false},
      // SuperMem: Model I and III.
      {"Model I SuperMem, OUT 0x43", 1, 0, SUPERMEM, false, false, 0x43, 1, true, -1, false},
      {"Model III SuperMem, OUT 0x43", 3, 0, SUPERMEM, false, false, 0x43, 1, true, -1, false},
      {"Model 4 with the SuperMem option, OUT 0x43", 4, 0, SUPERMEM, false, false, 0x43, 1, false,
       -1, true},
      {"Model 4P with the SuperMem option, IN 0x43", 5, 0, SUPERMEM, false, true, 0x43, 0, false,
       0xFF, true},
      {"Model III SuperMem, IN 0x94 (Huffman port)", 3, 0, SUPERMEM, false, true, 0x94, 0, false,
       0xFF, false},
      // Huffman and HyperMem: Model 4 and 4P.
      {"Model 4 Huffman, OUT 0x94", 4, 0, HUFFMAN, false, false, 0x94, 2, true, -1, false},
      {"Model 4P Huffman, IN 0x94", 5, 0, HUFFMAN, false, true, 0x94, 0, false, 1, false},
      {"Model 4 without Huffman, IN 0x94", 4, 0, 0, false, true, 0x94, 0, false, 0xFF, false},
      {"Model III with the Huffman option, OUT 0x94", 3, 0, HUFFMAN, false, false, 0x94, 2, false,
       -1, true},
      {"Model 4 HyperMem, OUT 0x90", 4, 0, HYPERMEM, false, false, 0x90, 4, true, -1, false},
      {"Model III with the HyperMem option, OUT 0x90", 3, 0, HYPERMEM, false, false, 0x90, 4, false,
       -1, true},
      // Port 0x7E is the TCS SpeedMaster's own bank register, whatever else is fitted.
      {"Model I TCS kit with the Huffman option, OUT 0x7E", 1, 6, HUFFMAN, false, false, 0x7E, 4,
       true, -1, true},
      {"Model I TCS kit and SuperMem, OUT 0x7E", 1, 6, SUPERMEM, false, false, 0x7E, 4, true, -1,
       false},
      {"Model I TCS kit and SuperMem, IN 0x7E", 1, 6, SUPERMEM, false, true, 0x7E, 0, false, 0,
       false},
      {"Model I Archbold kit, OUT 0x7E", 1, 1, 0, false, false, 0x7E, 4, false, -1, false},
      // MegaMem: Model III, 4 and 4P.
      {"Model III MegaMem, OUT 0x51", 3, 0, MEGAMEM, false, false, 0x51, 0x45, true, -1, false},
      {"Model 4P MegaMem, OUT 0x62", 5, 0, MEGAMEM, false, false, 0x62, 0x85, true, -1, false},
      {"Model I with the MegaMem option, OUT 0x51", 1, 0, MEGAMEM, false, false, 0x51, 0x45, false,
       -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    speedup = c.kit;
    // Cleared before machine(), so that the reset and the bare fingerprint below see no board from
    // the row before.
    supermem = huffman = hypermem = megamem = 0;
    machine(c.model);
    // Filled after machine(), which clears the memory.
    for (std::uint32_t i = 0; i < MEMORY_SIZE; i++) memory[i] = scatter(i);
    // The XOR makes a SuperMem byte differ from the main memory byte at the same index, so
    // swapping one for the other shows.
    for (std::uint32_t i = 0; i < SUPERMEM_SIZE; i++) supermem_ram[i] = scatter(i) ^ 0x5A;
    // trs_rom_size stays 0x3800 either way; the CP-500 image differs by its contents, which run on
    // to 0x3FFF.
    if (c.cp500_rom) {
      for (int i = 0; i < 0x4000; i++) rom_write(i, scatter(static_cast<std::uint32_t>(i) * 3));
    }
    mem_refresh_map();
    const std::vector<std::uint32_t> bare = mapping_fingerprint();
    supermem = (c.boards & SUPERMEM) != 0;
    huffman = (c.boards & HUFFMAN) != 0;
    hypermem = (c.boards & HYPERMEM) != 0;
    megamem = (c.boards & MEGAMEM) != 0;
    // The options were assigned directly, so the map has to be rebuilt for them to count.
    mem_refresh_map();
    // Gives the Huffman port a known bank, which the IN row expects back as 1. Done before the
    // fingerprint, so it does not count as a change, while the later OUT of 2 does.
    if (huffman && c.model >= 4) z80_out(0x94, 1);
    const std::vector<std::uint32_t> before = mapping_fingerprint();
    if (c.board_idle) {
      EXPECT_EQ(before, bare) << "an option that fits nothing changed the map";
    }
    if (c.in) {
      const int got = z80_in(c.port);
      if (c.in_result >= 0) {
        EXPECT_EQ(got, c.in_result);
      }
    } else {
      z80_out(c.port, c.value);
    }
    // Checked for IN as well, because reading 0xF4-0xF7 with the CP-500 ROM toggles the flip-flop.
    EXPECT_EQ(mapping_fingerprint() != before, c.changes);
  }
  speedup = 0;
  machine(3);
  supermem = huffman = 1;  // options for two models: port 0x43 reaches the SuperMem
  mem_refresh_map();
  z80_out(0x43, 3);
  EXPECT_EQ(supermem_base, 3 * 0x8000);
  EXPECT_EQ(bank_base, 0x10000u);
  EXPECT_EQ(z80_in(0x43), 3);
}

TEST_F(IoTest, ExpansionBoardPortsNeedTheBoard) {
  machine(4);
  // With the board this would give 3 * 0x10000; without it the base stays at its power-on value.
  z80_out(0x94, 3);
  EXPECT_EQ(bank_base, 0x10000u) << "Huffman port without the board";
  huffman = 1;
  // With bank command 3 the upper offset equals bank_base, so the port's value 3 must show as
  // 0x30000 in both.
  z80_out(0x84, 0x30);  // bank command 3
  z80_out(0x94, 3);
  EXPECT_EQ(bank_base, 0x30000u);
  EXPECT_EQ(bank_offset[1], 0x30000);
  EXPECT_EQ(z80_in(0x94), 3);
  huffman = 0;

  machine(4);
  hypermem = 1;
  z80_out(0x90, 0x04);
  // HyperMem counts in 32 KB steps behind the first two: value 4 gives 6 * 0x8000 = 0x30000.
  EXPECT_EQ(bank_base, static_cast<std::uint32_t>((4 + 2) * 0x8000));
  hypermem = 0;

  machine(3);
  z80_out(0x51, 0x45);
  EXPECT_EQ(megamem_addr, 0) << "MegaMem port without the board";
  megamem = 1;
  // The top bits of 0x45 place the window at 0x4000 and the low bits choose page 5: (68 + 64 + 5)
  // * 0x4000 = 0x224000.
  z80_out(0x51, 0x45);
  EXPECT_EQ(megamem_addr, 0x4000);
  EXPECT_EQ(megamem_base, static_cast<std::uint32_t>((0x44 + 64 + 5) * 0x4000));
  z80_out(0x50, 0);
  EXPECT_EQ(megamem_addr, 0);
  megamem = 0;

  machine(3);
  supermem = 1;
  z80_out(0x43, 3);
  EXPECT_EQ(supermem_base, 3 * 0x8000);
  EXPECT_EQ(z80_in(0x43), 3);
  supermem = 0;
}

TEST_F(IoTest, ModelIPorts) {
  machine(1);
  speedup = 0;
  EXPECT_EQ(z80_in(0xFD), 0x30) << "printer status";
  EXPECT_EQ(z80_in(0xF0), 0xFF) << "no stringy drive";
  EXPECT_EQ(z80_in(0xDF), 0) << "EG 64 MBA reset";
  EXPECT_EQ(z80_in(0xFE), 0xFF);
  EXPECT_EQ(z80_in(0xE0), 0xFF) << "no interrupt latch port on the Model I";
  EXPECT_EQ(z80_in(0x7E), 0xFF);
  // 6845 register select and data for kits 0-4 only.
  z80_out(0x10, 14);
  EXPECT_EQ(ctrlimage, 14);
  z80_out(0x11, 0x12);
  EXPECT_EQ(cursor_pos, 0x1200);
  // The second port pair reaches the same registers: it adds the low byte 0x34 to the high byte
  // 0x12 written through 0x10 and 0x11.
  z80_out(0xD0, 15);
  z80_out(0xD1, 0x34);
  EXPECT_EQ(cursor_pos, 0x1234);
  speedup = 5;
  z80_out(0x10, 9);
  // Register 15 is still selected from the write to 0xD0, so the select port did nothing with kit
  // 5.
  EXPECT_EQ(ctrlimage, 15);
  EXPECT_EQ(z80_in(0xDF), 0xFF) << "no EG 64 MBA with the LNW80 kit";
}

TEST_F(IoTest, ModelIEg3200PortNeedsASmallRom) {
  machine(1);
  speedup = 0;
  // A 12 KB ROM is too large; the tests that do enter these modes set 0x2000.
  trs_rom_size = 0x3000;
  z80_out(0xFA, 0x01);
  EXPECT_EQ(eg3200, 0);
  EXPECT_EQ(memory_map, 16);
  z80_out(0xF9, 0x01);
  EXPECT_EQ(genie3s, 0);
}

// The clone and kit maps entered through their ports, as a guest enters
// them; what each map row reaches is in the memory tests.
TEST_F(IoTest, CloneAndKitPortsSwitchTheirMaps) {
  machine(1);
  speedup = 0;
  // RAM beneath the ROM: a read gives 0x11 once the RAM is mapped in and 0xC9 while the ROM is.
  memory[0x1000] = 0x11;
  z80_out(0xDF, 0x00);  // EG 64 MBA: reads of 0x0000-0x2FFF from RAM
  EXPECT_EQ(memory_map, 33);
  EXPECT_EQ(mem_read(0x1000), 0x11);
  mem_write(0x1000, 0x22);
  EXPECT_EQ(memory[0x1000], 0x11) << "the write bit is still clear";
  z80_out(0xDF, 0x01);
  mem_write(0x1000, 0x22);
  EXPECT_EQ(memory[0x1000], 0x22);
  // With bit 4 added to the write bit the store no longer reaches this RAM byte, which keeps 0x22.
  z80_out(0xDF, 0x11);
  mem_write(0x1000, 0x33);
  EXPECT_EQ(memory[0x1000], 0x22);
  // Reading the port is the way out of this mode: the map and system_byte return to their starting
  // values.
  EXPECT_EQ(z80_in(0xDF), 0);
  EXPECT_EQ(memory_map, 16);
  EXPECT_EQ(system_byte, 0);
  EXPECT_EQ(mem_read(0x1000), 0xC9) << "the ROM again";

  machine(1);
  lubomir = 1;
  z80_out(0xC0, 0xF0);
  EXPECT_EQ(memory_map, 34);
  EXPECT_EQ(system_byte, 0xF0);
  z80_out(0xFF, 0xFF);  // the cassette port passes bits 5-7 only
  EXPECT_EQ(system_byte, 0xE0);
  lubomir = 0;

  machine(1);
  selector = 1;
  z80_out(0x3F, 0x1B);
  EXPECT_EQ(memory_map, 19);
  EXPECT_EQ(selector_reg, 0x1B);
  EXPECT_EQ(bank_base, 0x18000u);
  selector = 0;

  machine(1);
  speedup = 0;
  z80_out(0xD2, 0x05);  // S80Z, video at 0xF000
  EXPECT_EQ(memory_map, 37);
  EXPECT_EQ(video_ram, 0xF000);
  speedup = 4;
  // Bit 4 of the value lands in bit 3 of system_byte: 0x05 becomes 0x0D, and the 0x00 below takes
  // it back to 0x05.
  z80_out(0xFE, 0x10);  // in the S80Z map only bit 3 follows bit 4
  EXPECT_EQ(system_byte, 0x0D);
  EXPECT_EQ(memory_map, 37);
  z80_out(0xFE, 0x00);
  EXPECT_EQ(system_byte, 0x05);

  machine(1);
  speedup = 6;
  supermem = 1;
  z80_out(0x43, 2);
  z80_out(0x7E, 0x3C);
  EXPECT_EQ(supermem_base, 2 * 0x8000) << "port 0x7E is the kit's, not the SuperMem's";
  EXPECT_EQ(bank_base, tcs_bank_base(0x3C));
  EXPECT_EQ(z80_in(0x7E), 0x3C);
  supermem = 0;

  // The 48 KB windows of the TCS settings never overlap and stay in memory.
  for (int a = 0; a < 16; a++) {
    for (int b = a + 1; b < 16; b++) {
      // The bank number sits in bits 2-5 of the port value, hence the shift by 2. Two starts at
      // least 0xC000 apart leave no shared byte between 48 KB windows.
      const std::uint32_t lo = tcs_bank_base(std::min(a, b) << 2);
      const std::uint32_t hi = tcs_bank_base(std::max(a, b) << 2);
      EXPECT_GE(hi - lo, 0xC000u);
    }
    // Keeps the windows clear of the first 64 KB, the machine's base memory.
    EXPECT_GE(tcs_bank_base(a << 2), 0x10000u);
    EXPECT_LE(tcs_bank_base(a << 2) + 0xC000u, static_cast<std::uint32_t>(MEMORY_SIZE));
  }

  machine(1);
  speedup = 0;
  trs_rom_size = 0x2000;
  z80_out(0xFA, 0x0E);  // EG 3200 with its ROM on
  EXPECT_EQ(memory_map, 35);
  EXPECT_EQ(eg3200, 0x0E);
  EXPECT_EQ(trs_disk_doubler, 1);
  // The low bits give a 64 KB bank and bit 3 its upper half: 3 * 0x10000 + 0x8000 = 0x38000.
  z80_out(0x28, 0x0B);
  EXPECT_EQ(bank_base, 0x38000u);
  z80_out(0x28, 0x08);
  EXPECT_EQ(bank_base, 0u) << "bank 0 is the base memory, bit 3 or not";
  eg3200 = 0;

  machine(1);
  speedup = 0;
  trs_rom_size = 0x2000;
  z80_out(0xF9, 0x00);  // Genie III s, bank 0: still marked by bit 8
  EXPECT_EQ(memory_map, 36);
  EXPECT_EQ(genie3s, 0x100);
  // Bits 6-7 are the bank: 0x40 selects bank 1 at 0x10000, 0xC0 bank 3 at 0x30000. Bit 8 stays set
  // beside them as the mark of the mode.
  z80_out(0xF9, 0x40);
  EXPECT_EQ(genie3s, 0x140);
  EXPECT_EQ(bank_base, 0x10000u);
  z80_out(0xF9, 0xC0);
  EXPECT_EQ(genie3s, 0x1C0);
  EXPECT_EQ(bank_base, 0x30000u);
  z80_out(0xFA, 0x08);
  EXPECT_EQ(system_byte, 0x08);
  genie3s = 0;
}

TEST_F(IoTest, Eg3200TableReplacesTheModelIPorts) {
  machine(1);
  eg3200 = 1;
  joystate = 0x10;
  EXPECT_EQ(z80_in(0x00), 0xFF) << "no joystick port in EG 3200 mode";
  EXPECT_EQ(z80_in(0xFD), 0x30);
  empty_hard_disk();
  z80_out(0x4A, 0x3C);
  EXPECT_EQ(trs_hard_in(0xCA), 0x3C) << "0x48-0x4F are the hard disk's 0xC8-0xCF";
  EXPECT_EQ(z80_in(0x4F), 0x51);
  // Port 0xF6 selects a 6845 register and 0xF7 reads or writes it; 15 is the low and 14 the high
  // byte of the cursor address, which keeps 6 of its 8 bits.
  z80_out(0xF6, 15);
  z80_out(0xF7, 0x9A);
  EXPECT_EQ(z80_in(0xF7), 0x9A);
  z80_out(0xF6, 14);
  z80_out(0xF7, 0xFF);
  EXPECT_EQ(z80_in(0xF7), 0x3F) << "the cursor address has 14 bits";
  // Register 3 cannot be read back, so the port answers as if empty.
  z80_out(0xF6, 3);
  EXPECT_EQ(z80_in(0xF7), 0xFF);
  z80_out(0xF5, 1);
  EXPECT_TRUE(currentmode & INVERSE);
  z80_out(0xFF, 0x08);
  EXPECT_EQ(modesel, 0) << "port 0xFF is not in the EG 3200 table";
  z80_out(0xFA, 0x0C);
  EXPECT_EQ(eg3200, 0x0C);
}

// The initialisation port makes the machine an EG 3200 at every configuration
// byte, 0 (everything on) among them: its port table and clock follow, and
// the configuration port set to 0 later keeps the machine one.
TEST_F(IoTest, Eg3200InitialisationGivesItsPortTableAtEveryConfiguration) {
  // Configuration 0 is the hard case: eg3200 is then 0, as on a plain Model I, so the port table
  // cannot be chosen by that variable alone.
  for (int config : {0x00, 0x0E}) {
    SCOPED_TRACE(config);
    machine(1);
    speedup = 0;
    trs_rom_size = 0x2000;
    joystate = 0x10;
    // Makes sure that the port answers before the switch; otherwise the 0xFF expected later would
    // prove nothing.
    ASSERT_NE(z80_in(0x00), 0xFF) << "the Model I reads its joystick on port 0";
    z80_out(0xFA, config);
    ASSERT_EQ(memory_map, 35);
    EXPECT_EQ(eg3200, config) << "the configuration byte is kept as written";
    EXPECT_EQ(z80_state.clockMHz, 4.0f);
    EXPECT_EQ(z80_in(0x00), 0xFF) << "no joystick port in EG 3200 mode";
    z80_out(0xF6, 15);
    z80_out(0xF7, 0x9A);
    EXPECT_EQ(z80_in(0xF7), 0x9A) << "the 6845 on port 0xF7";
    z80_out(0xFF, 0x08);
    EXPECT_EQ(modesel, 0) << "port 0xFF is not in the EG 3200 table";
    z80_out(0x28, 0x0B);
    EXPECT_EQ(bank_base, 3u * 0x10000 + 0x8000) << "the bank register on port 0x28";
    // Puts the bank back to the base memory before the configuration changes.
    z80_out(0x28, 0x00);
    z80_out(0xFA, 0x00);
    EXPECT_EQ(eg3200, 0);
    EXPECT_EQ(z80_in(0x00), 0xFF) << "everything on, still an EG 3200";
    machine(1);
    EXPECT_NE(z80_in(0x00), 0xFF) << "a reset ends the EG 3200 mode";
  }
}

TEST_F(IoTest, Genie3sTableReplacesTheModelIPorts) {
  machine(1);
  // Bit 8 marks the mode and the low byte is the register, so port 0xF9 gives back 0xC5.
  genie3s = 0x1C5;
  EXPECT_EQ(z80_in(0xE8), 0x30) << "ports 0xE8-0xEB reach the printer";
  EXPECT_EQ(z80_in(0xEB), 0x30);
  EXPECT_EQ(z80_in(0xF9), 0xC5);
  z80_out(0xF1, 0x66);
  EXPECT_EQ(z80_in(0xF1), 0x66);
  EXPECT_EQ(modeimage, 0x66);
  z80_out(0xED, 0x21);
  EXPECT_EQ(trs_disk_track_read(), 0x21);
  EXPECT_EQ(z80_in(0xED), 0x21);
  // This latch reads as it is, not inverted like the one of the Model III and 4.
  interrupt_latch = M1_DISK_BIT;
  EXPECT_EQ(z80_in(0xE0), M1_DISK_BIT);
  interrupt_latch = 0;
  EXPECT_EQ(z80_in(0xFF), 0xFF);
  // Here the width bit lives on port 0xFE; reading it back shows bit 6 clear, 0xBF.
  z80_out(0xFE, 0x08);
  EXPECT_EQ(modesel, 1);
  EXPECT_EQ(z80_in(0xFE), 0xBF);
  empty_hard_disk();
  z80_out(0x52, 0x4B);
  EXPECT_EQ(trs_hard_in(0xCA), 0x4B) << "0x50-0x57 are the hard disk's 0xC8-0xCF";
  EXPECT_EQ(z80_in(0x57), 0x51);
}

// --- Clock ------------------------------------------------------------------------

TEST_F(IoTest, ClockDigitAndBcdPorts) {
  fake_now = make_time(2024, 2, 29, 23, 59, 58, 4);  // a leap year, Thursday
  trs_io_set_clock_source(fake_clock);
  struct Case {
    int port;
    int value;
  };
  // Ports 0x70-0x7C give one decimal digit each, from the units of the seconds to the tens of the
  // year, with the weekday at 0x76. Two carry flags: the hour tens add 8 (23 h gives 2 + 8 =
  // 0x0A), the day tens add 4 in a leap year (29 gives 2 + 4 = 6). Ports 0x68-0x6D hold two digits
  // each in BCD.
  const Case cases[] = {
      {0x70, 8},    {0x71, 5},    {0x72, 9},    {0x73, 5},    {0x74, 3},    {0x75, 0x0A},
      {0x76, 4},    {0x77, 9},    {0x78, 0x06}, {0x79, 2},    {0x7A, 0},    {0x7B, 4},
      {0x7C, 2},    {0xB5, 0x0A}, {0xB8, 0x06}, {0x68, 0x58}, {0x69, 0x59}, {0x6A, 0x23},
      {0x6B, 0x24}, {0x6C, 0x29}, {0x6D, 0x02}, {0x7D, 0xFF}, {0xBD, 0xFF},
  };
  for (int model : {1, 4}) {
    machine(model);
    for (const Case& c : cases) EXPECT_EQ(z80_in(c.port), c.value) << model << " " << c.port;
  }
  // Day 31 gives plain 3 without the leap-year flag, and 9 h has tens of 0, leaving the hour flag
  // alone: 0x08.
  fake_now = make_time(2023, 12, 31, 9, 5, 0, 0);
  EXPECT_EQ(z80_in(0x78), 3) << "no leap-year bit in 2023";
  EXPECT_EQ(z80_in(0x7A), 1);
  EXPECT_EQ(z80_in(0x79), 2);
  EXPECT_EQ(z80_in(0x75), 0x08);
  EXPECT_EQ(z80_in(0x6D), 0x12);
}

TEST_F(IoTest, CloneClockTakesTheRegisterFromTheSelectPort) {
  fake_now = make_time(2024, 2, 29, 23, 59, 58, 4);
  trs_io_set_clock_source(fake_clock);
  machine(1);
  eg3200 = 1;
  // The register number is the high half of the byte.
  z80_out(0xE0, 0x40);  // register 4, hours units
  EXPECT_EQ(z80_in(0xE0), 3);
  // Without a selection this port gave the units of the seconds, 8 at this time; the BCD ports
  // keep their own meaning.
  EXPECT_EQ(z80_in(0x70), 3) << "the digit ports use the selected register";
  EXPECT_EQ(z80_in(0x6A), 0x23);
  z80_out(0xE0, 0xD0);  // register 13 does not exist
  EXPECT_EQ(z80_in(0xE0), 0xFF);
  EXPECT_EQ(z80_in(0x70), 0xFF);
  eg3200 = 0;
  genie3s = 0x100;
  // On the Genie III s the select port is 0x5B and the data port 0x5A: register 8 is the day tens,
  // 2 + 4 for the leap year.
  z80_out(0x5B, 0x80);
  EXPECT_EQ(z80_in(0x5A), 0x06);
}

// --- 6845 --------------------------------------------------------------------------------

void crt(int reg, int value) {
  // Does what a guest does with the select and data ports: the register number goes to ctrlimage,
  // where m6845_crt looks for it.
  ctrlimage = reg;
  m6845_crt(value);
}

TEST_F(IoTest, M6845CursorRegisters) {
  machine(1);
  // The register holds the last raster line, counted from 0, so 11 means 12 lines.
  crt(9, 11);
  EXPECT_EQ(max_raster, 11);
  EXPECT_EQ(m6845_raster, 12);
  crt(9, 16);
  EXPECT_EQ(max_raster, 11) << "a raster count above 15 is ignored";
  crt(10, 0x20);
  EXPECT_EQ(cursor_vis, 0) << "bits 5-6 = 01 hide the cursor";
  crt(10, 0x4F);
  EXPECT_EQ(cursor_vis, 1);
  EXPECT_EQ(cursor_csr, 11) << "the start line is clipped to the raster count";
  crt(10, 0x03);
  EXPECT_EQ(cursor_csr, 3);
  EXPECT_EQ(cursor_vis, 1);
  crt(11, 0x1F);
  EXPECT_EQ(cursor_cer, 11);
  crt(11, 0x05);
  EXPECT_EQ(cursor_cer, 5);
  // The high byte keeps 6 bits: 0xFF gives 0x3F00, and 0x41 for the cursor below gives 0x0100.
  crt(12, 0xFF);
  crt(13, 0x80);
  EXPECT_EQ(start_addr, 0x3F80);
  crt(14, 0x41);
  crt(15, 0x22);
  EXPECT_EQ(cursor_pos, 0x0122);
  EXPECT_EQ(video_ram, 0x3C00) << "only the Genie III s moves the video window";
  // Writes to these registers must leave the cursor and the start address as they were.
  crt(16, 0x12);
  crt(0, 0x12);
  EXPECT_EQ(cursor_pos, 0x0122);
  EXPECT_EQ(start_addr, 0x3F80);
}

TEST_F(IoTest, M6845ScreenRegistersIgnoreUnsupportedValues) {
  machine(1);
  // The sizes are noted first, so that a refused value is checked against what was there before.
  const int rows = row_chars, cols = col_chars;
  crt(1, 70);
  EXPECT_EQ(row_chars, rows);
  crt(1, 64);  // already 64: no change
  EXPECT_EQ(row_chars, 64);
  crt(6, 33);
  EXPECT_EQ(col_chars, cols);
  crt(8, 0);
  EXPECT_EQ(interlaced, 0);
  EXPECT_EQ(scale_factor, 2);
}

TEST_F(IoTest, Genie3sStartAddressMovesTheVideoWindow) {
  machine(1);
  genie3s = 0x100;
  // Both steps fit 0x3800 + start_addr: 0x0400 gives 0x3C00, the usual place, and 0x0440 gives
  // 0x3C40.
  crt(12, 0x04);
  crt(13, 0x00);
  EXPECT_EQ(start_addr, 0x0400);
  EXPECT_EQ(video_ram, 0x3C00);
  crt(13, 0x40);
  EXPECT_EQ(video_ram, 0x3C40);
  genie3s = 0;
}

// --- Trace ---------------------------------------------------------------------------

TEST_F(IoTest, TraceReportsOutBeforeAndInAfterRouting) {
  machine(1);
  // The trace prints the program counter, which no running guest sets here.
  z80_state.pc.word = 0x1234;
  // Flag 2 reports OUT and flag 1 reports IN; each half does both accesses and checks that the
  // other kind stays silent.
  trs_io_debug_flags = 2;
  testing::internal::CaptureStderr();
  z80_out(0xFF, 0x08);
  (void)z80_in(0xFF);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("out (0xff), 0x08; pc 0x1234\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("in ("), std::string::npos) << err;
  trs_io_debug_flags = 1;
  testing::internal::CaptureStderr();
  z80_out(0xFF, 0x00);
  (void)z80_in(0xFF);
  err = testing::internal::GetCapturedStderr();
  // The value shown is the result of the read: the OUT just before cleared the width bit, so bit 6
  // is set again and 0x7f appears.
  EXPECT_NE(err.find("in (0xff) => 0x7f; pc 1234\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("out ("), std::string::npos) << err;
  trs_io_debug_flags = 0;
}

// --- State section --------------------------------------------------------------------

TEST_F(IoTest, StateSectionRoundTripsInOrder) {
  // The order of this list is the order in the saved state; a field moved in the save routine
  // would break states already written.
  int* fields[] = {&modesel,    &modeimage,  &ctrlimage,  &rominimage, &cursor_csr, &cursor_cer,
                   &cursor_pos, &cursor_vis, &interlaced, &max_raster, &start_addr, &rtc_reg};
  // Each field gets its own value, so two swapped fields show. All fit in one byte, which leaves
  // the other three of the little-endian word 0.
  for (int i = 0; i < 12; i++) *fields[i] = 0x10 + i;
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  trs_io_save(f);
  // 12 fields of 4 bytes each.
  ASSERT_EQ(std::ftell(f), 48);
  std::rewind(f);
  std::uint8_t raw[48];
  ASSERT_EQ(std::fread(raw, 1, 48, f), 48u);
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(raw[4 * i], 0x10 + i) << "field " << i << " out of order";
    EXPECT_EQ(raw[4 * i + 1] | raw[4 * i + 2] | raw[4 * i + 3], 0);
  }
  // A value that was not saved, so a field the load skips cannot pass by keeping its old contents.
  for (int* p : fields) *p = -7;
  std::rewind(f);
  // Cleared first, so that the check after the load reports this load and not an earlier one.
  trs_state_load_failed = 0;
  trs_io_load(f);
  std::fclose(f);
  EXPECT_EQ(trs_state_load_failed, 0);
  for (int i = 0; i < 12; i++) EXPECT_EQ(*fields[i], 0x10 + i) << "field " << i;
}

}  // namespace
