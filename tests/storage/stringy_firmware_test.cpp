// The stringy firmware driven by guest programs on a Model I: a block of
// memory saved to a blank wafer through the entry point at 3003h loads back
// byte for byte elsewhere; files are numbered along the loop and found by
// number; errors come back as codes with their messages. The wafer files
// are decoded here on their own, from the ESF layout (12-byte header, cells
// least significant bit first) and the tape format the firmware's source
// documents (runs of 1 cell leader, 2 cells a 0, 3 cells a 1).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/z80.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"
#include "state/machine_fixture.h"
#include "storage/trs_stringy.h"
#include "support/support.h"
#include "trs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using pelion_support::read_file;
using pelion_support::write_file;

// --- The independent decoder ------------------------------------------------

struct FluxRun {
  int level;
  int cells;
};

std::vector<FluxRun> runs_of(const Bytes& file) {
  std::vector<FluxRun> runs;
  for (std::size_t i = 12; i < file.size(); i++) {
    for (int bit = 0; bit < 8; bit++) {
      const int level = (file[i] >> bit) & 1;
      if (!runs.empty() && runs.back().level == level) {
        runs.back().cells++;
      } else {
        runs.push_back({level, 1});
      }
    }
  }
  return runs;
}

Bytes encode(const Bytes& header, const std::vector<FluxRun>& runs) {
  Bytes file = header;
  int bit = 0;
  std::uint8_t byte = 0;
  for (const FluxRun& r : runs) {
    for (int k = 0; k < r.cells; k++) {
      if (r.level) byte = static_cast<std::uint8_t>(byte | (1u << bit));
      if (++bit == 8) {
        file.push_back(byte);
        byte = 0;
        bit = 0;
      }
    }
  }
  if (bit > 0) file.push_back(byte);
  return file;
}

struct Record {
  std::size_t first_run;  // index of the run that holds its first bit
  Bytes bytes;            // checksum included
};

// Records: at least 16 one-cell runs, a longer start run, then bytes of
// 2-cell (0) and 3-cell (1) runs, least significant bit first.
std::vector<Record> records_of(const std::vector<FluxRun>& runs) {
  std::vector<Record> records;
  std::size_t i = 0;
  while (i < runs.size()) {
    int leader = 0;
    while (i < runs.size() && !(leader >= 16 && runs[i].cells >= 2)) {
      leader = runs[i].cells == 1 ? leader + 1 : 0;
      i++;
    }
    if (i >= runs.size()) break;
    i++;  // the start run
    Record rec{i, {}};
    while (i + 8 <= runs.size()) {
      int value = 0;
      bool ok = true;
      for (int k = 0; k < 8; k++) {
        const int cells = runs[i + static_cast<std::size_t>(k)].cells;
        ok = ok && (cells == 2 || cells == 3);
        if (cells == 3) value |= 1 << k;
      }
      if (!ok) break;
      rec.bytes.push_back(static_cast<std::uint8_t>(value));
      i += 8;
    }
    records.push_back(rec);
  }
  return records;
}

int sum8(const Bytes& b) {
  int s = 0;
  for (std::uint8_t v : b) s += v;
  return s & 0xFF;
}

// --- The machine ------------------------------------------------------------

constexpr int ESF_STATUS = 0x3000;
constexpr int ESF_SAVE = 0x3003;
constexpr int ESF_LOAD = 0x3006;
constexpr int ESF_FIND = 0x3009;
constexpr int ESF_ERRMSG = 0x300C;

struct Regs {
  int a = 0, b = 0, de = 0, hl = 0;
};
struct Result {
  int a, f, b, de, hl;
  bool interrupts_on;
};

class StringyFirmware : public pelion_test::Machine {
 protected:
  void SetUp() override {
    pelion_test::Machine::SetUp();
    char tmpl[] = "/tmp/pelion_esf_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    stringy = 1;
    for (int i = 0; i < STRINGY_DRIVES; i++) stringy_remove(i);
  }
  void TearDown() override {
    for (int i = 0; i < STRINGY_DRIVES; i++) stringy_remove(i);
    stringy = 0;
    pelion_test::Machine::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& n) const { return dir_ + "/" + n; }

  std::string blank_wafer(const std::string& name, int drive = 0) {
    const std::string p = path(name);
    EXPECT_EQ(stringy_create(p.c_str()), 0);
    EXPECT_EQ(stringy_insert(drive, p.c_str()), 0);
    return p;
  }

  // A Model I with the stringy firmware, and a timer interrupt handler
  // that acknowledges the tick.
  void start_machine() {
    power_on(1);
    const std::uint8_t handler[] = {0xF5, 0x3A, 0xE0, 0x37, 0xF1, 0xFB, 0xC9};
    for (std::size_t i = 0; i < sizeof handler; i++)
      rom_write(0x38 + static_cast<int>(i), handler[i]);
  }

