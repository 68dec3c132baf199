// The floppy controller through its register functions: drive select,
// index pulse, stepping, timing of not-found and lost data, write
// protection, force interrupt, the density doublers, read address, motor
// timeout, recognition of images, the state file and disk sets.
#include "storage/trs_disk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/trs_interrupt.h"
#include "state/trs_state_save.h"
#include "storage/disk_fixture.h"
#include "trs.h"

using namespace disk_test;

namespace {

// Drives the emulated floppy controller through its registers, as a guest program would, and
// checks status bits, drive state and image files. A typical test mounts a built image, selects
// the drive, issues a command and moves the clock, because the end of a restore, the first DRQ and
// lost data are events scheduled on z80_state. Controller, clock and interrupt latches are
// globals, so a test that changes the model does it before mounting or trs_disk_init. Reading
// status lowers INTRQ, so the interrupt is checked before the status that ends a command.
class Fdc : public Disk {};

// 2 MHz in the fixture: one microsecond is two T-states.
constexpr std::uint64_t US = 2;
// One turn lasts 200 ms, or 400000 T-states, so t_count modulo REV gives the angle of the disk.
constexpr std::uint64_t REV = 200000 * US;

// Each case sets up the machine afresh, writes one select value and then compares the decoded
// drive, side and density with the table. A drive of -1 is checked only through the not-ready bit
// 0x80.
TEST_F(Fdc, DriveSelectDecodingPerModel) {
  struct Case {
    int model;
    int speedup;
    int value;
    int drive;  // -1 = not ready
    int side;
    int density;  // -1 = unchanged
    bool bogus;
  };
  const Case cases[] = {
      {1, 0, 0x01, 0, 0, -1, false}, {1, 0, 0x02, 1, 0, -1, false},  {1, 0, 0x04, 2, 0, -1, false},
      {1, 0, 0x08, 3, 0, -1, false}, {1, 0, 0x09, 0, 1, -1, false},  {1, 0, 0x0A, 1, 1, -1, false},
      {1, 0, 0x03, 4, 0, -1, false}, {1, 0, 0x05, 5, 0, -1, false},  {1, 0, 0x06, 6, 0, -1, false},
      {1, 0, 0x07, 7, 0, -1, false}, {1, 0, 0x00, -1, 0, -1, false}, {1, 6, 0x12, 1, 1, -1, false},
      {3, 0, 0x01, 0, 0, 0, false},  {3, 0, 0x91, 0, 1, 1, false},   {3, 0, 0x88, 3, 0, 1, false},
      {3, 0, 0x00, -1, 0, 0, false}, {3, 0, 0x09, -1, 0, 0, true},   {5, 0, 0x81, 0, 0, 1, false},
  };
  std::string img = path("d.dsk");
  write_file(img, make_jv1(2));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " value 0x" << std::hex << c.value);
    trs_model = c.model;
    speedup = c.speedup;
    // All eight drives get a disk, so a not-ready status can come only from the decoding and not
    // from an empty drive.
    for (int d = 0; d < 8; d++) trs_disk_insert(d, img.c_str());
    trs_disk_init(1);
    testing::internal::CaptureStderr();
    select(c.value);
    std::string err = testing::internal::GetCapturedStderr();
    // The message has to appear for the bogus case and stay away in the others, so both directions
    // are checked.
    EXPECT_EQ(err.find("bogus drive select") != std::string::npos, c.bogus) << err;
    run_events();
    int st = status();
    if (c.drive < 0) {
      EXPECT_TRUE(st & 0x80);
    } else {
      EXPECT_FALSE(st & 0x80);
      EXPECT_EQ(trs_disk_fdc().curdrive, static_cast<std::uint32_t>(c.drive));
      EXPECT_EQ(trs_disk_fdc().curside, c.side);
    }
    if (c.density >= 0) {
      EXPECT_EQ(trs_disk_fdc().density, c.density);
    }
  }
}

TEST_F(Fdc, IndexPulseOnlyInFirstPercentOfRevolution) {
  mount(0, "a.dsk", make_jv1(2));
  select(0x01);
  struct Case {
    double at;
    bool index;
  };
  const Case cases[] = {{0.0, true},     {0.005, true}, {0.0099, true},
                        {0.0101, false}, {0.5, false},  {0.999, false}};
  // Rounds up to the start of a later revolution, so the clock does not run backwards here:
  // t_count 1000000 gives (2 + 1) * 400000 = 1200000.
  std::uint64_t base = (z80_state.t_count / REV + 1) * REV;
  for (const Case& c : cases) {
    // The limit lies at 4000 T-states, one percent of 400000; 0.0099 lands on 3960 and 0.0101 on
    // 4040, one on each side of it.
    z80_state.t_count = base + static_cast<std::uint64_t>(c.at * REV);
    // Selecting again restarts the motor timeout after the clock was set by hand.
    select(0x01);
    EXPECT_EQ((status() & 0x02) != 0, c.index) << "angle " << c.at;
  }
  // No disk: the index bit is steady on.
  select(0x02);
  // The same angles are replayed from base with the empty drive 1, which shows that the bit no
  // longer depends on the position.
  for (const Case& c : cases) {
    z80_state.t_count = base + static_cast<std::uint64_t>(c.at * REV);
    select(0x02);
    EXPECT_TRUE(status() & 0x02) << "angle " << c.at;
  }
}

