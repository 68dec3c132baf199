// Run scripts: steps carried out in order against the running machine
// (type, wait for screen text, run for a time, print the screen, take a
// screenshot, change disks, save or load the state, a debugger command,
// hand a program to LS-DOS, exit), and the run options that make a run
// headless, scripted and repeatable. The steps advance in the host's turn
// between two timer periods, so a run from the same images, state and
// script reaches every step at the same T-state.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

enum class trs_step_kind {
  type,
  wait,
  run,
  screen,
  shot,
  disk,
  eject,
  state_save,
  state_load,
  debugcmd,
  exit,
  inject,
};

struct trs_step {
  trs_step_kind kind = trs_step_kind::screen;
  std::string text;    // type, wait: the text; shot, disk, state, inject: the file
  std::string args;    // inject: the program's command line; debugcmd: the command
  double seconds = 0;  // wait: the timeout; run: the time
  int number = 0;      // disk, eject: the drive; exit: the status
  std::string where;   // "FILE:LINE" or the command-line option, for messages
};

// Hands the load module FILE with ARGS to LS-DOS at its prompt from the
// coming host turns, as the inject step does, but for the menus: when LS-DOS
// does not wait at its prompt within ten emulated seconds, or refuses the
// program, it says so and the run goes on.
void trs_script_inject_later(const char* file, const char* args);
// A program handed over that way still waits for the prompt.
bool trs_script_inject_pending();

// Parses one script line ("type DIR\n", "wait "LS-DOS Ready" 30", ...);
// a blank line or a '#' comment gives false with an empty *error. Files a
// step reads must exist. default_timeout is the wait's when it names none.
bool trs_script_parse_line(std::string_view line, double default_timeout, trs_step* out,
                           std::string* error);
// Appends the steps of a script file; false with "FILE:LINE: reason" (or
// the reason the file cannot be read).
bool trs_script_load(const char* path, double default_timeout, std::vector<trs_step>* out,
                     std::string* error);

// --- Run options ------------------------------------------------------------

struct trs_run_options {
  bool headless = false;
  bool realtime = false;
  bool steplog = false;
  bool help = false;
  bool version = false;
  bool clock_start_given = false;
  std::time_t clock_start = 0;  // as the guest's wall clock (UTC)
  std::vector<trs_step> steps;
};

// Takes the run options out of the command line (they never reach the
// configuration file); the rest are left in *rest, argv[0] first. False
// with a message for a bad option, step or file.
bool trs_run_options_parse(int argc, char** argv, trs_run_options* out, std::vector<char*>* rest,
                           std::string* error);
// "YYYY-MM-DDTHH:MM[:SS]" (or a space for the T, an optional Z) as the
// seconds since 1970 of that wall-clock time in UTC; false if malformed.
bool trs_parse_iso_time(std::string_view text, std::time_t* out);

// The usage text of -help.
const char* trs_usage();
extern const char* const trs_version;

// --- Running a script -------------------------------------------------------

// Starts the steps. With end_when_done the program exits with status 0
// after the last one (a headless run).
void trs_script_start(std::vector<trs_step> steps, bool end_when_done);
// The host's turn: carries out steps until one has to wait.
void trs_script_turn();
bool trs_script_running();
// Each step's finishing T-state count and emulated time on standard error.
extern bool trs_script_steplog;
// A headless or scripted run: the guest's exit trap gives the exit status.
extern bool trs_script_mode;

// The host's screenshot for the shot step (a PNG of what the window would
// show); 0 or -1 after a message. Null: no screenshots in this program.
using trs_script_shot_func = int (*)(const char* filename);
extern trs_script_shot_func trs_script_shot;

// Ends the program from a guest's exit trap: in a headless or scripted run
// with the status given, otherwise as the exit hot key does.
void trs_guest_exit(int status);
