// Options: one table of named settings shared by the command line
// ("-name [argument]") and the configuration file ("name=argument" lines).
#include "display/trs_options.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "bridge/trs_imp_exp.h"
#include "bridge/trs_printer.h"
#include "bridge/trs_uart.h"
#include "core/trs_file.h"
#include "core/trs_interrupt.h"
#include "display/trs_events.h"
#include "display/trs_hires.h"
#include "display/trs_screen.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "storage/trs_stringy.h"

// Settings of the cassette and sound module.

char trs_config_file[TRS_PATH_MAX];
// Like the two buffers around it, this is emptied by trs_parse_command_line before the arguments
// are scanned, so a start without such a file leaves it as an empty string.
char trs_state_file[TRS_PATH_MAX];
char trs_cmd_file[TRS_PATH_MAX];
char trs_cass_dir[TRS_PATH_MAX] = ".";
char trs_disk_dir[TRS_PATH_MAX] = ".";
char trs_disk_set_dir[TRS_PATH_MAX] = ".";
char trs_hard_dir[TRS_PATH_MAX] = ".";
char trs_state_dir[TRS_PATH_MAX] = ".";
char romfile[TRS_PATH_MAX] = "level2.rom";
char romfile3[TRS_PATH_MAX] = "model3.rom";
char romfile4p[TRS_PATH_MAX] = "model4p.rom";
int debugger;
// One size per drive, only staged here: the sizemap option writes this array, and
// trs_disk_setsizes then checks each value and hands it to the drive.
int disksizes[8] = {5, 5, 5, 5, 8, 8, 8, 8};
int trs_hd_boot;
int stringy;  // declared with the stringy drive

namespace {

constexpr char DIR_SEPARATOR = '/';
constexpr int MAX_SAMPLE_RATE = CASSETTE_MAX_SAMPLE_RATE;
constexpr int DEFAULT_STRETCH = 4000;

// Cuts the text at TRS_PATH_MAX - 1 characters and terminates it, so dst must be a buffer of the
// full TRS_PATH_MAX. Callers that must not use a cut name check its length first, as apply_option
// and remember_name do.
void copy_name(char* dst, const char* src) {
  std::snprintf(dst, TRS_PATH_MAX, "%s", src);
}

// Passing a null pointer to fprintf for %s is undefined, so the names of empty drives go through
// here and are written as "disk3=" with nothing after the sign.
const char* or_empty(const char* s) {
  return s != nullptr ? s : "";
}

// stat follows symbolic links, so a link to a folder counts as a folder; a name that cannot be
// examined does not.
bool is_folder(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// A number in the given base; text that is not one gives 0, and values are
// kept inside int.
int to_int(const char* text, int base = 10) {
  // strtol stops at the first character that does not fit and saturates on overflow, so "12abc"
  // gives 12 and a number with too many digits still ends at INT_MAX or INT_MIN below.
  long v = std::strtol(text, nullptr, base);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Tells a numeric argument from a named one by its first character after blanks and one sign: "-3"
// and "12abc" count as numbers, "wider" and the empty text do not.
bool starts_number(const char* text) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) p++;
  if (*p == '-' || *p == '+') p++;
  return std::isdigit(static_cast<unsigned char>(*p)) != 0;
}

// Named choices are recognised by this letter alone, in either case. An empty text gives the
// terminating zero, which lands in the default branch of the switches below. The unsigned cast
// keeps tolower defined for characters above 127.
char first_letter(const char* text) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
}

// The option table holds its variables as untyped pointers; an entry that uses this path must
// point to an int.
int& int_var(void* p) {
  return *static_cast<int*>(p);
}

// --- Handlers ----------------------------------------------------------------

void trs_opt_value(char*, int intArg, void* strArg) {
  // The value comes from the table entry and not from the user: "turbo" and "noturbo" share this
  // handler and variable with 1 and 0, and "m4p" stores 5 in trs_model.
  int_var(strArg) = intArg;
}

void trs_opt_color(char* arg, int, void* strArg) {
  // Base 16 accepts the digits with or without a leading 0x, so the "0x..." form in the
  // configuration file reads back. The mask keeps the low 24 bits: FF102030 becomes 102030. Text
  // that is no number gives 0, black.
  int_var(strArg) = static_cast<int>(std::strtoul(arg, nullptr, 16) & 0xFFFFFF);
}

void trs_opt_borderwidth(char* arg, int, void*) {
  int w = to_int(arg);
  // A width outside 0 to 50 falls back to the default of 2 rather than to the nearest limit, so 60
  // gives 2 and not 50.
  window_border_width = (w < 0 || w > 50) ? 2 : w;
}

void trs_opt_cass(char* arg, int, void*) {
  // An empty drive is saved as a line with no value, so an empty argument means that there is
  // nothing to insert. The disk, hard disk and wafer handlers follow the same rule.
  if (arg[0] != '\0') trs_cassette_insert(arg);
}

void trs_opt_dirname(char* arg, int, void* strArg) {
  // A folder that does not exist becomes the current one. The argument text
  // is left alone: it may be shorter than ".".
  const char* name = arg;
  // After this the name has at least one character, which the look at name[len - 1] below depends
  // on.
  if (name[0] == '\0' || !is_folder(name)) name = ".";
  char* dir = static_cast<char*>(strArg);
  std::size_t len = std::strlen(name);
  // The stored folder name ends with a separator in both branches, so "disks" and "disks/" give
  // the same text.
  if (name[len - 1] == DIR_SEPARATOR) {
    copy_name(dir, name);
  } else {
    // Keep room for the separator: a cut name still ends with one.
    std::snprintf(dir, TRS_PATH_MAX, "%.*s%c", static_cast<int>(TRS_PATH_MAX - 2), name,
                  DIR_SEPARATOR);
  }
}

