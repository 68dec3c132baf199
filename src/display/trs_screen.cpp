// The text screen model. A character write costs a store, the choice of the
// cell's glyph and a mark; the presenter copies the marked cells' glyphs
// into the window when the frame is shown, so a cell the guest rewrites a
// thousand times between two frames is drawn once. Everything else the
// screen draws (lights, the 6845 cursor, the menus) goes to the presenter at
// once, which draws the marked cells first.
#include "display/trs_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "display/trs_events.h"
#include "display/trs_hires.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "state/trs_state_save.h"
#include "storage/trs_cassette.h"
#include "trs.h"

// --- Module state -------------------------------------------------------------

std::uint8_t trs_screen[TRS_SCREEN_SIZE];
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

extern const std::uint8_t trs_char_data[TRS_CHARSETS][256][12];
constexpr std::uint8_t trs_char_data[TRS_CHARSETS][256][12] = {
#include "trs_char_data.inc"
};

std::uint8_t char_ram[256][16];

std::uint16_t trs_cell[TRS_SCREEN_SIZE];
std::uint64_t trs_cell_written[TRS_SCREEN_SIZE / 64];
std::uint64_t trs_cell_dirty[TRS_SCREEN_SIZE / 64];
std::uint64_t trs_screen_writes = 0;
bool trs_screen_clear = false;
std::uint64_t trs_graphics_dirty[TRS_GRAPHICS_COLUMNS * TRS_GRAPHICS_ROWS / 64];

