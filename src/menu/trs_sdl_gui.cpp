// The menu tree: the dispatcher of the hot keys and joystick buttons, the
// main menu, the media menus with image creation, the state and
// configuration dialogs, the settings menus, the joystick menu, the
// directory and ROM menus, the help and about pages, the pause banner and
// the quit question. Each menu is rebuilt with fresh values before every
// display and shown again on the line just chosen.
#include "menu/trs_sdl_gui.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/trs_imp_exp.h"
#include "bridge/trs_printer.h"
#include "bridge/trs_uart.h"
#include "core/load_cmd.h"
#include "core/main.h"
#include "core/trs_file.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/trs_script.h"
#include "display/trs_events.h"
#include "display/trs_hires.h"
#include "display/trs_options.h"
#include "display/trs_screen.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "menu/trs_gui_rules.h"
#include "state/trs_state_save.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "storage/trs_mkdisk.h"
#include "storage/trs_stringy.h"
#include "trs.h"

// Runs the emulator's menus and carries out what the user picks in them. Control enters through
// call_function, which pauses the sound, runs the action for one function code and then redraws
// the screen, or through a menu function called directly. A menu loops: it fills a menu_list with
// current values, shows it, and acts on the returned line index; a negative index leaves the menu.
// Names of files to write pass through the shared filename buffer, and the choices for new images
// stay in file-level variables between visits. Some settings take effect at once, while others are
// held until the menu is left.
const char* const function_menu[8] = {"  GUI Menu  ", "  Keyboard  ", " Save State ",
                                      " Load State ", "   Reset    ", "    Quit    ",
                                      "   Pause    ", "Joystick GUI"};
// Runs parallel to function_menu: the index picked in a popup of those names is looked up here, so
// both arrays must keep the same order. Pause and the joystick entry stand last because
// joystick_gui shows the first six names and the button-mapping popup shows all eight.
const int function_codes[8] = {GUI, KEYBRD, SAVE, LOAD, RESET, EXIT, PAUSE, JOYGUI};

namespace {

// A count of 0 makes the joystick menu offer just its "None" line, so the name function beside it
// isn't called while this default is in place.
int no_joysticks() {
  return 0;
}
const char* no_joystick_name(int) {
  return "";
}
void no_joystick_open() {}

}  // namespace

// The joystick menu reaches the host through these three calls: count and name fill its list, and
// open runs when the menu is left with a different joystick number. The defaults let the menu work
// with no joystick support behind it.
trs_gui_joystick_host trs_gui_joysticks = {no_joysticks, no_joystick_name, no_joystick_open};

namespace {

// A value of width w starts at position 60 - w. The terminator goes to position 60, which still
// fits the 64-byte text of an entry.
constexpr int VALUE_END = 60;  // value fields end at this text position
// add() does not test this bound, so a menu must stay within 14 lines, counting blanks and titles.
// The longest menus here have 13; check the count before adding lines to one of them.
constexpr int MAX_ENTRIES = 14;

// Creation parameters kept for the whole run.
int cass_type = 0;
// Used both as a truth value and as an index into yes_no, so it has to stay 0 or 1.
int cass_insert = 1;
// An index into the type list of the creation menu: 0 is JV1, 1 is JV3 and 2 is DMK. create_floppy
// switches on the same numbers.
int floppy_type = 1;
// Counted from 1, as is density, and passed so to the DMK creator; the menu subtracts 1 to index
// its texts. The size below is a plain index from 0 instead.
int sides = 1;
int density = 1;
int size = 0;
int ignore_density = 0;
// 0 means the new image is inserted nowhere; a value k above 0 means drive k - 1, so 3 stands for
// drive 2. hard_insert and wafer_insert follow the same rule.
int floppy_insert = 0;
int cylinder_count = 202;
int sector_count = 256;
int granularity = 8;
int dir_sector = 1;
int hard_insert = 0;
int wafer_insert = 0;

// A menu built afresh before each display.
struct menu_list {
  // One slot more than MAX_ENTRIES, so that the end marker still has a place after a full menu.
  menu_entry_type e[MAX_ENTRIES + 1];
  int n = 0;
  // Marks the list as ended at once, so that a list without lines is valid too.
  menu_list() { e[0].type = MENU_END_TYPE; }
  // Appends one line, with the value, if given, set flush right against VALUE_END. For the label
  // "Image Type" and the six-character value "   JV3", the label is padded with blanks to position
  // 60 and the value is copied over positions 54 to 59. A value wider than 60 loses its tail and
  // covers the label.
  menu_entry_type& add(int type, const char* label, const char* value = nullptr) {
    menu_entry_type& m = e[n++];
    std::snprintf(m.text, sizeof m.text, "%s", label);
    m.type = type;
    if (value != nullptr) {
      const int w = static_cast<int>(std::strlen(value));
      int len = static_cast<int>(std::strlen(m.text));
      while (len < VALUE_END) m.text[len++] = ' ';
      // Ends the text before the value is copied, since the memcpy below brings no terminator. It
      // also cuts a label that runs past position 60.
      m.text[VALUE_END] = '\0';
      std::memcpy(m.text + (w <= VALUE_END ? VALUE_END - w : 0), value,
                  static_cast<std::size_t>(w <= VALUE_END ? w : VALUE_END));
    }
    // The end marker moves on with each added line, so the list can be displayed after any call.
    // The next add overwrites it.
    e[n].type = MENU_END_TYPE;
    e[n].text[0] = '\0';
    return m;
  }
  // A blank takes up an index like any other line. The case numbers in the menus count it: after
  // eight drives (0 to 7) and a blank (8), the next choice is 9.
  void blank() { add(MENU_TITLE_TYPE, ""); }
  // A name line from position 2, limited to 58.
  void path(int type, const char* name) {
    // Limited in a buffer as large as a path before being cut to the line: two leading spaces and
    // 58 characters make 60, inside the 64-byte line.
    char lim[TRS_PATH_MAX];
    trs_gui_limit_string(name, lim, 58);
    char line[64];
    std::snprintf(line, sizeof line, "  %.58s", lim);
    add(type, line);
  }
  // Clears the whole grid first, so nothing of a longer menu or a closed popup stays behind the
  // new one. Returns the chosen line's index; the callers take a negative one as leaving the menu
  // and pass the others back in, so that the cursor returns to the same line.
  int show(const char* title, int selection) {
    trs_gui_clear_rect(0, 0, 64, 16);
    return trs_gui_display_menu(title, e, selection);
  }
};

void clear_grid() {
  trs_gui_clear_rect(0, 0, 64, 16);
}

// Builds the line of one drive, with '*' in front when it is write-protected. A null name, as for
// an empty drive, is shown as empty text. The mark, digit, colon and space take 4 positions and
// the name up to 56, which makes 60.
void drive_line(menu_list& m, int type, int drive, const char* name, int protect) {
  char lim[TRS_PATH_MAX];
  trs_gui_limit_string(name != nullptr ? name : "", lim, 56);
  char line[64];
  // Drives are numbered 0-7: one digit.
  std::snprintf(line, sizeof line, "%c%u: %.56s", protect ? '*' : ' ',
                static_cast<unsigned>(drive) % 10, lim);
  m.add(type, line);
}

// The error box, or a plain failure message when the system gave no cause.
void show_failure(const char* name) {
  // Depends on errno having been cleared before the failed operation; ask_new_file and the load
  // functions do that. Without it, an error left from some earlier call would be shown as the
  // cause.
  if (errno != 0) {
    trs_gui_display_error(name);
    return;
  }
  // Up to 50 characters of the name, the 8 of ": failed" and the terminator take 59 of these 60
  // bytes.
  char text[60];
  std::snprintf(text, sizeof text, "%.50s: failed", name);
  trs_gui_display_message("ERROR", text);
}

// The line editor on filename; false when cancelled.
bool edit_filename(const char* title, const char* start, int limit) {
  // The editor gets its own copy of the start text, so its input and its output, which goes to
  // filename, are separate buffers even if a caller passes filename as the start.
  char work[TRS_PATH_MAX];
  std::snprintf(work, sizeof work, "%s", start);
  if (trs_gui_input_string(title, work, filename, limit, 1) != 0) return false;
  return true;
}

// The name of a file to write, in filename; false when the user gave it up.
bool ask_new_file(const char* title, const char* start, int limit, const char* ext,
                  const char* action) {
  // The steps build on each other through filename: the editor fills it, the extension completes
  // it, and then the overwrite question and the log concern the finished name. Asking before the
  // extension is added would test a different file from the one written.
  if (!edit_filename(title, start, limit)) return false;
  if (ext != nullptr) trs_add_extension(ext);
  if (!trs_gui_file_overwrite()) return false;
  trs_gui_log(action, filename);
  // Cleared last, after the editor and the overwrite question, which may have set errno
  // themselves. The caller's file operation must follow directly, so that show_failure reports
  // that operation's error.
  errno = 0;
  return true;
}

// Reads a decimal number typed into the editor; false when cancelled.
bool edit_number(const char* title, long current, int limit, long* value, int base = 10,
                 const char* format = "%ld") {
  // The format and the base have to agree, since the current value is printed with one and the
  // answer read with the other. The colour dialog passes "%06lX" with base 16, so the number 255
  // is offered as 0000FF and reads back as 255.
  char start[32];
  std::snprintf(start, sizeof start, format, current);
  char text[32];
  // The limit must stay below the 32 bytes of text; the callers here use 10 at most. An answer
  // with no digits in it reads as 0 through strtol, so range checks are left to the caller.
  if (trs_gui_input_string(title, start, text, limit, 0) != 0) return false;
  *value = std::strtol(text, nullptr, base);
  return true;
}

int popup(const char* title, const char* const* list, int n, int selection) {
  return trs_gui_display_popup(title, list, n, selection);
}

// Takes any non-zero value as yes for the starting line. The result is the index into yes_no, so
// the settings stored from it are 0 for no and 1 for yes.
int yes_no_popup(const char* title, int value) {
  return popup(title, yes_no, 2, value ? 1 : 0);
}

// A typed number checked by a rule list: messages in turn, true when taken.
bool checked(const gui_rule_list& rules, long value, long other) {
  // Room for eight messages from one rule list; the rules write into this array and return how
  // many they gave.
  const char* messages[8];
  bool refused = false;
  const int n = trs_gui_apply_rules(rules, value, other, messages, &refused);
  for (int i = 0; i < n; i++) {
    // A refusal can come from the last message only; those before it are warnings. With two
    // messages and a refusal, the first box is titled "Warning" and the second "ERROR". With no
    // refusal both are warnings and the value is taken.
    const bool last_refuses = refused && i == n - 1;
    trs_gui_display_message(last_refuses ? "ERROR" : "Warning", messages[i]);
  }
  return !refused;
}

}  // namespace

