/*
 * Draws and runs the text menus on a grid of 64 by 16 cells: lists, pop-ups, a line editor, a file
 * browser, message boxes and an on-screen keyboard. Host events are turned into key codes by
 * trs_gui_event_key, where a negative result means no key, and the widgets loop on those codes
 * until one ends them. The widgets do not save what they draw over, so restoring the background is
 * left to the caller. Paths chosen for mounting pass through the shared buffer filename, and the
 * browser keeps its current listing in filenamelist.
 */
#include "menu/trs_gui_toolkit.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/main.h"
#include "display/trs_events.h"
#include "display/trs_options.h"
#include "display/trs_screen.h"
#include "machine/trs_sdl_keyboard.h"
#include "menu/trs_sdl_gui.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "storage/trs_mkdisk.h"
#include "storage/trs_stringy.h"

// Filled by read_directory and emptied when the browser ends. The form of an entry tells its kind:
// "<name>" is a directory, "[C:]" a drive, and the others are files.
std::vector<std::string> filenamelist;
// Shared by browse_and_mount, trs_gui_file_overwrite and trs_add_extension, so a name has to be
// put here before the latter two are called.
char filename[TRS_PATH_MAX];
// Empty means no limit. Otherwise it has to end with '/', since the browser's directories do and
// are compared with it as plain text.
char trs_gui_browse_root[TRS_PATH_MAX];

// The order matters: trs_gui_display_popup answers N with 0 and Y with 1. The padding keeps both
// entries equally wide, because the pop-up takes its width from the first.
const char* const yes_no[2] = {"        No", "       Yes"};
const char* const drives[9] = {"  None", "     0", "     1", "     2", "     3",
                               "     4", "     5", "     6", "     7"};

// Four rows of 13 keys. The four tables here run in parallel, so one index gives the label and the
// code of a key in both shift states. Labels are three characters wide because the matrix pop-up
// sizes its cells by the first one.
const char* const key_names[VKEY_COUNT] = {
    " 1 ", " 2 ", " 3 ", " 4 ", " 5 ", " 6 ", " 7 ", " 8 ", " 9 ", " 0 ", " : ", " - ", "BRK",
    " UP", " q ", " w ", " e ", " r ", " t ", " y ", " u ", " i ", " o ", " p ", "LFT", "RGT",
    "DWN", " a ", " s ", " d ", " f ", " g ", " h ", " j ", " k ", " l ", " ; ", "ENT", "CLR",
    "SHF", " z ", " x ", " c ", " v ", " b ", " n ", " m ", " , ", " . ", " / ", " @ ", "SPC"};
const char* const key_names_shifted[VKEY_COUNT] = {
    " ! ", " \" ", " # ", " $ ", " % ", " & ", " ' ", " ( ", " ) ", " _ ", " * ", " = ",  " ~ ",
    "TAB", " Q ",  " W ", " E ", " R ", " T ", " Y ", " U ", " I ", " O ", " P ", " [ ",  " ] ",
    " ^ ", " A ",  " S ", " D ", " F ", " G ", " H ", " J ", " K ", " L ", " + ", " { ",  " } ",
    "SHF", " Z ",  " X ", " C ", " V ", " B ", " N ", " M ", " < ", " > ", " ? ", " \\ ", " | "};
// SHF has no code of its own and carries -1 in both code tables.
const int key_syms[VKEY_COUNT] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', ':', '-', 27,
                                  273, 'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', 276, 275,
                                  274, 'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', 13,  278,
                                  -1,  'z', 'x', 'c', 'v', 'b', 'n', 'm', ',', '.', '/', '@', 32};
const int key_syms_shifted[VKEY_COUNT] = {
    '!', '"',  '#',  '$', '%', '&', '\'', '(',  ')',  '_', '*', '=', 0x5E, 9,   'Q',  'W', 'E', 'R',
    'T', 'Y',  'U',  'I', 'O', 'P', 0xC4, 0xDC, 0x7E, 'A', 'S', 'D', 'F',  'G', 'H',  'J', 'K', 'L',
    '+', 0xE4, 0xFC, -1,  'Z', 'X', 'C',  'V',  'B',  'N', 'M', '<', '>',  '?', 0xD6, 0xF6};

namespace {

// The default for trs_gui_drive_list: no bit set, so the browser lists no drive letters.
unsigned no_drive_letters() {
  return 0;
}

constexpr char SEPARATOR = '/';
constexpr int GRID_COLS = 64;
constexpr int GRID_ROWS = 16;
constexpr int LIST_ROWS = 13;  // browser rows 2-14
// Columns 2 to 61, the inside of the box that trs_gui_line_box draws.
constexpr int EDIT_CELLS = 60;

constexpr int FRAME_TOP = 0x83;
constexpr int FRAME_BOTTOM = 0xB0;
constexpr int FRAME_LEFT = 0x95;
constexpr int FRAME_RIGHT = 0xAA;
constexpr int FRAME_TOP_LEFT = 0x97;
constexpr int FRAME_TOP_RIGHT = 0xAB;
constexpr int FRAME_BOTTOM_LEFT = 0xB5;
constexpr int FRAME_BOTTOM_RIGHT = 0xBA;

// The direction last reported for an axis: -1, 0 or 1. See axis_key.
int menu_hor_latch;
int menu_ver_latch;
// The key last picked on the on-screen keyboard, so that it opens again at the same place.
int saved_selection;

// Indexed by GUI - m in trs_gui_joystick_display_map, so the order has to follow the descending
// function codes from GUI to JOYGUI.
const char* const function_labels[8] = {"<GUI>   ", "<KEYBRD>", "<SAVE>  ", "<LOAD>  ",
                                        "<RESET> ", "<EXIT>  ", "<PAUSE> ", "<JOYGUI>"};

// Folds ASCII letters alone, independent of the locale: 'a' (0x61) becomes 'A' (0x41).
int upper(int c) {
  return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
}

bool is_cancel(int key) {
  return key == MENU_KEY_ESCAPE || key == MENU_KEY_BACKSPACE || key == MENU_KEY_F7;
}

// dst must hold TRS_PATH_MAX bytes; a longer path is cut to fit.
void copy_path(char* dst, const std::string& src) {
  std::snprintf(dst, TRS_PATH_MAX, "%s", src.c_str());
}

bool is_directory(const std::string& path) {
  // stat follows symbolic links, so a link to a directory counts as one. A path that can't be
  // examined counts as no directory.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ends_with_ci(const std::string& name, const char* ext) {
  const std::size_t n = std::strlen(ext);
  return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, ext) == 0;
}

