// The text screen. Every character code is rendered once per
// (re)initialisation into small surfaces for each colour pair and width, so
// drawing a character is one blit plus one recorded rectangle, and a flush
// pushes only the rectangles recorded since the last one.
#include "display/trs_sdl_interface.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/trs_interrupt.h"
#include "display/blit.h"
#include "display/trs_hires.h"
#include "display/trs_options.h"
#include "display/trs_sdl_events.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "state/trs_state_save.h"
#include "storage/trs_cassette.h"
#include "trs.h"

// Sound on/off belongs to the sound output (declared here until its header
// carries it).

// --- Module state -------------------------------------------------------------

std::uint8_t trs_screen[TRS_SCREEN_SIZE];
// The starting layout is 64 x 16 = 1024 positions, and trs_screen_reset returns to it. These
// values must change together, because drawing divides a position by row_chars to find its row and
// stops at screen_chars.
int screen_chars = 1024;
int row_chars = 64;
int col_chars = 16;
int currentmode = 0;
int text80x24 = 0;
int screen640x240 = 0;
int m6845_raster = 12;
int scale_factor = 2;

int scale = 1;
int window_scale = 1;
// Derived from the values above: y_scale is scale_factor x scale = 2, and a cell of 12 raster
// lines is 12 x 2 = 24 host rows high. trs_screen_init works them out again from scale.
int y_scale = 2;
int cur_char_width = 8;
int cur_char_height = 24;
int border_width = 2;
int left_margin = 2;
int top_margin = 2;
int OrigWidth = 0;
int OrigHeight = 0;
int screen_height = 0;
int trs_resize = 0;

int fullscreen = 0;
int window_border_width = 2;
int resize3 = 1;
int resize4 = 0;
int scanlines = 0;
int scanshade = 0x7F;
int trs_show_led = 1;

int foreground = 0xE0E0FF;
int background = 0x000000;
int gui_foreground = 0xE0E0FF;
int gui_background = 0x344843;

int trs_charset = 3;
int trs_charset1 = 3;
int trs_charset3 = 4;
int trs_charset4 = 8;

// A constexpr array at namespace scope has internal linkage by default. Declaring it extern first
// gives the definition below external linkage, so other files can link to it.
extern const std::uint8_t trs_char_data[TRS_CHARSETS][256][12];
constexpr std::uint8_t trs_char_data[TRS_CHARSETS][256][12] = {
#include "trs_char_data.inc"
};

std::uint8_t char_ram[256][16];
// Tables 0-3 use the screen colours, with bit 0 of the table number meaning double width and bit 1
// inverse, so callers can compute the index as w or w + 2. Tables 4 and 5 use the menu colours.
// The surfaces are owned here: a rebuild frees the old ones and trs_screen_cleanup the last.
SDL_Surface* trs_char[6][256];
SDL_Surface* trs_box[3][64];
// Belongs to SDL and is not freed here. It is null until trs_screen_init has opened the window,
// and the drawing functions test for that.
SDL_Surface* screen = nullptr;
SDL_Surface* image = nullptr;
SDL_Rect drawnRects[TRS_MAX_RECTS];
// A count of TRS_MAX_RECTS also means that the whole window must be pushed, so a full list loses
// no update.
int drawnRectCount = 0;