// --- Dispatcher -----------------------------------------------------------------

namespace {

void joystick_gui() {
  // Three rows of two show the first six names, so Pause and the joystick entry can't be picked
  // here and this popup can't open itself again.
  const int sel = trs_gui_display_popup_matrix("Joystick GUI", function_menu, 3, 2, 0);
  if (sel < 0) return;
  switch (function_codes[sel]) {
    case GUI: trs_gui(); break;
    case KEYBRD: trs_gui_get_virtual_key(); break;
    case SAVE: trs_gui_save_state(); break;
    case LOAD: trs_gui_load_state(); break;
    case RESET: trs_reset(1); break;
    case EXIT: trs_exit(1); break;
    default: break;
  }
}

void save_screenshot() {
  // Starts the editor in the printer output directory, which the directory menu offers as the one
  // for screenshots too.
  if (!ask_new_file("Save Screenshot", trs_printer_dir, 255, ".bmp", "screenshot")) return;
  if (trs_sdl_savebmp(filename) != 0) show_failure(filename);
}

void load_program() {
  // The same buffer is both the starting point and the result, so the next visit starts from the
  // program chosen last.
  if (trs_gui_file_browse(trs_cmd_file, trs_cmd_file, ".cmd", 0, "CMD (.cmd)") < 0) return;
  trs_gui_log("load program", trs_cmd_file);
  if (trs_load_cmd(trs_cmd_file) != 0) trs_gui_display_message("ERROR", "Failed to load CMD file");
}

}  // namespace

// Runs one function code. Most codes come back to the common end, which redraws the machine's
// screen over the menu and lets the sound run again; RESET and EXIT return on their own paths.
void call_function(int function) {
  // Codes outside SAVE_BMP to GUI are turned away before the sound is paused, so they leave no
  // trace. A new function code must lie inside this range, or this line has to change with it.
  if (function > GUI || function < SAVE_BMP) return;
  trs_host_sound.pause(1);
  switch (function) {
    case RESET:
      trs_gui_log("reset", "");
      trs_reset(1);
      return;
    case EXIT:
      // If trs_exit returns, the program is going on, so the sound paused above has to be resumed
      // here; this path does not reach the end of the function.
      trs_exit(1);
      trs_host_sound.pause(0);
      return;
    case GUI: trs_gui(); break;
    case KEYBRD: trs_gui_get_virtual_key(); break;
    case SAVE: trs_gui_save_state(); break;
    case LOAD: trs_gui_load_state(); break;
    case PAUSE:
      // Flips the flag and renews the window caption at once, so that the caption can follow the
      // new state.
      trs_paused = !trs_paused;
      trs_screen_caption();
      break;
    case JOYGUI: joystick_gui(); break;
    case DISK: trs_gui_disk_management(); break;
    case HARD: trs_gui_hard_management(); break;
    case STRINGY: trs_gui_stringy_management(); break;
    case CASS: trs_gui_cassette_management(); break;
    case READ: trs_gui_read_config(); break;
    case WRITE: trs_gui_write_config(); break;
    case EMULATOR: trs_gui_emulator_settings(); break;
    case DISPLAY: trs_gui_display_settings(); break;
    case MISC: trs_gui_misc_settings(); break;
    case KEYS: trs_gui_keys_sdl(); break;
    case CMD: load_program(); break;
    case SAVE_BMP: save_screenshot(); break;
    default: break;
  }
  trs_screen_refresh();
  trs_host_sound.pause(0);
}

// --- State and configuration files ----------------------------------------------

void trs_gui_save_state() {
  // Offers the last saved state file for overwriting, or the state directory when there is none
  // yet. ask_new_file has already cleared errno when this returns true.
  if (!ask_new_file("Save Emulator State", trs_state_file[0] ? trs_state_file : trs_state_dir, 255,
                    ".t8s", "save state")) {
    return;
  }
  // The name is remembered only after a successful save, so a failed attempt doesn't become the
  // file offered next time or shown in the files menu.
  if (trs_state_save(filename) == 0) {
    std::snprintf(trs_state_file, TRS_PATH_MAX, "%s", filename);
  } else {
    show_failure(filename);
  }
}

int trs_gui_load_state() {
  // Returns 0 only when a state was really loaded; files_menu closes the menus on that and stays
  // open after a cancel or a failure.
  if (trs_gui_file_browse(trs_state_dir, filename, ".t8s", 0, "State (.t8s)") < 0) return -1;
  trs_gui_log("load state", filename);
  errno = 0;
  if (trs_state_load(filename) != 0) {
    show_failure(filename);
    return -1;
  }
  // The loaded state can bring other screen settings than those the window was set up with, so the
  // screen is set up again before the machine goes on.
  trs_screen_init(1);
  return 0;
}

void trs_gui_write_config() {
  if (!ask_new_file("Write Configuration", trs_config_file[0] ? trs_config_file : trs_state_dir,
                    255, ".t8c", "write configuration")) {
    return;
  }
  if (trs_write_config_file(filename) == 0) {
    std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", filename);
  } else {
    show_failure(filename);
  }
}

int trs_gui_read_config() {
  // A buffer of its own, so that giving up the browser leaves the current configuration name as it
  // was.
  char chosen[TRS_PATH_MAX];
  if (trs_gui_file_browse(trs_config_file, chosen, ".t8c", 0, "Configuration (.t8c)") < 0) {
    return -1;
  }
  // Has to come before the load, because trs_load_config_file takes no name. The chosen name
  // therefore stays in place even when the load then fails.
  std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", chosen);
  trs_gui_log("read configuration", trs_config_file);
  errno = 0;
  if (trs_load_config_file() != 0) {
    show_failure(trs_config_file);
    return -1;
  }
  // The reset starts the machine afresh with the settings just read. It is skipped on the failure
  // path above.
  trs_reset(1);
  return 0;
}

