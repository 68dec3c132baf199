// The stringy drive at its ports: ESF and debug wafers read and written as
// 124 T-state cells, the end-of-tape mark, write protection, malformed
// wafers, the write-protect toggle and the state section. The ESF files
// are built and decoded here from the layout of the format.
#include "storage/trs_stringy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "state/trs_state_save.h"
#include "storage/trs_mkdisk.h"
#include "support/support.h"
#include "trs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using pelion_support::read_file;
using pelion_support::write_file;

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// An ESF wafer: the 12-byte header, then the data bytes.
Bytes esf(std::uint32_t loop_bytes, std::uint16_t mark_cells, std::uint8_t flags,
          const Bytes& data) {
  Bytes b(12 + data.size());
  const std::uint8_t header[12] = {'E',
                                   'S',
                                   'F',
                                   0x1A,
                                   0x0C,
                                   flags,
                                   static_cast<std::uint8_t>(mark_cells),
                                   static_cast<std::uint8_t>(mark_cells >> 8),
                                   static_cast<std::uint8_t>(loop_bytes),
                                   static_cast<std::uint8_t>(loop_bytes >> 8),
                                   static_cast<std::uint8_t>(loop_bytes >> 16),
                                   static_cast<std::uint8_t>(loop_bytes >> 24)};
  for (std::size_t i = 0; i < 12; i++) b[i] = header[i];
  for (std::size_t i = 0; i < data.size(); i++) b[12 + i] = data[i];
  return b;
}

// The cells of an ESF file, least significant bit of each byte first.
std::vector<int> cells_of(const Bytes& file) {
  std::vector<int> cells;
  for (std::size_t i = 12; i < file.size(); i++)
    for (int bit = 0; bit < 8; bit++) cells.push_back((file[i] >> bit) & 1);
  return cells;
}

constexpr int MOTOR = 0x01;
constexpr int GATE = 0x04;
constexpr int WDATA = 0x80;

class Stringy : public testing::Test {
 protected:
  void SetUp() override {
    set_program_name("pelion");
    saved_t_ = z80_state.t_count;
    z80_state.t_count = 1000000;
    char tmpl[] = "/tmp/pelion_wafer_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (int i = 0; i < STRINGY_DRIVES; i++) stringy_remove(i);
  }
  void TearDown() override {
    for (int i = 0; i < STRINGY_DRIVES; i++) stringy_remove(i);
    z80_state.t_count = saved_t_;
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& n) const { return dir_ + "/" + n; }

  // Moves the emulated clock to `t` T-states after `start` and reads the port.
  std::uint8_t in_at(std::uint64_t start, std::uint64_t t, int unit = 0) {
    z80_state.t_count = start + t;
    return stringy_in(unit);
  }
  void out_at(std::uint64_t start, std::uint64_t t, int value, int unit = 0) {
    z80_state.t_count = start + t;
    stringy_out(unit, value);
  }

  std::string dir_;
  std::uint64_t saved_t_ = 0;
};

TEST_F(Stringy, ABlankWaferIsTheTwelveByteHeaderAndReadsAsAnEmptyLoop) {
  const std::string p = path("new.esf");
  ASSERT_EQ(stringy_create(p.c_str()), 0);
  EXPECT_EQ(read_file(p),
            (Bytes{0x45, 0x53, 0x46, 0x1A, 0x0C, 0x00, 0x3C, 0x00, 0x00, 0x40, 0x02, 0x00}));
  ASSERT_EQ(stringy_insert(0, p.c_str()), 0);
  EXPECT_EQ(stringy_get_writeprotect(0), 0);
  const std::uint64_t t0 = z80_state.t_count;
  out_at(t0, 0, MOTOR);
  for (int cell = 0; cell < 200; cell++) {
    EXPECT_EQ(in_at(t0, 124u * static_cast<unsigned>(cell) + 60), 0x00) << "cell " << cell;
  }
  EXPECT_EQ(read_file(p).size(), 12u) << "reading writes nothing";
}

