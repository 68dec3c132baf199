#include "display/trs_hires.h"

#include <algorithm>
#include <cstring>

#include "display/trs_screen.h"
#include "machine/trs_memory.h"
#include "state/trs_state_save.h"
#include "trs.h"

std::uint8_t grafyx_unscaled[G_YSIZE][G_XSIZE];
std::uint8_t grafyx[GRAFYX_IMAGE_SIZE];
int grafyx_x = 0, grafyx_y = 0;
int grafyx_mode = 0;
int grafyx_enable = 0;
int grafyx_overlay = 0;
int grafyx_xoffset = 0, grafyx_yoffset = 0;
int grafyx_microlabs = 0;
std::uint8_t le18_x = 0, le18_y = 0, le18_on = 0;
int lowe_le18 = 0;
std::uint8_t hrg_screen[HRG_MEMSIZE];
int hrg_addr = 0;
int hrg_enable = 0;

namespace {

// The store as the screen last saw it. A write only stores its byte; the
// scaled image and the marks for the presenter follow when the screen next
// looks (trs_screen_fix_looks), from the bytes that differ, so a program
// that rewrites the picture many times between two frames pays for each
// changed byte once.
std::uint8_t grafyx_seen[G_YSIZE][G_XSIZE];
bool grafyx_changed = false;

// Rows and columns of the store are taken modulo its size wherever it is
// addressed.
int row_of(int y) {
  return y & (G_YSIZE - 1);
}
int col_of(int x) {
  return x & (G_XSIZE - 1);
}

// Six pixels in bits 0-5 made eight: bits 2 and 5 are doubled.
int stretch6(int v) {
  return (v & 3) | ((v & 4) ? 0x0C : 0) | ((v & 0x18) << 1) | ((v & 0x20) ? 0xC0 : 0);
}

// Graphics shown, and whether the text screen is to be changed for them.
void text_mode_for_graphics() {
  if (trs_model == 1) return;
  trs_screen_640x240(grafyx_enable && !grafyx_overlay ? 1 : text80x24);
}

// The look of every cell depends on whether the graphics are XOR-ed over
// it: the looks of cells written so far are fixed before a switch.
void set_shown(int enable, int overlay) {
  trs_screen_fix_looks();
  grafyx_enable = enable;
  grafyx_overlay = overlay;
}

void move(int& reg, int down, int mask) {
  reg = (reg + (down ? -1 : 1)) & mask;
}

bool wide_odd(int position) {
  return (currentmode & EXPANDED) && (position & 1);
}

// HRG bytes 0x3000-0x3FFF hold columns 64-79 in the 80-column mode.
void hrg_store(int addr, int data) {
  int column, row;
  if (hrg_enable == 2 && addr >= 0x3000) {
    column = 64 + (addr & 0xF);
    row = 12 * ((addr >> 6) & 0xF) + ((addr >> 10) & 3) + ((addr >> 2) & 0xC);
  } else {
    column = addr & 0x3F;
    row = 12 * ((addr >> 6) & 0xF) + (addr >> 10);
  }
  const int bits = (hrg_enable == 2 && selector) ? reverse8(data) : reverse8(stretch6(data));
  grafyx_write_byte(column, row, bits);
}

// Genie III s graphics position to store column and row.
void genie3s_place(int position, int& column, int& row) {
  const int line = (position >> 11) & 0xF;
  int text_row;
  if (row_chars == 80) {
    const int p = position & 0x7FF;
    text_row = p / 80;
    column = p % 80;
  } else {
    const int p = position & (std::max(screen_chars, 1) - 1);
    text_row = p / 64;
    column = p % 64;
  }
  row = text_row * m6845_raster + line;
}

}  // namespace

// --- Shared store -----------------------------------------------------------------