// A directory lies inside the browse root (when there is one).
bool inside_root(const std::string& dir) {
  const std::size_t n = std::strlen(trs_gui_browse_root);
  return n == 0 || dir.compare(0, n, trs_gui_browse_root) == 0;
}

}  // namespace

// Called without a null test, so a replacement has to be a real function. Bit 0 of its result
// stands for A:, bit 1 for B:, and so on.
trs_gui_drive_list_func trs_gui_drive_list = no_drive_letters;
// Null means that nothing is logged.
trs_gui_log_func trs_gui_action_log = nullptr;

void trs_gui_log(const char* action, const char* path) {
  if (trs_gui_action_log != nullptr) trs_gui_action_log(action, path != nullptr ? path : "");
}

// --- Drawing ------------------------------------------------------------------

void trs_gui_frame(int x1, int y1, int x2, int y2) {
  // The corners are inside the given coordinates and are left out of both loops, as they have
  // characters of their own.
  for (int x = x1 + 1; x < x2; x++) {
    trs_gui_write_char(x, y1, FRAME_TOP, 0);
    trs_gui_write_char(x, y2, FRAME_BOTTOM, 0);
  }
  for (int y = y1 + 1; y < y2; y++) {
    trs_gui_write_char(x1, y, FRAME_LEFT, 0);
    trs_gui_write_char(x2, y, FRAME_RIGHT, 0);
  }
  trs_gui_write_char(x1, y1, FRAME_TOP_LEFT, 0);
  trs_gui_write_char(x2, y1, FRAME_TOP_RIGHT, 0);
  trs_gui_write_char(x1, y2, FRAME_BOTTOM_LEFT, 0);
  trs_gui_write_char(x2, y2, FRAME_BOTTOM_RIGHT, 0);
}

void trs_gui_line_box() {
  trs_gui_frame(1, 6, 62, 8);
  trs_gui_clear_rect(2, 7, EDIT_CELLS, 1);
}

// Text ends at column 61 at the latest, which keeps the right frame intact. From x = 2 there is
// room for 60 characters; longer text loses its middle, so that the start and the end of a path
// both stay readable.
void trs_gui_write_text(const char* text, int x, int y, int invert) {
  const int len = static_cast<int>(std::strlen(text));
  const int room = 62 - x;
  if (len <= room) {
    for (int i = 0; i < len; i++) {
      trs_gui_write_char(x + i, y, static_cast<unsigned char>(text[i]), invert);
    }
    return;
  }
  if (room <= 0) return;
  // With one or two cells left there is no space for text around the dots, so the dots alone fill
  // them.
  if (room < 3) {
    int col = x;
    for (int i = 0; i < 3 && col < 62; i++) trs_gui_write_char(col++, y, '.', invert);
    return;
  }
  // The middle cut; a string, since room exceeds the grid for a negative x.
  std::string cut(static_cast<std::size_t>(room) + 1, '\0');
  trs_gui_limit_string(text, cut.data(), room);
  for (int i = 0; i < room; i++) {
    trs_gui_write_char(x + i, y, static_cast<unsigned char>(cut[i]), invert);
  }
}

// Ten characters start at column (64 - 10) / 2 = 27. Text wider than the grid starts at column 0
// and is then shortened by trs_gui_write_text.
void trs_gui_center_text(const char* text, int y, int invert) {
  const int len = static_cast<int>(std::strlen(text));
  trs_gui_write_text(text, std::max(0, (GRID_COLS - len) / 2), y, invert);
}

// dst needs limit + 1 bytes. A text that fits is copied whole, and a limit below 3 cuts it
// plainly, since the dots would not fit.
void trs_gui_limit_string(const char* src, char* dst, int limit) {
  const int len = static_cast<int>(std::strlen(src));
  if (len <= limit || limit < 3) {
    std::snprintf(dst, static_cast<std::size_t>(limit) + 1, "%s", src);
    return;
  }
  // An odd remainder goes to the tail: a limit of 10 leaves 7 characters, 3 for the head and 4 for
  // the tail, with the dots between.
  const int head = (limit - 3) / 2;
  const int tail = limit - 3 - head;
  std::snprintf(dst, static_cast<std::size_t>(limit) + 1, "%.*s...%s", head, src, src + len - tail);
}

// --- Keys ---------------------------------------------------------------------

void trs_gui_reset_axis_latches() {
  menu_hor_latch = 0;
  menu_ver_latch = 0;
}

namespace {

// Turns a held stick into a single key press. The latch remembers the reported direction and is
// released near the centre, so jitter around the press threshold does not repeat the key. A swing
// straight to the other side reports at once, because the latch then holds the opposite sign.
int axis_key(int value, int& latch, int minus_key, int plus_key) {
  if (value < -AXIS_PRESS) {
    if (latch == -1) return -1;
    latch = -1;
    return minus_key;
  }
  if (value > AXIS_PRESS) {
    if (latch == 1) return -1;
    latch = 1;
    return plus_key;
  }
  if (value >= -AXIS_CENTRE && value <= AXIS_CENTRE) latch = 0;
  return -1;
}

}  // namespace

