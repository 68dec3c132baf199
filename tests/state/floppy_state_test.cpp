// The floppy part of a state file as the program wrote it before its image
// formats were split out of the controller: a Model 4 with a JV1, a JV3 and
// a DMK image mounted, saved in the middle of a JV3 Write Track. It loads,
// saves again to the same bytes, and the track write goes on to a track
// that reads back as formatted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/trs_interrupt.h"
#include "state/machine_fixture.h"
#include "state/trs_state_save.h"
#include "storage/disk_fixture.h"
#include "storage/trs_disk.h"
#include "trs.h"

namespace {

using disk_test::Bytes;
using disk_test::read_file;
using disk_test::Sec;
using disk_test::sector_data;

// --- The scenario the fixture was saved from ---------------------------------------
//
// Images (built by the tests' own builders, named relative to the current
// folder): drive 0 "a.dsk", JV1 of 3 tracks; drive 1 "b.jv3", JV3 of 3
// tracks, 2 sides, 18 double-density 256-byte sectors numbered from 1;
// drive 2 "c.dmk", DMK of 2 tracks, 2 sides, track length 0x1900, the same
// sectors. The images were mounted, then a Model 4 powered on, then:
// drive 2 double density, restore, seek 1, read sector 5; drive 0, restore,
// seek 2, read sector 3, Read Address; drive 1 double density side 1
// (select 0x92), restore, seek 2, Write Track of track_layout() up to
// SAVED_AT bytes; state saved as "floppies.t8s". The archive holds the
// state file and the three images as they were at that moment.

constexpr int SECTORS = 18;
constexpr int SECTOR_BYTES = 332;  // one sector of the layout below
constexpr int LEAD_IN = 32;
// In the data field of the sixth sector, 100 bytes in.
constexpr std::size_t SAVED_AT = LEAD_IN + 5 * SECTOR_BYTES + 59 + 100;

// What the track write puts in a sector: no F5-FE, which a track write
// takes for marks.
Bytes formatted(int sector) {
  Bytes d = sector_data(Sec{2, 1, sector, 1, true});
  for (std::uint8_t& b : d) {
    if (b >= 0xF5 && b <= 0xFE) b = static_cast<std::uint8_t>(b - 0x80);
  }
  return d;
}

// Track 2, side 1 in the IBM double-density layout.
Bytes track_layout() {
  Bytes t(LEAD_IN, 0x4E);
  auto put = [&t](int b, int n = 1) { t.insert(t.end(), static_cast<std::size_t>(n), b); };
  for (int s = 1; s <= SECTORS; s++) {
    put(0x00, 12), put(0xF5, 3), put(0xFE), put(2), put(1), put(s), put(1), put(0xF7);
    put(0x4E, 22), put(0x00, 12), put(0xF5, 3), put(0xFB);
    const Bytes d = formatted(s);
    t.insert(t.end(), d.begin(), d.end());
    put(0xF7), put(0x4E, 16);
  }
  return t;
}

void restore_and_seek(int track) {
  trs_disk_command_write(0x00);
  disk_test::run_events();
  trs_disk_data_write(track);
  trs_disk_command_write(0x10);
  disk_test::run_events();
}

// The bytes of a read command's transfer (sector or address).
Bytes read_transfer() {
  Bytes out;
  for (int guard = 0; guard < 100000 && out.size() < 2048; guard++) {
    const int s = trs_disk_status_read();
    if (s & 0x02) {
      out.push_back(static_cast<std::uint8_t>(trs_disk_data_read()));
    } else if (!(s & 0x01) || trs_event_scheduled() == nullptr) {
      break;
    } else {
      disk_test::run_events(1);
    }
  }
  disk_test::run_events();
  return out;
}

Bytes read_sector(int sector) {
  trs_disk_sector_write(sector);
  trs_disk_command_write(0x80);
  return read_transfer();
}

// Writes layout[from..] and then gap bytes while the controller takes them.
void write_track_from(const Bytes& layout, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && (trs_disk_status_read() & 0x02); i++) {
    trs_disk_data_write(layout[i]);
  }
}

