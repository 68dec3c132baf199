// The emulated screen as text: what each cell shows, as Unicode.
//
// Letters, digits and signs map to themselves; the Model I arrows, the
// Model III/4 special characters, katakana and accented letters and the
// clones' national letters map to the Unicode characters they draw; the
// 2 x 3 block graphics map to the sextants of "Symbols for Legacy
// Computing" (with the four that live elsewhere: empty U+0020, full U+2588,
// left column U+258C, right column U+2590). Inverse video is not shown;
// in wide mode a character fills its cell and the cell after it is a space.
// Glyphs from a programmable generator are U+FFFD.
#pragma once

#include <cstdint>
#include <string>

// The code point a glyph code of a built-in character set draws.
std::uint32_t trs_charset_unicode(int set, int code);
// The code point of a 2 x 3 block pattern (bit 0 top left, bit 1 top
// right, down to bit 5 bottom right).
std::uint32_t trs_block_unicode(int pattern);
// What the screen shows at a position, under the current modes.
std::uint32_t trs_screen_unicode(int position);

// The text of the rectangle of `width` columns and `height` rows from
// (col, row), clipped to the screen, as UTF-8: one line per row, each
// ending in '\n'; with trim, the spaces at the end of each line are left
// out.
std::string trs_screen_text(int col, int row, int width, int height, bool trim = false);
// The whole screen, each line trimmed.
std::string trs_screen_text_all();

// Appends a code point to a string as UTF-8.
void trs_utf8_append(std::string* out, std::uint32_t code_point);
