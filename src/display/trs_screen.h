// The text screen as the machine keeps it: the characters shown, the modes,
// the window geometry, the character sets, the indicator lights, the
// caption, the menu drawing primitives and the screenshot. A video write
// stores the character, fixes the cell's look (which glyph or block of which
// table) and marks the cell; the presenter (core/trs_host.h) draws the
// marked cells when the frame is shown.
#pragma once

#include <cstdint>
#include <cstring>

#include "display/trs_leds.h"
#include "state/trs_state_save.h"

// --- Screen content and mode ----------------------------------------------

constexpr int TRS_SCREEN_SIZE = 2048;
constexpr int TRS_MAX_RECTS = 2048;  // writes between two frames that mean "the whole window"

extern std::uint8_t trs_screen[TRS_SCREEN_SIZE];  // code shown at each position
extern int screen_chars;   // positions in use (1024, 1920, or 6845 rows x cols)
extern int row_chars;      // characters per row
extern int col_chars;      // rows
extern int currentmode;    // bit 0 wide, bit 1 inverse, bit 2 alternate set
extern int text80x24;      // 80 x 24 text requested by the machine
extern int screen640x240;  // 80 x 24 layout in effect
extern int m6845_raster;   // 6845 character height in raster lines
extern int scale_factor;   // vertical doubling: 2, or 1 under 6845 interlace

constexpr int EXPANDED = 1;
constexpr int INVERSE = 2;
constexpr int ALTERNATE = 4;

// --- Geometry (host pixels) --------------------------------------------------

extern int scale;         // user scale 1-4 (option scale)
extern int window_scale;  // scale to return to when leaving full screen
extern int y_scale;       // scale x scale_factor
extern int cur_char_width;
extern int cur_char_height;
extern int border_width;
extern int left_margin;
extern int top_margin;
extern int OrigWidth;
extern int OrigHeight;
extern int screen_height;  // window height without the indicator strip
extern int trs_resize;     // resize option of the current model

// --- Display options (defined here, set by the option table) ----------------

extern int fullscreen;
extern int window_border_width;  // option borderwidth, 0-50
extern int resize3;              // Model III window follows the text mode
extern int resize4;              // Model 4/4P window follows the text mode
extern int scanlines;
extern int scanshade;  // 0-255, ANDed into the dimmed rows

// Colours, 0xRRGGBB.
extern int foreground;
extern int background;
extern int gui_foreground;
extern int gui_background;

// Character sets: 0 early, 1 stock, 2 lcmod, 3 wider (Model I); 4-6
// katakana, international, bold (Model III); 7-9 the same for the Model 4;
// 10 genie, 11 ht-1080z, 12 videogenie; 13, 14 EG 3200.
extern int trs_charset;
extern int trs_charset1;
extern int trs_charset3;
extern int trs_charset4;

constexpr int TRS_CHARSETS = 15;

// --- Glyph store ------------------------------------------------------------

// Byte r is raster line r; bit 0 is the leftmost pixel.
extern const std::uint8_t trs_char_data[TRS_CHARSETS][256][12];
// Programmable character generator of the EG 3200 and Genie III s.
extern std::uint8_t char_ram[256][16];

// The 16 source rows of a code's glyph: the programmable generator where the
// machine has one, else the built-in set (whose last 4 rows are the next
// code's first rows and are never displayed).
void trs_glyph_source(int code, int set, std::uint8_t out[16]);

// --- What the presenter draws ---------------------------------------------

// A cell's look, fixed when the cell is written: glyph `code` of glyph table
// 0-5 (0 normal, 1 double width, 2 inverse, 3 inverse double width, 4 menu
// colours, 5 menu colours inverted) or block pattern `code` of block table
// 0-2 (0 normal width, 1 double width, 2 menu colours), and whether the
// graphics image is XOR-ed over it.
constexpr std::uint16_t TRS_CELL_CODE = 0x00FF;
constexpr int TRS_CELL_TABLE_SHIFT = 8;
constexpr std::uint16_t TRS_CELL_TABLE = 0x0700;
constexpr std::uint16_t TRS_CELL_BLOCK = 0x0800;
constexpr std::uint16_t TRS_CELL_GRAPHICS = 0x1000;
constexpr std::uint16_t TRS_CELL_NONE = 0xFFFF;  // nothing drawn there

constexpr std::uint16_t trs_cell_glyph(int table, int code) {
  return static_cast<std::uint16_t>((table << TRS_CELL_TABLE_SHIFT) | (code & 0xFF));
}
constexpr std::uint16_t trs_cell_block(int table, int pattern) {
  return static_cast<std::uint16_t>(TRS_CELL_BLOCK | (table << TRS_CELL_TABLE_SHIFT) |
                                    (pattern & 0x3F));
}
constexpr int trs_cell_table(std::uint16_t cell) {
  return (cell & TRS_CELL_TABLE) >> TRS_CELL_TABLE_SHIFT;
}
// Double width: glyph tables 1 and 3, block table 1.
constexpr bool trs_cell_wide(std::uint16_t cell) {
  return (cell & TRS_CELL_BLOCK) ? trs_cell_table(cell) == 1 : (trs_cell_table(cell) & 1) != 0;
}

