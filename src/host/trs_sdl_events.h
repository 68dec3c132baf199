// Host event loop: keys become emulated key presses or hot keys; joystick
// and mouse drive the emulated joystick; the host pointer for the traps.
#pragma once

#include <cstdint>

#include "core/trs_host.h"
#include "display/trs_events.h"
#include "menu/trs_sdl_gui.h"

extern std::uint32_t last_key[256];  // per scan code, the code sent on key down

// Forgets which hot keys are held down (each acts once per press).
void trs_release_hot_keys();

// wait nonzero: block for one event and handle it; 0: drain the queue.
void trs_get_event(int wait);

// Opens the host joystick trs_joystick_num (option joysticknum), closing one
// opened before; -1 or a joystick that cannot be opened leaves none.
void trs_open_joystick();

// The input seam through SDL: events, the pointer and its warp.
extern const trs_host_input_table trs_sdl_input;
// The joysticks the joystick menu lists and opens.
extern const trs_gui_joystick_host trs_sdl_joysticks;
