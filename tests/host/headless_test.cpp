// The program run headless and from scripts: usage and version, the
// no-display message, script errors before the machine starts, the exit
// trap's status, a wait that times out, LS-DOS typed at and listed, and
// runs that repeat themselves byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/trs_options.h"
#include "support/support.h"

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Headless : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    if (access(PELION_BINARY, X_OK) != 0) GTEST_SKIP() << "pelion is not built: " << PELION_BINARY;
    char tmpl[] = "/tmp/pelion_headless_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    pelion_support::write_file(path(name), bytes);
  }

  // Runs pelion in the test's folder (its HOME too) with stdout and stderr
  // apart; env are "NAME=VALUE" settings, "-NAME" takes NAME out. A run
  // that does not end is killed after 120 s (status 137).
  Result run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
    const std::string out = path("out.txt"), err = path("err.txt");
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("HOME", dir.c_str(), 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("SDL_VIDEODRIVER");
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      for (const std::string& e : env) {
        if (e[0] == '-') {
          unsetenv(e.c_str() + 1);
        } else {
          putenv(const_cast<char*>(e.c_str()));
        }
      }
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr) ||
          !freopen("/dev/null", "r", stdin)) {
        _exit(126);
      }
      alarm(120);
      std::vector<char*> argv{const_cast<char*>(PELION_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PELION_BINARY, argv.data());
      _exit(127);
    }
    int st = 0;
    waitpid(child, &st, 0);
    Result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // Each run of a series starts as the first did: without the
  // configuration file that a run writes when it finds none.
  void forget_config() const { std::remove(path(".pelion.t8c").c_str()); }

  bool config_written() const { return access(path(".pelion.t8c").c_str(), F_OK) == 0; }
};

