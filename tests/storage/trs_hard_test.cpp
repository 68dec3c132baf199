// The hard-disk controller through its ports: the edge cases of the image
// format and the WD1010's registers, bad images, transfers bound to the
// drive their command chose, and the state section.
#include "storage/trs_hard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "state/trs_state_save.h"
#include "storage/hard_fixture.h"

using namespace hard_test;

namespace {

// Drives the hard-disk controller through its ports and compares both the registers and the bytes
// of the image file with what the command should leave. The usual path is to attach an image,
// choose drive and head with select, cylinder and sector with place, issue a command and move 256
// bytes through port 0xC8. Image sectors are filled from their index, so expected data is cut out
// of the same image at sector_at. The controller's state is global, so drives and registers carry
// over from one step to the next unless a test removes the drives or initialises the controller
// again.
class HardDisk : public Hard {};

// An image of `cyl` cylinders and `sec` sectors per cylinder whose every
// sector holds sector_pattern(its index).
Bytes filled_image(int cyl, int sec, std::uint8_t flag1 = 0) {
  // The header takes the first 256 bytes, so sector n starts at 256 + n * 256.
  Bytes image = hard_header(cyl, sec, flag1);
  // The header byte counts sectors per cylinder at 32 per head, so 0x40 = 64 gives 2 heads. A byte
  // of 0 stands for 256 sectors, which is 8 heads.
  const int heads = sec == 0 ? 8 : sec / 32;
  // Sectors lie in the order cylinder, head, sector, so n = (cylinder * heads + head) * 32 +
  // sector.
  for (int n = 0; n < cyl * heads * 32; n++) {
    const Bytes p = sector_pattern(n);
    image.insert(image.end(), p.begin(), p.end());
  }
  return image;
}

// Copies n bytes starting at `at`, by default one sector. The range must lie inside b because
// nothing here checks it; callers that expect a certain file length assert the size first.
Bytes slice(const Bytes& b, std::int64_t at, std::size_t n = 256) {
  return Bytes(b.begin() + at, b.begin() + at + static_cast<std::int64_t>(n));
}

// One row of the table below. An ASSERT that fails inside run leaves only the lambda, so the loop
// still makes its closing checks for that row.
struct EdgeCase {
  const char* name;
  // Runs the case on a fresh controller; returns the messages it printed.
  std::function<void(HardDisk&)> run;
  // The error value is compared only when bit 0 of the status is set; in rows that end in 0x50 or
  // 0x58 it is not looked at.
  int status, error;    // at the end
  // An empty string demands that the row prints nothing at all, while other text need only occur
  // somewhere in the output.
  const char* message;  // part of the console output, "" for none
};

TEST_F(HardDisk, EdgeCasesOfTheControllerAndTheImage) {
  // The expected status is 0x50 for a command that ended well, 0x58 (0x08 added) once a sector
  // transfer was opened, and 0x51 (0x01 added) after an error. 0x58 is still expected after the
  // 256th byte of a good transfer.
  const EdgeCase cases[] = {
      {"no image at all: a present controller that finds nothing",
       [](HardDisk&) { trs_hard_init(1); }, 0x51, 0x10, ""},
      {"sec 0x40 gives 2 heads: head 1 of cylinder 3 reads",
       [](HardDisk& t) {
         const Bytes image = filled_image(5, 0x40);
         ASSERT_EQ(t.attach(0, "a.hdv", image), 0);
         select(0, 1);
         place(3, 5);
         command(0x20);
         EXPECT_EQ(status(), 0x58) << "a sector transfer is open";
         // Index (3 * 2 + 1) * 32 + 5 = 229, so the sector starts at 256 + 229 * 256 = 58880. A
         // wrong head count would land on another sector.
         EXPECT_EQ(read_sector(), slice(image, sector_at(2, 3, 1, 5)));
       },
       0x58, 0x00, ""},
      {"sec 0 gives 8 heads",
       [](HardDisk& t) {
         const Bytes image = filled_image(2, 0);
         ASSERT_EQ(t.attach(0, "a.hdv", image), 0);
         select(0, 7);
         place(1, 31);
         command(0x20);
         // The very last sector of the image: (1 * 8 + 7) * 32 + 31 = 511 of 512 sectors.
         EXPECT_EQ(read_sector(), slice(image, sector_at(8, 1, 7, 31)));
       },
       0x58, 0x00, ""},
      {"sec 0x30 is unusable geometry",
       [](HardDisk& t) {
         // 0x30 is 48 sectors, which is not a multiple of 32 and so gives no whole number of
         // heads.
         EXPECT_EQ(t.attach(0, "a.hdv", hard_header(10, 0x30)), -1);
         EXPECT_STREQ(trs_hard_getfilename(0), "") << "the image is removed again";
         // With the image removed, the read must end like one on an empty drive: status 0x51,
         // error 0x10.
         select(0, 0);
         command(0x20);
       },
       0x51, 0x10, "unusable geometry in image"},
      {"sector 32 is sector 0 of the same track",
       [](HardDisk& t) {
         const Bytes image = filled_image(3, 0x40);
         ASSERT_EQ(t.attach(0, "a.hdv", image), 0);
         select(0, 1);
         // 32 is the highest sector number accepted, and it wraps to 0; the next row shows that 33
         // is refused.
         place(2, 32);
         command(0x20);
         EXPECT_EQ(read_sector(), slice(image, sector_at(2, 2, 1, 0)));
       },
       0x58, 0x00, ""},
      {"sector 33 is past the track",
       [](HardDisk& t) {
         ASSERT_EQ(t.attach(0, "a.hdv", filled_image(3, 0x40)), 0);
         select(0, 0);
         place(0, 33);
         command(0x20);
       },
       0x51, 0x10, "requested cyl 0 hd 0 sec 33; max cyl 2 hd 1 sec 32"},
      {"head 7 on a 2-head image",
       [](HardDisk& t) {
         ASSERT_EQ(t.attach(0, "a.hdv", filled_image(3, 0x40)), 0);
         // The head field can hold 0 to 7 whatever the image has, so the check against its 2 heads
         // has to happen when the command runs.
         select(0, 7);
         place(1, 0);
         command(0x20);
       },
       0x51, 0x10, "requested cyl 1 hd 7 sec 0"},
      {"header byte 31 follows byte 2 of cylinder 0, head 0, sector 0",
       [](HardDisk& t) {
         ASSERT_EQ(t.attach(0, "a.hdv", filled_image(2, 0x40)), 0);
         Bytes data = sector_pattern(99);
         // A fixed value in byte 2 makes its copy in the header easy to tell from the 0x00 that
         // stood there.
         data[2] = 0x11;
         select(0, 1);  // another sector 0 first: the header stays
         place(0, 0);
         command(0x30);
         write_sector(data);
         EXPECT_EQ(read_file(t.path("a.hdv"))[31], 0x00);
         // Cylinder and sector registers still hold 0, so changing the head is enough to reach the
         // first sector.
         select(0, 0);
         command(0x30);
         write_sector(data);
         const Bytes after = read_file(t.path("a.hdv"));
         EXPECT_EQ(after[31], 0x11);
         EXPECT_EQ(slice(after, sector_at(2, 0, 0, 0)), data);
         EXPECT_EQ(slice(after, sector_at(2, 0, 1, 0)), data);
       },
       0x58, 0x00, ""},
      {"a multi-sector read (0x24) is refused",
       [](HardDisk& t) {
         ASSERT_EQ(t.attach(0, "a.hdv", filled_image(2, 0x40)), 0);
         select(0, 0);
         place(0, 1);
         command(0x24);
         EXPECT_EQ(in(0xC8), 0x00) << "no transfer";
       },
       0x51, 0x04, "multi-sector read not supported (0x24)"},
      {"a multi-sector write (0x34) is refused",
       [](HardDisk& t) {
         ASSERT_EQ(t.attach(0, "a.hdv", filled_image(2, 0x40)), 0);
         command(0x34);
       },
       0x51, 0x04, "multi-sector write not supported (0x34)"},
      {"the header's write-protect flag: port 0xC0 shows it, writes are refused",
       [](HardDisk& t) {
         // 0x80 is the protect bit in the header's flag byte; the file itself stays writable on
         // the host, so only the header can cause the refusal.
         const Bytes image = filled_image(2, 0x40, 0x80);
         ASSERT_EQ(t.attach(1, "wp.hdv", image), 0);
         EXPECT_EQ(in(0xC0), 0x40 | 0x02) << "drive 1's bit and the summary bit";
         EXPECT_EQ(trs_hard_getwriteprotect(1), 1);
         select(1, 1);
         place(1, 3);
         // The command is accepted and opens a transfer; the refusal shows only once data is
         // written, which is why the status is 0x58 here and 0x51 at the end.
         command(0x30);
         EXPECT_EQ(status(), 0x58);
         write_sector(sector_pattern(5));
         EXPECT_EQ(read_file(t.path("wp.hdv")), image) << "no byte reaches the file";
       },
       0x51, 0x40, "trs_hard: errno 13 while writing drive 1"},
      {"format, restore, seek, verify",
       [](HardDisk& t) {
         ASSERT_EQ(t.attach(0, "a.hdv", filled_image(2, 0x40)), 0);
         const Bytes before = read_file(t.path("a.hdv"));
         // Formatting takes the sector count from this register, and 32 is the value it accepts
         // without a message.
         out(0xCA, 32);
         place(1, 15);
         command(0x50);
         EXPECT_EQ(status(), 0x50);
         EXPECT_EQ(read_file(t.path("a.hdv")), before) << "formatting writes nothing";
         // The cylinder register held 1 from the format, so reading 0 afterwards proves that the
         // restore changed it.
         command(0x10);
         EXPECT_EQ(in(0xCC), 0) << "restore: cylinder 0";
         place(1, 2);
         command(0x70);
         EXPECT_EQ(status(), 0x50);
         command(0x40);
       },
       0x50, 0x00, ""},
      {"format with other than 32 sectors of 256 bytes says so",
       [](HardDisk& t) {
         ASSERT_EQ(t.attach(0, "a.hdv", filled_image(2, 0x40)), 0);
         // A wrong count is only reported: the row still ends in 0x50, without the error bit.
         out(0xCA, 17);
         place(0, 3);
         command(0x50);
       },
       0x50, 0x00, "can only do 32 sectors/track, not 17"},
      {"an unknown command changes no register",
       [](HardDisk& t) {
         ASSERT_EQ(t.attach(0, "a.hdv", filled_image(2, 0x40)), 0);
         // The restore sets a known status of 0x50, so that the unknown command can be seen to
         // leave it alone.
         command(0x10);
         command(0x90);
       },
       0x50, 0x00, "unknown command 0x90"},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Drives are emptied before the controller is initialised, so an image from the row before
    // cannot answer for this one.
    for (int d = 0; d < TRS_HARD_DRIVES; d++) trs_hard_remove(d);
    trs_hard_init(1);
    // Capturing starts after the initialisation, so the output compared below comes from the row's
    // own steps.
    testing::internal::CaptureStderr();
    c.run(*this);
    const std::string err = testing::internal::GetCapturedStderr();
    // 0xFF is what the ports read when there is no controller, so even a row with empty drives
    // must give something else.
    EXPECT_NE(in(0xCF), 0xFF) << "the controller answers";
    EXPECT_EQ(status(), c.status);
    // The error register holds its last error; it counts only with the
    // status's error bit.
    if (c.status & 1) {
      EXPECT_EQ(error(), c.error);
    }
    if (c.message[0] == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }
}

TEST_F(HardDisk, BadImagesAreRefusedAtAttachAndTheControllerGoesOn) {
  Bytes bad_id1 = hard_header(10, 0x40);
  bad_id1[0] = 0x55;
  Bytes bad_id2 = hard_header(10, 0x40);
  bad_id2[1] = 0xCA;
  Bytes truncated = hard_header(10, 0x40);
  // One byte less than a full header, the longest file that is still too short.
  truncated.resize(255);
  struct Case {
    const char* name;
    Bytes image;
    const char* message;
  };
  // 0x21 = 33 and 0xF0 = 240 both leave a remainder when divided by 32, so neither gives whole
  // heads.
  const Case cases[] = {
      {"empty file", {}, "unrecognized hard drive image"},
      {"header cut at 255 bytes", truncated, "unrecognized hard drive image"},
      {"first id byte", bad_id1, "unrecognized hard drive image"},
      {"second id byte", bad_id2, "unrecognized hard drive image"},
      {"version 0x20", hard_header(10, 0x40, 0, 0x20), "unrecognized hard drive image"},
      {"33 sectors per cylinder", hard_header(10, 0x21), "unusable geometry"},
      {"0xF0 sectors per cylinder", hard_header(10, 0xF0), "unusable geometry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(attach(2, "bad.hdv", c.image), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_STREQ(trs_hard_getfilename(2), "");
    EXPECT_EQ(read_file(path("bad.hdv")), c.image) << "the file is left as it was";
  }
  // Names that are no image file: a folder, a FIFO (opened without waiting
  // for a writer), nothing at all.
  ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  for (const char* name : {"folder", "fifo", "missing"}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    // Calls the controller directly, because the fixture's attach would first write image bytes
    // under that name.
    EXPECT_EQ(trs_hard_attach(3, path(name).c_str()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not open hard drive image"), std::string::npos) << err;
    EXPECT_STREQ(trs_hard_getfilename(3), "");
  }
  // A good image on another drive still works.
  const Bytes image = filled_image(2, 0x20);
  ASSERT_EQ(attach(0, "good.hdv", image), 0);
  select(0, 0);
  place(1, 4);
  command(0x20);
  EXPECT_EQ(read_sector(), slice(image, sector_at(1, 1, 0, 4)));
}

TEST_F(HardDisk, SectorsPastTheEndReadZerosAndWritesExtendTheFile) {
  // The header promises 4 cylinders of 2 heads, but no sector follows it in the file.
  const Bytes header = hard_header(4, 0x40);
  ASSERT_EQ(attach(0, "short.hdv", header), 0);
  select(0, 1);
  place(2, 9);
  command(0x20);
  // The missing bytes count as zeros instead of an error, so a freshly made image can be read
  // before it is formatted.
  EXPECT_EQ(read_sector(), Bytes(256, 0));
  // The cylinder is not checked against the header.
  place(300, 9);
  command(0x30);
  write_sector(sector_pattern(3));
  EXPECT_EQ(status(), 0x58);
  const Bytes after = read_file(path("short.hdv"));
  // Head 1 is still selected: (300 * 2 + 1) * 32 + 9 = 19241, so the sector starts at 256 + 19241
  // * 256 = 4925952 and the file must end 256 bytes later.
  const std::int64_t at = sector_at(2, 300, 1, 9);
  ASSERT_EQ(static_cast<std::int64_t>(after.size()), at + 256);
  EXPECT_EQ(slice(after, at), sector_pattern(3));
  EXPECT_EQ(slice(after, 0), header);
  // The gap between header and new sector must read as zeros, so nothing but the one sector was
  // written.
  EXPECT_EQ(slice(after, 256, static_cast<std::size_t>(at - 256)),
            Bytes(static_cast<std::size_t>(at - 256), 0));
}

TEST_F(HardDisk, ATransferStaysWithTheDriveAndSectorItsCommandChose) {
  const Bytes a = filled_image(3, 0x40);
  Bytes b = filled_image(3, 0x40);
  // Complementing the data makes b differ from a in every byte after the header, so a single byte
  // taken from the wrong drive is noticed. The header is left alone so that b still mounts.
  for (std::size_t i = 256; i < b.size(); i++) b[i] = static_cast<std::uint8_t>(~b[i]);
  ASSERT_EQ(attach(0, "a.hdv", a), 0);
  ASSERT_EQ(attach(1, "b.hdv", b), 0);
  select(0, 1);
  place(2, 6);
  command(0x20);
  Bytes got;
  // Stops 100 bytes into the sector, so that the registers change in the middle of the transfer.
  for (int i = 0; i < 100; i++) got.push_back(static_cast<std::uint8_t>(in(0xC8)));
  // Another drive and sector in the registers, and the write-protect port,
  // which examines (reopens) every drive.
  select(1, 0);
  place(0, 1);
  // Both images are writable, so no drive bit and no summary bit is set.
  EXPECT_EQ(in(0xC0), 0);
  for (int i = 100; i < 256; i++) got.push_back(static_cast<std::uint8_t>(in(0xC8)));
  EXPECT_EQ(got, slice(a, sector_at(2, 2, 1, 6)));
  EXPECT_EQ(in(0xC8), got.back()) << "after the last byte the data register stays";

  // A write likewise.
  select(0, 0);
  place(1, 30);
  command(0x30);
  const Bytes data = sector_pattern(200);
  for (int i = 0; i < 128; i++) out(0xC8, data[static_cast<std::size_t>(i)]);
  select(1, 1);
  place(2, 2);
  EXPECT_EQ(in(0xC0), 0);
  for (int i = 128; i < 256; i++) out(0xC8, data[static_cast<std::size_t>(i)]);
  out(0xC8, 0xEE);  // a 257th byte is ignored
  Bytes expect_a = a;
  // Just this one sector of drive 0 may change; comparing both whole files also catches bytes that
  // went to drive 1 or to the newly chosen sector.
  std::copy(data.begin(), data.end(), expect_a.begin() + sector_at(2, 1, 0, 30));
  EXPECT_EQ(read_file(path("a.hdv")), expect_a);
  EXPECT_EQ(read_file(path("b.hdv")), b);

  // A new image in the drive ends the transfer: nothing reaches it.
  select(0, 0);
  place(0, 5);
  command(0x30);
  out(0xC8, 0x12);
  const Bytes c = filled_image(1, 0x20);
  ASSERT_EQ(attach(0, "c.hdv", c), 0);
  // Together with the byte sent before the swap this makes 256, enough to complete the sector if
  // the old transfer were still open.
  for (int i = 0; i < 255; i++) out(0xC8, 0x34);
  EXPECT_EQ(read_file(path("c.hdv")), c);
}

TEST_F(HardDisk, PowerOnValuesAndTheControlPort) {
  // Every drive naming an image that has become unusable: no controller.
  for (int d = 0; d < TRS_HARD_DRIVES; d++) {
    const std::string name = std::string(1, static_cast<char>('0' + d)) + ".hdv";
    // The image has to be good at this point, because attach refuses a bad one and the drive would
    // then hold no name.
    ASSERT_EQ(attach(d, name, filled_image(1, 0x20)), 0);
    write_file(path(name), Bytes(256, 0));  // no header any more
  }
  testing::internal::CaptureStderr();
  // Initialising examines the named images again; it finds none usable, and the ports below then
  // read 0xFF.
  trs_hard_init(1);
  testing::internal::GetCapturedStderr();
  for (int port : {0xC0, 0xC1, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF}) {
    EXPECT_EQ(in(port), 0xFF) << "port " << port;
  }
  // One usable drive is enough.
  write_file(path("2.hdv"), filled_image(1, 0x20));
  testing::internal::CaptureStderr();
  trs_hard_init(1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(in(0xCA), 0x00);
  out(0xCA, 0x21);
  out(0xCB, 0x05);
  // The cylinder is split over two registers: 0x0203 puts 0x03 in port 0xCC and 0x02 in port 0xCD.
  place(0x0203, 5);
  select(2, 3);
  EXPECT_EQ(in(0xCA), 0x21);
  EXPECT_EQ(in(0xCC), 0x03);
  EXPECT_EQ(in(0xCD), 0x02);
  // The drive sits above the three head bits: 2 * 8 + 3 = 0x13.
  EXPECT_EQ(in(0xCE), (2 << 3) | 3);
  EXPECT_EQ(in(0xC4), 0xFF) << "no register there";
  // Control bit 4: a reset of the registers; the control value stays.
  out(0xC1, 0x10);
  EXPECT_EQ(in(0xC1), 0x10);
  EXPECT_EQ(in(0xCA), 0x00);
  EXPECT_EQ(in(0xCE), 0x00);
  // Size bits are reported, the drive and head still taken.
  testing::internal::CaptureStderr();
  // 0x20 + 8 + 2 = 0x2A as in the message; the size bits are dropped, so the register reads back
  // 0x0A.
  out(0xCE, 0x20 | (1 << 3) | 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("size bits set to nonzero value (0x2a)"),
            std::string::npos);
  EXPECT_EQ(in(0xCE), (1 << 3) | 2);
}

// Also for the superuser, who could write the file: its owner may not.
TEST_F(HardDisk, ReadOnlyHostFileRefusesWrites) {
  const Bytes image = filled_image(2, 0x20);
  write_file(path("ro.hdv"), image);
  ASSERT_EQ(chmod(path("ro.hdv").c_str(), 0444), 0);
  ASSERT_EQ(trs_hard_attach(0, path("ro.hdv").c_str()), 0);
  // Drive 0's bit and the summary bit. The header's flag is clear, so the protection comes from
  // the file mode alone.
  EXPECT_EQ(in(0xC0), 0x80 | 0x02);
  select(0, 0);
  place(0, 1);
  command(0x30);
  testing::internal::CaptureStderr();
  write_sector(sector_pattern(1));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("while writing drive 0"),
            std::string::npos);
  EXPECT_EQ(status(), 0x51);
  EXPECT_EQ(error(), 0x40);
  EXPECT_EQ(read_file(path("ro.hdv")), image);
}

// The state section in a temporary file: save, change, load.
TEST_F(HardDisk, StateSectionResumesAnOpenTransfer) {
  const Bytes image = filled_image(3, 0x40);
  ASSERT_EQ(attach(1, "a.hdv", image), 0);
  select(1, 1);
  place(2, 17);
  command(0x20);
  Bytes got;
  for (int i = 0; i < 40; i++) got.push_back(static_cast<std::uint8_t>(in(0xC8)));
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // Saved with 40 of 256 bytes read, so the position inside the sector has to be part of the
  // section.
  trs_hard_save(f);
  // Something else happens before the load.
  trs_hard_remove(1);
  // Image and registers are gone now, so what the checks below find must come from the load.
  trs_hard_init(1);
  std::rewind(f);
  trs_state_load_failed = 0;
  trs_hard_load(f);
  EXPECT_EQ(trs_state_load_failed, 0);
  EXPECT_EQ(std::fgetc(f), EOF) << "the section is read whole";
  std::fclose(f);
  EXPECT_STREQ(trs_hard_getfilename(1), path("a.hdv").c_str());
  EXPECT_EQ(status(), 0x58);
  // The other 216 bytes come without a new command, and the joined halves must equal the sector.
  for (int i = 40; i < 256; i++) got.push_back(static_cast<std::uint8_t>(in(0xC8)));
  EXPECT_EQ(got, slice(image, sector_at(2, 2, 1, 17)));
}

TEST_F(HardDisk, StateSectionWithImpossibleValuesIsRefused) {
  // Offsets in the section: int present, five bytes, the cylinder word,
  // then the drive, the head, status, command and int bytesdone.
  struct Case {
    const char* name;
    // Counted from the layout above: the int takes 0 to 3, the five bytes 4 to 8, the cylinder 9
    // and 10, so the drive is at 11, the head at 12, status at 13, command at 14 and bytesdone at
    // 15 to 18.
    long offset;
    // Integers are stored low byte first, so 257 is 01 01 00 00; in the negative row the top bit
    // of the last byte carries the sign.
    Bytes value;
  };
  const Case cases[] = {{"drive 4", 11, {4}},
                        {"head 8", 12, {8}},
                        {"bytesdone 257", 15, {0x01, 0x01, 0x00, 0x00}},
                        {"bytesdone -1", 15, {0x01, 0x00, 0x00, 0x80}},
                        {"present 2", 0, {2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(attach(0, "a.hdv", filled_image(1, 0x20)), 0);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    trs_hard_save(f);
    // The file began empty, so the position after saving is the length of the section.
    const long size = std::ftell(f);
    // Only the one field is overwritten; the rest stays valid, so a refusal can be blamed on that
    // field.
    std::fseek(f, c.offset, SEEK_SET);
    std::fwrite(c.value.data(), 1, c.value.size(), f);
    std::rewind(f);
    const int selected = in(0xCE);
    trs_state_load_failed = 0;
    trs_hard_load(f);
    EXPECT_EQ(trs_state_load_failed, 1);
    // A refused section must still be consumed to its end, or whatever follows it in a state file
    // would be read from the wrong place.
    EXPECT_EQ(std::ftell(f), size) << "the whole section is still read";
    EXPECT_STREQ(trs_hard_getfilename(0), path("a.hdv").c_str()) << "nothing of it is used";
    EXPECT_EQ(in(0xCE), selected) << "nothing of it is used";
    std::fclose(f);
  }
  // The flag is global and was set on purpose here, so it is cleared for later tests.
  trs_state_load_failed = 0;
}

}  // namespace
