#include "display/trs_hires.h"

#include "display/trs_screen.h"
#include "state/trs_state_save.h"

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

// The boards keep their registers but draw nothing yet.
void grafyx_write_x(int value) {
  grafyx_x = value & 0xFF;
}
void grafyx_write_y(int value) {
  grafyx_y = value & 0xFF;
}
void grafyx_write_data(int value) {
  (void)value;
}
int grafyx_read_data() {
  return 0xFF;
}
void grafyx_write_mode(int value) {
  grafyx_mode = value & 0xFF;
}
int grafyx_read_mode() {
  return 0xFF;
}
void grafyx_write_xoffset(int value) {
  (void)value;
}
void grafyx_write_yoffset(int value) {
  (void)value;
}
void grafyx_write_overlay(int value) {
  (void)value;
}
int grafyx_get_microlabs() {
  return grafyx_microlabs;
}
void grafyx_set_microlabs(int on) {
  grafyx_microlabs = on;
}

void grafyx_m3_write_mode(int value) {
  (void)value;
}

int grafyx_m3_write_byte(int position, int byte) {
  (void)position;
  (void)byte;
  return 0;
}

// Without the Micro-Labs mode the window shows the character at that position.
int grafyx_m3_read_byte(int position) {
  return trs_screen[position & (TRS_SCREEN_SIZE - 1)];
}

void grafyx_m3_reset() {}

void grafyx_write_byte(int x, int y, int byte) {
  grafyx_unscaled[y & (G_YSIZE - 1)][x & (G_XSIZE - 1)] = static_cast<std::uint8_t>(byte);
}

void grafyx_rescale(int y, int x, int byte) {
  (void)y;
  (void)x;
  (void)byte;
}

void lowe_le18_write_x(int value) {
  le18_x = static_cast<std::uint8_t>(value & 0x3F);
}
void lowe_le18_write_y(int value) {
  le18_y = static_cast<std::uint8_t>(value);
}
void lowe_le18_write_data(int value) {
  (void)value;
}
int lowe_le18_read() {
  return 0xFF;
}
void lowe_le18_write_control(int value) {
  (void)value;
}

void hrg_onoff(int enable) {
  hrg_enable = enable;
}

void hrg_write_addr(int addr, int mask) {
  hrg_addr = (hrg_addr & ~mask) | (addr & mask);
}

void hrg_write_data(int data) {
  if (hrg_addr >= 0 && hrg_addr < HRG_MEMSIZE)
    hrg_screen[hrg_addr] = static_cast<std::uint8_t>(data);
}

int hrg_read_data() {
  if (hrg_addr < 0 || hrg_addr >= HRG_MEMSIZE) return 0xFF;
  return hrg_screen[hrg_addr];
}

void genie3s_hrg(int on) {
  (void)on;
}
void genie3s_hrg_write(int position, int byte) {
  (void)position;
  (void)byte;
}
int genie3s_hrg_read(int position) {
  (void)position;
  return 0xFF;
}

// --- State file --------------------------------------------------------------------

namespace {

void hires_fields(state_io& io) {
  state_field(io, "grafyx", &grafyx_unscaled[0][0], sizeof grafyx_unscaled);
  state_field(io, "grafyx_x", &grafyx_x, 1, {0, 0xFF});
  state_field(io, "grafyx_y", &grafyx_y, 1, {0, G_YSIZE - 1});
  state_field(io, "grafyx_mode", &grafyx_mode);
  state_field(io, "grafyx_enable", &grafyx_enable);
  state_field(io, "grafyx_overlay", &grafyx_overlay);
  state_field(io, "grafyx_xoffset", &grafyx_xoffset, 1, {0, G_XSIZE - 1});
  state_field(io, "grafyx_yoffset", &grafyx_yoffset, 1, {0, 0xFF});
  state_field(io, "hrg_screen", hrg_screen, HRG_MEMSIZE);
  state_field(io, "hrg_enable", &hrg_enable, 1, {0, 2});
  state_field(io, "hrg_addr", &hrg_addr, 1, {0, HRG_MEMSIZE - 1});
}

void le18_fields(state_io& io) {
  state_field(io, "lowe_le18", &lowe_le18);
}

}  // namespace

const state_section trs_hires_state = {"graphics", hires_fields, nullptr, nullptr};
const state_section trs_le18_state = {"Lowe LE18", le18_fields, nullptr, nullptr};