namespace {

constexpr int DISK_LEDS = 8;
constexpr int HARD_LEDS = 4;

// Countdown calls left before each light goes dark; 0 means dark.
int disk_led_count[DISK_LEDS];
int hard_led_count[HARD_LEDS];

// Window pixel values of the indicator colours and the background.
std::uint32_t light_red, bright_red, light_orange, bright_orange, back_color;
std::uint32_t gui_back_color;

constexpr const char* trs_name[] = {"TRS-80 Model I", "TRS-80 Model III", "TRS-80 Model 4",
                                    "TRS-80 Model 4P"};

// True when the graphics board's picture replaces the text. Characters are then stored but not
// drawn, and a refresh shows the image instead.
bool graphics_only() {
  return grafyx_enable && !grafyx_overlay;
}

// Records a drawn rectangle, cut to the window (the 6845 cursor may reach
// below the last cell).
void add_rect(const SDL_Rect& r) {
  // A rectangle that no longer fits can be dropped, since a full list makes trs_sdl_flush push
  // everything.
  if (drawnRectCount >= TRS_MAX_RECTS || screen == nullptr) return;
  // SDL_UpdateRects does no clipping of its own, so each recorded rectangle must lie inside the
  // surface.
  const int x0 = std::max<int>(r.x, 0), y0 = std::max<int>(r.y, 0);
  const int x1 = std::min<int>(r.x + r.w, screen->w), y1 = std::min<int>(r.y + r.h, screen->h);
  if (x1 <= x0 || y1 <= y0) return;
  drawnRects[drawnRectCount++] = {static_cast<Sint16>(x0), static_cast<Sint16>(y0),
                                  static_cast<Uint16>(x1 - x0), static_cast<Uint16>(y1 - y0)};
}

// Needs an open window: the pixel value depends on the surface's format, so stored values must be
// mapped again when the window is recreated.
std::uint32_t map_rgb(int rgb) {
  return SDL_MapRGB(screen->format, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// --- Glyph and block surfaces -------------------------------------------------

void free_surface(SDL_Surface*& s) {
  // Clearing the caller's pointer through the reference lets rebuild and cleanup run repeatedly
  // without freeing a surface twice.
  if (s) SDL_FreeSurface(s);
  s = nullptr;
}

// A 32-bit surface of 8 * sx by 16 * sy pixels showing the 16 source rows.
SDL_Surface* CreateSurfaceFromDataScale(const std::uint8_t data[16], int set_rgb, int clear_rgb,
                                        int sx, int sy) {
  const int w = 8 * sx, h = 16 * sy;
  SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  if (s == nullptr) fatal("CreateSurfaceFromDataScale: failed to allocate memory");
  const std::uint32_t set = static_cast<std::uint32_t>(set_rgb) & 0xFFFFFF;
  const std::uint32_t clear = static_cast<std::uint32_t>(clear_rgb) & 0xFFFFFF;
  for (int y = 0; y < h; y++) {
    // The pitch is in bytes and may exceed the width of the pixels, so the row address is computed
    // on a byte pointer before the cast.
    std::uint32_t* row =
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch);
    // Integer division repeats each source row sy times and each bit sx times. With sx = 2, pixels
    // 0 and 1 both show bit 0, the leftmost one.
    const std::uint8_t bits = data[y / sy];
    for (int x = 0; x < w; x++) row[x] = (bits >> (x / sx)) & 1 ? set : clear;
  }
  return s;
}

// The 16 source rows of a code: the programmable generator where the
// machine has one, else the built-in set (whose last 4 rows are the next
// code's first rows and are never displayed).
void glyph_source(int code, int set, std::uint8_t out[16]) {
  // With genie3s every code comes from char_ram; with eg3200 alone just 0xC0-0xFF do, and lower
  // codes keep the built-in set.
  if (genie3s || (eg3200 && code >= 0xC0)) {
    std::memcpy(out, char_ram[code], 16);
    return;
  }
  std::memcpy(out, trs_char_data[set][code], 12);
  // Code 255 has no following glyph in its set, so its last rows are zeroed instead of being read
  // from beyond it.
  if (code < 255) {
    std::memcpy(out + 12, trs_char_data[set][code + 1], 4);
  } else {
    std::memset(out + 12, 0, 4);
  }
}

// Renders one code into all six tables from the current set, colours and scales, so those must be
// settled first. It is used for the full rebuild and for a single redefined character.
void build_glyph(int code) {
  std::uint8_t data[16];
  glyph_source(code, trs_charset, data);
  for (int t = 0; t < 4; t++) free_surface(trs_char[t][code]);
  trs_char[0][code] = CreateSurfaceFromDataScale(data, foreground, background, scale, y_scale);
  trs_char[1][code] = CreateSurfaceFromDataScale(data, foreground, background, 2 * scale, y_scale);
  trs_char[2][code] = CreateSurfaceFromDataScale(data, background, foreground, scale, y_scale);
  trs_char[3][code] = CreateSurfaceFromDataScale(data, background, foreground, 2 * scale, y_scale);
  // The menus need real brackets and a backslash whatever set is shown.
  if (code >= 0x5B && code <= 0x5D) glyph_source(code, 0, data);
  for (int t = 4; t < 6; t++) free_surface(trs_char[t][code]);
  trs_char[4][code] =
      CreateSurfaceFromDataScale(data, gui_foreground, gui_background, scale, y_scale);
  trs_char[5][code] =
      CreateSurfaceFromDataScale(data, gui_background, gui_foreground, scale, y_scale);
}

// Draws a 2 x 3 block: bits 0 and 1 are the top pair, 4 and 5 the bottom pair, the even bit being
// on the left. The band limits are rounded down, so a cell 20 rows high splits at 6 and 13 into
// bands of 6, 7 and 7 rows and leaves no gap.
SDL_Surface* CreateBlock(int pattern, int set_rgb, int clear_rgb, int w, int h) {
  SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  if (s == nullptr) fatal("CreateSurfaceFromDataScale: failed to allocate memory");
  const std::uint32_t set = static_cast<std::uint32_t>(set_rgb) & 0xFFFFFF;
  const std::uint32_t clear = static_cast<std::uint32_t>(clear_rgb) & 0xFFFFFF;
  for (int y = 0; y < h; y++) {
    std::uint32_t* row =
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch);
    const int band = y < h / 3 ? 0 : (y < 2 * h / 3 ? 1 : 2);
    for (int x = 0; x < w; x++) {
      const int bit = band * 2 + (x < w / 2 ? 0 : 1);
      row[x] = (pattern >> bit) & 1 ? set : clear;
    }
  }
  return s;
}

// Blocks are rendered at exactly the cell size, unlike glyphs, which are cut when drawn. Any
// change of cell width or height therefore needs this to run again.
void build_blocks() {
  for (int p = 0; p < 64; p++) {
    for (int t = 0; t < 3; t++) free_surface(trs_box[t][p]);
    trs_box[0][p] = CreateBlock(p, foreground, background, cur_char_width, cur_char_height);
    trs_box[1][p] = CreateBlock(p, foreground, background, 2 * cur_char_width, cur_char_height);
    trs_box[2][p] = CreateBlock(p, gui_foreground, gui_background, cur_char_width, cur_char_height);
  }
}

// --- Graphics image (the boards' picture) ---------------------------------------

void build_image() {
  // Passes every unscaled byte through grafyx_rescale, so that the picture matches the current
  // scale before the surface is laid over grafyx.
  for (int y = 0; y < G_YSIZE; y++) {
    for (int x = 0; x < G_XSIZE; x++) grafyx_rescale(y, x, grafyx_unscaled[y][x]);
  }
  free_surface(image);
  const int side = 1024 * scale;
  // SDL uses the grafyx buffer in place and does not copy it, so later changes to its bytes show
  // in the next blit, and freeing the surface leaves the buffer alone. One bit per pixel gives
  // side / 8 bytes per row: 2048 pixels and 256 bytes at scale 2.
  image = SDL_CreateRGBSurfaceFrom(grafyx, side, side, 1, side / 8, 0, 0, 0, 0);
  if (image == nullptr) fatal("CreateSurfaceFromDataScale: failed to allocate memory");
  SDL_Color colors[2];
  colors[0] = {static_cast<Uint8>((background >> 16) & 0xFF),
               static_cast<Uint8>((background >> 8) & 0xFF), static_cast<Uint8>(background & 0xFF),
               0};
  colors[1] = {static_cast<Uint8>((foreground >> 16) & 0xFF),
               static_cast<Uint8>((foreground >> 8) & 0xFF), static_cast<Uint8>(foreground & 0xFF),
               0};
  SDL_SetColors(image, colors, 0, 2);
  // Comes after SDL_SetColors so that it is given the finished palette, and needs the window's
  // format, so the window must be open.
  TrsBlitMap(image->format->palette, screen->format);
}

// Full-screen graphics: the part of the image under the text area, wrapping
// round the image's right and bottom edges.
void draw_graphics_image() {
  if (image == nullptr) return;
  const int side = 1024 * scale;
  const int width = row_chars * cur_char_width;
  const int height = cur_char_height * col_chars;
  const int x0 = (grafyx_xoffset * cur_char_width) % side;
  const int y0 = (grafyx_yoffset * 2 * scale) % side;
  for (int part_y = 0; part_y < height;) {
    const int sy = (y0 + part_y) % side;
    const int h = std::min(height - part_y, side - sy);
    // Each piece ends at the text area's edge or the image's, whichever comes first. At scale 1
    // with 80 cells 8 pixels wide and a column offset of 100, x0 is 800: the first piece is 1024 -
    // 800 = 224 wide, and the second starts at image column 0 with the other 416.
    for (int part_x = 0; part_x < width;) {
      const int sx = (x0 + part_x) % side;
      const int w = std::min(width - part_x, side - sx);
      SDL_Rect src = {static_cast<Sint16>(sx), static_cast<Sint16>(sy), static_cast<Uint16>(w),
                      static_cast<Uint16>(h)};
      SDL_Rect dst = {static_cast<Sint16>(left_margin + part_x),
                      static_cast<Sint16>(top_margin + part_y), 0, 0};
      TrsSoftBlit(image, &src, screen, &dst, 0);
      add_rect(dst);
      part_x += w;
    }
    part_y += h;
  }
}

// --- Geometry -----------------------------------------------------------------

void compute_margins() {
  const int text_height = cur_char_height * col_chars;
  if (trs_model == 1 || trs_resize) {
    // When hrg_enable is 2 the window is 80 columns wide whatever row_chars says; gui_cell shifts
    // the menus to suit.
    const int columns = hrg_enable == 2 ? 80 : row_chars;
    left_margin = top_margin = border_width;
    OrigWidth = columns * cur_char_width + 2 * border_width;
    screen_height = text_height + 2 * border_width;
  } else {
    // The window keeps the size of an 80 x 24 screen; smaller text is centred.
    OrigWidth = 80 * cur_char_width + 2 * border_width;
    screen_height = 240 * y_scale + 2 * border_width;
    // For 64 x 16 text at scale 1, y_scale 2 and a border of 2, the left margin is 2 + 16 * 8 / 2
    // = 66 and the top margin 2 + (480 - 384) / 2 = 50.
    left_margin = border_width + ((80 - row_chars) * cur_char_width) / 2;
    top_margin = border_width + (240 * y_scale - text_height) / 2;
  }
  // The indicator strip is added below screen_height, which lets the scan lines and the screenshot
  // leave it out by stopping there.
  OrigHeight = screen_height + (trs_show_led ? scale * 8 : 0);
}

SDL_Rect cell_rect(int row, int col, int cells_wide) {
  SDL_Rect r;
  r.x = static_cast<Sint16>(col * cur_char_width + left_margin);
  r.y = static_cast<Sint16>(row * cur_char_height + top_margin);
  r.w = static_cast<Uint16>(cur_char_width * cells_wide);
  r.h = static_cast<Uint16>(cur_char_height);
  return r;
}

// Blits the top-left dst.w x dst.h of a glyph or block surface.
void blit_cell(SDL_Surface* s, const SDL_Rect& cell) {
  if (s == nullptr || screen == nullptr) return;
  // Glyph surfaces hold 16 raster lines of 8 pixels, usually more than a cell shows. With y_scale
  // 2 and 10-line cells, 20 of the 32 rows are copied.
  SDL_Rect src = {0, 0, cell.w, cell.h};
  // SDL_BlitSurface writes the clipped rectangle back into its destination argument, so it gets a
  // copy and the caller's cell stays intact.
  SDL_Rect dst = cell;
  SDL_BlitSurface(s, &src, screen, &dst);
}

// Menu grid cell to screen cell.
void gui_cell(int col, int row, int* screen_col, int* screen_row) {
  // Centres the 64 x 16 menu grid. On an 80 x 24 screen it moves by 8 columns and 4 rows; in the
  // 80-column window of hrg_enable 2 by 8 columns only.
  if (col_chars == 24) {
    col += (row_chars - 64) / 2;
    row += (col_chars - 16) / 2;
  } else if (hrg_enable == 2) {
    col += 8;
  }
  *screen_col = col;
  *screen_row = row;
}

// --- Indicator lights ---------------------------------------------------------

void draw_led(int x, std::uint32_t colour) {
  if (!trs_show_led || screen == nullptr) return;
  // The light fills the lower half of the indicator strip, which is 8 * scale rows high.
  SDL_Rect r = {static_cast<Sint16>(x), static_cast<Sint16>(OrigHeight - 4 * scale),
                static_cast<Uint16>(16 * scale), static_cast<Uint16>(4 * scale)};
  SDL_FillRect(screen, &r, colour);
  add_rect(r);
}

int disk_led_x(int d) {
  return border_width + 24 * scale * d;
}
int hard_led_x(int d) {
  // Four lights of 16 with gaps of 8 take 3 * 24 + 16 = 88 units, so the last one ends exactly at
  // the right border.
  return OrigWidth - border_width - 88 * scale + 24 * scale * d;
}

// Shared countdown logic of the floppy and hard-disk lights.
void led_update(int* counts, int n, int drive, int on_off, int lit_ticks, int (*x_of)(int)) {
  // The arguments select one of four actions: -1, -1 puts out and resets all lights; -1, 0
  // repaints them without counting; any other drive with 0 counts all of them down by one; a valid
  // drive with a positive on_off lights that one. Other combinations do nothing.
  if (drive == -1 && on_off == -1) {
    for (int d = 0; d < n; d++) {
      counts[d] = 0;
      draw_led(x_of(d), light_red);
    }
  } else if (drive == -1 && on_off == 0) {
    for (int d = 0; d < n; d++) draw_led(x_of(d), counts[d] ? bright_red : light_red);
  } else if (on_off == 0) {
    for (int d = 0; d < n; d++) {
      // Draws only on the step from 1 to 0, so a light that stays lit or dark costs no blit.
      if (counts[d] && --counts[d] == 0) draw_led(x_of(d), light_red);
    }
  } else if (on_off > 0 && drive >= 0 && drive < n) {
    // A light that is already on just has its countdown renewed.
    if (counts[drive] == 0) draw_led(x_of(drive), bright_red);
    // The minimum of 1 matters when lit_ticks rounds down to 0: a bright light with a zero count
    // would be skipped by the countdown and stay lit.
    counts[drive] = std::max(lit_ticks, 1);
  }
}

// --- Scan lines ---------------------------------------------------------------

void dim_rows(int y_begin, int y_end, int x_begin, int x_end) {
  const int bpp = screen->format->BytesPerPixel;
  const std::uint8_t shade = static_cast<std::uint8_t>(scanshade);
  const int band = 2 * scale;
  for (int y = y_begin; y < y_end; y++) {
    // Counted from the top of the window, not of the rectangle, so separately dimmed areas line
    // up. At scale 2, rows 0 and 1 are dimmed, 2 and 3 are left, 4 and 5 dimmed.
    if (y % band >= scale) continue;
    std::uint8_t* p =
        static_cast<std::uint8_t*>(screen->pixels) + y * screen->pitch + x_begin * bpp;
    // The mask is applied to every byte of the pixel. With 8-bit channels and a shade of 0x7F,
    // 0xFF becomes 0x7F and 0xE0 becomes 0x60.
    for (int i = 0, n = (x_end - x_begin) * bpp; i < n; i++) p[i] &= shade;
  }
}

void apply_scanlines() {
  // Some surfaces may be accessed directly only while locked. If the lock fails, the frame is
  // shown without dimming.
  const bool lock = SDL_MUSTLOCK(screen);
  if (lock && SDL_LockSurface(screen) < 0) return;
  const int bottom = std::min(screen_height, static_cast<int>(screen->h));
  if (drawnRectCount >= TRS_MAX_RECTS) {
    dim_rows(0, bottom, 0, screen->w);
  } else {
    // The AND is idempotent and everything drawn is recorded, so dimming the
    // recorded rectangles gives the same picture as dimming the window.
    for (int i = 0; i < drawnRectCount; i++) {
      const SDL_Rect& r = drawnRects[i];
      const int x0 = std::max<int>(r.x, 0), x1 = std::min<int>(r.x + r.w, screen->w);
      const int y0 = std::max<int>(r.y, 0), y1 = std::min<int>(r.y + r.h, bottom);
      if (x0 < x1 && y0 < y1) dim_rows(y0, y1, x0, x1);
    }
  }
  if (lock) SDL_UnlockSurface(screen);
}

// Text mode switch: 80 x 24 with 10-line cells, or 64 x 16 with 12-line cells.
void set_text_mode(int flag) {
  flag = flag ? 1 : 0;
  // Repeating the current mode must not rebuild surfaces or reopen the window.
  if (flag == screen640x240) return;
  screen640x240 = flag;
  if (flag) {
    row_chars = 80;
    col_chars = 24;
    cur_char_height = y_scale * 10;
    screen_chars = 1920;
  } else {
    row_chars = 64;
    col_chars = 16;
    cur_char_height = y_scale * 12;
    screen_chars = 1024;
  }
  // When the window follows the text, everything is set up again. The layout values above must
  // already be in place, since the margins and window size are computed from them.
  if (trs_resize) {
    trs_screen_init(1);
  } else {
    // The window keeps its size, but the cells change height: the block
    // surfaces are cut to the cell.
    compute_margins();
    // The glyph surfaces can stay, because they hold 16 raster lines and blit_cell takes as many
    // as the new cell needs.
    build_blocks();
    trs_screen_refresh();
  }
}

}  // namespace