namespace {

// Each pixel of a byte widened to `scale` pixels, for the scales 1 to 4.
struct WideTable {
  std::uint32_t v[4][256];
};
constexpr WideTable make_wide() {
  WideTable t{};
  for (int s = 1; s <= 4; s++) {
    for (int byte = 0; byte < 256; byte++) {
      std::uint32_t wide = 0;
      for (int i = 0; i < 8; i++) {
        if (byte & (0x80 >> i)) wide |= ((1u << s) - 1) << (8 * s - (i + 1) * s);
      }
      t.v[s - 1][byte] = wide;
    }
  }
  return t;
}
constexpr WideTable wide_table = make_wide();

}  // namespace

void grafyx_rescale(int y, int x, int byte) {
  y = row_of(y);
  x = col_of(x);
  const int s = std::clamp(scale, 1, 4);
  const int side_bytes = 128 * s;
  const std::uint32_t wide = wide_table.v[s - 1][byte & 0xFF];
  const int rows = std::min(y_scale, 1024 * s - y * y_scale);
  std::uint8_t* out = &grafyx[static_cast<long>(y) * y_scale * side_bytes + x * s];
  for (int r = 0; r < rows; r++, out += side_bytes) {
    for (int b = 0; b < s; b++) out[b] = static_cast<std::uint8_t>(wide >> (8 * (s - 1 - b)));
  }
}

namespace {

void take_byte(int x, int y, int byte) {
  grafyx_rescale(y, x, byte);
  if (grafyx_enable) trs_screen_graphics_at(col_of(x - grafyx_xoffset), row_of(y - grafyx_yoffset));
}

}  // namespace

void grafyx_write_byte(int x, int y, int byte) {
  std::uint8_t& stored = grafyx_unscaled[row_of(y)][col_of(x)];
  if (stored == (byte & 0xFF)) return;
  stored = static_cast<std::uint8_t>(byte);
  grafyx_changed = true;
}

void grafyx_take_changes() {
  if (!grafyx_changed) return;
  grafyx_changed = false;
  // The rows are stored one after another, so the store is compared whole.
  trs_take_changed(&grafyx_unscaled[0][0], &grafyx_seen[0][0], G_YSIZE * G_XSIZE, [](int i) {
    const int x = i % G_XSIZE, y = i / G_XSIZE;
    take_byte(x, y, grafyx_unscaled[y][x]);
  });
}

void grafyx_forget_changes() {
  std::memcpy(grafyx_seen, grafyx_unscaled, sizeof grafyx_seen);
  grafyx_changed = false;
}

// --- Grafyx ---------------------------------------------------------------------

void grafyx_write_x(int value) {
  grafyx_x = value & 0xFF;
}

void grafyx_write_y(int value) {
  grafyx_y = value & 0xFF;
  if (eg3200_mode() && (grafyx_x & 0x80)) grafyx_y += 0x100;
}

void grafyx_write_data(int value) {
  grafyx_write_byte(grafyx_x, grafyx_y, value);
  if (!(grafyx_mode & 0x40)) move(grafyx_x, grafyx_mode & 4, 0xFF);
  if (!(grafyx_mode & 0x80)) move(grafyx_y, grafyx_mode & 8, G_YSIZE - 1);
}

int grafyx_read_data() {
  const int value = grafyx_unscaled[row_of(grafyx_y)][col_of(grafyx_x)];
  if (!(grafyx_mode & 0x10)) move(grafyx_x, grafyx_mode & 4, 0xFF);
  if (!(grafyx_mode & 0x20)) move(grafyx_y, grafyx_mode & 8, G_YSIZE - 1);
  return value;
}

void grafyx_write_mode(int value) {
  const int old_enable = grafyx_enable, old_overlay = grafyx_overlay;
  grafyx_mode = value & 0xFF;
  int overlay = grafyx_overlay;
  if (eg3200_mode()) {
    overlay = value & 1;
  } else if (grafyx_microlabs) {
    overlay = (value & 2) ? 0 : 1;
  }
  set_shown(value & 1, overlay);
  text_mode_for_graphics();
  if (grafyx_enable != old_enable || (grafyx_enable && grafyx_overlay != old_overlay))
    trs_screen_refresh();
}

int grafyx_read_mode() {
  return grafyx_mode;
}