// intArg is the model whose character set is chosen. A number outside the model's range selects a
// fallback set, while an unknown name is reported and leaves the setting unchanged.
void trs_opt_charset(char* arg, int intArg, void*) {
  if (intArg == 1) {
    if (starts_number(arg)) {
      int n = to_int(arg);
      trs_charset1 = ((n >= 0 && n <= 3) || (n >= 10 && n <= 12)) ? n : 3;
      return;
    }
    switch (first_letter(arg)) {
      case 'e': trs_charset1 = 0; break;
      case 's': trs_charset1 = 1; break;
      case 'l': trs_charset1 = 2; break;
      case 'w': trs_charset1 = 3; break;
      case 'g': trs_charset1 = 10; break;
      case 'h': trs_charset1 = 11; break;
      case 'v': trs_charset1 = 12; break;
      default: error("unknown charset1: '%s'", arg); break;
    }
    return;
  }
  // Each of these models owns three consecutive sets: 4 to 6 for model 3 and 7 to 9 for model 4.
  // The letters k, i and b select the same offset in either group, so "bold" is 6 for one and 9
  // for the other.
  int base = intArg == 3 ? 4 : 7;  // first set of the model
  int& var = intArg == 3 ? trs_charset3 : trs_charset4;
  if (starts_number(arg)) {
    int n = to_int(arg);
    // The fallbacks are the values set_defaults uses, 4 and 8. A 5 given for charset4 lies below
    // its first set and therefore becomes 8.
    var = (n >= base && n <= base + 2) ? n : (intArg == 3 ? 4 : 8);
    return;
  }
  switch (first_letter(arg)) {
    case 'k': var = base; break;
    case 'i': var = base + 1; break;
    case 'b': var = base + 2; break;
    default: error("unknown charset%d: '%s'", intArg, arg); break;
  }
}

void trs_opt_clock(char* arg, int intArg, void*) {
  // Text that is no number gives 0 here, which is below the minimum and so takes the error path,
  // keeping the old clock.
  double mhz = std::atof(arg);
  // Written so that "nan" fails the test as well.
  if (!(mhz >= TRS_CLOCK_MIN_MHZ && mhz <= TRS_CLOCK_MAX_MHZ)) {
    error("clock%d must be from 0.1 to 99.0 MHz: '%s'", intArg, arg);
    return;
  }
  float value = static_cast<float>(mhz);
  if (intArg == 1) {
    clock_mhz_1 = value;
  } else if (intArg == 3) {
    clock_mhz_3 = value;
  } else {
    clock_mhz_4 = value;
  }
}

// A clock line with the fewest decimals, two at least, that trs_opt_clock
// reads back as the same value: two alone turn 1.77408 into 1.77.
void write_clock(FILE* f, int model, float mhz) {
  char text[64] = "";
  for (int decimals = 2; decimals <= 12; decimals++) {
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(mhz));
    // The comparison is made as float because that is what trs_opt_clock stores. For 1.77408 the
    // tries 1.77, 1.774 and 1.7741 differ and the loop stops at five decimals, while 2.0 is
    // already exact at "2.00".
    if (static_cast<float>(std::atof(text)) == mhz) break;
  }
  std::fprintf(f, "clock%d=%s\n", model, text);
}

void trs_opt_disk(char* arg, int intArg, void*) {
  if (arg[0] != '\0') trs_disk_insert(intArg, arg);
}

void trs_opt_diskset(char* arg, int, void*) {
  if (arg[0] != '\0') trs_diskset_load(arg);
}

void trs_opt_doubler(char* arg, int, void*) {
  // Any other letter, and an empty argument, selects 3. The name "both", which doubler_name writes
  // for 3, is read back through this default.
  switch (first_letter(arg)) {
    case 'p': trs_disk_doubler = 1; break;
    case 'r':
    case 't': trs_disk_doubler = 2; break;
    case 'n': trs_disk_doubler = 0; break;
    default: trs_disk_doubler = 3; break;
  }
}

// The folder the emulator traps are confined to; empty turns it off. A name
// that is no folder confines them to nothing at all.
void trs_opt_emtroot(char* arg, int, void*) {
  // The name is stored before the test and stays stored when the test fails: an empty root would
  // lift the confinement instead of tightening it.
  copy_name(trs_emt_root, arg);
  if (arg[0] != '\0' && !is_folder(arg)) {
    error("emtroot: '%s' is not a folder; emulator traps reach no host path", arg);
  }
}

void trs_opt_hard(char* arg, int intArg, void*) {
  if (arg[0] != '\0') trs_hard_attach(intArg, arg);
}

// Boards that share the same place in the machine: fitting one removes the other.
void fit_board(int& board, int& rival, int on) {
  // Switching a board off leaves its rival alone. The saved lines "nohuffman" and "hypermem"
  // therefore give the right pair in either order, and with two boards switched on the later one
  // wins.
  board = on;
  if (on) rival = 0;
}
void trs_opt_huffman(char*, int intArg, void*) {
  fit_board(huffman, hypermem, intArg);
}
void trs_opt_hypermem(char*, int intArg, void*) {
  fit_board(hypermem, huffman, intArg);
}
void trs_opt_selector(char*, int intArg, void*) {
  fit_board(selector, supermem, intArg);
}
void trs_opt_supermem(char*, int intArg, void*) {
  fit_board(supermem, selector, intArg);
}

// Splits the list in place by overwriting its commas, so the argument must be writable and is no
// longer whole afterwards. "4,5,6" gives buttons 0 to 2 these values and all later buttons 6.
void trs_opt_joybuttonmap(char* arg, int, void*) {
  char* field = arg;
  for (int i = 0; i < JOY_BUTTONS; i++) {
    char* comma = std::strchr(field, ',');
    if (comma != nullptr) *comma = '\0';
    char* end = nullptr;
    long v = std::strtol(field, &end, 10);
    // A field with no digits, or a number outside int, becomes -1, which is JOY_FIRE: in "4,,6"
    // the second button is the fire button.
    jbutton_map[i] = (end != field && v >= INT_MIN && v <= INT_MAX) ? static_cast<int>(v) : -1;
    // With fewer fields than buttons, the last field serves the rest.
    if (comma != nullptr) field = comma + 1;
  }
}