  Bytes assemble(const std::string& source) { return pelion_test::assemble(dir_, "prog", source); }

  // Calls a firmware entry point from a guest program at 5000h with the
  // given registers (interrupts on or off) and returns what it gave back.
  Result call(int entry, const Regs& r, bool interrupts_on = false) {
    std::ostringstream src;
    src << "        org 5000h\n"
        << "        di\n"
        << "        ld sp, 4F00h\n"
        << "        im 1\n"
        << (interrupts_on ? "        ei\n" : "") << "        ld a, " << r.a << "\n"
        << "        ld b, " << r.b << "\n"
        << "        ld de, " << r.de << "\n"
        << "        ld hl, " << r.hl << "\n"
        << "        call " << entry << "\n"
        << "        ld (4E10h), hl\n"
        << "        ld (4E12h), de\n"
        << "        ld (4E14h), a\n"
        << "        push af\n"
        << "        pop hl\n"
        << "        ld a, l\n"
        << "        ld (4E15h), a\n"
        << "        ld a, b\n"
        << "        ld (4E16h), a\n"
        << "        ld a, i\n"  // P/V: interrupts on
        << "        push af\n"
        << "        pop hl\n"
        << "        ld a, l\n"
        << "        ld (4E17h), a\n"
        << "        di\n"
        << "        ld a, 0AAh\n"
        << "        ld (4FFFh), a\n"
        << "stop:   jr stop\n";
    const Bytes program = assemble(src.str());
    pelion_support::load_guest(0x5000, program);
    mem_write(0x4FFF, 0);
    z80_state.pc.word = 0x5000;
    // A save of 4 KB takes about 12 million T-states; nothing takes 200.
    for (int slice = 0; slice < 2000 && mem_read(0x4FFF) != 0xAA; slice++) {
      pelion_test::run_tstates(100000);
    }
    EXPECT_EQ(mem_read(0x4FFF), 0xAA) << "the call did not return";
    const auto word = [](int a) { return mem_read(a) | mem_read(a + 1) << 8; };
    return Result{mem_read(0x4E14), mem_read(0x4E15), mem_read(0x4E16),
                  word(0x4E12),     word(0x4E10),     (mem_read(0x4E17) & 0x04) != 0};
  }

  std::string message(int code) {
    const Result r = call(ESF_ERRMSG, {code, 0, 0, 0});
    std::string text;
    for (int a = r.hl; mem_read(a) != 0 && text.size() < 80; a++)
      text.push_back(static_cast<char>(mem_read(a)));
    return text;
  }

  void fill(int address, const Bytes& data) { pelion_support::load_guest(address, data); }
  Bytes memory_at(int address, std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++)
      b[i] = static_cast<std::uint8_t>(mem_read(address + static_cast<int>(i)));
    return b;
  }

  std::string dir_;
};

using pelion_support::random_bytes;

constexpr int Z_FLAG = 0x40;

TEST_F(StringyFirmware, SavesFourKilobytesToABlankWaferAndLoadsThemBackElsewhere) {
  const std::string wafer = blank_wafer("blank.esf");
  start_machine();
  const Bytes data = random_bytes(4096, 17);
  fill(0x6000, data);
  fill(0x9000, Bytes(4096, 0));
  mem_write(0xA000, 0x5C);
  const Result saved = call(ESF_SAVE, {0, 0, 4096, 0x6000});
  EXPECT_EQ(saved.a, 0);
  EXPECT_TRUE(saved.f & Z_FLAG);
  EXPECT_EQ(saved.b, 1) << "the first file on the loop";
  EXPECT_EQ(saved.hl, 0x6000);
  EXPECT_EQ(saved.de, 4096);
  const Result loaded = call(ESF_LOAD, {0, 1, 0, 0x9000});
  EXPECT_EQ(loaded.a, 0);
  EXPECT_EQ(loaded.hl, 0x9000);
  EXPECT_EQ(loaded.de, 4096);
  EXPECT_EQ(memory_at(0x9000, 4096), data);
  EXPECT_EQ(mem_read(0xA000), 0x5C) << "nothing written past the block";

  // The file: the blank wafer's header, then the records.
  const Bytes file = read_file(wafer);
  ASSERT_GT(file.size(), 12u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 12),
            (Bytes{0x45, 0x53, 0x46, 0x1A, 0x0C, 0x00, 0x3C, 0x00, 0x00, 0x40, 0x02, 0x00}));
  const std::vector<Record> records = records_of(runs_of(file));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].bytes, (Bytes{0x5A, 0x00, 0x60, 0x00, 0x10, 0x36}));
  EXPECT_EQ(sum8(records[0].bytes), 0);
  ASSERT_EQ(records[1].bytes.size(), 4097u);
  EXPECT_EQ(Bytes(records[1].bytes.begin(), records[1].bytes.end() - 1), data);
  EXPECT_EQ(sum8(records[1].bytes), 0);
  EXPECT_EQ(records[2].bytes, (Bytes{0xE0, 0, 0, 0, 0, 0x20})) << "the end record";
}

