// Blank floppy images and the floppy write-protect toggle.
#include "storage/trs_mkdisk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "storage/disk_fixture.h"
#include "storage/trs_disk.h"

using namespace disk_test;

namespace {

class MkDisk : public Disk {
 protected:
  void SetUp() override {
    Disk::SetUp();
    old_mask_ = umask(022);
  }
  void TearDown() override {
    umask(old_mask_);
    Disk::TearDown();
  }
  static int mode_of(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }
  mode_t old_mask_ = 0;
};

TEST_F(MkDisk, BlankJv1IsEmptyAndReplacesAnOldFile) {
  std::string p = path("a.dsk");
  write_file(p, Bytes(1000, 0x77));
  ASSERT_EQ(trs_create_blank_jv1(p.c_str()), 0);
  EXPECT_TRUE(read_file(p).empty());
  trs_disk_insert(0, p.c_str());
  EXPECT_EQ(trs_disk_getdisktype(0), DISK_JV1);
}

TEST_F(MkDisk, BlankJv3IsAnEmptyWritableIdBlock) {
  std::string p = path("a.jv3");
  ASSERT_EQ(trs_create_blank_jv3(p.c_str()), 0);
  EXPECT_EQ(read_file(p), Bytes(8704, 0xFF));
  trs_disk_insert(0, p.c_str());
  EXPECT_EQ(trs_disk_getdisktype(0), DISK_JV3);
  EXPECT_EQ(trs_disk_getwriteprotect(0), 0);
  EXPECT_EQ(trs_disk_drive(0).u.jv3.last_used_id, -1);
  EXPECT_EQ(trs_disk_drive(0).u.jv3.nblocks, 1);
}

TEST_F(MkDisk, BlankDmkHeaders) {
  struct Case {
    int sides, density, eight, ignden;
    Bytes head;  // bytes 0-4; 5-15 are zero
  };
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
    expect.resize(16, 0);
    EXPECT_EQ(read_file(p), expect);
    trs_disk_insert(0, p.c_str());
    EXPECT_EQ(trs_disk_getdisktype(0), DISK_DMK);
    EXPECT_EQ(trs_disk_drive(0).u.dmk.nsides, c.sides == 1 ? 1 : 2);
  }
}

TEST_F(MkDisk, CreationFailuresAreReported) {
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
    long flag_at;
  };
  for (const Case& c : {Case{"a.jv3", true, 0x21FF}, Case{"a.dmk", false, 0}}) {
    SCOPED_TRACE(c.name);
    std::string p = path(c.name);
    ASSERT_EQ(c.jv3 ? trs_create_blank_jv3(p.c_str()) : trs_create_blank_dmk(p.c_str(), 2, 2, 0, 0),
              0);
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
    EXPECT_EQ(mode_of(p), 0644) << "write bits where read bits are, less the umask";
    EXPECT_EQ(trs_disk_getdisktype(2), c.jv3 ? DISK_JV3 : DISK_DMK);
  }
}

TEST_F(MkDisk, ToggleOfReadOnlyProtectedDmkMakesItWritable) {
  std::string p = path("ro.dmk");
  ASSERT_EQ(trs_create_blank_dmk(p.c_str(), 2, 2, 0, 0), 0);
  Bytes b = read_file(p);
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
  EXPECT_EQ(mode_of(p), 0464);
  // Also when running as root, whom the host lets write it all the same.
  EXPECT_EQ(trs_disk_getwriteprotect(0), 1) << "remounted read-only";
  EXPECT_EQ(read_file(p), image);
  EXPECT_EQ(trs_disk_getdisktype(0), DISK_JV1);
  // An empty drive and other media types are left alone.
  trs_write_protect(TRS_WP_FLOPPY, 5);
  trs_write_protect(99, 0);
  EXPECT_STREQ(trs_disk_getfilename(0), p.c_str());
}

}  // namespace