void trs_opt_joysticknum(char* arg, int, void*) {
  // The configuration writer turns -1 back into "none". Other text that is not a number gives
  // joystick 0.
  trs_joystick_num = strcasecmp(arg, "none") == 0 ? -1 : to_int(arg);
}

void trs_opt_keystretch(char* arg, int, void*) {
  int v = to_int(arg);
  // Only a negative value selects the default; 0 is kept as given.
  stretch_amount = v < 0 ? DEFAULT_STRETCH : v;
}

// Model 4P is held as 5 internally. An unsupported name is reported and leaves the model as it
// was.
void trs_opt_model(char* arg, int, void*) {
  if (strcasecmp(arg, "1") == 0 || strcasecmp(arg, "I") == 0) {
    trs_model = 1;
  } else if (strcasecmp(arg, "3") == 0 || strcasecmp(arg, "III") == 0) {
    trs_model = 3;
  } else if (strcasecmp(arg, "4") == 0 || strcasecmp(arg, "IV") == 0) {
    trs_model = 4;
  } else if (strcasecmp(arg, "4P") == 0 || strcasecmp(arg, "IVp") == 0) {
    trs_model = 5;
  } else {
    error("TRS-80 Model '%s' not supported", arg);
  }
}

void trs_opt_printer(char* arg, int, void*) {
  if (starts_number(arg)) {
    int n = to_int(arg);
    trs_printer = (n == 0 || n == 1) ? n : 0;
    return;
  }
  switch (first_letter(arg)) {
    case 'n': trs_printer = 0; break;
    case 't': trs_printer = 1; break;
    default: error("unknown printer type: '%s'", arg); break;
  }
}

// The file goes to the model selected at this moment, so the order of options matters: a model
// option must come before "rom" to direct it. Values of trs_model other than 1 and 5 share
// romfile3.
void trs_opt_rom(char* arg, int, void*) {
  if (trs_model == 1) {
    copy_name(romfile, arg);
  } else if (trs_model == 5) {
    copy_name(romfile4p, arg);
  } else {
    copy_name(romfile3, arg);
  }
}

void trs_opt_string(char* arg, int, void* strArg) {
  copy_name(static_cast<char*>(strArg), arg);
}

void trs_opt_samplerate(char* arg, int, void*) {
  int v = to_int(arg);
  // A rate of 0 would divide by zero when the device or a new tape opens.
  if (v < CASSETTE_MIN_SAMPLE_RATE) {
    error("samplerate must be from %d to %d Hz: '%s'", CASSETTE_MIN_SAMPLE_RATE, MAX_SAMPLE_RATE,
          arg);
    return;
  }
  // The two limits are treated differently: a rate that is too low is refused and the old one
  // kept, while one that is too high is lowered to the maximum.
  cassette_default_sample_rate = v > MAX_SAMPLE_RATE ? MAX_SAMPLE_RATE : v;
}

void trs_opt_scale(char* arg, int, void*) {
  int v = to_int(arg);
  // The scale is held between 1 and 4, the range for which the graphics code has widened bytes,
  // and window_scale is kept equal to it.
  scale = v < 1 ? 1 : (v > 4 ? 4 : v);
  window_scale = scale;
}

void trs_opt_scanshade(char* arg, int, void*) {
  // Only the low eight bits are kept, so 256 wraps to 0 rather than stopping at 255.
  scanshade = to_int(arg) & 0xFF;
}

void trs_opt_shiftbracket(char*, int intArg, void*) {
  trs_kb_bracket(intArg);
}

void trs_opt_sizemap(char* arg, int, void*) {
  int s[8];
  // sscanf returns how many numbers it read before the first mismatch, and only those drives
  // change: "8,8" sets drives 0 and 1. For an empty text it returns EOF, which is negative, so the
  // loop does not run. The values themselves are checked later by trs_disk_setsizes.
  int n = std::sscanf(arg, "%d,%d,%d,%d,%d,%d,%d,%d", &s[0], &s[1], &s[2], &s[3], &s[4], &s[5],
                      &s[6], &s[7]);
  for (int i = 0; i < n; i++) disksizes[i] = s[i];
}

void trs_opt_speedup(char* arg, int, void*) {
  // These letters match the first letters of the names speedup_name writes, so a saved kit reads
  // back as the same number. An unknown name keeps the present kit.
  switch (first_letter(arg)) {
    case 'n': speedup = 0; break;
    case 'a': speedup = 1; break;
    case 'h': speedup = 2; break;
    case 's': speedup = 3; break;
    case 'b':
    case 'c': speedup = 4; break;
    case 'l': speedup = 5; break;
    case 't': speedup = 6; break;
    default: error("unknown speedup kit: '%s'", arg); break;
  }
}

void trs_opt_switches(char* arg, int, void*) {
  // The prefix is skipped by hand and the rest read as hexadecimal: "0x1F" gives 31. Without it
  // the number is decimal, even with a leading zero.
  if (arg[0] == '0' && (arg[1] == 'x' || arg[1] == 'X')) {
    trs_uart_switches = to_int(arg + 2, 16);
  } else {
    trs_uart_switches = to_int(arg);
  }
}

void trs_opt_turborate(char* arg, int, void*) {
  int v = to_int(arg);
  // A rate below 1, including the 0 that unreadable text gives, is raised to 1.
  timer_overclock_rate = v < 1 ? 1 : v;
}

void trs_opt_wafer(char* arg, int intArg, void*) {
  if (arg[0] != '\0') stringy_insert(intArg, arg);
}

}  // namespace