void grafyx_write_xoffset(int value) {
  trs_screen_fix_looks();  // the bytes written so far are placed by the old offsets
  const int old = grafyx_xoffset;
  grafyx_xoffset = col_of(value);
  if (grafyx_enable && old != grafyx_xoffset) trs_screen_refresh();
}

void grafyx_write_yoffset(int value) {
  trs_screen_fix_looks();
  const int old = grafyx_yoffset;
  grafyx_yoffset = value & 0xFF;
  if (grafyx_enable && old != grafyx_yoffset) trs_screen_refresh();
}

void grafyx_write_overlay(int value) {
  const int old = grafyx_overlay;
  set_shown(grafyx_enable, value & 1);
  if (grafyx_enable && old != grafyx_overlay) {
    text_mode_for_graphics();
    trs_screen_refresh();
  }
}

int grafyx_get_microlabs() {
  return grafyx_microlabs;
}

void grafyx_set_microlabs(int on) {
  grafyx_microlabs = on ? 1 : 0;
}

// --- Micro-Labs -------------------------------------------------------------------

void grafyx_m3_write_mode(int value) {
  const int old = grafyx_enable;
  grafyx_mode = value & 0xFF;
  grafyx_y = (value >> 1) & 0xF;
  set_shown((value >> 6) & 1, (value >> 6) & 1);
  if (grafyx_enable != old) trs_screen_refresh();
}

int grafyx_m3_write_byte(int position, int byte) {
  if (!grafyx_microlabs || !(grafyx_mode & 0x80)) return 0;
  position &= 0x3FF;
  grafyx_write_byte(position % 64, grafyx_y + 12 * (position / 64), byte);
  return 1;
}

int grafyx_m3_read_byte(int position) {
  position &= 0x3FF;
  if (grafyx_microlabs && (grafyx_mode & 0x80))
    return grafyx_unscaled[row_of(grafyx_y + 12 * (position / 64))][position % 64];
  return trs_screen[position & (TRS_SCREEN_SIZE - 1)];
}

void grafyx_m3_reset() {
  if (!grafyx_microlabs) return;
  const bool shown = grafyx_enable;
  set_shown(0, 0);
  grafyx_mode = 0;
  grafyx_y = 0;
  if (shown) trs_screen_refresh();
}

// --- Lowe LE18 ----------------------------------------------------------------------

void lowe_le18_write_x(int value) {
  le18_x = static_cast<std::uint8_t>(value & 0x3F);
}

void lowe_le18_write_y(int value) {
  le18_y = static_cast<std::uint8_t>(value);
}

void lowe_le18_write_data(int value) {
  grafyx_write_byte(le18_x, le18_y, stretch6(value & 0x3F));
}

int lowe_le18_read() {
  if (!lowe_le18) return 0xFF;
  const int b = grafyx_unscaled[le18_y][le18_x & 0x3F];
  return ((b & 7) | ((b >> 1) & 0x38)) | 0x80 | (le18_on ? 0x40 : 0);
}

void lowe_le18_write_control(int value) {
  if (!lowe_le18 || (value & 1) == le18_on) return;
  le18_on = static_cast<std::uint8_t>(value & 1);
  set_shown(le18_on, le18_on);
  trs_screen_refresh();
}

// --- Six-pixel cells ----------------------------------------------------------------

int grafyx_six_pixel_run(int run) {
  // Stored from the left: the HRG's p0 p1 p2 p2 p3 p4 p5 p5, the LE18's
  // p0 p0 p1 p2 p3 p3 p4 p5; bytes of eight pixels show their first six.
  if (hrg_enable == 1 || (hrg_enable == 2 && !selector)) return run ? 4 : 0;
  if (lowe_le18) return run ? 5 : 1;
  return run ? 3 : 0;
}

// --- Model I HRG ----------------------------------------------------------------------

void hrg_onoff(int enable) {
  if (enable == hrg_enable) return;
  hrg_enable = enable;
  set_shown(enable ? 1 : 0, enable ? 1 : 0);
  if (speedup == KIT_LNW80 || speedup == KIT_TCS) {
    std::memset(grafyx_unscaled, 0, sizeof grafyx_unscaled);
    trs_screen_init(1);
  } else {
    trs_screen_refresh();
  }
}