void trs_gui_diskset_save() {
  if (!ask_new_file("Enter Filename for Disk Set", trs_disk_set_dir, 255, ".set",
                    "save disk set")) {
    return;
  }
  // No disk set name is remembered: both dialogs start from the disk set directory each time.
  if (trs_diskset_save(filename) != 0) show_failure(filename);
}

void trs_gui_diskset_load() {
  if (trs_gui_file_browse(trs_disk_set_dir, filename, ".set", 0, "Disk Set") < 0) return;
  trs_gui_log("load disk set", filename);
  errno = 0;
  if (trs_diskset_load(filename) != 0) show_failure(filename);
}

// --- Main menu ------------------------------------------------------------------

namespace {

// Closes the menus: set by a state load, a configuration read or a reset.
bool close_menus;

// A load module handed to LS-DOS 6 at its prompt once the menus close, with
// the command line typed here.
bool inject_program() {
  // Kept between calls and separate from trs_cmd_file: that name seeds it the first time, and
  // later visits start from the program picked here, leaving the Load CMD dialog's own choice
  // alone.
  static char program[TRS_PATH_MAX];
  if (program[0] == '\0') std::snprintf(program, sizeof program, "%s", trs_cmd_file);
  if (trs_gui_file_browse(program, program, ".cmd", 0, "CMD (.cmd)") < 0) return false;
  char args[80];
  // The limit of 79 leaves room for the terminator in the 80 bytes. Cancelling here hands nothing
  // over, although the program name stays remembered.
  if (trs_gui_input_string("Command Line for the Program", "", args, 79, 0) != 0) return false;
  trs_gui_log("hand program to LS-DOS", program);
  // Just notes the request. The machine stands still while the menus are open, so the caller
  // closes them on true to let LS-DOS reach its prompt.
  trs_script_inject_later(program, args);
  return true;
}

// A submenu that can end the whole menu tree: a successful state load, configuration read or
// program hand-over sets close_menus, which this loop and then the one in trs_gui test. Cancelled
// or failed actions leave the flag alone and the list is shown again.
void files_menu() {
  int sel = 0;
  for (;;) {
    menu_list m;
    m.add(MENU_NORMAL_TYPE, "Save Emulator State (Alt-S)");
    m.add(MENU_NORMAL_TYPE, "Load Emulator State (Alt-L)");
    m.add(MENU_NORMAL_TYPE, "Write Configuration (Alt-W)");
    m.add(MENU_NORMAL_TYPE, "Read Configuration  (Alt-R)");
    m.add(MENU_NORMAL_TYPE, "Hand a Program to LS-DOS at Its Prompt");
    m.blank();
    m.blank();
    m.add(MENU_TITLE_TYPE, "State File:");
    m.path(MENU_TITLE_TYPE, trs_state_file);
    m.blank();
    m.add(MENU_TITLE_TYPE, "Configuration File:");
    m.path(MENU_TITLE_TYPE, trs_config_file);
    sel = m.show("Configuration/State Files", sel);
    switch (sel) {
      case 0: trs_gui_save_state(); break;
      case 1:
        if (trs_gui_load_state() == 0) close_menus = true;
        break;
      case 2: trs_gui_write_config(); break;
      case 3:
        if (trs_gui_read_config() == 0) close_menus = true;
        break;
      case 4:
        if (inject_program()) close_menus = true;
        break;
      default: return;
    }
    if (close_menus) return;
  }
}

}  // namespace

void trs_gui() {
  // The flag keeps its value after the menus close. Without clearing it here, the next visit would
  // end after its first action.
  close_menus = false;
  int sel = 0;
  for (;;) {
    menu_list m;
    m.add(MENU_NORMAL_TYPE, "Floppy Disk Management   (Alt-D)");
    m.add(MENU_NORMAL_TYPE, "Hard Disk Management     (Alt-H)");
    m.add(MENU_NORMAL_TYPE, "Cassette Management      (Alt-T)");
    m.add(MENU_NORMAL_TYPE, "Stringy Wafer Management (Alt-G)");
    m.add(MENU_NORMAL_TYPE, "Emulator Settings        (Alt-E)");
    m.add(MENU_NORMAL_TYPE, "Display Settings         (Alt-I)");
    m.add(MENU_NORMAL_TYPE, "Miscellaneous/Printer    (Alt-O)");
    m.add(MENU_NORMAL_TYPE, "Configuration/State Files");
    m.add(MENU_NORMAL_TYPE, "Joystick Settings");
    m.add(MENU_NORMAL_TYPE, "Default Directories");
    m.add(MENU_NORMAL_TYPE, "ROM File Selection");
    m.add(MENU_NORMAL_TYPE, "TRS-80 Power Reset");
    m.add(MENU_NORMAL_TYPE, "About PELION");
    sel = m.show("Main Menu", sel);
    switch (sel) {
      case 0: trs_gui_disk_management(); break;
      case 1: trs_gui_hard_management(); break;
      case 2: trs_gui_cassette_management(); break;
      case 3: trs_gui_stringy_management(); break;
      case 4: trs_gui_emulator_settings(); break;
      case 5: trs_gui_display_settings(); break;
      case 6: trs_gui_misc_settings(); break;
      case 7: files_menu(); break;
      case 8: trs_gui_joystick_management(); break;
      case 9: trs_gui_default_dirs(); break;
      case 10: trs_gui_rom_files(); break;
      case 11:
        if (popup("Reset?", yes_no, 2, 0) == 1) {
          trs_reset(1);
          close_menus = true;
        }
        break;
      case 12: trs_gui_about_pelion(); break;
      default: return;
    }
    // Tested after each action, so a submenu that set the flag brings the user straight back to
    // the machine instead of to this menu.
    if (close_menus) return;
  }
}

// --- Floppy menu ----------------------------------------------------------------

namespace {

const char* const sizes[2] = {"5 Inch", "8 Inch"};

void floppy_options() {
  int sel = 0;
  static const char* const doublers[4] = {"     None", "   Percom", "    Tandy", "     Both"};
  for (;;) {
    menu_list m;
    for (int d = 0; d < 8; d++) {
      char label[64];
      std::snprintf(label, sizeof label, " %d: Drive Size", d);
      m.add(MENU_NORMAL_TYPE, label, sizes[trs_disk_getsize(d) == 5 ? 0 : 1]);
    }
    m.blank();
    // The mask keeps the index within the four texts whatever the variable holds; the popup below
    // starts from the same masked value.
    m.add(MENU_NORMAL_TYPE, "Doubler Type", doublers[trs_disk_doubler & 3]);
    m.add(MENU_NORMAL_TYPE, "True DAM Emulation", yes_no[trs_disk_truedam ? 1 : 0]);
    sel = m.show("Floppy Disk Options", sel);
    if (sel < 0) return;
    if (sel < 8) {
      const int s = popup("Size", sizes, 2, trs_disk_getsize(sel) == 5 ? 0 : 1);
      trs_disk_setsize(sel, s == 0 ? 5 : 8);
    } else if (sel == 9) {
      trs_disk_doubler = popup("Doubler", doublers, 4, trs_disk_doubler & 3);
    } else if (sel == 10) {
      trs_disk_truedam = yes_no_popup("True DAM", trs_disk_truedam);
    }
  }
}

void create_floppy() {
  // With a null extension the typed name is taken as it stands. A directory to start from is
  // given, so the user has to add at least a file name.
  if (!ask_new_file("Enter Filename for Disk Image", trs_disk_dir, 259, nullptr, "create floppy")) {
    return;
  }
  int rc;
  switch (floppy_type) {
    // Sides, density, size and the density flag go to the DMK creator alone; for JV1 and JV3 the
    // choices made on those lines have no effect.
    case 0: rc = trs_create_blank_jv1(filename); break;
    case 1: rc = trs_create_blank_jv3(filename); break;
    default: rc = trs_create_blank_dmk(filename, sides, density, size, ignore_density); break;
  }
  if (rc != 0) {
    show_failure(filename);
    return;
  }
  // Reached only after the image was made. The choice is one above the drive number: 1 inserts
  // into drive 0, and 8 into drive 7.
  if (floppy_insert > 0) trs_disk_insert(floppy_insert - 1, filename);
}

// Returns true when a disk was created (the floppy menu is shown again).
bool floppy_creation() {
  static const char* const types[3] = {"   JV1", "   JV3", "   DMK"};
  static const char* const side_names[2] = {"     1", "     2"};
  static const char* const densities[2] = {"Single", "Double"};
  // The cursor starts on the creation line, so Enter at once makes a disk with the parameters kept
  // from the last visit.
  int sel = 6;
  for (;;) {
    menu_list m;
    m.add(MENU_NORMAL_TYPE, "Image Type", types[floppy_type]);
    m.add(MENU_NORMAL_TYPE, "Number of Sides", side_names[sides - 1]);
    m.add(MENU_NORMAL_TYPE, "Density", densities[density - 1]);
    m.add(MENU_NORMAL_TYPE, "Physical Size", sizes[size]);
    m.add(MENU_NORMAL_TYPE, "Ignore Density Flag", yes_no[ignore_density]);
    m.add(MENU_NORMAL_TYPE, "Insert Created Disk Into This Drive", drives[floppy_insert]);
    m.add(MENU_NORMAL_TYPE, "Create Disk Image with Above Parameters");
    sel = m.show("Floppy Disk Creation", sel);
    switch (sel) {
      case 0: floppy_type = popup("Type", types, 3, floppy_type); break;
      case 1: sides = popup("Sides", side_names, 2, sides - 1) + 1; break;
      case 2: density = popup("Dens", densities, 2, density - 1) + 1; break;
      case 3: size = popup("Size", sizes, 2, size); break;
      case 4: ignore_density = popup("Ignore", yes_no, 2, ignore_density); break;
      case 5: floppy_insert = popup("Disk", drives, 9, floppy_insert); break;
      // Leaves this menu whether the image was made, failed or was given up; create_floppy reports
      // errors itself. The floppy menu ignores the result and redraws, which shows a newly
      // inserted disk.
      case 6: create_floppy(); return true;
      default: return false;
    }
  }
}

}  // namespace

