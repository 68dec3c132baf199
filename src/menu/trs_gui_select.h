// Copy and paste of screen text. Left Alt+A marks a rectangle of the
// emulated screen with the keys (or the mouse buttons), Left Alt+C copies
// its text (the whole screen when nothing is marked) to the host's
// clipboard, and Left Alt+V types the clipboard's text into the emulated
// keyboard at the guest's pace.
#pragma once

#include <string>

struct trs_select_rect {
  int col, row, width, height;
};

// The marked rectangle; width 0 when nothing is marked.
extern trs_select_rect trs_selection;

// Marks a rectangle: the arrows (with Home/End and Page Up/Down) move the
// corner, Enter or Space fixes the first corner and then ends the marking,
// the left button does the same at the cell under the pointer; Escape,
// Backspace, F7 or the right button leave nothing marked.
void trs_gui_select_region();
// The text of the marked rectangle (or the whole screen), line by line,
// trailing blanks left out.
std::string trs_gui_selection_text();
void trs_gui_copy();
// Returns the number of characters the keyboard has no key for (shown in
// one message when there are any).
int trs_gui_paste();