// Returns a key code, or -1 for events that mean nothing to a menu. It may call trs_exit or run
// the on-screen keyboard before it returns, so it is more than a plain lookup.
int trs_gui_event_key(const trs_menu_event& e) {
  switch (e.kind) {
    case TRS_MENU_EVENT_QUIT: trs_exit(0); return -1;
    case TRS_MENU_EVENT_KEY:
      // Alt combinations never reach the caller as text. Alt+Backspace and Alt+Delete become F9
      // and F10, which the line editor uses to clear the line and to delete up to its end.
      if (e.mod & TRS_MENU_MOD_ALT) {
        if (e.sym == MENU_KEY_BACKSPACE) return MENU_KEY_F9;
        if (e.sym == MENU_KEY_DELETE) return MENU_KEY_F10;
        if (e.sym == 'q' || e.sym == MENU_KEY_END || e.sym == MENU_KEY_F4) trs_exit(1);
        return -1;
      }
      if (e.sym == MENU_KEY_F8) {
        // When trs_exit comes back, the event counts as no key and the menu goes on.
        trs_exit((e.mod & TRS_MENU_MOD_SHIFT) ? 0 : 1);
        return -1;
      }
      // Codes above 255 are not characters and must be returned before the unicode value is looked
      // at.
      if (e.sym > 255) return e.sym;
      // The typed character takes precedence over the key itself, so that Shift and the keyboard
      // layout take effect. Control characters fall through to the key's own code.
      if (e.unicode >= 0x20 && e.unicode <= 0x7E) return e.unicode;
      return e.sym;
    case TRS_MENU_EVENT_MOUSE_BUTTON:
      switch (e.number) {
        case 1: return MENU_KEY_ENTER;
        case 2: return MENU_KEY_TAB;
        case 3: return MENU_KEY_ESCAPE;
        case 4: return MENU_KEY_UP;
        case 5: return MENU_KEY_DOWN;
        default: return -1;
      }
    case TRS_MENU_EVENT_JOY_AXIS:
      if (e.number == 0) return axis_key(e.value, menu_hor_latch, MENU_KEY_LEFT, MENU_KEY_RIGHT);
      if (e.number == 1) return axis_key(e.value, menu_ver_latch, MENU_KEY_UP, MENU_KEY_DOWN);
      return -1;
    case TRS_MENU_EVENT_JOY_HAT:
      // The hat value is a set of direction bits. Diagonals such as 3 (up and right) and the
      // centre give no key.
      switch (e.value) {
        case 1: return MENU_KEY_UP;
        case 2: return MENU_KEY_RIGHT;
        case 4: return MENU_KEY_DOWN;
        case 8: return MENU_KEY_LEFT;
        default: return -1;
      }
    case TRS_MENU_EVENT_JOY_BUTTON: {
      // The number comes from the device and is checked before it indexes jbutton_map.
      if (e.number < 0 || e.number >= JOY_BUTTONS) return -1;
      const int m = jbutton_map[e.number];
      // Values from 0 up are key codes and pass straight through; the negative ones stand for
      // functions.
      if (m >= 0) return m;
      // The keyboard runs its own loop inside this call, and the picked key is returned as if the
      // button had sent it. A cancelled keyboard gives -1, so trs_gui_get_key keeps waiting.
      if (m == KEYBRD || m == JOYGUI) return trs_gui_virtual_keyboard();
      return -1;
    }
    default: return -1;
  }
}

// Blocks until an event yields a key, so callers never see a negative code.
int trs_gui_get_key() {
  for (;;) {
    trs_menu_event e;
    trs_host_input.menu_event(&e);
    const int key = trs_gui_event_key(e);
    if (key >= 0) return key;
  }
}

int trs_gui_select(const char* text, int x, int y) {
  trs_gui_write_text(text, x, y, 1);
  trs_screen_update();
  const int key = trs_gui_get_key();
  // The normal look is written back without an update; it becomes visible with the next
  // trs_screen_update, normally that of the following selection.
  trs_gui_write_text(text, x, y, 0);
  return key;
}

// --- Menu list ----------------------------------------------------------------

namespace {

// A range test: the four browse types have to stay contiguous, with the floppy first and the
// cassette last.
bool is_drive(int type) {
  return type >= MENU_FLOPPY_BROWSE_TYPE && type <= MENU_CASS_BROWSE_TYPE;
}

// There is a single cassette, so drive is ignored for it.
const char* drive_name(int type, int drive) {
  switch (type) {
    case MENU_FLOPPY_BROWSE_TYPE: return trs_disk_getfilename(drive);
    case MENU_HARD_BROWSE_TYPE: return trs_hard_getfilename(drive);
    case MENU_WAFER_BROWSE_TYPE: return stringy_get_name(drive);
    case MENU_CASS_BROWSE_TYPE: return trs_cassette_getfilename();
    default: return "";
  }
}

// Reached only for a drive's line: the default is the cassette.
void browse_and_mount(int type, int drive) {
  const char* current = drive_name(type, drive);
  const char* start_dir = "";
  const char* word = "";
  switch (type) {
    case MENU_FLOPPY_BROWSE_TYPE:
      start_dir = trs_disk_dir;
      word = "Floppy Disk Image";
      break;
    case MENU_HARD_BROWSE_TYPE:
      start_dir = trs_hard_dir;
      word = "Hard Disk Image";
      break;
    case MENU_WAFER_BROWSE_TYPE:
      start_dir = trs_cass_dir;
      word = "Wafer Image";
      break;
    default:
      start_dir = trs_cass_dir;
      word = "Cassette Image";
      break;
  }
  // The browser opens where the mounted image lies. start_directory keeps what stands before the
  // last '/', so the default directories need a closing '/' or their parent would open instead.
  const char* start = (current != nullptr && current[0] != '\0') ? current : start_dir;
  char start_copy[TRS_PATH_MAX];
  std::snprintf(start_copy, sizeof start_copy, "%s", start);
  // A cancelled browse leaves both filename and the drive as they were.
  if (trs_gui_file_browse(start_copy, filename, nullptr, 0, word) < 0) return;
  trs_gui_log("insert", filename);
  switch (type) {
    case MENU_FLOPPY_BROWSE_TYPE: trs_disk_insert(drive, filename); break;
    case MENU_HARD_BROWSE_TYPE: trs_hard_attach(drive, filename); break;
    case MENU_WAFER_BROWSE_TYPE: stringy_insert(drive, filename); break;
    default: trs_cassette_insert(filename); break;
  }
}

void unmount(int type, int drive) {
  // Logged before the removal, while the drive still names its image.
  trs_gui_log("remove", drive_name(type, drive));
  switch (type) {
    case MENU_FLOPPY_BROWSE_TYPE: trs_disk_remove(drive); break;
    case MENU_HARD_BROWSE_TYPE: trs_hard_remove(drive); break;
    case MENU_WAFER_BROWSE_TYPE: stringy_remove(drive); break;
    default: trs_cassette_remove(); break;
  }
}

}  // namespace

