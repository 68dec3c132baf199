// Blank floppy and hard-disk images and the write-protect toggles.
#include "storage/trs_mkdisk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "core/trs_interrupt.h"
#include "storage/disk_fixture.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"

using namespace disk_test;

namespace {

// Creates blank floppy and hard-disk images, mounts them through the drive code and flips their
// write protection, checking the bytes of the file, its permission bits and what the drive
// reports. Protection has two sides, a flag inside the image where the format has one and the
// owner's write bit on the host, and trs_write_protect has to keep them in step and mount the
// image again. Because the permissions a toggle restores depend on the process's creation mask,
// the fixture sets that mask to 022 for the length of a test.
class MkDisk : public Disk {
 protected:
  void SetUp() override {
    Disk::SetUp();
    // umask returns the mask it replaces, which is kept because the setting belongs to the whole
    // process.
    old_mask_ = umask(022);
  }
  void TearDown() override {
    umask(old_mask_);
    Disk::TearDown();
  }
  // Gives the nine permission bits, or -1 when the file cannot be examined, a value no expected
  // mode can equal.
  static int mode_of(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }
  mode_t old_mask_ = 0;
};

TEST_F(MkDisk, BlankJv1IsEmptyAndReplacesAnOldFile) {
  std::string p = path("a.dsk");
  // Old content that must be gone afterwards: creating has to truncate, not just open the file.
  write_file(p, Bytes(1000, 0x77));
  ASSERT_EQ(trs_create_blank_jv1(p.c_str()), 0);
  EXPECT_TRUE(read_file(p).empty());
  trs_disk_insert(0, p.c_str());
  // A file of no bytes has no header to recognise, yet it must mount as JV1.
  EXPECT_EQ(trs_disk_getdisktype(0), DISK_JV1);
}

TEST_F(MkDisk, BlankJv3IsAnEmptyWritableIdBlock) {
  std::string p = path("a.jv3");
  ASSERT_EQ(trs_create_blank_jv3(p.c_str()), 0);
  // 8704 = 0x2200 bytes, so the last one is at 0x21FF, the write-protect flag in the toggle test
  // below; 0xFF there means writable.
  EXPECT_EQ(read_file(p), Bytes(8704, 0xFF));
  trs_disk_insert(0, p.c_str());
  EXPECT_EQ(trs_disk_getdisktype(0), DISK_JV3);
  EXPECT_EQ(trs_disk_getwriteprotect(0), 0);
  // -1 says that no sector id is in use yet, although the one id block is already present.
  EXPECT_EQ(trs_disk_drive(0).u.jv3.last_used_id, -1);
  EXPECT_EQ(trs_disk_drive(0).u.jv3.nblocks, 1);
}

TEST_F(MkDisk, BlankDmkHeaders) {
  struct Case {
    int sides, density, eight, ignden;
    // Byte 0 is the protect flag, byte 1 the track count, bytes 2 and 3 the track length with the
    // low byte first, byte 4 the options. C0 0C is a length of 0x0CC0 = 3264.
    Bytes head;  // bytes 0-4; 5-15 are zero
  };
  // Byte 4 adds 0x10 for one side, 0x40 for single density and 0x80 for ignden: one side with
  // ignden gives 0x90. The last row shows that 0 for sides and density gives the same header as 2
  // would.
  const Case cases[] = {
      {1, 1, 0, 0, {0x00, 0x00, 0xC0, 0x0C, 0x50}}, {2, 2, 0, 0, {0x00, 0x00, 0x00, 0x19, 0x00}},
      {2, 1, 1, 0, {0x00, 0x00, 0xE0, 0x14, 0x40}}, {1, 2, 1, 1, {0x00, 0x00, 0x40, 0x29, 0x90}},
      {0, 0, 0, 1, {0x00, 0x00, 0x00, 0x19, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sides << c.density << c.eight << c.ignden);
    std::string p = path("a.dmk");
    ASSERT_EQ(trs_create_blank_dmk(p.c_str(), c.sides, c.density, c.eight, c.ignden), 0);
    Bytes expect = c.head;
    // The file ends after the 16-byte header; no track is written for a blank disk.
    expect.resize(16, 0);
    EXPECT_EQ(read_file(p), expect);
    trs_disk_insert(0, p.c_str());
    EXPECT_EQ(trs_disk_getdisktype(0), DISK_DMK);
    EXPECT_EQ(trs_disk_drive(0).u.dmk.nsides, c.sides == 1 ? 1 : 2);
  }
}

TEST_F(MkDisk, CreationFailuresAreReported) {
  // The parent folders do not exist and are not created, so opening fails with the host's own
  // message.
  std::string bad = path("no/such/dir/x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_create_blank_jv1(bad.c_str()), -1);
  EXPECT_EQ(trs_create_blank_jv3(bad.c_str()), -1);
  EXPECT_EQ(trs_create_blank_dmk(bad.c_str(), 2, 2, 0, 0), -1);
  std::string err = testing::internal::GetCapturedStderr();
  for (const char* kind : {"JV1", "JV3", "DMK"}) {
    EXPECT_NE(err.find(std::string("failed to create ") + kind + " disk '" + bad +
                       "': No such file or directory"),
              std::string::npos)
        << err;
  }
}

TEST_F(MkDisk, ToggleChangesInImageFlagAndHostPermissions) {
  struct Case {
    const char* name;
    bool jv3;
    // Where the flag byte lies. The two formats use opposite values: 0xFF means writable in JV3
    // but protected in DMK.
    long flag_at;
  };
  for (const Case& c : {Case{"a.jv3", true, 0x21FF}, Case{"a.dmk", false, 0}}) {
    SCOPED_TRACE(c.name);
    std::string p = path(c.name);
    ASSERT_EQ(c.jv3 ? trs_create_blank_jv3(p.c_str()) : trs_create_blank_dmk(p.c_str(), 2, 2, 0, 0),
              0);
    // Sets the starting mode outright, so the modes expected below do not rest on how the file was
    // created.
    chmod(p.c_str(), 0644);
    trs_disk_insert(2, p.c_str());
    ASSERT_EQ(trs_disk_getwriteprotect(2), 0);
    trs_write_protect(TRS_WP_FLOPPY, 2);
    EXPECT_EQ(trs_disk_getwriteprotect(2), 1);
    EXPECT_STREQ(trs_disk_getfilename(2), p.c_str());
    EXPECT_EQ(read_file(p)[c.flag_at], c.jv3 ? 0x00 : 0xFF);
    EXPECT_EQ(mode_of(p), 0444);
    trs_write_protect(TRS_WP_FLOPPY, 2);
    EXPECT_EQ(trs_disk_getwriteprotect(2), 0);
    EXPECT_EQ(read_file(p)[c.flag_at], c.jv3 ? 0xFF : 0x00);
    // From 0444 the write bits copied from the read bits give 0666, and the mask 022 leaves 0644.
    EXPECT_EQ(mode_of(p), 0644) << "write bits where read bits are, less the umask";
    EXPECT_EQ(trs_disk_getdisktype(2), c.jv3 ? DISK_JV3 : DISK_DMK);
  }
}

TEST_F(MkDisk, ToggleOfReadOnlyProtectedDmkMakesItWritable) {
  std::string p = path("ro.dmk");
  ASSERT_EQ(trs_create_blank_dmk(p.c_str(), 2, 2, 0, 0), 0);
  Bytes b = read_file(p);
  // Protected twice, by the flag byte and by the read-only mode; a single toggle has to lift both.
  b[0] = 0xFF;
  write_file(p, b);
  chmod(p.c_str(), 0444);
  trs_disk_insert(0, p.c_str());
  ASSERT_EQ(trs_disk_getwriteprotect(0), 1);
  trs_write_protect(TRS_WP_FLOPPY, 0);
  EXPECT_EQ(trs_disk_getwriteprotect(0), 0);
  EXPECT_EQ(read_file(p)[0], 0x00);
  EXPECT_EQ(mode_of(p), 0644);
}

TEST_F(MkDisk, ToggleOfJv1ChangesOnlyPermissions) {
  std::string p = path("a.dsk");
  Bytes image = make_jv1(2);
  write_file(p, image);
  chmod(p.c_str(), 0664);
  trs_disk_insert(0, p.c_str());
  trs_write_protect(TRS_WP_FLOPPY, 0);
  // Only the owner's write bit goes: 0664 becomes 0464, with the group's bit left in place.
  EXPECT_EQ(mode_of(p), 0464);
  // Also when running as root, whom the host lets write it all the same.
  EXPECT_EQ(trs_disk_getwriteprotect(0), 1) << "remounted read-only";
  // JV1 has no flag of its own, so a toggle must not touch a byte of the image.
  EXPECT_EQ(read_file(p), image);
  EXPECT_EQ(trs_disk_getdisktype(0), DISK_JV1);
  // An empty drive and other media types are left alone.
  trs_write_protect(TRS_WP_FLOPPY, 5);
  trs_write_protect(99, 0);
  EXPECT_STREQ(trs_disk_getfilename(0), p.c_str());
}

// --- Hard disk ----------------------------------------------------------------

TEST_F(MkDisk, BlankHardDiskIsAHeaderOnly) {
  const std::string p = path("new.hdv");
  // Longer than a header, so the size check below proves that the old content was cut off.
  write_file(p, Bytes(5000, 0x33));
  // 2024-02-29 12:00 UTC: the date in the header is the local one.
  const trs_host_time_func saved = trs_host_time;
  // The clock is a replaceable function, which makes the date in the header predictable; the saved
  // one is put back right after the call.
  trs_host_time = [] { return static_cast<std::time_t>(1709208000); };
  ASSERT_EQ(trs_create_blank_hard(p.c_str(), 40, 0x40, 8, 20), 0);
  trs_host_time = saved;
  const Bytes h = read_file(p);
  ASSERT_EQ(h.size(), 256u);
  const std::time_t when = 1709208000;
  // Converted the same way as the header's date, so the test holds in any time zone.
  std::tm local{};
  localtime_r(&when, &local);
  Bytes expect(256, 0);
  expect[0] = 0x56;
  expect[1] = 0xCB;
  expect[2] = 0x10;
  expect[4] = 1;
  expect[5] = 4;
  expect[10] = 0x42;
  expect[12] = static_cast<std::uint8_t>(local.tm_mon + 1);
  expect[13] = static_cast<std::uint8_t>(local.tm_mday);
  // tm_year counts from 1900, so 2024 is stored as 124.
  expect[14] = static_cast<std::uint8_t>(local.tm_year);
  expect[28] = 40;
  expect[29] = 0x40;
  expect[30] = 8;
  expect[31] = 20;
  // These bytes start at 32, just outside the range the checksum covers.
  for (int i = 0; i < 8; i++) expect[32 + static_cast<std::size_t>(i)] = "arvohard"[i];
  // Byte 3 must still be 0 while summing, since it lies inside the range and receives the result.
  // Where the local date is 29 February the sum is 663 = 0x297, its low byte 0x97, and 0x97 ^ 0x4C
  // = 0xDB.
  int sum = 0;
  for (int i = 0; i < 32; i++) sum += expect[static_cast<std::size_t>(i)];
  expect[3] = static_cast<std::uint8_t>((sum & 0xFF) ^ 0x4C);
  EXPECT_EQ(h, expect);
  // It mounts, writable, with the geometry it was made with.
  ASSERT_EQ(trs_hard_attach(0, p.c_str()), 0);
  EXPECT_EQ(trs_hard_getwriteprotect(0), 0);
  trs_hard_out(0xCE, 1);  // drive 0, head 1 of 2
  trs_hard_out(0xCF, 0x70);
  // A seek that ends without the error bit shows that the controller accepts the new image.
  EXPECT_EQ(trs_hard_in(0xCF), 0x50);
  trs_hard_remove(0);
  // A folder cannot become an image.
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_create_blank_hard(dir_.c_str(), 40, 0x40, 8, 20), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to create hard disk"),
            std::string::npos);
}

TEST_F(MkDisk, HardDiskToggleChangesFlagAndOwnerWriteTogether) {
  const std::string p = path("t.hdv");
  ASSERT_EQ(trs_create_blank_hard(p.c_str(), 10, 0x20, 8, 1), 0);
  ASSERT_EQ(chmod(p.c_str(), 0644), 0);
  ASSERT_EQ(trs_hard_attach(1, p.c_str()), 0);
  trs_write_protect(TRS_WP_HARD, 1);
  // Bit 7 of header byte 7 is the in-image flag; the file mode below has to change along with it.
  EXPECT_EQ(read_file(p)[7] & 0x80, 0x80);
  EXPECT_EQ(mode_of(p), 0444);
  EXPECT_STREQ(trs_hard_getfilename(1), p.c_str()) << "mounted again";
  EXPECT_EQ(trs_hard_getwriteprotect(1), 1);
  trs_write_protect(TRS_WP_HARD, 1);
  EXPECT_EQ(read_file(p)[7] & 0x80, 0);
  EXPECT_EQ(mode_of(p), 0644) << "the write bits the creation mask allows";
  EXPECT_EQ(trs_hard_getwriteprotect(1), 0);
  // A read-only host file with the flag clear counts as protected, and the
  // toggle makes it writable.
  ASSERT_EQ(chmod(p.c_str(), 0440), 0);
  trs_hard_attach(1, p.c_str());
  ASSERT_EQ(trs_hard_getwriteprotect(1), 1);
  // The toggle goes by the protection in effect, not by the flag alone: the flag is already clear,
  // so only the mode has to change.
  trs_write_protect(TRS_WP_HARD, 1);
  // 0440 has no read bit for others, so they gain no write bit; 0660 less the mask 022 is 0640.
  EXPECT_EQ(mode_of(p), 0640);
  EXPECT_EQ(trs_hard_getwriteprotect(1), 0);
  trs_hard_remove(1);
}

TEST_F(MkDisk, HardDiskToggleThatCannotChangeTheFlagKeepsTheMode) {
  const std::string p = path("t.hdv");
  ASSERT_EQ(trs_create_blank_hard(p.c_str(), 10, 0x20, 8, 1), 0);
  // Read-only on the host: the toggle would unprotect it.
  ASSERT_EQ(chmod(p.c_str(), 0440), 0);
  ASSERT_EQ(trs_hard_attach(0, p.c_str()), 0);
  // The image loses its header behind the emulator's back.
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  // Four bytes end before header byte 7, so there is no flag left to change.
  write_file(p, Bytes(4, 0x56));
  // Back to the mode it was mounted with, so the toggle must first lend itself the write bit.
  ASSERT_EQ(chmod(p.c_str(), 0440), 0);
  testing::internal::CaptureStderr();
  trs_write_protect(TRS_WP_HARD, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed to change the write protection"), std::string::npos) << err;
  EXPECT_EQ(mode_of(p), 0440) << "the owner's write bit lent for the change is taken back";
  // The failed attempt must not lengthen the file or alter its bytes either.
  EXPECT_EQ(read_file(p), Bytes(4, 0x56));
  trs_hard_remove(0);
}

}  // namespace