void trs_gui_disk_management() {
  int sel = 0;
  for (;;) {
    menu_list m;
    // The eight drives must come first: a line's index is also its drive number, and the case
    // numbers below start after them and the blank line.
    for (int d = 0; d < 8; d++) {
      drive_line(m, MENU_FLOPPY_BROWSE_TYPE, d, trs_disk_getfilename(d),
                 trs_disk_getwriteprotect(d));
    }
    m.blank();
    m.add(MENU_NORMAL_TYPE, "Save Disk Set");
    m.add(MENU_NORMAL_TYPE, "Load Disk Set");
    m.add(MENU_NORMAL_TYPE, "Create Blank Floppy Disk");
    m.add(MENU_NORMAL_TYPE, "Disk Drive Options");
    sel = m.show("Floppy Disk Management", sel);
    switch (sel) {
      case 9: trs_gui_diskset_save(); break;
      case 10: trs_gui_diskset_load(); break;
      case 11: floppy_creation(); break;
      case 12: floppy_options(); break;
      default:
        // A drive line that comes back from the display needs no action here; the loop reads names
        // and write protection afresh and shows them.
        if (sel < 0) return;
        break;
    }
  }
}

// --- Hard disk menu ---------------------------------------------------------------

namespace {

// Stores the typed number only if the rules take it; a warning alone doesn't stop it. `other` is a
// second value for rules that compare two settings, such as the cylinder count when the directory
// sector is entered, and 0 where there is none.
void edit_hard_field(const char* title, int* field, int limit, const gui_rule_list& rules,
                     long other) {
  long v = 0;
  if (!edit_number(title, *field, limit, &v)) return;
  if (checked(rules, v, other)) *field = static_cast<int>(v);
}

// Returns true when the menu is to close (a creation was attempted).
bool create_hard() {
  // Sector count and granularity are edited one at a time with no second value, so whether they
  // fit together is checked here, before a name is asked for. On a refusal the menu stays open so
  // that one of them can be changed.
  if (!checked(gui_hard_create_rules, sector_count, granularity)) return false;
  if (!ask_new_file("Enter Filename for Hard Disk Image", trs_hard_dir, 259, nullptr,
                    "create hard disk")) {
    return false;
  }
  if (trs_create_blank_hard(filename, cylinder_count, sector_count, granularity, dir_sector) != 0) {
    show_failure(filename);
  } else if (hard_insert > 0) {
    // Only a successful creation gets here, so a failed image isn't attached. Choice 1 means drive
    // 0.
    trs_hard_attach(hard_insert - 1, filename);
  }
  return true;
}

}  // namespace

void trs_gui_hard_management() {
  int sel = 0;
  for (;;) {
    menu_list m;
    // Four hard drives and a blank take indexes 0 to 4, so the choices below start at 5 rather
    // than at 9 as in the floppy menu.
    for (int d = 0; d < 4; d++) {
      drive_line(m, MENU_HARD_BROWSE_TYPE, d, trs_hard_getfilename(d), trs_hard_getwriteprotect(d));
    }
    m.blank();
    m.add(MENU_NORMAL_TYPE, "Save Disk Set");
    m.add(MENU_NORMAL_TYPE, "Load Disk Set");
    char v[16];
    std::snprintf(v, sizeof v, "%3d", cylinder_count);
    m.add(MENU_NORMAL_TYPE, "Cylinder Count", v);
    std::snprintf(v, sizeof v, "%3d", sector_count);
    m.add(MENU_NORMAL_TYPE, "Sector Count", v);
    std::snprintf(v, sizeof v, "%3d", granularity);
    m.add(MENU_NORMAL_TYPE, "Granularity", v);
    std::snprintf(v, sizeof v, "%3d", dir_sector);
    m.add(MENU_NORMAL_TYPE, "Directory Sector", v);
    std::snprintf(v, sizeof v, "%6s", drives[hard_insert]);
    m.add(MENU_NORMAL_TYPE, "Insert Created Disk Into This Drive", v);
    m.add(MENU_NORMAL_TYPE, "Create Hard Disk Image with Above Parameters");
    sel = m.show("Hard Disk Management", sel);
    switch (sel) {
      case 5: trs_gui_diskset_save(); break;
      case 6: trs_gui_diskset_load(); break;
      case 7:
        edit_hard_field("Enter Cylinder Count", &cylinder_count, 3, gui_cylinder_rules, 0);
        break;
      case 8: edit_hard_field("Enter Sector Count", &sector_count, 3, gui_sector_rules, 0); break;
      case 9:
        edit_hard_field("Enter Granularity", &granularity, 1, gui_granularity_rules, 0);
        break;
      case 10:
        // The directory sector is judged against the cylinder count as it is at this moment, so
        // the cylinder count is best entered first.
        edit_hard_field("Enter Directory Sector", &dir_sector, 3, gui_dir_sector_rules,
                        cylinder_count);
        break;
      // Five of the nine drive texts are offered: the entry for no drive and the four hard drives.
      case 11: hard_insert = popup("Hard", drives, 5, hard_insert); break;
      case 12:
        // Closes this menu after an attempt, even a failed one. A refused combination or a
        // cancelled name returns false and shows the menu again with its values kept.
        if (create_hard()) return;
        break;
      default:
        if (sel < 0) return;
        break;
    }
  }
}

// --- Cassette menu ----------------------------------------------------------------

namespace {

void create_cassette() {
  // Indexed by cass_type, so the order must match the type texts in the cassette menu: CAS, CPT,
  // WAV.
  static const char* const exts[3] = {".cas", ".cpt", ".wav"};
  if (!ask_new_file("Enter Filename for Cassette Image", trs_cass_dir, 259, exts[cass_type],
                    "create cassette")) {
    return;
  }
  // A FIFO or a folder is refused (errno says why) instead of blocking.
  FILE* f = trs_fopen_regular(filename, "wb");
  if (f == nullptr) {
    show_failure(filename);
    return;
  }
  // CAS and CPT images start as empty files; only the WAV type needs a header before it can be
  // used.
  if (cass_type == 2 && create_wav_header(f) < 0) {
    std::fclose(f);
    trs_gui_display_message("ERROR", "Failed to create WAVE header");
    return;
  }
  // Closed before the insert, so that the header has left the stdio buffer and the cassette code
  // finds a complete file.
  std::fclose(f);
  if (cass_insert) trs_cassette_insert(filename);
}

}  // namespace

