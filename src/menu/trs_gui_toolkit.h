// The menu toolkit: frames, text, the key reader, menu lists, pop-ups, the
// line editor, the file browser, message boxes, the on-screen keyboard and
// the joystick-button capture, all on the 64 x 16 menu grid. Every call
// blocks until the user answers; the machine stands still meanwhile.
#pragma once

#include <string>
#include <vector>

#include "core/trs_host.h"
#include "storage/trs_mkdisk.h"
#include "trs.h"

// Menu keys: a printable character as its code, otherwise the key symbol.
constexpr int MENU_KEY_BACKSPACE = 8;
constexpr int MENU_KEY_TAB = 9;
constexpr int MENU_KEY_ENTER = 13;
constexpr int MENU_KEY_ESCAPE = 27;
constexpr int MENU_KEY_SPACE = 32;
constexpr int MENU_KEY_DELETE = 127;
constexpr int MENU_KEY_UP = 273;
constexpr int MENU_KEY_DOWN = 274;
constexpr int MENU_KEY_RIGHT = 275;
constexpr int MENU_KEY_LEFT = 276;
constexpr int MENU_KEY_INSERT = 277;
constexpr int MENU_KEY_HOME = 278;
constexpr int MENU_KEY_END = 279;
constexpr int MENU_KEY_PAGEUP = 280;
constexpr int MENU_KEY_PAGEDOWN = 281;
constexpr int MENU_KEY_F4 = 285;
constexpr int MENU_KEY_F7 = 288;
constexpr int MENU_KEY_F8 = 289;
constexpr int MENU_KEY_F9 = 290;
constexpr int MENU_KEY_F10 = 291;

constexpr int MENU_END_TYPE = 0;
constexpr int MENU_NORMAL_TYPE = 1;
constexpr int MENU_TITLE_TYPE = 2;
// A medium's line carries its write-protect type, which the menu hands to
// trs_write_protect as it stands.
constexpr int MENU_FLOPPY_BROWSE_TYPE = TRS_WP_FLOPPY;
constexpr int MENU_HARD_BROWSE_TYPE = TRS_WP_HARD;
constexpr int MENU_WAFER_BROWSE_TYPE = TRS_WP_STRINGY;
constexpr int MENU_CASS_BROWSE_TYPE = TRS_WP_CASSETTE;

struct menu_entry_type {
  char text[64];
  int type;
};

// The browser's name list (shown texts) and the shared result buffer.
extern std::vector<std::string> filenamelist;
extern char filename[TRS_PATH_MAX];

extern const char* const yes_no[2];
extern const char* const drives[9];

// The on-screen keyboard: 4 rows of 13 keys, index row * 13 + column.
constexpr int VKEY_COUNT = 52;
constexpr int VKEY_SHIFT = 39;
extern const char* const key_names[VKEY_COUNT];
extern const char* const key_names_shifted[VKEY_COUNT];
extern const int key_syms[VKEY_COUNT];
extern const int key_syms_shifted[VKEY_COUNT];

// The host's logical drive letters as a bit map (bit 0 = A:); none on a
// host without drive letters. Tests give a list of their own.
using trs_gui_drive_list_func = unsigned (*)();
extern trs_gui_drive_list_func trs_gui_drive_list;

// When not empty, the browser stays inside this directory (which ends with
// a separator): it starts there when asked to start outside, and does not go
// above it.
extern char trs_gui_browse_root[TRS_PATH_MAX];

// Told of every menu action that may change a file or what is mounted (the
// action in a few words and the file it concerns); none by default.
using trs_gui_log_func = void (*)(const char* action, const char* path);
extern trs_gui_log_func trs_gui_action_log;
void trs_gui_log(const char* action, const char* path);

void trs_gui_frame(int x1, int y1, int x2, int y2);
// The one-line box of the messages and the line editor, framed on rows 6-8
// with its line cleared.
void trs_gui_line_box();
void trs_gui_write_text(const char* text, int x, int y, int invert);
void trs_gui_center_text(const char* text, int y, int invert);
void trs_gui_limit_string(const char* src, char* dst, int limit);

// The menu key of one host event, or -1 when it gives none (keep waiting).
// Keeps the joystick axis latches.
int trs_gui_event_key(const trs_menu_event& event);
void trs_gui_reset_axis_latches();
int trs_gui_get_key();
int trs_gui_select(const char* text, int x, int y);

int trs_gui_display_menu(const char* title, menu_entry_type* entry, int selection);
int trs_gui_display_popup(const char* title, const char* const* entry, int entries, int selection);
int trs_gui_display_popup_matrix(const char* title, const char* const* entry, int rows, int cols,
                                 int selection);
int trs_gui_input_string(const char* title, const char* input, char* output, int limit, int file);
int trs_gui_file_browse(const char* path, char* name, const char* mask, int browse_dir,
                        const char* type);
int trs_gui_file_overwrite();
void trs_add_extension(const char* ext);
void trs_gui_display_message(const char* title, const char* message);
void trs_gui_display_error(const char* name);
int trs_gui_virtual_keyboard();
void trs_gui_get_virtual_key();
int trs_gui_joystick_get_button();
void trs_gui_joystick_display_map(int selected);
int trs_gui_filename_cmp(const std::string& a, const std::string& b);
