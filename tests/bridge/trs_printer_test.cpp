// The printer: guest programs print two pages through the Model I printer
// address and through the Model III printer port into numbered files; the
// files hold exactly the text; closing the job starts the next number.
// The file is on disk at every line end, after two seconds of host time
// without output and on close.
#include "bridge/trs_printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asm/printer_model1.h"
#include "asm/printer_model3.h"
#include "asm/printer_sigterm.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "state/machine_fixture.h"
#include "support/support.h"
#include "trs.h"

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does, so a comparison
// with "" does not prove that the file exists. Binary mode keeps the bytes as they are on disk.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test a fresh folder and a printer of type 1, with no job open. The folder name and
// the type are globals that outlive a test, so TearDown puts the folder back and sets the type to
// 0.
class Printer : public pelion_test::Machine {
 protected:
  void SetUp() override {
    pelion_test::Machine::SetUp();
    set_program_name("pelion");
    char tmpl[] = "/tmp/pelion_prn_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::snprintf(saved_dir_, sizeof saved_dir_, "%s", trs_printer_dir);
    std::snprintf(trs_printer_dir, TRS_PATH_MAX, "%s/", dir_.c_str());
    trs_printer = 1;
    // Ends a job that may still be open, so that the first byte of the test opens a file in the
    // new folder.
    trs_printer_reset();
  }
  void TearDown() override {
    // The job is closed while its folder still exists and is still the one set.
    trs_printer_close();
    trs_printer = 0;
    std::snprintf(trs_printer_dir, TRS_PATH_MAX, "%s", saved_dir_);
    pelion_test::Machine::TearDown();
    std::error_code ec;
    // One test takes write permission away from the folder, and without it the entries could not
    // be removed. The error code overloads keep a failed cleanup from throwing.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::string file(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "trsprn%04d.txt", n);
    return dir_ + "/" + name;
  }
  // The cast matters where char is signed: the byte 0xFF is then handed on as 255 and not as -1.
  void print(const std::string& s) {
    for (char c : s) trs_printer_write(static_cast<unsigned char>(c));
  }

  // Runs a guest that prints `text` and stops.
  void run_guest(const std::vector<std::uint8_t>& code, const std::string& text) {
    // The code lies at 0x5000 and the text at 0x5100, so code longer than 256 bytes would be
    // overwritten by the text.
    pelion_support::load_guest(0x5000, code);
    for (std::size_t i = 0; i < text.size(); i++)
      mem_write(0x5100 + static_cast<int>(i), static_cast<unsigned char>(text[i]));
    mem_write(0x5100 + static_cast<int>(text.size()), 0);
    // The guest reports its end with 0xAA here. A value left by an earlier run would end the wait
    // before the guest had printed.
    mem_write(0x4FFF, 0);
    z80_state.pc.word = 0x5000;
    // Runs in slices of 20000 T-states and looks at the flag after each, giving up after 20
    // million.
    for (int i = 0; i < 1000 && mem_read(0x4FFF) != 0xAA; i++) pelion_test::run_tstates(20000);
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_EQ(mem_read(0x4FFF), 0xAA) << "the guest did not finish";
  }

  std::string dir_;
  char saved_dir_[TRS_PATH_MAX] = "";
};

// Two pages of 60 lines, each line ended by a carriage return and each
// page by a form feed.
std::string two_pages() {
  std::string text;
  for (int page = 1; page <= 2; page++) {
    for (int line = 1; line <= 60; line++) {
      text += "PAGE " + std::to_string(page) + " LINE " + std::to_string(line) + "\r";
    }
    text += "\f";
  }
  return text;
}

// Works on its own copy. Only carriage returns change, each into a newline; form feeds stay in the
// expected text.
std::string as_printed(std::string text) {
  for (char& c : text)
    if (c == '\r') c = '\n';
  return text;
}

// The printing guests: printer_model1.asm through the Model I's address,
// printer_model3.asm through the Model III's port.
constexpr auto& model1_printer = guest_printer_model1::bytes;
constexpr auto& model3_printer = guest_printer_model3::bytes;

