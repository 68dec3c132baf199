// Run scripts and run options without a program: the step parser, script
// files with their line numbers, the command line, the time of
// -clock-start, and the guest clock that follows emulated time.
#include "core/trs_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/trs_host.h"
#include "core/trs_interrupt.h"

namespace {

// Each test gets a fresh directory of its own, removed with everything in it when the test ends.
// The one-byte disk.dsk in it gives steps that name an existing file something to find; its
// content plays no part here.
class ScriptFiles : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pelion_script_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/disk.dsk") << "x";
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string write(const char* name, const std::string& text) {
    std::string p = dir + "/" + name;
    // Binary mode keeps \r and NUL bytes as given. The temporary stream closes at the end of the
    // statement, so the text is in the file before the path is handed to a loader.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

TEST_F(ScriptFiles, EachStepParsesItsArguments) {
  struct Case {
    std::string line;
    trs_step_kind kind;
    std::string text;
    std::string args;
    double seconds;
    int number;
  };
  // The parser gets a default of 60 seconds, which shows up in type, wait and inject; steps
  // without a time limit have 0. A last number after wait is its limit ("Free = 12.5" gives "Free
  // =" and 12.5), while quotes keep it in the text ("Drive 1" stays whole with 60). The doubled
  // backslash is a backslash and an n in the script: text keeps the escape undecoded.
  const Case cases[] = {
      {"type DIR :1\\n", trs_step_kind::type, "DIR :1\\n", "", 60, 0},
      {"  type \"  x \"  ", trs_step_kind::type, "  x ", "", 60, 0},
      {"wait LS-DOS Ready", trs_step_kind::wait, "LS-DOS Ready", "", 60, 0},
      {"wait Free = 12.5", trs_step_kind::wait, "Free =", "", 12.5, 0},
      {"wait \"Drive 1\"", trs_step_kind::wait, "Drive 1", "", 60, 0},
      {"wait \"Drive 1\" 3", trs_step_kind::wait, "Drive 1", "", 3, 0},
      {"run 2.5", trs_step_kind::run, "", "", 2.5, 0},
      {"screen", trs_step_kind::screen, "", "", 0, 0},
      {"shot out.png", trs_step_kind::shot, "out.png", "", 0, 0},
      {"disk 1 " + dir + "/disk.dsk", trs_step_kind::disk, dir + "/disk.dsk", "", 0, 1},
      {"eject 7", trs_step_kind::eject, "", "", 0, 7},
      {"state save a.t8s", trs_step_kind::state_save, "a.t8s", "", 0, 0},
      {"state load " + dir + "/disk.dsk", trs_step_kind::state_load, dir + "/disk.dsk", "", 0, 0},
      {"debugcmd r pc 5200", trs_step_kind::debugcmd, "", "r pc 5200", 0, 0},
      {"exit", trs_step_kind::exit, "", "", 0, 0},
      {"exit 3", trs_step_kind::exit, "", "", 0, 3},
      {"inject " + dir + "/disk.dsk X :1", trs_step_kind::inject, dir + "/disk.dsk", "X :1", 60, 0},
  };
  for (const Case& c : cases) {
    trs_step s;
    std::string error;
    ASSERT_TRUE(trs_script_parse_line(c.line, 60, &s, &error)) << c.line << ": " << error;
    EXPECT_EQ(s.kind, c.kind) << c.line;
    EXPECT_EQ(s.text, c.text) << c.line;
    EXPECT_EQ(s.args, c.args) << c.line;
    // Exact comparison works because 60, 12.5, 2.5 and 3 all have exact binary forms.
    EXPECT_EQ(s.seconds, c.seconds) << c.line;
    EXPECT_EQ(s.number, c.number) << c.line;
  }
}

TEST_F(ScriptFiles, BadStepsSayWhatIsWrong) {
  struct Case {
    std::string line;
    std::string error;
  };
  // Messages are compared whole, so rewording one in the parser means changing it here. 8 and 256
  // are the first values past their ranges. A directory has its own case because it exists and yet
  // is no usable image.
  const Case cases[] = {
      {"typo x", "unknown step 'typo'"},
      {"type", "usage: type TEXT"},
      {"type {NOPE}", "type: unknown key {NOPE}"},
      {"wait", "usage: wait TEXT [SECONDS]"},
      {"run soon", "usage: run SECONDS"},
      {"run -1", "usage: run SECONDS"},
      {"screen now", "usage: screen"},
      {"disk 8 x", "usage: disk N FILE (N 0-7)"},
      {"disk 0 " + dir + "/none.dsk",
       "cannot read '" + dir + "/none.dsk': No such file or directory"},
      {"disk 0 " + dir, "cannot read '" + dir + "': is a directory"},
      {"eject", "usage: eject N (N 0-7)"},
      {"state keep x", "usage: state save FILE, state load FILE"},
      {"exit 256", "usage: exit [STATUS 0-255]"},
      {"inject", "usage: inject FILE [ARGS]"},
  };
  for (const Case& c : cases) {
    trs_step s;
    std::string error;
    EXPECT_FALSE(trs_script_parse_line(c.line, 60, &s, &error)) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
  }
  // Blank lines and comments are no steps and no errors.
  for (const char* line : {"", "   ", "# type x", "  # comment"}) {
    trs_step s;
    // Starting from "x" shows that the parser clears the message. A blank line and a fault both
    // return false, so the empty message is all that tells them apart.
    std::string error = "x";
    EXPECT_FALSE(trs_script_parse_line(line, 60, &s, &error)) << line;
    EXPECT_EQ(error, "") << line;
  }
}

TEST_F(ScriptFiles, AScriptFileNamesTheLineOfItsFault) {
  std::vector<trs_step> steps;
  std::string error;
  std::string good = write("good.txt", "# boot\n\nwait READY 5\r\ntype RUN\\n\nscreen");
  ASSERT_TRUE(trs_script_load(good.c_str(), 60, &steps, &error)) << error;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].where, good + ":3");
  EXPECT_EQ(steps[0].seconds, 5);
  EXPECT_EQ(steps[1].text, "RUN\\n");
  EXPECT_EQ(steps[2].where, good + ":5");

