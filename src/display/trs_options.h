// Options: one table shared by the command line and the configuration file.
#pragma once

#include "storage/trs_stringy.h"  // stringy (option stringy)
#include "trs.h"

// File names remembered for start-up and the menus (empty = none).
extern char trs_config_file[TRS_PATH_MAX];
extern char trs_state_file[TRS_PATH_MAX];
extern char trs_cmd_file[TRS_PATH_MAX];

// Default directories, each ending with a directory separator or ".".
extern char trs_cass_dir[TRS_PATH_MAX];
extern char trs_disk_dir[TRS_PATH_MAX];
extern char trs_disk_set_dir[TRS_PATH_MAX];
extern char trs_hard_dir[TRS_PATH_MAX];
extern char trs_state_dir[TRS_PATH_MAX];

// ROM image names (empty = use the built-in ROM).
extern char romfile[TRS_PATH_MAX];
extern char romfile3[TRS_PATH_MAX];
extern char romfile4p[TRS_PATH_MAX];

extern int debugger;      // start in the debugger
extern int disksizes[8];  // 5 or 8 inches per floppy drive
extern int trs_hd_boot;   // boot from the hard disk

// The processor clock the options, the menu and the speed keys allow.
constexpr double TRS_CLOCK_MIN_MHZ = 0.1;
constexpr double TRS_CLOCK_MAX_MHZ = 99.0;

// One named option: the handler receives the argument text (writable; NULL-free,
// "" for options without an argument), the constant intArg and the variable
// strArg.
struct trs_option {
  const char* name;
  void (*handler)(char* arg, int intArg, void* strArg);
  int hasArg;
  int intArg;
  void* strArg;
};

constexpr int TRS_OPTION_COUNT = 123;
extern const trs_option options[TRS_OPTION_COUNT];

// The option of that name (case-insensitive), or nullptr.
const trs_option* trs_find_option(const char* name);

// Reads the configuration file, then the command line; *debug = debugger.
void trs_parse_command_line(int argc, char** argv, int* debug);
// Sets the defaults and applies trs_config_file (or the default file).
int trs_load_config_file();
int trs_write_config_file(const char* filename);
void trs_disk_setsizes();