TEST_F(StringyFirmware, WritesEveryFluxChangeOnTheCellGridAndReadsADebugWaferBack) {
  const std::string wafer = path("w.dbg");
  std::ofstream(wafer) << "arvo stringy debug 146276352 7440 0\n";
  ASSERT_EQ(stringy_insert(0, wafer.c_str()), 0);
  start_machine();
  const Bytes data = random_bytes(1024, 5);
  fill(0x6000, data);
  ASSERT_EQ(call(ESF_SAVE, {0, 0, 1024, 0x6000}).a, 0);
  // Each record: "1 0" where the write starts, a first interval, then
  // leader (128), 0 (252) and 1 (376) runs, 4 T-states over their cells,
  // and the interval to the end of the write.
  std::ifstream in(wafer);
  std::string header;
  std::getline(in, header);
  std::map<long, int> intervals;
  int level = 0;
  long interval = 0;
  while (in >> level >> interval) intervals[interval]++;
  const int records = intervals[0];
  EXPECT_EQ(records, 3);
  EXPECT_EQ(intervals[318], 3) << "the first change of each record";
  EXPECT_EQ(intervals[125], 3) << "the end of each write";
  int other = 0;
  for (const auto& [t, n] : intervals)
    if (t != 0 && t != 318 && t != 125 && t != 128 && t != 252 && t != 376) other += n;
  EXPECT_EQ(other, 0);
  EXPECT_EQ(intervals[128], 3 * 40);
  EXPECT_EQ(intervals[252] + intervals[376], 3 + 8 * (6 + 1025 + 6)) << "start runs and bits";
  fill(0x9000, Bytes(1024, 0));
  EXPECT_EQ(call(ESF_LOAD, {0, 1, 0, 0x9000}).a, 0);
  EXPECT_EQ(memory_at(0x9000, 1024), data);
}

TEST_F(StringyFirmware, FilesAreNumberedAlongTheLoopAndFoundByNumber) {
  blank_wafer("two.esf");
  start_machine();
  const Bytes a = random_bytes(300, 1), b = random_bytes(200, 2);
  fill(0x6000, a);
  fill(0x7000, b);
  EXPECT_EQ(call(ESF_SAVE, {0, 0, 300, 0x6000}).b, 1);
  EXPECT_EQ(call(ESF_SAVE, {0, 0, 200, 0x7000}).b, 2);
  const Result first = call(ESF_FIND, {0, 1, 0, 0});
  EXPECT_EQ(first.a, 0);
  EXPECT_EQ(first.hl, 0x6000);
  EXPECT_EQ(first.de, 300);
  const Result second = call(ESF_FIND, {0, 2, 0, 0});
  EXPECT_EQ(second.a, 0);
  EXPECT_EQ(second.hl, 0x7000);
  EXPECT_EQ(second.de, 200);
  EXPECT_EQ(call(ESF_FIND, {0, 3, 0, 0}).a, 3) << "the loop ends after two files";
  // Loaded to where it was saved from (HL = 0), and elsewhere.
  fill(0x7000, Bytes(200, 0));
  const Result back = call(ESF_LOAD, {0, 2, 0, 0});
  EXPECT_EQ(back.a, 0);
  EXPECT_EQ(back.hl, 0x7000);
  EXPECT_EQ(memory_at(0x7000, 200), b);
  EXPECT_EQ(call(ESF_LOAD, {0, 1, 0, 0xA000}).a, 0);
  EXPECT_EQ(memory_at(0xA000, 300), a);
  // A third save goes after them.
  EXPECT_EQ(call(ESF_SAVE, {0, 0, 10, 0x6000}).b, 3);
  EXPECT_EQ(call(ESF_FIND, {0, 2, 0, 0}).de, 200) << "the earlier files are intact";
}

TEST_F(StringyFirmware, InterruptsAreRestoredAsTheCallerHadThem) {
  blank_wafer("i.esf");
  start_machine();
  EXPECT_TRUE(call(ESF_FIND, {0, 1, 0, 0}, true).interrupts_on);
  EXPECT_FALSE(call(ESF_FIND, {0, 1, 0, 0}, false).interrupts_on);
  EXPECT_EQ(z80_state.iff1, 0);
}