// --- Public operations ----------------------------------------------------------

void trs_screen_init(int resize) {
  // Must come first: the cell height, the margins and the surfaces below are all computed from it.
  y_scale = scale_factor * scale;
  if (trs_model == 1) {
    if (eg3200) {
      trs_charset = trs_rom_size <= 0x800 ? 13 : 14;
      cur_char_width = scale * 8;
    } else {
      trs_charset = trs_charset1;
      // Sets 0 to 2 use cells 6 pixels wide, the others 8. The programmable generator uses all 8
      // bits, so with genie3s the cell is 8 wide whatever set is chosen.
      cur_char_width = (trs_charset <= 2 && !genie3s) ? scale * 6 : scale * 8;
    }
    cur_char_height = y_scale * (genie3s ? m6845_raster : 12);
  } else {
    if (trs_model == 3) {
      trs_charset = trs_charset3;
      trs_resize = resize3;
    } else {
      trs_charset = trs_charset4;
      trs_resize = resize4;
    }
    cur_char_width = scale * 8;
    cur_char_height = y_scale * (screen640x240 ? 10 : 12);
  }
  // The set indexes trs_char_data, so an option value outside the table falls back to set 3 before
  // any glyph is built.
  if (trs_charset < 0 || trs_charset >= TRS_CHARSETS) trs_charset = 3;
  // On these models each initialisation returns to normal width and video, including one started
  // by m6845_screen or the full-screen switch. The other models keep their modes.
  if (trs_model == 1 || trs_model == 3) currentmode = 0;

  border_width = fullscreen ? 0 : window_border_width;
  compute_margins();

  // With resize 0 an open window is kept as it is, while the margins and surfaces are still
  // recomputed.
  if (resize || screen == nullptr) {
    Uint32 flags = SDL_ANYFORMAT | (fullscreen ? SDL_FULLSCREEN : 0);
    screen = SDL_SetVideoMode(OrigWidth, OrigHeight, 0, flags);
    if (screen == nullptr) fatal("failed to set video mode: %s", SDL_GetError());
    SDL_WarpMouse(static_cast<Uint16>(OrigWidth / 2), static_cast<Uint16>(OrigHeight / 2));
  }
  SDL_ShowCursor(mousepointer ? SDL_ENABLE : SDL_DISABLE);

  // From here on the steps need screen->format, so they cannot move above the window's creation.
  build_image();

  light_red = SDL_MapRGB(screen->format, 0x40, 0x00, 0x00);
  bright_red = SDL_MapRGB(screen->format, 0xFF, 0x00, 0x00);
  light_orange = SDL_MapRGB(screen->format, 0x40, 0x28, 0x00);
  bright_orange = SDL_MapRGB(screen->format, 0xFF, 0xA0, 0x00);
  back_color = map_rgb(background);
  gui_back_color = map_rgb(gui_background);

  for (int code = 0; code < 256; code++) build_glyph(code);
  build_blocks();

  trs_screen_caption();
  trs_screen_refresh();
}