// Searched in this order; the names are compared without regard to case.
const trs_option options[TRS_OPTION_COUNT] = {
    {"background", trs_opt_color, 1, 0, &background},
    {"bg", trs_opt_color, 1, 0, &background},
    {"foreground", trs_opt_color, 1, 0, &foreground},
    {"fg", trs_opt_color, 1, 0, &foreground},
    {"guibackground", trs_opt_color, 1, 0, &gui_background},
    {"guibg", trs_opt_color, 1, 0, &gui_background},
    {"guiforeground", trs_opt_color, 1, 0, &gui_foreground},
    {"guifg", trs_opt_color, 1, 0, &gui_foreground},
    {"borderwidth", trs_opt_borderwidth, 1, 0, nullptr},
    {"bw", trs_opt_borderwidth, 1, 0, nullptr},
    {"cass", trs_opt_cass, 1, 0, nullptr},
    {"cassette", trs_opt_cass, 1, 0, nullptr},
    {"cassdir", trs_opt_dirname, 1, 0, trs_cass_dir},
    {"diskdir", trs_opt_dirname, 1, 0, trs_disk_dir},
    {"disksetdir", trs_opt_dirname, 1, 0, trs_disk_set_dir},
    {"harddir", trs_opt_dirname, 1, 0, trs_hard_dir},
    {"printerdir", trs_opt_dirname, 1, 0, trs_printer_dir},
    {"statedir", trs_opt_dirname, 1, 0, trs_state_dir},
    {"charset1", trs_opt_charset, 1, 1, nullptr},
    {"charset3", trs_opt_charset, 1, 3, nullptr},
    {"charset4", trs_opt_charset, 1, 4, nullptr},
    {"clock1", trs_opt_clock, 1, 1, nullptr},
    {"clock3", trs_opt_clock, 1, 3, nullptr},
    {"clock4", trs_opt_clock, 1, 4, nullptr},
    {"debug", trs_opt_value, 0, 1, &debugger},
    {"nodebug", trs_opt_value, 0, 0, &debugger},
    {"disk0", trs_opt_disk, 1, 0, nullptr},
    {"disk1", trs_opt_disk, 1, 1, nullptr},
    {"disk2", trs_opt_disk, 1, 2, nullptr},
    {"disk3", trs_opt_disk, 1, 3, nullptr},
    {"disk4", trs_opt_disk, 1, 4, nullptr},
    {"disk5", trs_opt_disk, 1, 5, nullptr},
    {"disk6", trs_opt_disk, 1, 6, nullptr},
    {"disk7", trs_opt_disk, 1, 7, nullptr},
    {"diskset", trs_opt_diskset, 1, 0, nullptr},
    {"doubler", trs_opt_doubler, 1, 0, nullptr},
    {"emtsafe", trs_opt_value, 0, 1, &trs_emtsafe},
    {"noemtsafe", trs_opt_value, 0, 0, &trs_emtsafe},
    {"emtroot", trs_opt_emtroot, 1, 0, nullptr},
    {"fullscreen", trs_opt_value, 0, 1, &fullscreen},
    {"fs", trs_opt_value, 0, 1, &fullscreen},
    {"nofullscreen", trs_opt_value, 0, 0, &fullscreen},
    {"nofs", trs_opt_value, 0, 0, &fullscreen},
    {"hard0", trs_opt_hard, 1, 0, nullptr},
    {"hard1", trs_opt_hard, 1, 1, nullptr},
    {"hard2", trs_opt_hard, 1, 2, nullptr},
    {"hard3", trs_opt_hard, 1, 3, nullptr},
    {"hdboot", trs_opt_value, 0, 1, &trs_hd_boot},
    {"nohdboot", trs_opt_value, 0, 0, &trs_hd_boot},
    {"showled", trs_opt_value, 0, 1, &trs_show_led},
    {"hideled", trs_opt_value, 0, 0, &trs_show_led},
    {"huffman", trs_opt_huffman, 0, 1, nullptr},
    {"nohuffman", trs_opt_huffman, 0, 0, nullptr},
    {"hypermem", trs_opt_hypermem, 0, 1, nullptr},
    {"nohypermem", trs_opt_hypermem, 0, 0, nullptr},
    {"selector", trs_opt_selector, 0, 1, nullptr},
    {"noselector", trs_opt_selector, 0, 0, nullptr},
    {"supermem", trs_opt_supermem, 0, 1, nullptr},
    {"nosupermem", trs_opt_supermem, 0, 0, nullptr},
    {"joyaxismapped", trs_opt_value, 0, 1, &jaxis_mapped},
    {"nojoyaxismapped", trs_opt_value, 0, 0, &jaxis_mapped},
    {"joybuttonmap", trs_opt_joybuttonmap, 1, 0, nullptr},
    {"joysticknum", trs_opt_joysticknum, 1, 0, nullptr},
    {"keypadjoy", trs_opt_value, 0, 1, &trs_keypad_joystick},
    {"nokeypadjoy", trs_opt_value, 0, 0, &trs_keypad_joystick},
    {"keystretch", trs_opt_keystretch, 1, 0, nullptr},
    {"le18", trs_opt_value, 0, 1, &lowe_le18},
    {"nole18", trs_opt_value, 0, 0, &lowe_le18},
    {"lower", trs_opt_value, 0, 1, &lowercase},
    {"lowercase", trs_opt_value, 0, 1, &lowercase},
    {"nolower", trs_opt_value, 0, 0, &lowercase},
    {"nolowercase", trs_opt_value, 0, 0, &lowercase},
    {"lubomir", trs_opt_value, 0, 1, &lubomir},
    {"nolubomir", trs_opt_value, 0, 0, &lubomir},
    {"megamem", trs_opt_value, 0, 1, &megamem},
    {"nomegamem", trs_opt_value, 0, 0, &megamem},
    {"microlabs", trs_opt_value, 0, 1, &grafyx_microlabs},
    {"nomicrolabs", trs_opt_value, 0, 0, &grafyx_microlabs},
    {"m1", trs_opt_value, 0, 1, &trs_model},
    {"m3", trs_opt_value, 0, 3, &trs_model},
    {"m4", trs_opt_value, 0, 4, &trs_model},
    {"m4p", trs_opt_value, 0, 5, &trs_model},
    {"model", trs_opt_model, 1, 0, nullptr},
    {"mousepointer", trs_opt_value, 0, 1, &mousepointer},
    {"nomousepointer", trs_opt_value, 0, 0, &mousepointer},
    {"printer", trs_opt_printer, 1, 0, nullptr},
    {"resize3", trs_opt_value, 0, 1, &resize3},
    {"noresize3", trs_opt_value, 0, 0, &resize3},
    {"resize4", trs_opt_value, 0, 1, &resize4},
    {"noresize4", trs_opt_value, 0, 0, &resize4},
    {"rom", trs_opt_rom, 1, 0, nullptr},
    {"romfile", trs_opt_string, 1, 0, romfile},
    {"romfile1", trs_opt_string, 1, 0, romfile},
    {"romfile3", trs_opt_string, 1, 0, romfile3},
    {"romfile4p", trs_opt_string, 1, 0, romfile4p},
    {"samplerate", trs_opt_samplerate, 1, 0, nullptr},
    {"scale", trs_opt_scale, 1, 0, nullptr},
    {"scanlines", trs_opt_value, 0, 1, &scanlines},
    {"noscanlines", trs_opt_value, 0, 0, &scanlines},
    {"scanshade", trs_opt_scanshade, 1, 0, nullptr},
    {"serial", trs_opt_string, 1, 0, trs_uart_name},
    {"shiftbracket", trs_opt_shiftbracket, 0, 1, nullptr},
    {"noshiftbracket", trs_opt_shiftbracket, 0, 0, nullptr},
    {"sizemap", trs_opt_sizemap, 1, 0, nullptr},
    {"sound", trs_opt_value, 0, 1, &trs_sound},
    {"nosound", trs_opt_value, 0, 0, &trs_sound},
    {"speedup", trs_opt_speedup, 1, 0, nullptr},
    {"stringy", trs_opt_value, 0, 1, &stringy},
    {"nostringy", trs_opt_value, 0, 0, &stringy},
    {"switches", trs_opt_switches, 1, 0, nullptr},
    {"truedam", trs_opt_value, 0, 1, &trs_disk_truedam},
    {"notruedam", trs_opt_value, 0, 0, &trs_disk_truedam},
    {"turbo", trs_opt_value, 0, 1, &timer_overclock},
    {"noturbo", trs_opt_value, 0, 0, &timer_overclock},
    {"turborate", trs_opt_turborate, 1, 0, nullptr},
    {"wafer0", trs_opt_wafer, 1, 0, nullptr},
    {"wafer1", trs_opt_wafer, 1, 1, nullptr},
    {"wafer2", trs_opt_wafer, 1, 2, nullptr},
    {"wafer3", trs_opt_wafer, 1, 3, nullptr},
    {"wafer4", trs_opt_wafer, 1, 4, nullptr},
    {"wafer5", trs_opt_wafer, 1, 5, nullptr},
    {"wafer6", trs_opt_wafer, 1, 6, nullptr},
    {"wafer7", trs_opt_wafer, 1, 7, nullptr},
};