// Returns the chosen line or -1 on cancel. It draws the frame and the entries but does not clear
// the area inside, which is up to the caller. The array must end with MENU_END_TYPE unless it
// fills all 13 rows; further entries are not shown.
int trs_gui_display_menu(const char* title, menu_entry_type* entry, int selection) {
  trs_gui_frame(0, 0, GRID_COLS - 1, GRID_ROWS - 1);
  trs_gui_write_text(title, 2, 0, 0);
  // The title picks the hint line: one that contains "Man" gets the keys for managing drives.
  const bool manage = std::strstr(title, "Man") != nullptr;
  trs_gui_center_text(manage ? " ENTER/INS/TAB:Insert  DEL:Remove  SPACE:Write-Protect "
                             : " ENTER/INS/SPACE/TAB:Select  BACKSPACE/ESC/F7:Return ",
                      15, 1);
  int num = 0;
  while (entry[num].type != MENU_END_TYPE && num < LIST_ROWS) {
    trs_gui_write_text(entry[num].text, 2, 2 + num, 0);
    num++;
  }
  // next and prev would loop forever among titles alone, and an empty menu would make them divide
  // by zero. Both cases end up in this wait for a cancel key.
  bool any = false;
  for (int i = 0; i < num; i++) any = any || entry[i].type != MENU_TITLE_TYPE;
  if (!any) {
    for (;;) {
      if (is_cancel(trs_gui_get_key())) return -1;
    }
  }
  // Steps down with wrap-around past the titles. With a single selectable line it comes back to
  // that line.
  auto next = [&](int i) {
    do i = (i + 1) % num;
    while (entry[i].type == MENU_TITLE_TYPE);
    return i;
  };
  auto prev = [&](int i) {
    do i = (i + num - 1) % num;
    while (entry[i].type == MENU_TITLE_TYPE);
    return i;
  };
  int sel = selection;
  if (sel < 0 || sel >= num) sel = 0;
  if (entry[sel].type == MENU_TITLE_TYPE) sel = next(sel);
  for (;;) {
    const int key = trs_gui_select(entry[sel].text, 2, 2 + sel);
    const int type = entry[sel].type;
    if (key >= '0' && key <= '9') {
      // Digits address lines from 0, so in a drive menu they match the drive numbers. They move
      // the bar without selecting.
      const int i = key - '0';
      if (i < num && entry[i].type != MENU_TITLE_TYPE) sel = i;
    } else if (key >= 'A' && key <= 'z') {
      const int want = upper(key);
      int i = sel;
      // The search starts below the current line and wraps, so pressing a letter again moves to
      // its next match. Without a match, i comes back to sel and the bar stays.
      do {
        i = (i + 1) % num;
      } while (i != sel && upper(static_cast<unsigned char>(entry[i].text[0])) != want);
      if (entry[i].type == MENU_TITLE_TYPE) i = next(i);
      sel = i;
    } else if (key == MENU_KEY_UP || key == MENU_KEY_LEFT) {
      sel = prev(sel);
    } else if (key == MENU_KEY_DOWN || key == MENU_KEY_RIGHT) {
      sel = next(sel);
    } else if (key == MENU_KEY_HOME || key == MENU_KEY_PAGEUP) {
      // Starting from the last line, next wraps to the first line that is not a title; prev(0)
      // finds the last one in the same way.
      sel = next(num - 1);
    } else if (key == MENU_KEY_END || key == MENU_KEY_PAGEDOWN) {
      sel = prev(0);
    } else if (key == MENU_KEY_ENTER || key == MENU_KEY_TAB || key == MENU_KEY_INSERT) {
      // The line number doubles as the drive number, so drive lines have to come first in a menu,
      // in drive order. The line is returned even when the browse was cancelled.
      if (is_drive(type)) browse_and_mount(type, sel);
      return sel;
    } else if (key == MENU_KEY_SPACE) {
      if (is_drive(type)) trs_gui_log("write protect", drive_name(type, sel));
      // Lines that are not drives get here too, since Space also selects in ordinary menus.
      trs_write_protect(type, sel);
      return sel;
    } else if (key == MENU_KEY_DELETE) {
      if (is_drive(type)) {
        unmount(type, sel);
        // The caller's entry is changed here, so its text must be writable.
        entry[sel].text[0] = ' ';
        return sel;
      }
    } else if (is_cancel(key)) {
      return -1;
    }
  }
}

// --- Pop-ups ------------------------------------------------------------------