// Resets variables and buffers but draws nothing. The cell size, margins and surfaces keep their
// old values until trs_screen_init runs.
void trs_screen_reset() {
  currentmode = 0;
  hrg_enable = 0;
  genie3s = 0;
  y_scale = 2 * scale;
  std::memset(trs_screen, 0x20, sizeof trs_screen);
  std::memset(char_ram, 0, 64 * 16);
  grafyx_enable = 0;
  grafyx_mode = 0;
  grafyx_overlay = 0;
  m6845_raster = 12;
  text80x24 = 0;
  screen640x240 = 0;
  screen_chars = 1024;
  row_chars = 64;
  col_chars = 16;
  scale_factor = 2;
  // Both the scaled picture and its unscaled source are cleared, so they agree without a rescaling
  // pass.
  std::memset(grafyx, 0, sizeof grafyx);
  std::memset(grafyx_unscaled, 0, sizeof grafyx_unscaled);
  std::memset(hrg_screen, 0, sizeof hrg_screen);
}

// Stores the code before any test that may skip drawing, so trs_screen stays complete and a later
// refresh can show what was written while the text was hidden or no window was open.
void trs_screen_write_char(int position, int char_index) {
  if (position < 0 || position >= screen_chars) return;
  const int code = char_index & 0xFF;
  trs_screen[position] = static_cast<std::uint8_t>(code);
  // In wide mode the character at the even position covers this cell too. The stored code
  // reappears when normal width returns.
  if ((currentmode & EXPANDED) && (position & 1)) return;
  if (graphics_only() || screen == nullptr) return;

  const int row = position / row_chars;
  const int col = position % row_chars;
  const int w = (currentmode & EXPANDED) ? 1 : 0;
  const SDL_Rect cell = cell_rect(row, col, w + 1);

  SDL_Surface* s;
  // The order of these cases decides the look. The programmable generator comes first, so with
  // genie3s a code is neither a block nor inverted.
  if (genie3s) {
    s = trs_char[w][code];
  } else if (currentmode & INVERSE) {
    // Bit 7 selects inverse video and the low 7 bits the glyph: 0xC1 shows glyph 0x41 from the
    // inverse table.
    s = (code & 0x80) ? trs_char[w + 2][code & 0x7F] : trs_char[w][code];
  } else if (code >= 0x80 && (code < 0xC0 || (trs_model == 1 && !eg3200))) {
    s = trs_box[w][code & 0x3F];
  } else if (code >= 0xC0 && trs_model != 1 && !(currentmode & ALTERNATE)) {
    // Outside the alternate set, codes 0xC0-0xFF show the glyphs 0x80-0xBF, for example 0xC1 shows
    // 0x81.
    s = trs_char[w][code - 0x40];
  } else {
    s = trs_char[w][code];
  }
  blit_cell(s, cell);
  add_rect(cell);

  if (grafyx_enable && grafyx_overlay && image != nullptr) {
    // The graphics bytes under this cell, XOR-ed over the text.
    const int side = 1024 * scale;
    const int gx = ((col + grafyx_xoffset) % G_XSIZE) * 8 * scale;
    const int gy = ((row * cur_char_height / y_scale + grafyx_yoffset) % G_YSIZE) * y_scale;
    SDL_Rect src = {static_cast<Sint16>(gx), static_cast<Sint16>(gy),
                    static_cast<Uint16>(std::min<int>(cell.w, side - gx)),
                    static_cast<Uint16>(std::min<int>(cell.h, side - gy))};
    SDL_Rect dst = cell;
    TrsSoftBlit(image, &src, screen, &dst, 1);
    add_rect(dst);
  }
}