TEST_F(Printer, GuestsPrintTwoPagesThroughTheModelIAddressAndTheModelIIIPort) {
  const std::string text = two_pages();
  power_on(1);
  run_guest(std::vector<std::uint8_t>(std::begin(model1_printer), std::end(model1_printer)), text);
  EXPECT_EQ(slurp(file(0)), as_printed(text)) << "on disk at the last page end";
  // The result 0 says that the job had a file. The next byte printed then opens number 1.
  EXPECT_EQ(trs_printer_reset(), 0);
  power_on(3);
  // The extra first line makes the two jobs differ, so text in the wrong file would be noticed.
  const std::string other = "SECOND JOB\r" + text;
  run_guest(std::vector<std::uint8_t>(std::begin(model3_printer), std::end(model3_printer)), other);
  EXPECT_EQ(trs_printer_reset(), 0);
  EXPECT_EQ(slurp(file(0)), as_printed(text)) << "the first job is left as it was";
  EXPECT_EQ(slurp(file(1)), as_printed(other));
  EXPECT_FALSE(std::filesystem::exists(file(2)));
}

TEST_F(Printer, APartLineIsWrittenOutAfterTwoSecondsOfHostTimeWithoutOutput) {
  // The fake clock is shared with other tests, so its value is kept and put back at the end.
  const std::uint32_t before = pelion_support::fake_ticks();
  pelion_support::set_fake_ticks(1000);
  print("LINE\rPART");
  EXPECT_EQ(slurp(file(0)), "LINE\n") << "written out at the line end";
  // The clock goes from 1000 to 2999, one millisecond short of the limit; the next step to 3000
  // makes it exactly two seconds.
  pelion_support::fake_delay(1999);
  trs_printer_poll();
  EXPECT_EQ(slurp(file(0)), "LINE\n");
  pelion_support::fake_delay(1);
  trs_printer_poll();
  EXPECT_EQ(slurp(file(0)), "LINE\nPART");
  // Writing out the part line did not end the job: these bytes go to the same file, right after
  // PART.
  print("MORE");
  trs_printer_close();
  EXPECT_EQ(slurp(file(0)), "LINE\nPARTMORE") << "written out when the job closes";
  trs_printer_close();  // again: nothing open, nothing happens
  pelion_support::set_fake_ticks(before);
}

TEST_F(Printer, ThePartLineOfARunningMachineReachesTheFileTwoSecondsLater) {
  power_on(1);
  const std::string text = "NO LINE END";
  run_guest(std::vector<std::uint8_t>(std::begin(model1_printer), std::end(model1_printer)), text);
  EXPECT_EQ(slurp(file(0)), "");
  // Three emulated seconds; the host clock of the fixture moves with the
  // machine's pacing.
  pelion_test::run_tstates(3 * 1774080);
  // The test never polls the printer itself, so running the machine must do it.
  EXPECT_EQ(slurp(file(0)), text);
}

TEST_F(Printer, EdgeCases) {
  struct Case {
    const char* what;
    void (*before)(const std::string& dir);
    int type;
    std::string printed;
    int number;            // the file it goes to, -1 none
    std::string contents;  // of that file
  };
  // Strings with a zero byte need the explicit length 4, or they would end at that byte. In the
  // fourth case 0 and 2 are taken, so the job gets 1. In the last, the link occupies 0 and must
  // not be followed, so its target keeps its text.
  const Case cases[] = {
      {"no printer", nullptr, 0, "AB\r", -1, ""},
      {"line ends", nullptr, 1, "AB\r\n", 0, "AB\n\n"},
      {"every byte as it is", nullptr, 1, std::string("\x00\x1b\xff\n", 4), 0,
       std::string("\x00\x1b\xff\n", 4)},
      {"lowest free number",
       [](const std::string& dir) {
         std::ofstream(dir + "/trsprn0000.txt") << "kept";
         std::ofstream(dir + "/trsprn0002.txt") << "kept";
       },
       1, "X\r", 1, "X\n"},
      {"a link is a name taken",
       [](const std::string& dir) {
         std::ofstream(dir + "/target") << "kept";
         std::filesystem::create_symlink(dir + "/target", dir + "/trsprn0000.txt");
       },
       1, "Y\r", 1, "Y\n"},
  };
  // The folder is emptied before each case, so numbering starts from 0 again unless the case puts
  // files there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      std::filesystem::remove(entry.path(), ec);
    if (c.before) c.before(dir_);
    trs_printer = c.type;
    testing::internal::CaptureStderr();
    print(c.printed);
    EXPECT_EQ(trs_printer_read(), 0x30);
    // Ends the job before its file is read and before the next case. The result is -1 when the job
    // had no file.
    EXPECT_EQ(trs_printer_reset(), c.number < 0 ? -1 : 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (c.number < 0) {
      EXPECT_TRUE(std::filesystem::is_empty(dir_));
    } else {
      EXPECT_EQ(slurp(file(c.number)), c.contents);
    }
    if (std::filesystem::exists(dir_ + "/target")) {
      EXPECT_EQ(slurp(dir_ + "/target"), "kept");
    }
    if (std::filesystem::exists(file(2))) {
      EXPECT_EQ(slurp(file(2)), "kept");
    }
  }
}