namespace {

// Video memory as the screen last saw it. The processor writes video memory
// as plain storage (the Model III window, whose reads are answered from
// trs_screen, and the full map's slow path call trs_screen_write_char
// themselves); what changed is found by comparing, before the screen draws
// and before anything that decides how a cell looks or which cells are shown
// changes.
std::uint8_t video_seen[VIDEO_SIZE];

// The text cell row of each stored graphics row, for the cell height the
// table was made for.
int table_height = -1, table_scale = -1;
std::uint8_t cell_row_of[G_YSIZE];

// Takes the video bytes that changed since the screen last looked, as if
// each had been written through trs_screen_write_char: a position beyond the
// screen in use is not shown, and stays as it was should it come into use.
void take_video_changes() {
  static_assert(VIDEO_SIZE == TRS_SCREEN_SIZE, "one video byte per screen position");
  trs_take_changed(video, video_seen, VIDEO_SIZE,
                   [](int i) { trs_screen_write_char(i, video[i]); });
}

constexpr int DISK_LEDS = 8;
constexpr int HARD_LEDS = 4;

int disk_led_count[DISK_LEDS];
int hard_led_count[HARD_LEDS];

constexpr const char* trs_name[] = {"TRS-80 Model I", "TRS-80 Model III", "TRS-80 Model 4",
                                    "TRS-80 Model 4P"};

// The look of a code at a position under the current model and modes.
std::uint16_t cell_look(int position, int code) {
  if ((currentmode & EXPANDED) && (position & 1)) return TRS_CELL_NONE;
  if (trs_screen_text_hidden()) return TRS_CELL_NONE;
  const int w = (currentmode & EXPANDED) ? 1 : 0;
  std::uint16_t look;
  if (genie3s) {
    look = trs_cell_glyph(w, code);
  } else if (currentmode & INVERSE) {
    look = (code & 0x80) ? trs_cell_glyph(w + 2, code & 0x7F) : trs_cell_glyph(w, code);
  } else if (code >= 0x80 && (code < 0xC0 || (trs_model == 1 && !eg3200_mode()))) {
    look = trs_cell_block(w, code & 0x3F);
  } else if (code >= 0xC0 && trs_model != 1 && !(currentmode & ALTERNATE)) {
    look = trs_cell_glyph(w, code - 0x40);
  } else {
    look = trs_cell_glyph(w, code);
  }
  if (grafyx_enable && grafyx_overlay) look |= TRS_CELL_GRAPHICS;
  return look;
}

// --- Geometry -----------------------------------------------------------------

void compute_margins() {
  const int text_height = cur_char_height * col_chars;
  if (trs_model == 1 || trs_resize) {
    const int columns = hrg_enable == 2 ? 80 : row_chars;
    left_margin = top_margin = border_width;
    OrigWidth = columns * cur_char_width + 2 * border_width;
    screen_height = text_height + 2 * border_width;
  } else {
    // The window keeps the size of an 80 x 24 screen; smaller text is centred.
    OrigWidth = 80 * cur_char_width + 2 * border_width;
    screen_height = 240 * y_scale + 2 * border_width;
    left_margin = border_width + ((80 - row_chars) * cur_char_width) / 2;
    top_margin = border_width + (240 * y_scale - text_height) / 2;
  }
  OrigHeight = screen_height + (trs_show_led ? scale * 8 : 0);
}

// Menu grid cell to screen cell.
void gui_cell(int col, int row, int* screen_col, int* screen_row) {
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

void draw_led(int x, int colour) {
  if (!trs_show_led) return;
  trs_host_screen.light(x, colour);
}

int disk_led_x(int d) {
  return border_width + 24 * scale * d;
}
int hard_led_x(int d) {
  return OrigWidth - border_width - 88 * scale + 24 * scale * d;
}

// Shared countdown logic of the floppy and hard-disk lights.
void led_update(int* counts, int n, int drive, int on_off, int lit_ticks, int (*x_of)(int)) {
  if (drive == -1 && on_off == -1) {
    for (int d = 0; d < n; d++) {
      counts[d] = 0;
      draw_led(x_of(d), TRS_LIGHT_RED);
    }
  } else if (drive == -1 && on_off == 0) {
    for (int d = 0; d < n; d++) draw_led(x_of(d), counts[d] ? TRS_LIGHT_RED_ON : TRS_LIGHT_RED);
  } else if (on_off == 0) {
    for (int d = 0; d < n; d++) {
      if (counts[d] && --counts[d] == 0) draw_led(x_of(d), TRS_LIGHT_RED);
    }
  } else if (on_off > 0 && drive >= 0 && drive < n) {
    if (counts[drive] == 0) draw_led(x_of(drive), TRS_LIGHT_RED_ON);
    counts[drive] = std::max(lit_ticks, 1);
  }
}

// Text mode switch: 80 x 24 with 10-line cells, or 64 x 16 with 12-line cells.
void set_text_mode(int flag) {
  flag = flag ? 1 : 0;
  if (flag == screen640x240) return;
  trs_screen_fix_looks();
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
  if (trs_resize) {
    trs_screen_init(1);
  } else {
    // The window keeps its size, but the cells change height: the block
    // patterns are cut to the cell.
    compute_margins();
    trs_host_screen.blocks();
    trs_screen_refresh();
  }
}

}  // namespace

// --- Public operations ----------------------------------------------------------

void trs_screen_graphics_at(int sx, int sy) {
  if (table_height != cur_char_height || table_scale != y_scale) {
    table_height = cur_char_height;
    table_scale = y_scale;
    for (int y = 0; y < G_YSIZE; y++) {
      cell_row_of[y] = static_cast<std::uint8_t>(
          cur_char_height > 0 ? std::min(y * y_scale / cur_char_height, 255) : 255);
    }
  }
  if (sx < 0 || sy < 0 || sy >= G_YSIZE) return;
  const int cell_row = cell_row_of[sy];
  // Only the text area shows graphics; the LNW80's 80-column mode also
  // shows columns 64-79 beside it, rows 0-191.
  const bool wide80 = hrg_enable == 2;
  if (sx >= (wide80 ? 80 : row_chars)) return;
  if (cell_row >= col_chars && !(wide80 && sy < 192)) return;
  trs_screen_writes++;
  if (grafyx_overlay && sx < row_chars && cell_row < col_chars) {
    // A double-width character covers its odd neighbour.
    const int column = (currentmode & EXPANDED) ? (sx & ~1) : sx;
    const int position = cell_row * row_chars + column;
    if (position < screen_chars) {
      trs_cell_written[position >> 6] |= std::uint64_t{1} << (position & 63);
      return;
    }
  }
  if (sx >= TRS_GRAPHICS_COLUMNS || cell_row >= TRS_GRAPHICS_ROWS) return;
  const int bit = cell_row * TRS_GRAPHICS_COLUMNS + sx;
  trs_graphics_dirty[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

bool trs_screen_text_hidden() {
  return grafyx_enable && !grafyx_overlay;
}

void trs_glyph_source(int code, int set, std::uint8_t out[16]) {
  code &= 0xFF;
  if (genie3s || (eg3200_mode() && code >= 0xC0)) {
    std::memcpy(out, char_ram[code], 16);
    return;
  }
  std::memcpy(out, trs_char_data[set][code], 12);
  if (code < 255) {
    std::memcpy(out + 12, trs_char_data[set][code + 1], 4);
  } else {
    std::memset(out + 12, 0, 4);
  }
}

void trs_screen_init(int resize) {
  trs_screen_fix_looks();
  y_scale = scale_factor * scale;
  if (trs_model == 1) {
    if (eg3200_mode()) {
      trs_charset = trs_rom_size <= 0x800 ? 13 : 14;
      cur_char_width = scale * 8;
    } else {
      trs_charset = trs_charset1;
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
  if (trs_charset < 0 || trs_charset >= TRS_CHARSETS) trs_charset = 3;
  if (trs_model == 1 || trs_model == 3) currentmode = 0;

  border_width = fullscreen ? 0 : window_border_width;
  compute_margins();

  trs_host_screen.init(resize);
  trs_screen_caption();
  trs_screen_refresh();
}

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
  le18_on = 0;  // its display is off with the others, so turning it on again works
  m6845_raster = 12;
  text80x24 = 0;
  screen640x240 = 0;
  screen_chars = 1024;
  row_chars = 64;
  col_chars = 16;
  scale_factor = 2;
  std::memset(grafyx, 0, sizeof grafyx);
  std::memset(grafyx_unscaled, 0, sizeof grafyx_unscaled);
  grafyx_forget_changes();
  std::memset(hrg_screen, 0, sizeof hrg_screen);
  // What video memory holds now is what the screen starts from.
  std::memcpy(video_seen, video, VIDEO_SIZE);
}

void trs_screen_fix_looks() {
  take_video_changes();
  grafyx_take_changes();
  constexpr int WORDS = TRS_SCREEN_SIZE / 64;
  for (int w = 0; w < WORDS; w++) {
    std::uint64_t bits = trs_cell_written[w];
    if (bits == 0) continue;
    trs_cell_written[w] = 0;
    while (bits != 0) {
      const int position = w * 64 + __builtin_ctzll(bits);
      bits &= bits - 1;
      if (position >= screen_chars) continue;
      const std::uint16_t look = cell_look(position, trs_screen[position]);
      if (look == TRS_CELL_NONE) continue;
      trs_cell[position] = look;
      trs_cell_dirty[w] |= std::uint64_t{1} << (position & 63);
    }
  }
}

void trs_screen_refresh() {
  // Cells beyond the screen in use (a screen that has just shrunk) are not
  // drawn; the clear wipes them.
  for (std::uint64_t& word : trs_cell_dirty) word = 0;
  for (std::uint64_t& word : trs_graphics_dirty) word = 0;
  trs_screen_clear = true;
  hrg_refresh80();
  for (int i = 0; i < screen_chars; i++) {
    trs_cell_written[i >> 6] |= std::uint64_t{1} << (i & 63);
  }
  trs_screen_writes = TRS_MAX_RECTS;
  if (trs_show_led) {
    trs_disk_led(-1, 0);
    trs_hard_led(-1, 0);
    trs_turbo_led();
  }
  if (eg3200_mode() || genie3s) {
    m6845_cursor(cursor_pos - start_addr, cursor_csr, cursor_cer, cursor_vis);
  }
  trs_host_screen.show();
}

void trs_screen_expanded(int flag) {
  const int bit = flag ? EXPANDED : 0;
  if ((currentmode & EXPANDED) == bit) return;
  trs_screen_fix_looks();
  currentmode = (currentmode & ~EXPANDED) | bit;
  trs_screen_refresh();
}

void trs_screen_inverse(int flag) {
  const int bit = flag ? INVERSE : 0;
  if ((currentmode & INVERSE) == bit) return;
  trs_screen_fix_looks();
  currentmode = (currentmode & ~INVERSE) | bit;
  for (int i = 0; i < screen_chars; i++) {
    if (trs_screen[i] & 0x80) trs_screen_write_char(i, trs_screen[i]);
  }
}

void trs_screen_alternate(int flag) {
  const int bit = flag ? ALTERNATE : 0;
  if ((currentmode & ALTERNATE) == bit) return;
  trs_screen_fix_looks();
  currentmode = (currentmode & ~ALTERNATE) | bit;
  for (int i = 0; i < screen_chars; i++) {
    if (trs_screen[i] >= 0xC0) trs_screen_write_char(i, trs_screen[i]);
  }
}

void trs_screen_80x24(int flag) {
  text80x24 = flag ? 1 : 0;
  if (trs_screen_text_hidden()) return;
  set_text_mode(text80x24);
}

void trs_screen_640x240(int flag) {
  set_text_mode(flag);
}

void m6845_screen(int chars, int lines, int raster, int factor) {
  trs_screen_fix_looks();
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
  if (!changed) return;
  for (int i = std::max(screen_chars, 0); i < TRS_SCREEN_SIZE; i++) trs_screen[i] = 0x20;
  screen_chars = std::min(row_chars * col_chars, TRS_SCREEN_SIZE);
  trs_screen_init(1);
}

void m6845_cursor(int position, int start, int end, int visible) {
  if (position < 0 || position >= screen_chars) return;
  take_video_changes();  // the cursor inverts the character as it is now
  const int code = trs_screen[position];
  if (!visible) {
    trs_screen_write_char(position, code);
    return;
  }
  if (end < start) return;
  // The cursor lines are the character's inverted look.
  const int w = (currentmode & EXPANDED) ? 1 : 0;
  std::uint16_t look;
  if (currentmode & INVERSE) {
    look = (code & 0x80) ? trs_cell_glyph(w, code & 0x7F) : trs_cell_glyph(w + 2, code);
  } else {
    look = trs_cell_glyph(w + 2, code);
  }
  trs_host_screen.cursor(position, look, start, end);
}

void genie3s_char(int index, int scanline, int byte) {
  if (index < 0 || index > 255 || scanline < 0 || scanline > 15) return;
  if (eg3200_mode()) {
    // The EG 3200 keeps the leftmost pixel in bit 7.
    byte = reverse8(byte);
  }
  char_ram[index][scanline] = static_cast<std::uint8_t>(byte);
  if (scanline == m6845_raster - 1) {
    trs_host_screen.glyph(index);
    if (eg3200_mode()) trs_screen_refresh();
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
    if (eg3200_mode()) {
      name = "EACA EG 3200 Genie III";
    } else if (genie3s) {
      name = "TCS Genie IIIs";
    } else if (trs_model == 1 && speedup == KIT_LNW80) {
      name = "LNW80";
    } else if (trs_model == 1 && speedup == KIT_TCS) {
      name = "TCS SpeedMaster";
    } else {
      const int m = trs_model == 1 ? 0 : (trs_model == 3 ? 1 : (trs_model == 4 ? 2 : 3));
      name = trs_name[m];
    }
    std::snprintf(title, sizeof title, "%s %s (%.2f MHz) %s%s", timer_overclock ? "Turbo " : "",
                  name, static_cast<double>(z80_state.clockMHz), trs_paused ? "PAUSED " : "",
                  trs_sound ? "" : "(Mute)");
  }
  title[78] = '\0';
  trs_host_screen.caption(title);
}

void trs_screen_update() {
  trs_host_screen.update();
}

void trs_flip_fullscreen() {
  fullscreen = !fullscreen;
  if (fullscreen) {
    window_scale = scale;
    scale = 1;
  } else {
    scale = window_scale;
  }
  trs_screen_init(1);
}

void trs_disk_led(int drive, int on_off) {
  led_update(disk_led_count, DISK_LEDS, drive, on_off, 2 * timer_hz, disk_led_x);
}

void trs_hard_led(int drive, int on_off) {
  led_update(hard_led_count, HARD_LEDS, drive, on_off, timer_hz / 2, hard_led_x);
}

void trs_turbo_led() {
  draw_led((OrigWidth - border_width) / 2 - 8 * scale,
           timer_overclock ? TRS_LIGHT_ORANGE_ON : TRS_LIGHT_ORANGE);
}

void trs_gui_write_char(int col, int row, int char_index, int invert) {
  int sc, sr;
  gui_cell(col, row, &sc, &sr);
  const int code = char_index & 0xFF;
  const std::uint16_t look = (code >= 0x80 && code <= 0xBF) ? trs_cell_block(2, code - 0x80)
                                                            : trs_cell_glyph(invert ? 5 : 4, code);
  trs_host_screen.gui_char(sc, sr, look);
}

void trs_gui_clear_rect(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  int sc, sr;
  gui_cell(x, y, &sc, &sr);
  trs_host_screen.gui_clear(sc, sr, w, h);
}

int trs_sdl_savebmp(const char* filename) {
  return trs_host_screen.screenshot(filename);
}

// --- State file -----------------------------------------------------------------

namespace {

void screen_fields(state_io& io) {
  // The characters shown include the video writes the screen has not looked
  // at yet (a save); a load replaces them all.
  take_video_changes();
  state_field(io, "video memory", trs_screen, TRS_SCREEN_SIZE);
  const int chars = state_field(io, "screen_chars", &screen_chars, 1, {0, TRS_SCREEN_SIZE});
  const int lines = state_field(io, "col_chars", &col_chars, 1, {1, 32});
  const int columns = state_field(io, "row_chars", &row_chars, 1, {1, 80});
  state_check(io, chars <= lines * columns, "screen_chars");
  state_field(io, "currentmode", &currentmode, 1, {0, EXPANDED | INVERSE | ALTERNATE});
  state_field(io, "m6845_raster", &m6845_raster, 1, {1, 16});
  state_field(io, "scale_factor", &scale_factor, 1, {1, 2});
  state_field(io, "text80x24", &text80x24, 1, {0, 1});
  state_field(io, "screen640x240", &screen640x240, 1, {0, 1});
  for (int* set : {&trs_charset, &trs_charset1, &trs_charset3, &trs_charset4}) {
    state_field(io, "charset", set, 1, {0, TRS_CHARSETS - 1});
  }
  state_field(io, "glyph RAM", &char_ram[0][0], sizeof char_ram);
}

// A loaded state's video memory and characters are the screen's starting
// point; the file's video bytes are not changes to take.
void screen_commit() {
  std::memcpy(video_seen, video, VIDEO_SIZE);
}

}  // namespace

const state_section trs_screen_state = {"screen", screen_fields, nullptr, screen_commit};
