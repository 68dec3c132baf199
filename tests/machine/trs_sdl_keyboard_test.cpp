// Keyboard matrix, key queue with stretch and heartbeat, shift overrides,
// clone row 8, joystick, and the keyboard's state-file section.
#include "machine/trs_sdl_keyboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "support/support.h"
#include "trs.h"

namespace {

// Drives the emulated keyboard from both ends: host key events enter through trs_xlate_keysym, and
// the guest looks at the matrix through trs_kb_mem_read. Between them lies a ring queue. A host
// event appends shift overrides and key changes, and a guest read moves them into force_shift and
// keystate, paced by T-states and heartbeats. Joystick input skips the queue and lands in joystate
// at once. All of this is global state, so the fixture sets it up anew before each test; several
// tests write the globals directly to look at one stage alone.
class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    pelion_support::reset_keyboard(1);
    joystate = 0;
    trs_kb_bracket(0);
    trs_keypad_joystick = 1;
    // The flag must be set first: this call is what carries it into the keypad entries of the key
    // table.
    trs_set_keypad_joystick();
  }
  // The model and clone flags are globals that outlive the fixture, and this runs even when an
  // ASSERT has ended a test early.
  void TearDown() override {
    trs_model = 1;
    eg3200 = 0;
    genie3s = 0;
  }

  static std::vector<int> queued() {
    std::vector<int> v;
    for (int i = 0; i < key_queue_entries; i++) {
      // Starts at the head and wraps, so the result runs from oldest to newest wherever the head
      // stands, as it must after an overflow has moved it.
      v.push_back(key_queue[(key_queue_head + i) % KEY_QUEUE_SIZE]);
    }
    return v;
  }

  // A guest read at the given T-state.
  static int read_at(std::uint64_t t, int address) {
    // The clock has to be set before the read, because the read itself compares it with the
    // stretch timeout and may apply queued changes.
    z80_state.t_count = t;
    return trs_kb_mem_read(address);
  }
};

// The low nibble of a key change is the bit and the next nibble the row, so 0x01 is row 0, bit 1.
// A release is the same code with TK_RELEASE added, giving 0x10001. The shift goes in before the
// key and comes off after it, so the guest does not see the key without its shift.
TEST_F(Keyboard, CapitalAQueuesShiftThenKeyAndUndoesBothOnRelease) {
  trs_xlate_keysym('A');
  EXPECT_EQ(queued(), (std::vector<int>{0x92, 0x01}));
  trs_xlate_keysym('A' | TK_RELEASE);
  EXPECT_EQ(queued(), (std::vector<int>{0x92, 0x01, 0x10001, 0x91}));
}

TEST_F(Keyboard, PollingProgramSeesOneChangePerStretchInterval) {
  trs_xlate_keysym('A');
  // Shift override at the first read, no key yet.
  EXPECT_EQ(read_at(1001, 0x01), 0x00);
  EXPECT_EQ(force_shift, 0x92);
  EXPECT_EQ(read_at(1001, 0x80) & 1, 1);  // forced shift shows in row 7
  // Still inside the stretch interval: nothing new.
  EXPECT_EQ(read_at(1001 + 4000, 0x01), 0x00);
  // One stretch later the key arrives.
  EXPECT_EQ(read_at(1001 + 4001, 0x01), 0x02);
  EXPECT_EQ(key_queue_entries, 0);
}

// Row 0 passes through 0x02 (A down) and 0x00 (A up) to 0x04 (b down) within a single read, so the
// guest misses the A altogether. The same read sets the heartbeat count back to 0.
TEST_F(Keyboard, ProgramThatStoppedPollingGetsEverythingAtOnce) {
  trs_xlate_keysym('A');
  trs_xlate_keysym('A' | TK_RELEASE);
  trs_xlate_keysym('b');
  for (int i = 0; i < 3; i++) trs_kb_heartbeat();
  // Within the stretch interval, yet all pending changes apply.
  EXPECT_EQ(read_at(1000, 0x01), 0x04);
  EXPECT_EQ(key_queue_entries, 0);
  EXPECT_EQ(force_shift, 0x93);
  EXPECT_EQ(key_heartbeat, 0);
}

// Three heartbeats without a read are needed to drop the pacing; with two, the read takes off 0x93
// and leaves 0x02 waiting.
TEST_F(Keyboard, TwoTicksWithoutReadingStillPaces) {
  trs_xlate_keysym('b');  // 0x93 then 0x02
  trs_kb_heartbeat();
  trs_kb_heartbeat();
  read_at(1001, 0x01);
  EXPECT_EQ(key_queue_entries, 1);
}

