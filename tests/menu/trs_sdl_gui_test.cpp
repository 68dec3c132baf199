// The menu tree: the value rules as tables, and the menus driven by
// scripted keys on a headless machine, checked on what they show and on the
// variables, machine and files they change.
#include "menu/trs_sdl_gui.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/main.h"
#include "core/odd_files.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/trs_script.h"
#include "core/z80.h"
#include "display/trs_events.h"
#include "display/trs_options.h"
#include "display/trs_screen.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "menu/menu_fixture.h"
#include "menu/trs_gui_rules.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "support/support.h"
#include "trs.h"

using namespace menu_test;

namespace {

constexpr auto& read_bytes = pelion_support::read_file;

// A failed stat of whatever kind counts as absent, so a true result means the name resolves to
// something, a plain file or not.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Types a new value into the line editor that the next Enter opens.
void retype(const std::string& text) {
  // F9 clears the old text, so what is typed replaces the value instead of being added to it. The
  // closing Enter accepts the line; a message box that follows needs a further Enter from the
  // caller.
  press({ENTER, F9});
  type(text);
  press({ENTER});
}

// One call of a rule list. The second value is what some rules compare with, such as a cylinder
// limit or a granularity, and stays 0 where the list does not use it. The messages are expected in
// exactly this order.
struct RuleCase {
  const gui_rule_list* list;
  long value, other;
  bool taken;
  std::vector<std::string> messages;
};

// Being taken and being silent are separate results: 210 cylinders give a message and are still
// taken, while 300 give a message and are refused.
TEST(MenuRules, RangesAndWarningsInOrder) {
  const RuleCase cases[] = {
      {&gui_cylinder_rules, 300, 0, false, {"Cylinder Count must be between 3 and 256"}},
      {&gui_cylinder_rules, 2, 0, false, {"Cylinder Count must be between 3 and 256"}},
      {&gui_cylinder_rules,
       210,
       0,
       true,
       {"Cylinder Count > 203 is incompatible with ARVOHARD/DCT"}},
      {&gui_cylinder_rules, 203, 0, true, {}},
      {&gui_cylinder_rules, 3, 0, true, {}},
      {&gui_sector_rules, 64, 0, true, {}},
      {&gui_sector_rules, 256, 0, true, {}},
      // The hard-disk image takes whole groups of 32 only.
      {&gui_sector_rules,
       48,
       0,
       false,
       {"Sector not a mult of 32 is incompatible with WD1000/1010"}},
      {&gui_sector_rules,
       16,
       0,
       false,
       {"Sector not a mult of 32 is incompatible with WD1000/1010"}},
      {&gui_sector_rules, 3, 0, false, {"Sector Count must be between 4 and 256"}},
      {&gui_sector_rules, 288, 0, false, {"Sector Count must be between 4 and 256"}},
      {&gui_granularity_rules, 0, 0, false, {"Granularity must be between 1 and 8"}},
      {&gui_granularity_rules, 9, 0, false, {"Granularity must be between 1 and 8"}},
      {&gui_granularity_rules, 8, 0, true, {}},
      {&gui_dir_sector_rules,
       0,
       202,
       false,
       {"Directory Sector must be between 1 and Cylinder Count - 1"}},
      {&gui_dir_sector_rules,
       202,
       202,
       false,
       {"Directory Sector must be between 1 and Cylinder Count - 1"}},
      {&gui_dir_sector_rules, 201, 202, true, {}},
      {&gui_hard_create_rules, 256, 4, false, {"Sector Count / Granularity must be <= 32"}},
      {&gui_hard_create_rules, 256, 8, true, {}},
      {&gui_hard_create_rules, 4, 8, false, {"Sector Count must be >= Granularity"}},
      {&gui_hard_create_rules, 36, 8, false, {"Sector Count must be multiple of Granularity"}},
  };
  for (const RuleCase& c : cases) {
    // The call gets no array size, so a rule list that can give more than eight messages needs a
    // larger array here.
    const char* messages[8];
    bool refused = false;
    const int n = trs_gui_apply_rules(*c.list, c.value, c.other, messages, &refused);
    // Copied into strings so that the comparison is by text and not by pointer.
    std::vector<std::string> got(messages, messages + n);
    EXPECT_EQ(got, c.messages) << "value " << c.value;
    EXPECT_EQ(!refused, c.taken) << "value " << c.value;
  }
}

// Two kinds of rule: the checks say whether a typed value may be stored at all, the maps turn any
// typed value into the one that is stored.
TEST(MenuRules, AcceptedAndMappedValues) {
  struct Range {
    const char* what;
    bool (*ok)(long);
    long value;
    bool taken;
  };
  const Range ranges[] = {
      {"sample rate", trs_gui_sample_rate_ok, 48000, false},
      {"sample rate", trs_gui_sample_rate_ok, 44100, true},
      {"sample rate", trs_gui_sample_rate_ok, 0, false},  // no time base
      {"sample rate", trs_gui_sample_rate_ok, 1, false},  // the option's range
      {"sample rate", trs_gui_sample_rate_ok, 7999, false},
      {"sample rate", trs_gui_sample_rate_ok, 8000, true},
  };
  for (const Range& r : ranges) EXPECT_EQ(r.ok(r.value), r.taken) << r.what << " " << r.value;
  // The end position itself is allowed: 100 of 100 passes, 101 does not.
  EXPECT_TRUE(trs_gui_cassette_position_ok(100, 100));
  EXPECT_FALSE(trs_gui_cassette_position_ok(101, 100));
  EXPECT_FALSE(trs_gui_cassette_position_ok(-1, 100));
  // Both clock limits belong to the range: 0.1 and 99.0 are accepted, 0.05 and 99.01 are not.
  for (double mhz : {0.05, 120.0, 99.01}) EXPECT_FALSE(trs_gui_clock_ok(mhz)) << mhz;
  for (double mhz : {0.1, 4.0, 99.0}) EXPECT_TRUE(trs_gui_clock_ok(mhz)) << mhz;

  struct Map {
    const char* what;
    int (*map)(long);
    long value;
    int stored;
  };
  // A border outside its range becomes 2, while 0 and 50 are kept. Brightness keeps only the low
  // eight bits, so 300 is stored as 300 - 256 = 44. A negative key stretch becomes 4000, but 0 is
  // a value of its own. A turbo rate below 1 becomes 1.
  const Map maps[] = {
      {"border", trs_gui_border_width, 75, 2},      {"border", trs_gui_border_width, 50, 50},
      {"border", trs_gui_border_width, 0, 0},       {"border", trs_gui_border_width, -1, 2},
      {"brightness", trs_gui_brightness, 300, 44},  {"brightness", trs_gui_brightness, 255, 255},
      {"keystretch", trs_gui_keystretch, -5, 4000}, {"keystretch", trs_gui_keystretch, 0, 0},
      {"turbo", trs_gui_turbo_rate, 0, 1},          {"turbo", trs_gui_turbo_rate, -3, 1},
      {"turbo", trs_gui_turbo_rate, 7, 7},
  };
  for (const Map& m : maps) EXPECT_EQ(m.map(m.value), m.stored) << m.what << " " << m.value;
}

// A clock that needs more digits keeps them, as 1.77408 does, and a round one is filled up to two
// decimals, as 2.00.
TEST(MenuRules, ClockTextKeepsTheDigitsThatReadBack) {
  char text[32];
  trs_gui_clock_text(1.77408f, text, sizeof text);
  EXPECT_STREQ(text, "1.77408");
  trs_gui_clock_text(2.0f, text, sizeof text);
  EXPECT_STREQ(text, "2.00");
}

// Every test queues its keys first and then calls a menu function, which takes them from the
// script. The keys therefore have to include the answers to message boxes and the way out.
// Afterwards the test looks at the recorded pictures and at the globals the menu changed.
class MenuTree : public Menus {
 protected:
  void SetUp() override {
    Menus::SetUp();
    romfile[0] = romfile3[0] = romfile4p[0] = '\0';
    pelion_support::use_fake_clock();
    trs_model = 1;
    trs_reset(1);
  }
  void TearDown() override {
    // Some tests leave another model selected, so the model goes back to 1 before the base class
    // cleans up.
    trs_model = 1;
    Menus::TearDown();
  }
  // The last picture of a menu line i (row 2 + i), trimmed.
  std::string line(int i) const {
    // Needs at least one picture. The value stands at the right end of a line, so after trimming
    // its text ends the string. On a blank row find_last_not_of gives npos, npos + 1 wraps to 0
    // and the result is empty.
    std::string s = shown.back().row(2 + i).substr(2, 60);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
};

// The lone Enter after each typed value closes the message box. Without it the box would take the
// digit that is meant to select the next entry.
TEST_F(MenuTree, HardDiskCountsAreCheckedAsTyped) {
  press({'7'});
  retype("300");  // refused: the old count stays
  press({ENTER});
  retype("210");  // taken with a warning
  press({ENTER});
  press({'8'});
  retype("48");  // refused
  press({ENTER});
  press({ESC});
  trs_gui_hard_management();
  EXPECT_TRUE(was_shown("Cylinder Count must be between 3 and 256"));
  EXPECT_TRUE(was_shown("Cylinder Count > 203 is incompatible with ARVOHARD/DCT"));
  EXPECT_TRUE(was_shown("Sector not a mult of 32 is incompatible with WD1000/1010"));
  // The last accepted value wins: 300 was refused and 210 taken, while the refused 48 leaves the
  // sector count at 256.
  EXPECT_EQ(line(7).substr(line(7).size() - 3), "210");
  EXPECT_EQ(line(8).substr(line(8).size() - 3), "256");
  EXPECT_EQ(line(7).substr(0, 14), "Cylinder Count");
  EXPECT_EQ(shown.back().text(2 + 7, 59, 3), "210") << "values end at text position 60";
}

TEST_F(MenuTree, HardDiskCreationChecksTheGranules) {
  press({'9'});
  retype("4");
  press({'C', ENTER});  // 256 / 4 = 64 granules a track
  press({ENTER, ESC});
  trs_gui_hard_management();
  EXPECT_TRUE(was_shown("Sector Count / Granularity must be <= 32"));
  EXPECT_FALSE(was_shown("Enter Filename for Hard Disk Image"));
  // was_shown searches all recorded pictures, so those of the first visit must go before the
  // second is judged.
  shown.clear();
  press({'9'});
  retype("8");
  press({'C', ENTER, ESC});  // 256 / 8 = 32: on to the name
  trs_gui_hard_management();
  EXPECT_TRUE(was_shown("Enter Filename for Hard Disk Image"));
}

TEST_F(MenuTree, FloppyCreationMakesTheChosenFormatAndInsertsIt) {
  // Emptied first, so that a file name found in drive 0 later can only come from the insertion by
  // the menu.
  trs_disk_remove(0);
  const std::string dmk = tmp + "blank.dmk";
  press({'C', ENTER});               // Create Blank Floppy Disk
  press({'0', ENTER, 'd', ENTER});   // Image Type: DMK
  press({'1', ENTER, DOWN, ENTER});  // two sides
  press({'2', ENTER, DOWN, ENTER});  // double density
  press({'5', ENTER, DOWN, ENTER});  // insert into drive 0
  // This entry asks for the name and creates the image, so every parameter has to be set before
  // it.
  press({'6'});
  retype(dmk);
  press({ESC});
  trs_gui_disk_management();
  const auto bytes = read_bytes(dmk);
  ASSERT_EQ(bytes.size(), 16u) << "a DMK header and no tracks";
  EXPECT_EQ(bytes[0], 0x00) << "writable";
  // The track length is stored low byte first: 0x00 and 0x19 give 0x1900, which is 6400 bytes.
  EXPECT_EQ(bytes[2] | (bytes[3] << 8), 0x1900) << "5-inch double-density track length";
  // In this flag byte a set bit stands for the smaller format, 0x10 for one side and 0x40 for
  // single density, so both must be clear.
  EXPECT_EQ(bytes[4] & 0x10, 0) << "two sides";
  EXPECT_EQ(bytes[4] & 0x40, 0) << "double density";
  EXPECT_STREQ(trs_disk_getfilename(0), dmk.c_str());
  EXPECT_EQ(line(0), " 0: " + dmk);

  // JV3 and no drive: the kept parameters are shown again.
  const std::string jv3 = tmp + "blank.jv3";
  shown.clear();
  press({'C', ENTER, '0', ENTER, UP, ENTER});  // the type kept is DMK: Up to JV3
  press({'5', ENTER, UP, ENTER});              // the drive kept is 0: Up to None
  press({'6'});
  retype(jv3);
  press({ESC});
  trs_gui_disk_management();
  const auto j = read_bytes(jv3);
  // A JV3 header has 2901 entries of three bytes and one write-protect byte: 8703 + 1 = 8704 =
  // 0x2200. That last byte is at 0x21FF, and an entry starting with 0xFF is free.
  ASSERT_EQ(j.size(), 0x2200u) << "a JV3 header block";
  EXPECT_EQ(j[0x21FF], 0xFF) << "writable";
  EXPECT_EQ(j[0], 0xFF) << "no sectors";
  EXPECT_STREQ(trs_disk_getfilename(0), dmk.c_str()) << "not inserted";
  trs_disk_remove(0);
}

TEST_F(MenuTree, ModelChangeResetsOnLeavingOnlyWhenChanged) {
  // A marker in the program counter: a power-on reset sets it to 0, so finding it unchanged proves
  // that none took place.
  z80_state.pc.word = 0x1234;
  press({ENTER, ENTER, ESC});  // the same model again: no reset
  trs_gui_emulator_settings();
  EXPECT_EQ(trs_model, 1);
  EXPECT_EQ(z80_state.pc.word, 0x1234) << "no reset";
  shown.clear();
  press({ENTER, DOWN, ENTER, ESC});  // Model III
  trs_gui_emulator_settings();
  EXPECT_EQ(trs_model, 3);
  EXPECT_EQ(z80_state.pc.word, 0) << "power-on reset";
  EXPECT_EQ(line(0).substr(line(0).size() - 16), "TRS-80 Model III");
}

TEST_F(MenuTree, ClockIsStoredForTheModelShown) {
  // The clocks are globals that outlive the test, so the old values are kept for the comparison
  // and for putting the Model 4 clock back.
  const float old1 = clock_mhz_1, old4 = clock_mhz_4;
  trs_model = 5;
  press({'1'});
  retype("120");  // ignored
  press({'1'});
  retype("4.0");
  press({ESC});
  trs_gui_emulator_settings();
  EXPECT_FLOAT_EQ(clock_mhz_4, 4.0f) << "the Model 4P shares the Model 4 clock";
  EXPECT_FLOAT_EQ(clock_mhz_1, old1);
  EXPECT_TRUE(was_shown("  4.00 MHz"));
  clock_mhz_4 = old4;
  trs_model = 1;
}

TEST_F(MenuTree, MemoryBoardsExcludeEachOther) {
  struct Case {
    int entry;
    int *on, *off;
  };
  const Case cases[] = {{8, &supermem, &selector},
                        {7, &selector, &supermem},
                        {12, &hypermem, &huffman},
                        {11, &huffman, &hypermem}};
  // The board to switch on starts off and its rival starts on, so both variables must change for a
  // case to pass.
  for (const Case& c : cases) {
    shown.clear();
    *c.on = 0;
    *c.off = 1;
    // Entries 10-12 are past the digits: reach them from entry 9.
    if (c.entry < 10) {
      press({'0' + c.entry});
    } else {
      press({'9'});
      // Entry 12 takes three steps down from entry 9, entry 11 takes two.
      for (int i = 9; i < c.entry; i++) press({DOWN});
    }
    press({ENTER, 'y', ESC});
    trs_gui_emulator_settings();
    EXPECT_EQ(*c.on, 1) << "entry " << c.entry;
    EXPECT_EQ(*c.off, 0) << "entry " << c.entry;
    // The rivals are neighbours in the menu: 7 with 8, and 11 with 12.
    const int other = (c.entry == 7 || c.entry == 11) ? c.entry + 1 : c.entry - 1;
    EXPECT_EQ(line(other).substr(line(other).size() - 2), "No") << "shown at once";
    *c.on = *c.off = 0;
  }
}

TEST_F(MenuTree, DisplayAndMiscValuesAreMapped) {
  // Starts at a value other than 2, so the 2 expected below must have been stored by the menu.
  window_border_width = 10;
  press({'7'});
  retype("75");
  press({ESC});
  trs_gui_display_settings();
  EXPECT_EQ(window_border_width, 2);

  scanshade = 0;
  scanlines = 0;
  press({END, ENTER, 'y', F9});  // the last entry; yes opens the brightness editor
  type("300");
  press({ENTER, ESC});
  trs_gui_display_settings();
  EXPECT_EQ(scanshade, 44);
  EXPECT_EQ(scanlines, 1);
  // "%-3d%23s": the shade left in three cells, the yes/no string right in 23.
  EXPECT_EQ(line(12).substr(line(12).size() - 26), "44" + std::string(21, ' ') + "Yes");
  scanlines = 0;

  press({'3'});
  retype("-5");
  // The last entry here is the turbo rate, where a typed 0 is stored as 1.
  press({END});
  retype("0");
  press({ESC});
  trs_gui_misc_settings();
  EXPECT_EQ(stretch_amount, 4000);
  EXPECT_EQ(timer_overclock_rate, 1);
}

TEST_F(MenuTree, CassetteSampleRateOutsideTheRangeIsIgnored) {
  cassette_default_sample_rate = 22050;
  for (const char* typed : {"48000", "0", "7999", "abc"}) {
    press({'3'});
    retype(typed);
  }
  press({ESC});
  trs_gui_cassette_management();
  EXPECT_EQ(cassette_default_sample_rate, 22050);
  // A good value through the same keys shows that the refusals above were not just keys that
  // missed the entry.
  press({'3'});
  retype("11025");
  press({ESC});
  trs_gui_cassette_management();
  EXPECT_EQ(cassette_default_sample_rate, 11025);
}

TEST_F(MenuTree, CassetteCreationRefusesAFifo) {
  // Without a reader a plain open for writing waits for one; with one it
  // opens at once. Either way the name is no tape.
  for (const bool reader : {false, true}) {
    // Each round has its own name, because a FIFO cannot be made where one already exists.
    const std::string fifo = tmp + (reader ? "read.cas" : "lone.cas");
    ASSERT_TRUE(odd_files::make_fifo(fifo));
    // Opening the read end with O_NONBLOCK returns at once even without a writer, and from then on
    // an open for writing finds a reader.
    const int fd = reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    ASSERT_EQ(fd >= 0, reader);
    // Runs in a child so that an open that waits cannot hang the whole test program. What the menu
    // records and changes stays in the child, so the verdict comes back as a string.
    const std::string result = odd_files::in_child(3000, [&] {
      press({'5', ENTER, 'c', ENTER});  // Image Type: CAS
      press({'7'});
      retype(fifo);
      press({ENTER, ESC});  // the error box, then out
      trs_gui_cassette_management();
      std::string r = was_shown("ERROR") ? "refused" : "taken";
      if (trs_cassette_getfilename() == fifo) r += ", inserted";
      return r;
    });
    // Closed only after the child is done, since the FIFO needs its reader for the whole attempt.
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(result, "refused") << fifo;
  }
}

TEST_F(MenuTree, StateSaveAddsTheExtensionOnce) {
  trs_state_file[0] = '\0';
  std::snprintf(trs_state_dir, TRS_PATH_MAX, "%s", tmp.c_str());
  press({F9});
  type(tmp + "snap");
  press({ENTER});
  trs_gui_save_state();
  EXPECT_TRUE(exists(tmp + "snap.t8s"));
  EXPECT_EQ(std::string(trs_state_file), tmp + "snap.t8s");
  // The extension is recognised whatever its case, so .T8S is kept and nothing is added.
  press({F9});
  type(tmp + "other.T8S");
  press({ENTER});
  trs_gui_save_state();
  EXPECT_TRUE(exists(tmp + "other.T8S"));
  EXPECT_FALSE(exists(tmp + "other.T8S.t8s"));
  // Saving over it asks; Escape keeps the file.
  const auto before = read_bytes(tmp + "snap.t8s");
  // Changes the machine, so that a save carried out in spite of Escape would give a different
  // file. Otherwise the comparison below could pass after an overwrite.
  mem_write(0x5000, 0x77);
  press({F9});
  type(tmp + "snap");
  press({ENTER, ESC});
  trs_gui_save_state();
  EXPECT_TRUE(was_shown("Overwrite?"));
  EXPECT_EQ(read_bytes(tmp + "snap.t8s"), before);
  trs_state_dir[0] = trs_state_file[0] = '\0';
}

TEST_F(MenuTree, FailedStateLoadStaysAndGoodOneClosesTheMenus) {
  std::snprintf(trs_state_dir, TRS_PATH_MAX, "%s", tmp.c_str());
  make_file(tmp + "bad.t8s", "not a state file");
  // The byte is 0x5A in the saved state and is then cleared in memory, so only the load can bring
  // it back.
  mem_write(0x6000, 0x5A);
  ASSERT_EQ(trs_state_save((tmp + "good.t8s").c_str()), 0);
  mem_write(0x6000, 0x00);
  // Main menu, Configuration/State Files, Load: bad.t8s (first), the error,
  // then Load again: good.t8s.
  press({'7', ENTER, '1', ENTER, 'b', ENTER, ENTER});
  press({'1', ENTER, 'g', ENTER});
  press({'x', 'x', 'x'});  // left over when the menus close at once
  trs_gui();
  EXPECT_TRUE(was_shown("ERROR"));
  // A menu still open would have taken some of the three spare keys.
  EXPECT_EQ(script.size(), 3u) << "a successful load closes every menu";
  EXPECT_EQ(mem_read(0x6000), 0x5A) << "the state was loaded";
  trs_state_dir[0] = '\0';
}

// Escape and a bare Enter both count as No; only an explicit y confirms.
TEST_F(MenuTree, QuitQuestionAndResetQuestionDefaultToNo) {
  press({ESC});
  EXPECT_EQ(trs_gui_exit_pelion(), 0);
  EXPECT_TRUE(was_shown("Quit?"));
  type("y");
  EXPECT_EQ(trs_gui_exit_pelion(), 1);
  press({ENTER});
  EXPECT_EQ(trs_gui_exit_pelion(), 0);

  z80_state.pc.word = 0x4321;
  // The first Escape answers the question and the second leaves the main menu, which a refused
  // reset keeps open.
  press({END, UP, ENTER, ESC, ESC});  // Power Reset is above About, the last entry
  trs_gui();
  EXPECT_TRUE(was_shown("Reset?"));
  EXPECT_EQ(z80_state.pc.word, 0x4321);
  press({END, UP, ENTER, 'y', 'x'});
  trs_gui();
  EXPECT_EQ(z80_state.pc.word, 0);
  EXPECT_EQ(script.size(), 1u) << "the reset closes the menus";
}

TEST_F(MenuTree, AboutShowsTheVersionThatTheVersionOptionPrints) {
  press({ESC});
  trs_gui_about_pelion();
  // The space after the version stops a longer version that merely begins with the same text from
  // matching.
  EXPECT_TRUE(was_shown(std::string("Version ") + trs_version + " "));
}

// The hook below captures nothing and reports through these two. -1 is neither on nor off, so a
// later 0 proves that the hook was called.
int sound_paused = -1;
int pause_calls = 0;

TEST_F(MenuTree, CallFunctionPausesSoundAroundTheMenus) {
  trs_host_sound.pause = [](int on) {
    sound_paused = on;
    pause_calls++;
  };
  trs_paused = 0;
  call_function(PAUSE);
  EXPECT_EQ(trs_paused, 1);
  // The sound is resumed even though the machine itself is now paused: the hook follows the call,
  // not trs_paused.
  EXPECT_EQ(sound_paused, 0) << "resumed afterwards";
  call_function(PAUSE);
  EXPECT_EQ(trs_paused, 0);
  pause_calls = 0;
  call_function(-5);  // not a function code
  call_function(-30);
  EXPECT_EQ(pause_calls, 0);
  press({ESC});
  call_function(KEYS);
  EXPECT_TRUE(was_shown("F7/Alt-M: Main Menu of PELION   Alt-Enter: Toggle Fullscreen"));
  EXPECT_TRUE(was_shown(" Press Any Key To Return "));
  // One call to pause before the screen and one to resume after it.
  EXPECT_EQ(pause_calls, 2);
  shown.clear();
  press({ESC});
  call_function(GUI);
  EXPECT_TRUE(was_shown("About PELION"));
  trs_host_sound = trs_null_sound;
}

TEST_F(MenuTree, JoystickMenuMapsAndUnmapsButtons) {
  for (int& b : jbutton_map) b = -1;
  // Map Button to Key: the on-screen keyboard's first key, then button 2.
  // The keyboard starts where it was left: Page Up and Home reach the first key.
  press({'3', ENTER, 280, 278, ENTER});
  // A button press is no key, so it is put into the script directly, behind the Enter that chose
  // the key to map.
  script.push_back(keys_event(TRS_MENU_EVENT_JOY_BUTTON, 2));
  // Map Button to Function: Load State (index 3), then button 4.
  press({'4', ENTER, DOWN, RIGHT, ENTER});
  script.push_back(keys_event(TRS_MENU_EVENT_JOY_BUTTON, 4));
  press({ESC});
  trs_gui_joystick_management();
  EXPECT_EQ(jbutton_map[2], '1');
  // Keys and functions share one map: button 2 holds a character code, button 4 a function code,
  // and -1 means unmapped.
  EXPECT_EQ(jbutton_map[4], LOAD);
  EXPECT_EQ(shown.back().text(13, 2, 6), " 2: 1 ");
  EXPECT_EQ(shown.back().text(11, 14, 11), " 4:<LOAD>  ");
  // Unmap All answered with Escape changes nothing; with Yes clears all.
  press({'6', ENTER, ESC, ESC});
  trs_gui_joystick_management();
  EXPECT_EQ(jbutton_map[2], '1');
  press({'6', ENTER, 'y', ESC});
  trs_gui_joystick_management();
  for (int b : jbutton_map) EXPECT_EQ(b, -1);
}

}  // namespace