TEST_F(Headless, HelpListsOptionsAndStepsAndVersionPrintsIt) {
  for (const char* flag : {"-help", "--help"}) {
    Result r = run({flag, "-m4"});
    EXPECT_EQ(r.status, 0) << flag;
    for (const char* word : {"-headless",
                             "-realtime",
                             "-script FILE",
                             "-type TEXT",
                             "-wait TEXT",
                             "-timeout SECONDS",
                             "-steplog",
                             "-clock-start",
                             "type TEXT",
                             "wait TEXT [SECONDS]",
                             "run SECONDS",
                             "screen",
                             "shot FILE.png",
                             "disk N FILE",
                             "eject N",
                             "state save FILE",
                             "state load FILE",
                             "debugcmd COMMAND",
                             "inject FILE [ARGS]",
                             "exit [STATUS]",
                             "Hot keys",
                             "F9 / Left Alt+Z",
                             "Shift+F10 power-on reset"}) {
      EXPECT_NE(r.out.find(word), std::string::npos) << flag << " lacks " << word;
    }
    // Every option the program takes is named (a no- form by its flag).
    for (const trs_option& o : options) {
      std::string name = o.name;
      if (name.rfind("no", 0) == 0 && trs_find_option(name.c_str() + 2) != nullptr) {
        name = name.substr(2);
      }
      const std::string word = "-" + name;
      bool named = false;
      for (std::size_t at = r.out.find(word); at != std::string::npos && !named;
           at = r.out.find(word, at + 1)) {
        const char after = r.out[at + word.size()];
        named = !std::isalnum(static_cast<unsigned char>(after));
      }
      // Numbered options may be given as a range: -disk0 FILE ... -disk7 FILE.
      if (!named && std::isdigit(static_cast<unsigned char>(name.back()))) {
        // "-BASE<first> FILE ... -BASE<last>" with first <= digit <= last.
        const std::string base = "-" + name.substr(0, name.size() - 1);
        const std::string middle = " FILE ... " + base;
        for (std::size_t at = r.out.find(base); at != std::string::npos && !named;
             at = r.out.find(base, at + 1)) {
          const std::size_t first = at + base.size(), last = first + 1 + middle.size();
          if (last >= r.out.size() || r.out.compare(first + 1, middle.size(), middle) != 0)
            continue;
          named = std::isdigit(static_cast<unsigned char>(r.out[first])) &&
                  std::isdigit(static_cast<unsigned char>(r.out[last])) &&
                  r.out[first] <= name.back() && name.back() <= r.out[last];
        }
      }
      EXPECT_TRUE(named) << flag << " lacks " << word;
    }
    EXPECT_FALSE(config_written()) << "the machine was started";
  }
  for (const char* flag : {"-version", "--version"}) {
    Result r = run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("pelion ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
  }
}

TEST_F(Headless, WithoutADisplayItSaysSoAndHowToRunHeadless) {
  Result r = run({"-m1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("there is no display"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-headless"), std::string::npos) << r.err;
  // The dummy video driver is a display that shows nothing, as before.
  r = run({"-m1", "-run", "0.1", "-exit"}, {"SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Headless needs no display at all.
  r = run({"-headless", "-m1", "-run", "0.1"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Headless, ScriptErrorsNameTheLineAndStopBeforeTheMachineStarts) {
  std::ofstream(path("s.txt")) << "# a comment\nwait READY\ndisk 0 missing.dsk\n";
  Result r = run({"-headless", "-script", "s.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("s.txt:3: cannot read 'missing.dsk'"), std::string::npos) << r.err;
  std::ofstream(path("t.txt")) << "screen\nfrobnicate\n";
  r = run({"-headless", "-script", "t.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("t.txt:2: unknown step 'frobnicate'"), std::string::npos) << r.err;
  r = run({"-headless", "-type", "{NOWHERE}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unknown key {NOWHERE}"), std::string::npos) << r.err;
  EXPECT_FALSE(config_written()) << "the machine was started";
}

// A program named at start: LD A,n then the exit trap (ED F6), or the misc
// trap's exit function (A = 1, ED 3C).
std::vector<std::uint8_t> exit_program(const std::vector<std::uint8_t>& code) {
  return pelion_support::load_module(code, 0x5200, 0x5200);
}

TEST_F(Headless, TheExitTrapEndsTheRunWithTheStatusInA) {
  struct Case {
    std::vector<std::uint8_t> code;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{0x3E, 7, 0xED, 0xF6}, {"-headless"}, 7},
      {{0x3E, 200, 0xED, 0xF6}, {"-headless"}, 200},
      {{0x3E, 0, 0xED, 0xF6}, {"-headless"}, 0},
      {{0x3E, 1, 0xED, 0x3C}, {"-headless"}, 0},
      // Scripted in a window: the same; unscripted in a window: 0 as ever.
      {{0x3E, 9, 0xED, 0xF6}, {"-run", "30"}, 9},
      {{0x3E, 9, 0xED, 0xF6}, {}, 0},
  };
  for (const Case& c : cases) {
    write("prog.cmd", exit_program(c.code));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-m1", "prog.cmd"});
    Result r = run(args, {"SDL_VIDEODRIVER=dummy"});
    EXPECT_EQ(r.status, c.status) << args[0] << " " << int(c.code[1]) << "\n" << r.err;
  }
}

TEST_F(Headless, AWaitThatNeverMatchesEndsWithStatusTwoAndLeavesTheImagesAlone) {
  // A blank single-density disk image in drive 0: 35 tracks of 10 sectors.
  std::vector<std::uint8_t> image(35 * 10 * 256, 0xE5);
  write("blank.dsk", image);
  struct stat before {};
  ASSERT_EQ(stat(path("blank.dsk").c_str(), &before), 0);
  Result r = run({"-headless", "-m1", "-disk0", "blank.dsk", "-steplog", "-run", "1", "-timeout",
                  "3", "-wait", "NEVER SHOWN", "-exit"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("\"NEVER SHOWN\" did not appear within 3 emulated seconds"),
            std::string::npos)
      << r.err;
  // The screen is printed: the built-in ROM's message.
  EXPECT_NE(r.out.find("You do not have a ROM image installed for Model 1"), std::string::npos)
      << r.out;
  // The run step ended at 1 s; the wait failed 3 emulated seconds later,
  // not before (no step logged after the run's).
  EXPECT_NE(r.err.find("step 1 (-run): T-states"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("step 2"), std::string::npos) << r.err;
  struct stat after {};
  ASSERT_EQ(stat(path("blank.dsk").c_str(), &after), 0);
  EXPECT_EQ(slurp(path("blank.dsk")), std::string(image.begin(), image.end()));
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Media and state steps: a disk put in shows in the state saved after it
// and is gone from the one saved after the eject; loading the first state
// (into a machine started as another model) brings back its T-state count.
TEST_F(Headless, DiskEjectAndStateSteps) {
  write("blank.dsk", std::vector<std::uint8_t>(35 * 10 * 256, 0xE5));
  Result r = run({"-headless", "-m1", "-run", "1", "-step", "disk 0 blank.dsk", "-step",
                  "state save s1.t8s", "-debugcmd", "dump", "-step", "eject 0", "-step",
                  "state save s2.t8s", "-exit"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("T-state counter: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string counter = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_NE(slurp(path("s1.t8s")).find("blank.dsk"), std::string::npos);
  EXPECT_EQ(slurp(path("s2.t8s")).find("blank.dsk"), std::string::npos);
  forget_config();
  r = run({"-headless", "-m3", "-step", "state load s1.t8s", "-debugcmd", "dump"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(counter + "\n"), std::string::npos) << counter << "\n" << r.out;
  // A state file that is not one: status 1.
  write("bad.t8s", {1, 2, 3});
  r = run({"-headless", "-m1", "-step", "state load bad.t8s"});
  EXPECT_EQ(r.status, 1) << r.err;
}

// The built-in ROM never reads the keyboard: the keys are never taken.
TEST_F(Headless, TypingAtAGuestThatNeverReadsTheKeyboardTimesOut) {
  Result r = run({"-headless", "-m1", "-timeout", "2", "-type",
                  "a\xE2\x82\xAC"
                  "b",
                  "-exit"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("-type: 1 character without a key on this keyboard skipped"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("-type: the guest did not take the keys within 2 emulated seconds"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("You do not have a ROM image"), std::string::npos) << r.out;
}

// Five runs of the same script give the same screen and the same T-state
// count at every step: on the Model I's built-in ROM, with the debugger's
// register dump (which shows the T-state counter) in the output too.
TEST_F(Headless, FiveRunsAreByteIdentical) {
  const std::vector<std::string> args = {"-headless", "-m1",     "-steplog",  "-run",
                                         "1.5",       "-screen", "-debugcmd", "dump",
                                         "-run",      "0.25",    "-debugcmd", "dump"};
  Result first = run(args);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_NE(first.out.find("You do not have a ROM image"), std::string::npos) << first.out;
  ASSERT_NE(first.out.find("T-state counter: "), std::string::npos) << first.out;
  for (int i = 1; i < 5; i++) {
    forget_config();
    Result again = run(args);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, first.out) << "run " << i + 1;
    EXPECT_EQ(again.err, first.err) << "run " << i + 1;
  }
}

// The date and time a Model 4 reset writes for its DOS (0x42CB: the marker
// A5, then seconds, minutes, hours, year - 1900 modulo 100, day, month) are
// those of -clock-start in any time zone, and the clock then runs with
// emulated time only.
TEST_F(Headless, ClockStartSetsTheResetDateCellsInAnyTimeZone) {
  const std::vector<std::string> args = {"-headless",           "-m4",       "-clock-start",
                                         "2024-05-01T09:30:07", "-debugcmd", "42cb / 7"};
  for (const char* tz : {"TZ=UTC", "TZ=America/New_York", "TZ=Asia/Kolkata"}) {
    forget_config();
    Result r = run(args, {tz});
    EXPECT_EQ(r.status, 0) << tz;
    EXPECT_NE(r.out.find("42cb:\ta5 07 1e 09 18 01 05 "), std::string::npos) << tz << "\n" << r.out;
  }
}

class HeadlessLsDos : public Headless {
 protected:
  std::string lsdos;
  void SetUp() override {
    Headless::SetUp();
    if (IsSkipped()) return;
    lsdos = std::string(PELION_TESTDATA) + "/lsdos631";
    if (access((lsdos + "/LD4-631.DSK").c_str(), R_OK) != 0) {
      GTEST_SKIP() << "no LS-DOS 6.3.1 images in " << lsdos;
    }
    // The guest may write to its disks: copies, so the originals stay.
    for (const char* name : {"LD4-631.DSK", "L631SYS.DSK"}) {
      std::system(("cp '" + lsdos + "/" + name + "' '" + dir + "/'").c_str());
    }
  }
};

TEST_F(HeadlessLsDos, BootTypeDirAndListTheDiskFiveTimesAlike) {
  const std::vector<std::string> args = {
      "-headless",   "-m4p",   "-disk0",       "LD4-631.DSK", "-disk1",
      "L631SYS.DSK", "-wait",  "LS-DOS Ready", "-type",       "DIR :1\\n",
      "-wait",       "Free =", "-screen",      "-exit",       "-steplog"};
  Result first = run(args);
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  EXPECT_NE(first.out.find("\nDrive :1  L631SYS    80 Cyl, DDEN, Free ="), std::string::npos)
      << first.out;
  // The screen step waits for the listing the header begins (the prompt and
  // the command have scrolled away by then).
  EXPECT_NE(first.out.find("BOOT4/ASM"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("LBDEVICE/ASM"), std::string::npos) << first.out;
  for (int i = 1; i < 5; i++) {
    // Fresh copies each time, as the first run had.
    for (const char* name : {"LD4-631.DSK", "L631SYS.DSK"}) {
      std::system(("cp '" + lsdos + "/" + name + "' '" + dir + "/'").c_str());
    }
    forget_config();
    Result again = run(args);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, first.out) << "run " << i + 1;
    EXPECT_EQ(again.err, first.err) << "run " << i + 1;
  }
}

TEST_F(HeadlessLsDos, InjectedProgramRunsAndItsOutputIsWaitedFor) {
  // LD A,@DSPLY; LD HL,msg; RST 28H; LD HL,0; RET; then the message.
  std::vector<std::uint8_t> code = {0x3E, 0x0A, 0x21, 0x0C, 0x52, 0xEF,
                                    0x21, 0x00, 0x00, 0xC9, 0x00, 0x00};
  for (char c : std::string("Hello, world")) code.push_back(static_cast<std::uint8_t>(c));
  code.push_back(0x0D);
  write("hello.cmd", exit_program(code));
  Result r = run({"-headless", "-m4p", "-disk0", "LD4-631.DSK", "-wait", "LS-DOS Ready", "-inject",
                  "hello.cmd", "-timeout", "10", "-wait", "Hello, world", "-screen", "-exit"});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("Hello, world\n"), std::string::npos) << r.out;
  // A program that never prints it: status 2 within the timeout.
  r = run({"-headless", "-m4p", "-disk0", "LD4-631.DSK", "-wait", "LS-DOS Ready", "-inject",
           "hello.cmd", "-timeout", "5", "-wait", "Goodbye", "-exit"});
  EXPECT_EQ(r.status, 2) << r.err;
}

}  // namespace
