// The host event loop's share of the machine, and the mouse for the traps.
#include "display/trs_events.h"

#include "core/trs_host.h"
#include "display/trs_screen.h"

int cpu_panel;
int trs_paused;
int mousepointer = 1;
int jaxis_mapped;
int jbutton_map[JOY_BUTTONS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int hor_key, ver_key;
int hor_value, ver_value;
int mouse_x_size = 640, mouse_y_size = 240, mouse_sens = 3;
int mouse_last_x = -1, mouse_last_y = -1, mouse_last_buttons;
int mouse_old_style;

namespace {

// Text area of the window, in pixels (the mouse range maps onto it).
int text_width() {
  return OrigWidth - 2 * left_margin;
}
int text_height() {
  return OrigHeight - 2 * top_margin;
}

}  // namespace

void trs_get_mouse_pos(int* x, int* y, unsigned int* buttons) {
  int px = 0, py = 0;
  unsigned held = 0;
  // Without a pointer reading or a positive text area, the last reported state is repeated; the
  // size tests also keep the divisions below from dividing by zero.
  if (!trs_host_input.pointer(&px, &py, &held) || text_width() <= 0 || text_height() <= 0) {
    *x = mouse_last_x;
    *y = mouse_last_y;
    *buttons = static_cast<unsigned int>(mouse_last_buttons);
    return;
  }
  // Clamping to the text area keeps the scaled results below from 0 to size - 1.
  if (px < left_margin) px = left_margin;
  if (px > OrigWidth - left_margin - 1) px = OrigWidth - left_margin - 1;
  if (py < top_margin) py = top_margin;
  if (py > OrigHeight - top_margin - 1) py = OrigHeight - top_margin - 1;
  // Active low: bit 2 left, bit 1 middle, bit 0 right.
  int b = 7;
  // The host mask has the opposite bit order: held = 1 clears bit 2 and gives b = 3.
  if (held & 1) b &= ~4;
  if (held & 2) b &= ~2;
  if (held & 4) b &= ~1;
  // Multiplying first keeps precision: offset 511 in a 512-pixel text area with mouse_x_size 640
  // gives 638.
  mouse_last_x = (px - left_margin) * mouse_x_size / text_width();
  mouse_last_y = (py - top_margin) * mouse_y_size / text_height();
  mouse_last_buttons = b;
  *x = mouse_last_x;
  *y = mouse_last_y;
  *buttons = static_cast<unsigned int>(b);
}

void trs_set_mouse_pos(int x, int y) {
  // No warp when the position equals the last one reported; after a warp, the next
  // trs_get_mouse_pos updates mouse_last_x and mouse_last_y.
  if (x == mouse_last_x && y == mouse_last_y) return;
  if (mouse_x_size <= 0 || mouse_y_size <= 0) return;
  const int px = left_margin + x * text_width() / mouse_x_size;
  const int py = top_margin + y * text_height() / mouse_y_size;
  trs_host_input.warp_pointer(px < 0 ? 0 : px, py < 0 ? 0 : py);
}

void trs_get_mouse_max(int* x, int* y, unsigned int* sens) {
  const int adjust = mouse_old_style ? 0 : 1;
  *x = mouse_x_size - adjust;
  *y = mouse_y_size - adjust;
  *sens = static_cast<unsigned int>(mouse_sens);
}

void trs_set_mouse_max(int x, int y, unsigned int sens) {
  // Two even values are taken as sizes, otherwise as maxima: 640, 240 is stored unchanged, while
  // 639, 239 becomes 640, 240 and trs_get_mouse_max subtracts the 1 again. The flag is not cleared
  // here.
  if ((x & 1) == 0 && (y & 1) == 0) mouse_old_style = 1;
  const int adjust = mouse_old_style ? 0 : 1;
  mouse_x_size = x + adjust;
  mouse_y_size = y + adjust;
  mouse_sens = static_cast<int>(sens);
}

int trs_get_mouse_type() {
  return 1;
}
