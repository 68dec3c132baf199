// Menus reached from hot keys and joystick buttons.
#pragma once

// Function codes shared with jbutton_map (below -1, so they never clash with
// key codes or the fire button).
enum : int {
  GUI = -10,
  KEYBRD = -11,
  SAVE = -12,
  LOAD = -13,
  RESET = -14,
  EXIT = -15,
  PAUSE = -16,
  JOYGUI = -17,
  DISK = -18,
  HARD = -19,
  STRINGY = -20,
  CASS = -21,
  READ = -22,
  WRITE = -23,
  EMULATOR = -24,
  DISPLAY = -25,
  MISC = -26,
  KEYS = -27,
  CMD = -28,
  SAVE_BMP = -29,
};

// The host's joysticks as the joystick menu shows and opens them; by
// default there are none.
struct trs_gui_joystick_host {
  int (*count)();
  const char* (*name)(int index);
  void (*open)();  // opens trs_joystick_num
};
extern trs_gui_joystick_host trs_gui_joysticks;

extern const char* const function_menu[8];
extern const int function_codes[8];

void call_function(int function);
void trs_gui();
void trs_gui_disk_management();
void trs_gui_hard_management();
void trs_gui_cassette_management();
void trs_gui_stringy_management();
void trs_gui_save_state();
int trs_gui_load_state();
void trs_gui_write_config();
int trs_gui_read_config();
void trs_gui_diskset_save();
void trs_gui_diskset_load();
void trs_gui_emulator_settings();
void trs_gui_display_settings();
void trs_gui_misc_settings();
void trs_gui_display_pause();
// 1 when the user confirms quitting.
int trs_gui_exit_pelion();
void trs_gui_joystick_management();
void trs_gui_default_dirs();
void trs_gui_rom_files();
void trs_gui_about_pelion();
void trs_gui_keys_sdl();

#include "menu/trs_gui_toolkit.h"
