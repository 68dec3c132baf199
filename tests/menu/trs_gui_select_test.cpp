// Marking, copying and pasting screen text, with scripted keys on a
// headless Model I.
#include "menu/trs_gui_select.h"

#include <algorithm>
#include <string>

#include "core/main.h"
#include "core/trs_host.h"
#include "display/trs_options.h"
#include "display/trs_screen.h"
#include "machine/trs_typing.h"
#include "menu/menu_fixture.h"
#include "support/support.h"
#include "trs.h"

using namespace menu_test;

namespace {

class Select : public Menus {
 protected:
  void SetUp() override {
    Menus::SetUp();
    romfile[0] = '\0';
    pelion_support::use_fake_clock();
    trs_model = 1;
    trs_reset(1);
    for (int i = 0; i < 1024; i++) trs_screen_write_char(i, ' ');
    put(0, 0, "FIRST LINE");
    put(1, 2, "Second row");
    put(2, 4, "THIRD");
    trs_selection = {0, 0, 0, 0};
    trs_typing_clear();
    // The tests count on this clipboard giving back the text that was set.
    trs_host_clipboard = trs_null_clipboard;
  }
  void put(int row, int col, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); i++) {
      // Screen positions run row by row, so "THIRD" at row 4, column 2 starts at 4 * 64 + 2 = 258.
      trs_screen_write_char(row * 64 + col + static_cast<int>(i),
                            static_cast<unsigned char>(text[i]));
    }
  }
};

TEST_F(Select, MarkedRectangleIsCopiedAsTheScreenShowsIt) {
  // First corner at column 2, row 1; the other at column 7, row 2.
  press({RIGHT, RIGHT, DOWN, ENTER, RIGHT, RIGHT, RIGHT, RIGHT, RIGHT, DOWN, ENTER});
  trs_gui_select_region();
  EXPECT_EQ(trs_selection.col, 2);
  EXPECT_EQ(trs_selection.row, 1);
  // Both corners belong to the rectangle: 7 - 2 + 1 = 6 columns and 2 - 1 + 1 = 2 rows.
  EXPECT_EQ(trs_selection.width, 6);
  EXPECT_EQ(trs_selection.height, 2);
  trs_gui_copy();
  std::string text;
  ASSERT_TRUE(trs_host_clipboard.get(&text));
  // Row 1 "  Second row" from column 2: "Second"; row 2 "    THIRD": "  THIR".
  EXPECT_EQ(text, "Second\n  THIR\n");
}

// The two lambdas below capture nothing, so the pointer position passes between them through
// these.
int pointer_x, pointer_y;

TEST_F(Select, MouseButtonsTakeTheCellsUnderThePointer) {
  // Clicks at the pixel centres of cells (1, 2) and (4, 4); the script moves
  // the pointer before each click.
  trs_host_input.pointer = [](int* x, int* y, unsigned* b) {
    *x = pointer_x;
    *y = pointer_y;
    *b = 0;
    return true;
  };
  struct Click {
    int col, row;
  };
  static Click clicks[] = {{1, 2}, {4, 4}};
  static int next = 0;
  // The initialiser of a static runs once per process, so a repeated run of the test needs this
  // reset.
  next = 0;
  trs_host_input.menu_event = [](trs_menu_event* e) {
    // Reads after the second click stay on the last cell and send button 3, which the menus take
    // as Escape, so the marking still ends.
    const Click& k = clicks[next < 2 ? next : 1];
    pointer_x = left_margin + k.col * cur_char_width + cur_char_width / 2;
    pointer_y = top_margin + k.row * cur_char_height + cur_char_height / 2;
    next++;
    *e = keys_event(TRS_MENU_EVENT_MOUSE_BUTTON, next <= 2 ? 1 : 3);
  };
  trs_gui_select_region();
  EXPECT_EQ(trs_selection.col, 1);
  EXPECT_EQ(trs_selection.row, 2);
  // Columns 1 to 4 and rows 2 to 4, corners included.
  EXPECT_EQ(trs_selection.width, 4);
  EXPECT_EQ(trs_selection.height, 3);
  // Row 2 is "    THIRD": columns 1-4 hold three blanks and the T.
  EXPECT_EQ(trs_gui_selection_text(), "   T\n\n\n");
}

TEST_F(Select, EscapeLeavesNothingMarkedAndCopyTakesTheWholeScreen) {
  press({RIGHT, ENTER, END, ESC});
  trs_gui_select_region();
  // Width 0 stands for no selection, and the copy then falls back to the whole screen.
  EXPECT_EQ(trs_selection.width, 0);
  trs_gui_copy();
  std::string text;
  ASSERT_TRUE(trs_host_clipboard.get(&text));
  EXPECT_EQ(text.substr(0, 34), "FIRST LINE\n  Second row\n    THIRD\n");
  // Trailing blanks are cut but empty rows keep their line end, so 16 rows give 16 of them.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
}

TEST_F(Select, PasteTypesTheTextAndCountsWhatHasNoKey) {
  // Each euro sign is three bytes of UTF-8 but counts as one character, hence the expected 2 and
  // not 6.
  trs_host_clipboard.set(
      "ab\nC\xE2\x82\xAC"
      "D\xE2\x82\xAC");  // two euro signs
  // Closes the message box that the paste opens.
  press({ENTER});
  EXPECT_EQ(trs_gui_paste(), 2);
  EXPECT_TRUE(was_shown("2 pasted characters have no key here"));
  EXPECT_TRUE(trs_typing_busy());
  trs_typing_clear();
  // Drops the pictures of the first paste, so the check below sees just the second one.
  shown.clear();
  trs_host_clipboard.set("plain");
  EXPECT_EQ(trs_gui_paste(), 0);
  EXPECT_TRUE(shown.empty()) << "no message when every character has a key";
  trs_typing_clear();
}

}  // namespace
