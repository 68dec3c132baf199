/*
 * Runs programs under an emulated LS-DOS and collects what they print. A test boots a disk; the
 * fixture steps the machine until the DOS takes a program, hands it over, runs on until the DOS
 * waits for a line again, and cuts the new rows out of the screen. SetUp and TearDown bracket this
 * with process-wide state: working directory, stderr capture and trap safe mode. Time limits count
 * emulated T-states, so the host's speed does not change them.
 */
#include "guest/guest_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/trs_imp_exp.h"
#include "bridge/trs_inject.h"
#include "core/z80.h"
#include "lsdos/lsdos_image.h"
#include "machine/trs_memory.h"
#include "state/machine_fixture.h"
#include "storage/trs_mkdisk.h"
#include "support/support.h"

namespace guest_test {

namespace {

constexpr int CFLAG = 0x006C;  // LS-DOS: bit 2 while its interpreter waits for a line
constexpr std::uint64_t SLICE = 2000;

std::uint64_t tstates(double seconds) {
  return static_cast<std::uint64_t>(seconds * 1e6 * z80_state.clockMHz);
}

std::string saved_cwd;

}  // namespace

std::string utility(const std::string& name) {
  return std::string(PELION_SOURCE_DIR) + "/guest/" + name;
}

// Only a lower-case .jv3 ending selects JV3; LD4-631.DSK is read as DMK. When the sectors cannot
// be read, the file lookup is not tried.
bool disk_file(const std::string& image, const std::string& name, Bytes* out, std::string* why) {
  const bool jv3 = image.size() > 4 && image.substr(image.size() - 4) == ".jv3";
  lsdos_test::SectorMap sectors;
  return lsdos_test::image_sectors(
             lsdos_test::read_file(image),
             jv3 ? lsdos_test::ImageFormat::JV3 : lsdos_test::ImageFormat::DMK, &sectors, why) &&
         lsdos_test::lsdos_file(sectors, name, out, why);
}

std::string Guest::boot_with_data_disk() {
  system_ = copy_image("LD4-631.DSK");
  // Byte 0 of a DMK header is its write-protect flag; 00 lets LS-DOS write to the copy.
  lsdos_test::poke(system_, 0, 0x00);
  const std::string data = path("data.dmk");
  EXPECT_EQ(trs_create_blank_dmk(data.c_str(), 2, 2, 0, 0), 0);
  boot(system_, data);
  const std::string out =
      lsdos_test::run_command("format :1 (q=n,abs,name=\"DATA\",cyl=40,dden)", 90);
  EXPECT_NE(out.find("Formatting complete"), std::string::npos) << out;
  return data;
}

void Guest::SetUp() {
  lsdos_test::LsDos::SetUp();
  // Leaving here keeps capturing_ false, so TearDown does not fetch a capture that never began.
  if (IsSkipped() || HasFatalFailure()) return;
  trs_emtsafe = 1;
  saved_cwd = std::filesystem::current_path().string();
  // Host names on LS-DOS's 79-character command line stay short.
  std::filesystem::current_path(dir_);
  testing::internal::CaptureStderr();
  capturing_ = true;
}

void Guest::TearDown() {
  if (capturing_) testing::internal::GetCapturedStderr();
  capturing_ = false;
  trs_emtsafe = 1;
  if (!saved_cwd.empty()) std::filesystem::current_path(saved_cwd);
  lsdos_test::LsDos::TearDown();
}

std::string Guest::console() {
  // Fetching the text ends the capture, so it is added to console_ and a new capture begins.
  if (capturing_) {
    console_ += testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
  }
  return console_;
}

std::string Guest::inject(const std::string& file, const std::string& args, double seconds) {
  const std::uint64_t start = z80_state.t_count;
  while (!trs_inject_ready()) {
    if (z80_state.t_count - start >= tstates(5)) {
      ADD_FAILURE() << "LS-DOS never took a program at its prompt:\n" << lsdos_test::screen();
      return "";
    }
    // One instruction at a time, so the program is handed over at the first point where it can be.
    pelion_test::run_instructions(1);
  }
  if (trs_inject_cmd(file.c_str(), args.c_str()) != 0) {
    ADD_FAILURE() << "inject refused " << file << ": " << console();
    return "";
  }
  if (!wait_for_prompt(seconds)) {
    ADD_FAILURE() << file << " " << args << " did not end within " << seconds
                  << " emulated seconds:\n"
                  << lsdos_test::screen();
    return "";
  }
  return output_since_prompt();
}

bool wait_for_prompt(double seconds) {
  const std::uint64_t start = z80_state.t_count;
  while ((mem_read(CFLAG) & 0x04) == 0) {
    if (z80_state.t_count - start >= tstates(seconds)) return false;
    pelion_test::run_tstates(SLICE);
  }
  lsdos_test::run_seconds(0.1);  // the prompt's line settles
  return true;
}

// Searches upward from the bottom row. With prompts in rows 5 and 9 and row 8 blank, last becomes
// 8 and rows 6 and 7 are returned. Without a prompt the result is empty.
std::string output_since_prompt() {
  int last = -1, before = -1;
  for (int r = 23; r >= 0; r--) {
    if (lsdos_test::screen_row(r) == "LS-DOS Ready") {
      if (last < 0) {
        last = r;
      } else {
        before = r;
        break;
      }
    }
  }
  // LS-DOS starts its prompt on a new line: the blank row before it is its.
  while (last - 1 > before && lsdos_test::screen_row(last - 1).empty()) last--;
  std::string out;
  for (int r = before + 1; r < last; r++) out += lsdos_test::screen_row(r) + "\n";
  return out;
}

}  // namespace guest_test