void trs_screen_refresh() {
  if (screen == nullptr) return;
  // Also clears the margins and the indicator strip, which no character covers, so the lights have
  // to be painted again below.
  SDL_FillRect(screen, nullptr, back_color);
  if (graphics_only()) {
    draw_graphics_image();
  } else {
    // Goes through the normal write path, so the present modes decide each look; storing the same
    // code again changes nothing.
    for (int i = 0; i < screen_chars; i++) trs_screen_write_char(i, trs_screen[i]);
  }
  if (trs_show_led) {
    trs_disk_led(-1, 0);
    trs_hard_led(-1, 0);
    trs_turbo_led();
  }
  if (eg3200 || genie3s) {
    // Comes after the text, which would paint over the cursor. The cursor address is made relative
    // to the first address shown.
    m6845_cursor(cursor_pos - start_addr, cursor_csr, cursor_cer, cursor_vis);
  }
  // Forces a push of the whole window, because the cleared margins were not recorded as
  // rectangles.
  drawnRectCount = TRS_MAX_RECTS;
  trs_sdl_flush();
}

void trs_screen_expanded(int flag) {
  const int bit = flag ? EXPANDED : 0;
  if ((currentmode & EXPANDED) == bit) return;
  currentmode = (currentmode & ~EXPANDED) | bit;
  // Every cell changes width and the odd positions appear or vanish, so a partial redraw would not
  // do.
  trs_screen_refresh();
}

