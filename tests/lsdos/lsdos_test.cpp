// LS-DOS 6.3.1, run from its real disks on a Model 4P with the built-in boot
// ROM: booting, directories, FORMAT and COPY onto blank images made by
// pelion, the clock against the host's, and write-protected disks. What the
// system writes is checked on the screen and, decoded by the test's own
// reader, in the image files.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "lsdos/lsdos_fixture.h"
#include "lsdos/lsdos_image.h"
#include "state/machine_fixture.h"
#include "storage/trs_mkdisk.h"

namespace {

using namespace lsdos_test;

constexpr const char* SYSTEM_DISK = "LD4-631.DSK";  // DMK, write-protected
constexpr const char* DATA_DISK = "L631SYS.DSK";    // JV3, writable
constexpr long JV3_WRITE_PROTECT = 0x21FF;          // 0x00 protects, 0xFF allows writes

// ---------------------------------------------------------------------------
// Booting

struct BootCase {
  const char* name;
  const char* disk;
  std::vector<std::string> rows;  // shown on the screen, in this order
};

void PrintTo(const BootCase& c, std::ostream* os) {
  *os << c.name;
}

class LsDosBoot : public LsDos, public ::testing::WithParamInterface<BootCase> {};

TEST_P(LsDosBoot, BuiltInRomBootsTheDisk) {
  const BootCase& c = GetParam();
  const std::string disk = copy_image(c.disk);
  const Bytes before = read_file(disk);
  boot(disk, "", c.rows.back());
  // A real machine shows the prompt within about 10 s.
  EXPECT_LT(boot_seconds_, 10.0);
  const std::string text = screen();
  std::size_t at = 0;
  for (const std::string& row : c.rows) {
    at = text.find(row, at);
    EXPECT_NE(at, std::string::npos) << "\"" << row << "\" missing:\n" << text;
  }
  EXPECT_EQ(read_file(disk), before) << "booting only reads";
}

INSTANTIATE_TEST_SUITE_P(
    Disks, LsDosBoot,
    ::testing::Values(BootCase{"SystemDisk",
                               SYSTEM_DISK,
                               {"LS-DOS 06.03.01 - Copyright 1986/90 MISOSYS, Inc.",
                                "All Rights Reserved.", "LS-DOS Ready"}},
                      BootCase{"DataDisk", DATA_DISK, {"Cannot boot, DATA DISK!"}}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// DIR of the data disk

TEST_F(LsDos, DirListsTheDataDisk) {
  const std::string data = copy_image(DATA_DISK);
  boot(copy_image(SYSTEM_DISK), data);
  type("dir :1\r");
  // The listing stops when the screen is full: the first page holds the
  // header and 19 files.
  ASSERT_TRUE(run_until_text("LBDEVICE/ASM", 10)) << screen();
  run_seconds(1);
  const std::string first = screen();
  EXPECT_NE(squeeze(first).find("\nDrive :1 L631SYS 80 Cyl, DDEN, Free = 0.00K / 720.00K, Date "
                                "03-Dec-95\n"),
            std::string::npos)
      << first;
  EXPECT_NE(squeeze(first).find("\nFilespec MOD Attr Prot LRL #Recs EOF File Size Ext Mod "
                                "Date Time\n"),
            std::string::npos)
      << first;
  const char* const page[] = {"BOOT4",    "CERVLOGO", "CLOCKS",  "COPYCOM", "DODVR",
                              "FDCDVR",   "FILPOSN",  "IODVR",   "KIDVR",   "LBATTRIB",
                              "LBAUTO",   "LBBUILD",  "LBCOPY",  "LBCOPYA", "LBCOPYB",
                              "LBCREATE", "LBDATE",   "LBDEBUG", "LBDEVICE"};
  std::size_t at = 0;
  for (const char* name : page) {
    at = first.find(std::string("\n") + name + "/ASM ", at);
    EXPECT_NE(at, std::string::npos) << name << "/ASM missing or out of order:\n" << first;
  }
  EXPECT_EQ(first.find("LBLINK/ASM"), std::string::npos) << "no pause after the first page";
  // A key shows the next page, until the summary and the prompt.
  bool summary = false;
  for (int pages = 0; pages < 5 && !summary; pages++) {
    type(" ");
    summary = run_until_text("files of", 1);
  }
  ASSERT_TRUE(summary) << screen();
  run_seconds(1);
  const std::string end = squeeze(screen());
  const std::size_t total = end.find("\n 70 files of 72 selected, 709.50K\n");
  EXPECT_NE(total, std::string::npos) << end;
  EXPECT_NE(end.find("\nLS-DOS Ready\n", total), std::string::npos) << end;
  EXPECT_EQ(read_file(data), read_file(lsdos_dir() + "/" + DATA_DISK));
}

// ---------------------------------------------------------------------------
// FORMAT and COPY onto a blank image

struct FormatCase {
  const char* name;
  const char* file;
  ImageFormat format;
  const char* density;  // FORMAT's parameter
  const char* free;     // DIR's "Free = " after the copies
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class LsDosFormat : public LsDos, public ::testing::WithParamInterface<FormatCase> {};

// Files of the system disk that the system lets a user copy, of 1, 58 and 86
// sectors, one of them with records of 1 byte.
const char* const COPIED[] = {"SYSTEM/JCL", "MODELA/III", "DOS/HLP"};

TEST_P(LsDosFormat, FormatCopyAndDirOnABlankImage) {
  const FormatCase& c = GetParam();
  const std::string system = copy_image(SYSTEM_DISK);
  poke(system, 0, 0x00);  // a writable system disk, which COPY only reads
  const Bytes system_before = read_file(system);
  const std::string blank = path(c.file);
  ASSERT_EQ(c.format == ImageFormat::JV3 ? trs_create_blank_jv3(blank.c_str())
                                         : trs_create_blank_dmk(blank.c_str(), 2, 2, 0, 0),
            0);
  boot(system, blank);

  std::string out =
      run_command(std::string("format :1 (q=n,abs,name=\"PELION\",cyl=40,") + c.density + ")", 90);
  EXPECT_NE(out.find("Formatting complete"), std::string::npos) << out;
  for (const char* f : COPIED) {
    const std::string name(f);
    out = run_command("copy " + name + ":0 :1", 30);
    EXPECT_NE(out.find("Copying: " + name + ":0 to " + name + ":1"), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
  }
  out = run_command("dir :1 (i)", 10);  // MODELA/III is invisible
  EXPECT_NE(squeeze(out).find(std::string("Drive :1 PELION 40 Cyl, ") +
                              (c.density == std::string("sden") ? "SDEN" : "DDEN") +
                              ", Free = " + c.free),
            std::string::npos)
      << out;
  for (const char* f : COPIED) EXPECT_NE(out.find(std::string("\n") + f + " "), std::string::npos);
  EXPECT_NE(squeeze(out).find(" 3 files of "), std::string::npos) << out;
  // Read back through LS-DOS.
  out = run_command("list system/jcl:1", 10);
  EXPECT_NE(out.find("system(drive=2,enable)"), std::string::npos) << out;

  // Read back from the image by the test's own decoder.
  SectorMap original, copy;
  std::string why;
  ASSERT_TRUE(
      image_sectors(read_file(lsdos_dir() + "/" + SYSTEM_DISK), ImageFormat::DMK, &original, &why))
      << why;
  ASSERT_TRUE(image_sectors(read_file(blank), c.format, &copy, &why)) << why;
  for (const char* f : COPIED) {
    SCOPED_TRACE(f);
    Bytes want, got;
    ASSERT_TRUE(lsdos_file(original, f, &want, &why)) << why;
    ASSERT_TRUE(lsdos_file(copy, f, &got, &why)) << why;
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the copy's bytes differ";
  }
  EXPECT_EQ(read_file(system), system_before) << "the source disk was written";
}

INSTANTIATE_TEST_SUITE_P(
    Blanks, LsDosFormat,
    ::testing::Values(
        FormatCase{"Jv3DoubleDensity", "blank.jv3", ImageFormat::JV3, "dden", "135.00K / 180.00K"},
        FormatCase{"DmkDoubleDensity", "blank.dmk", ImageFormat::DMK, "dden", "135.00K / 180.00K"},
        FormatCase{"DmkSingleDensity", "blank.dmk", ImageFormat::DMK, "sden", "57.50K / 100.00K"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The clock

// The first time of day "12:34:56" in the text, in seconds; -1 for none.
int seconds_of(const std::string& text) {
  auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  auto two = [&](std::size_t i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); };
  for (std::size_t i = 0; i + 8 <= text.size(); i++) {
    if (digit(i) && digit(i + 1) && text[i + 2] == ':' && digit(i + 3) && digit(i + 4) &&
        text[i + 5] == ':' && digit(i + 6) && digit(i + 7)) {
      return two(i) * 3600 + two(i + 3) * 60 + two(i + 6);
    }
  }
  return -1;
}

// The clock LS-DOS shows at the right of the top row with CLOCK=ON.
int shown_clock() {
  const std::string row = screen_row(0);
  return row.size() < 77 ? -1 : seconds_of(row.substr(69, 8));
}

// Runs until the shown clock moves on; returns the host millisecond at which
// it did and sets *now to the new time.
std::uint32_t next_second(int* now) {
  const int was = shown_clock();
  for (int guard = 0; guard < 100000; guard++) {
    pelion_test::run_tstates(4000);
    if (shown_clock() != was) {
      *now = shown_clock();
      return pelion_test::fake_ticks();
    }
  }
  ADD_FAILURE() << "the clock stands still:\n" << screen();
  return 0;
}

struct ClockCase {
  const char* name;
  const char* command;  // before the measurement; "" for none
};

void PrintTo(const ClockCase& c, std::ostream* os) {
  *os << c.name;
}

class LsDosClock : public LsDos, public ::testing::WithParamInterface<ClockCase> {};

// Paced at real speed against the fake host clock, LS-DOS's clock moves on
// by N seconds in N host seconds, with the fast clock (a 60 Hz heartbeat, of
// which LS-DOS counts every other tick) and the slow one (30 Hz, every tick).
// The time between two changes of the shown seconds is measured to the
// host's pacing period.
TEST_P(LsDosClock, TimeFollowsTheHostClock) {
  constexpr int SECONDS = 20;
  // The host clock moves once a pacing period: a period of the 30 Hz
  // heartbeat and a slice at most, 0.25 %.
  constexpr double TOLERANCE_MS = 50;
  boot(copy_image(SYSTEM_DISK), "");
  if (*GetParam().command != '\0') run_command(GetParam().command, 10);
  run_command("time (clock=on)", 10);
  int first = 0, last = 0;
  next_second(&first);  // the first change may be the clock showing up
  const std::uint32_t start = next_second(&first);
  std::uint32_t end = start;
  while (last < first + SECONDS && !HasFailure()) end = next_second(&last);
  ASSERT_EQ(last, first + SECONDS) << "the clock skipped a second";
  EXPECT_NEAR(static_cast<double>(end - start), SECONDS * 1000.0, TOLERANCE_MS)
      << "host milliseconds for " << SECONDS << " seconds of LS-DOS's clock";
  // TIME tells the time on the display: the next second shown is one after
  // it, or two when a second began while the command ended.
  const int told = seconds_of(run_command("time", 10));
  int now = 0;
  next_second(&now);
  EXPECT_TRUE(now - told == 1 || now - told == 2) << "TIME said " << told << " before " << now;
}

INSTANTIATE_TEST_SUITE_P(Speeds, LsDosClock,
                         ::testing::Values(ClockCase{"Fast", ""},
                                           ClockCase{"Slow", "system (slow)"}),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------
// Write-protected disks

struct ProtectCase {
  const char* name;
  bool system_writable;  // else the system disk stays protected, as it comes
  const char* drive1;    // "" for none; a data disk made protected
  const char* command;
  const char* echo;  // what LS-DOS says before it tries to write
};

void PrintTo(const ProtectCase& c, std::ostream* os) {
  *os << c.name;
}

class LsDosProtect : public LsDos, public ::testing::WithParamInterface<ProtectCase> {};

TEST_P(LsDosProtect, WriteGetsTheSystemsErrorAndLeavesTheFile) {
  const ProtectCase& c = GetParam();
  const std::string system = copy_image(SYSTEM_DISK);
  if (c.system_writable) poke(system, 0, 0x00);
  std::string data;
  if (*c.drive1 != '\0') {
    data = copy_image(c.drive1);
    poke(data, JV3_WRITE_PROTECT, 0x00);
  }
  const std::string target = data.empty() ? system : data;
  const Bytes before = read_file(target);
  boot(system, data);
  const std::string out = run_command(c.command, 20);
  EXPECT_NE(out.find(c.echo), std::string::npos) << out;
  EXPECT_NE(out.find("Write protected disk"), std::string::npos) << out;
  EXPECT_TRUE(read_file(target) == before) << "the protected image changed";
}

INSTANTIATE_TEST_SUITE_P(
    Images, LsDosProtect,
    ::testing::Values(ProtectCase{"DmkByItsHeader", false, "", "rename system/jcl:0 to pelion/jcl",
                                  "Renaming: SYSTEM/JCL:0 to PELION/JCL:0"},
                      ProtectCase{"Jv3ByItsFlag", true, DATA_DISK,
                                  "rename values/asm:1 to pelion/asm",
                                  "Renaming: VALUES/ASM:1 to PELION/ASM:1"}),
    [](const ::testing::TestParamInfo<ProtectCase>& info) { return info.param.name; });

}  // namespace