// Follows the head position (phytrack) and the track register separately, since a step without the
// update flag 0x10 moves only the head. The steps form one chain: each row starts from the state
// the row before it left.
TEST_F(Fdc, StepAndSeekBounds) {
  mount(0, "a.dsk", make_jv1(40));
  select(0x01);
  struct Step {
    int cmd;
    int data;  // seek target
    int phytrack;
    int track;
    bool track0;
  };
  // Seek moves the head by data minus track register, not to an absolute track. With register 2
  // and head 3, a target of 10 moves 8 tracks and puts the head on 11; the next seek to 0 moves
  // back 10, to head 1.
  const Step steps[] = {
      {0x70, 0, 0, 0xFF, true},   // step out with update from 0: head stays, register wraps
      {0x00, 0, 0, 0, true},      // restore
      {0x50, 0, 1, 1, false},     // step in, update
      {0x40, 0, 2, 1, false},     // step in without update
      {0x30, 0, 3, 2, false},     // step (last direction in), update
      {0x10, 10, 11, 10, false},  // seek moves by the difference
      {0x10, 0, 1, 0, false},     // back by 10
      {0x60, 0, 0, 0, true},      // step out without update
      {0x60, 0, 0, 0, true},      // and again: stays at 0
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "cmd 0x" << std::hex << s.cmd);
    // Only seek takes its target from the data register, so the other commands leave that register
    // alone.
    if ((s.cmd & 0xF0) == 0x10) trs_disk_data_write(s.data);
    command(s.cmd);
    EXPECT_TRUE(status() & 0x01) << "busy until the command ends";
    // Brackets the end of the command: still busy after 1999 T-states, finished after 2001.
    advance(1999);
    EXPECT_TRUE(status() & 0x01);
    advance(2);
    EXPECT_TRUE(intrq());
    // Status is read once and kept, because the read also lowers INTRQ; the interrupt check has to
    // come before it.
    int st = status();
    EXPECT_FALSE(st & 0x01);
    EXPECT_EQ(trs_disk_drive(0).phytrack, s.phytrack);
    EXPECT_EQ(trs_disk_track_read(), s.track);
    EXPECT_EQ((st & 0x04) != 0, s.track0);
  }
  // No upper bound: far tracks simply have no sectors.
  trs_disk_data_write(255);
  // Head and register are both 0 here, so the seek moves the full 255 tracks although the image
  // has 40.
  command(0x10);
  run_events();
  EXPECT_EQ(trs_disk_drive(0).phytrack, 255);
  Bytes got;
  trs_disk_sector_write(0);
  command(0x80);
  // The not-found bit is already up right after the command, so no time has to pass before this
  // check.
  EXPECT_EQ(trs_disk_status_read() & 0x10, 0x10);
}

TEST_F(Fdc, VerifyFindsTrackMismatch) {
  mount(0, "a.dsk", make_jv1(40));
  select(0x01);
  trs_disk_data_write(5);
  // The flag 0x04 asks for verification. Register and head both end on track 5, so the seek error
  // bit 0x10 stays clear.
  command(0x14);  // seek with verify
  run_events();
  EXPECT_EQ(status() & 0x10, 0);
  trs_disk_track_write(7);  // register no longer matches the head
  // The head goes from 5 to 6 while the register stays at 7, so the IDs under the head do not
  // match it and bit 0x10 comes up.
  command(0x44);            // step in with verify, no update
  run_events();
  EXPECT_EQ(status() & 0x10, 0x10);
}

// The name becomes the suffix of the test's name, and kind chooses the builder in image_of.
struct Fmt {
  const char* name;
  int kind;  // 1 JV1, 3 JV3, 4 DMK
};

class MissingSector : public Disk, public testing::WithParamInterface<Fmt> {};

