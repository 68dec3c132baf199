/*
 * Marks a rectangle of character cells on the emulated screen and moves text between that screen
 * and the host clipboard. Marking runs its own event loop, redrawing after each key, and leaves
 * its result in trs_selection. Copying reads that rectangle later, while pasting ignores it and
 * feeds the clipboard text to the typing queue.
 */
#include "menu/trs_gui_select.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/trs_host.h"
#include "display/trs_screen.h"
#include "display/trs_screen_text.h"
#include "machine/trs_typing.h"
#include "menu/trs_gui_toolkit.h"

trs_select_rect trs_selection = {0, 0, 0, 0};

namespace {

// The marked cells in the menu colours, inverted; the rest as they are.
void show_marks(int c0, int r0, int c1, int r1) {
  // The full redraw wipes the previous marks; without it a shrinking rectangle would leave
  // inverted cells behind.
  trs_screen_refresh();
  const int left = std::min(c0, c1), right = std::max(c0, c1);
  const int top = std::min(r0, r1), bottom = std::max(r0, r1);
  for (int r = top; r <= bottom; r++) {
    for (int c = left; c <= right; c++) {
      const int code = trs_screen[r * row_chars + c];
      // Codes 0x80 to 0xBF are inverted by flipping their six low bits: 0x81 becomes 1 ^ 0x3F =
      // 0x3E.
      const std::uint16_t look = (code >= 0x80 && code <= 0xBF)
                                     ? trs_cell_block(2, (code - 0x80) ^ 0x3F)
                                     : trs_cell_glyph(5, code);
      trs_host_screen.gui_char(c, r, look);
    }
  }
  trs_screen_update();
}

}  // namespace

void trs_gui_select_region() {
  const int cols = row_chars, rows = col_chars;
  int c = 0, r = 0;
  // -1 means that no corner is fixed yet; the mark is then the single cell at c, r.
  int anchor_c = -1, anchor_r = -1;
  for (;;) {
    if (anchor_c < 0) {
      show_marks(c, r, c, r);
    } else {
      show_marks(anchor_c, anchor_r, c, r);
    }
    int key = -1;
    while (key < 0) {
      trs_menu_event e;
      trs_host_input.menu_event(&e);
      // The left button takes the cell under the pointer as the corner.
      int x, y;
      unsigned buttons;
      if (e.kind == TRS_MENU_EVENT_MOUSE_BUTTON && e.number == 1 &&
          trs_host_input.pointer(&x, &y, &buttons) && cur_char_width > 0 && cur_char_height > 0) {
        // Runs before trs_gui_event_key turns the same click into Enter, so the corner is fixed
        // where the pointer is. Clicks in the margins clamp to the nearest edge cell.
        c = std::clamp((x - left_margin) / cur_char_width, 0, cols - 1);
        r = std::clamp((y - top_margin) / cur_char_height, 0, rows - 1);
      }
      key = trs_gui_event_key(e);
    }
    switch (key) {
      case MENU_KEY_LEFT: c = c > 0 ? c - 1 : 0; break;
      case MENU_KEY_RIGHT: c = c < cols - 1 ? c + 1 : cols - 1; break;
      case MENU_KEY_UP: r = r > 0 ? r - 1 : 0; break;
      case MENU_KEY_DOWN: r = r < rows - 1 ? r + 1 : rows - 1; break;
      case MENU_KEY_HOME: c = 0; break;
      case MENU_KEY_END: c = cols - 1; break;
      case MENU_KEY_PAGEUP: r = 0; break;
      case MENU_KEY_PAGEDOWN: r = rows - 1; break;
      case MENU_KEY_ENTER:
      case MENU_KEY_SPACE:
        if (anchor_c < 0) {
          anchor_c = c;
          anchor_r = r;
          break;
        }
        // Both corner cells count, hence the + 1: an anchor in column 5 and a corner in column 2
        // give col 2, width 4.
        trs_selection = {std::min(anchor_c, c), std::min(anchor_r, r), std::abs(c - anchor_c) + 1,
                         std::abs(r - anchor_r) + 1};
        trs_screen_refresh();
        return;
      case MENU_KEY_ESCAPE:
      case MENU_KEY_BACKSPACE:
      case MENU_KEY_F7:
        trs_selection = {0, 0, 0, 0};
        trs_screen_refresh();
        return;
      default: break;
    }
  }
}

std::string trs_gui_selection_text() {
  if (trs_selection.width <= 0) return trs_screen_text(0, 0, row_chars, col_chars, true);
  return trs_screen_text(trs_selection.col, trs_selection.row, trs_selection.width,
                         trs_selection.height, true);
}

void trs_gui_copy() {
  trs_host_clipboard.set(trs_gui_selection_text().c_str());
}

int trs_gui_paste() {
  std::string text;
  if (!trs_host_clipboard.get(&text)) return 0;
  const int skipped = trs_typing_queue(text, trs_typing_mode::plain);
  if (skipped > 0) {
    char message[60];
    std::snprintf(message, sizeof message, "%d pasted characters have no key here", skipped);
    trs_gui_display_message("Paste", message);
    // The message box was drawn over the emulated screen, which is restored here.
    trs_screen_refresh();
  }
  return skipped;
}