void trs_gui_cassette_management() {
  static const char* const types[3] = {"   CAS", "   CPT", "   WAV"};
  int sel = 0;
  for (;;) {
    menu_list m;
    char lim[TRS_PATH_MAX];
    const char* name = trs_cassette_getfilename();
    // "*Cass : " takes 8 positions, so the name may have 52 to end at 60 like the other lines.
    trs_gui_limit_string(name != nullptr ? name : "", lim, 52);
    char line[64];
    std::snprintf(line, sizeof line, "%cCass : %.52s", trs_cass_getwriteprotect() ? '*' : ' ', lim);
    m.add(MENU_CASS_BROWSE_TYPE, line);
    m.blank();
    char v[32];
    std::snprintf(v, sizeof v, "%10d of %10d", trs_get_cassette_position(),
                  trs_get_cassette_length());
    m.add(MENU_NORMAL_TYPE, "Cassette Position", v);
    std::snprintf(v, sizeof v, "%10d", cassette_default_sample_rate);
    m.add(MENU_NORMAL_TYPE, "Cassette Default Sample Rate", v);
    m.blank();
    m.add(MENU_NORMAL_TYPE, "Image Type", types[cass_type]);
    m.add(MENU_NORMAL_TYPE, "Insert Created Cassette Into Drive", yes_no[cass_insert]);
    m.add(MENU_NORMAL_TYPE, "Create Blank Cassette Image with Above Parameters");
    sel = m.show("Cassette Management", sel);
    long value = 0;
    switch (sel) {
      case 2:
        // The number typed is used only if it passes the check against the current tape length;
        // otherwise the position stays as it was, with no message.
        if (edit_number("Enter Cassette Position in Bytes", trs_get_cassette_position(), 10,
                        &value) &&
            trs_gui_cassette_position_ok(value, trs_get_cassette_length())) {
          trs_set_cassette_position(static_cast<int>(value));
        }
        break;
      case 3:
        // Checked like the position: a rate that isn't accepted is dropped without a message and
        // the old one is shown again.
        if (edit_number("Enter Cassette Default Sample Rate", cassette_default_sample_rate, 10,
                        &value) &&
            trs_gui_sample_rate_ok(value)) {
          cassette_default_sample_rate = static_cast<int>(value);
        }
        break;
      case 5: cass_type = popup("Type", types, 3, cass_type); break;
      case 6: cass_insert = popup("Insert", yes_no, 2, cass_insert); break;
      case 7: create_cassette(); break;
      default:
        if (sel < 0) return;
        break;
    }
  }
}

// --- Wafer menu -----------------------------------------------------------------

void trs_gui_stringy_management() {
  int sel = 0;
  for (;;) {
    menu_list m;
    for (int d = 0; d < 8; d++) {
      drive_line(m, MENU_WAFER_BROWSE_TYPE, d, stringy_get_name(d), stringy_get_writeprotect(d));
    }
    m.blank();
    m.add(MENU_NORMAL_TYPE, "Save Disk Set");
    m.add(MENU_NORMAL_TYPE, "Load Disk Set");
    char v[16];
    std::snprintf(v, sizeof v, "%6s", drives[wafer_insert]);
    m.add(MENU_NORMAL_TYPE, "Insert Created Image Into This Wafer", v);
    m.add(MENU_NORMAL_TYPE, "Create Blank Floppy Wafer");
    sel = m.show("Stringy Wafer Management", sel);
    switch (sel) {
      case 9: trs_gui_diskset_save(); break;
      case 10: trs_gui_diskset_load(); break;
      case 11: wafer_insert = popup("Wafer", drives, 9, wafer_insert); break;
      case 12: {
        // New wafers start in the cassette directory, which serves both kinds. Giving up the name
        // keeps this menu open, while an attempt closes it, whether it worked or not.
        if (!ask_new_file("Enter Filename for Wafer Image", trs_cass_dir, 259, nullptr,
                          "create wafer")) {
          break;
        }
        if (stringy_create(filename) != 0) {
          show_failure(filename);
        } else if (wafer_insert > 0) {
          // Choice 1 means wafer drive 0. A failed creation takes the branch above and inserts
          // nothing.
          stringy_insert(wafer_insert - 1, filename);
        }
        return;
      }
      default:
        if (sel < 0) return;
        break;
    }
  }
}

// --- Emulator settings ------------------------------------------------------------

namespace {

// The texts are padded to one width so that they line up in popups as well as at the right edge of
// the menu. The order is fixed by model_index.
const char* const models[4] = {"  TRS-80 Model I", "TRS-80 Model III", "  TRS-80 Model 4",
                               " TRS-80 Model 4P"};
const char* const speedups[7] = {"           None", "       Archbold", "         Holmes",
                                 "     Seatronics", "        Banking", "          LNW80",
                                 "TCS SpeedMaster"};
const char* const charsets1[7] = {"      Early", "      Stock", "      LCmod", "      Wider",
                                  "      Genie", "   HT-1080Z", "Video Genie"};
const char* const charsets34[3] = {"     Katakana", "International", "         Bold"};
const char* const scales[4] = {" None", "  2 x", "  3 x", "  4 x"};
const char* const printers[2] = {"     None", "     Text"};

// Model numbers 1, 3, 4 and 5 become the text indexes 0, 1, 2 and 3; there is no model 2, hence
// the jump. index_model is the inverse: index 3, the Model 4P, gives 5 again. Change both
// together.
int model_index(int model) {
  return model == 1 ? 0 : model - 2;
}
int index_model(int index) {
  return index == 0 ? 1 : index + 2;
}
// Points at the clock setting itself, so the caller can read it and write it. Models 4 and 4P
// share one value, and a change for one holds for the other.
float* model_clock(int model) {
  return model == 1 ? &clock_mhz_1 : (model == 3 ? &clock_mhz_3 : &clock_mhz_4);
}

// A yes/no setting; turning it on turns `other` off.
void exclusive_yes_no(const char* title, int* value, int* other) {
  *value = yes_no_popup(title, *value);
  // The other setting is cleared only when this one is turned on. Turning SuperMem on sets
  // selector to 0; turning it off again leaves selector at 0, so both may be off but this step
  // doesn't leave both on.
  if (*value && other != nullptr) *other = 0;
}

}  // namespace

void trs_gui_emulator_settings() {
  // The model is picked in a copy and reaches trs_model when the menu is left. Trying several
  // models thus causes one reset at most, and none if the user returns to the first.
  int model = trs_model;
  int sel = 0;
  for (;;) {
    menu_list m;
    m.add(MENU_NORMAL_TYPE, "Model", models[model_index(model)]);
    char v[32];
    // Shows the clock of the model picked above, which may not be the running one until the menu
    // is left.
    std::snprintf(v, sizeof v, "%6.2f MHz", static_cast<double>(*model_clock(model)));
    m.add(MENU_NORMAL_TYPE, "CPU Clock Speed", v);
    m.add(MENU_NORMAL_TYPE, "Speedup Kit Emulation for Model I/III/4/4P",
          speedups[speedup >= 0 && speedup < 7 ? speedup : 0]);
    m.add(MENU_NORMAL_TYPE, "Exatron Stringy Floppy Emulation for Model I", yes_no[stringy != 0]);
    m.add(MENU_NORMAL_TYPE, "LE18 (Lowe Electronics) Graphics for Model I", yes_no[lowe_le18 != 0]);
    m.add(MENU_NORMAL_TYPE, "Lowercase Modification for Model I", yes_no[lowercase != 0]);
    m.add(MENU_NORMAL_TYPE, "Lubomir Soft Banker Emulation for Model I", yes_no[lubomir != 0]);
    m.add(MENU_NORMAL_TYPE, "TRS-80 Users Society Selector I Memory Expansion",
          yes_no[selector != 0]);
    m.add(MENU_NORMAL_TYPE, "SuperMem (Alpha Technology) I/III Memory Expansion",
          yes_no[supermem != 0]);
    m.add(MENU_NORMAL_TYPE, "Grafyx Solution (Micro-Labs) III/4/4P Graphics",
          yes_no[grafyx_get_microlabs() != 0]);
    m.add(MENU_NORMAL_TYPE, "MegaMem (Anitek Software) III/4/4P Memory Board",
          yes_no[megamem != 0]);
    m.add(MENU_NORMAL_TYPE, "Vork Huffman (and other) 4/4P Memory Expansion", yes_no[huffman != 0]);
    m.add(MENU_NORMAL_TYPE, "HyperMem (Anitek Software) 4/4P Memory Expansion",
          yes_no[hypermem != 0]);
    sel = m.show("Emulator Settings", sel);
    switch (sel) {
      case 0: model = index_model(popup("Model", models, 4, model_index(model))); break;
      case 1: {
        char start[32];
        trs_gui_clock_text(*model_clock(model), start, sizeof start);
        char text[32];
        // Allows at least six characters, and more if the present clock is longer, so the editor
        // can hold its own start text. As start has 32 bytes, the limit can't pass 31 and the
        // answer fits in text.
        const int limit = std::max(6, static_cast<int>(std::strlen(start)));
        if (trs_gui_input_string("Enter CPU Clock Speed in MHz", start, text, limit, 0) == 0) {
          const double mhz = std::strtod(text, nullptr);
          // Text that isn't a number gives 0 through strtod and goes to the same check; a value
          // that is refused leaves the clock unchanged.
          if (trs_gui_clock_ok(mhz)) {
            *model_clock(model) = static_cast<float>(mhz);
            // The timer has to be set up again for the new clock to count; storing the number
            // alone would not do it.
            trs_timer_init();
          }
        }
        break;
      }
      case 2:
        speedup = popup("Speedup", speedups, 7, speedup >= 0 && speedup < 7 ? speedup : 0);
        break;
      case 3: stringy = yes_no_popup("Stringy", stringy); break;
      case 4: lowe_le18 = yes_no_popup("LE18", lowe_le18); break;
      case 5: lowercase = yes_no_popup("Lowercase", lowercase); break;
      case 6: lubomir = yes_no_popup("Lubomir", lubomir); break;
      case 7: exclusive_yes_no("Selector", &selector, &supermem); break;
      // Selector and SuperMem exclude each other, as do Huffman and HyperMem below. Passing the
      // pair in both orders makes the rule hold from either side.
      case 8: exclusive_yes_no("SuperMem", &supermem, &selector); break;
      case 9: grafyx_set_microlabs(yes_no_popup("Grafyx", grafyx_get_microlabs())); break;
      case 10: megamem = yes_no_popup("MegaMem", megamem); break;
      case 11: exclusive_yes_no("Huffman", &huffman, &hypermem); break;
      case 12: exclusive_yes_no("HyperMem", &hypermem, &huffman); break;
      default:
        if (sel < 0) {
          // Leaving is where the model takes effect. The other settings of this menu were stored
          // when picked and don't cause a reset here.
          if (model != trs_model) {
            trs_model = model;
            trs_reset(1);
          }
          return;
        }
        break;
    }
  }
}

