#include "lsdos/lsdos_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "storage/trs_disk.h"
#include "support/support.h"
#include "trs.h"

namespace lsdos_test {

namespace {

constexpr int COLUMNS = 80;
constexpr int ROWS = 24;
constexpr std::uint64_t SLICE = 20000;  // T-states between looks at the screen
// LS-DOS scans the keyboard 30 times a second; a key held this long is seen
// by a scan and released well before its auto-repeat (0.73 s).
constexpr double KEY_HOLD = 0.04;
// After "LS-DOS Ready" the system still finishes its start-up and reads the
// keyboard for its own start-up keys (D for DEBUG, ENTER): a user types later.
constexpr double BOOT_SETTLE = 0.5;

std::uint64_t tstates(double seconds) {
  return static_cast<std::uint64_t>(seconds * 1e6 * z80_state.clockMHz);
}

// Runs until the queued key changes have reached the guest's keyboard, then
// holds the new state long enough for the guest's scans.
void settle_keys() {
  for (int guard = 0; key_queue_entries > 0 && guard < 10000; guard++) {
    pelion_test::run_tstates(SLICE);
  }
  EXPECT_EQ(key_queue_entries, 0) << "the guest stopped reading the keyboard";
  run_seconds(KEY_HOLD);
}

}  // namespace

std::string lsdos_dir() {
  return std::string(PELION_TESTDATA) + "/lsdos631";
}

void poke(const std::string& path, long offset, std::uint8_t value) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.put(static_cast<char>(value));
  ASSERT_TRUE(f.good()) << "cannot change " << path;
}

void LsDos::SetUp() {
  if (!std::filesystem::is_regular_file(lsdos_dir() + "/LD4-631.DSK") ||
      !std::filesystem::is_regular_file(lsdos_dir() + "/L631SYS.DSK")) {
    GTEST_SKIP() << "LS-DOS 6.3.1 images not found in " << lsdos_dir();
  }
  pelion_test::Machine::SetUp();
  timer_overclock = 0;  // real speed, paced by the fake host clock
  char tmpl[] = "/tmp/pelion_lsdos_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  for (int d = 0; d < NDRIVES; d++) {
    trs_disk_remove(d);
    trs_disk_setsize(d, 5);
  }
}

void LsDos::TearDown() {
  for (int d = 0; d < NDRIVES; d++) trs_disk_remove(d);
  clear_key_queue();
  for (int& row : keystate) row = 0;
  pelion_test::Machine::TearDown();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string LsDos::copy_image(const std::string& name) {
  const std::string p = path(name);
  write_file(p, read_file(lsdos_dir() + "/" + name));
  return p;
}

void LsDos::boot(const std::string& drive0, const std::string& drive1, const std::string& until) {
  if (!drive0.empty()) trs_disk_insert(0, drive0.c_str());
  if (!drive1.empty()) trs_disk_insert(1, drive1.c_str());
  power_on(5);
  const std::uint64_t start = z80_state.t_count;
  const bool shown = run_until_text(until, 30);
  boot_seconds_ = static_cast<double>(z80_state.t_count - start) / tstates(1);
  ASSERT_TRUE(shown) << "no \"" << until << "\" on the screen:\n" << screen();
  run_seconds(BOOT_SETTLE);
}

std::string screen_row(int r) {
  std::string s;
  for (int c = 0; c < COLUMNS; c++) {
    const std::uint8_t ch = video[r * COLUMNS + c];
    s.push_back(ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : ' ');
  }
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string screen() {
  std::string s;
  for (int r = 0; r < ROWS; r++) s += screen_row(r) + "\n";
  return s;
}

bool run_until_text(const std::string& text, double seconds) {
  const std::uint64_t start = z80_state.t_count;
  const std::uint64_t limit = tstates(seconds);
  for (;;) {
    if (screen().find(text) != std::string::npos) return true;
    if (z80_state.t_count - start >= limit) return false;
    pelion_test::run_tstates(SLICE);
  }
}

void run_seconds(double seconds) {
  pelion_test::run_tstates(tstates(seconds));
}

void type(const std::string& text) {
  for (char ch : text) {
    const int code = static_cast<unsigned char>(ch);
    trs_xlate_keysym(code);
    settle_keys();
    trs_xlate_keysym(code | TK_RELEASE);
    settle_keys();
  }
}

std::string run_command(const std::string& line, double seconds) {
  type(line + "\r");
  // The command's echo is the last row that holds it; LS-DOS is done when its
  // prompt shows below that.
  auto output = [&](std::string* out) {
    int echo = -1;
    for (int r = ROWS - 1; r >= 0 && echo < 0; r--) {
      if (screen_row(r) == line) echo = r;
    }
    for (int r = echo + 1; echo >= 0 && r < ROWS; r++) {
      if (screen_row(r) == "LS-DOS Ready") {
        out->clear();
        for (int k = echo + 1; k < r; k++) *out += screen_row(k) + "\n";
        return true;
      }
    }
    return false;
  };
  const std::uint64_t start = z80_state.t_count;
  std::string out;
  while (!output(&out)) {
    if (z80_state.t_count - start >= tstates(seconds)) {
      ADD_FAILURE() << "\"" << line << "\" did not end within " << seconds << " emulated seconds:\n"
                    << screen();
      return "";
    }
    pelion_test::run_tstates(SLICE);
  }
  return out;
}

std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace lsdos_test
