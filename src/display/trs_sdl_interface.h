// The text screen: window geometry, pre-rendered glyphs, the dirty-rectangle
// flush, indicator lights, caption, menu drawing primitives, screenshots.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstdio>

#include "display/trs_leds.h"
#include "state/trs_state_save.h"

// --- Screen content and mode ----------------------------------------------

constexpr int TRS_SCREEN_SIZE = 2048;
constexpr int TRS_MAX_RECTS = 2048;  // a full list means "the whole window"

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

// 0 normal, 1 double width, 2 inverse, 3 inverse double width, 4 menu
// colours, 5 menu colours inverted.
extern SDL_Surface* trs_char[6][256];
// 2 x 3 block graphics: 0 normal width, 1 double width, 2 menu colours.
extern SDL_Surface* trs_box[3][64];
// The window surface.
extern SDL_Surface* screen;
// One-bit surface of the graphics image (palette 0 background, 1 foreground).
extern SDL_Surface* image;

// Dirty rectangles recorded since the last flush.
extern SDL_Rect drawnRects[TRS_MAX_RECTS];
extern int drawnRectCount;

// --- Operations -------------------------------------------------------------

// Computes the geometry, (re)creates the window when resize is nonzero,
// rebuilds glyphs and the graphics image, sets the caption and redraws.
void trs_screen_init(int resize);
// Power-on state of the screen module.
void trs_screen_reset();
// Stores and draws the character at one position (0-2047).
void trs_screen_write_char(int position, int char_index);
// Redraws everything and flushes the whole window.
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
// Pushes the recorded rectangles to the display; nothing when none.
void trs_sdl_flush();
// Pushes the whole window (used by the menus).
void trs_screen_update();
void trs_flip_fullscreen();

// Indicator lights: display/trs_leds.h.

// Menu primitives on the 64 x 16 grid, in the menu colours.
void trs_gui_write_char(int col, int row, int char_index, int invert);
void trs_gui_clear_rect(int x, int y, int w, int h);

// Screenshot of the window without the indicator strip; 0 or -1.
int trs_sdl_savebmp(const char* filename);

// Releases the blit map, glyph, block and image surfaces (program exit).
void trs_screen_cleanup();

// State file: the first section.
constexpr auto trs_main_save = trs_state_part_save<STATE_PART_MAIN>;
constexpr auto trs_main_load = trs_state_part_load<STATE_PART_MAIN>;
// The screen's own fields of that section.
extern const state_section trs_screen_state;
