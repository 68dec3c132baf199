// Run scripts and the run options: parsing (everything is checked before
// the machine starts) and the step machine the host's turn drives.
#include "core/trs_script.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/trs_inject.h"
#include "core/main.h"
#include "core/trs_file.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "debugger/debug.h"
#include "display/trs_screen.h"
#include "display/trs_screen_text.h"
#include "machine/trs_typing.h"
#include "state/trs_state_save.h"
#include "storage/trs_disk.h"

const char* const trs_version = "0.1.0";
// Checked by log_step after a step completes, so a step that times out or fails leaves no log
// line.
bool trs_script_steplog = false;
bool trs_script_mode = false;
// Hook that writes the screenshot and returns 0 on success. While it is null, a shot step counts
// as failed and ends the run with STATUS_ERROR.
trs_script_shot_func trs_script_shot = nullptr;

namespace {

constexpr double DEFAULT_TIMEOUT = 60;
// Kept apart from STATUS_ERROR so that a caller can tell a guest that was too slow from a step
// that could not be carried out.
constexpr int STATUS_TIMEOUT = 2;
constexpr int STATUS_ERROR = 1;

struct step_name {
  std::string_view name;
  trs_step_kind kind;
};
// The word "state" stands for both directions here. The parser starts from state_save and changes
// the kind to state_load once it has read the second word, so state_load has no entry of its own.
constexpr step_name step_names[] = {
    {"type", trs_step_kind::type},         {"wait", trs_step_kind::wait},
    {"run", trs_step_kind::run},           {"screen", trs_step_kind::screen},
    {"shot", trs_step_kind::shot},         {"disk", trs_step_kind::disk},
    {"eject", trs_step_kind::eject},       {"state", trs_step_kind::state_save},
    {"debugcmd", trs_step_kind::debugcmd}, {"exit", trs_step_kind::exit},
    {"inject", trs_step_kind::inject},
};

// Carriage return counts as blank, so trim also takes it off the lines of a script with CR LF line
// ends.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The result is a view into the caller's text, not a copy, so that text has to outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// First word and the rest after the blanks that follow it.
std::string_view split_word(std::string_view* s) {
  std::size_t end = 0;
  while (end < s->size() && !blank((*s)[end])) end++;
  std::string_view word = s->substr(0, end);
  *s = trim(s->substr(end));
  return word;
}

// A number of seconds: digits with an optional fraction, not negative.
bool parse_seconds(std::string_view s, double* out) {
  // Empty text must be refused here: strtod would consume nothing, the end check below would still
  // match, and the result would pass as 0.
  if (s.empty() || s.size() > 30) return false;
  std::string text(s);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // Written as !(v >= 0) and not v < 0 because a NaN fails every comparison, so "nan" is refused
  // as well. The end check rejects trailing characters, and also a lone ".", from which strtod
  // consumes nothing.
  if (errno != 0 || end != text.c_str() + text.size() || !(v >= 0) || v > 1e9) return false;
  // strtod also takes forms such as "1e3", "0x10" and "+5". This loop leaves only digits and
  // points, so "5", "0.25" and ".5" pass.
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  *out = v;
  return true;
}

// Takes unsigned decimal digits only, so a sign or a blank is refused. The limit of nine digits
// keeps v at 999999999 or less, which fits an int, so the loop needs no overflow check. *out is
// left alone on failure.
bool parse_int(std::string_view s, int lo, int hi, int* out) {
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Text that may be written in double quotes (to keep blanks at its ends or
// a number at its end): the quotes are taken off.
std::string_view unquote(std::string_view s) {
  // The size check keeps a single quote character from serving as both the opening and the closing
  // one. Only the outermost pair goes, and two quotes with nothing between them give empty text.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// Opens the file and closes it again, so that a missing file is reported while parsing and not
// halfway through a run. The file must therefore exist at parse time, even when an earlier step of
// the same script would write it.
bool readable(const std::string& path, std::string* error) {
  std::FILE* f = trs_fopen_regular(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot read '" + path + "': " + trs_file_error();
    return false;
  }
  std::fclose(f);
  return true;
}

}  // namespace

// There are three outcomes: true with *out filled, false with an empty *error for a blank or
// comment line, and false with a message for a bad line. *out is written only on success, because
// the step is built in a local first.
bool trs_script_parse_line(std::string_view line, double default_timeout, trs_step* out,
                           std::string* error) {
  // Callers tell a skipped line from a bad one by whether *error is empty, so a message left from
  // an earlier call must not survive.
  error->clear();
  std::string_view rest = trim(line);
  if (rest.empty() || rest.front() == '#') return false;
  std::string_view word = split_word(&rest);
  const step_name* found = nullptr;
  for (const step_name& n : step_names) {
    if (word == n.name) found = &n;
  }
  if (found == nullptr) {
    *error = "unknown step '" + std::string(word) + "'";
    return false;
  }
  trs_step s;
  s.kind = found->kind;
  // Sets the usage message only when the check fails and hands the result back, so a case can test
  // and return in one line.
  auto need = [&](bool ok, const char* usage) {
    if (!ok) *error = std::string("usage: ") + usage;
    return ok;
  };
  switch (s.kind) {
    case trs_step_kind::type:
      if (!need(!rest.empty(), "type TEXT")) return false;
      s.text = unquote(rest);
      if (!trs_typing_check(s.text, error)) {
        *error = "type: " + *error;
        return false;
      }
      s.seconds = default_timeout;
      break;
    case trs_step_kind::wait: {
      if (!need(!rest.empty(), "wait TEXT [SECONDS]")) return false;
      s.seconds = default_timeout;
      // A last word that is a number is the timeout, unless the text is
      // quoted and that word is inside the quotes.
      std::size_t last = rest.find_last_of(" \t");
      double t = 0;
      if (last != std::string_view::npos && rest.back() != '"' &&
          parse_seconds(rest.substr(last + 1), &t)) {
        s.seconds = t;
        rest = trim(rest.substr(0, last));
      }
      s.text = unquote(rest);
      // Checked again after unquoting, since a pair of quotes with nothing inside passes the first
      // test. An empty text would be found on any screen and the step would end at once.
      if (!need(!s.text.empty(), "wait TEXT [SECONDS]")) return false;
      break;
    }
    case trs_step_kind::run:
      if (!need(parse_seconds(rest, &s.seconds), "run SECONDS")) return false;
      break;
    case trs_step_kind::screen:
      if (!need(rest.empty(), "screen")) return false;
      break;
    case trs_step_kind::shot:
      if (!need(!rest.empty(), "shot FILE.png")) return false;
      s.text = unquote(rest);
      break;
    case trs_step_kind::disk: {
      std::string_view drive = split_word(&rest);
      // The drive number is split off first, and what remains is the file name, which may contain
      // blanks. The second condition catches a drive number with no file after it.
      if (!need(parse_int(drive, 0, 7, &s.number) && !rest.empty(), "disk N FILE (N 0-7)")) {
        return false;
      }
      s.text = unquote(rest);
      if (!readable(s.text, error)) return false;
      break;
    }
    case trs_step_kind::eject:
      if (!need(parse_int(rest, 0, 7, &s.number), "eject N (N 0-7)")) return false;
      break;
    case trs_step_kind::state_save: {
      std::string_view what = split_word(&rest);
      if (!need((what == "save" || what == "load") && !rest.empty(),
                "state save FILE, state load FILE")) {
        return false;
      }
      s.text = unquote(rest);
      if (what == "load") {
        s.kind = trs_step_kind::state_load;
        if (!readable(s.text, error)) return false;
      }
      break;
    }
    // Not reached from the step table, which has no state_load entry. The case only completes the
    // switch.
    case trs_step_kind::state_load: break;
    case trs_step_kind::debugcmd:
      if (!need(!rest.empty(), "debugcmd COMMAND")) return false;
      s.args = rest;
      break;
    case trs_step_kind::exit:
      // Set before the test because parse_int does not run for a bare exit, which then means
      // status 0.
      s.number = 0;
      if (!need(rest.empty() || parse_int(rest, 0, 255, &s.number), "exit [STATUS 0-255]")) {
        return false;
      }
      break;
    case trs_step_kind::inject: {
      if (!need(!rest.empty(), "inject FILE [ARGS]")) return false;
      // The file name ends at the first blank and quotes are not taken off. Everything after it is
      // passed on as one argument string.
      s.text = split_word(&rest);
      s.args = rest;
      if (!readable(s.text, error)) return false;
      s.seconds = default_timeout;
      break;
    }
  }
  *out = std::move(s);
  return true;
}

// Appends to *out without clearing it, so steps from several scripts and options keep their
// command-line order. On failure the steps read before the bad line stay in *out.
bool trs_script_load(const char* path, double default_timeout, std::vector<trs_step>* out,
                     std::string* error) {
  std::FILE* f = trs_fopen_regular(path, "r");
  if (f == nullptr) {
    *error = std::string("cannot read script '") + path + "': " + trs_file_error();
    return false;
  }
  std::string line;
  int number = 0;
  bool ok = true;
  for (;;) {
    int c = std::fgetc(f);
    if (c != EOF && c != '\n') {
      // A zero byte means that the file is not text. The message uses number + 1 because number
      // counts only the lines already completed.
      if (c == '\0') {
        *error = std::string(path) + ":" + std::to_string(number + 1) + ": not a text line";
        ok = false;
        break;
      }
      line.push_back(static_cast<char>(c));
      continue;
    }
    // End of file right after a newline leaves nothing to parse. With characters still in line,
    // the last line lacks its newline and is handled like the others before the loop ends below.
    if (c == EOF && line.empty()) break;
    number++;
    trs_step s;
    std::string why;
    if (trs_script_parse_line(line, default_timeout, &s, &why)) {
      s.where = std::string(path) + ":" + std::to_string(number);
      out->push_back(std::move(s));
    } else if (!why.empty()) {
      *error = std::string(path) + ":" + std::to_string(number) + ": " + why;
      ok = false;
      break;
    }
    line.clear();
    if (c == EOF) break;
  }
  // fgetc returns EOF for a read error as well as for the end of the file, so the two are told
  // apart here. An earlier parse error keeps its own message.
  if (ok && std::ferror(f)) {
    *error = std::string("cannot read script '") + path + "': " + std::strerror(errno);
    ok = false;
  }
  std::fclose(f);
  return ok;
}

// --- Run options --------------------------------------------------------------

bool trs_parse_iso_time(std::string_view t, std::time_t* out) {
  // The Z is optional and changes nothing, because timegm below reads the fields as UTC in either
  // case.
  if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) t.remove_suffix(1);
  int y, mo, d, h, mi, s = 0;
  auto field = [&](std::size_t at, std::size_t len, int lo, int hi, int* v) {
    return at + len <= t.size() && parse_int(t.substr(at, len), lo, hi, v);
  };
  // The lengths are those of YYYY-MM-DDTHH:MM and the same with :SS. This has to come before the
  // tests below, which index t[4] to t[16] directly. In the short form s keeps its initial 0.
  if (!(t.size() == 16 || t.size() == 19)) return false;
  if (!field(0, 4, 1970, 9999, &y) || t[4] != '-' || !field(5, 2, 1, 12, &mo) || t[7] != '-' ||
      !field(8, 2, 1, 31, &d) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
      !field(11, 2, 0, 23, &h) || t[13] != ':' || !field(14, 2, 0, 59, &mi)) {
    return false;
  }
  if (t.size() == 19 && (t[16] != ':' || !field(17, 2, 0, 59, &s))) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm does not refuse a day beyond the end of its month but carries it over: 2023-02-30
  // becomes 2 March. Converting back and comparing day and month exposes that.
  std::time_t v = timegm(&tm);
  std::tm back{};
  gmtime_r(&v, &back);
  if (back.tm_mday != d || back.tm_mon != mo - 1) return false;  // 31 April and the like
  *out = v;
  return true;
}

// Takes the options it knows and passes argv[0] and everything else to *rest in their order, as
// the original pointers. On a false return *o may be partly filled, with the steps before the bad
// option already added.
bool trs_run_options_parse(int argc, char** argv, trs_run_options* o, std::vector<char*>* rest,
                           std::string* error) {
  // A -timeout changes this only for the options after it. Steps already added keep the value they
  // were parsed with.
  double timeout = DEFAULT_TIMEOUT;
  rest->clear();
  if (argc > 0) rest->push_back(argv[0]);
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    std::string_view name = a;
    // Turns --help into -help. Only the help and version tests use name; the others compare a, so
    // their double-dash spelling goes to *rest.
    if (name.size() > 2 && name.substr(0, 2) == "--") name.remove_prefix(1);
    const bool has_next = i + 1 < argc;
    auto arg_of = [&](const char* what) -> const char* {
      if (!has_next) {
        *error = std::string(a) + " needs " + what;
        return nullptr;
      }
      // Moving i on keeps the loop from reading the value as an option. The value is taken as it
      // stands, even when it begins with a dash.
      return argv[++i];
    };
    auto add = [&](std::string line) {
      trs_step s;
      std::string why;
      // The parser reports a blank or comment line as false without a message. That is fine in a
      // script, but an error for an option, hence the "empty step" text.
      if (!trs_script_parse_line(line, timeout, &s, &why)) {
        *error = std::string(a) + ": " + (why.empty() ? "empty step" : why);
        return false;
      }
      s.where = std::string(a);
      o->steps.push_back(std::move(s));
      return true;
    };
    if (name == "-help" || name == "-h") {
      o->help = true;
    } else if (name == "-version") {
      o->version = true;
    } else if (a == "-headless") {
      o->headless = true;
    } else if (a == "-realtime") {
      o->realtime = true;
    } else if (a == "-steplog") {
      o->steplog = true;
    } else if (a == "-screen") {
      if (!add("screen")) return false;
    } else if (a == "-exit") {
      if (!add("exit")) return false;
    } else if (a == "-clock-start") {
      const char* v = arg_of("a time (YYYY-MM-DDTHH:MM:SS)");
      if (v == nullptr) return false;
      if (!trs_parse_iso_time(v, &o->clock_start)) {
        *error =
            std::string("-clock-start: not a time of the form YYYY-MM-DDTHH:MM:SS: '") + v + "'";
        return false;
      }
      // A separate flag is needed because 0 is itself a valid time, that of 1970-01-01T00:00.
      o->clock_start_given = true;
    } else if (a == "-timeout") {
      const char* v = arg_of("SECONDS");
      if (v == nullptr) return false;
      if (!parse_seconds(v, &timeout)) {
        *error = std::string("-timeout: not a number of seconds: '") + v + "'";
        return false;
      }
    } else if (a == "-script") {
      const char* v = arg_of("FILE");
      if (v == nullptr || !trs_script_load(v, timeout, &o->steps, error)) return false;
    } else if (a == "-type" || a == "-wait" || a == "-run" || a == "-shot" || a == "-exitstatus" ||
               a == "-step" || a == "-inject" || a == "-debugcmd") {
      const char* v = arg_of("an argument");
      if (v == nullptr) return false;
      std::string line;
      if (a == "-step") {
        line = v;
      } else if (a == "-exitstatus") {
        line = std::string("exit ") + v;
      } else if (a == "-wait") {
        // The whole argument is the text; quotes keep a number at its end.
        line = std::string("wait \"") + v + "\"";
      } else if (a == "-type") {
        // The added quotes keep blanks at either end of the argument, which the line parser would
        // otherwise trim away.
        line = std::string("type \"") + v + "\"";
      } else {
        // These options are named after their step, so dropping the dash gives the script line:
        // -run with 5 becomes run 5.
        line = std::string(a.substr(1)) + " " + v;
      }
      if (!add(line)) return false;
    } else {
      rest->push_back(argv[i]);
    }
  }
  return true;
}

// The numbers in this text are written by hand. A change to DEFAULT_TIMEOUT, STATUS_TIMEOUT,
// SCREEN_QUIET_US, SCREEN_MOST_S or a step's syntax has to be repeated here.
const char* trs_usage() {
  return R"(Usage: pelion [OPTION]... [FILE.t8c] [FILE.t8s] [FILE.cmd]
A FILE.t8c is the configuration file, a FILE.t8s a state to load, a FILE.cmd a
program to load and start. Flags have a no- form (-noturbo, -nofs, ...).

Machine and media (also in the configuration file, as name=value):
  -m1, -m3, -m4, -m4p, -model N   Model I, III, 4 or 4P (N: 1/I, 3/III, 4/IV, 4P/IVp)
  -rom FILE, -romfile FILE, -romfile1 FILE, -romfile3 FILE, -romfile4p FILE
                                  ROM image (raw, Intel hex or load module)
  -disk0 FILE ... -disk7 FILE     floppy images (JV1, JV3, DMK)
  -diskset FILE                   a disk set
  -doubler p|t|n|b                Model I density doubler
  -sizemap LIST                   the eight drives' sizes (5 or 8 inches)
  -truedam                        data address marks kept exactly as written
  -hard0 FILE ... -hard3 FILE     hard-disk images
  -hdboot                         Model I: boot from hard drive 0
  -cass FILE, -cassette FILE      cassette image
  -stringy, -wafer0 FILE ... -wafer7 FILE   Exatron stringy floppy and its wafers
  -printer none|text, -serial DEVICE, -switches N   printer, serial port, sense switches
  -emtsafe, -emtroot DIR          safe mode of the emulator traps; their folder
  -cassdir, -diskdir, -disksetdir, -harddir, -statedir, -printerdir DIR   default folders
  -clock1, -clock3, -clock4 MHZ   processor clock per model (0.1-99.0)
  -turbo, -turborate N            run faster than the real machine
  -speedup KIT, -lowercase (-lower)   speed-up kit, Model I lower case
  -selector, -supermem, -lubomir, -huffman, -hypermem, -megamem   memory boards
  -le18, -microlabs               graphics boards (Lowe LE18, Micro-Labs Grafyx)
  -scale N, -borderwidth N (-bw), -fullscreen (-fs), -resize3, -resize4,
  -scanlines, -scanshade N        window size and look
  -foreground (-fg), -background (-bg), -guiforeground (-guifg),
  -guibackground (-guibg) RRGGBB  colours
  -charset1, -charset3, -charset4 NAME   character sets
  -showled, -hideled              indicator lights
  -keystretch N, -shiftbracket, -keypadjoy, -joysticknum N|none,
  -joybuttonmap LIST, -joyaxismapped, -mousepointer   keyboard, joystick, mouse
  -sound, -samplerate N           sound output
  -debug                          start in the console debugger

Headless, scripted and repeatable runs (never written to the configuration):
  -headless               no window and no sound; unthrottled unless -realtime
  -realtime               run at the machine's real speed when headless
  -script FILE            run the steps of FILE, one a line, # comments
  -type TEXT              step: type TEXT
  -wait TEXT              step: wait until TEXT is on the screen
  -timeout SECONDS        emulated seconds for the -wait steps after it (60)
  -run SECONDS            step: run that many emulated seconds
  -screen                 step: print the screen as text
  -shot FILE.png          step: screenshot
  -inject "FILE [ARGS]"   step: hand a /CMD program to LS-DOS at its prompt
  -debugcmd COMMAND       step: one debugger command
  -step "STEP"            any step, as a script line gives it
  -exit                   step: exit with status 0
  -exitstatus N           step: exit with status N
  -steplog                each step's T-state count and emulated time on stderr
  -clock-start TIME       the guest's clock starts at TIME (YYYY-MM-DDTHH:MM:SS)
                          and follows emulated time
  -help, --help           this text          -version, --version   the version

Script steps:
  type TEXT               keys at the guest's pace; \n or {ENTER}, {BREAK},
                          {CLEAR}, {UP} {DOWN} {LEFT} {RIGHT}, {F1}-{F3},
                          {SHIFT+x}, \\ and \{ for the characters
  wait TEXT [SECONDS]     until TEXT shows (default 60 emulated s); on timeout
                          the screen is printed and the exit status is 2
  run SECONDS             let the machine run that long (emulated)
  screen                  print the screen as text (UTF-8) once it has not
                          changed for 0.25 emulated s (at most 5 s)
  shot FILE.png           screenshot of what the window shows
  disk N FILE, eject N    insert or remove a floppy image in drive N
  state save FILE, state load FILE
  debugcmd COMMAND        one debugger command, its output on stdout
  inject FILE [ARGS]      hand a /CMD program to LS-DOS at its prompt
  exit [STATUS]           end the run
A guest's exit trap ends a headless or scripted run with the status in A.

Hot keys (in the window):
  F8 / Left Alt+Q         quit (asking first); Shift+F8 quits at once
  F9 / Left Alt+Z         the console debugger; Shift+F9 registers in the title
  F10 / Left Alt+Delete   reset button; Shift+F10 power-on reset
  F12 / Left Alt+N        turbo on/off; Shift+F12 back to the normal clock
  Pause / Left Alt+P      pause            Left Alt+Enter   full screen
  Left Alt+Home / Page Up / Page Down   window scale 1 / smaller / larger
  Left Alt+plus / minus   processor clock +/-0.1 MHz
  Left Alt+B, Y, U        indicator lights, scan lines, sound on/off
  Left Alt+Shift+0...7    remove the disk in drive 0...7
  Num Lock                keypad joystick on/off
)";
}

// --- Running ------------------------------------------------------------------

namespace {

// Progress of the one running script. next is the index of the current step, and started goes back
// to false each time next moves on, which is how the turn function recognises a step's first
// attempt.
struct script_state {
  std::vector<trs_step> steps;
  std::size_t next = 0;
  bool started = false;  // the current step has begun
  // Emulated time at which the current step began; elapsed_seconds measures from here.
  std::uint64_t begun_us = 0;
  bool end_when_done = false;
  bool active = false;
  // A debugger command that runs the machine comes back to the script from
  // its host turns while its step is still under way.
  bool in_turn = false;
  // The screen step: the text last seen and when it last changed.
  std::string seen;
  std::uint64_t seen_us = 0;
};

script_state sc;

// The screen step waits for this long without a change, at most SCREEN_MOST_S.
constexpr std::uint64_t SCREEN_QUIET_US = 250000;
constexpr double SCREEN_MOST_S = 5.0;

void print_screen() {
  std::string text = trs_screen_text_all();
  // Written by length and flushed at once, so that a reader on a pipe sees the screen while the
  // run is still going on.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Does not return: std::exit ends the process from inside the current step or turn, so callers
// need no code after it.
[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

// Counts emulated time, not host time, so a timeout means the same to the guest whether the run is
// throttled or not. 1500000 microseconds give 1.5.
double elapsed_seconds() {
  return static_cast<double>(trs_emulated_us - sc.begun_us) / 1e6;
}

// Has to be called before sc.next moves on, since next + 1 is the printed step number. The
// T-states and seconds are running totals, not the cost of this step.
void log_step(const trs_step& s) {
  if (!trs_script_steplog) return;
  std::fprintf(stderr, "step %zu (%s): T-states %llu, %.6f s\n", sc.next + 1, s.where.c_str(),
               static_cast<unsigned long long>(z80_state.t_count),
               static_cast<double>(trs_emulated_us) / 1e6);
}

// The message goes to stderr and the screen to stdout, so the output shows what the guest
// displayed when time ran out.
[[noreturn]] void timed_out(const trs_step& s, const char* what) {
  std::fprintf(stderr, "pelion: %s: %s within %g emulated seconds\n", s.where.c_str(), what,
               s.seconds);
  print_screen();
  finish(STATUS_TIMEOUT);
}

// Carries out or advances one step; true when it is done.
bool do_step(const trs_step& s, bool first) {
  switch (s.kind) {
    case trs_step_kind::type:
      // The step is tried again on later turns until the keys are taken. Queueing on each of them
      // would type the text repeatedly.
      if (first) {
        const int skipped = trs_typing_queue(s.text, trs_typing_mode::escaped);
        if (skipped > 0) {
          std::fprintf(stderr,
                       "pelion: %s: %d character%s without a key on this keyboard skipped\n",
                       s.where.c_str(), skipped, skipped == 1 ? "" : "s");
        }
      }
      // Completion is tested before the timeout, here and in the wait and inject steps, so a step
      // that is done exactly at its deadline still succeeds.
      if (!trs_typing_busy()) return true;
      if (elapsed_seconds() >= s.seconds) timed_out(s, "the guest did not take the keys");
      return false;
    case trs_step_kind::wait:
      // Text that is already on the screen satisfies the step at once, even if it was there before
      // the step began.
      if (trs_screen_text_all().find(s.text) != std::string::npos) return true;
      if (elapsed_seconds() >= s.seconds) {
        timed_out(s, ("\"" + s.text + "\" did not appear").c_str());
      }
      return false;
    case trs_step_kind::run: return elapsed_seconds() >= s.seconds;
    case trs_step_kind::screen: {
      // The screen is printed once the guest has stopped writing to it, so a
      // wait for the first words of a listing is followed by the listing.
      std::string now = trs_screen_text_all();
      // The first attempt always stores the text and time, so nothing left by an earlier screen
      // step can count towards the quiet period.
      if (first || now != sc.seen) {
        sc.seen = std::move(now);
        sc.seen_us = trs_emulated_us;
      }
      // If the last change came 0.9 s into the step, printing happens on the first turn at or
      // after 1.15 s. A screen that never settles is printed at 5 s, which is not treated as a
      // timeout.
      if (trs_emulated_us - sc.seen_us < SCREEN_QUIET_US && elapsed_seconds() < SCREEN_MOST_S) {
        return false;
      }
      print_screen();
      return true;
    }
    case trs_step_kind::shot:
      if (trs_script_shot == nullptr || trs_script_shot(s.text.c_str()) != 0) {
        std::fprintf(stderr, "pelion: %s: no screenshot written to '%s'\n", s.where.c_str(),
                     s.text.c_str());
        finish(STATUS_ERROR);
      }
      return true;
    case trs_step_kind::disk: trs_disk_insert(s.number, s.text.c_str()); return true;
    case trs_step_kind::eject: trs_disk_remove(s.number); return true;
    case trs_step_kind::state_save:
      if (trs_state_save(s.text.c_str()) != 0) {
        std::fprintf(stderr, "pelion: %s: cannot write the state to '%s'\n", s.where.c_str(),
                     s.text.c_str());
        finish(STATUS_ERROR);
      }
      return true;
    case trs_step_kind::state_load:
      if (trs_state_load(s.text.c_str()) != 0) finish(STATUS_ERROR);
      trs_screen_init(1);
      return true;
    case trs_step_kind::debugcmd:
      // A script can reach this step without the console debugger having been started, so it is
      // set up here when traps is still null.
      if (traps == nullptr) debug_init();
      if (debug_command(s.args.c_str())) finish(0);  // quit
      std::fflush(stdout);
      return true;
    // finish does not return, so control cannot run on into the inject case.
    case trs_step_kind::exit: finish(s.number);
    case trs_step_kind::inject:
      if (!trs_inject_ready()) {
        if (elapsed_seconds() >= s.seconds) timed_out(s, "LS-DOS was not ready at its prompt");
        return false;
      }
      if (trs_inject_cmd(s.text.c_str(), s.args.c_str()) != 0) finish(STATUS_ERROR);
      return true;
  }
  return true;
}

}  // namespace

namespace {

// A single request to run a program at the LS-DOS prompt, kept outside the script's steps so that
// it works with no script active.
struct later_inject {
  bool pending = false;
  std::string file, args;
  std::uint64_t since_us = 0;
};
later_inject later;
constexpr std::uint64_t LATER_INJECT_US = 10000000;

void later_inject_turn() {
  if (!later.pending) return;
  if (trs_inject_ready()) {
    // Cleared before the call, so the program is tried once whatever the result.
    later.pending = false;
    trs_inject_cmd(later.file.c_str(), later.args.c_str());  // says why when it can't
  } else if (trs_emulated_us - later.since_us >= LATER_INJECT_US) {
    later.pending = false;
    error("LS-DOS did not wait at its prompt: '%s' not run", later.file.c_str());
  }
}

}  // namespace

// Copies both strings, so the caller's buffers need not last, but neither pointer may be null. A
// second call replaces a request that is still waiting and restarts its 10 emulated seconds.
void trs_script_inject_later(const char* file, const char* args) {
  later.pending = true;
  later.file = file;
  later.args = args;
  later.since_us = trs_emulated_us;
}

bool trs_script_inject_pending() {
  return later.pending;
}

// Replaces all earlier script state. Nothing is carried out here; the first step begins at the
// next trs_script_turn.
void trs_script_start(std::vector<trs_step> steps, bool end_when_done) {
  sc = script_state{};
  sc.steps = std::move(steps);
  sc.end_when_done = end_when_done;
  sc.active = true;
}

bool trs_script_running() {
  return sc.active && sc.next < sc.steps.size();
}

void trs_script_turn() {
  // Comes before the test for an active script because a later injection does not depend on one.
  later_inject_turn();
  if (!sc.active || sc.in_turn) return;
  sc.in_turn = true;
  // Steps that finish at once follow each other within the same turn, so the machine does not run
  // between, say, a disk step and a shot step. The loop leaves at the first step that has to wait,
  // and the next turn resumes it.
  while (sc.next < sc.steps.size()) {
    const trs_step& s = sc.steps[sc.next];
    bool first = !sc.started;
    if (first) {
      sc.started = true;
      // Must be set before do_step, whose timeouts are measured from it.
      sc.begun_us = trs_emulated_us;
    }
    if (!do_step(s, first)) {
      sc.in_turn = false;
      return;
    }
    log_step(s);
    sc.next++;
    sc.started = false;
  }
  sc.in_turn = false;
  // Turns after this only serve a later injection. Without end_when_done the machine simply runs
  // on; with it, even an empty step list ends the process on the first turn.
  sc.active = false;
  if (sc.end_when_done) finish(0);
}

void trs_guest_exit(int status) {
  // Only the low eight bits are kept, giving a status of 0 to 255: 0x141 becomes 0x41. Outside
  // script mode the guest's status is ignored.
  if (trs_script_mode) finish(status & 0xFF);
  trs_exit(0);
}