int trs_gui_display_popup(const char* title, const char* const* entry, int entries, int selection) {
  if (entries <= 0) return selection;
  const int w = static_cast<int>(std::strlen(entry[0]));
  // For yes_no, ten characters wide with two entries, this gives x = 27 and y = 7, with the frame
  // one cell outside.
  const int x = (GRID_COLS - w) / 2;
  const int y = (GRID_ROWS - entries) / 2;
  trs_gui_clear_rect(x, y, w, entries);
  trs_gui_frame(x - 1, y - 1, x + w, y + entries);
  trs_gui_center_text(title, y - 1, 0);
  for (int i = 0; i < entries; i++) trs_gui_write_text(entry[i], x, y + i, 0);
  int sel = (selection >= 0 && selection < entries) ? selection : 0;
  for (;;) {
    const int key = trs_gui_select(entry[sel], x, y + sel);
    if (key == MENU_KEY_UP || key == MENU_KEY_LEFT) {
      sel = sel == 0 ? entries - 1 : sel - 1;
    } else if (key == MENU_KEY_DOWN || key == MENU_KEY_RIGHT) {
      sel = sel == entries - 1 ? 0 : sel + 1;
    } else if (key == MENU_KEY_HOME || key == MENU_KEY_PAGEUP) {
      sel = 0;
    } else if (key == MENU_KEY_END || key == MENU_KEY_PAGEDOWN) {
      sel = entries - 1;
    } else if (key >= '0' && key <= 'z') {
      const int c = upper(key);
      // In a pop-up of two entries Y and N answer at once, without Enter. This relies on the order
      // No, Yes.
      if (entries == 2 && c == 'N') return 0;
      if (entries == 2 && c == 'Y') return 1;
      // Moves to the first entry that contains the character anywhere, as entries may be padded:
      // in drives, '3' finds "     3" at index 4.
      for (int i = 0; i < entries; i++) {
        bool found = false;
        for (const char* p = entry[i]; *p != '\0'; p++) {
          if (upper(static_cast<unsigned char>(*p)) == c) found = true;
        }
        if (found) {
          sel = i;
          break;
        }
      }
    } else if (key == MENU_KEY_ENTER || key == MENU_KEY_TAB || key == MENU_KEY_SPACE ||
               key == MENU_KEY_INSERT) {
      return sel;
    } else if (is_cancel(key)) {
      return selection;
    }
  }
}

// Shows the entries row by row and returns an index into them. Unlike trs_gui_display_popup, it
// returns -1 on cancel.
int trs_gui_display_popup_matrix(const char* title, const char* const* entry, int rows, int cols,
                                 int selection) {
  if (rows <= 0 || cols <= 0) return -1;
  // One blank column separates the cells. For the keyboard, 13 columns of 4 cells less the last
  // blank make 51, so x = 6.
  const int cell = static_cast<int>(std::strlen(entry[0])) + 1;
  const int w = cols * cell - 1;
  const int x = (GRID_COLS - w) / 2;
  const int n = rows * cols;
  trs_gui_frame(x - 1, 5, x + w, rows + 6);
  trs_gui_clear_rect(x, 6, w, rows);
  trs_gui_center_text(title, 5, 0);
  for (int i = 0; i < n; i++) trs_gui_write_text(entry[i], x + (i % cols) * cell, 6 + i / cols, 0);
  int sel = selection < 0 ? 0 : (selection >= n ? n - 1 : selection);
  for (;;) {
    int r = sel / cols, c = sel % cols;
    const int key = trs_gui_select(entry[sel], x + c * cell, 6 + r);
    switch (key) {
      // Left and Right run through the whole matrix in reading order: from the end of a row to the
      // start of the next, and from the last entry to the first.
      case MENU_KEY_RIGHT: sel = (sel + 1) % n; break;
      case MENU_KEY_LEFT: sel = (sel + n - 1) % n; break;
      case MENU_KEY_DOWN:
        // Down from the bottom row goes on at the top of the next column: with 4 rows of 13, entry
        // 39 leads to entry 1. Up does the reverse, so entry 0 leads to entry 51.
        if (r < rows - 1) {
          r++;
        } else {
          r = 0;
          c = (c + 1) % cols;
        }
        sel = r * cols + c;
        break;
      case MENU_KEY_UP:
        if (r > 0) {
          r--;
        } else {
          r = rows - 1;
          c = (c + cols - 1) % cols;
        }
        sel = r * cols + c;
        break;
      case MENU_KEY_HOME: sel = r * cols; break;
      case MENU_KEY_END: sel = r * cols + cols - 1; break;
      case MENU_KEY_PAGEUP: sel = c; break;
      case MENU_KEY_PAGEDOWN: sel = (rows - 1) * cols + c; break;
      case MENU_KEY_ENTER:
      case MENU_KEY_TAB:
      case MENU_KEY_SPACE:
      case MENU_KEY_INSERT: return sel;
      default:
        if (is_cancel(key)) return -1;
        break;
    }
  }
}

// --- Line editor ----------------------------------------------------------------