TEST_F(Printer, AFolderWhoseNamesWouldBeTooLongDropsTheOutputSilently) {
  // A folder name of 251 characters: "trsprn0000.txt" no longer fits in 259.
  std::snprintf(trs_printer_dir, TRS_PATH_MAX, "%s/%s/", dir_.c_str(),
                std::string(249 - dir_.size(), 'd').c_str());
  // The long folder is never created, so trying to open a file there would fail with a message. An
  // empty stderr shows that the name is given up before that.
  testing::internal::CaptureStderr();
  print("LOST\r");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(trs_printer_reset(), -1);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(Printer, AFolderThatCannotBeWrittenIsReportedForEachByteAndTheMachineGoesOn) {
  chmod(dir_.c_str(), 0555);
  // Root writes anyway: the check runs as nobody then.
  const pid_t pid = fork();
  if (pid == 0) {
    // Only the child gives up its rights; the parent still needs them to clean up. Status 77 tells
    // the parent to skip.
    if (!pelion_support::drop_root_to_nobody()) _exit(77);
    testing::internal::CaptureStderr();
    print("AB");
    const std::string err = testing::internal::GetCapturedStderr();
    // The message is expected twice for "AB", because the open is tried again for the second byte.
    const std::string one =
        "pelion ERROR: failed to open printer output file '" + file(0) + "': Permission denied\n";
    const bool ok = err == one + one && trs_printer_reset() == -1 && trs_printer_read() == 0x30;
    // Checks failing in the child would not reach the parent's test result, so the exit status
    // carries the verdict. _exit also keeps the child out of the fixture's TearDown.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become nobody";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// A program file (load module) of printer_sigterm.asm, whose code at 5200h
// prints the text without a line end and then loops.
pelion_support::Bytes print_and_wait_cmd() {
  const auto& code = guest_printer_sigterm::bytes;
  return pelion_support::load_module(pelion_support::Bytes(std::begin(code), std::end(code)),
                                     0x5200, 0x5200);
}

TEST_F(Printer, WhatWasPrintedIsInTheFileWhenPelionEndsOnSigterm) {
  if (pelion_test::program_missing()) GTEST_SKIP() << "pelion is not built: " << PELION_BINARY;
  pelion_support::write_file(dir_ + "/print.cmd", print_and_wait_cmd());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The program file is named without a folder on the command line, so the child must start in
    // its folder.
    if (chdir(dir_.c_str()) != 0) _exit(126);
    setenv("HOME", dir_.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // An ignored signal stays ignored across exec, so the default is restored first.
    signal(SIGTERM, SIG_DFL);
    const std::string printer_dir = dir_ + "/";
    execl(PELION_BINARY, PELION_BINARY, "-m1", "-printer", "text", "-printerdir",
          printer_dir.c_str(), "print.cmd", static_cast<char*>(nullptr));
    // Reached only when execl fails.
    _exit(127);
  }
  // The file is there from the first byte; the text is still unwritten.
  const std::string out = file(0);
  // Waits up to about 20 seconds, 2000 steps of 10 ms.
  for (int i = 0; i < 2000 && !std::filesystem::exists(out); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(out));
  kill(pid, SIGTERM);
  int status = 0;
  // waitpid with WNOHANG returns 0 while the child runs. On the last step the child is killed and
  // collected, so none is left behind; its status then fails the check below.
  for (int i = 0; i < 2000 && waitpid(pid, &status, WNOHANG) != pid; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (i == 1999) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  // True only for a process that exited by itself; one killed by SIGTERM fails here.
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(slurp(out), "PRINTED BEFORE SIGTERM");
}

}  // namespace