void trs_screen_inverse(int flag) {
  const int bit = flag ? INVERSE : 0;
  if ((currentmode & INVERSE) == bit) return;
  currentmode = (currentmode & ~INVERSE) | bit;
  for (int i = 0; i < screen_chars; i++) {
    // Codes below 0x80 look the same in both modes, so just those with bit 7 set are drawn again.
    if (trs_screen[i] & 0x80) trs_screen_write_char(i, trs_screen[i]);
  }
}

void trs_screen_alternate(int flag) {
  const int bit = flag ? ALTERNATE : 0;
  if ((currentmode & ALTERNATE) == bit) return;
  currentmode = (currentmode & ~ALTERNATE) | bit;
  for (int i = 0; i < screen_chars; i++) {
    // The alternate set affects how codes from 0xC0 up are shown; the rest can stay.
    if (trs_screen[i] >= 0xC0) trs_screen_write_char(i, trs_screen[i]);
  }
}

void trs_screen_80x24(int flag) {
  text80x24 = flag ? 1 : 0;
  // While the graphics picture hides the text the request is just remembered in text80x24, and the
  // layout in effect stays.
  if (graphics_only()) return;
  set_text_mode(text80x24);
}

void trs_screen_640x240(int flag) {
  // Leaves text80x24 alone, so the text layout the machine asked for is not lost when the layout
  // in effect changes.
  set_text_mode(flag);
}

void m6845_screen(int chars, int lines, int raster, int factor) {
  bool changed = false;
  if (chars && chars != row_chars) {
    row_chars = chars;
    changed = true;
  }
  if (lines && lines != col_chars) {
    col_chars = lines;
    changed = true;
  }
  if (raster && raster != m6845_raster) {
    m6845_raster = raster;
    changed = true;
  }
  if (factor && factor != scale_factor) {
    scale_factor = factor;
    changed = true;
  }
  // Writing the same values again must not reopen the window.
  if (!changed) return;
  // Positions beyond the old size may hold stale codes, so they are blanked before a larger screen
  // brings them into view.
  for (int i = std::max(screen_chars, 0); i < TRS_SCREEN_SIZE; i++) trs_screen[i] = 0x20;
  // The cap keeps positions inside trs_screen: 80 x 32 would be 2560, but 2048 are used.
  screen_chars = std::min(row_chars * col_chars, TRS_SCREEN_SIZE);
  trs_screen_init(1);
}

void m6845_cursor(int position, int start, int end, int visible) {
  // The position is a difference of two addresses and can be negative or beyond the screen; such a
  // cursor is not drawn.
  if (position < 0 || position >= screen_chars || screen == nullptr) return;
  const int code = trs_screen[position];
  if (!visible) {
    // Drawing the character again is what erases the cursor.
    trs_screen_write_char(position, code);
    return;
  }
  if (end < start) return;
  const int w = (currentmode & EXPANDED) ? 1 : 0;
  SDL_Surface* s;
  if (currentmode & INVERSE) {
    // The cursor takes the opposite of the character's own look, so over an inverse character it
    // shows the normal glyph.
    s = (code & 0x80) ? trs_char[w][code & 0x7F] : trs_char[w + 2][code];
  } else {
    s = trs_char[w + 2][code];
  }
  const SDL_Rect cell = cell_rect(position / row_chars, position % row_chars, w + 1);
  SDL_Rect src = {0, static_cast<Sint16>(start * y_scale), cell.w,
                  static_cast<Uint16>((end - start + 1) * y_scale)};
  SDL_Rect dst = {cell.x, static_cast<Sint16>(cell.y + start * y_scale), src.w, src.h};
  // Keeps the full rectangle for recording, because the blit may overwrite dst with a clipped one.
  SDL_Rect rec = dst;
  if (s) SDL_BlitSurface(s, &src, screen, &dst);
  add_rect(rec);
}

void genie3s_char(int index, int scanline, int byte) {
  if (index < 0 || index > 255 || scanline < 0 || scanline > 15) return;
  if (eg3200) {
    // The EG 3200 keeps the leftmost pixel in bit 7.
    int r = 0;
    // Reverses the bit order, since the glyph renderer expects the leftmost pixel in bit 0: 0xC0
    // becomes 0x03.
    for (int b = 0; b < 8; b++) r |= ((byte >> b) & 1) << (7 - b);
    byte = r;
  }
  char_ram[index][scanline] = static_cast<std::uint8_t>(byte);
  if (scanline == m6845_raster - 1) {
    if (screen) build_glyph(index);
    // Cells already on the window keep the old picture until they are drawn again, so here the
    // whole screen is redrawn.
    if (eg3200) trs_screen_refresh();
  }
}