extern std::uint16_t trs_cell[TRS_SCREEN_SIZE];
// One bit per position: written since its look was last fixed.
extern std::uint64_t trs_cell_written[TRS_SCREEN_SIZE / 64];
// One bit per position: its look is fixed and the presenter has not drawn it.
extern std::uint64_t trs_cell_dirty[TRS_SCREEN_SIZE / 64];
// Characters written since the frame was last shown; TRS_MAX_RECTS or more
// means the whole window.
extern std::uint64_t trs_screen_writes;
// Graphics cells whose picture changed where no text cell shows it (the
// full-screen picture, or the LNW80's columns beyond the text): bit
// row * TRS_GRAPHICS_COLUMNS + column, a cell being one byte column wide and
// a text cell high.
constexpr int TRS_GRAPHICS_COLUMNS = 128;
constexpr int TRS_GRAPHICS_ROWS = 64;
extern std::uint64_t trs_graphics_dirty[TRS_GRAPHICS_COLUMNS * TRS_GRAPHICS_ROWS / 64];
// A stored graphics byte changed at screen column sx, stored row sy (after
// the scroll offsets): the text cell over it is drawn again with the
// graphics XOR-ed over it, or the graphics cell is marked.
void trs_screen_graphics_at(int sx, int sy);
// The window is to be cleared, and the graphics image drawn where it hides
// the text, before the marked cells.
extern bool trs_screen_clear;

// The text is hidden by a graphics board's full-screen picture.
bool trs_screen_text_hidden();

// Indicator colours for the presenter's light.
constexpr int TRS_LIGHT_RED = 0;        // drive light off
constexpr int TRS_LIGHT_RED_ON = 1;     // drive light on
constexpr int TRS_LIGHT_ORANGE = 2;     // turbo off
constexpr int TRS_LIGHT_ORANGE_ON = 3;  // turbo on

// --- Operations -------------------------------------------------------------

// Calls take(i) for each of the n bytes of now that differ from seen, once
// seen holds it; eight bytes are compared at a time (n is a multiple of 8).
template <typename Take>
void trs_take_changed(const std::uint8_t* now, std::uint8_t* seen, int n, Take take) {
  for (int at = 0; at < n; at += 8) {
    std::uint64_t now8, seen8;
    std::memcpy(&now8, now + at, 8);
    std::memcpy(&seen8, seen + at, 8);
    if (now8 == seen8) continue;
    for (int i = at; i < at + 8; i++) {
      if (now[i] == seen[i]) continue;
      seen[i] = now[i];
      take(i);
    }
  }
}

// Computes the geometry, has the presenter (re)create the window when resize
// is nonzero and rebuild glyphs and the graphics image, sets the caption and
// redraws.
void trs_screen_init(int resize);
// Power-on state of the screen module.
void trs_screen_reset();
// Stores the character at one position (0-2047) and marks its cell; the
// look follows from the model and modes as they are when it is fixed, which
// is before anything that may change it. A plain store into video memory
// comes here when the screen next looks.
inline void trs_screen_write_char(int position, int char_index) {
  if (static_cast<unsigned>(position) >= static_cast<unsigned>(screen_chars)) return;
  trs_screen[position] = static_cast<std::uint8_t>(char_index);
  trs_cell_written[position >> 6] |= std::uint64_t{1} << (position & 63);
  trs_screen_writes++;
}
// Fixes the look of every cell written since the last time and marks it for
// the presenter. Called before the model, the modes or the clone flags that
// decide a look change, and by the presenter before it draws.
void trs_screen_fix_looks();
// Redraws everything and shows the whole window.
void trs_screen_refresh();

// Mode switches; flag nonzero sets the mode.
void trs_screen_expanded(int flag);
void trs_screen_inverse(int flag);
void trs_screen_alternate(int flag);
void trs_screen_80x24(int flag);
// The text layout in effect: 80 x 24 with 10-line cells (also used by the
// graphics boards for their 640 x 240 picture) or 64 x 16 with 12-line cells.
void trs_screen_640x240(int flag);

// 6845 hooks of the clones: each nonzero argument replaces the value.
void m6845_screen(int chars, int lines, int raster, int factor);
void m6845_cursor(int position, int start, int end, int visible);
// One raster line of the programmable character generator.
void genie3s_char(int index, int scanline, int byte);

void trs_screen_caption();
// Pushes the whole window (used by the menus).
void trs_screen_update();
void trs_flip_fullscreen();

// Indicator lights: display/trs_leds.h.

// Menu primitives on the 64 x 16 grid, in the menu colours.
void trs_gui_write_char(int col, int row, int char_index, int invert);
void trs_gui_clear_rect(int x, int y, int w, int h);

// Screenshot of the window without the indicator strip; 0 or -1.
int trs_sdl_savebmp(const char* filename);

// State file: the first section.
constexpr auto trs_main_save = trs_state_part_save<STATE_PART_MAIN>;
constexpr auto trs_main_load = trs_state_part_load<STATE_PART_MAIN>;
// The screen's own fields of that section.
extern const state_section trs_screen_state;
