/*
 * Holds the keyboard, mouse and joystick state with its starting values and answers the mouse
 * queries from constants: position 0, 0, button mask 7, type 1. Only the maximum query reads the
 * variables. Setters discard their arguments, and trs_get_event returns at once.
 */
#include "display/trs_sdl_events.h"

std::uint32_t last_key[256];
int cpu_panel;
int trs_paused;
int mousepointer = 1;
int jaxis_mapped;
int jbutton_map[20] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int hor_key, ver_key;
int hor_value, ver_value;
int mouse_x_size = 640, mouse_y_size = 240, mouse_sens = 3;
int mouse_last_x = -1, mouse_last_y = -1, mouse_last_buttons;
int mouse_old_style;

void trs_get_event(int) {}
void trs_get_mouse_pos(int* x, int* y, unsigned int* buttons) {
  *x = 0;
  *y = 0;
  *buttons = 7;
}
void trs_set_mouse_pos(int, int) {}
void trs_get_mouse_max(int* x, int* y, unsigned int* sens) {
  *x = mouse_x_size - 1;
  *y = mouse_y_size - 1;
  *sens = static_cast<unsigned int>(mouse_sens);
}
void trs_set_mouse_max(int, int, unsigned int) {}
int trs_get_mouse_type() { return 1; }