TEST_F(Stringy, TheDataBitFollowsTheStoredCellsEvery124TStates) {
  const Bytes data = {0xB1, 0x0F, 0x5A, 0xC3};
  const std::string p = path("w.esf");
  write_file(p, esf(4, 2, 0, data));
  ASSERT_EQ(stringy_insert(0, p.c_str()), 0);
  const std::vector<int> cells = cells_of(esf(4, 2, 0, data));
  const std::uint64_t t0 = z80_state.t_count;
  out_at(t0, 0, MOTOR);
  // Two passes of the 32-cell loop: the bits start again from offset 12. A
  // cell shows on the port for the 124 T-states after it has passed.
  for (int k = 0; k < 64; k++) {
    const int expect = cells[static_cast<std::size_t>(k % 32)];
    for (int at : {1, 62, 123}) {
      const std::uint8_t v =
          in_at(t0, 124u * static_cast<unsigned>(k + 1) + static_cast<unsigned>(at));
      EXPECT_EQ((v >> 7) & 1, expect) << "cell " << k << " +" << at;
    }
  }
  // Another motor start begins at the loop start again.
  out_at(t0, 20000, 0);
  const std::uint64_t t1 = t0 + 30000;
  out_at(t1, 0, MOTOR);
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ((in_at(t1, 124u * static_cast<unsigned>(k + 1) + 60) >> 7) & 1,
              cells[static_cast<std::size_t>(k)]);
  }
}

TEST_F(Stringy, TheEndOfTapeMarkCoversTheLastMarkCellsOfEveryPass) {
  // A loop of 4 bytes (3968 T-states) with a mark of 5 cells (620).
  const std::string p = path("eot.esf");
  write_file(p, esf(4, 5, 0, Bytes(4, 0)));
  ASSERT_EQ(stringy_insert(0, p.c_str()), 0);
  const std::uint64_t t0 = z80_state.t_count;
  out_at(t0, 0, MOTOR);
  struct Case {
    std::uint64_t t;
    bool eot;
  };
  for (const Case& c : {Case{0, false}, Case{3347, false}, Case{3348, true}, Case{3967, true},
                        Case{3968, false}, Case{3968 + 3347, false}, Case{3968 + 3348, true},
                        Case{3968 * 10 + 3500, true}, Case{3968 * 10 + 100, false}}) {
    EXPECT_EQ((in_at(t0, c.t) & STRINGY_IN_EOT) != 0, c.eot) << "at " << c.t;
  }
}

// From a motor start with the write gate on and the data bit 0: a change
// of the data bit after each interval, then the gate off. Returns the file.
struct Change {
  int interval;  // T-states since the previous change
  int level;     // the data bit written
};

Bytes write_changes(const std::string& p, const std::vector<Change>& changes, int gate_off_after) {
  const std::uint64_t t0 = z80_state.t_count;
  z80_state.t_count = t0;
  stringy_out(0, MOTOR | GATE);
  std::uint64_t t = t0;
  for (const Change& c : changes) {
    t += static_cast<std::uint64_t>(c.interval);
    z80_state.t_count = t;
    stringy_out(0, MOTOR | GATE | (c.level ? WDATA : 0));
  }
  z80_state.t_count = t + static_cast<std::uint64_t>(gate_off_after);
  stringy_out(0, MOTOR);
  z80_state.t_count += 1000;
  stringy_out(0, 0);
  return read_file(p);
}

TEST_F(Stringy, WrittenIntervalsBecomeWholeCellsAndLongOnesThreeCells) {
  struct Case {
    int interval;
    int cells;
  };
  // The cells an interval between two written changes becomes.
  for (const Case& c : {Case{122, 0}, Case{123, 1}, Case{124, 1}, Case{246, 1}, Case{248, 2},
                        Case{372, 3}, Case{494, 3}, Case{600, 3}, Case{5000, 3}}) {
    SCOPED_TRACE(c.interval);
    const std::string p = path("iv" + std::to_string(c.interval) + ".esf");
    write_file(p, esf(16, 2, 0, {}));
    ASSERT_EQ(stringy_insert(0, p.c_str()), 0);
    // The cells before a change carry the level it changes to: 2 cells of
    // 1, the tested interval as cells of 0, 3 cells of 1, and 2 of 0 up to
    // the end of the write.
    const Bytes file = write_changes(p, {{248, 1}, {c.interval, 0}, {372, 1}}, 248);
    const std::vector<int> cells = cells_of(file);
    std::vector<int> expect = {1, 1};
    expect.insert(expect.end(), static_cast<std::size_t>(c.cells), 0);
    expect.insert(expect.end(), {1, 1, 1, 0, 0});
    ASSERT_GE(cells.size(), expect.size());
    EXPECT_EQ(std::vector<int>(cells.begin(), cells.begin() + static_cast<long>(expect.size())),
              expect);
  }
}