// 0x92 makes row 7 read as shifted with no shift key down, 0x93 hides a shift that is down, and
// 0x91 lets the real row through. Row 0 is unaffected.
TEST_F(Keyboard, ModelIShiftOverrideOnRowSeven) {
  force_shift = 0x92;
  keystate[0] = 0x10;
  key_stretch_timeout = ~0ull;  // nothing applies during these reads
  EXPECT_EQ(read_at(1, 0x3880), 0x01);
  EXPECT_EQ(read_at(1, 0x3801), 0x10);
  keystate[7] = 0x01;
  force_shift = 0x93;
  EXPECT_EQ(read_at(1, 0x3880), 0x00);
  force_shift = 0x91;
  EXPECT_EQ(read_at(1, 0x3880), 0x01);
}

TEST_F(Keyboard, ModelIIIForcedShiftKeepsHeldRightShift) {
  trs_model = 3;
  key_stretch_timeout = ~0ull;
  keystate[7] = 0x02;  // right shift held
  force_shift = 0x92;
  EXPECT_EQ(read_at(1, 0x3880), 0x02);
  force_shift = 0x93;
  // Bits 0 and 1 are the two shifts; forcing shift off masks both, while bit 2 is another key and
  // must survive: 0x07 becomes 0x04.
  keystate[7] = 0x07;
  EXPECT_EQ(read_at(1, 0x3880), 0x04);
  keystate[7] = 0x00;
  force_shift = 0x94;
  EXPECT_EQ(read_at(1, 0x3880), 0x01);
}

TEST_F(Keyboard, AddressLinesSelectAndOrRows) {
  key_stretch_timeout = ~0ull;
  // With row r holding just bit r, the value read equals the mask of selected rows: address 0x05
  // picks rows 0 and 2, and 0x01 | 0x04 gives 0x05.
  for (int r = 0; r < 8; r++) keystate[r] = 1 << r;
  EXPECT_EQ(read_at(1, 0x3800), 0x00);
  EXPECT_EQ(read_at(1, 0x3805), 0x05);
  EXPECT_EQ(read_at(1, 0x38FF), 0xFF);
  EXPECT_EQ(read_at(1, 0x1240), 0x40);  // only the low 8 bits count
}

TEST_F(Keyboard, CloneRowEight) {
  key_stretch_timeout = ~0ull;
  keystate[0] = 0x01;
  keystate[4] = 0x10;
  keystate[7] = 0x80;
  keystate[8] = 0x5A;
  for (int* flag : {&eg3200, &genie3s}) {
    *flag = 1;
    EXPECT_EQ(read_at(1, 0xA1), 0x5B);  // 101: rows 0-4 plus row 8
    EXPECT_EQ(read_at(1, 0xB0), 0x5A);  // row 4 is bit 4 of the address
    EXPECT_EQ(read_at(1, 0xC1), 0x01);  // 110: rows 0-4, no row 8
    EXPECT_EQ(read_at(1, 0xE0), 0x00);  // no row 7 in the clone area
    EXPECT_EQ(read_at(1, 0x81), 0x81);  // 100: the ordinary matrix
    *flag = 0;
  }
  EXPECT_EQ(read_at(1, 0xA1), 0x81);  // a plain Model I has no row 8
}

TEST_F(Keyboard, FullQueueDropsTheOldestAndKeepsOrder) {
  // SPACE needs no shift change, so each call queues exactly one change:
  // press, release, ..., press (the 33rd).
  for (int i = 0; i < 33; i++) trs_xlate_keysym(i % 2 ? ' ' | TK_RELEASE : ' ');
  std::vector<int> q = queued();
  ASSERT_EQ(q.size(), 32u);
  EXPECT_EQ(q.front(), 0x67 | TK_RELEASE);  // the first press was lost
  EXPECT_EQ(q.back(), 0x67);                // the 33rd change is applied last
  for (int i = 0; i < 3; i++) trs_kb_heartbeat();
  read_at(1, 0x40);
  EXPECT_EQ(keystate[6], 0x80);  // the key ends up pressed, as on the host
}

TEST_F(Keyboard, KeypadEightIsJoystickUp) {
  trs_xlate_keysym(264);
  // The port is active low: up is bit 0 of joystate, so 0x01 is read as 0xFE and an idle stick as
  // 0xFF.
  EXPECT_EQ(trs_joystick_in(), 0xFE);
  EXPECT_EQ(key_queue_entries, 0);
  trs_xlate_keysym(264 | TK_RELEASE);
  EXPECT_EQ(trs_joystick_in(), 0xFF);
}