int trs_gui_input_string(const char* title, const char* input, char* output, int limit, int file) {
  // The start text is kept whole up to the limit (a three-digit count in a
  // three-character field shows all three digits).
  std::string text(input, std::min(std::strlen(input), static_cast<std::size_t>(limit)));
  int pos = static_cast<int>(text.size());
  // first is the text position shown in the leftmost cell. Text of 70 characters starts at 11,
  // which puts the cursor in the last of the 60 cells.
  int first = pos > EDIT_CELLS ? pos - (EDIT_CELLS - 1) : 0;
  bool insert = true;
  auto finish_output = [&]() {
    std::snprintf(output, static_cast<std::size_t>(limit) + 1, "%s", text.c_str());
  };
  for (;;) {
    trs_gui_line_box();
    trs_gui_center_text(title, 6, 0);
    if (file) trs_gui_center_text(" TAB:Select Directory ", 8, 1);
    const int len = static_cast<int>(text.size());
    for (int i = 0; i < EDIT_CELLS; i++) {
      // The cursor may stand just behind the last character, where it is drawn as an inverted
      // blank.
      const int p = first + i;
      const int c = p < len ? static_cast<unsigned char>(text[p]) : ' ';
      trs_gui_write_char(2 + i, 7, c, p == pos);
    }
    trs_gui_write_text(insert ? " INS " : " OVR ", 56, 8, 1);
    trs_screen_update();
    const int key = trs_gui_get_key();
    // Delete is excluded here by name because it is an editing key, handled below.
    if (key >= 0x20 && key <= 0xFF && key != MENU_KEY_DELETE) {
      if (pos >= limit) continue;
      // Insert mode overwrites once the text is full: with limit 3, typing 9 at position 1 of
      // "123" gives "193".
      if (insert && len < limit) {
        text.insert(text.begin() + pos, static_cast<char>(key));
      } else if (pos < len) {
        text[pos] = static_cast<char>(key);
      } else {
        text.push_back(static_cast<char>(key));
      }
      // With the cursor in the last cell the window moves along by one, which keeps the cursor
      // visible.
      if (pos == first + EDIT_CELLS - 1) first++;
      pos++;
    } else if (key == MENU_KEY_BACKSPACE) {
      // Backspace edits here, so is_cancel can't be used in this loop.
      if (pos > 0) {
        text.erase(text.begin() + pos - 1);
        if (pos == first && first > 0) first--;
        pos--;
      }
    } else if (key == MENU_KEY_DELETE) {
      if (pos < len) text.erase(text.begin() + pos);
    } else if (key == MENU_KEY_LEFT) {
      if (pos > 0) {
        if (pos == first) first--;
        pos--;
      }
    } else if (key == MENU_KEY_RIGHT) {
      if (pos < len) {
        if (pos == first + EDIT_CELLS - 1) first++;
        pos++;
      }
    } else if (key == MENU_KEY_HOME || key == MENU_KEY_PAGEUP) {
      pos = 0;
      first = 0;
    } else if (key == MENU_KEY_END || key == MENU_KEY_PAGEDOWN) {
      pos = len;
      first = len > EDIT_CELLS ? len - (EDIT_CELLS - 1) : 0;
    } else if (key == MENU_KEY_INSERT) {
      insert = !insert;
    } else if (key == MENU_KEY_F9) {
      text.clear();
      pos = 0;
      first = 0;
    } else if (key == MENU_KEY_F10) {
      // pos never exceeds the length, so this is valid with the cursor at the end too, where it
      // removes nothing.
      text.erase(static_cast<std::size_t>(pos));
    } else if (key == MENU_KEY_TAB || key == MENU_KEY_UP || key == MENU_KEY_DOWN) {
      if (!file) continue;
      char dir[TRS_PATH_MAX];
      std::snprintf(dir, sizeof dir, "%s", text.c_str());
      char chosen[TRS_PATH_MAX];
      // The browser opens in the directory part of the text typed so far. When it is cancelled the
      // text stays as it is.
      if (trs_gui_file_browse(dir, chosen, nullptr, 1, "") >= 0) {
        text.assign(chosen, std::min(std::strlen(chosen), static_cast<std::size_t>(limit)));
        pos = static_cast<int>(text.size());
        first = pos > EDIT_CELLS ? pos - (EDIT_CELLS - 1) : 0;
      }
      // The browser has covered the whole grid, and the loop redraws no more than the line box.
      trs_gui_clear_rect(0, 0, GRID_COLS, GRID_ROWS);
    } else if (key == MENU_KEY_ENTER) {
      finish_output();
      return 0;
    } else if (key == MENU_KEY_ESCAPE || key == MENU_KEY_F7) {
      finish_output();
      return -1;
    }
  }
}

// --- File browser ---------------------------------------------------------------

int trs_gui_filename_cmp(const std::string& a, const std::string& b) {
  const bool da = !a.empty() && a[0] == '<';
  const bool db = !b.empty() && b[0] == '<';
  if (da != db) return da ? -1 : 1;
  if (da) {
    const bool pa = a.size() > 1 && a[1] == '.';
    const bool pb = b.size() > 1 && b[1] == '.';
    if (pa != pb) return pa ? -1 : 1;
  }
  return strcasecmp(a.c_str(), b.c_str());
}

namespace {

bool is_drive_entry(const std::string& s) {
  return s.size() == 4 && s[0] == '[' && s[2] == ':' && s[3] == ']';
}
bool is_dir_entry(const std::string& s) {
  return s.size() >= 2 && s.front() == '<' && s.back() == '>';
}
// Strips the angle brackets; s has to be at least two characters long.
std::string dir_name(const std::string& s) {
  return s.substr(1, s.size() - 2);
}

// Reads dir into filenamelist; false when the browse is to end.
bool read_directory(const std::string& dir, const char* mask, int browse_dir) {
  filenamelist.clear();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool ok = true;
  while (dirent* de = readdir(d)) {
    const char* name = de->d_name;
    // Skips "." and hidden names, but keeps "..", whose second character is a dot.
    if (name[0] == '.' && name[1] != '.') continue;
    const std::string path = dir + name;
    // One path that does not fit ends the whole browse. The loop is left with break, so that
    // closedir still runs.
    if (path.size() > TRS_PATH_MAX - 1) {
      ok = false;
      break;
    }
    // The browse root has no parent to go to.
    if (std::strcmp(name, "..") == 0 && trs_gui_browse_root[0] != '\0' &&
        dir == trs_gui_browse_root) {
      continue;
    }
    if (is_directory(path)) {
      // The brackets make directories sort first and let the browser recognise them without
      // another stat.
      filenamelist.push_back(std::string("<") + name + ">");
    } else if (!browse_dir) {
      // mask is a name ending compared without regard to case; null or empty admits all files.
      if (mask != nullptr && mask[0] != '\0' && !ends_with_ci(name, mask)) continue;
      filenamelist.push_back(name);
    }
  }
  closedir(d);
  if (!ok) return false;
  std::sort(
      filenamelist.begin(), filenamelist.end(),
      [](const std::string& a, const std::string& b) { return trs_gui_filename_cmp(a, b) < 0; });
  // Added after the sort, so that drives stay at the end of the list.
  const unsigned letters = trs_gui_drive_list();
  for (int i = 0; i < 26; i++) {
    if (letters & (1u << i)) filenamelist.push_back(std::string("[") + char('A' + i) + ":]");
  }
  return true;
}

// Keeps the path up to its last '/': "/a/b.dsk" gives "/a/". A bare file name or a directory that
// is gone leads to the working directory instead. The result ends with '/', which allows names to
// be appended directly.
std::string start_directory(const char* path) {
  std::string dir(path);
  const std::size_t cut = dir.rfind(SEPARATOR);
  dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
  if (dir.empty() || !is_directory(dir)) {
    char cwd[TRS_PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
      dir = cwd;
      // getcwd gives no closing '/' except for the root directory itself.
      if (dir.empty() || dir.back() != SEPARATOR) dir += SEPARATOR;
    } else {
      dir = std::string(1, SEPARATOR);
    }
  }
  if (!inside_root(dir)) dir = trs_gui_browse_root;
  return dir;
}

}  // namespace

