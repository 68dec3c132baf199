// SETTIME, HOSTDIR and HOSTCD on LS-DOS 6.3.1, and every utility's usage
// line when called wrongly.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "bridge/trs_imp_exp.h"
#include "core/trs_interrupt.h"
#include "guest/guest_fixture.h"
#include "machine/trs_memory.h"

namespace {

using namespace guest_test;
using lsdos_test::run_command;

// ---------------------------------------------------------------------------
// SETTIME

std::time_t fake_now;
// Stands in for the host's clock through trs_host_time and stays at the chosen moment however long
// the test runs.
std::time_t fake_time() {
  return fake_now;
}

struct Moment {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  int year, month, day, hour, minute, second;
  const char* date;  // the day as LS-DOS's DATE then shows it; "" when refused
};

// GoogleTest finds this by the parameter's type and prints the name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const Moment& m, std::ostream* os) {
  *os << m.name;
}

// trs_host_time is global, so the earlier function is kept in saved_ and put back after each
// moment; otherwise later tests in the same process would see the fake clock.
class SetTime : public Guest, public ::testing::WithParamInterface<Moment> {
 protected:
  void SetUp() override {
    Guest::SetUp();
    saved_ = trs_host_time;
  }
  void TearDown() override {
    trs_host_time = saved_;
    Guest::TearDown();
  }
  trs_host_time_func saved_ = nullptr;
};

// The host's local time, read through the clock trap, becomes LS-DOS's:
// TIME and DATE show it. DATE works the weekday out afresh, so the one
// SETTIME stores is read from LS-DOS's date bytes (DATE$, at 33H: year -
// 1900, day, month, day of the year from 1 in 9 bits, weekday from 1 for
// Sunday in bits 1-3 of the fifth byte).
TEST_P(SetTime, TimeAndDateShowTheHostsClock) {
  const Moment& m = GetParam();
  std::tm local{};
  // std::tm counts years from 1900 and months from 0.
  local.tm_year = m.year - 1900;
  local.tm_mon = m.month - 1;
  local.tm_mday = m.day;
  local.tm_hour = m.hour;
  local.tm_min = m.minute;
  local.tm_sec = m.second;
  // -1 lets mktime find out whether summer time applies; a fixed value could shift the hour.
  local.tm_isdst = -1;
  // mktime reads the fields as local time, so the guest should see the same date and hour in
  // whatever time zone the host is set to.
  fake_now = std::mktime(&local);
  trs_host_time = fake_time;
  boot(copy_image("LD4-631.DSK"), "");
  const std::string out = run_utility("settime.cmd", "");
  // A refused date ends the test here, since no time was set that TIME or DATE could show.
  if (*m.date == '\0') {
    EXPECT_EQ(out, "The host's date lies outside 1980-2079, which LS-DOS keeps\n");
    return;
  }
  char set[64];
  std::snprintf(set, sizeof set, "Date and time set from the host: %02d/%02d/%02d %02d:%02d:%02d\n",
                m.month, m.day, m.year % 100, m.hour, m.minute, m.second);
  EXPECT_EQ(out, set);
  std::tm want{};
  // Supplies the day of the year and the weekday, which the table does not give.
  localtime_r(&fake_now, &want);
  const int yday = want.tm_yday + 1;
  EXPECT_EQ(mem_read(0x33), m.year - 1900);
  EXPECT_EQ(mem_read(0x34), m.day);
  EXPECT_EQ(mem_read(0x35), m.month);
  EXPECT_EQ(mem_read(0x36), yday & 0xFF);
  // December 31, 1999 is day 365, or 16DH, and a Friday. 36H then holds 6DH, and the low half of
  // 37H holds the ninth bit, 1, with weekday 6 shifted left once: 0DH.
  EXPECT_EQ(mem_read(0x37) & 0x0F, (yday >> 8) | (want.tm_wday + 1) << 1);
  // The guest's clock runs on from there in emulated time: a second or two.
  const std::string time = run_command("time", 10);
  int h = -1, min = -1, s = -1;
  ASSERT_EQ(std::sscanf(time.c_str(), "%d:%d:%d", &h, &min, &s), 3) << time;
  const int shown = h * 3600 + min * 60 + s;
  const int set_at = m.hour * 3600 + m.minute * 60 + m.second;
  EXPECT_GE(shown, set_at) << time;
  // No moment in the table is within two seconds of midnight, so the seconds of the day can be
  // compared without a wrap.
  EXPECT_LE(shown, set_at + 2) << time;
  const std::string date = run_command("date", 10);
  EXPECT_NE(date.find(m.date), std::string::npos) << date;
}

