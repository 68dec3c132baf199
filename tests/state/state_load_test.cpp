// Loading state files in two phases: a Model 4P saved in the middle of a
// disk read goes on with the read after loading; a crafted file is refused
// and leaves the running machine, its mounted disks and their files exactly
// as they were; files of the previous version still load; and no state file
// is read past the most a state file can hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/trs_uart.h"
#include "core/main.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "state/machine_fixture.h"
#include "state/trs_state_save.h"
#include "storage/disk_fixture.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "storage/trs_mkdisk.h"
#include "storage/trs_stringy.h"
#include "trs.h"

namespace {

using disk_test::Bytes;
using disk_test::DmkGeom;
using disk_test::read_file;
using disk_test::Sec;
using disk_test::write_file;

// --- The file format, as the tests read it ---------------------------------------

// Offsets in a state file, worked out from the format's layout: the first
// section has a fixed size, the cassette section follows from version 5
// on (its tape name and 176 bytes of fields), then the floppy section with two controller records
// (three ints longer from version 4 on: the transfer's drive, hold and offset) and drive records
// that differ by image type, then the hard-disk section (the controller's registers and four drive
// records with a name each) and the stringy section (eight drive records with a name each), and the
// interrupt section comes after them.
struct Layout {
  std::size_t fdc = 0;        // the active controller's record
  std::size_t drive[8] = {};  // each drive's record
  std::size_t hard = 0;       // the hard-disk section
  std::size_t stringy = 0;    // the stringy section
  std::size_t interrupts = 0;
  std::size_t traps = 0;  // the emulator-trap section, the file's last
};

constexpr std::size_t HEADER = 22 + 4;
constexpr std::size_t MAIN_SECTION =
    4 + 2048 + 12 * 4 + 256 * 16 + 512 * 128 + 7 * 4 + 0x4000 + 2 * 4 + 32 * 4 + 2 * 4 + 3 * 4;
// Version 5 adds the Lowe LE18's three registers (uint8) to the first section.
constexpr std::size_t LE18_REGISTERS = 3;
constexpr std::size_t FDC_RECORD = 5 + 6 * 4 + 5 * 4 + 2 + 4 + 2 * 4 + 1 + 4 + 8;
constexpr std::size_t JV3_IDS_SAVED = 5803;
constexpr std::size_t JV3_PART = 4 * 4 + 3 * 4 + JV3_IDS_SAVED * (3 + 4 + 2) + 255 * 2 * 2;
constexpr std::size_t REAL_PART = 6 * 4 + 1024;
constexpr std::size_t DMK_PART = 9 * 4 + 0x4000;
// The cassette section: the tape's name, then four ints, two floats, six
// ints, three uint64, five ints, a uint32, a float and seven ints.
constexpr std::size_t CASSETTE_NAME = 0;
constexpr std::size_t CASSETTE_REST = 4 * 4 + 2 * 20 + 6 * 4 + 3 * 8 + 5 * 4 + 4 + 20 + 7 * 4;
// The hard-disk controller's registers: an int, five uint8, a uint16, four
// uint8 and an int; a hard drive record: an int, the name, four ints.
constexpr std::size_t HARD_REGISTERS = 4 + 5 + 2 + 4 + 4;
constexpr std::size_t HARD_NAME = 4;
constexpr std::size_t HARD_REST = 4 * 4;
// A stringy drive record: an int, the name, five uint64, an int, three
// uint8, two uint64 and two uint8.
constexpr std::size_t STRINGY_NAME = 4;
constexpr std::size_t STRINGY_REST = 5 * 8 + 4 + 3 + 2 * 8 + 2;
// Within a controller record.
constexpr std::size_t FDC_FORMAT_SEC = 5 + 4 * 4;
constexpr std::size_t FDC_CURDRIVE = 5 + 6 * 4 + 5 * 4 + 2;
// Within a drive record.
constexpr std::size_t DRIVE_EMUTYPE = 8;
constexpr std::size_t DRIVE_NAME = 20;
// Within a drive record's JV3 and DMK parts.
constexpr std::size_t JV3_OFFSETS = 4 * 4 + 3 * 4 + JV3_IDS_SAVED * 3;
constexpr std::size_t JV3_SORTED = JV3_OFFSETS + JV3_IDS_SAVED * 4;
constexpr std::size_t DMK_TRACKLEN = 4;
constexpr std::size_t DMK_CURTRACK = 5 * 4;
constexpr std::size_t DMK_NEXTIDAM = 8 * 4;

std::uint32_t get32(const Bytes& f, std::size_t at) {
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<std::uint32_t>(f[at + 3]) << 24;
}

void put32(Bytes& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; i++) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The format's int: sign and magnitude.
void put_int(Bytes& f, std::size_t at, long long v) {
  const std::uint32_t magnitude = static_cast<std::uint32_t>(v < 0 ? -v : v) & 0x7FFFFFFF;
  put32(f, at, magnitude | (v < 0 ? 0x80000000u : 0));
}

Layout layout_of(const Bytes& f) {
  Layout l;
  const std::size_t cassette = HEADER + MAIN_SECTION + (get32(f, 22) >= 5 ? LE18_REGISTERS : 0);
  const std::size_t disk =
      cassette + (get32(f, 22) >= 5
                      ? CASSETTE_NAME + 2 + (f[cassette] | f[cassette + 1] << 8) + CASSETTE_REST
                      : 0);
  l.fdc = disk + 4 * 4;
  const std::size_t fdc_record = FDC_RECORD + (get32(f, 22) >= 4 ? 3 * 4 : 0);
  std::size_t at = l.fdc + 2 * fdc_record;
  for (std::size_t& d : l.drive) {
    d = at;
    const std::uint32_t type = get32(f, at + DRIVE_EMUTYPE);
    const std::size_t name = f[at + DRIVE_NAME] | f[at + DRIVE_NAME + 1] << 8;
    at += DRIVE_NAME + 2 + name;
    at += type == 3 ? JV3_PART : type == 100 ? REAL_PART : DMK_PART;
  }
  l.hard = at;
  at += HARD_REGISTERS;
  for (int d = 0; d < 4; d++) {
    at += HARD_NAME + 2 + (f[at + HARD_NAME] | f[at + HARD_NAME + 1] << 8) + HARD_REST;
  }
  l.stringy = at;
  for (int d = 0; d < 8; d++) {
    at += STRINGY_NAME + 2 + (f[at + STRINGY_NAME] | f[at + STRINGY_NAME + 1] << 8) + STRINGY_REST;
  }
  l.interrupts = at;
  // 32 folder slots (an int and a name each), then 32 disk records of five
  // ints; no folder is open in these files.
  l.traps = f.size() - 32 * (4 + 2) - 32 * 5 * 4;
  return l;
}

// Where a drive's image-type part begins.
std::size_t part_of(const Bytes& f, std::size_t drive) {
  return drive + DRIVE_NAME + 2 + (f[drive + DRIVE_NAME] | f[drive + DRIVE_NAME + 1] << 8);
}

// --- A Model 4P booting through the built-in ROM ---------------------------------

constexpr int BOOT = 0x4300;  // where the boot ROM puts sector 1 and runs it

const Sec boot_sec = {0, 0, 1, 1, true};

class StateLoad : public pelion_test::Machine {
 protected:
  std::string dir;
  std::string jv3, dmk;
  void SetUp() override {
    Machine::SetUp();
    char tmpl[] = "/tmp/pelion_stateload_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    for (int d = 0; d < NDRIVES; d++) {
      trs_disk_remove(d);
      trs_disk_setsize(d, 5);
    }
    jv3 = dir + "/boot.jv3";
    dmk = dir + "/boot.dmk";
    const std::vector<Sec> track0 = disk_test::uniform(1, 1, 18, 1, true, 1);
    write_file(jv3, disk_test::make_jv3(track0));
    write_file(dmk, disk_test::make_dmk(DmkGeom{2, 1, 0x1900, false}, track0));
  }
  void TearDown() override {
    for (int d = 0; d < NDRIVES; d++) trs_disk_remove(d);
    Machine::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Boots a Model 4P from `first` (the other image in drive 1) and stops
  // while the boot sector is coming in byte by byte.
  void boot_to_mid_read(const std::string& first, const std::string& second) {
    trs_disk_insert(0, first.c_str());
    trs_disk_insert(1, second.c_str());
    ASSERT_NE(trs_disk_getdisktype(0), DISK_NONE);
    power_on(5);
    for (int i = 0; i < 400000; i++) {
      z80_run(0);
      const FDCState& f = trs_disk_fdc();
      if ((f.currcommand & 0xF0) == 0x80 && (f.status & 0x02) && f.bytecount > 0 &&
          f.bytecount < 200) {
        return;
      }
    }
    FAIL() << "the boot ROM never got into the sector read";
  }

  // Runs until the boot ROM hands over to the boot sector, then checks that
  // the whole sector arrived.
  void expect_booted() {
    int guard = 1000000;
    while (z80_state.pc.word != BOOT && guard-- > 0) z80_run(0);
    ASSERT_EQ(z80_state.pc.word, BOOT) << "the boot ROM did not finish the read";
    const Bytes want = disk_test::sector_data(boot_sec);
    Bytes got;
    for (int i = 0; i < 256; i++) got.push_back(static_cast<std::uint8_t>(mem_read(BOOT + i)));
    EXPECT_EQ(got, want) << "the boot sector as the guest read it";
  }

  std::string path(const char* name) const { return dir + "/" + name; }
};

TEST_F(StateLoad, Model4PSavedInTheMiddleOfADiskReadFinishesTheReadAfterLoading) {
  struct Case {
    const char* name;
    bool dmk;
  };
  for (const Case c : {Case{"JV3", false}, Case{"DMK", true}}) {
    SCOPED_TRACE(c.name);
    boot_to_mid_read(c.dmk ? dmk : jv3, c.dmk ? jv3 : dmk);
    ASSERT_TRUE(nmi_mask & 0x80) << "the boot ROM waits for the controller's NMI";
    const std::string state = path("mid.t8s");
    ASSERT_EQ(trs_state_save(state.c_str()), 0);
    const Bytes jv3_bytes = read_file(jv3), dmk_bytes = read_file(dmk);

    // A different machine, all its latches and masks at their reset values.
    power_on(3);
    pelion_test::run_tstates(50000);
    ASSERT_EQ(trs_state_load(state.c_str()), 0);
    EXPECT_EQ(trs_model, 5);
    expect_booted();
    EXPECT_EQ(read_file(jv3), jv3_bytes) << "the images are only read";
    EXPECT_EQ(read_file(dmk), dmk_bytes);
  }
}

// What a refused load must leave alone: the machine, its own state file,
// the open image files and their bytes.
struct Taken {
  pelion_test::MachineView machine;
  std::vector<std::uint8_t> state;
  FILE* files[NDRIVES];
  std::string names[NDRIVES];
  Bytes images[2];
};

Taken take(const std::string& jv3, const std::string& dmk) {
  Taken t;
  t.machine = pelion_test::take_view();
  trs_state_save_buffer(t.state);
  for (int d = 0; d < NDRIVES; d++) {
    t.files[d] = trs_disk_drive(d).file;
    t.names[d] = trs_disk_getfilename(d);
  }
  t.images[0] = read_file(jv3);
  t.images[1] = read_file(dmk);
  return t;
}

void expect_unchanged(const Taken& a, const Taken& b) {
  pelion_test::expect_same_view(a.machine, b.machine);
  for (int d = 0; d < NDRIVES; d++) {
    EXPECT_EQ(a.files[d], b.files[d]) << "drive " << d << " was closed or reopened";
    EXPECT_EQ(a.names[d], b.names[d]) << "drive " << d;
  }
  EXPECT_TRUE(a.images[0] == b.images[0]) << "the JV3 image's bytes";
  EXPECT_TRUE(a.images[1] == b.images[1]) << "the DMK image's bytes";
  EXPECT_TRUE(a.state == b.state) << "the rest of the machine";
}

TEST_F(StateLoad, CraftedFilesAreRefusedAndLeaveMachineDisksAndFilesAlone) {
  boot_to_mid_read(jv3, dmk);
  const std::string good_path = path("good.t8s");
  ASSERT_EQ(trs_state_save(good_path.c_str()), 0);
  const Bytes good = read_file(good_path);
  const Layout l = layout_of(good);
  ASSERT_EQ(get32(good, l.drive[0] + DRIVE_EMUTYPE), 3u) << "drive 0 holds the JV3 image";
  ASSERT_EQ(get32(good, l.drive[1] + DRIVE_EMUTYPE), 4u) << "drive 1 holds the DMK image";
  ASSERT_EQ(get32(good, l.interrupts + 7), cycles_per_timer)
      << "the layout is as the tests read it";
  const std::size_t jv3_part = part_of(good, l.drive[0]);
  const std::size_t dmk_part = part_of(good, l.drive[1]);
  char clock_text[21];
  std::snprintf(clock_text, sizeof clock_text, "%20f", static_cast<double>(z80_state.clockMHz));
  const std::string text(good.begin(), good.end());
  const std::size_t clock = text.rfind(clock_text);
  ASSERT_NE(clock, std::string::npos);

  struct Case {
    std::string name;
    std::size_t at;
    long long value;  // written as the format's int there
  };
  std::vector<Case> cases = {
      {"format_sec far beyond the JV3 ids", l.fdc + FDC_FORMAT_SEC, 100000},
      {"negative format_sec", l.fdc + FDC_FORMAT_SEC, -1},
      {"no such drive selected", l.fdc + FDC_CURDRIVE, 9},
      {"DMK curtrack beyond any track", dmk_part + DMK_CURTRACK, 0x7FFFFFF0},
      {"DMK track longer than the buffer", dmk_part + DMK_TRACKLEN, 0x8000},
      {"negative DMK IDAM index", dmk_part + DMK_NEXTIDAM, -2},
      {"JV3 sector data inside the id table", jv3_part + JV3_OFFSETS + 4 * 3, 5},
      {"unknown image type", l.drive[0] + DRIVE_EMUTYPE, 2},
      {"heartbeat period of one T-state", l.interrupts + 7, 1},
      {"heartbeat period of another clock", l.interrupts + 7, 20000},
  };
  const std::size_t trap_record0 = l.traps + 32 * (4 + 2);
  const std::vector<Case> sections = {
      {"hard-disk controller present 2", l.hard, 2},
      {"hard-disk bytesdone beyond a sector", l.hard + 15, 257},
      {"hard drive open 3", l.hard + HARD_REGISTERS, 3},
      {"trap disk record in use 2", trap_record0 + 4, 2},
      {"trap disk record with handle -2", trap_record0, -2},
  };
  cases.insert(cases.end(), sections.begin(), sections.end());
  for (long long model : {0LL, 2LL, 6LL, -5LL, static_cast<long long>(INT_MAX)}) {
    cases.push_back({"model " + std::to_string(model), HEADER, model});
  }
  const Taken before = take(jv3, dmk);
  std::vector<Bytes> files;
  for (const Case& c : cases) {
    Bytes b = good;
    put_int(b, c.at, c.value);
    files.push_back(b);
  }
  // A sorted JV3 id beyond the table (a short), a name longer than a path
  // buffer, and a clock of zero.
  Bytes sorted = good;
  sorted[jv3_part + JV3_SORTED] = 0xFF;
  sorted[jv3_part + JV3_SORTED + 1] = 0x7F;
  files.push_back(sorted);
  cases.push_back({"sorted JV3 id beyond the table", 0, 0});
  Bytes name = good;
  name[l.drive[0] + DRIVE_NAME] = 0x2C;
  name[l.drive[0] + DRIVE_NAME + 1] = 0x01;
  files.push_back(name);
  cases.push_back({"file name of 300 characters", 0, 0});
  // A stringy drive of format 7, and two trap disk records of one handle.
  Bytes wafer = good;
  wafer[l.stringy + STRINGY_NAME + 2 + 5 * 8 + 4 + 2] = 7;
  files.push_back(wafer);
  cases.push_back({"stringy format 7", 0, 0});
  Bytes twice = good;
  for (std::size_t r = 0; r < 2; r++) {
    const std::size_t at = trap_record0 + r * 5 * 4;
    put_int(twice, at, 7);
    put_int(twice, at + 4, 1);
    put_int(twice, at + 12, 1);
  }
  files.push_back(twice);
  cases.push_back({"two trap disk records with one handle", 0, 0});
  Bytes once = twice;
  put_int(once, trap_record0 + 5 * 4, -1);
  put_int(once, trap_record0 + 5 * 4 + 4, 0);
  put_int(once, trap_record0 + 5 * 4 + 12, 0);
  Bytes zero_clock = good;
  std::memcpy(&zero_clock[clock], "            0.000000", 20);
  files.push_back(zero_clock);
  cases.push_back({"clock of 0 MHz", 0, 0});

  const std::string bad = path("bad.t8s");
  for (std::size_t i = 0; i < files.size(); i++) {
    SCOPED_TRACE(cases[i].name);
    write_file(bad, files[i]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(trs_state_load(bad.c_str()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("State file '" + bad + "' is truncated or damaged"), std::string::npos)
        << err;
    EXPECT_NE(err.find("the machine is unchanged"), std::string::npos) << err;
    expect_unchanged(before, take(jv3, dmk));
  }
  // One record of that handle alone is a state the traps can be in.
  write_file(bad, once);
  EXPECT_EQ(trs_state_load(bad.c_str()), 0);
  ASSERT_EQ(trs_state_load(good_path.c_str()), 0);
  // The read that was under way when the files were refused goes on.
  expect_booted();
}

// A file written before the version 4 fields (the NMI mask, the keyboard's
// poll counter and shift state, the floppy transfer's drive and offset) by
// the program as it was then (commit 72ba1f6): a Model III running the guest
// of state_machine_test.cpp with its timer interrupt enabled for 150,710
// T-states, one host key pressed; kept gzipped.
TEST_F(StateLoad, Version3FileLoadsWithTheNewFieldsAtTheirResetValues) {
  const std::string v3 = path("model3_v3.t8s");
  const std::string cmd =
      "gzip -dc '" PELION_SOURCE_DIR "/tests/state/data/model3_v3.t8s.gz' > '" + v3 + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const Bytes file = read_file(v3);
  ASSERT_EQ(get32(file, 22), 3u);

  power_on(4);
  trs_nmi_mask_write(0xC0);
  key_heartbeat = 7;
  shift_action = TK_FORCESHIFT;
  trs_disk_select_write(0x04);  // drive 2, empty
  trs_disk_command_write(0x80);
  ASSERT_EQ(trs_disk_fdc().xfer_drive, 2);
  // The file has no hard-disk, stringy or serial section: it leaves no
  // image, wafer or device behind.
  const std::string hard = path("h.hdv"), wafer = path("w.esf");
  ASSERT_EQ(trs_create_blank_hard(hard.c_str(), 10, 32, 8, 1), 0);
  ASSERT_EQ(trs_hard_attach(0, hard.c_str()), 0);
  ASSERT_EQ(stringy_create(wafer.c_str()), 0);
  ASSERT_EQ(stringy_insert(0, wafer.c_str()), 0);
  std::snprintf(trs_uart_name, sizeof trs_uart_name, "/dev/null");
  cassette_default_sample_rate = 22050;  // the user's setting
  ASSERT_EQ(trs_state_load(v3.c_str()), 0);
  EXPECT_EQ(cassette_default_sample_rate, 22050) << "the file has no cassette section";
  cassette_default_sample_rate = 44100;
  EXPECT_STREQ(trs_hard_getfilename(0), "");
  EXPECT_STREQ(stringy_get_name(0), "");
  EXPECT_EQ(stringy_in(0), STRINGY_IN_NO_WAFER);
  EXPECT_STREQ(trs_uart_name, "");
  EXPECT_EQ(nmi_mask, M3_RESET_BUTTON_BIT);
  EXPECT_EQ(key_heartbeat, 0);
  EXPECT_EQ(shift_action, TK_NEUTRAL);
  EXPECT_EQ(trs_disk_fdc().xfer_drive, 0);
  EXPECT_EQ(trs_disk_fdc().xfer_held, 0);
  EXPECT_EQ(trs_disk_fdc().xfer_offset, 0);
  // What the program showed of the machine when it saved the file.
  EXPECT_EQ(trs_model, 3);
  EXPECT_EQ(z80_state.pc.word, 0x401C);
  EXPECT_EQ(z80_state.sp.word, 0x7F00);
  EXPECT_EQ(z80_state.af.word, 0x3430);
  EXPECT_EQ(z80_state.hl.word, 0x0534);
  EXPECT_EQ(z80_state.t_count, 150710u);
  EXPECT_EQ(z80_state.iff1, 1);
  EXPECT_EQ(interrupt_mask, 0x04);
  EXPECT_EQ(nmi_latch, 0x41);
  EXPECT_EQ(cycles_per_timer, 67583u);
  EXPECT_EQ(key_queue_entries, 2);
  const std::uint8_t counters[] = {0x34, 0x05, 0x02, 0x00, 0xBE};
  for (int i = 0; i < 5; i++) EXPECT_EQ(memory[0x6000 + i], counters[i]) << i;
  // The guest goes on taking its timer interrupts.
  pelion_test::run_tstates(200000);
  EXPECT_GT(memory[0x6002], 0x02);

  const std::string again = path("again.t8s");
  ASSERT_EQ(trs_state_save(again.c_str()), 0);
  EXPECT_EQ(get32(read_file(again), 22), stateVersionNumber) << "a save is of the current version";
  EXPECT_EQ(trs_state_load(again.c_str()), 0);
}

// Only a CP-500 ROM (longer than 14 KB) has the flip-flop that IN 0xF4
// toggles; a machine saved with one keeps it when loaded into a machine that
// runs the built-in ROM.
TEST_F(StateLoad, ACp500RomKeepsItsFlipFlopAcrossALoad) {
  power_on(3);
  for (int a = 0; a < 0x4000; a++) rom_write(a, (a >> 8) ^ (a * 7));
  const std::string state = path("cp500.t8s");
  ASSERT_EQ(trs_state_save(state.c_str()), 0);
  power_on(3);
  ASSERT_EQ(trs_state_load(state.c_str()), 0);
  ASSERT_EQ(mem_read(0x0010), (0x00 ^ 0x10 * 7) & 0xFF);
  (void)z80_in(0xF4);
  EXPECT_EQ(mem_read(0x0010), ((0x0810 >> 8) ^ (0x0810 * 7)) & 0xFF)
      << "the ROM reads 2 KB higher after the flip-flop toggled";
}

// Nothing is read past the most a state file holds: a file of 5 GB (sparse)
// and a device are refused at once.
TEST_F(StateLoad, FilesLargerThanAnyStateAndDevicesAreRefused) {
  const std::string huge = path("huge.t8s");
  Bytes head(HEADER, 0);
  std::memcpy(head.data(), stateFileBanner, STATE_BANNER_LENGTH);
  head[STATE_BANNER_LENGTH] = 4;
  write_file(huge, head);
  ASSERT_EQ(truncate(huge.c_str(), 5LL << 30), 0);
  power_on(1);
  const Taken before = take(jv3, dmk);
  struct Case {
    std::string file;
    const char* says;
  };
  for (const Case& c : {Case{huge, "is truncated or damaged (longer than any state file)"},
                        Case{"/dev/zero", "is not a regular file"}}) {
    SCOPED_TRACE(c.file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(trs_state_load(c.file.c_str()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_NE(err.find(c.file), std::string::npos) << err;
    expect_unchanged(before, take(jv3, dmk));
  }
}

}  // namespace