// With no matrix position to release, the whole matrix is let go. shift_action turns neutral as
// soon as the event is queued, but keystate and force_shift change only when a guest read applies
// it.
TEST_F(Keyboard, ReleaseOfUnknownKeyClearsMatrix) {
  keystate[0] = 0xFF;
  keystate[6] = 0x01;
  shift_action = 0x92;
  trs_xlate_keysym(TK_RELEASE);
  EXPECT_EQ(queued(), std::vector<int>{TK_ALLKEYSUP});
  EXPECT_EQ(shift_action, 0x91);
  force_shift = 0x92;
  for (int i = 0; i < 3; i++) trs_kb_heartbeat();
  read_at(1, 0);
  for (int r = 0; r < 8; r++) EXPECT_EQ(keystate[r], 0) << r;
  EXPECT_EQ(force_shift, 0x91);
}

// 0x94 outranks the 0x93 that 'a' asks for, so only the key itself (0x01) is queued. Releasing END
// ends the override with 0x91.
TEST_F(Keyboard, HeldShiftKeyKeepsTheOverride) {
  trs_xlate_keysym(279);  // END: DOWN with persistent shift
  trs_xlate_keysym('a');  // would force shift off
  EXPECT_EQ(queued(), (std::vector<int>{0x94, 0x64, 0x01}));
  trs_xlate_keysym(279 | TK_RELEASE);
  EXPECT_EQ(queued().back(), 0x91);
}

TEST_F(Keyboard, KeysWithoutShiftRequirementLeaveOverride) {
  trs_xlate_keysym('A');
  trs_xlate_keysym(13);  // ENTER: shift none differs, so it is queued
  EXPECT_EQ(queued(), (std::vector<int>{0x92, 0x01, 0x91, 0x60}));
}

// code indexes ascii_key_table directly. Up to 0x77, bit_action is row and bit, so 0x53 is row 5,
// bit 3. The keypad's 0xA6 and 0xB0 are joystick actions, which set joystate to 0x06 and 0x10.
struct KeyCase {
  int code;
  int bit_action;
  int shift;
};

// Rows checked against the keyboard's key chart.
constexpr KeyCase key_chart[] = {
    {'@', 0x00, 0x93}, {'`', 0x00, 0x92}, {'a', 0x01, 0x93}, {'g', 0x07, 0x93}, {'h', 0x10, 0x93},
    {'o', 0x17, 0x93}, {'p', 0x20, 0x93}, {'w', 0x27, 0x93}, {'x', 0x30, 0x93}, {'z', 0x32, 0x93},
    {'Z', 0x32, 0x92}, {'0', 0x40, 0x93}, {'7', 0x47, 0x93}, {'8', 0x50, 0x93}, {'9', 0x51, 0x93},
    {'!', 0x41, 0x92}, {')', 0x51, 0x92}, {'*', 0x52, 0x92}, {'+', 0x53, 0x92}, {':', 0x52, 0x93},
    {';', 0x53, 0x93}, {',', 0x54, 0x93}, {'/', 0x57, 0x93}, {'<', 0x54, 0x92}, {'?', 0x57, 0x92},
    {'[', 0x33, 0x93}, {'_', 0x37, 0x93}, {'{', 0x33, 0x92}, {'~', 0x36, 0x92}, {13, 0x60, 0x91},
    {271, 0x60, 0x91}, {12, 0x61, 0x91},  {278, 0x61, 0x91}, {27, 0x62, 0x91},  {318, 0x62, 0x91},
    {273, 0x63, 0x91}, {274, 0x64, 0x91}, {279, 0x64, 0x94}, {276, 0x65, 0x91}, {8, 0x65, 0x91},
    {127, 0x65, 0x91}, {266, 0x65, 0x91}, {275, 0x66, 0x91}, {9, 0x66, 0x91},   {32, 0x67, 0x91},
    {280, 0x70, 0x91}, {304, 0x70, 0x91}, {281, 0x71, 0x91}, {303, 0x71, 0x91}, {306, 0x72, 0x91},
    {305, 0x72, 0x91}, {285, 0x73, 0x91}, {282, 0x74, 0x91}, {284, 0x76, 0x91}, {286, 0x00, 0x91},
    {302, 0x00, 0x91}, {287, 0x40, 0x94}, {288, 0x34, 0x91}, {290, 0x36, 0x91}, {277, 0x37, 0x91},
    {256, 0xB0, 0x91}, {257, 0xA6, 0x91}, {261, 0x90, 0x91}, {265, 0xA9, 0x91}, {267, 0x57, 0x91},
    {268, 0x52, 0x92}, {269, 0x55, 0x91}, {270, 0x53, 0x92}, {272, 0x55, 0x92}, {128, 0x80, 0x91},
    {135, 0x87, 0x91}, {136, 0x77, 0x91}, {141, 0x72, 0x91}, {196, 0x33, 0x92}, {220, 0x35, 0x92},
    {228, 0x33, 0x91}, {252, 0x35, 0x91}, {223, 0x36, 0x93}, {0, 0x90, 0x91},   {1, 0x90, 0x91},
    {291, 0x90, 0x91}, {322, 0x90, 0x91},
};