// Expects the bare name, without the dash. The result points into the constant table, so it stays
// valid for the whole run and must not be freed; null means that there is no such option.
const trs_option* trs_find_option(const char* name) {
  for (const trs_option& o : options) {
    if (strcasecmp(o.name, name) == 0) return &o;
  }
  return nullptr;
}

namespace {

void report_too_long(const char* option, std::size_t limit) {
  error("option '%s': argument longer than %d characters", option, static_cast<int>(limit));
}

// The longest argument the option keeps whole: every name goes into a buffer
// of TRS_PATH_MAX, and a folder name gets its separator added.
std::size_t argument_limit(const trs_option& o, const char* arg) {
  const std::size_t len = std::strlen(arg);
  // A folder name without its final separator needs one more place, so its limit is one character
  // lower than that of a name that already has it.
  if (o.handler == trs_opt_dirname && len > 0 && arg[len - 1] != DIR_SEPARATOR) {
    return TRS_PATH_MAX - 2;
  }
  return TRS_PATH_MAX - 1;
}

void apply_option(const trs_option& o, char* arg) {
  // Handlers take a writable string and some look at its first character at once, so an option
  // without an argument gets this empty text instead of a null pointer. Whatever stood after "="
  // for such an option is dropped.
  char none[1] = "";
  if (o.hasArg) {
    // Cutting a name would name another file: refuse it instead.
    const std::size_t limit = argument_limit(o, arg);
    if (std::strlen(arg) > limit) {
      report_too_long(o.name, limit);
      // The option keeps its former value; the caller is not told and goes on with the next
      // option.
      return;
    }
  }
  o.handler(o.hasArg ? arg : none, o.intArg, o.strArg);
}

// A file name from the command line kept for start-up: refused (left empty)
// when it does not fit, never cut.
void remember_name(char* variable, const char* name, const char* kind) {
  if (std::strlen(name) >= TRS_PATH_MAX) {
    error("%s name longer than %d characters: '%s'", kind, static_cast<int>(TRS_PATH_MAX - 1),
          name);
    variable[0] = '\0';
    return;
  }
  copy_name(variable, name);
}

// The tail must follow at least one other character, so a file named just ".cmd" does not match.
bool ends_with_nocase(const char* s, const char* tail) {
  std::size_t n = std::strlen(s), m = std::strlen(tail);
  return n > m && strcasecmp(s + n - m, tail) == 0;
}

// Gives the configuration file and the command line a known starting point. It also empties the
// drives, which the file cannot do: a line such as "disk0=" is skipped by its handler, so a disk
// from an earlier configuration would stay in.
void set_defaults() {
  for (int i = 0; i < NDRIVES; i++) trs_disk_remove(i);
  for (int i = 0; i < 4; i++) trs_hard_remove(i);
  for (int i = 0; i < 8; i++) stringy_remove(i);
  trs_cassette_remove();

  background = 0x000000;
  foreground = 0xE0E0FF;
  gui_background = 0x344843;
  gui_foreground = 0xE0E0FF;
  cassette_default_sample_rate = MAX_SAMPLE_RATE;
  constexpr int default_sizes[8] = {5, 5, 5, 5, 8, 8, 8, 8};
  for (int i = 0; i < 8; i++) disksizes[i] = default_sizes[i];
  // The sizes are passed on here as well as after the file is read, because loading can end early
  // with these defaults in force.
  trs_disk_setsizes();
  for (char* dir : {trs_cass_dir, trs_disk_dir, trs_disk_set_dir, trs_hard_dir, trs_printer_dir,
                    trs_state_dir}) {
    copy_name(dir, ".");
  }
  copy_name(romfile, "level2.rom");
  copy_name(romfile3, "model3.rom");
  copy_name(romfile4p, "model4p.rom");
  fullscreen = 0;
  grafyx_microlabs = 0;
  scanlines = 0;
  resize4 = 0;
  trs_disk_truedam = 0;
  trs_hd_boot = 0;
  trs_joystick_num = 0;
  lowercase = 1;
  resize3 = 1;
  scale = 1;
  window_scale = 1;
  trs_emtsafe = 1;
  trs_emt_root[0] = '\0';
  trs_keypad_joystick = 1;
  trs_model = 1;
  trs_show_led = 1;
  scanshade = 0x7F;
  stretch_amount = DEFAULT_STRETCH;
  trs_charset = 3;
  trs_charset1 = 3;
  trs_charset3 = 4;
  trs_charset4 = 8;
  trs_disk_doubler = 3;
  trs_uart_switches = TRS_UART_SWITCHES_DEFAULT;
  window_border_width = 2;
  trs_kb_bracket(0);
}

// Works in place: the end is cut off with a terminator and the result points inside s. Line ends
// count as blanks, so the carriage return of a file with CR LF lines goes too. A text of blanks
// only becomes empty.
char* trim(char* s) {
  while (std::isspace(static_cast<unsigned char>(*s))) s++;
  char* end = s + std::strlen(s);
  while (end > s && std::isspace(static_cast<unsigned char>(end[-1]))) *--end = '\0';
  return s;
}

// One configuration line: "name=value"; unknown names are ignored. A line
// that was longer than the buffer (cut) cannot be applied as it stands.
void apply_config_line(char* line, bool cut) {
  // The line is split at its first "=", so the value may contain more of them: "romfile=a=b.rom"
  // names the file "a=b.rom".
  char* eq = std::strchr(line, '=');
  char* value = nullptr;
  if (eq != nullptr) {
    *eq = '\0';
    value = trim(eq + 1);
  }
  const trs_option* o = trs_find_option(trim(line));
  // Blank lines and remarks end here as well: for "# scale=2" the name looked up is "# scale",
  // which matches nothing.
  if (o == nullptr) return;
  if (o->hasArg && value == nullptr) return;
  // A lost tail matters only where the value is used. An option without an argument is applied
  // even from a line that was cut.
  if (o->hasArg && cut) {
    report_too_long(o->name, TRS_PATH_MAX - 1);
    return;
  }
  apply_option(*o, value != nullptr ? value : eq);
}

// The index is the set number. Sets 4 to 6 and 7 to 9 repeat the same names because the option's
// model supplies the base on reading: set 8 is written as "international" under charset4, where
// the letter i gives 7 + 1.
const char* charset_name(int set) {
  static const char* const names[] = {
      "early",    "stock",         "lcmod", "wider", "katakana", "international", "bold",
      "katakana", "international", "bold",  "genie", "ht-1080z", "videogenie"};
  return (set >= 0 && set <= 12) ? names[set] : "wider";
}

const char* doubler_name(int d) {
  switch (d) {
    case 1: return "percom";
    case 2: return "tandy";
    case 3: return "both";
    default: return "none";
  }
}

const char* speedup_name(int s) {
  switch (s) {
    case 1: return "archbold";
    case 2: return "holmes";
    case 3: return "seatronics";
    case 4: return "banking";
    case 5: return "lnw80";
    case 6: return "tcs speedmaster";
    default: return "none";
  }
}

// Prefix for the options that exist as a pair: a setting of 0 written with "%sturbo" becomes
// "noturbo", and any other value "turbo".
const char* no(int on) {
  return on ? "" : "no";
}

// A configuration line holds an option name, "=" and an argument of up to
// TRS_PATH_MAX - 1 characters, with room for blanks around them.
constexpr std::size_t CONFIG_LINE_MAX = 2 * TRS_PATH_MAX;
// The most of a configuration file that is read: far more than every
// option takes.
constexpr long CONFIG_FILE_MAX = 0x100000;

// Reads one line of at most CONFIG_LINE_MAX - 1 characters, counting every
// byte against *left. The tail of a longer line is dropped rather than read
// as a line of its own; *cut tells whether anything but blanks was dropped.
// False at the end of the file or of the budget (a line the budget ends
// inside is not returned).
bool read_line(std::FILE* f, char* line, bool* cut, long* left) {
  // n counts the characters kept, while any records that something was read at all, a lone newline
  // included. An empty line therefore returns true and does not end the caller's loop.
  std::size_t n = 0;
  bool any = false;
  bool ended = false;
  *cut = false;
  while (*left > 0) {
    const int c = std::fgetc(f);
    if (c == EOF) {
      ended = true;
      break;
    }
    --*left;
    any = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    // One place is held back for the terminator. Characters beyond it are still read and counted
    // against the budget, so the next call starts at the next line.
    if (n < CONFIG_LINE_MAX - 1) {
      line[n++] = static_cast<char>(c);
    } else if (!std::isspace(c)) {
      *cut = true;
    }
  }
  line[n] = '\0';
  if (!ended) {
    // The budget ran out inside the line: what was read of it is not applied.
    const int c = std::fgetc(f);
    if (c != EOF) {
      // The character is put back so that trs_load_config_file can still see that the file goes on
      // and report it. If the file ends exactly at the budget, the last line is complete and is
      // returned.
      std::ungetc(c, f);
      return false;
    }
  }
  return any;
}

}  // namespace

