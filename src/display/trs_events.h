// What the host event loop keeps for the machine: the pause and the register
// panel, the mouse and joystick options, and the mouse for the emulator
// traps, read from the host pointer through the input seam.
#pragma once

extern int cpu_panel;             // registers shown in the window title
extern int trs_paused;            // the emulation stands still until it is cleared
extern int mousepointer;          // option mousepointer
extern int jaxis_mapped;          // option joyaxismapped
extern int jbutton_map[20];       // option joybuttonmap
extern int hor_key, ver_key;      // arrow held by each axis (jaxis_mapped)
extern int hor_value, ver_value;  // -1, 0, 1
extern int mouse_x_size, mouse_y_size, mouse_sens;
extern int mouse_last_x, mouse_last_y, mouse_last_buttons;
extern int mouse_old_style;

constexpr int JOY_BUTTONS = 20;
constexpr int JOY_FIRE = -1;  // jbutton_map value: the emulated fire button

// Joystick axes, for the machine's arrows and for the menus alike.
constexpr int AXIS_PRESS = 20000;  // stick deflection that holds an arrow
constexpr int AXIS_CENTRE = 2499;  // at most this releases it

void trs_get_mouse_pos(int* x, int* y, unsigned int* buttons);
void trs_set_mouse_pos(int x, int y);
void trs_get_mouse_max(int* x, int* y, unsigned int* sens);
void trs_set_mouse_max(int x, int y, unsigned int sens);
int trs_get_mouse_type();