TEST_F(Stringy, APartByteIsMergedIntoTheStoredByteWhenTheWriteEnds) {
  const std::string p = path("merge.esf");
  write_file(p, esf(16, 2, 0, {0x00, 0xFF, 0x00}));
  ASSERT_EQ(stringy_insert(0, p.c_str()), 0);
  // Cells 111 000 111 00 from the loop start: byte 0 complete, three cells
  // of byte 1 when the write ends.
  const std::uint64_t t0 = z80_state.t_count;
  out_at(t0, 0, MOTOR | GATE);
  out_at(t0, 372, MOTOR | GATE | WDATA);
  out_at(t0, 744, MOTOR | GATE);
  out_at(t0, 1116, MOTOR | GATE | WDATA);
  out_at(t0, 1364, MOTOR);
  const Bytes file = read_file(p);
  ASSERT_EQ(file.size(), 15u);
  EXPECT_EQ(file[12], 0xC7);
  EXPECT_EQ(file[13], 0xF9) << "cells 8-10 written as 1, 0, 0; the stored high bits kept";
  EXPECT_EQ(file[14], 0x00) << "untouched";
  // Reading goes on with the rest of byte 1 as stored: five cells of 1,
  // then byte 2.
  std::vector<int> bits;
  for (int k = 1; k <= 10; k++) bits.push_back((in_at(t0, 1364 + 124u * k + 62) >> 7) & 1);
  EXPECT_EQ(bits, (std::vector<int>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
}

TEST_F(Stringy, ADebugWaferRecordsTheIntervalsAndPlaysThemBack) {
  const std::string p = path("w.dbg");
  write_text(p, "arvo stringy debug 100000 1000 0\n");
  ASSERT_EQ(stringy_insert(0, p.c_str()), 0);
  const Bytes file = write_changes(p, {{300, 1}, {150, 0}, {700, 1}}, 90);
  EXPECT_EQ(std::string(file.begin(), file.end()),
            "arvo stringy debug 100000 1000 0\n1 0\n1 300\n0 150\n1 700\n0 90\n");
  // Played back: the data bit is the inverse of each recorded level from
  // the time of its change on.
  stringy_remove(0);
  write_text(p, "arvo stringy debug 100000 1000 0\n0 500\n1 200\n0 300\n");
  ASSERT_EQ(stringy_insert(0, p.c_str()), 0);
  const std::uint64_t t0 = z80_state.t_count;
  out_at(t0, 0, MOTOR);
  struct Case {
    int t;
    int bit;
  };
  for (const Case& c : {Case{100, 0}, Case{499, 0}, Case{500, 1}, Case{699, 1}, Case{700, 0},
                        Case{999, 0}, Case{1000, 1}}) {
    EXPECT_EQ((in_at(t0, static_cast<unsigned>(c.t)) >> 7) & 1, c.bit) << "at " << c.t;
  }
}

// A regular file whose size cannot shrink: a sealed memory file.
int sealed_file(const std::string& text) {
  const int fd = memfd_create("wafer", MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) return -1;
  return fd;
}

TEST_F(Stringy, ADebugWaferThatCannotBeCutWhereTheWriteStartsRefusesTheWrite) {
  const std::string text = "arvo stringy debug 100000 1000 0\n0 500\n1 200\n0 300\n1 400\n";
  const int fd = sealed_file(text);
  if (fd < 0) GTEST_SKIP() << "no sealed memory files on this host";
  const std::string p = "/proc/self/fd/" + std::to_string(fd);
  ASSERT_EQ(stringy_insert(0, p.c_str()), 0);
  const std::uint64_t t0 = z80_state.t_count;
  out_at(t0, 0, MOTOR);
  in_at(t0, 600);  // the head is past the first change: the file is read that far
  testing::internal::CaptureStderr();
  out_at(t0, 650, MOTOR | GATE);
  out_at(t0, 900, MOTOR | GATE | WDATA);
  out_at(t0, 1200, MOTOR);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("wafer0: can't cut '" + p + "' where the write starts"), std::string::npos)
      << err;
  EXPECT_NE(err.find("nothing is written"), std::string::npos) << err;
  stringy_remove(0);
  std::string after(text.size() + 16, '\0');
  after.resize(static_cast<std::size_t>(pread(fd, after.data(), after.size(), 0)));
  EXPECT_EQ(after, text) << "the old changes after the head are neither kept nor mixed in";
  close(fd);
}

TEST_F(Stringy, AProtectedWaferIsNotWritten) {
  const Bytes image = esf(16, 2, 0x01, {0x12, 0x34});
  const std::string p = path("ro.esf");
  write_file(p, image);
  ASSERT_EQ(stringy_insert(0, p.c_str()), 0);
  EXPECT_EQ(stringy_get_writeprotect(0), 1) << "the ESF flag";
  EXPECT_EQ(stringy_in(0) & STRINGY_IN_PROTECT, STRINGY_IN_PROTECT);
  write_changes(p, {{248, 1}, {372, 0}, {248, 1}}, 500);
  EXPECT_EQ(read_file(p), image);
}

// Runs `body` in a child process as an unprivileged user (nobody when the
// tests run as root): 0 when it returned true, 1 when false, 77 when root
// could not become nobody.
int as_unprivileged(const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!pelion_support::drop_root_to_nobody()) _exit(77);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Stringy, AWaferFileWithoutWritePermissionMountsProtected) {
  const std::string p = path("ro.esf");
  write_file(p, esf(16, 2, 0, {0x55}));
  chmod(dir_.c_str(), 0755);
  chmod(p.c_str(), 0444);
  // Root may write anyway: the check runs as nobody then.
  const int status = as_unprivileged([&] {
    if (stringy_insert(0, p.c_str()) != 0) return false;
    const bool protect = stringy_get_writeprotect(0) == 1;
    write_changes(p, {{248, 1}, {372, 0}}, 500);
    stringy_remove(0);
    return protect;
  });
  if (status == 77) GTEST_SKIP() << "running as root and cannot become nobody";
  EXPECT_EQ(status, 0) << "the wafer did not mount write-protected";
  EXPECT_EQ(read_file(p), esf(16, 2, 0, {0x55}));
}