// path says where to start, and name receives the choice and must hold TRS_PATH_MAX bytes. Returns
// a number from 0 up, or -1 on cancel or when a directory can't be read; name is then left alone.
// With browse_dir set, directories are listed and chosen instead of files.
int trs_gui_file_browse(const char* path, char* name, const char* mask, int browse_dir,
                        const char* type) {
  std::string dir = start_directory(path);
  int result = -1;
  bool reread = true;
  int first = 0, row = 0;
  // One pass per directory: entering a directory or drive sets reread and leaves the inner loop.
  while (reread) {
    reread = false;
    if (!read_directory(dir, mask, browse_dir)) break;
    const int count = static_cast<int>(filenamelist.size());
    first = 0;
    row = 0;
    trs_gui_clear_rect(0, 0, GRID_COLS, GRID_ROWS);
    trs_gui_frame(0, 0, GRID_COLS - 1, GRID_ROWS - 1);
    char limited[TRS_PATH_MAX];
    trs_gui_limit_string(dir.c_str(), limited, 58);
    trs_gui_center_text(limited, 1, 0);
    char title[TRS_PATH_MAX];
    std::snprintf(title, sizeof title, browse_dir ? "Choose %sDirectory" : "Select %s File To Load",
                  type);
    title[62] = '\0';
    trs_gui_write_text(title, 2, 0, 0);
    trs_gui_center_text(browse_dir ? " INS/TAB:Select Directory "
                                   : " ENTER/INS/SPACE/TAB:Select  BACKSPACE/ESC/F7:Return ",
                        15, 1);
    // The inner loop keeps first + shown <= count and row < shown, so the indexing below stays
    // within the list.
    const int shown = std::min(LIST_ROWS, count);
    for (;;) {
      trs_gui_clear_rect(1, 2, GRID_COLS - 2, LIST_ROWS);
      for (int i = 0; i < shown; i++) {
        trs_gui_write_text(filenamelist[static_cast<std::size_t>(first + i)].c_str(), 2, 2 + i, 0);
      }
      // There is no entry to highlight, so cancel is the one way out.
      if (count == 0) {
        trs_screen_update();
        if (is_cancel(trs_gui_get_key())) break;
        continue;
      }
      const int cur = first + row;
      const std::string entry = filenamelist[static_cast<std::size_t>(cur)];
      const int key = trs_gui_select(entry.c_str(), 2, 2 + row);
      if (key == MENU_KEY_UP || key == MENU_KEY_LEFT) {
        // The bar moves within the window first, then the window scrolls. It stops at both ends
        // instead of wrapping.
        if (row > 0) {
          row--;
        } else if (first > 0) {
          first--;
        }
      } else if (key == MENU_KEY_DOWN || key == MENU_KEY_RIGHT) {
        if (row < shown - 1) {
          row++;
        } else if (first + shown < count) {
          first++;
        }
      } else if (key == MENU_KEY_HOME) {
        first = 0;
        row = 0;
      } else if (key == MENU_KEY_END) {
        // With 30 entries the window starts at 17 and shows 17 to 29.
        first = count > LIST_ROWS ? count - LIST_ROWS : 0;
        row = shown - 1;
      } else if (key == MENU_KEY_PAGEUP) {
        first -= shown;
        if (first < 0) {
          first = 0;
          row = 0;
        }
      } else if (key == MENU_KEY_PAGEDOWN) {
        first += shown;
        // The last page is kept full: with 30 entries, paging down from 13 would reach 26, so
        // first becomes 17 and the bar goes to the last row.
        if (first + shown > count) {
          first = count - shown;
          row = shown - 1;
        }
      } else if (key >= '0' && key <= 'z') {
        const int want = upper(key);
        int i = cur;
        int found = -1;
        // Looks at the current entry last, so a repeated key steps through the matches.
        // Directories and drives begin with a bracket, hence letters find files, while '<' and '['
        // step through directories and drives.
        for (int n = 0; n < count; n++) {
          i = (i + 1) % count;
          if (upper(static_cast<unsigned char>(filenamelist[static_cast<std::size_t>(i)][0])) ==
              want) {
            found = i;
            break;
          }
        }
        if (found >= 0) {
          // A match on the first page shows the list from its top. One far from the end keeps the
          // bar in its row, and one among the last 13 shows the last page: with 40 entries, match
          // 35 gives first 27, row 8.
          if (found <= LIST_ROWS - 1) {
            first = 0;
            row = found;
          } else if (count - 1 - found > LIST_ROWS - 1) {
            first = found - row;
          } else {
            first = count - shown;
            row = found - first;
          }
        }
      } else if (key == MENU_KEY_ENTER || key == MENU_KEY_SPACE ||
                 (!browse_dir && (key == MENU_KEY_TAB || key == MENU_KEY_INSERT))) {
        if (is_drive_entry(entry)) {
          dir = std::string(1, entry[1]) + ":" + SEPARATOR;
          reread = true;
          break;
        }
        if (is_dir_entry(entry)) {
          const std::string sub = dir_name(entry);
          if (sub == "..") {
            // Going up cuts the last part off the text. The search starts before the closing '/',
            // so "/a/b/" becomes "/a/", while "/" has nothing to cut and stays.
            const std::size_t last =
                dir.size() >= 2 ? dir.rfind(SEPARATOR, dir.size() - 2) : std::string::npos;
            if (last != std::string::npos) dir.erase(last + 1);
          } else if (dir.size() + sub.size() + 1 <= TRS_PATH_MAX - 1) {
            dir += sub + SEPARATOR;
          }
          if (!inside_root(dir)) dir = trs_gui_browse_root;
          reread = true;
          break;
        }
        // dir ends with '/', so the file name can follow at once.
        copy_path(name, browse_dir ? dir : dir + entry);
        result = cur;
        break;
      } else if (browse_dir && (key == MENU_KEY_TAB || key == MENU_KEY_INSERT)) {
        if (is_drive_entry(entry)) {
          copy_path(name, std::string(1, entry[1]) + ":" + SEPARATOR);
        } else if (dir_name(entry) == "..") {
          // Choosing ".." here takes the directory being shown, not its parent.
          copy_path(name, dir);
        } else {
          copy_path(name, dir + dir_name(entry) + SEPARATOR);
        }
        result = cur;
        break;
      } else if (is_cancel(key)) {
        break;
      }
    }
  }
  // The list is gone after this, so callers can use the result for its sign but not as an index.
  filenamelist.clear();
  return result;
}