// Passes the staged sizes to the drives. A value other than 5 or 8 is reported and not passed on,
// and the remaining drives are still set.
void trs_disk_setsizes() {
  for (int i = 0; i < 8; i++) {
    if (disksizes[i] == 5 || disksizes[i] == 8) {
      trs_disk_setsize(i, disksizes[i]);
    } else {
      error("bad value %d for disk %d size", disksizes[i], i);
    }
  }
}

// Returns 0 when a file was read and -1 otherwise; in both cases the settings were first put back
// to their defaults, so a failed load leaves a usable configuration.
int trs_load_config_file() {
  set_defaults();
  std::FILE* f = nullptr;
  // With no file named, the default in the home folder is used, or one in the current folder when
  // HOME is not set. The chosen name stays in trs_config_file, so a later load takes the other
  // branch.
  if (trs_config_file[0] == '\0') {
    const char* home = std::getenv("HOME");
    if (home != nullptr) {
      constexpr const char* default_name = "/.pelion.t8c";
      // The sum leaves out the terminator, hence the >=: a name of exactly TRS_PATH_MAX characters
      // would lose its last one.
      if (std::strlen(home) + std::strlen(default_name) >= TRS_PATH_MAX) {
        error("HOME is too long: the configuration file name '%s%s' is longer than %d characters",
              home, default_name, static_cast<int>(TRS_PATH_MAX - 1));
        return -1;
      }
      std::snprintf(trs_config_file, TRS_PATH_MAX, "%s%s", home, default_name);
    } else {
      copy_name(trs_config_file, "./pelion.t8c");
    }
    f = trs_fopen_regular(trs_config_file, "r");
    // errno must still be the one left by the open, so no other call may come between the two. On
    // this path the defaults just set are what gets written to the new file.
    if (f == nullptr && errno == ENOENT) {
      debug("create default configuration: '%s'\n", trs_config_file);
      trs_write_config_file(trs_config_file);
      return -1;
    }
  } else {
    f = trs_fopen_regular(trs_config_file, "r");
  }
  if (f == nullptr) {
    // Only a missing default file is created; a folder, a FIFO or a device
    // in its place is left alone.
    error("failed to load '%s': %s", trs_config_file, trs_file_error());
    return -1;
  }
  char line[CONFIG_LINE_MAX];
  bool cut = false;
  long left = CONFIG_FILE_MAX;
  while (read_line(f, line, &cut, &left)) apply_config_line(line, cut);
  // The budget can also run out exactly at the end of the file, which is no error; only a further
  // byte shows that something was left unread.
  if (left <= 0 && std::fgetc(f) != EOF) {
    error("configuration file '%s' is longer than 1 MB; the rest of it is not read",
          trs_config_file);
  }
  std::fclose(f);
  // Sizemap lines have changed only the staged array so far, so the drives get their sizes once
  // all lines are in.
  trs_disk_setsizes();
  trs_set_keypad_joystick();
  return 0;
}

