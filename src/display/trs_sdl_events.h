// Host event loop: keys, hot keys, mouse and joystick; the mouse for the
// emulator traps.
#pragma once

#include <cstdint>

extern std::uint32_t last_key[256];  // per scan code, the code sent on key down
extern int cpu_panel;                // registers shown in the window title
extern int trs_paused;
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

// Forgets which hot keys are held down (each acts once per press).
void trs_release_hot_keys();

// wait nonzero: block for one event and handle it; 0: drain the queue.
void trs_get_event(int wait);

void trs_get_mouse_pos(int* x, int* y, unsigned int* buttons);
void trs_set_mouse_pos(int x, int y);
void trs_get_mouse_max(int* x, int* y, unsigned int* sens);
void trs_set_mouse_max(int x, int y, unsigned int sens);
int trs_get_mouse_type();