// --- Display settings -------------------------------------------------------------

namespace {

void edit_colour(const char* title, int* colour) {
  long v = 0;
  // Shown and read as six hexadecimal digits: typing FF8000 gives red 255, green 128 and blue 0.
  if (!edit_number(title, *colour, 6, &v, 16, "%06lX")) return;
  // Keeps the lower 24 bits, so a typed sign can't put anything above the colour. An unchanged
  // colour returns next without setting up the screen again.
  const int c = static_cast<int>(v & 0xFFFFFF);
  if (c == *colour) return;
  *colour = c;
  trs_screen_init(0);
}

int charset1_index(int set) {
  return set >= 10 ? set - 6 : set;
}

}  // namespace

void trs_gui_display_settings() {
  int sel = 0;
  for (;;) {
    menu_list m;
    char v[40];
    std::snprintf(v, sizeof v, "0x%06X", background);
    m.add(MENU_NORMAL_TYPE, "Emulator Background Color", v);
    std::snprintf(v, sizeof v, "0x%06X", foreground);
    m.add(MENU_NORMAL_TYPE, "Emulator Foreground Color", v);
    std::snprintf(v, sizeof v, "0x%06X", gui_background);
    m.add(MENU_NORMAL_TYPE, "GUI Background Color", v);
    std::snprintf(v, sizeof v, "0x%06X", gui_foreground);
    m.add(MENU_NORMAL_TYPE, "GUI Foreground Color", v);
    const int c1 = charset1_index(trs_charset1);
    // A set number with no text falls back to index 1, "Stock", and to index 0 for the other two
    // models, so an odd configured value can't read past the lists.
    m.add(MENU_NORMAL_TYPE, "Model I Character Set", charsets1[c1 >= 0 && c1 < 7 ? c1 : 1]);
    const int c3 = trs_charset3 - 4, c4 = trs_charset4 - 7;
    m.add(MENU_NORMAL_TYPE, "Model III Character Set", charsets34[c3 >= 0 && c3 < 3 ? c3 : 0]);
    m.add(MENU_NORMAL_TYPE, "Model 4/4P Character Set", charsets34[c4 >= 0 && c4 < 3 ? c4 : 0]);
    std::snprintf(v, sizeof v, "%8d", window_border_width);
    m.add(MENU_NORMAL_TYPE, "Border Width", v);
    m.add(MENU_NORMAL_TYPE, "Resize Window on Mode Change for Model III", yes_no[resize3 != 0]);
    m.add(MENU_NORMAL_TYPE, "Resize Window on Mode Change for Model 4/4P", yes_no[resize4 != 0]);
    // The scale is kept as 1 to 4 and the texts are indexed from 0; a value out of range is shown
    // as the first one.
    m.add(MENU_NORMAL_TYPE, "Scale Factor for Window",
          scales[scale >= 1 && scale <= 4 ? scale - 1 : 0]);
    m.add(MENU_NORMAL_TYPE, "LED Display for Disks and Turbo Mode", yes_no[trs_show_led != 0]);
    // One value field holds two settings. It is 3 + 23 = 26 wide, so it starts at position 34, one
    // blank after the 33-character label: the brightness seems to end the label, and the yes or no
    // stands at the right edge.
    std::snprintf(v, sizeof v, "%-3d%23s", scanshade, yes_no[scanlines != 0]);
    m.add(MENU_NORMAL_TYPE, "Display Scanlines with brightness", v);
    sel = m.show("Display Settings", sel);
    int old = 0, now = 0;
    switch (sel) {
      case 0: edit_colour("Enter Background RGB color (Hex, RRGGBB)", &background); break;
      case 1: edit_colour("Enter Foreground RGB color (Hex, RRGGBB)", &foreground); break;
      case 2: edit_colour("Enter GUI Background RGB color (Hex, RRGGBB)", &gui_background); break;
      case 3: edit_colour("Enter GUI Foreground RGB color (Hex, RRGGBB)", &gui_foreground); break;
      case 4:
        old = trs_charset1;
        now = popup("Charset I", charsets1, 7, c1 >= 0 && c1 < 7 ? c1 : 1);
        // Undoes charset1_index: indexes 4 to 6 become sets 10 to 12. The screen is set up again
        // only if the set is a different one, which avoids a needless redraw.
        trs_charset1 = now >= 4 ? now + 6 : now;
        if (trs_charset1 != old) trs_screen_init(1);
        break;
      case 5:
        old = trs_charset3;
        trs_charset3 = popup("Charset III", charsets34, 3, c3 >= 0 && c3 < 3 ? c3 : 0) + 4;
        if (trs_charset3 != old) trs_screen_init(1);
        break;
      case 6:
        old = trs_charset4;
        trs_charset4 = popup("Charset 4/4P", charsets34, 3, c4 >= 0 && c4 < 3 ? c4 : 0) + 7;
        if (trs_charset4 != old) trs_screen_init(1);
        break;
      case 7: {
        long value = 0;
        if (edit_number("Enter Window border width in pixels (0 to 50)", window_border_width, 2,
                        &value)) {
          old = window_border_width;
          // The comparison uses the width after this function has treated the typed number, so an
          // answer that ends up as the old width leaves the screen alone.
          window_border_width = trs_gui_border_width(value);
          if (window_border_width != old) trs_screen_init(1);
        }
        break;
      }
      case 8:
        old = resize3;
        resize3 = yes_no_popup("Resize III", resize3);
        if (resize3 != old) trs_screen_init(1);
        break;
      case 9:
        old = resize4;
        resize4 = yes_no_popup("Resize 4", resize4);
        if (resize4 != old) trs_screen_init(1);
        break;
      case 10:
        old = scale;
        scale = popup("Scale", scales, 4, scale >= 1 && scale <= 4 ? scale - 1 : 0) + 1;
        if (scale != old) {
          // A scale concerns the window, so picking a new one leaves full screen. The flag must be
          // cleared before the screen is set up again.
          fullscreen = 0;
          trs_screen_init(1);
        }
        break;
      case 11:
        old = trs_show_led;
        trs_show_led = yes_no_popup("LEDs", trs_show_led);
        if (trs_show_led != old) trs_screen_init(1);
        break;
      case 12: {
        const int answer = yes_no_popup("Scanlines", scanlines);
        const int old_shade = scanshade;
        // The brightness is asked for only when scanlines are wanted. Cancelling that number keeps
        // the old shade but still turns the lines on, since the yes was already given.
        if (answer) {
          long value = 0;
          if (edit_number("Enter brightness (0 = dark - 255 = light)", scanshade, 3, &value)) {
            scanshade = trs_gui_brightness(value);
          }
        }
        old = scanlines;
        scanlines = answer;
        // Both settings are compared at the end, so a change of either or both sets up the screen
        // once.
        if (scanlines != old || scanshade != old_shade) trs_screen_init(0);
        break;
      }
      default:
        if (sel < 0) return;
        break;
    }
  }
}