// The keypad rows of the chart hold only while the keypad acts as a joystick, as SetUp arranges.
TEST_F(Keyboard, KeyTableMatchesChart) {
  for (const KeyCase& c : key_chart) {
    EXPECT_EQ(ascii_key_table[c.code].bit_action, c.bit_action) << "code " << c.code;
    EXPECT_EQ(ascii_key_table[c.code].shift_action, c.shift) << "code " << c.code;
  }
}

TEST_F(Keyboard, ShiftBracketSwapsBracketShifts) {
  trs_kb_bracket(1);
  EXPECT_EQ(trs_kb_bracket_state, 1);
  for (int c = 91; c <= 95; c++) EXPECT_EQ(ascii_key_table[c].shift_action, 0x92) << c;
  // Stops at 126 because 127 is no bracket character here: it types LEFT and keeps its neutral
  // shift.
  for (int c = 123; c <= 126; c++) EXPECT_EQ(ascii_key_table[c].shift_action, 0x93) << c;
  trs_kb_bracket(0);
  EXPECT_EQ(ascii_key_table[+'['].shift_action, 0x93);
  EXPECT_EQ(ascii_key_table[+'{'].shift_action, 0x92);
}

TEST_F(Keyboard, KeypadWithoutJoystickTypesDigits) {
  trs_keypad_joystick = 0;
  trs_set_keypad_joystick();
  constexpr int digits[10] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x50, 0x51};
  for (int d = 0; d < 10; d++) EXPECT_EQ(ascii_key_table[256 + d].bit_action, digits[d]) << d;
  trs_xlate_keysym(264);
  EXPECT_EQ(queued(), std::vector<int>{0x50});
  EXPECT_EQ(joystate, 0);
}

// Up is 0x01, down 0x02, left 0x04, right 0x08 and fire 0x10. Diagonals combine two of them: key
// 257 is down and left, 0x06.
TEST_F(Keyboard, KeypadJoystickDirections) {
  struct {
    int key, bits;
  } cases[] = {{256, 0x10}, {257, 0x06}, {258, 0x02}, {259, 0x0A}, {260, 0x04},
               {261, 0x00}, {262, 0x08}, {263, 0x05}, {264, 0x01}, {265, 0x09}};
  for (auto c : cases) {
    joystate = 0;
    trs_xlate_keysym(c.key);
    EXPECT_EQ(joystate, c.bits) << c.key;
    trs_xlate_keysym(c.key | TK_RELEASE);
    EXPECT_EQ(joystate, 0) << c.key;
  }
}

TEST_F(Keyboard, JoystickAxisAndHat) {
  trs_joy_axis(0, -100, 20);
  EXPECT_EQ(joystate, 0x04);
  trs_joy_axis(0, 100, 20);
  EXPECT_EQ(joystate, 0x08);
  // The two axes are independent: up (0x01) joins the right (0x08) still held from axis 0. A value
  // must exceed the bounce of 20 to count, so -21 does.
  trs_joy_axis(1, -21, 20);
  EXPECT_EQ(joystate, 0x09);
  trs_joy_axis(1, 20, 20);  // within the bounce: centred
  EXPECT_EQ(joystate, 0x08);
  trs_joy_axis(2, -30000, 20);  // other axes ignored
  EXPECT_EQ(joystate, 0x08);
  trs_joy_button_down();
  struct {
    int hat, dir;
  } hats[] = {{0, 0},    {1, 0x01}, {2, 0x08},  {3, 0x09}, {4, 0x02}, {6, 0x0A},
              {8, 0x04}, {9, 0x05}, {12, 0x06}, {5, 0},    {15, 0}};
  // Each hat position replaces all four direction bits and leaves the button alone. Opposite
  // directions together, as in 5 or 15, count as centred; ending on 15 is what lets the port read
  // 0xFF once the button is up.
  for (auto h : hats) {
    trs_joy_hat(h.hat);
    EXPECT_EQ(joystate, 0x10 | h.dir) << h.hat;
  }
  trs_joy_button_up();
  EXPECT_EQ(trs_joystick_in(), 0xFF);
}