void trs_screen_caption() {
  char title[256];
  if (cpu_panel) {
    std::snprintf(title, sizeof title,
                  "AF:%04X BC:%04X DE:%04X HL:%04X IX/IY:%04X/%04X PC/SP:%04X/%04X",
                  z80_state.af.word, z80_state.bc.word, z80_state.de.word, z80_state.hl.word,
                  z80_state.ix.word, z80_state.iy.word, z80_state.pc.word, z80_state.sp.word);
  } else {
    const char* name;
    if (eg3200) {
      name = "EACA EG 3200 Genie III";
    } else if (genie3s) {
      name = "TCS Genie IIIs";
    } else if (trs_model == 1 && speedup == 5) {
      name = "LNW80";
    } else if (trs_model == 1 && speedup == 6) {
      name = "TCS SpeedMaster";
    } else {
      // Models 1, 3 and 4 map to names 0, 1 and 2; any other number takes the last name.
      const int m = trs_model == 1 ? 0 : (trs_model == 3 ? 1 : (trs_model == 4 ? 2 : 3));
      name = trs_name[m];
    }
    std::snprintf(title, sizeof title, "%s %s (%.2f MHz) %s%s", timer_overclock ? "Turbo " : "",
                  name, static_cast<double>(z80_state.clockMHz), trs_paused ? "PAUSED " : "",
                  trs_sound ? "" : "(Mute)");
  }
  // Limits the caption to 78 characters. A shorter one already ends earlier, so this has no effect
  // on it.
  title[78] = '\0';
  SDL_WM_SetCaption(title, nullptr);
}

void trs_sdl_flush() {
  if (drawnRectCount == 0 || screen == nullptr) return;
  // Dimming changes the surface itself and needs the recorded list, so it comes before the push
  // and before the list is emptied.
  if (scanlines) apply_scanlines();
  if (drawnRectCount >= TRS_MAX_RECTS) {
    // SDL takes four zeros as the whole surface.
    SDL_UpdateRect(screen, 0, 0, 0, 0);
  } else {
    SDL_UpdateRects(screen, drawnRectCount, drawnRects);
  }
  drawnRectCount = 0;
}

void trs_screen_update() {
  // The menu primitives record no rectangles, so trs_sdl_flush would not push what they draw. This
  // neither applies scan lines nor empties the list.
  if (screen) SDL_UpdateRect(screen, 0, 0, 0, 0);
}

void trs_flip_fullscreen() {
  fullscreen = !fullscreen;
  if (fullscreen) {
    // Full screen runs at scale 1, so the window's scale is kept for the way back.
    window_scale = scale;
    scale = 1;
  } else {
    scale = window_scale;
  }
  trs_screen_init(1);
}

void trs_disk_led(int drive, int on_off) {
  // The light goes out after 2 * timer_hz countdown calls, against timer_hz / 2 for a hard disk:
  // 120 and 30 when timer_hz is 60.
  led_update(disk_led_count, DISK_LEDS, drive, on_off, 2 * timer_hz, disk_led_x);
}

void trs_hard_led(int drive, int on_off) {
  led_update(hard_led_count, HARD_LEDS, drive, on_off, timer_hz / 2, hard_led_x);
}

void trs_turbo_led() {
  draw_led((OrigWidth - border_width) / 2 - 8 * scale,
           timer_overclock ? bright_orange : light_orange);
}

// Draws straight to the window without storing into trs_screen, so the next refresh brings back
// the emulated text. Blocks 0x80-0xBF ignore invert.
void trs_gui_write_char(int col, int row, int char_index, int invert) {
  if (screen == nullptr) return;
  int sc, sr;
  gui_cell(col, row, &sc, &sr);
  const int code = char_index & 0xFF;
  SDL_Surface* s;
  if (code >= 0x80 && code <= 0xBF) {
    s = trs_box[2][code - 0x80];
  } else {
    s = trs_char[invert ? 5 : 4][code];
  }
  blit_cell(s, cell_rect(sr, sc, 1));
}

void trs_gui_clear_rect(int x, int y, int w, int h) {
  if (screen == nullptr || w <= 0 || h <= 0) return;
  int sc, sr;
  gui_cell(x, y, &sc, &sr);
  SDL_Rect r = cell_rect(sr, sc, 1);
  r.w = static_cast<Uint16>(w * cur_char_width);
  r.h = static_cast<Uint16>(h * cur_char_height);
  SDL_FillRect(screen, &r, gui_back_color);
}