// The first and last days LS-DOS accepts, and the days just outside them, fix both limits. Two
// leap days include 2000, a century year that has one. DATE pads the day to two places, hence the
// two spaces in "Jan  1, 1980".
INSTANTIATE_TEST_SUITE_P(
    Moments, SetTime,
    ::testing::Values(Moment{"LeapDay", 2024, 2, 29, 13, 45, 30, "Feb 29, 2024"},
                      Moment{"EndOfCentury", 1999, 12, 31, 12, 0, 0, "Dec 31, 1999"},
                      Moment{"FirstDay", 1980, 1, 1, 0, 0, 5, "Jan  1, 1980"},
                      Moment{"LeapDay2000", 2000, 2, 29, 8, 9, 10, "Feb 29, 2000"},
                      Moment{"LastYear", 2079, 12, 31, 23, 59, 0, "Dec 31, 2079"},
                      Moment{"TooEarly", 1979, 12, 31, 12, 0, 0, ""},
                      Moment{"TooLate", 2080, 1, 1, 12, 0, 0, ""}),
    [](const ::testing::TestParamInfo<Moment>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// HOSTDIR and HOSTCD

void touch(const std::string& p) {
  lsdos_test::write_file(p, {'x'});
}

TEST_F(Guest, HostDirListsSortedInColumns) {
  std::filesystem::create_directory(path("listing"));
  std::filesystem::create_directory(path("listing/c"));
  const std::string long_name(40, 'n');
  // Created out of order on purpose. The listing sorts by character code, so Zeta comes before
  // a.bin, and the folder c is listed like a file. Columns are 16 wide; after four names the
  // 40-letter one no longer fits on an 80-column row and gets its own.
  for (const std::string n : {"b.txt", "a.bin", "Zeta", long_name.c_str()}) {
    touch(path("listing/" + n));
  }
  boot(copy_image("LD4-631.DSK"), "");
  EXPECT_EQ(run_utility("hostdir.cmd", "listing"),
            "Host folder: listing\n"
            "Zeta            a.bin           b.txt           c\n" +
                long_name + "\n5 names\n");
  // Without a folder: the current one, named in full.
  const std::string here = run_utility("hostdir.cmd", "");
  // Only the first row is compared in full, because the test folder also holds the disk image.
  EXPECT_EQ(here.substr(0, here.find('\n')), "Host folder: " + dir_);
  EXPECT_NE(here.find("listing"), std::string::npos) << here;
  EXPECT_EQ(run_utility("hostdir.cmd", "nosuch"), "nosuch: No such file or directory\n");
}

TEST_F(Guest, HostCdChangesTheFolderImportReadsFrom) {
  std::filesystem::create_directory(path("sub"));
  touch(path("sub/inside.txt"));
  boot_with_data_disk();
  // With safe mode on, the change is refused. The test checks the guest's message, the unchanged
  // host folder and the emulator's own message, which goes to stderr and so is read with
  // console().
  trs_emtsafe = 1;
  EXPECT_EQ(run_utility("hostcd.cmd", "sub"),
            "sub: Permission denied\n"
            "The emulator traps are in safe mode: pelion -noemtsafe allows this\n");
  EXPECT_EQ(std::filesystem::current_path(), dir_);
  EXPECT_NE(console().find("emt_chdir: potentially dangerous emulator trap blocked"),
            std::string::npos);
  trs_emtsafe = 0;
  EXPECT_EQ(run_utility("hostcd.cmd", "nosuch"), "nosuch: No such file or directory\n");
  EXPECT_EQ(run_utility("hostcd.cmd", "sub"), "Host folder: " + dir_ + "/sub\n");
  // The trap moves the whole test process, not just the guest. TearDown returns to the folder
  // saved in SetUp.
  EXPECT_EQ(std::filesystem::current_path(), dir_ + "/sub");
  // inside.txt exists only in sub, so the import works only if relative names now start there.
  // touch wrote a single byte, hence the count.
  EXPECT_EQ(run_utility("import.cmd", "inside.txt :1"), "Imported 1 bytes to INSIDE/TXT:1\n");
}

// ---------------------------------------------------------------------------
// Usage lines

struct Misuse {
  const char* name;
  const char* utility;
  const char* args;
  const char* usage;
};

void PrintTo(const Misuse& m, std::ostream* os) {
  *os << m.name;
}

class Usage : public Guest, public ::testing::WithParamInterface<Misuse> {};

// The whole output is compared, so a utility that writes anything besides its usage line fails.
// Drive 1 is left without a disk, as these calls should end at their arguments.
TEST_P(Usage, WrongCallsShowTheUsageLine) {
  const Misuse& m = GetParam();
  boot(copy_image("LD4-631.DSK"), "");
  EXPECT_EQ(run_utility(m.utility, m.args), std::string(m.usage) + "\n");
}

constexpr const char* IMPORT_USAGE = "Usage: IMPORT host-file [guest-filespec] [(TEXT)]";
constexpr const char* EXPORT_USAGE = "Usage: EXPORT guest-filespec [host-file] [(TEXT,REPLACE)]";

// REPLACE belongs to EXPORT alone, so IMPORT must refuse it. IMPORT forms a missing guest name
// from the host name, as random.bin gives RANDOM/BIN, but .profile has nothing before its dot to
// use. The last case runs the driver directly instead of through SYSTEM.
INSTANTIATE_TEST_SUITE_P(
    Calls, Usage,
    ::testing::Values(
        Misuse{"ImportNothing", "import.cmd", "", IMPORT_USAGE},
        Misuse{"ImportThreeNames", "import.cmd", "a b/c:1 d", IMPORT_USAGE},
        Misuse{"ImportUnknownOption", "import.cmd", "a (binary)", IMPORT_USAGE},
        Misuse{"ImportUnclosedOptions", "import.cmd", "a (text", IMPORT_USAGE},
        Misuse{"ImportExportsOption", "import.cmd", "a (replace)", IMPORT_USAGE},
        Misuse{"ImportNoGuestNameInHostName", "import.cmd", ".profile", IMPORT_USAGE},
        Misuse{"ExportNothing", "export.cmd", "", EXPORT_USAGE},
        Misuse{"ExportUnknownOption", "export.cmd", "a/b:1 c (text,zap)", EXPORT_USAGE},
        Misuse{"SetTimeWithArguments", "settime.cmd", "12:00:00", "Usage: SETTIME"},
        Misuse{"HostCdNothing", "hostcd.cmd", "", "Usage: HOSTCD host-folder"},
        Misuse{"HostCdTwoFolders", "hostcd.cmd", "a b", "Usage: HOSTCD host-folder"},
        Misuse{"HostDirTwoFolders", "hostdir.cmd", "a b", "Usage: HOSTDIR [host-folder]"},
        Misuse{"DriverRunAsAProgram", "phard.dct", "", "Usage: SYSTEM (DRIVE=d,DRIVER=\"PHARD\")"}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return info.param.name; });

}  // namespace