// Writes the settings as lines that the handlers above can read back, so a change to a name or
// format here needs the matching change there. Returns 0, or -1 after reporting the error.
int trs_write_config_file(const char* filename) {
  std::FILE* f = trs_fopen_regular(filename, "w");
  if (f == nullptr) {
    error("failed to write '%s': %s", filename, trs_file_error());
    return -1;
  }
  std::fprintf(f, "background=0x%x\n", static_cast<unsigned>(background));
  std::fprintf(f, "borderwidth=%d\n", window_border_width);
  std::fprintf(f, "cassdir=%s\n", trs_cass_dir);
  std::fprintf(f, "cassette=%s\n", or_empty(trs_cassette_getfilename()));
  std::fprintf(f, "charset1=%s\n", charset_name(trs_charset1));
  std::fprintf(f, "charset3=%s\n", charset_name(trs_charset3));
  std::fprintf(f, "charset4=%s\n", charset_name(trs_charset4));
  write_clock(f, 1, clock_mhz_1);
  write_clock(f, 3, clock_mhz_3);
  write_clock(f, 4, clock_mhz_4);
  for (int i = 0; i < 8; i++) std::fprintf(f, "disk%d=%s\n", i, or_empty(trs_disk_getfilename(i)));
  std::fprintf(f, "diskdir=%s\n", trs_disk_dir);
  std::fprintf(f, "disksetdir=%s\n", trs_disk_set_dir);
  std::fprintf(f, "doubler=%s\n", doubler_name(trs_disk_doubler));
  std::fprintf(f, "%semtsafe\n", no(trs_emtsafe));
  std::fprintf(f, "emtroot=%s\n", trs_emt_root);
  std::fprintf(f, "%sfullscreen\n", no(fullscreen));
  std::fprintf(f, "foreground=0x%x\n", static_cast<unsigned>(foreground));
  std::fprintf(f, "guibackground=0x%x\n", static_cast<unsigned>(gui_background));
  std::fprintf(f, "guiforeground=0x%x\n", static_cast<unsigned>(gui_foreground));
  for (int i = 0; i < 4; i++) std::fprintf(f, "hard%d=%s\n", i, or_empty(trs_hard_getfilename(i)));
  std::fprintf(f, "harddir=%s\n", trs_hard_dir);
  std::fprintf(f, "%shdboot\n", no(trs_hd_boot));
  std::fprintf(f, "%shuffman\n", no(huffman));
  std::fprintf(f, "%shypermem\n", no(hypermem));
  std::fprintf(f, "%sjoyaxismapped\n", no(jaxis_mapped));
  std::fprintf(f, "joybuttonmap=");
  for (int i = 0; i < JOY_BUTTONS; i++) {
    // The format is chosen by position: a comma follows every value but the last, which ends the
    // line. All JOY_BUTTONS values are written, so the rule that repeats the last field is not
    // needed on reading.
    std::fprintf(f, i < JOY_BUTTONS - 1 ? "%d," : "%d\n", jbutton_map[i]);
  }
  if (trs_joystick_num == -1) {
    std::fprintf(f, "joysticknum=none\n");
  } else {
    std::fprintf(f, "joysticknum=%d\n", trs_joystick_num);
  }
  std::fprintf(f, "%skeypadjoy\n", no(trs_keypad_joystick));
  std::fprintf(f, "keystretch=%d\n", stretch_amount);
  std::fprintf(f, "%sle18\n", no(lowe_le18));
  std::fprintf(f, "%slowercase\n", no(lowercase));
  std::fprintf(f, "%slubomir\n", no(lubomir));
  std::fprintf(f, "%smegamem\n", no(megamem));
  std::fprintf(f, "%smicrolabs\n", no(grafyx_microlabs));
  // The internal 5 is written as "4P", the spelling trs_opt_model turns back into 5; a plain "5"
  // would be rejected there.
  std::fprintf(f, "model=%d%s\n", trs_model == 5 ? 4 : trs_model, trs_model == 5 ? "P" : "");
  std::fprintf(f, "%smousepointer\n", no(mousepointer));
  std::fprintf(f, "printer=%d\n", trs_printer);
  std::fprintf(f, "printerdir=%s\n", trs_printer_dir);
  std::fprintf(f, "%sresize3\n", no(resize3));
  std::fprintf(f, "%sresize4\n", no(resize4));
  std::fprintf(f, "romfile=%s\n", romfile);
  std::fprintf(f, "romfile3=%s\n", romfile3);
  std::fprintf(f, "romfile4p=%s\n", romfile4p);
  std::fprintf(f, "samplerate=%d\n", cassette_default_sample_rate);
  std::fprintf(f, "scale=%d\n", scale);
  std::fprintf(f, "%sscanlines\n", no(scanlines));
  std::fprintf(f, "scanshade=%d\n", scanshade);
  std::fprintf(f, "%sselector\n", no(selector));
  std::fprintf(f, "serial=%s\n", trs_uart_name);
  std::fprintf(f, "%sshiftbracket\n", no(trs_kb_bracket_state));
  std::fprintf(f, "%s\n", trs_show_led ? "showled" : "hideled");
  // These sizes come from the drives themselves and not from the staged disksizes array, so they
  // are the ones in use.
  std::fprintf(f, "sizemap=%d,%d,%d,%d,%d,%d,%d,%d\n", trs_disk_getsize(0), trs_disk_getsize(1),
               trs_disk_getsize(2), trs_disk_getsize(3), trs_disk_getsize(4), trs_disk_getsize(5),
               trs_disk_getsize(6), trs_disk_getsize(7));
  std::fprintf(f, "%ssound\n", no(trs_sound));
  std::fprintf(f, "speedup=%s\n", speedup_name(speedup));
  std::fprintf(f, "statedir=%s\n", trs_state_dir);
  std::fprintf(f, "%sstringy\n", no(stringy));
  std::fprintf(f, "%ssupermem\n", no(supermem));
  std::fprintf(f, "switches=0x%x\n", static_cast<unsigned>(trs_uart_switches));
  std::fprintf(f, "%struedam\n", no(trs_disk_truedam));
  std::fprintf(f, "%sturbo\n", no(timer_overclock));
  std::fprintf(f, "turborate=%d\n", timer_overclock_rate);
  for (int i = 0; i < 8; i++) std::fprintf(f, "wafer%d=%s\n", i, or_empty(stringy_get_name(i)));
  // ferror remembers a failure of any earlier write. The close has to be checked too, since
  // buffered text may reach the disk only then, and it is done even after an error so that the
  // file is not left open.
  bool ok = std::ferror(f) == 0;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    error("failed to write '%s': %s", filename, std::strerror(errno));
    return -1;
  }
  return 0;
}