int trs_sdl_savebmp(const char* filename) {
  if (screen == nullptr) return -1;
  SDL_Surface* shot =
      SDL_CreateRGBSurface(SDL_SWSURFACE, OrigWidth, screen_height, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  if (shot == nullptr) return -1;
  // Repaints the emulated screen first, so a menu on the window is not in the picture. The refresh
  // also flushes, so enabled scan lines are included.
  trs_screen_refresh();
  SDL_Rect r = {0, 0, static_cast<Uint16>(OrigWidth), static_cast<Uint16>(screen_height)};
  SDL_BlitSurface(screen, &r, shot, nullptr);
  // Cleared so that a nonzero value after a failed save can be taken as its cause; otherwise SDL's
  // own message is used.
  errno = 0;
  int result = 0;
  if (SDL_SaveBMP(shot, filename) != 0) {
    error("failed to save Screenshot '%s': %s", filename,
          errno ? std::strerror(errno) : SDL_GetError());
    result = -1;
  }
  SDL_FreeSurface(shot);
  return result;
}

void trs_screen_cleanup() {
  TrsBlitMap(nullptr, nullptr);
  for (auto& table : trs_char) {
    for (auto& s : table) free_surface(s);
  }
  for (auto& table : trs_box) {
    for (auto& s : table) free_surface(s);
  }
  free_surface(image);
  // The window surface is SDL's to free. With the pointer null, later character writes still store
  // their codes but draw nothing.
  screen = nullptr;
}

// --- State file -----------------------------------------------------------------

void trs_main_save(FILE* file) {
  // The values are written one after another without tags, so the order and sizes here are the
  // file format and trs_main_load must read them in the same sequence.
  trs_save_int(file, &trs_model, 1);
  trs_save_uint8(file, trs_screen, TRS_SCREEN_SIZE);
  for (const int* v :
       {&screen_chars, &col_chars, &row_chars, &currentmode, &m6845_raster, &scale_factor,
        &text80x24, &screen640x240, &trs_charset, &trs_charset1, &trs_charset3, &trs_charset4}) {
    trs_save_int(file, v, 1);
  }
  for (auto& c : char_ram) trs_save_uint8(file, c, 16);
  // The unscaled picture is enough: build_image makes the scaled one again at whatever scale is
  // then in use.
  for (int i = 0; i < G_YSIZE; i++) trs_save_uint8(file, grafyx_unscaled[i], G_XSIZE);
  for (const int* v : {&grafyx_x, &grafyx_y, &grafyx_mode, &grafyx_enable, &grafyx_overlay,
                       &grafyx_xoffset, &grafyx_yoffset}) {
    trs_save_int(file, v, 1);
  }
  trs_save_uint8(file, hrg_screen, HRG_MEMSIZE);
  trs_save_int(file, &hrg_enable, 1);
  trs_save_int(file, &hrg_addr, 1);
  trs_save_int(file, key_queue, KEY_QUEUE_SIZE);
  trs_save_int(file, &key_queue_head, 1);
  trs_save_int(file, &key_queue_entries, 1);
  trs_save_int(file, &lowe_le18, 1);
  trs_save_int(file, &lowercase, 1);
  trs_save_int(file, &stringy, 1);
}

void trs_main_load(FILE* file) {
  // Fills the variables but redraws nothing; the cell size, glyphs and picture follow when
  // trs_screen_init runs.
  trs_load_int(file, &trs_model, 1);
  trs_load_uint8(file, trs_screen, TRS_SCREEN_SIZE);
  for (int* v :
       {&screen_chars, &col_chars, &row_chars, &currentmode, &m6845_raster, &scale_factor,
        &text80x24, &screen640x240, &trs_charset, &trs_charset1, &trs_charset3, &trs_charset4}) {
    trs_load_int(file, v, 1);
  }
  for (auto& c : char_ram) trs_load_uint8(file, c, 16);
  for (int i = 0; i < G_YSIZE; i++) trs_load_uint8(file, grafyx_unscaled[i], G_XSIZE);
  for (int* v : {&grafyx_x, &grafyx_y, &grafyx_mode, &grafyx_enable, &grafyx_overlay,
                 &grafyx_xoffset, &grafyx_yoffset}) {
    trs_load_int(file, v, 1);
  }
  trs_load_uint8(file, hrg_screen, HRG_MEMSIZE);
  trs_load_int(file, &hrg_enable, 1);
  trs_load_int(file, &hrg_addr, 1);
  trs_load_int(file, key_queue, KEY_QUEUE_SIZE);
  trs_load_int(file, &key_queue_head, 1);
  trs_load_int(file, &key_queue_entries, 1);
  trs_load_int(file, &lowe_le18, 1);
  trs_load_int(file, &lowercase, 1);
  trs_load_int(file, &stringy, 1);

  // A damaged or foreign file must not leave geometry that divides by zero
  // or indexes past the tables.
  if (trs_model != 1 && trs_model != 3 && trs_model != 4 && trs_model != 5) trs_model = 1;
  // The rows and columns are limited first, because the bound on screen_chars is their product.
  // row_chars must be at least 1, as positions are divided by it.
  row_chars = std::clamp(row_chars, 1, 80);
  col_chars = std::clamp(col_chars, 1, 32);
  screen_chars = std::clamp(screen_chars, 0, std::min(row_chars * col_chars, TRS_SCREEN_SIZE));
  currentmode &= EXPANDED | INVERSE | ALTERNATE;
  // A character has 16 rows in char_ram and in its rendered surface, so a taller cell would have
  // nothing to show.
  m6845_raster = std::clamp(m6845_raster, 1, 16);
  if (scale_factor != 1) scale_factor = 2;
  text80x24 = text80x24 ? 1 : 0;
  screen640x240 = screen640x240 ? 1 : 0;
  for (int* set : {&trs_charset, &trs_charset1, &trs_charset3, &trs_charset4}) {
    if (*set < 0 || *set >= TRS_CHARSETS) *set = 3;
  }
  grafyx_x &= 0xFF;
  grafyx_y &= 0x1FF;
  // Masking with size - 1 keeps an index in range and wraps it correctly when the size is a power
  // of two.
  grafyx_xoffset &= G_XSIZE - 1;
  grafyx_yoffset &= 0xFF;
  if (hrg_enable < 0 || hrg_enable > 2) hrg_enable = 0;
  hrg_addr &= HRG_MEMSIZE - 1;
  // The remainder of a negative number is negative in C++, so the size is added and the remainder
  // taken again: -3 ends up as KEY_QUEUE_SIZE - 3.
  key_queue_head = ((key_queue_head % KEY_QUEUE_SIZE) + KEY_QUEUE_SIZE) % KEY_QUEUE_SIZE;
  key_queue_entries = std::clamp(key_queue_entries, 0, KEY_QUEUE_SIZE);
}