TEST_F(Stringy, MalformedWafersAreReportedAndDeliverNothing) {
  struct Case {
    const char* name;
    std::string content;
    const char* message;
  };
  const std::string esf_head = "ESF\x1A";
  const auto with_len = [&](std::uint32_t n) {
    const Bytes b = esf(n, 2, 0, {0xFF, 0x00, 0xFF});
    return std::string(b.begin(), b.end());
  };
  std::string long_header = with_len(4);
  long_header[4] = 0x10;
  const Case cases[] = {
      {"cut header", esf_head + std::string("\x0C\x00\x3C", 3), "the ESF header is cut short"},
      {"header length", long_header, "ESF header length 16, not 12"},
      {"empty loop", with_len(0), "an ESF loop of 0 bytes is out of range"},
      {"huge loop", with_len(0xFFFFFFFFu), "an ESF loop of 4294967295 bytes is out of range"},
      {"text", "hello, world\n", "is neither an ESF nor a debug wafer"},
      {"empty file", "", "is neither an ESF nor a debug wafer"},
      {"debug loop", "arvo stringy debug -5 0 0\n1 10\n", "out of range"},
      {"debug mark", "arvo stringy debug 1000 2000 0\n1 10\n", "out of range"},
      {"debug short", "arvo stringy debug 1000\n", "the debug wafer header is incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path("bad.wafer");
    write_text(p, c.content);
    testing::internal::CaptureStderr();
    EXPECT_NE(stringy_insert(0, p.c_str()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("wafer0"), std::string::npos) << err;
    // Mounted, with nothing on it; the guest may drive it as it likes.
    EXPECT_STREQ(stringy_get_name(0), p.c_str());
    const std::uint64_t t0 = z80_state.t_count;
    out_at(t0, 0, MOTOR);
    for (int k = 0; k < 50; k++) {
      EXPECT_EQ(
          in_at(t0, 124u * static_cast<unsigned>(k)) & (STRINGY_IN_DATA | STRINGY_IN_NO_WAFER), 0);
    }
    out_at(t0, 7000, MOTOR | GATE);
    out_at(t0, 7300, MOTOR | GATE | WDATA);
    out_at(t0, 7700, 0);
    EXPECT_EQ(read_file(p), Bytes(c.content.begin(), c.content.end())) << "left as it was";
    stringy_remove(0);
  }
}

TEST_F(Stringy, AWaferThatCannotBeOpenedLeavesTheDriveEmpty) {
  struct Case {
    std::string name;
    const char* why;
  };
  std::filesystem::create_directory(path("folder"));
  mkfifo(path("fifo").c_str(), 0644);
  for (const Case& c :
       {Case{path("missing.esf"), "No such file or directory"},
        Case{path("folder"), "is a directory"}, Case{path("fifo"), "is not a regular file"}}) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_GT(stringy_insert(3, c.name.c_str()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("failed to load wafer3: '" + c.name + "': " + c.why), std::string::npos)
        << err;
    EXPECT_EQ(stringy_in(3), STRINGY_IN_NO_WAFER);
    EXPECT_STREQ(stringy_get_name(3), "");
  }
}

TEST_F(Stringy, AShortWaferReadsZerosPastItsEndAndADebugWaferOfEmptyChangesEndsEachRead) {
  // Header for 100 bytes, three present.
  const std::string p = path("short.esf");
  write_file(p, esf(100, 2, 0, {0xFF, 0xFF, 0xFF}));
  ASSERT_EQ(stringy_insert(0, p.c_str()), 0);
  std::uint64_t t0 = z80_state.t_count;
  out_at(t0, 0, MOTOR);
  EXPECT_EQ(in_at(t0, 124 * 10 + 60) & STRINGY_IN_DATA, STRINGY_IN_DATA);
  EXPECT_EQ(in_at(t0, 124 * 30 + 60) & STRINGY_IN_DATA, 0);
  EXPECT_EQ(in_at(t0, 124 * 700 + 60) & STRINGY_IN_DATA, 0);
  // Nothing but changes of no length: each read still returns.
  const std::string q = path("zero.dbg");
  write_text(q, "arvo stringy debug 1000 10 0\n1 0\n1 0\n0 0\n");
  ASSERT_EQ(stringy_insert(1, q.c_str()), 0);
  t0 = z80_state.t_count;
  out_at(t0, 0, MOTOR, 1);
  for (int k = 0; k < 20; k++) in_at(t0, 100u * static_cast<unsigned>(k), 1);
  // A header alone: no changes at all.
  write_text(q, "arvo stringy debug 1000 10 0\n");
  ASSERT_EQ(stringy_insert(1, q.c_str()), 0);
  out_at(t0, 5000, MOTOR, 1);
  for (int k = 0; k < 20; k++) in_at(t0, 5000 + 100u * static_cast<unsigned>(k), 1);
}

TEST_F(Stringy, TheWriteProtectToggleSetsTheEsfFlagAndThePermissionsTogether) {
  const std::string p = path("t.esf");
  ASSERT_EQ(stringy_create(p.c_str()), 0);
  chmod(p.c_str(), 0644);
  ASSERT_EQ(stringy_insert(2, p.c_str()), 0);
  trs_write_protect(TRS_WP_STRINGY, 2);
  EXPECT_EQ(read_file(p)[5], 0x01);
  struct stat st {};
  stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(stringy_get_writeprotect(2), 1);
  EXPECT_STREQ(stringy_get_name(2), p.c_str()) << "mounted again";
  trs_write_protect(TRS_WP_STRINGY, 2);
  EXPECT_EQ(read_file(p)[5], 0x00);
  EXPECT_EQ(stringy_get_writeprotect(2), 0);
  // A debug wafer has no flag: its text header stays as it is.
  const std::string q = path("t.dbg");
  const std::string text = "arvo stringy debug 1000 10 0\n1 300\n";
  write_text(q, text);
  chmod(q.c_str(), 0644);
  ASSERT_EQ(stringy_insert(3, q.c_str()), 0);
  trs_write_protect(TRS_WP_STRINGY, 3);
  const Bytes after = read_file(q);
  EXPECT_EQ(std::string(after.begin(), after.end()), text);
  stat(q.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(Stringy, TheStateSectionReopensTheWafersAndTheTapeGoesOnWhereItWas) {
  Bytes data(64);
  for (std::size_t i = 0; i < data.size(); i++) data[i] = static_cast<std::uint8_t>(i * 37 + 5);
  const std::string p = path("s.esf");
  write_file(p, esf(64, 4, 0, data));
  ASSERT_EQ(stringy_insert(4, p.c_str()), 0);
  const std::uint64_t t0 = z80_state.t_count;
  out_at(t0, 0, MOTOR, 4);
  in_at(t0, 124 * 100 + 30, 4);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  trs_stringy_save(f);
  // Reads after the snapshot, then the same reads after loading it.
  std::vector<int> before;
  for (int k = 0; k < 200; k++)
    before.push_back(in_at(t0, 124 * 100 + 30 + 50u * static_cast<unsigned>(k), 4));
  stringy_remove(4);
  std::rewind(f);
  trs_state_load_failed = 0;
  trs_stringy_load(f);
  EXPECT_EQ(trs_state_load_failed, 0);
  EXPECT_STREQ(stringy_get_name(4), p.c_str());
  for (int k = 0; k < 200; k++)
    EXPECT_EQ(in_at(t0, 124 * 100 + 30 + 50u * static_cast<unsigned>(k), 4),
              before[static_cast<std::size_t>(k)])
        << k;
  // A wafer gone since the snapshot: reported, the drive empty.
  std::filesystem::remove(p);
  std::rewind(f);
  testing::internal::CaptureStderr();
  trs_stringy_load(f);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed to load wafer4: '" + p + "'"), std::string::npos) << err;
  EXPECT_EQ(stringy_in(4), STRINGY_IN_NO_WAFER);
  EXPECT_STREQ(stringy_get_name(4), "");
  // Fields no drive can hold mark the file as damaged; the drive keeps the
  // wafer it had.
  write_file(p, esf(64, 4, 0, data));
  std::rewind(f);
  trs_stringy_load(f);
  ASSERT_EQ(trs_state_load_failed, 0);
  ASSERT_STREQ(stringy_get_name(4), p.c_str());
  const std::uint8_t mounted = stringy_in(4);
  ASSERT_NE(mounted, STRINGY_IN_NO_WAFER);
  struct Damage {
    const char* what;
    long offset;  // from the start of drive 4's record
    std::uint8_t value;
  };
  // Drive records: int open, filename, 3 x uint64, uint64 pos_time, uint64,
  // int, 3 x uint8, 2 x uint64, 2 x uint8.
  const long name_len = 2 + static_cast<long>(p.size());
  const long record = 4 + name_len + 8 * 5 + 4 + 3 + 16 + 2;
  const long empty_record = 4 + 2 + 8 * 5 + 4 + 3 + 16 + 2;
  const long drive4 = 4 * empty_record;
  for (const Damage& d :
       {Damage{"format 7", 4 + name_len + 40 + 4 + 2, 7}, Damage{"bit position 9", record - 1, 9},
        Damage{"level 5", 4 + name_len + 40, 5}}) {
    SCOPED_TRACE(d.what);
    std::rewind(f);
    std::fseek(f, drive4 + d.offset, SEEK_SET);
    const int old = std::fgetc(f);
    std::fseek(f, drive4 + d.offset, SEEK_SET);
    std::fputc(d.value, f);
    std::rewind(f);
    trs_state_load_failed = 0;
    testing::internal::CaptureStderr();
    trs_stringy_load(f);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(trs_state_load_failed, 1);
    EXPECT_STREQ(stringy_get_name(4), p.c_str());
    EXPECT_EQ(stringy_in(4), mounted);
    std::fseek(f, drive4 + d.offset, SEEK_SET);
    std::fputc(old, f);
  }
  trs_state_load_failed = 0;
  std::fclose(f);
}

}  // namespace