TEST_F(StringyFirmware, ErrorsComeBackAsCodesWithTheirMessages) {
  // A wafer that is write-protected by its flag, a tiny loop, and a wafer
  // with one file on it to damage.
  const std::string protected_wafer = path("p.esf");
  ASSERT_EQ(stringy_create(protected_wafer.c_str()), 0);
  {
    Bytes b = read_file(protected_wafer);
    b[5] = 0x01;
    write_file(protected_wafer, b);
  }
  ASSERT_EQ(stringy_insert(2, protected_wafer.c_str()), 0);
  const std::string tiny = path("tiny.esf");
  write_file(tiny, {'E', 'S', 'F', 0x1A, 0x0C, 0, 60, 0, 100, 0, 0, 0});
  ASSERT_EQ(stringy_insert(3, tiny.c_str()), 0);
  blank_wafer("blank.esf", 4);
  const std::string one = blank_wafer("one.esf", 5);
  start_machine();
  fill(0x6000, random_bytes(512, 9));
  ASSERT_EQ(call(ESF_SAVE, {5, 0, 512, 0x6000}).a, 0);
  const Bytes good = read_file(one);

  struct Case {
    const char* what;
    int entry;
    Regs regs;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"status of a writable wafer", ESF_STATUS, {4, 0, 0, 0}, 0, "OK"},
      {"status of an empty drive", ESF_STATUS, {1, 0, 0, 0}, 1, "NO WAFER"},
      {"status of a protected wafer", ESF_STATUS, {2, 0, 0, 0}, 2, "WAFER IS WRITE PROTECTED"},
      {"save to an empty drive", ESF_SAVE, {1, 0, 10, 0x6000}, 1, "NO WAFER"},
      {"save to a protected wafer", ESF_SAVE, {2, 0, 10, 0x6000}, 2, "WAFER IS WRITE PROTECTED"},
      {"find on a blank wafer", ESF_FIND, {4, 1, 0, 0}, 3, "FILE NOT FOUND"},
      {"load past the last file", ESF_LOAD, {5, 2, 0, 0x9000}, 3, "FILE NOT FOUND"},
      {"save more than the loop holds", ESF_SAVE, {3, 0, 512, 0x6000}, 4, "END OF TAPE"},
      {"save of no bytes", ESF_SAVE, {4, 0, 0, 0x6000}, 6, "BAD PARAMETER"},
      {"drive 8", ESF_FIND, {8, 1, 0, 0}, 6, "BAD PARAMETER"},
      {"file number 0", ESF_LOAD, {4, 0, 0, 0x9000}, 6, "BAD PARAMETER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = call(c.entry, c.regs);
    EXPECT_EQ(r.a, c.code);
    EXPECT_EQ((r.f & Z_FLAG) != 0, c.code == 0);
    EXPECT_EQ(message(r.a), c.text);
  }
  EXPECT_EQ(message(200), "UNKNOWN ERROR");
  EXPECT_EQ(read_file(protected_wafer).size(), 12u) << "a protected wafer is not written";

  // Damaged copies of the one-file wafer, each in drive 5.
  const std::vector<Record> records = records_of(runs_of(good));
  ASSERT_EQ(records.size(), 3u);
  const Bytes header(good.begin(), good.begin() + 12);
  std::vector<FluxRun> runs = runs_of(good);
  struct Damage {
    const char* what;
    Bytes file;
    int load_code;
    int save_code;
  };
  // One data bit of 2 cells made 3: every run after it stays a valid bit.
  std::vector<FluxRun> flipped = runs;
  flipped[records[1].first_run + 100].cells =
      flipped[records[1].first_run + 100].cells == 2 ? 3 : 2;
  // The tape cut in the middle of the data record.
  std::vector<FluxRun> cut(runs.begin(),
                           runs.begin() + static_cast<long>(records[1].first_run + 800));
  // No end record after the file.
  std::vector<FluxRun> open_end(runs.begin(),
                                runs.begin() + static_cast<long>(records[2].first_run - 20));
  const Damage damages[] = {
      {"a data bit changed", encode(header, flipped), 5, 0},
      {"the record breaks off", encode(header, cut), 7, 8},
      {"no end record", encode(header, open_end), 0, 8},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    write_file(one, d.file);
    stringy_insert(5, one.c_str());
    const Result load = call(ESF_LOAD, {5, 1, 0, 0x9000});
    EXPECT_EQ(load.a, d.load_code);
    if (d.save_code != 0) {
      EXPECT_EQ(call(ESF_SAVE, {5, 0, 10, 0x6000}).a, d.save_code);
      EXPECT_EQ(message(d.save_code),
                d.save_code == 8 ? "NOT A WAFER OF THIS FORMAT" : "READ ERROR");
    }
  }
  EXPECT_EQ(message(5), "CHECKSUM ERROR");
  EXPECT_EQ(message(7), "READ ERROR");
}

}  // namespace
