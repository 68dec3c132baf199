// A long random sequence of menu keys and joystick buttons from a fixed
// seed, run by every function code in a private HOME and working folder as
// an unprivileged user, with the browser kept inside that folder. Nothing
// may crash (the sanitizer build runs it too), and every file whose bytes
// changed must be one that a logged menu action wrote: the mounted images
// stay as they were unless a logged action concerned them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>

#include "bridge/trs_printer.h"
#include "core/main.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "display/trs_options.h"
#include "menu/trs_gui_toolkit.h"
#include "menu/trs_sdl_gui.h"
#include "storage/trs_disk.h"
#include "storage/trs_mkdisk.h"
#include "support/support.h"
#include "trs.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr int STEPS = 30000;
constexpr uid_t NOBODY = 65534;

std::mt19937 rng(20261224);
int remaining;
std::set<std::string> logged;  // files a logged action concerned
FILE* action_log;

Files snapshot(const std::string& dir) {
  Files out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    out[e.path().string()] = std::string(std::istreambuf_iterator<char>(f), {});
  }
  return out;
}

void log_action(const char* action, const char* path) {
  std::fprintf(action_log, "%s %s\n", action, path);
  std::error_code ec;
  logged.insert(fs::absolute(path, ec).lexically_normal().string());
}

// Keys as a user hitting the keyboard would give them: mostly moving,
// choosing and leaving, some letters and digits for searches and names.
void random_event(trs_menu_event* e) {
  *e = trs_menu_event{};
  if (--remaining <= 0) {
    e->kind = TRS_MENU_EVENT_KEY;
    e->sym = 27;
    return;
  }
  static const int moves[] = {273, 274, 275, 276, 278, 279, 280, 281, 13,  13, 13,
                              27,  27,  9,   32,  127, 8,   277, 290, 291, 288};
  const int pick = static_cast<int>(rng() % 100);
  e->kind = TRS_MENU_EVENT_KEY;
  if (pick < 60) {
    e->sym = moves[rng() % std::size(moves)];
  } else if (pick < 75) {
    e->sym = 'a' + static_cast<int>(rng() % 26);
    e->unicode = (rng() % 2) ? e->sym - 0x20 : e->sym;
  } else if (pick < 88) {
    e->sym = '0' + static_cast<int>(rng() % 10);
    e->unicode = e->sym;
  } else if (pick < 92) {
    e->sym = (rng() % 2) ? 8 : 127;
    e->mod = TRS_MENU_MOD_ALT;
  } else if (pick < 96) {
    e->kind = TRS_MENU_EVENT_JOY_BUTTON;
    e->number = static_cast<int>(rng() % 22);
  } else if (pick < 98) {
    e->kind = TRS_MENU_EVENT_JOY_AXIS;
    e->number = static_cast<int>(rng() % 3);
    e->value = static_cast<int>(rng() % 65536) - 32768;
  } else {
    e->kind = TRS_MENU_EVENT_MOUSE_BUTTON;
    e->number = 1 + static_cast<int>(rng() % 5);
  }
}

std::string child_dir;
Files child_before;
int account();

// The child: drops to an unprivileged user and drives the menus. Exit 0
// when every changed byte is accounted for.
int run_child(const std::string& dir) {
  if (getuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) return 3;
  if (chdir(dir.c_str()) != 0) return 3;
  setenv("HOME", dir.c_str(), 1);
  for (char* d : {trs_disk_dir, trs_hard_dir, trs_cass_dir, trs_disk_set_dir, trs_state_dir,
                  trs_printer_dir}) {
    std::snprintf(d, TRS_PATH_MAX, "%s", dir.c_str());
  }
  std::snprintf(trs_config_file, TRS_PATH_MAX, "%s.pelion.t8c", dir.c_str());
  std::snprintf(trs_gui_browse_root, TRS_PATH_MAX, "%s", dir.c_str());
  romfile[0] = romfile3[0] = romfile4p[0] = '\0';
  pelion_support::use_fake_clock();
  trs_model = 1;
  trs_reset(1);
  trs_disk_insert(0, (dir + "system.dmk").c_str());
  trs_disk_insert(1, (dir + "data.jv3").c_str());
  action_log = std::fopen((dir + "../actions.log").c_str(), "w");
  if (action_log == nullptr) action_log = stderr;
  child_dir = dir;
  child_before = snapshot(dir);
  // With a window to put back, quitting asks first; a yes ends the run
  // here, and the files are looked at then.
  trs_host_screen.save = [] { return true; };
  trs_host_screen.restore = [] {};
  std::atexit([] { _exit(account()); });
  trs_gui_action_log = log_action;
  trs_host_input.menu_event = random_event;
  remaining = STEPS;
  static const int codes[] = {GUI,     KEYBRD, SAVE,    LOAD, RESET,   PAUSE, JOYGUI,
                              DISK,    HARD,   STRINGY, CASS, READ,    WRITE, EMULATOR,
                              DISPLAY, MISC,   KEYS,    CMD,  SAVE_BMP};
  while (remaining > 0) call_function(codes[rng() % std::size(codes)]);
  return account();
}

// Every file that is new or changed since the start must be one a logged
// action concerned; returns the exit status of the child.
int account() {
  trs_gui_action_log = nullptr;
  trs_printer_reset();
  std::fprintf(stderr, "%d of %d keys used\n", STEPS - std::max(remaining, 0), STEPS);
  const Files& before = child_before;
  const Files after = snapshot(child_dir);
  int unaccounted = 0;
  for (const auto& [path, bytes] : after) {
    const auto was = before.find(path);
    if (was != before.end() && was->second == bytes) continue;
    if (logged.count(path)) continue;
    std::fprintf(stderr, "%s %s by no logged action\n", path.c_str(),
                 was == before.end() ? "made" : "changed");
    unaccounted++;
  }
  std::fprintf(stderr, "%zu logged actions\n", logged.size());
  return unaccounted == 0 ? 0 : 1;
}

TEST(MenuFuzz, RandomKeysNeverCrashOrChangeUnloggedBytes) {
  char pattern[] = "/tmp/pelion_menu_fuzz_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string top = std::string(pattern) + "/";
  const std::string dir = top + "home/";
  fs::create_directory(dir);
  fs::create_directory(dir + "sub");
  ASSERT_EQ(trs_create_blank_dmk((dir + "system.dmk").c_str(), 2, 2, 0, 0), 0);
  ASSERT_EQ(trs_create_blank_jv3((dir + "data.jv3").c_str()), 0);
  if (getuid() == 0) {
    for (const auto& e : fs::recursive_directory_iterator(top)) {
      ASSERT_EQ(chown(e.path().c_str(), NOBODY, NOBODY), 0);
    }
    ASSERT_EQ(chown(top.c_str(), NOBODY, NOBODY), 0);
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The menus' messages go to a file, shown when the test fails.
    if (std::freopen((top + "messages.txt").c_str(), "w", stderr) == nullptr) _exit(3);
    _exit(run_child(dir));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the menus crashed (signal " << WTERMSIG(status) << ")";
  ASSERT_NE(WEXITSTATUS(status), 3) << "the child could not start";
  std::ifstream messages(top + "messages.txt");
  const std::string text(std::istreambuf_iterator<char>(messages), {});
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a file changed by no logged action:\n"
                                    << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
  fs::remove_all(top);
}

}  // namespace