  std::string bad = write("bad.txt", "wait READY\n\nfly away\n");
  EXPECT_FALSE(trs_script_load(bad.c_str(), 60, &steps, &error));
  EXPECT_EQ(error, bad + ":3: unknown step 'fly'");
  // The length is needed because a plain literal would end at the NUL: 7 bytes for the first line,
  // then 6 for "wa", NUL, "it" and the newline.
  std::string binary = write("bin.txt", std::string("screen\nwa\0it\n", 13));
  EXPECT_FALSE(trs_script_load(binary.c_str(), 60, &steps, &error));
  EXPECT_EQ(error, binary + ":2: not a text line");
  EXPECT_FALSE(trs_script_load((dir + "/missing.txt").c_str(), 60, &steps, &error));
  EXPECT_EQ(error, "cannot read script '" + dir + "/missing.txt': No such file or directory");
}

TEST_F(ScriptFiles, CommandLineStepsKeepTheirOrderAndLeaveTheRest) {
  std::string script = write("s.txt", "screen\nrun 1\n");
  std::vector<std::string> args = {"pelion",      "-m4",   "-headless", "-wait",  "Ready 5",
                                   "-timeout",    "7",     "-wait",     "A",      "-script",
                                   script,        "-type", "x\\n",      "-disk0", "d.dsk",
                                   "-exitstatus", "4",     "-steplog",  "-step",  "eject 2"};
  // These pointers lead into the strings of args, and rest receives some of them, so args must
  // stay unchanged until the last use of either.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  trs_run_options o;
  std::vector<char*> rest;
  std::string error;
  ASSERT_TRUE(trs_run_options_parse(static_cast<int>(argv.size()), argv.data(), &o, &rest, &error))
      << error;
  EXPECT_TRUE(o.headless);
  EXPECT_TRUE(o.steplog);
  std::vector<std::string> left(rest.begin(), rest.end());
  EXPECT_EQ(left, (std::vector<std::string>{"pelion", "-m4", "-disk0", "d.dsk"}));
  // Two from -wait, two from the script's lines, and one each from -type, -exitstatus and -step;
  // -headless, -timeout and -steplog add none.
  ASSERT_EQ(o.steps.size(), 7u);
  // The whole -wait argument is the text, numbers included.
  EXPECT_EQ(o.steps[0].text, "Ready 5");
  // -timeout acts only on what follows it: this step came before it and keeps 60, the next -wait
  // gets 7.
  EXPECT_EQ(o.steps[0].seconds, 60);
  EXPECT_EQ(o.steps[1].seconds, 7);
  EXPECT_EQ(o.steps[2].kind, trs_step_kind::screen);
  EXPECT_EQ(o.steps[2].where, script + ":1");
  EXPECT_EQ(o.steps[3].kind, trs_step_kind::run);
  EXPECT_EQ(o.steps[4].text, "x\\n");
  EXPECT_EQ(o.steps[5].number, 4);
  EXPECT_EQ(o.steps[6].kind, trs_step_kind::eject);
  EXPECT_EQ(o.steps[6].number, 2);
}

