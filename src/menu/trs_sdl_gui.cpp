// The menus are not built yet: every menu reports that once and does
// nothing. The function codes that need no menu (reset, quit, pause) work.
#include "menu/trs_sdl_gui.h"

#include "core/main.h"
#include "display/trs_events.h"
#include "display/trs_screen.h"
#include "trs.h"

namespace {

void not_available(const char* what) {
  static bool told = false;
  if (!told) {
    error("menus are not available yet (%s)", what);
    told = true;
  }
}

}  // namespace

void call_function(int function) {
  switch (function) {
    case RESET: trs_reset(1); break;
    case EXIT: trs_exit(1); break;
    case PAUSE:
      trs_paused = !trs_paused;
      trs_screen_caption();
      break;
    default:
      if (function <= GUI && function >= SAVE_BMP) not_available("menu function");
      break;
  }
}
void trs_gui() {
  not_available("main menu");
}
void trs_gui_disk_management() {
  not_available("floppy menu");
}
void trs_gui_hard_management() {
  not_available("hard disk menu");
}
void trs_gui_cassette_management() {
  not_available("cassette menu");
}
void trs_gui_stringy_management() {
  not_available("wafer menu");
}
void trs_gui_save_state() {
  not_available("save state");
}
int trs_gui_load_state() {
  not_available("load state");
  return -1;
}
void trs_gui_write_config() {
  not_available("write configuration");
}
int trs_gui_read_config() {
  not_available("read configuration");
  return -1;
}
void trs_gui_diskset_save() {
  not_available("disk set");
}
void trs_gui_diskset_load() {
  not_available("disk set");
}
void trs_gui_emulator_settings() {
  not_available("emulator settings");
}
void trs_gui_display_settings() {
  not_available("display settings");
}
void trs_gui_misc_settings() {
  not_available("miscellaneous settings");
}
void trs_gui_display_pause() {}
// Without the question box, quitting goes ahead.
int trs_gui_exit_pelion() {
  return 1;
}
int trs_gui_file_browse(const char*, char*, const char*, int, const char*) {
  not_available("file browser");
  return -1;
}
void trs_gui_get_virtual_key() {
  not_available("virtual keyboard");
}