// Goes through the arguments twice: first for file names, then for options. The configuration is
// loaded in between, so that options on the command line override what the file says.
void trs_parse_command_line(int argc, char** argv, int* debug) {
  trs_config_file[0] = '\0';
  trs_state_file[0] = '\0';
  trs_cmd_file[0] = '\0';
  bool config_refused = false;
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] == '-') {
      const trs_option* o = trs_find_option(argv[i] + 1);
      // The argument of an option is stepped over, so a name such as "x.cmd" given to an option is
      // not also taken for the program to start. An unknown option has no known argument, and the
      // word after it is looked at as a file name.
      if (o != nullptr && o->hasArg) i++;
    } else if (ends_with_nocase(argv[i], ".t8c")) {
      remember_name(trs_config_file, argv[i], "configuration file");
      // The flag follows the last configuration file named: a later name that fits replaces a
      // refused one and clears it.
      config_refused = trs_config_file[0] == '\0';
    } else if (ends_with_nocase(argv[i], ".t8s")) {
      remember_name(trs_state_file, argv[i], "state file");
    } else if (ends_with_nocase(argv[i], ".cmd")) {
      remember_name(trs_cmd_file, argv[i], "program file");
    }
  }
  if (config_refused) {
    // No other file stands in for the one named.
    set_defaults();
    trs_set_keypad_joystick();
  } else {
    trs_load_config_file();
  }
  for (int i = 1; i < argc; i++) {
    // Words without a dash were dealt with in the first pass. Those with none of the three endings
    // are ignored without a message.
    if (argv[i][0] != '-') continue;
    const trs_option* o = trs_find_option(argv[i] + 1);
    if (o == nullptr) {
      error("unrecognized option '%s'", argv[i]);
      continue;
    }
    if (o->hasArg) {
      if (i + 1 >= argc) break;  // the argument is missing: stop here
      // Moving i on here keeps the argument from being read as an option itself, even when it
      // begins with a dash, as in "-joysticknum -1".
      apply_option(*o, argv[++i]);
    } else {
      apply_option(*o, nullptr);
    }
  }
  *debug = debugger;
  // Needed again after the load because a sizemap option on the command line has changed only the
  // staged sizes.
  trs_disk_setsizes();
}
