// The menu toolkit driven by scripted host events, checked on the menu grid
// the presenter receives.
#include "menu/trs_gui_toolkit.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "display/trs_events.h"
#include "display/trs_options.h"
#include "menu/menu_fixture.h"
#include "menu/trs_sdl_gui.h"
#include "storage/trs_disk.h"
#include "storage/trs_mkdisk.h"

using namespace menu_test;

namespace {

// The alphabet repeats after 26 characters: index 26 is 'A' again, and letters(10) ends in 'J'.
std::string letters(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>('A' + i % 26);
  return s;
}

using Toolkit = Menus;

struct CutCase {
  int x;
  int len;
  std::string shown;  // the cells from column x on
};

TEST_F(Toolkit, WriteTextCutsLongTextInTheMiddle) {
  const std::string t100 = letters(100);
  // Text may fill the columns up to 61, so 62 - x cells are free. At x = 58 that is four, three
  // dots and one character; at x = 2 it is 60, split into 28 characters, three dots and the last
  // 29.
  const CutCase cases[] = {
      {58, 10, "...J"},  // three dots and the last character
      {59, 10, "..."},   // only the dots
      {2, 100, t100.substr(0, 28) + "..." + t100.substr(71)},
      {2, 60, letters(60)},  // exactly fits: untouched
  };
  for (const CutCase& c : cases) {
    // Running SetUp and TearDown around each case gives it a blank grid, an empty script and no
    // old pictures. The other table tests below do the same, and their keys must be queued after
    // this call.
    SetUp();
    const std::string text = letters(c.len);
    trs_gui_write_text(text.c_str(), c.x, 3, 0);
    EXPECT_EQ(grid.text(3, c.x, static_cast<int>(c.shown.size())), c.shown) << "x=" << c.x;
    // The expected text of each case ends in column 61, so this looks at column 62.
    EXPECT_EQ(grid.ch[3][c.x + c.shown.size()], ' ') << "nothing past the cut, x=" << c.x;
    TearDown();
  }
}

TEST_F(Toolkit, LimitStringKeepsHeadAndTail) {
  const std::string p70 = letters(70);
  char out[TRS_PATH_MAX];
  trs_gui_limit_string(p70.c_str(), out, 58);
  // Of the 58 places three go to the dots, and the odd one of the remaining 55 goes to the tail:
  // 27 + 3 + 28. The 15 characters in the middle are lost.
  EXPECT_EQ(std::string(out), p70.substr(0, 27) + "..." + p70.substr(70 - 28));
  EXPECT_EQ(std::strlen(out), 58u);
  trs_gui_limit_string("short", out, 58);
  EXPECT_STREQ(out, "short");
  // A string of exactly the limit has to come back unchanged, with no dots.
  const std::string p58 = letters(58);
  trs_gui_limit_string(p58.c_str(), out, 58);
  EXPECT_EQ(std::string(out), p58);
}

TEST_F(Toolkit, FrameCornersAndEdges) {
  // The arguments are the left column, top row, right column and bottom row, all inside the frame.
  trs_gui_frame(1, 6, 62, 8);
  // A corner joins the bits of its two edges: 0x83 | 0x95 = 0x97 at the top left, 0xB0 | 0xAA =
  // 0xBA at the bottom right. The casts are needed because plain char may be signed, and 0x97
  // would then compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(grid.ch[6][1]), 0x97);
  EXPECT_EQ(static_cast<unsigned char>(grid.ch[6][62]), 0xAB);
  EXPECT_EQ(static_cast<unsigned char>(grid.ch[8][1]), 0xB5);
  EXPECT_EQ(static_cast<unsigned char>(grid.ch[8][62]), 0xBA);
  EXPECT_EQ(static_cast<unsigned char>(grid.ch[6][30]), 0x83);
  EXPECT_EQ(static_cast<unsigned char>(grid.ch[8][30]), 0xB0);
  EXPECT_EQ(static_cast<unsigned char>(grid.ch[7][1]), 0x95);
  EXPECT_EQ(static_cast<unsigned char>(grid.ch[7][62]), 0xAA);
  EXPECT_EQ(grid.ch[7][30], ' ') << "the inside is not touched";
}

struct EventCase {
  const char* what;
  trs_menu_event event;
  // The menu key expected for the event, or -1 when the event gives none.
  int key;
};

TEST_F(Toolkit, HostEventsBecomeMenuKeys) {
  // Hat positions are bits, as in SDL, so 3 is up and right together and matches no single
  // direction. Joystick buttons run from 0 to 19, which makes 20 the first one outside the map.
  const EventCase cases[] = {
      {"typed capital", key('A'), 'A'},
      {"arrow symbol", key(UP), UP},
      {"Enter", key(ENTER), ENTER},
      {"control character gives the symbol",
       [] {
         trs_menu_event e = key('c');
         // key('c') has set unicode to 'c'; 3 is below the printable range, so the key has to come
         // from sym.
         e.unicode = 3;
         return e;
       }(),
       'c'},
      {"Alt-Backspace clears the line", key(BS, TRS_MENU_MOD_ALT), F9},
      {"Alt-Delete cuts the line", key(DEL, TRS_MENU_MOD_ALT), F10},
      {"other Alt keys are ignored", key('x', TRS_MENU_MOD_ALT), -1},
      {"left button", keys_event(TRS_MENU_EVENT_MOUSE_BUTTON, 1), ENTER},
      {"middle button", keys_event(TRS_MENU_EVENT_MOUSE_BUTTON, 2), TAB},
      {"right button", keys_event(TRS_MENU_EVENT_MOUSE_BUTTON, 3), ESC},
      {"wheel up", keys_event(TRS_MENU_EVENT_MOUSE_BUTTON, 4), UP},
      {"wheel down", keys_event(TRS_MENU_EVENT_MOUSE_BUTTON, 5), DOWN},
      {"hat right", keys_event(TRS_MENU_EVENT_JOY_HAT, 0, 2), RIGHT},
      {"hat left", keys_event(TRS_MENU_EVENT_JOY_HAT, 0, 8), LEFT},
      {"hat diagonal ignored", keys_event(TRS_MENU_EVENT_JOY_HAT, 0, 3), -1},
      {"button 20 ignored", keys_event(TRS_MENU_EVENT_JOY_BUTTON, 20), -1},
  };
  for (const EventCase& c : cases) EXPECT_EQ(trs_gui_event_key(c.event), c.key) << c.what;
}

TEST_F(Toolkit, JoystickButtonGivesItsMappedKey) {
  // A button mapped to -1 has no key.
  for (int& b : jbutton_map) b = -1;
  jbutton_map[4] = 'q';
  EXPECT_EQ(trs_gui_event_key(keys_event(TRS_MENU_EVENT_JOY_BUTTON, 4)), 'q');
  EXPECT_EQ(trs_gui_event_key(keys_event(TRS_MENU_EVENT_JOY_BUTTON, 5)), -1);
  jbutton_map[5] = PAUSE;  // a function other than the keyboard is not a menu key
  EXPECT_EQ(trs_gui_event_key(keys_event(TRS_MENU_EVENT_JOY_BUTTON, 5)), -1);
  jbutton_map[6] = KEYBRD;  // opens the on-screen keyboard: its first key
  // The on-screen keyboard opens where it was last left, so Page Up and Home first bring it to the
  // top left key.
  press({PGUP, HOME, ENTER});
  EXPECT_EQ(trs_gui_event_key(keys_event(TRS_MENU_EVENT_JOY_BUTTON, 6)), '1');
  // The map is global to the program, so it is emptied again for the tests that follow.
  for (int& b : jbutton_map) b = -1;
}

TEST_F(Toolkit, HeldAxisGivesOneKeyUntilBackNearTheCentre) {
  struct Step {
    int axis, value, key;
  };
  // The order of the steps matters, because the latch of an axis carries over from one step to the
  // next. A jump to the opposite side gives its key at once, without a stop at the centre: -30000
  // then 30000 gives LEFT, then RIGHT.
  const Step steps[] = {
      {0, -30000, LEFT}, {0, -32000, -1},    // held: no repeat
      {0, -10000, -1},   {0, -30000, -1},    // between the thresholds: still held
      {0, 2500, -1},     {0, -30000, -1},    // 2500 is not near enough
      {0, -2499, -1},    {0, -30000, LEFT},  // back within 2499: repeats
      {0, 30000, RIGHT}, {0, 30000, -1},
      {1, 30000, DOWN},  {1, -30000, UP},  // the vertical axis has its own latch
      {0, 30000, -1},    {2, 30000, -1},   // other axes give nothing
  };
  // There is no SetUp inside this loop, since it would reset the latches and every push would
  // count as new.
  for (const Step& s : steps) {
    EXPECT_EQ(trs_gui_event_key(keys_event(TRS_MENU_EVENT_JOY_AXIS, s.axis, s.value)), s.key)
        << "axis " << s.axis << " value " << s.value;
  }
}

TEST_F(Toolkit, YesNoPopupAnswersAtOnceOrKeepsTheStart) {
  struct Case {
    int key, start, result;
  };
  // Y and N answer without Enter, while Escape and Backspace give back the start value. The result
  // -2 is a mark for the one case that needs an Enter as well: Down moves from 0 to 1, and Enter
  // returns 1.
  const Case cases[] = {{'y', 0, 1}, {'Y', 0, 1}, {'n', 1, 0},  {ESC, 1, 1},
                        {ESC, 0, 0}, {BS, 1, 1},  {DOWN, 0, -2}};
  for (const Case& c : cases) {
    SetUp();
    script.push_back(key(c.key));
    if (c.result == -2) script.push_back(key(ENTER));
    const int got = trs_gui_display_popup("Quit?", yes_no, 2, c.start);
    EXPECT_EQ(got, c.result == -2 ? 1 : c.result) << "key " << c.key;
    TearDown();
  }
}

TEST_F(Toolkit, PopupMovesAndSearchesByCharacter) {
  static const char* const list[4] = {"  Alpha", "   Beta", "  Gamma", "  Delta"};
  struct Case {
    // A key list written in the table lives as long as the table does. A case copied out and kept
    // longer would refer to keys that are gone.
    std::initializer_list<int> keys;
    int start, result;
  };
  // Enter and Tab both take the highlighted entry. Escape returns the start entry and drops the
  // move: Down from 2 and then Escape still gives 2.
  const Case cases[] = {
      {{UP, ENTER}, 0, 3},    // wraps to the last
      {{DOWN, ENTER}, 3, 0},  // wraps to the first
      {{END, ENTER}, 0, 3},  {{PGUP, ENTER}, 2, 0},
      {{'m', ENTER}, 0, 2},  // first entry containing M: Gamma
      {{'t', ENTER}, 3, 1},  // first from the top containing T: Beta
      {{'y', TAB}, 1, 1},    // not a yes/no list: Y is searched, none has it
      {{DOWN, ESC}, 2, 2},
  };
  for (const Case& c : cases) {
    SetUp();
    press(c.keys);
    EXPECT_EQ(trs_gui_display_popup("Pick", list, 4, c.start), c.result);
    TearDown();
  }
}

TEST_F(Toolkit, MatrixPopupWrapsAroundTheGrid) {
  static const char* cells[52];
  static char names[52][4];
  for (int i = 0; i < 52; i++) {
    // Three digits' width and the closing null fill the four bytes exactly.
    std::snprintf(names[i], sizeof names[i], "%3d", i);
    cells[i] = names[i];
  }
  struct Case {
    int start, key, result;
  };
  // The grid has 4 rows of 13, so index 20 is row 1, column 7. Home and End give the ends of that
  // row, 13 and 25; Page Up and Page Down keep the column and give 7 and 3 * 13 + 7 = 46. A start
  // outside the grid is moved to the nearest cell, -1 to 0 and 52 to 51.
  const Case cases[] = {
      {51, DOWN, 0},    // bottom-right to top-left
      {0, UP, 51},      // top-left to bottom-right
      {39, DOWN, 1},    // bottom of a column to the top of the next
      {1, UP, 39},      // and back
      {12, RIGHT, 13},  // end of a row to the start of the next
      {0, LEFT, 51},   {51, RIGHT, 0}, {20, HOME, 13}, {20, END, 25},
      {20, PGUP, 7},   {20, PGDN, 46}, {-1, ENTER, 0}, {52, ENTER, 51},
  };
  for (const Case& c : cases) {
    SetUp();
    // The cases with ENTER test the start index alone, so they queue just the one Enter below.
    if (c.key != ENTER) press({c.key});
    press({ENTER});
    EXPECT_EQ(trs_gui_display_popup_matrix("Select Key", cells, 4, 13, c.start), c.result)
        << "from " << c.start << " key " << c.key;
    TearDown();
  }
  press({ESC});
  EXPECT_EQ(trs_gui_display_popup_matrix("Select Key", cells, 4, 13, 5), -1);
}

struct EditCase {
  const char* what;
  const char* input;
  int limit;
  std::initializer_list<int> keys;
  // The text expected in the buffer, also after a cancel: Escape returns -1, yet the buffer holds
  // the edited "abcd".
  const char* output;
  int rc;
};

TEST_F(Toolkit, LineEditorTable) {
  // The cursor starts behind the last character, in insert mode, and Insert switches to
  // overwriting. In "ac" one Left puts it on the c, so a typed b gives "abc". On a full line a key
  // typed at the end is dropped, while one typed over a character replaces it, as "123" becomes
  // "X23".
  const EditCase cases[] = {
      {"full line at the limit: typing at the end is ignored", "123", 3, {'4', ENTER}, "123", 0},
      {"full line in insert mode overwrites", "123", 3, {HOME, 'X', ENTER}, "X23", 0},
      {"the start text is kept whole", "256", 3, {ENTER}, "256", 0},
      {"insert in the middle", "ac", 10, {LEFT, 'b', ENTER}, "abc", 0},
      {"overwrite mode", "abc", 10, {INS, HOME, 'z', ENTER}, "zbc", 0},
      {"backspace before the cursor", "abc", 10, {LEFT, BS, ENTER}, "ac", 0},
      {"delete under the cursor", "abc", 10, {HOME, DEL, ENTER}, "bc", 0},
      {"backspace at the start does nothing", "abc", 10, {HOME, BS, ENTER}, "abc", 0},
      {"F9 clears the line", "abc", 10, {F9, 'q', ENTER}, "q", 0},
      {"F10 cuts from the cursor", "abcdef", 10, {HOME, RIGHT, RIGHT, F10, ENTER}, "ab", 0},
      {"Escape cancels", "abc", 10, {'d', ESC}, "abcd", -1},
      {"Tab without a file browser does nothing", "abc", 10, {TAB, ENTER}, "abc", 0},
      {"limit counts characters, not the cursor", "", 2, {'1', '2', '3', ENTER}, "12", 0},
  };
  for (const EditCase& c : cases) {
    SetUp();
    press(c.keys);
    // The old content shows that the editor fills the buffer itself, even when Enter is the first
    // key.
    char out[TRS_PATH_MAX] = "garbage";
    EXPECT_EQ(trs_gui_input_string("Enter", c.input, out, c.limit, 0), c.rc) << c.what;
    EXPECT_STREQ(out, c.output) << c.what;
    TearDown();
  }
}

TEST_F(Toolkit, LineEditorScrollsLongTextAndShowsTheCursor) {
  const std::string long_text = letters(100);
  press({ENTER});
  char out[TRS_PATH_MAX];
  // The last argument turns on the folder choice with Tab, which the footer below then offers.
  ASSERT_EQ(trs_gui_input_string("Long", long_text.c_str(), out, 255, 1), 0);
  ASSERT_FALSE(shown.empty());
  // The first picture is the line as it opens, before a key has changed it.
  const Grid& g = shown.front();
  // The last 59 characters, then the cursor as a reverse blank in the last cell.
  EXPECT_EQ(g.text(7, 2, 59), long_text.substr(41));
  EXPECT_EQ(g.ch[7][61], ' ');
  EXPECT_TRUE(g.inv[7][61]);
  EXPECT_TRUE(g.contains(" TAB:Select Directory "));
  EXPECT_EQ(g.text(8, 56, 5), " INS ");
}

TEST_F(Toolkit, MenuKeysMoveOverTitlesAndWrap) {
  menu_entry_type e[] = {{"Alpha", MENU_NORMAL_TYPE},
                         {"caption", MENU_TITLE_TYPE},
                         {"Bravo", MENU_NORMAL_TYPE},
                         {"Beta", MENU_NORMAL_TYPE},
                         {"", MENU_END_TYPE}};
  struct Case {
    std::initializer_list<int> keys;
    int start, result;
  };
  // A digit goes to the entry with that index. A letter goes to the next match after the current
  // entry and wraps round, so B from 0 gives 2, then 3, then 2 again. Enter, Space, Tab and Insert
  // choose; Escape, Backspace and 288, which is F7 in SDL 1.2's numbering, leave with -1.
  const Case cases[] = {
      {{DOWN, ENTER}, 0, 2},  // the caption is skipped
      {{UP, ENTER}, 0, 3},    // wraps to the last
      {{DOWN, ENTER}, 3, 0},  // wraps to the first
      {{'b', ENTER}, 0, 2},
      {{'b', 'b', ENTER}, 0, 3},
      {{'b', 'b', 'b', ENTER}, 0, 2},
      {{'z', ENTER}, 2, 2},  // no match: stays
      {{'c', ENTER}, 0, 2},  // matches the caption: moves on past it
      {{'1', ENTER}, 0, 0},  // a title's number does not move
      {{'3', ' '}, 0, 3},    // Space chooses too
      {{END, ENTER}, 0, 3},
      {{HOME, TAB}, 3, 0},
      {{PGDN, INS}, 0, 3},
      {{ESC}, 0, -1},
      {{BS}, 2, -1},
      {{288}, 2, -1},
      {{1, 'x', DEL, ENTER}, 1, 2},  // a title start moves to the next entry; others ignored
  };
  for (const Case& c : cases) {
    SetUp();
    press(c.keys);
    EXPECT_EQ(trs_gui_display_menu("Test Menu", e, c.start), c.result);
    TearDown();
  }
}

TEST_F(Toolkit, MenuFooterFollowsTheTitle) {
  // The same entry is shown under two titles, so a different footer can come from the title alone.
  menu_entry_type e[] = {{"Normal entry", MENU_NORMAL_TYPE}, {"", MENU_END_TYPE}};
  press({DEL, ESC});
  EXPECT_EQ(trs_gui_display_menu("Floppy Disk Management", e, 0), -1)
      << "Delete on a normal entry does nothing";
  EXPECT_TRUE(was_shown(" ENTER/INS/TAB:Insert  DEL:Remove  SPACE:Write-Protect "));
  // Without this, the second search could find a picture of the first menu.
  shown.clear();
  press({ESC});
  trs_gui_display_menu("Emulator Settings", e, 0);
  EXPECT_TRUE(was_shown(" ENTER/INS/SPACE/TAB:Select  BACKSPACE/ESC/F7:Return "));
  // The entries begin in row 2, below the title in row 0.
  EXPECT_EQ(shown.back().highlighted(2), "Normal entry");
  EXPECT_EQ(shown.back().text(0, 2, 17), "Emulator Settings");
}

TEST_F(Toolkit, DriveEntryDeleteUnmountsAndSpaceProtects) {
  const std::string image = tmp + "blank.dsk";
  ASSERT_EQ(trs_create_blank_jv3(image.c_str()), 0);
  trs_disk_insert(1, image.c_str());
  ASSERT_STREQ(trs_disk_getfilename(1), image.c_str());
  menu_entry_type e[] = {
      {" 0: ", MENU_FLOPPY_BROWSE_TYPE}, {" 1: x", MENU_FLOPPY_BROWSE_TYPE}, {"", MENU_END_TYPE}};
  const int before = trs_disk_getwriteprotect(1);
  // No Enter follows. If Space did not close the menu itself, the used-up script would send Escape
  // and the result would be -1 instead of 1. The Delete below is checked the same way.
  press({' '});
  EXPECT_EQ(trs_gui_display_menu("Floppy Disk Management", e, 1), 1);
  EXPECT_NE(trs_disk_getwriteprotect(1), before);
  // The star in the first column marks the entry by hand; Delete has to blank it in the caller's
  // own array, as the last check shows.
  std::strcpy(e[1].text, "*1: x");
  press({DEL});
  EXPECT_EQ(trs_gui_display_menu("Floppy Disk Management", e, 1), 1);
  EXPECT_STREQ(trs_disk_getfilename(1), "");
  EXPECT_EQ(e[1].text[0], ' ');
  chmod(image.c_str(), 0644);
}

TEST_F(Toolkit, DriveEntryEnterBrowsesAndMounts) {
  // An empty drive gives the browser no image path to start from, so it opens on trs_disk_dir.
  trs_disk_remove(0);
  const std::string image = tmp + "boot.dsk";
  ASSERT_EQ(trs_create_blank_jv3(image.c_str()), 0);
  std::snprintf(trs_disk_dir, TRS_PATH_MAX, "%s", tmp.c_str());
  menu_entry_type e[] = {{" 0: ", MENU_FLOPPY_BROWSE_TYPE}, {"", MENU_END_TYPE}};
  press({ENTER});  // the browser opens on the floppy folder (drive empty)
  type("b");       // the search finds boot.dsk
  press({ENTER});
  EXPECT_EQ(trs_gui_display_menu("Floppy Disk Management", e, 0), 0);
  EXPECT_STREQ(trs_disk_getfilename(0), image.c_str());
  EXPECT_TRUE(was_shown("Select Floppy Disk Image File To Load"));
  // The drives and the folder are global, so both are emptied for the tests that follow.
  trs_disk_remove(0);
  trs_disk_dir[0] = '\0';
}

// Fills the private folder with names in mixed case, a hidden file and a nested one, so that
// sorting, masks and changing folders can be told apart by the list.
class Browser : public Menus {
 protected:
  void SetUp() override {
    Menus::SetUp();
    std::filesystem::create_directory(tmp + "sub");
    std::filesystem::create_directory(tmp + "Alpha");
    std::filesystem::create_directory(tmp + "beta");
    make_file(tmp + "zeta.dsk");
    make_file(tmp + "Able.DSK");
    make_file(tmp + "cat.t8s");
    make_file(tmp + ".hidden.dsk");
    make_file(tmp + "sub/inner.dsk");
  }
  // Reads the 13 list rows back from a picture, without the frame and without empty rows.
  std::vector<std::string> listed(const Grid& g) {
    std::vector<std::string> out;
    for (int r = 2; r <= 14; r++) {
      std::string s = g.row(r).substr(2, 60);
      // In a blank row nothing is found and npos + 1 wraps to 0, so the whole string is erased.
      s.erase(s.find_last_not_of(' ') + 1);
      if (!s.empty()) out.push_back(s);
    }
    return out;
  }
};

TEST_F(Browser, SortsDirectoriesFirstAndDrivesLast) {
  // Bit n of the result stands for the nth drive letter, counted from A.
  trs_gui_drive_list = [] { return (1u << 0) | (1u << 2); };  // A: and C:
  press({ESC});
  char name[TRS_PATH_MAX];
  // No file "x" exists here; the folder part of the path decides what is listed.
  EXPECT_EQ(trs_gui_file_browse((tmp + "x").c_str(), name, nullptr, 0, "Floppy Disk Image"), -1);
  ASSERT_FALSE(shown.empty());
  // Case does not count in the order, so <Alpha> comes before <beta> and Able.DSK before cat.t8s.
  // The hidden file is left out.
  const std::vector<std::string> want = {"<..>",    "<Alpha>",  "<beta>", "<sub>", "Able.DSK",
                                         "cat.t8s", "zeta.dsk", "[A:]",   "[C:]"};
  EXPECT_EQ(listed(shown.back()), want);
  EXPECT_TRUE(shown.back().contains("Select Floppy Disk Image File To Load"));
  EXPECT_TRUE(shown.back().contains(tmp.substr(0, 58)));
}

TEST_F(Browser, MaskIgnoresCaseAndDirectoryModeHidesFiles) {
  press({ESC});
  char name[TRS_PATH_MAX];
  trs_gui_file_browse(tmp.c_str(), name, ".dsk", 0, "");
  // The mask applies to files alone: cat.t8s is dropped, while the folders stay so that they can
  // still be entered.
  EXPECT_EQ(listed(shown.back()), (std::vector<std::string>{"<..>", "<Alpha>", "<beta>", "<sub>",
                                                            "Able.DSK", "zeta.dsk"}));
  shown.clear();
  press({ESC});
  trs_gui_file_browse(tmp.c_str(), name, nullptr, 1, "Floppy Disk ");
  EXPECT_EQ(listed(shown.back()), (std::vector<std::string>{"<..>", "<Alpha>", "<beta>", "<sub>"}));
  EXPECT_TRUE(shown.back().contains("Choose Floppy Disk Directory"));
  EXPECT_TRUE(shown.back().contains(" INS/TAB:Select Directory "));
}

TEST_F(Browser, EntersDirectoriesAndReturnsTheChosenFile) {
  char name[TRS_PATH_MAX];
  press({DOWN, DOWN, DOWN, ENTER, DOWN, ENTER});  // into <sub>, past <..>, inner.dsk
  // A chosen file gives zero or more and leaving gives -1, so the sign is what counts here.
  EXPECT_GE(trs_gui_file_browse(tmp.c_str(), name, nullptr, 0, ""), 0);
  EXPECT_EQ(std::string(name), tmp + "sub/inner.dsk");
  // Up again through the parent entry, then a file of the first folder.
  shown.clear();
  // Home goes to <..>, and Enter on it lists the folder above.
  press({HOME, ENTER});
  type("z");
  press({ENTER});
  EXPECT_GE(trs_gui_file_browse((tmp + "sub/").c_str(), name, nullptr, 0, ""), 0);
  EXPECT_EQ(std::string(name), tmp + "zeta.dsk");
}

TEST_F(Browser, DirectoryModeTabTakesTheHighlightedFolder) {
  char name[TRS_PATH_MAX];
  type("a");  // the search looks at the shown text: no folder starts with A
  // The highlight is still on <..> after the search, so one Down reaches <Alpha>.
  press({DOWN, TAB});
  EXPECT_GE(trs_gui_file_browse(tmp.c_str(), name, nullptr, 1, ""), 0);
  EXPECT_EQ(std::string(name), tmp + "Alpha/");
  press({HOME, TAB});  // the parent entry: the current folder
  EXPECT_GE(trs_gui_file_browse(tmp.c_str(), name, nullptr, 1, ""), 0);
  EXPECT_EQ(std::string(name), tmp);
}

TEST_F(Browser, EmptyFolderStillLeavesOnEscape) {
  std::filesystem::create_directory(tmp + "empty");
  // Bit 3 is drive D, so the list holds an entry besides the parent even though the folder has no
  // files.
  trs_gui_drive_list = [] { return 1u << 3; };
  press({ESC});
  char name[TRS_PATH_MAX] = "";
  EXPECT_EQ(trs_gui_file_browse((tmp + "empty/").c_str(), name, nullptr, 0, ""), -1);
  EXPECT_EQ(listed(shown.back()), (std::vector<std::string>{"<..>", "[D:]"}));
  // Leaving with Escape does not write to the name.
  EXPECT_STREQ(name, "");
}

TEST_F(Browser, ScrollsAndSearchesLongLists) {
  for (int i = 0; i < 30; i++) make_file(tmp + "f" + std::to_string(100 + i) + ".dsk");
  // 4 folders, 3 files, 30 more: 37 entries.
  char name[TRS_PATH_MAX];
  // The 37 entries do not fit the 13 rows, so End has to scroll. zeta.dsk sorts behind the f files
  // and is the last one.
  press({END, ENTER});
  trs_gui_file_browse(tmp.c_str(), name, nullptr, 0, "");
  EXPECT_EQ(std::string(name), tmp + "zeta.dsk");
  press({PGDN, PGDN, PGDN, ENTER});  // past the end: the last entry
  trs_gui_file_browse(tmp.c_str(), name, nullptr, 0, "");
  EXPECT_EQ(std::string(name), tmp + "zeta.dsk");
  press({PGDN, PGUP, ENTER});  // back to the start: the top row, the parent entry
  EXPECT_EQ(trs_gui_file_browse(tmp.c_str(), name, nullptr, 0, ""), -1) << "entering .. rereads";
  shown.clear();
  type("f");
  // The second F goes on from the first match: f100.dsk, then f101.dsk.
  type("f");
  press({ENTER});
  trs_gui_file_browse(tmp.c_str(), name, nullptr, 0, "");
  EXPECT_EQ(std::string(name), tmp + "f101.dsk");
}

TEST_F(Browser, StaysInsideTheBrowseRoot) {
  std::snprintf(trs_gui_browse_root, TRS_PATH_MAX, "%s", (tmp + "sub/").c_str());
  char name[TRS_PATH_MAX];
  press({ESC});
  // The path lies outside the root, so the root's own folder is listed instead.
  trs_gui_file_browse("/etc/passwd", name, nullptr, 0, "");
  // At the root there is no <..> entry, which leaves no way up from the list.
  EXPECT_EQ(listed(shown.back()), (std::vector<std::string>{"inner.dsk"}));
  trs_gui_browse_root[0] = '\0';
}

TEST_F(Toolkit, AddExtensionTable) {
  struct Case {
    const char *name, *ext, *result;
  };
  // An extension already there in either case is not added twice, and an empty name or one ending
  // in a slash stays as it is. A partial match does not count: "a.t8" becomes "a.t8.t8s".
  const Case cases[] = {
      {"", ".t8s", ""},         {"state", ".t8s", "state.t8s"}, {"s.T8S", ".t8s", "s.T8S"},
      {"dir/", ".t8s", "dir/"}, {"a.t8", ".t8s", "a.t8.t8s"},   {"x.cas", ".wav", "x.cas.wav"}};
  for (const Case& c : cases) {
    std::snprintf(filename, sizeof filename, "%s", c.name);
    trs_add_extension(c.ext);
    EXPECT_STREQ(filename, c.result) << c.name;
  }
  // Two bytes are left in the buffer, one for the closing null, so a single character of ".t8s"
  // fits and the length ends at TRS_PATH_MAX - 1.
  std::string full(TRS_PATH_MAX - 2, 'a');
  std::snprintf(filename, sizeof filename, "%s", full.c_str());
  trs_add_extension(".t8s");
  EXPECT_EQ(std::strlen(filename), TRS_PATH_MAX - 1) << "the buffer is not overrun";
}

TEST_F(Toolkit, OverwriteAsksOnlyForAnExistingFile) {
  std::snprintf(filename, sizeof filename, "%s", (tmp + "new").c_str());
  EXPECT_EQ(trs_gui_file_overwrite(), 1);
  EXPECT_TRUE(shown.empty()) << "no question for a new file";
  // From here on the name belongs to a real file, so the question has to appear.
  make_file(filename);
  // Escape counts as no; the 'y' further down answers without Enter.
  press({ESC});
  EXPECT_EQ(trs_gui_file_overwrite(), 0);
  EXPECT_TRUE(was_shown("Overwrite?"));
  type("y");
  EXPECT_EQ(trs_gui_file_overwrite(), 1);
}

TEST_F(Toolkit, MessageBoxWaitsForEnterOrEscape) {
  // The first two keys must be read and ignored. That makes three reads and so three pictures, the
  // number counted below.
  press({'x', ' ', ENTER});
  trs_gui_display_message("Status", "Printer file closed");
  EXPECT_TRUE(script.empty());
  // This refers into shown, so it must not be used once another box has added pictures.
  const Grid& g = shown.front();
  EXPECT_EQ(g.text(6, 3, 6), "Status");
  EXPECT_EQ(g.text(7, 3, 19), "Printer file closed");
  EXPECT_EQ(g.text(8, 32, 29), " Press ENTER/ESC to continue ");
  errno = 0;
  trs_gui_display_error("nothing");
  EXPECT_EQ(shown.size(), 3u) << "no pending error: no box";
  // The script is empty by now, so the Escape sent in its place closes this box.
  errno = ENOENT;
  trs_gui_display_error("/no/such");
  EXPECT_TRUE(shown.back().contains("ERROR"));
  EXPECT_TRUE(shown.back().contains("/no/such: No such file or directory"));
}

TEST_F(Toolkit, OnScreenKeyboardShiftsAndRemembers) {
  press({ENTER});
  EXPECT_EQ(trs_gui_virtual_keyboard(), '1');
  // Down to "q" (row 1), chosen; the next call starts there.
  press({DOWN, RIGHT, ENTER});
  EXPECT_EQ(trs_gui_virtual_keyboard(), 'q');
  press({ENTER});
  EXPECT_EQ(trs_gui_virtual_keyboard(), 'q');
  // SHF is index 39 (row 3, column 0), then ENT's place shows "{".
  press({DOWN, DOWN, LEFT, ENTER});
  press({UP, END, LEFT, ENTER});
  EXPECT_EQ(trs_gui_virtual_keyboard(), 0xE4);
  EXPECT_TRUE(was_shown(" Q "));
  press({ESC});
  EXPECT_EQ(trs_gui_virtual_keyboard(), -1);
}

TEST_F(Toolkit, ButtonCaptureAndMap) {
  script.push_back(keys_event(TRS_MENU_EVENT_JOY_BUTTON, 7));
  EXPECT_EQ(trs_gui_joystick_get_button(), 7);
  script.push_back(keys_event(TRS_MENU_EVENT_MOUSE_BUTTON, 3));
  // Mouse buttons come back by number too, so the right button gives 3 here and does not act as
  // Escape.
  EXPECT_EQ(trs_gui_joystick_get_button(), 3);
  script.push_back(key('a'));  // other keys are ignored
  press({ESC});
  EXPECT_EQ(trs_gui_joystick_get_button(), -1);
  script.push_back(keys_event(TRS_MENU_EVENT_JOY_BUTTON, 25));
  // Closes the message about button 25, which is outside the range 0 to 19.
  press({ENTER});
  EXPECT_EQ(trs_gui_joystick_get_button(), -1);
  EXPECT_TRUE(was_shown("Unsupported Button"));

  for (int& b : jbutton_map) b = -1;
  jbutton_map[1] = LOAD;
  jbutton_map[5] = 'q';
  jbutton_map[6] = 0xE4;  // shifted only
  // This value is neither a key nor a function with a name, so the map shows question marks.
  jbutton_map[7] = 1000;
  // Button n is drawn at row 11 + n % 4 and column 2 + 12 * (n / 4): button 5 at row 12, column
  // 14, and button 19 at row 14, column 50. The argument is the button shown in reverse.
  trs_gui_joystick_display_map(5);
  EXPECT_EQ(grid.text(11, 2, 11), " 0:---     ");
  EXPECT_EQ(grid.text(12, 2, 11), " 1:<LOAD>  ");
  EXPECT_EQ(grid.text(12, 14, 6), " 5: q ");
  EXPECT_EQ(grid.highlighted(12), " 5: q ");
  EXPECT_EQ(grid.text(13, 14, 6), " 6: { ");
  EXPECT_EQ(grid.text(14, 14, 6), " 7:???");
  EXPECT_EQ(grid.text(14, 50, 11), "19:---     ");
  for (int& b : jbutton_map) b = -1;
}

}  // namespace