TEST_F(Keyboard, ResetSetsTimeoutAndClearQueueKeepsMatrix) {
  trs_xlate_keysym('A');
  keystate[3] = 0x04;
  // Too large for 32 bits, so a timeout cut to an int would show up below.
  z80_state.t_count = 123456789012ull;
  trs_kb_reset();
  clear_key_queue();
  EXPECT_EQ(key_stretch_timeout, 123456789012ull);
  EXPECT_EQ(key_queue_entries, 0);
  EXPECT_EQ(key_queue_head, 0);
  EXPECT_EQ(keystate[3], 0x04);
}

// The layout is eight 4-byte rows at 0, force_shift at 32, joystate at 36, the 8-byte timeout at
// 40, then four 4-byte integers from 48, which makes 64 bytes. Changing a width or the order
// breaks reading of files already saved.
TEST_F(Keyboard, StateSectionIsRawLittleEndianIntegers) {
  for (int r = 0; r < 9; r++) keystate[r] = 0x10 + r;
  force_shift = 0x93;
  joystate = 0x15;
  key_stretch_timeout = 0x0000000A12345678ull;
  stretch_amount = 2500;
  trs_kb_bracket_state = 1;
  key_heartbeat = 3;
  shift_action = TK_FORCESHIFT;
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  trs_keyboard_save(f);
  ASSERT_EQ(std::ftell(f), 64);
  std::rewind(f);
  unsigned char b[64];
  ASSERT_EQ(std::fread(b, 1, 64, f), 64u);
  const unsigned char expect_start[] = {0x10, 0, 0, 0, 0x11, 0, 0, 0};
  for (int i = 0; i < 8; i++) EXPECT_EQ(b[i], expect_start[i]) << i;
  EXPECT_EQ(b[28], 0x17);  // row 7; row 8 is not saved
  EXPECT_EQ(b[32], 0x93);
  EXPECT_EQ(b[36], 0x15);
  const unsigned char timeout[] = {0x78, 0x56, 0x34, 0x12, 0x0A, 0, 0, 0};
  for (int i = 0; i < 8; i++) EXPECT_EQ(b[40 + i], timeout[i]) << i;
  EXPECT_EQ(b[48] | b[49] << 8, 2500);
  EXPECT_EQ(b[52], 1);
  // Version 4: the heartbeats since the guest last polled, and the shift
  // state of the keys held on the host.
  EXPECT_EQ(b[56], 3);
  EXPECT_EQ(b[60], TK_FORCESHIFT);

  // Every field gets a value other than the saved one, so the checks after the load can pass only
  // if the load restored it.
  for (int& r : keystate) r = 0;
  force_shift = 0x91;
  joystate = 0;
  key_stretch_timeout = 0;
  stretch_amount = 4000;
  trs_kb_bracket_state = 0;
  key_heartbeat = 0;
  shift_action = TK_NEUTRAL;
  std::rewind(f);
  trs_keyboard_load(f);
  for (int r = 0; r < 8; r++) EXPECT_EQ(keystate[r], 0x10 + r) << r;
  EXPECT_EQ(keystate[8], 0);
  EXPECT_EQ(force_shift, 0x93);
  EXPECT_EQ(joystate, 0x15);
  EXPECT_EQ(key_stretch_timeout, 0x0000000A12345678ull);
  EXPECT_EQ(stretch_amount, 2500);
  EXPECT_EQ(trs_kb_bracket_state, 1);
  EXPECT_EQ(key_heartbeat, 3);
  EXPECT_EQ(shift_action, TK_FORCESHIFT);
  // The bracket setting is not re-applied to the key table.
  EXPECT_EQ(ascii_key_table[+'['].shift_action, 0x93);
  std::fclose(f);
}

// The 40 bytes hold complete rows, force_shift and joystate and stop just before the timeout. The
// 0xFF planted in row 0 would appear in keystate if the load stored fields as it read them, so
// nothing may be stored until the whole section has been read.
TEST_F(Keyboard, TruncatedStateSectionChangesNothing) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  trs_keyboard_save(f);
  std::rewind(f);
  unsigned char b[40];
  ASSERT_EQ(std::fread(b, 1, sizeof b, f), sizeof b);
  std::FILE* g = std::tmpfile();
  ASSERT_NE(g, nullptr);
  b[0] = 0xFF;
  std::fwrite(b, 1, sizeof b, g);
  std::rewind(g);
  trs_keyboard_load(g);
  EXPECT_EQ(keystate[0], 0);
  std::fclose(f);
  std::fclose(g);
}

}  // namespace