// JV3 and DMK are built from the same sector list, so a difference between them comes from the
// format alone. A kind other than 1 or 3 gives a DMK image.
Bytes image_of(int kind) {
  if (kind == 1) return make_jv1(3);
  std::vector<Sec> secs = uniform(3, 1, 10, 1, false);
  if (kind == 3) return make_jv3(secs);
  return make_dmk(DmkGeom{3, 1, 0x0CC0 * 2, false}, secs);
}

TEST_P(MissingSector, NotFoundAfter512TStatesWithInterrupt) {
  mount(0, "img", image_of(GetParam().kind));
  select(0x01);
  Bytes got;
  // Mask 0x1C covers not found, CRC error and lost data. This first read proves that the image and
  // the selection work, so the failure below is due to the sector number.
  EXPECT_EQ(read_sector(3, &got) & 0x1C, 0) << "a present sector reads";
  EXPECT_EQ(got.size(), 256u);
  trs_disk_sector_write(12);
  command(0x80);
  // Not found is set at once, but busy stays up with it until the scheduled end of the command.
  EXPECT_EQ(status() & 0x11, 0x11);
  advance(511);
  EXPECT_TRUE(status() & 0x01);
  EXPECT_FALSE(intrq());
  advance(2);
  // The interrupt is tested before the status read on the next line, which would clear it.
  EXPECT_TRUE(intrq());
  EXPECT_EQ(status() & 0x13, 0x10);
  EXPECT_FALSE(intrq()) << "the status read lowers INTRQ";
}