class FloppyState : public pelion_test::Machine {
 protected:
  std::string dir, home;
  void SetUp() override {
    Machine::SetUp();
    char tmpl[] = "/tmp/pelion_floppystate_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    home = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (int d = 0; d < NDRIVES; d++) {
      trs_disk_remove(d);
      trs_disk_setsize(d, 5);
    }
  }
  void TearDown() override {
    for (int d = 0; d < NDRIVES; d++) trs_disk_remove(d);
    trs_cancel_event();
    Machine::TearDown();
    EXPECT_EQ(chdir(home.c_str()), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// One part of the state as the machine saves it now.
Bytes part_bytes(int part) {
  std::FILE* f = std::tmpfile();
  trs_state_save_part(f, part);
  std::fflush(f);
  Bytes b(static_cast<std::size_t>(std::ftell(f)));
  std::rewind(f);
  EXPECT_EQ(std::fread(b.data(), 1, b.size(), f), b.size());
  std::fclose(f);
  return b;
}

TEST_F(FloppyState, SavedBeforeTheFormatsWereSplitLoadsSavesTheSameAndFinishesTheTrack) {
  const std::string cmd =
      "tar -xzf '" PELION_SOURCE_DIR "/tests/state/data/floppies_v4.tar.gz' -C '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const Bytes file = read_file("floppies.t8s");
  ASSERT_GT(file.size(), 26u);
  ASSERT_EQ(file[22], 4) << "a version 4 file";

  // A different machine with other disks: the loaded state replaces it.
  disk_test::write_file("other.dsk", disk_test::make_jv1(2));
  trs_disk_insert(0, "other.dsk");
  power_on(3);
  ASSERT_EQ(trs_state_load("floppies.t8s"), 0);
  EXPECT_EQ(trs_model, 4);
  EXPECT_EQ(trs_disk_getdisktype(0), DISK_JV1);
  EXPECT_EQ(trs_disk_getdisktype(1), DISK_JV3);
  EXPECT_EQ(trs_disk_getdisktype(2), DISK_DMK);
  ASSERT_EQ(trs_state_save("again.t8s"), 0);
  // Saved again, the file is the same but for the version and what it did
  // not have: the Lowe LE18's three registers (uint8, at their reset value
  // 0), which follow its setting and come before the last two ints of the
  // first part, and the cassette section, which goes after the first part.
  Bytes expected = file;
  expected[22] = static_cast<std::uint8_t>(stateVersionNumber);
  const Bytes main_part = part_bytes(STATE_PART_MAIN);
  const Bytes cassette_part = part_bytes(STATE_PART_CASSETTE);
  ASSERT_FALSE(cassette_part.empty());
  constexpr long LE18_REGISTERS = 3, LAST_INTS = 2 * 4;
  expected.insert(
      expected.begin() + 26 + static_cast<long>(main_part.size()) - LE18_REGISTERS - LAST_INTS,
      LE18_REGISTERS, 0);
  expected.insert(expected.begin() + 26 + static_cast<long>(main_part.size()),
                  cassette_part.begin(), cassette_part.end());
  EXPECT_TRUE(read_file("again.t8s") == expected) << "saved again, the file is the same";

  // The track write goes on where it was and ends with the track.
  EXPECT_EQ(trs_disk_fdc().format, FORMAT_DATA);
  const Bytes layout = track_layout();
  write_track_from(layout, SAVED_AT, layout.size());
  for (int i = 0; i < 1000 && (trs_disk_status_read() & 0x02); i++) trs_disk_data_write(0x4E);
  disk_test::run_events();
  EXPECT_EQ(trs_disk_status_read() & 0xFF, 0x00) << "the track write ended without error";
  for (int s = 1; s <= SECTORS; s++) {
    EXPECT_EQ(read_sector(s), formatted(s)) << "side 1 sector " << s;
    EXPECT_EQ(trs_disk_status_read() & 0x1C, 0) << "side 1 sector " << s;
  }
  trs_disk_select_write(0x82);
  EXPECT_EQ(read_sector(7), sector_data(Sec{2, 0, 7, 1, true})) << "the other side is as it was";

  // The other drives read as their images hold them.
  trs_disk_select_write(0x01);
  restore_and_seek(1);
  EXPECT_EQ(read_sector(4), disk_test::jv1_sector(1, 4));
  trs_disk_select_write(0x84);
  restore_and_seek(1);
  trs_disk_select_write(0x94);
  EXPECT_EQ(read_sector(9), sector_data(Sec{1, 1, 9, 1, true}));
}

// Not a test: writes the fixture from the scenario above with the code it is
// built from. Run it on the commit whose files the fixture stands for:
//   PELION_FIXTURE_OUT=/abs/floppies_v4.tar.gz pelion_tests --gtest_also_run_disabled_tests
//     --gtest_filter='FloppyState.DISABLED_WriteTheFixture'
TEST_F(FloppyState, DISABLED_WriteTheFixture) {
  const char* out = std::getenv("PELION_FIXTURE_OUT");
  ASSERT_NE(out, nullptr) << "PELION_FIXTURE_OUT names the archive to write";
  disk_test::write_file("a.dsk", disk_test::make_jv1(3));
  disk_test::write_file("b.jv3",
                        disk_test::make_jv3(disk_test::uniform(3, 2, SECTORS, 1, true, 1)));
  disk_test::write_file("c.dmk",
                        disk_test::make_dmk(disk_test::DmkGeom{2, 2, 0x1900, false},
                                            disk_test::uniform(2, 2, SECTORS, 1, true, 1)));
  trs_disk_insert(0, "a.dsk");
  trs_disk_insert(1, "b.jv3");
  trs_disk_insert(2, "c.dmk");
  power_on(4);

  trs_disk_select_write(0x84);
  restore_and_seek(1);
  ASSERT_EQ(read_sector(5), sector_data(Sec{1, 0, 5, 1, true}));
  trs_disk_select_write(0x01);
  restore_and_seek(2);
  ASSERT_EQ(read_sector(3), disk_test::jv1_sector(2, 3));
  trs_disk_command_write(0xC0);
  ASSERT_EQ(read_transfer().size(), 6u) << "Read Address";
  trs_disk_select_write(0x92);
  restore_and_seek(2);
  trs_disk_command_write(0xF0);
  const Bytes layout = track_layout();
  write_track_from(layout, 0, SAVED_AT);
  ASSERT_EQ(trs_disk_fdc().format, FORMAT_DATA);
  ASSERT_EQ(trs_state_save("floppies.t8s"), 0);
  // The images as a user's would be when the program stops here.
  std::fflush(nullptr);
  const std::string cmd = "tar -czf '" + std::string(out) + "' floppies.t8s a.dsk b.jv3 c.dmk";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