// Returns 1 when writing may go ahead. The question appears for an existing regular file, with No
// preset, so cancelling it also returns 0.
int trs_gui_file_overwrite() {
  struct stat st {};
  if (stat(filename, &st) == 0 && S_ISREG(st.st_mode)) {
    return trs_gui_display_popup("Overwrite?", yes_no, 2, 0);
  }
  return 1;
}

void trs_add_extension(const char* ext) {
  const std::size_t len = std::strlen(filename);
  // An empty name or a directory gets no extension.
  if (len == 0 || filename[len - 1] == SEPARATOR) return;
  // The last four characters are compared, so ext is meant to be a dot and three letters;
  // "GAME.DSK" is left alone for ".dsk".
  if (len >= 4 && strcasecmp(filename + len - 4, ext) == 0) return;
  std::snprintf(filename + len, TRS_PATH_MAX - len, "%s", ext);
}

// --- Message boxes --------------------------------------------------------------

void trs_gui_display_message(const char* title, const char* message) {
  trs_gui_line_box();
  trs_gui_write_text(title, 3, 6, 0);
  trs_gui_write_text(message, 3, 7, 0);
  trs_gui_write_text(" Press ENTER/ESC to continue ", 32, 8, 1);
  trs_screen_update();
  for (;;) {
    const int key = trs_gui_get_key();
    if (key == MENU_KEY_ENTER || key == MENU_KEY_ESCAPE) return;
  }
}

// Must follow the failed call directly, before another library call changes errno. With errno 0
// nothing is shown.
void trs_gui_display_error(const char* name) {
  if (errno == 0) return;
  // 59 characters and the end mark, just what fits in the box from column 3.
  char text[60];
  std::snprintf(text, sizeof text, "%s: %s", name, std::strerror(errno));
  trs_gui_display_message("ERROR", text);
}

// --- On-screen keyboard -------------------------------------------------------

int trs_gui_virtual_keyboard() {
  bool shifted = false;
  for (;;) {
    const int sel = trs_gui_display_popup_matrix(
        "Select Key", shifted ? key_names_shifted : key_names, 4, 13, saved_selection);
    if (sel < 0) return -1;
    // Stored before the Shift test, so the keyboard reopens on SHF with the other labels.
    saved_selection = sel;
    if (sel == VKEY_SHIFT) {
      shifted = !shifted;
      continue;
    }
    return shifted ? key_syms_shifted[sel] : key_syms[sel];
  }
}

// Hands the picked key to trs_xlate_keysym, where trs_gui_event_key returns it to a menu instead.
void trs_gui_get_virtual_key() {
  const int key = trs_gui_virtual_keyboard();
  if (key >= 0) trs_xlate_keysym(key);
}

// --- Joystick buttons -----------------------------------------------------------

int trs_gui_joystick_get_button() {
  trs_gui_frame(25, 7, 38, 9);
  trs_gui_write_text("Press Button", 26, 8, 0);
  trs_screen_update();
  for (;;) {
    trs_menu_event e;
    trs_host_input.menu_event(&e);
    switch (e.kind) {
      case TRS_MENU_EVENT_JOY_BUTTON:
      case TRS_MENU_EVENT_MOUSE_BUTTON:
        if (e.number >= 0 && e.number < JOY_BUTTONS) return e.number;
        trs_gui_display_message("ERROR", "Unsupported Button");
        return -1;
      case TRS_MENU_EVENT_KEY:
      case TRS_MENU_EVENT_QUIT:
        // The menu's own keys and quit rules; axes and hats stay below, so
        // that the menu's axis latches are left as they are.
        if (is_cancel(trs_gui_event_key(e))) return -1;
        break;
      default: break;
    }
  }
}

void trs_gui_joystick_display_map(int selected) {
  for (int b = 0; b < JOY_BUTTONS; b++) {
    const int m = jbutton_map[b];
    const char* label = "???";
    // Tested before the search below, since the -1 of SHF in the code tables would match an
    // unassigned button.
    if (m == -1) {
      label = "---     ";
    } else if (m <= GUI && m >= JOYGUI) {
      label = function_labels[GUI - m];
    } else {
      for (int k = 0; k < VKEY_COUNT; k++) {
        if (key_syms[k] == m || key_syms_shifted[k] == m) {
          label = key_syms[k] == m ? key_names[k] : key_names_shifted[k];
          break;
        }
      }
    }
    char cell[12];
    std::snprintf(cell, sizeof cell, "%2d:%s", b, label);
    // Four buttons to a column, columns 12 cells apart: button 5 goes to column 14, row 12. The
    // longest label has 8 characters, which with the number and colon just fills cell.
    trs_gui_write_text(cell, 2 + 12 * (b / 4), 11 + b % 4, b == selected);
  }
}