// --- Miscellaneous/Printer --------------------------------------------------------

void trs_gui_misc_settings() {
  int sel = 0;
  for (;;) {
    menu_list m;
    m.add(MENU_NORMAL_TYPE, "Close and Reopen Printer Output File");
    m.blank();
    m.add(MENU_NORMAL_TYPE, "Emulator Traps Safe", yes_no[trs_emtsafe != 0]);
    char v[32];
    std::snprintf(v, sizeof v, "%10d", stretch_amount);
    m.add(MENU_NORMAL_TYPE, "Keystretch Value", v);
    m.add(MENU_NORMAL_TYPE, "Printer Type", printers[trs_printer == 1 ? 1 : 0]);
    m.add(MENU_TITLE_TYPE, "Serial Port Name:");
    // The name has a line of its own under a title, which takes up index 5; the choice is
    // therefore 6 and the lines after it count on from there.
    m.path(MENU_NORMAL_TYPE, trs_uart_name);
    std::snprintf(v, sizeof v, "0x%02X", trs_uart_switches & 0xFF);
    m.add(MENU_NORMAL_TYPE, "Serial Switches", v);
    m.add(MENU_NORMAL_TYPE, "Shift Bracket Emulation", yes_no[trs_kb_bracket_state != 0]);
    m.add(MENU_NORMAL_TYPE, "Sound Output", yes_no[trs_sound != 0]);
    m.add(MENU_NORMAL_TYPE, "Turbo Mode", yes_no[timer_overclock != 0]);
    std::snprintf(v, sizeof v, "%10d", timer_overclock_rate);
    m.add(MENU_NORMAL_TYPE, "Turbo Speed", v);
    sel = m.show("Miscellaneous/Printer", sel);
    long value = 0;
    switch (sel) {
      case 0:
        trs_gui_log("reopen printer file", "");
        // A result of 0 means an output file was open and is now closed. Anything else is reported
        // as a warning, not an error, as there was nothing to close.
        if (trs_printer_reset() == 0) {
          trs_gui_display_message("Status", "Printer file closed");
          sel = 0;
        } else {
          trs_gui_display_message("Warning", "No Printer Output in File");
        }
        break;
      case 2: trs_emtsafe = yes_no_popup("Emtsafe", trs_emtsafe); break;
      case 3:
        if (edit_number("Enter Keystretch in Cycles", stretch_amount, 10, &value)) {
          // The typed number passes through a function that gives the value to use, so the menu
          // may show something other than what was typed. The turbo rate below works the same way.
          stretch_amount = trs_gui_keystretch(value);
        }
        break;
      case 4: trs_printer = popup("Printer", printers, 2, trs_printer == 1 ? 1 : 0); break;
      case 6: {
        // The editor writes to a local buffer, so cancelling leaves the name in use untouched. The
        // serial port is set up again only after the new name is in place.
        char name[TRS_PATH_MAX];
        if (trs_gui_input_string("Enter Serial Port Name", trs_uart_name, name, 259, 0) == 0) {
          std::snprintf(trs_uart_name, TRS_PATH_MAX, "%s", name);
          trs_gui_log("open serial port", name);
          trs_uart_init(0);
        }
        break;
      }
      case 7:
        // Printed and read in hexadecimal, two digits at most: typing 6E stores 110. The port is
        // set up again so that it takes the new switches.
        if (edit_number("Enter Serial Switches (Hex, XX)", trs_uart_switches, 2, &value, 16,
                        "%2lX")) {
          trs_uart_switches = static_cast<int>(value & 0xFF);
          trs_uart_init(0);
        }
        break;
      case 8: trs_kb_bracket_state = yes_no_popup("Bracket", trs_kb_bracket_state); break;
      case 9: trs_sound = yes_no_popup("Sound", trs_sound); break;
      case 10: timer_overclock = yes_no_popup("Turbo", timer_overclock); break;
      case 11:
        if (edit_number("Enter Turbo Rate Multiplier", timer_overclock_rate, 10, &value)) {
          timer_overclock_rate = trs_gui_turbo_rate(value);
        }
        break;
      default:
        // Bracket emulation and turbo mode are only stored when picked; these two calls hand them
        // to the keyboard and the timer on leaving, changed or not. Another way out of this loop
        // would have to make them too.
        if (sel < 0) {
          trs_kb_bracket(trs_kb_bracket_state);
          trs_timer_mode(timer_overclock);
          return;
        }
        break;
    }
  }
}

// --- Joystick settings ------------------------------------------------------------

void trs_gui_joystick_management() {
  // Both are edited as copies and compared with the real settings on leaving, so the keypad and
  // the joystick are set up again only if they end up different.
  int keypad = trs_keypad_joystick;
  int joystick = trs_joystick_num;
  int sel = 0;
  for (;;) {
    menu_list m;
    m.add(MENU_NORMAL_TYPE, "Use Keypad for Joystick", yes_no[keypad != 0]);
    char v[32];
    if (joystick == -1) {
      std::snprintf(v, sizeof v, "      None");
    } else {
      std::snprintf(v, sizeof v, "Joystick %1d", joystick);
    }
    m.add(MENU_NORMAL_TYPE, "USB Joystick/Gamepad", v);
    m.add(MENU_NORMAL_TYPE, "Map Joystick/Mouse to Arrow Keys", yes_no[jaxis_mapped != 0]);
    m.add(MENU_NORMAL_TYPE, "Map Button to Key");
    m.add(MENU_NORMAL_TYPE, "Map Button to Function");
    m.add(MENU_NORMAL_TYPE, "Unmap Button");
    m.add(MENU_NORMAL_TYPE, "Unmap All Buttons");
    m.add(MENU_NORMAL_TYPE, "Check Button Mapping");
    // This menu doesn't use show(), because the button map has to be drawn after the grid is
    // cleared and before the menu blocks for a key. The -1 means that no button is marked.
    clear_grid();
    trs_gui_joystick_display_map(-1);
    sel = trs_gui_display_menu("Joystick Settings", m.e, sel);
    switch (sel) {
      case 0: keypad = yes_no_popup("Keypad", keypad); break;
      case 1: {
        // Eight joysticks at most, so that with the "None" line the list fits its nine slots and
        // the number stays a single digit.
        const int count = std::min(8, trs_gui_joysticks.count());
        char names[9][64];
        const char* list[9];
        std::snprintf(names[0], sizeof names[0], "%60s", "None");
        for (int i = 0; i < count; i++) {
          // "Joystick 0 - " takes 13 positions and the name exactly 47, padded or cut, which makes
          // 60, the same width as the "None" line.
          std::snprintf(names[i + 1], sizeof names[i + 1], "Joystick %c - %47.47s",
                        static_cast<char>('0' + i), trs_gui_joysticks.name(i));
        }
        for (int i = 0; i <= count; i++) list[i] = names[i];
        const int start = (joystick >= 0 && joystick < count) ? joystick + 1 : 0;
        joystick = popup("Joystick", list, count + 1, start) - 1;
        break;
      }
      case 2: jaxis_mapped = yes_no_popup("Arrow", jaxis_mapped); break;
      case 3: {
        // The key is chosen first and the button pressed second; giving up at either step leaves
        // the map as it was.
        const int key = trs_gui_virtual_keyboard();
        if (key < 0) break;
        const int button = trs_gui_joystick_get_button();
        if (button >= 0) jbutton_map[button] = key;
        break;
      }
      case 4: {
        // Four rows show all eight functions, including the pause and joystick entries that the
        // Joystick GUI popup leaves out.
        const int f = trs_gui_display_popup_matrix("Select Function", function_menu, 4, 2, 0);
        if (f < 0) break;
        const int button = trs_gui_joystick_get_button();
        // Function codes and key codes share this one map, so the code that reads it has to tell
        // them apart by value; -1 stands for a button without a use.
        if (button >= 0) jbutton_map[button] = function_codes[f];
        break;
      }
      case 5: {
        const int button = trs_gui_joystick_get_button();
        if (button >= 0) jbutton_map[button] = -1;
        break;
      }
      case 6:
        if (popup("Sure?", yes_no, 2, 0) == 1) {
          for (int& b : jbutton_map) b = -1;
        }
        break;
      case 7:
        // Marks the pressed button in the map until the capture returns a negative number. The
        // update is needed here because the next capture blocks before the menu would draw again.
        for (;;) {
          const int button = trs_gui_joystick_get_button();
          if (button < 0) break;
          trs_gui_joystick_display_map(button);
          trs_screen_update();
        }
        break;
      default:
        if (sel < 0) {
          if (keypad != trs_keypad_joystick) {
            trs_keypad_joystick = keypad;
            trs_set_keypad_joystick();
          }
          if (joystick != trs_joystick_num) {
            // The new number has to be stored first, since open takes no argument.
            trs_joystick_num = joystick;
            trs_gui_joysticks.open();
          }
          return;
        }
        break;
    }
  }
}