TEST_P(MissingSector, LostDataAfterHalfASecondWithoutService) {
  mount(0, "img", image_of(GetParam().kind));
  select(0x01);
  trs_disk_sector_write(2);
  command(0x80);
  // The first DRQ is due within these 65 T-states; from then on the controller waits for the guest
  // to read a byte.
  advance(65);
  EXPECT_EQ(status() & 0x03, 0x03);
  // The half second, 1000000 T-states, counts from the first DRQ and not from the command. After
  // 65 + 999990 = 1000055 the data is not yet lost; 20 more pass the limit.
  advance(500000 * US - 10);
  EXPECT_FALSE(status() & 0x04);
  select(0x01);  // keep the motor on
  advance(20);
  EXPECT_TRUE(intrq());
  int st = status();
  EXPECT_EQ(st & 0x05, 0x04);
  // The rest of the sector is dropped, so a late data read cannot resume the transfer.
  EXPECT_EQ(trs_disk_fdc().bytecount, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, MissingSector,
                         testing::Values(Fmt{"JV1", 1}, Fmt{"JV3", 3}, Fmt{"DMK", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fdc, WriteProtectedImagesRefuseWritesAtOnce) {
  std::vector<Sec> secs = uniform(2, 1, 10, 1, false);
  struct Case {
    const char* name;
    Bytes image;
  };
  // The protection mark is a byte in the image itself: 0x00 for the JV3 image, 0xFF for the DMK
  // one.
  const Case cases[] = {{"jv3", make_jv3(secs, 0x00)},
                        {"dmk", make_dmk(DmkGeom{2, 1, 0x1980, false}, secs, 0xFF)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = mount(0, c.name, c.image);
    ASSERT_EQ(trs_disk_getwriteprotect(0), 1);
    select(0x01);
    // Clears an interrupt left by earlier work, so the INTRQ checks below see only what the
    // refused commands do.
    nmi_latch = 0;
    // Write sector and write track take the same path: status becomes exactly 0x40, with no busy,
    // no DRQ, no event and no interrupt.
    for (int cmd : {0xA0, 0xF0}) {
      trs_disk_sector_write(1);
      command(cmd);
      EXPECT_EQ(trs_event_scheduled(), nullptr);
      EXPECT_FALSE(intrq());
      EXPECT_EQ(trs_disk_fdc().status, 0x40);
      // A guest may still send data after the refusal. The byte must not reach the image, which
      // the file comparison at the end checks.
      trs_disk_data_write(0x55);
    }
    select(0x01);
    command(0xD0);
    EXPECT_TRUE(status() & 0x40) << "type I status shows write protection";
    EXPECT_EQ(read_file(p), c.image);
  }
}

TEST_F(Fdc, ForceInterrupt) {
  mount(0, "a.dsk", make_jv1(2));
  select(0x01);
  // The restore is left unfinished on purpose, so that its end is still scheduled when the force
  // interrupt arrives.
  command(0x00);
  EXPECT_NE(trs_event_scheduled(), nullptr);
  command(0xD8);
  EXPECT_TRUE(intrq()) << "0xD8 interrupts at once";
  EXPECT_EQ(trs_event_scheduled(), nullptr) << "the restore's end is cancelled";
  EXPECT_EQ(trs_disk_fdc().status & 0x01, 0);
  command(0xD0);
  EXPECT_FALSE(intrq()) << "0xD0 lowers INTRQ";
  EXPECT_TRUE(status() & 0x04) << "type I status: track 0";
  testing::internal::CaptureStderr();
  command(0xD1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("trs_disk_command(0xd1) not implemented - force interrupt with condition"),
            std::string::npos)
      << err;
}

TEST_F(Fdc, TandyDoublerSwitchesControllersKeepingRegisters) {
  trs_model = 1;
  mount(0, "a.dsk", make_jv1(2));
  ASSERT_EQ(trs_disk_fdc().controller, 0xFE);
  select(0x01);
  trs_disk_track_write(0x21);
  trs_disk_sector_write(0x05);
  // Writing 0x80 to the sector register switches to the second controller and turns on double
  // density. The value also lands in the register, as the read below shows.
  trs_disk_sector_write(0x80);
  EXPECT_EQ(trs_disk_fdc().controller, 0xFF);
  EXPECT_EQ(trs_disk_fdc().density, 1);
  EXPECT_EQ(trs_disk_sector_read(), 0x80);
  // This track number goes to the second controller only. After the switch back with 0xA0 the
  // register reads 0x21, so each controller keeps its own track.
  trs_disk_track_write(0x33);
  trs_disk_sector_write(0xA0);
  EXPECT_EQ(trs_disk_fdc().controller, 0xFE);
  EXPECT_EQ(trs_disk_fdc().density, 0);
  EXPECT_EQ(trs_disk_track_read(), 0x21) << "the WD1771's registers come back";
  EXPECT_EQ(trs_disk_sector_read(), 0xA0);
  // Without the Tandy doubler the values are plain sector numbers.
  trs_disk_doubler = 1;
  trs_disk_sector_write(0x80);
  EXPECT_EQ(trs_disk_fdc().controller, 0xFE);
  // The Percom doubler's commands 0xFF / 0xFE.
  command(0xFF);
  EXPECT_EQ(trs_disk_fdc().controller, 0xFF);
  // The doubler command is not kept as a disk command: the current command reads as a force
  // interrupt, not as 0xFF.
  EXPECT_EQ(trs_disk_fdc().currcommand, 0xD0);
  command(0xFE);
  EXPECT_EQ(trs_disk_fdc().controller, 0xFE);
}

TEST_F(Fdc, ModelOneInterruptGoesToTheLatch) {
  trs_model = 1;
  mount(0, "a.dsk", make_jv1(2));
  select(0x01);
  command(0x00);
  advance(2001);
  EXPECT_EQ(interrupt_latch & 0x40, 0x40);
  EXPECT_EQ(nmi_latch & 0x80, 0);
}

// Read address sweeping one revolution: IDs in the order they pass the head.
std::vector<int> sweep_read_address(Disk* t, int count) {
  std::vector<int> order;
  for (int n = 0; n < count; n++) {
    // Selecting before each read keeps the motor running through the sweep. The value repeats the
    // current density, because on later models bit 0x80 would otherwise change it.
    trs_disk_select_write(trs_model == 1 ? 0x01 : (trs_disk_fdc().density ? 0x81 : 0x01));
    trs_disk_command_write(0xC0);
    Bytes id;
    // A transfer may return fewer than the six ID bytes, so pieces are joined until six are there.
    // An empty piece ends the loop, and the guard limits it to ten tries.
    for (int guard = 0; guard < 10 && id.size() < 6; guard++) {
      Bytes more = t->read_transfer(6);
      id.insert(id.end(), more.begin(), more.end());
      if (more.empty()) break;
    }
    run_events();
    // A short ID ends the sweep early, and the shorter list then fails the caller's comparison.
    if (id.size() != 6) break;
    // The six bytes include the two CRC bytes, and running the CRC over data and its own CRC
    // leaves 0. The start value depends on the density.
    std::uint16_t c = crc16(id.data(), 6, trs_disk_fdc().density ? 0xB230 : 0xEF21);
    EXPECT_EQ(c, 0) << "ID CRC";
    order.push_back(id[2]);
  }
  return order;
}

TEST_F(Fdc, Jv1ReadAddressInterleave) {
  mount(0, "a.dsk", make_jv1(3));
  select(0x01);
  seek(2);
  // Starts the sweep at the index, so the first ID seen is fixed; otherwise the order would begin
  // wherever the clock happened to stand.
  z80_state.t_count = (z80_state.t_count / REV + 1) * REV;
  std::vector<int> order = sweep_read_address(this, 10);
  EXPECT_EQ(order, (std::vector<int>{0, 5, 1, 6, 2, 7, 3, 8, 4, 9}));
  EXPECT_EQ(trs_disk_sector_read(), 2) << "WD179x copies the track into the sector register";
}

TEST_F(Fdc, Jv3AndDmkReadAddressFollowRotation) {
  std::vector<Sec> secs = uniform(1, 1, 5, 1, true, 1);
  for (int kind : {3, 4}) {
    SCOPED_TRACE(kind);
    mount(0, "img", kind == 3 ? make_jv3(secs) : make_dmk(DmkGeom{1, 1, 0x1900, false}, secs));
    select(0x81);
    z80_state.t_count = (z80_state.t_count / REV + 1) * REV;
    // Seven reads on a track of five sectors show that the sweep goes past the index and starts
    // again at sector 1.
    EXPECT_EQ(sweep_read_address(this, 7), (std::vector<int>{1, 2, 3, 4, 5, 1, 2}));
    // Single density finds nothing on this double-density track.
    select(0x01);
    command(0xC0);
    // The search gives up after one second, 2000000 T-states. That is within the two-second motor
    // timeout, so the drive does not become not ready first.
    advance(1000000 * US - 100);
    EXPECT_TRUE(status() & 0x01);
    advance(200);
    EXPECT_EQ(status() & 0x11, 0x10);
  }
}

TEST_F(Fdc, ReadAddressOnUnformattedDmkTrackTakesOneSecond) {
  mount(0, "a.dmk", make_dmk(DmkGeom{2, 1, 0x1900, false}, {}));
  select(0x81);
  command(0xC0);
  advance(1000000 * US - 10);
  // Unlike read sector, read address does not report not found while it is still searching; the
  // bit comes up only when the command ends.
  EXPECT_EQ(status() & 0x11, 0x01);
  advance(20);
  EXPECT_TRUE(intrq());
  EXPECT_EQ(status() & 0x11, 0x10);
}

TEST_F(Fdc, NoControllerWithoutDriveZeroExceptOn4P) {
  struct Case {
    int model;
    int status;  // -1 = anything but 0xFF
  };
  for (const Case& c : {Case{1, 0xFF}, Case{3, 0xFF}, Case{4, 0xFF}, Case{5, -1}}) {
    trs_model = c.model;
    // No drive holds a disk here, so the result of the init depends on the model alone; an absent
    // controller reads as 0xFF.
    trs_disk_init(1);
    if (c.status >= 0) {
      EXPECT_EQ(status(), c.status) << "model " << c.model;
    } else {
      EXPECT_NE(status(), 0xFF) << "model " << c.model;
    }
  }
  trs_model = 1;
  mount(0, "a.dsk", make_jv1(1));
  EXPECT_EQ(trs_disk_nocontroller, 0);
}

TEST_F(Fdc, MotorStopsTwoSecondsAfterSelect) {
  mount(0, "a.dsk", make_jv1(2));
  select(0x01);
  EXPECT_EQ(trs_disk_motoroff(), 0);
  trs_disk_sector_write(0);
  command(0x80);
  advance(100);
  ASSERT_EQ(status() & 0x03, 0x03);
  // Takes one byte, so the transfer is under way when the motor stops.
  trs_disk_data_read();
  // The clock is changed directly and no events are run, so the status checked below comes from
  // trs_disk_motoroff and not from the lost-data event, which was due earlier.
  z80_state.t_count += 2000000 * US + 1;
  EXPECT_EQ(trs_disk_motoroff(), 1);
  // Mask 0x87 also covers busy and DRQ, and both have to be clear.
  EXPECT_EQ(trs_disk_fdc().status & 0x87, 0x84) << "the transfer ends: not ready, lost data";
  select(0x01);
  EXPECT_EQ(trs_disk_motoroff(), 0);
}

TEST_F(Fdc, ReadSectorRecordTypes) {
  // Track 17 of a JV1 image reads as deleted data.
  mount(0, "a.dsk", make_jv1(18));
  select(0x01);
  seek(17);
  Bytes got;
  EXPECT_EQ(read_sector(4, &got) & 0x60, 0x20);
  EXPECT_EQ(got, jv1_sector(17, 4));
  seek(16);
  EXPECT_EQ(read_sector(4, &got) & 0x60, 0x00);
  // JV3 marks by controller and density.
  std::vector<Sec> secs = {{0, 0, 0, 1, false, 0xFB},
                           {0, 0, 1, 1, false, 0xFA},
                           {0, 0, 2, 1, false, 0xF9},
                           {0, 0, 3, 1, false, 0xF8},
                           {0, 0, 4, 1, true, 0xF8}};
  mount(0, "b.dsk", make_jv3(secs));
  struct Case {
    int model;
    int sel;
    int sector;
    int bits;
  };
  const Case cases[] = {{1, 0x01, 0, 0x00}, {1, 0x01, 1, 0x20}, {1, 0x01, 2, 0x40},
                        {1, 0x01, 3, 0x60}, {3, 0x01, 1, 0x20}, {3, 0x01, 2, 0x20},
                        {3, 0x01, 3, 0x20}, {3, 0x81, 4, 0x20}, {3, 0x01, 0, 0x00}};
  for (const Case& c : cases) {
    trs_model = c.model;
    trs_disk_init(1);
    select(c.sel);
    // Mask 0x7C joins the record type bits with the error bits, so a wrong mark and a failed read
    // both show up here.
    EXPECT_EQ(read_sector(c.sector, &got, c.model == 1 ? 0x88 : 0x80) & 0x7C, c.bits)
        << "model " << c.model << " sector " << c.sector;
    EXPECT_EQ(got, sector_data(secs[c.sector]));
  }
}

TEST_F(Fdc, EmptyFileIsJv1ReadingE5) {
  std::string p = mount(0, "empty.dsk", {});
  EXPECT_EQ(trs_disk_getdisktype(0), DISK_JV1);
  select(0x01);
  // An empty file still acts as a track of ten sectors, 0 to 9. Sector 10 is not found, and the
  // reads do not make the file grow.
  for (int s = 0; s < 10; s++) {
    Bytes got;
    EXPECT_EQ(read_sector(s, &got) & 0x1C, 0);
    EXPECT_EQ(got, Bytes(256, 0xE5));
  }
  Bytes got;
  EXPECT_EQ(read_sector(10, &got) & 0x10, 0x10);
  EXPECT_TRUE(read_file(p).empty());
}

TEST_F(Fdc, Recognition) {
  Bytes dmk_hdr = make_dmk(DmkGeom{0, 2, 0x1900, false}, {});
  Bytes dmk_big = dmk_hdr;
  // The track length is stored low byte first in bytes 2 and 3, so these two lines give 0x4001.
  dmk_big[2] = 0x01;
  dmk_big[3] = 0x40;  // 0x4001: not DMK
  Bytes dmk_wp = dmk_hdr;
  dmk_wp[0] = 0xFF;
  Bytes jv3_wp = make_jv3(uniform(1, 1, 2, 1, false), 0x00);
  Bytes jv1_sig(512, 0x33);
  jv1_sig[0] = 0x00;
  jv1_sig[1] = 0xFE;
  Bytes real = dmk_hdr;
  real[12] = 0x78, real[13] = 0x56, real[14] = 0x34, real[15] = 0x12;
  // The file is long enough to have a byte at 0x21FF, where JV3 keeps its protection mark. With
  // 0x42 there it is taken as JV1.
  Bytes odd_wp(0x3000, 0x11);
  odd_wp[0x21FF] = 0x42;
  struct Case {
    const char* name;
    Bytes image;
    int type;
    int wp;
    const char* message;
  };
  const Case cases[] = {
      {"empty", {}, DISK_JV1, 0, nullptr},
      {"three-bytes", {0x00, 0x01, 0x02}, DISK_JV1, 0, nullptr},
      {"dmk", dmk_hdr, DISK_DMK, 0, nullptr},
      {"dmk-wp", dmk_wp, DISK_DMK, 1, nullptr},
      {"dmk-4001", dmk_big, DISK_JV1, 0, nullptr},
      {"jv1-signature", jv1_sig, DISK_JV1, 0, nullptr},
      {"jv3-wp", jv3_wp, DISK_JV3, 1, nullptr},
      {"jv3-other-wp-byte", odd_wp, DISK_JV1, 0, nullptr},
      {"real", real, DISK_NONE, 0, "Real disk specifier file from DMK emulator not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(c.name), c.image);
    testing::internal::CaptureStderr();
    trs_disk_insert(1, path(c.name).c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trs_disk_getdisktype(1), c.type);
    EXPECT_EQ(trs_disk_getwriteprotect(1), c.wp);
    if (c.message) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    } else {
      // Recognition without an expected message has to be silent, also for the images that fall
      // back to JV1.
      EXPECT_EQ(err, "");
    }
    // Trying the formats must leave the file as it was, byte for byte.
    EXPECT_EQ(read_file(path(c.name)), c.image);
  }
  testing::internal::CaptureStderr();
  trs_disk_insert(1, path("missing").c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed to open disk image '" + path("missing") + "': No such file"),
            std::string::npos)
      << err;
  EXPECT_EQ(trs_disk_getdisktype(1), DISK_NONE);
  EXPECT_STREQ(trs_disk_getfilename(1), "");
}

TEST_F(Fdc, StateFileRoundTrip) {
  std::vector<Sec> secs = uniform(2, 1, 10, 1, false);
  std::string jv3 = mount(0, "a.jv3", make_jv3(secs));
  std::string dmk = path("b.dmk");
  write_file(dmk, make_dmk(DmkGeom{2, 1, 0x1980, false}, secs));
  trs_disk_insert(2, dmk.c_str());
  trs_disk_init(1);
  select(0x04);  // drive 2
  seek(1);
  Bytes got;
  read_sector(3, &got);
  // The head is on track 1, so 0x42 shows that the register itself is saved and not worked out
  // again from the head position.
  trs_disk_track_write(0x42);
  // These are copies; the live state is overwritten when the drives are removed and the controller
  // is reset below.
  FDCState before = trs_disk_fdc();
  DiskState d2 = trs_disk_drive(2);
  std::string st = path("state.bin");
  std::FILE* f = std::fopen(st.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  trs_disk_save(f);
  std::fclose(f);
  // Empties the drives, so that names and types found after the load can come only from the state
  // file.
  for (int d = 0; d < 8; d++) trs_disk_remove(d);
  trs_disk_init(1);
  f = std::fopen(st.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  trs_state_load_failed = 0;
  trs_disk_load(f);
  // The load has to consume exactly what the save wrote; a byte too few or too many would shift
  // whatever follows in a larger state file.
  EXPECT_EQ(std::fgetc(f), EOF) << "the section is read to its end";
  std::fclose(f);
  EXPECT_EQ(trs_state_load_failed, 0);
  const FDCState& after = trs_disk_fdc();
  EXPECT_EQ(after.track, 0x42);
  EXPECT_EQ(after.sector, before.sector);
  EXPECT_EQ(after.curdrive, 2u);
  EXPECT_EQ(after.motor_timeout, before.motor_timeout);
  EXPECT_STREQ(trs_disk_getfilename(0), jv3.c_str());
  EXPECT_EQ(trs_disk_getdisktype(0), DISK_JV3);
  EXPECT_EQ(trs_disk_getdisktype(2), DISK_DMK);
  EXPECT_EQ(trs_disk_drive(2).phytrack, 1);
  EXPECT_EQ(trs_disk_drive(2).u.dmk.curtrack, d2.u.dmk.curtrack);
  // Two tracks of ten sectors use IDs 0 to 19. The value is checked on the reopened image.
  EXPECT_EQ(trs_disk_drive(0).u.jv3.last_used_id, 19);
  // The reopened images work.
  select(0x01);
  // The register still holds 0x42 from the state file, and the read would find no matching sector
  // on track 0.
  trs_disk_track_write(0);
  EXPECT_EQ(read_sector(7, &got) & 0x1C, 0);
  EXPECT_EQ(got, sector_data(Sec{0, 0, 7, 1, false}));
}

TEST_F(Fdc, StateFileWithVanishedImageLeavesDriveEmpty) {
  std::string p = mount(0, "gone.dsk", make_jv1(1));
  std::string st = path("state.bin");
  std::FILE* f = std::fopen(st.c_str(), "wb");
  trs_disk_save(f);
  std::fclose(f);
  // The drive is emptied before the load, so the empty name and type below cannot hide a disk that
  // stayed mounted.
  trs_disk_remove(0);
  std::remove(p.c_str());
  f = std::fopen(st.c_str(), "rb");
  testing::internal::CaptureStderr();
  trs_disk_load(f);
  std::string err = testing::internal::GetCapturedStderr();
  std::fclose(f);
  EXPECT_NE(err.find("failed to load disk0: '" + p + "': No such file"), std::string::npos) << err;
  EXPECT_EQ(trs_disk_getdisktype(0), DISK_NONE);
  EXPECT_STREQ(trs_disk_getfilename(0), "");
}

TEST_F(Fdc, DiskSetsSaveAndLoadFloppyNames) {
  std::string a = mount(0, "a.dsk", make_jv1(1));
  std::string b = path("b.dsk");
  write_file(b, make_jv1(1));
  trs_disk_insert(3, b.c_str());
  std::string set = path("x.set");
  ASSERT_EQ(trs_diskset_save(set.c_str()), 0);
  std::string text;
  for (std::uint8_t c : read_file(set)) text.push_back(static_cast<char>(c));
  // One line is written for each drive, empty or not: the newline ending the first name and the
  // empty lines of drives 1 and 2 make the three newlines before the second name. The position of
  // a line is what ties it to a drive.
  EXPECT_EQ(text.substr(0, a.size() + 3 + b.size() + 1), a + "\n\n\n" + b + "\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
  for (int d = 0; d < 8; d++) trs_disk_remove(d);
  ASSERT_EQ(trs_diskset_load(set.c_str()), 0);
  EXPECT_STREQ(trs_disk_getfilename(0), a.c_str());
  EXPECT_STREQ(trs_disk_getfilename(3), b.c_str());
  EXPECT_STREQ(trs_disk_getfilename(1), "");
  // Empty floppy lines leave the mounted disks in place.
  std::string empty = path("empty.set");
  write_file(empty, Bytes(20, '\n'));
  ASSERT_EQ(trs_diskset_load(empty.c_str()), 0);
  EXPECT_STREQ(trs_disk_getfilename(0), a.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_diskset_load(path("nope.set").c_str()), -1);
  // The directory does not exist, so the save cannot create its file and returns -1, as the failed
  // load does.
  EXPECT_EQ(trs_diskset_save((dir_ + "/no/such/dir.set").c_str()), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed to load Disk Set '"), std::string::npos) << err;
  EXPECT_NE(err.find("failed to save Disk Set '"), std::string::npos) << err;
}

TEST_F(Fdc, WaitBitRunsThePendingEventAtOnce) {
  mount(0, "a.dsk", make_jv1(2));
  select(0x01);
  trs_disk_sector_write(1);
  command(0x80);
  ASSERT_EQ(trs_event_scheduled(), &trs_disk_firstdrq);
  // The due time has to be noted before the select, which runs the event and schedules the next
  // one.
  std::uint64_t due = z80_state.sched;
  select(0x41);  // wait: the guest's wait for DRQ ends at once
  EXPECT_EQ(z80_state.t_count, due);
  EXPECT_EQ(status() & 0x03, 0x03);
  EXPECT_EQ(trs_event_scheduled(), &trs_disk_lostdata);
  std::uint64_t t = z80_state.t_count;
  // Only the wait for the first DRQ is skipped. If this event were hurried too, a guest that sets
  // the wait bit before each byte would lose its data at once.
  select(0x41);  // lost data is not hurried
  EXPECT_EQ(z80_state.t_count, t);
  EXPECT_EQ(status() & 0x04, 0);
}

TEST_F(Fdc, CloneDensityCommands) {
  mount(0, "a.dsk", make_jv1(2));
  trs_model = 1;
  struct Case {
    int eg, genie, kit, cmd, density;
  };
  const Case cases[] = {{1, 0, 0, 0xF9, 1}, {1, 0, 0, 0xF8, 0}, {0, 1, 0, 0xFF, 1},
                        {0, 1, 0, 0xFE, 0}, {0, 0, 6, 0xFF, 1}, {0, 0, 6, 0xFE, 0}};
  for (const Case& c : cases) {
    eg3200 = c.eg;
    genie3s = c.genie;
    speedup = c.kit;
    trs_disk_init(0);
    // Starts each case on controller 0xFE, so a command taken for the Percom doubler's would show
    // as a change to 0xFF.
    trs_disk_set_controller(0xFE);
    command(c.cmd);
    EXPECT_EQ(trs_disk_fdc().density, c.density) << std::hex << c.cmd;
    EXPECT_EQ(trs_disk_fdc().controller, 0xFE) << "not the Percom doubler";
    EXPECT_EQ(trs_event_scheduled(), nullptr);
  }
  eg3200 = genie3s = 0;
}

TEST_F(Fdc, DebuggerDumpShowsControllerAndDrives) {
  mount(0, "a.jv3", make_jv3(uniform(2, 1, 10, 1, false)));
  std::string dmk = path("b.dmk");
  write_file(dmk, make_dmk(DmkGeom{3, 1, 0x1980, false}, {}));
  trs_disk_insert(1, dmk.c_str());
  select(0x01);
  testing::internal::CaptureStdout();
  trs_disk_debug();
  std::string out = testing::internal::GetCapturedStdout();
  // Each text is searched for on its own, so their order is not tested. The last used ID is 19
  // because the JV3 image has 2 * 10 sectors counted from 0, and drive 7 shows that empty drives
  // are listed too.
  for (const char* want :
       {"Floppy disk controller state:\n", "controller WD1791/93\n",
        "Drive 0 state: writeprot 0, phytrack 0 (0x00), inches 5, step 0, type JV3\n",
        "  last used id 19, id blocks 1\n", "type DMK\n",
        "  ntracks 3 (0x03), tracklen 0x1980, nsides 1, sden 0, ignden 0\n",
        "Drive 7 state: writeprot 0, phytrack 0 (0x00), inches 5, step 0, type EMPTY\n"}) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  }
}

}  // namespace
