// High-resolution graphics boards: Grafyx (and its Micro-Labs variant),
// Lowe LE18, the Model I HRG board and the Genie III s graphics.
// All share one bitmap store and its scaled one-bit image; a stored byte
// that changes is marked for the presenter where the screen shows it.
#pragma once

#include <cstdint>

constexpr int G_XSIZE = 128;  // bytes per stored row (1024 pixels)
constexpr int G_YSIZE = 512;  // stored rows
constexpr int GRAFYX_IMAGE_SIZE = 2 * 1024 * 1024;
constexpr int HRG_MEMSIZE = 0x4000;

// A byte with its bits in the other order (the leftmost pixel moved
// between bit 0 and bit 7).
constexpr int reverse8(int v) {
  int r = 0;
  for (int i = 0; i < 8; i++) {
    if (v & (1 << i)) r |= 0x80 >> i;
  }
  return r;
}

// The bitmap store; bit 7 of each byte is the leftmost pixel.
extern std::uint8_t grafyx_unscaled[G_YSIZE][G_XSIZE];
// The scaled one-bit image drawn by the screen.
extern std::uint8_t grafyx[GRAFYX_IMAGE_SIZE];
extern int grafyx_x, grafyx_y;
extern int grafyx_mode;
extern int grafyx_enable;
extern int grafyx_overlay;
extern int grafyx_xoffset, grafyx_yoffset;
extern int grafyx_microlabs;  // option microlabs
extern std::uint8_t le18_x, le18_y, le18_on;
extern int lowe_le18;  // option le18
extern std::uint8_t hrg_screen[HRG_MEMSIZE];
extern int hrg_addr;
extern int hrg_enable;  // 0 off, 1 on, 2 on in the LNW80/TCS 80-column mode

// Grafyx.
void grafyx_write_x(int value);
void grafyx_write_y(int value);
void grafyx_write_data(int value);
int grafyx_read_data();
void grafyx_write_mode(int value);
int grafyx_read_mode();
void grafyx_write_xoffset(int value);
void grafyx_write_yoffset(int value);
void grafyx_write_overlay(int value);
int grafyx_get_microlabs();
void grafyx_set_microlabs(int on);
// Micro-Labs (Model III).
void grafyx_m3_write_mode(int value);
// Nonzero when the board took the byte; zero when it belongs to video memory.
int grafyx_m3_write_byte(int position, int byte);
int grafyx_m3_read_byte(int position);
void grafyx_m3_reset();
// Shared store. A write stores the byte; the scaled image and the marks
// for the presenter follow when the screen looks (grafyx_take_changes, from
// trs_screen_fix_looks).
void grafyx_write_byte(int x, int y, int byte);
void grafyx_take_changes();
// The store as it stands is what the screen shows (it was cleared, or the
// whole image is being rebuilt from it).
void grafyx_forget_changes();
void grafyx_rescale(int y, int x, int byte);

// Lowe LE18.
void lowe_le18_write_x(int value);
void lowe_le18_write_y(int value);
void lowe_le18_write_data(int value);
int lowe_le18_read();
void lowe_le18_write_control(int value);

// Cells of the Model I's six-pixel character sets show the HRG's and the
// LE18's six pixels of a stored byte, not its eight stretched ones: the
// pixel (from the left) at which each of the byte's two runs of three
// pixels (run 0, 1) begins, for the board that is drawing.
int grafyx_six_pixel_run(int run);

// Model I HRG.
void hrg_onoff(int enable);
void hrg_write_addr(int addr, int mask);
void hrg_write_data(int data);
int hrg_read_data();
// Screen refresh in the LNW80 / TCS 80-column mode: columns 64-79 are
// stored again from HRG memory 0x3000-0x3FFF.
void hrg_refresh80();

// Genie III s graphics.
void genie3s_hrg(int on);
void genie3s_hrg_write(int position, int byte);
int genie3s_hrg_read(int position);

// State file: the boards' fields, and the Lowe LE18 setting with its
// registers, in the first section.
struct state_section;
extern const state_section trs_hires_state;
extern const state_section trs_le18_state;