// --- Directories and ROMs ---------------------------------------------------------

void trs_gui_default_dirs() {
  // The dir pointer leads to the live directory buffer, so a choice is written through it and
  // needs no switch over the six cases.
  struct dir_line {
    const char* caption;
    char* dir;
    const char* word;
  };
  const dir_line lines[6] = {
      {"Floppy Disk:", trs_disk_dir, "Floppy Disk "},
      {"Hard Disk:", trs_hard_dir, "Hard Disk "},
      {"Cassette/Wafer:", trs_cass_dir, "Cassette/Wafer "},
      {"Disk Set:", trs_disk_set_dir, "Disk Set "},
      {"State/Configuration:", trs_state_dir, "State/Configuration "},
      {"Printer Output/Screenshot:", trs_printer_dir, "Printer/Screenshot "},
  };
  int sel = 1;
  for (;;) {
    menu_list m;
    for (const dir_line& l : lines) {
      m.add(MENU_TITLE_TYPE, l.caption);
      m.path(MENU_NORMAL_TYPE, l.dir);
    }
    sel = m.show("Default Directories", sel);
    if (sel < 0) return;
    const dir_line& l = lines[sel / 2];
    char chosen[TRS_PATH_MAX];
    // The browse_dir argument is 1 here, to pick a directory rather than a file. The result lands
    // in a local buffer, so cancelling leaves the old directory in place.
    if (trs_gui_file_browse(l.dir, chosen, nullptr, 1, l.word) >= 0) {
      std::snprintf(l.dir, TRS_PATH_MAX, "%s", chosen);
    }
  }
}

void trs_gui_rom_files() {
  struct rom_line {
    const char* caption;
    char* name;
    const char* word;
  };
  const rom_line lines[3] = {
      {"Model I ROM:", romfile, "Model I ROM"},
      {"Model III / 4 ROM:", romfile3, "Model III / 4 ROM"},
      {"Model 4P ROM:", romfile4p, "Model 4P ROM"},
  };
  int sel = 1;
  for (;;) {
    menu_list m;
    for (const rom_line& l : lines) {
      m.add(MENU_TITLE_TYPE, l.caption);
      m.path(MENU_NORMAL_TYPE, l.name);
      m.blank();
    }
    m.blank();
    m.blank();
    m.add(MENU_NORMAL_TYPE, "Patch Model I ROM for auto-boot from hard drive",
          yes_no[trs_hd_boot != 0]);
    sel = m.show("ROM File Selection", sel);
    if (sel < 0) return;
    // Must be tested before the division below: 11 / 3 is 3, one past the last ROM line. The index
    // comes from three groups of three lines and two more blanks.
    if (sel == 11) {
      trs_hd_boot = yes_no_popup("Patch", trs_hd_boot);
      continue;
    }
    const rom_line& l = lines[sel / 3];
    char chosen[TRS_PATH_MAX];
    if (trs_gui_file_browse(l.name, chosen, nullptr, 0, l.word) >= 0) {
      // Only the file name changes here; this menu neither loads the ROM nor resets the machine.
      std::snprintf(l.name, TRS_PATH_MAX, "%s", chosen);
      trs_gui_log("choose ROM", chosen);
    }
  }
}

// --- Information pages ------------------------------------------------------------

namespace {

// Writes its hint over the bottom border and brings the page to the screen before it blocks. The
// pages rely on this update, as they don't make one themselves. The key pressed is dropped.
void wait_any_key() {
  trs_gui_center_text(" Press Any Key To Return ", 15, 1);
  trs_screen_update();
  trs_gui_get_key();
}

// Fourteen lines of 60 characters fill the inside of the frame: rows 1 to 14, columns 2 to 61.
// Another line would run into the bottom border, where the hint for returning stands.
constexpr const char* key_help[14] = {
    "F1-F3: Functions Keys F1/F2/F3  PgUp/PgDn: Left/Right Shift ",
    "F4: F4/CapsLock on TRS-80 4/4P  Insert: TRS-80 Underscore   ",
    "F5/ScrollLock: TRS-80 '@' Key   Shift-Up Arrow: TRS-80 ESC  ",
    "F6: TRS-80 Shifted '0' Key      Alt-PgUp/PgDn: Scale Window ",
    "F7/Alt-M: Main Menu of PELION   Alt-Enter: Toggle Fullscreen",
    "F8/Shift-F8: Quit/Abort PELION  Alt-A/C/V: Select/Copy/Paste",
    "F9/Alt-Z: Enter debugger (yam)  Alt-D/F: Floppy Disk Menu   ",
    "F10/Shift-F10: Warm/Cold Reset  Alt-H: Hard Disk Menu       ",
    "F11/Alt-K: Show this key help   Alt-T: Cassette/Tape Menu   ",
    "F12/Alt-N: Switch Turbo On/Off  Alt-L/S: Load / Save State  ",
    "ESC: TRS-80 Break Key           Alt-R/W: Read / Write Config",
    "Home/Clear: TRS-80 Clear Key    Alt-P/Pause: Pause Emulator ",
    "End: TRS-80 Shifted Down Arrow  Alt-0...7: Insert Disk Drive",
    "Control: TRS-80 Control Key     Shift-Alt-0...7: Remove Disk",
};

}  // namespace

void trs_gui_about_pelion() {
  clear_grid();
  trs_gui_frame(0, 0, 63, 15);
  trs_gui_write_text("About", 2, 0, 0);
  trs_gui_center_text("PELION", 3, 0);
  char version[32];
  // A long version text is cut to the 31 characters that fit the buffer.
  std::snprintf(version, sizeof version, "Version %s", trs_version);
  trs_gui_center_text(version, 4, 0);
  trs_gui_center_text("An emulator of the TRS-80 Model I, III, 4 and 4P", 5, 0);
  trs_gui_center_text("and of several Model I clones and add-on boards", 6, 0);
  trs_gui_center_text("Written from the ground up by the pelion developers:", 7, 0);
  trs_gui_center_text("processor, ROM programs, glyphs and tables", 8, 0);
  trs_gui_center_text("Built on SDL 1.2", 10, 0);
  trs_gui_center_text("F7 opens the menus, F11 shows the keys", 11, 0);
  trs_gui_center_text("F9 enters the debugger on the console", 12, 0);
  wait_any_key();
}

void trs_gui_keys_sdl() {
  clear_grid();
  trs_gui_frame(0, 0, 63, 15);
  trs_gui_write_text("Keys", 2, 0, 0);
  for (int i = 0; i < 14; i++) trs_gui_write_text(key_help[i], 2, 1 + i, 0);
  wait_any_key();
}

// Draws the banner and returns without waiting for a key, unlike the pages above. Row 7 is the
// inner line of the box, which is framed on rows 6 to 8.
void trs_gui_display_pause() {
  trs_gui_line_box();
  trs_gui_center_text("Emulation Paused", 7, 0);
  trs_screen_update();
}

int trs_gui_exit_pelion() {
  // Starts on "no", so that Enter alone doesn't quit. The result is the popup's index, 1 for yes,
  // and acting on it is left to the caller.
  return popup("Quit?", yes_no, 2, 0);
}