TEST_F(ScriptFiles, BadRunOptionsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The option's name is put before the step parser's own message, hence "-type: type:" when both
  // name the same word.
  const Case cases[] = {
      {{"-wait"}, "-wait needs an argument"},
      {{"-timeout", "x"}, "-timeout: not a number of seconds: 'x'"},
      {{"-type", "{F9}"}, "-type: type: unknown key {F9}"},
      {{"-step", "hop"}, "-step: unknown step 'hop'"},
      {{"-clock-start", "2024-13-01T00:00"},
       "-clock-start: not a time of the form YYYY-MM-DDTHH:MM:SS: '2024-13-01T00:00'"},
      {{"-script", dir + "/none"},
       "cannot read script '" + dir + "/none': No such file or directory"},
  };
  for (const Case& c : cases) {
    // The program name fills argv[0], so the options under test begin at index 1.
    std::vector<std::string> args = {"pelion"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    trs_run_options o;
    std::vector<char*> rest;
    std::string error;
    EXPECT_FALSE(
        trs_run_options_parse(static_cast<int>(argv.size()), argv.data(), &o, &rest, &error))
        << c.args[0];
    EXPECT_EQ(error, c.error);
  }
}

TEST(ClockStart, IsoTimesAreWallClockSecondsInUtc) {
  struct Case {
    const char* text;
    long long seconds;  // -1: refused
  };
  // Accepted forms may leave out the seconds, use T, t or a space, and end in Z. 2000-03-01 is day
  // 11017, so 11017 * 86400 + 45296 = 951914096, which counts the leap day of 2000. Impossible
  // dates are refused, not rolled into the next month, as are other zone offsets and times before
  // 1970.
  const Case cases[] = {
      {"1970-01-01T00:00:00", 0},
      {"2000-03-01T12:34:56", 951914096},
      {"2000-03-01 12:34:56Z", 951914096},
      {"2024-02-29T23:59", 1709251140},
      {"1987-08-08t15:01:00", 555433260},
      {"2023-02-29T00:00", -1},
      {"2024-04-31T00:00", -1},
      {"2024-01-01T24:00", -1},
      {"2024-01-01", -1},
      {"2024-01-01T00:00:00+01:00", -1},
      {"1969-12-31T23:59:59", -1},
  };
  for (const Case& c : cases) {
    // No case expects 12345, so a parser that reports success without storing a time fails the
    // comparison.
    std::time_t t = 12345;
    const bool ok = trs_parse_iso_time(c.text, &t);
    EXPECT_EQ(ok, c.seconds >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(static_cast<long long>(t), c.seconds) << c.text;
    }
  }
}

TEST(ClockStart, TheGuestClockFollowsEmulatedTimeNotTheHost) {
  // The clock function and the emulated time are globals shared with other tests, so both are
  // saved here and put back at the end.
  const trs_host_time_func saved = trs_host_time;
  const std::uint64_t saved_us = trs_emulated_us;
  // A start other than 0 shows that the clock counts from the moment of the call: counted from 0,
  // the first reading would be 5 seconds too high.
  trs_emulated_us = 5'000'000;
  trs_clock_follow_emulation(951914096, true);
  EXPECT_EQ(trs_host_time(), 951914096);
  trs_emulated_us += 1'999'999;
  EXPECT_EQ(trs_host_time(), 951914097);  // whole seconds only
  // The odd microsecond completes the second left unfinished above: 1,999,999 + 3,600,000,001 =
  // 3,602,000,000, exactly 3602 seconds.
  trs_emulated_us += 3600'000'001ull;
  EXPECT_EQ(trs_host_time(), 951914096 + 3602);
  // The calendar is the time given, whatever the host's zone.
  setenv("TZ", "Asia/Kolkata", 1);
  // Makes the C library take up the new TZ. At five and a half hours ahead of UTC, a local-time
  // conversion would give 18:04 instead of 12:34.
  tzset();
  std::tm tm{};
  trs_host_breakdown(951914096, &tm);
  EXPECT_EQ(tm.tm_hour, 12);
  EXPECT_EQ(tm.tm_min, 34);
  EXPECT_EQ(tm.tm_mday, 1);
  unsetenv("TZ");
  tzset();
  trs_clock_follow_emulation(0, false);
  // Put back after following is switched off, so the saved function stands whatever that call
  // leaves in the pointer.
  trs_host_time = saved;
  trs_emulated_us = saved_us;
}

}  // namespace
