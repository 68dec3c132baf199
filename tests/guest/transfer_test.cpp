// IMPORT and EXPORT on LS-DOS 6.3.1: files from the host onto a disk the
// DOS formatted and back, checked in the image by the tests' own reader and
// on the host byte for byte; the DOS's and the host's own error texts; and
// the traps' safe mode.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "bridge/trs_imp_exp.h"
#include "bridge/trs_inject.h"
#include "guest/guest_fixture.h"
#include "machine/trs_sdl_keyboard.h"

namespace {

using namespace guest_test;
using lsdos_test::read_file;
using lsdos_test::run_command;
using lsdos_test::write_file;

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// LF and CR LF line ends become CR, and back only LF.
const std::string HOST_TEXT = "first line\nsecond line\r\n\nlast line, no end";
const std::string GUEST_TEXT = "first line\rsecond line\r\rlast line, no end";
const std::string BACK_TEXT = "first line\nsecond line\n\nlast line, no end";

constexpr std::size_t BINARY_SIZE = 100 * 1024 + 37;  // the last record short

TEST_F(Guest, ImportListAndExportBack) {
  const std::string data = boot_with_data_disk();
  const Bytes binary = random_bytes(BINARY_SIZE, 14);
  write_file(path("random.bin"), binary);
  write_file(path("notes.txt"), text(HOST_TEXT));

  EXPECT_EQ(run_utility("import.cmd", "random.bin :1"), "Imported 102437 bytes to RANDOM/BIN:1\n");
  const std::string text_size = std::to_string(GUEST_TEXT.size());
  EXPECT_EQ(run_utility("import.cmd", "notes.txt notes/txt:1 (text)"),
            "Imported " + text_size + " bytes to NOTES/TXT:1\n");
  // A host name with a blank, in quotes; the guest name leaves it out.
  write_file(path("my notes.txt"), text(HOST_TEXT));
  EXPECT_EQ(run_utility("import.cmd", "\"my notes.txt\" :1 (text)"),
            "Imported " + text_size + " bytes to MYNOTES/TXT:1\n");
  const std::string list = run_command("list notes/txt:1", 10);
  EXPECT_NE(list.find("first line\nsecond line\n\nlast line, no end"), std::string::npos) << list;

  Bytes got;
  std::string why;
  ASSERT_TRUE(disk_file(data, "RANDOM/BIN", &got, &why)) << why;
  EXPECT_EQ(got.size(), binary.size());
  EXPECT_TRUE(got == binary) << "the guest file's bytes differ";
  ASSERT_TRUE(disk_file(data, "NOTES/TXT", &got, &why)) << why;
  EXPECT_EQ(std::string(got.begin(), got.end()), GUEST_TEXT);

  trs_emtsafe = 0;
  EXPECT_EQ(run_utility("export.cmd", "random/bin:1 back.bin"),
            "Exported 102437 bytes to back.bin\n");
  EXPECT_EQ(run_utility("export.cmd", "notes/txt:1 back.txt (text)"),
            "Exported " + text_size + " bytes to back.txt\n");
  EXPECT_TRUE(read_file(path("back.bin")) == binary) << "the exported bytes differ";
  EXPECT_EQ(read_file(path("back.txt")), text(BACK_TEXT));
  // Without TEXT the bytes come back as LS-DOS keeps them.
  EXPECT_EQ(run_utility("export.cmd", "notes/txt:1 raw.txt"),
            "Exported " + text_size + " bytes to raw.txt\n");
  EXPECT_EQ(read_file(path("raw.txt")), text(GUEST_TEXT));
}

// An existing host file stays as it is unless REPLACE is given; a guest
// file is replaced, as LS-DOS's COPY does, and ends where the new data ends.
TEST_F(Guest, ReplacingFiles) {
  const std::string data = boot_with_data_disk();
  trs_emtsafe = 0;
  write_file(path("long.bin"), random_bytes(3000, 1));
  write_file(path("short.bin"), random_bytes(700, 2));
  run_utility("import.cmd", "long.bin same/bin:1");
  EXPECT_EQ(run_utility("import.cmd", "short.bin same/bin:1"),
            "Imported 700 bytes to SAME/BIN:1\n");
  Bytes got;
  std::string why;
  ASSERT_TRUE(disk_file(data, "SAME/BIN", &got, &why)) << why;
  EXPECT_TRUE(got == random_bytes(700, 2));

  const Bytes keep = text("the host's own file\n");
  write_file(path("same.bin"), keep);
  EXPECT_EQ(run_utility("export.cmd", "same/bin:1"), "same.bin: File exists\n");
  EXPECT_EQ(read_file(path("same.bin")), keep);
  EXPECT_EQ(run_utility("export.cmd", "same/bin:1 (replace)"), "Exported 700 bytes to same.bin\n");
  EXPECT_TRUE(read_file(path("same.bin")) == random_bytes(700, 2));
}

struct Failure {
  const char* name;
  bool protect_system;  // the system disk as it comes, write-protected
  const char* utility;
  const char* args;
  const char* shown;  // the whole output
  const char* left;   // a guest file that must not be on drive 0, or ""
};

void PrintTo(const Failure& f, std::ostream* os) {
  *os << f.name;
}

class GuestFails : public Guest, public ::testing::WithParamInterface<Failure> {};

// Each failure shows the DOS's or the host's own text, and what was begun is
// taken back: no guest file, no change to a protected image.
TEST_P(GuestFails, WithTheSystemsOwnText) {
  const Failure& f = GetParam();
  const std::string system = copy_image("LD4-631.DSK");
  if (!f.protect_system) lsdos_test::poke(system, 0, 0x00);
  const Bytes before = read_file(system);
  write_file(path("big.bin"), random_bytes(60000, 3));  // more than drive 0 has free
  boot(system, "");
  trs_emtsafe = 0;
  EXPECT_EQ(run_utility(f.utility, f.args), f.shown);
  if (*f.left != '\0') {
    Bytes got;
    std::string why;
    EXPECT_FALSE(disk_file(system, f.left, &got, &why)) << f.left << " left on the disk";
    const std::string list = run_command(std::string("list ") + f.left + ":0", 10);
    EXPECT_NE(list.find("File not in directory"), std::string::npos) << list;
  }
  if (f.protect_system) {
    EXPECT_TRUE(read_file(system) == before) << "the protected image changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuestFails,
    ::testing::Values(
        Failure{"MissingHostFile", false, "import.cmd", "nosuch.bin :0",
                "nosuch.bin: No such file or directory\n", "NOSUCH/BIN"},
        Failure{"HostFolder", false, "import.cmd", ". dot/bin:0", ".: Is a directory\n", "DOT/BIN"},
        Failure{"FullDisk", false, "import.cmd", "big.bin :0",
                "Disk space full\nNothing imported: the guest file was removed\n", "BIG/BIN"},
        Failure{"WriteProtectedDisk", true, "import.cmd", "big.bin :0", "Write protected disk\n",
                "BIG/BIN"},
        Failure{"IllegalGuestName", false, "import.cmd", "big.bin 1big/bin:0",
                "Illegal file name\n", ""},
        Failure{"MissingGuestFile", false, "export.cmd", "nosuch/txt:0", "File not in directory\n",
                ""}),
    [](const ::testing::TestParamInfo<Failure>& info) { return info.param.name; });

// A disk that fills up half-way through: the DOS's text, and the space the
// partial file took is free again.
TEST_F(Guest, ImportThatFillsTheDiskTakesItsPartBack) {
  const std::string data = boot_with_data_disk();
  const std::string free = run_command("dir :1", 10);
  EXPECT_NE(lsdos_test::squeeze(free).find("Free = 174.00K / 180.00K"), std::string::npos) << free;
  write_file(path("huge.bin"), random_bytes(200 * 1024, 5));
  EXPECT_EQ(run_utility("import.cmd", "huge.bin :1"),
            "Disk space full\nNothing imported: the guest file was removed\n");
  const std::string after = run_command("dir :1", 10);
  EXPECT_NE(lsdos_test::squeeze(after).find("Free = 174.00K / 180.00K"), std::string::npos)
      << after;
  EXPECT_EQ(after.find("HUGE"), std::string::npos) << after;
  Bytes got;
  std::string why;
  EXPECT_FALSE(disk_file(data, "HUGE/BIN", &got, &why));
}

// BREAK stops a copy; what it had written is taken back.
TEST_F(Guest, BreakStopsAnImport) {
  const std::string data = boot_with_data_disk();
  write_file(path("big.bin"), random_bytes(150 * 1024, 6));
  while (!trs_inject_ready()) pelion_test::run_instructions(1);
  ASSERT_EQ(trs_inject_cmd(utility("import.cmd").c_str(), "big.bin :1"), 0);
  lsdos_test::run_seconds(0.5);
  constexpr int BREAK_KEY = 318;
  trs_xlate_keysym(BREAK_KEY);
  lsdos_test::run_seconds(0.2);
  trs_xlate_keysym(BREAK_KEY | TK_RELEASE);
  ASSERT_TRUE(wait_for_prompt(60)) << lsdos_test::screen();
  EXPECT_EQ(output_since_prompt(),
            "Stopped by BREAK\nNothing imported: the guest file was removed\n");
  Bytes got;
  std::string why;
  EXPECT_FALSE(disk_file(data, "BIG/BIN", &got, &why));
  const std::string dir = run_command("dir :1", 10);
  EXPECT_NE(lsdos_test::squeeze(dir).find("Free = 174.00K / 180.00K"), std::string::npos) << dir;
}

// A host write that fails half-way is reported, and so is the file it left.
TEST_F(Guest, ExportThatFailsHalfWaySaysSo) {
  const std::string data = boot_with_data_disk();
  write_file(path("random.bin"), random_bytes(20000, 4));
  run_utility("import.cmd", "random.bin :1");
  trs_emtsafe = 0;
  // The host refuses to let a file grow past 5000 bytes.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*was)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 5000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string out = run_utility("export.cmd", "random/bin:1 cut.bin");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, was);
  EXPECT_EQ(out, "cut.bin: File too large\ncut.bin is incomplete\n");
  EXPECT_EQ(std::filesystem::file_size(path("cut.bin")), 5000u);
}

// In safe mode the traps read host files but write none.
TEST_F(Guest, SafeModeImportsButDoesNotExport) {
  boot_with_data_disk();
  write_file(path("notes.txt"), text(HOST_TEXT));
  trs_emtsafe = 1;
  const std::string size = std::to_string(HOST_TEXT.size());
  EXPECT_EQ(run_utility("import.cmd", "notes.txt :1"),
            "Imported " + size + " bytes to NOTES/TXT:1\n");
  EXPECT_EQ(run_utility("export.cmd", "notes/txt:1 out.txt"),
            "out.txt: Permission denied\n"
            "The emulator traps are in safe mode: pelion -noemtsafe allows this\n");
  EXPECT_FALSE(std::filesystem::exists(path("out.txt")));
  EXPECT_NE(console().find("emt_open: potentially dangerous emulator trap blocked"),
            std::string::npos)
      << console();
  trs_emtsafe = 0;
  EXPECT_EQ(run_utility("export.cmd", "notes/txt:1 out.txt"),
            "Exported " + size + " bytes to out.txt\n");
  EXPECT_EQ(read_file(path("out.txt")), text(HOST_TEXT));
}

}  // namespace