void hrg_write_addr(int addr, int mask) {
  hrg_addr = ((hrg_addr & ~mask) | (addr & mask)) & (HRG_MEMSIZE - 1);
}

void hrg_write_data(int data) {
  if (hrg_addr < 0 || hrg_addr >= HRG_MEMSIZE) return;
  hrg_screen[hrg_addr] = static_cast<std::uint8_t>(data);
  if (!hrg_enable || wide_odd(hrg_addr)) return;
  hrg_store(hrg_addr, data & 0xFF);
}

int hrg_read_data() {
  if (hrg_addr < 0 || hrg_addr >= HRG_MEMSIZE) return 0xFF;
  return hrg_screen[hrg_addr];
}

void hrg_refresh80() {
  if (hrg_enable != 2) return;
  for (int y = 0; y < 192; y++) {
    for (int x = 64; x < 80; x++) grafyx_write_byte(x, y, 0);
  }
  for (int a = 0x3000; a < HRG_MEMSIZE; a++) {
    if (!wide_odd(a)) hrg_store(a, hrg_screen[a]);
  }
  // The window was cleared: columns 64-79 beside the text are drawn again
  // from the picture, plainly.
  for (int row = 0; row < 16; row++) {
    for (int x = 64; x < 80; x++) {
      const int bit = row * TRS_GRAPHICS_COLUMNS + x;
      trs_graphics_dirty[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
  }
}

// --- Genie III s ------------------------------------------------------------------------

void genie3s_hrg(int on) {
  on = on ? 1 : 0;
  if (on == grafyx_enable && on == grafyx_overlay) return;
  set_shown(on, on);
  trs_screen_refresh();
}

void genie3s_hrg_write(int position, int byte) {
  if (wide_odd(position)) return;
  int column, row;
  genie3s_place(position, column, row);
  grafyx_write_byte(column, row, reverse8(byte & 0xFF));
}

int genie3s_hrg_read(int position) {
  int column, row;
  genie3s_place(position, column, row);
  return reverse8(grafyx_unscaled[row_of(row)][col_of(column)]);
}

// --- State file --------------------------------------------------------------------

namespace {

void hires_fields(state_io& io) {
  state_field(io, "grafyx", &grafyx_unscaled[0][0], sizeof grafyx_unscaled);
  state_field(io, "grafyx_x", &grafyx_x, 1, {0, 0xFF});
  state_field(io, "grafyx_y", &grafyx_y, 1, {0, G_YSIZE - 1});
  state_field(io, "grafyx_mode", &grafyx_mode, 1, {0, 0xFF});
  state_field(io, "grafyx_enable", &grafyx_enable, 1, {0, 1});
  state_field(io, "grafyx_overlay", &grafyx_overlay, 1, {0, 1});
  state_field(io, "grafyx_xoffset", &grafyx_xoffset, 1, {0, G_XSIZE - 1});
  state_field(io, "grafyx_yoffset", &grafyx_yoffset, 1, {0, 0xFF});
  state_field(io, "hrg_screen", hrg_screen, HRG_MEMSIZE);
  state_field(io, "hrg_enable", &hrg_enable, 1, {0, 2});
  state_field(io, "hrg_addr", &hrg_addr, 1, {0, HRG_MEMSIZE - 1});
}

void le18_fields(state_io& io) {
  state_field(io, "lowe_le18", &lowe_le18, 1, {0, 1});
  // The registers came with version 5; an older file leaves them at 0.
  state_field(io, "le18_x", &le18_x, 1, {0, 0x3F}, {5, 0});
  state_field(io, "le18_y", &le18_y, 1, {0, 0xFF}, {5, 0});
  state_field(io, "le18_on", &le18_on, 1, {0, 1}, {5, 0});
}

// A loaded store is compared with the picture shown when the screen looks.
void hires_commit() {
  grafyx_changed = true;
}

}  // namespace

const state_section trs_hires_state = {"graphics", hires_fields, nullptr, hires_commit};
const state_section trs_le18_state = {"Lowe LE18", le18_fields, nullptr, nullptr};
