// Outside files that are not what they seem: images and disk sets that
// are FIFOs, devices, directories, huge sparse files or unreadable, and
// images the host refuses to write. Each gets a message naming the file,
// nothing blocks or reads without end, and no drive changes on a refusal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "storage/disk_fixture.h"
#include "storage/trs_disk.h"
#include "storage/trs_mkdisk.h"
#include "trs.h"

using namespace disk_test;

namespace {

class Files : public Disk {
 protected:
  // A sparse file of 5 GB, all zeros.
  std::string huge(const std::string& name) {
    std::string p = path(name);
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, 5LL << 30), 0);
    ::close(fd);
    return p;
  }
  std::string fifo(const std::string& name) {
    std::string p = path(name);
    EXPECT_EQ(mkfifo(p.c_str(), 0644), 0);
    return p;
  }
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

constexpr std::uint64_t kMB = 1 << 20;

TEST_F(Files, ImagesThatAreNoRegularFilesAreRefusedWithAMessage) {
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {{fifo("pipe.dsk"), "is not a regular file"},
                        {"/dev/zero", "is not a regular file"},
                        {dir_, "is a directory"}};
  mount(0, "a.dsk", make_jv1(2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ChildResult r = run_child([&] {
      trs_disk_insert(1, c.path.c_str());
      trs_disk_insert(0, c.path.c_str());
      return (trs_disk_getdisktype(1) == DISK_NONE ? 0 : 1) |
             (trs_disk_getfilename(1)[0] == '\0' ? 0 : 2) |
             (trs_disk_getdisktype(0) == DISK_NONE ? 0 : 4);
    });
    ASSERT_TRUE(r.exited) << "the insert did not return";
    EXPECT_EQ(r.code, 0) << "the drives are left empty";
    EXPECT_TRUE(has(r.err, "failed to open disk image '" + c.path + "': " + c.reason)) << r.err;
  }
}

TEST_F(Files, HugeSparseImageIsReadOnlyAsFarAsItsFormatReaches) {
  std::string p = huge("huge.dsk");
  std::uint64_t before = bytes_read();
  trs_disk_insert(0, p.c_str());
  trs_disk_init(1);
  // All zeros: a JV3 image (protect byte 0) of 5802 sectors on track 0.
  ASSERT_EQ(trs_disk_getdisktype(0), DISK_JV3);
  EXPECT_EQ(trs_disk_getwriteprotect(0), 1);
  select(0x01);
  Bytes got;
  EXPECT_EQ(read_sector(0, &got) & 0x1C, 0);
  EXPECT_EQ(got, Bytes(256, 0x00));
  command(0xC0);
  Bytes id = read_transfer(6);
  EXPECT_EQ(id.size(), 6u);
  EXPECT_LT(bytes_read() - before, 16 * kMB) << "two id blocks and a sector at most";
  trs_disk_remove(0);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5LL << 30);
}

// The host's own refusal to read an image: the tests drop root, which reads
// every file.
TEST_F(Files, UnreadableImageIsReportedWithTheHostError) {
  std::string p = path("secret.dsk");
  write_file(p, make_jv1(2));
  ASSERT_EQ(chmod(p.c_str(), 0000), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ChildResult r = run_child([&] {
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 77;
    }
    int fd = ::open(p.c_str(), O_RDONLY);
    if (fd >= 0) return 78;  // this user reads it all the same
    trs_disk_insert(1, p.c_str());
    return (trs_disk_getdisktype(1) == DISK_NONE ? 0 : 1) |
           (trs_disk_getfilename(1)[0] == '\0' ? 0 : 2);
  });
  ASSERT_TRUE(r.exited);
  if (r.code == 77 || r.code == 78) GTEST_SKIP() << "no unprivileged user to test with";
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(has(r.err, "failed to open disk image '" + p + "': Permission denied")) << r.err;
}

TEST_F(Files, DiskSetsThatAreNoDiskSetsChangeNothing) {
  std::string name_too_long = std::string(TRS_PATH_MAX + 10, 'x') + "\n";
  std::string nul_inside = "a.dsk\n" + std::string("b\0c.dsk\n", 8);
  std::string with_long = path("long.set"), with_nul = path("nul.set");
  write_file(with_long, Bytes(name_too_long.begin(), name_too_long.end()));
  write_file(with_nul, Bytes(nul_inside.begin(), nul_inside.end()));
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {{fifo("pipe.set"), "is not a regular file"},
                        {"/dev/zero", "is not a regular file"},
                        {dir_, "is a directory"},
                        {huge("huge.set"), "line 1 is not a file name"},
                        {with_long, "line 1 is not a file name"},
                        {with_nul, "line 2 is not a file name"}};
  std::string a = mount(0, "a.dsk", make_jv1(2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ChildResult r = run_child([&] {
      std::uint64_t before = bytes_read();
      int rc = trs_diskset_load(c.path.c_str());
      return (rc == -1 ? 0 : 1) | (trs_disk_getfilename(0) == a ? 0 : 2) |
             (bytes_read() - before < kMB ? 0 : 4);
    });
    ASSERT_TRUE(r.exited) << "the load did not return";
    EXPECT_EQ(r.code, 0) << "refused, drive 0 kept, little read";
    EXPECT_TRUE(has(r.err, "failed to load Disk Set '" + c.path + "': " + c.reason)) << r.err;
  }
  // Saving onto a FIFO or a directory does not block either.
  for (const std::string& target : {fifo("out.set"), dir_}) {
    ChildResult r = run_child([&] { return trs_diskset_save(target.c_str()) == -1 ? 0 : 1; });
    ASSERT_TRUE(r.exited) << "the save did not return";
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.err, "failed to save Disk Set '" + target + "': ")) << r.err;
  }
  // A name of the longest length a drive keeps still loads.
  std::string longest = path(std::string(TRS_PATH_MAX - 1 - dir_.size() - 1, 'n'));
  ASSERT_EQ(longest.size(), TRS_PATH_MAX - 1);
  write_file(longest, make_jv1(1));
  std::string set = path("ok.set");
  std::string text = "\n" + longest + "\r\n";
  write_file(set, Bytes(text.begin(), text.end()));
  ASSERT_EQ(trs_diskset_load(set.c_str()), 0);
  EXPECT_EQ(trs_disk_getfilename(1), longest);
  EXPECT_EQ(trs_disk_getfilename(0), a);
}

TEST_F(Files, BlankImagesAreNotWrittenIntoFifos) {
  std::string p = fifo("new.dsk");
  ChildResult r = run_child([&] { return trs_create_blank_jv3(p.c_str()) == -1 ? 0 : 1; });
  ASSERT_TRUE(r.exited) << "the create did not return";
  EXPECT_EQ(r.code, 0);
  // (A FIFO without a reader cannot even be opened for writing: the host
  // says so in its own words.)
  EXPECT_TRUE(has(r.err, "failed to create JV3 disk '" + p + "': ")) << r.err;
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
}

// What the Write Track test sends for ten 256-byte single-density sectors.
Bytes sd_track(int track) {
  Bytes b(40, 0xFF);
  for (int s = 0; s < 10; s++) {
    b.insert(b.end(), 6, 0);
    b.insert(b.end(),
             {0xFE, static_cast<std::uint8_t>(track), 0, static_cast<std::uint8_t>(s), 1, 0xF7});
    b.insert(b.end(), 11, 0xFF);
    b.insert(b.end(), 6, 0);
    b.push_back(0xFB);
    b.insert(b.end(), 256, 0xE5);
    b.push_back(0xF7);
    b.insert(b.end(), 12, 0xFF);
  }
  b.insert(b.end(), 4000, 0xFF);
  return b;
}

// The host refuses every write (no file may grow past 0 bytes): the guest
// sees a write fault on each attempt, the user one message, and the image
// keeps every byte.
TEST_F(Files, HostWriteRefusalGivesTheGuestAWriteFaultAndTheUserOneMessage) {
  std::vector<Sec> secs = uniform(2, 1, 10, 1, false);
  struct Case {
    const char* name;
    Bytes image;
    bool track;
  };
  const Case cases[] = {{"jv1 sector", make_jv1(2), false},
                        {"jv3 sector", make_jv3(secs), false},
                        {"dmk sector", make_dmk(DmkGeom{2, 1, 0x1980, false}, secs), false},
                        {"jv3 track", Bytes(0x2200, 0xFF), true},
                        {"dmk track", make_dmk(DmkGeom{2, 1, 0x1980, false}, secs), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = path("full.img");
    write_file(p, c.image);
    ChildResult r = run_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit lim{0, RLIM_INFINITY};
      getrlimit(RLIMIT_FSIZE, &lim);
      lim.rlim_cur = 0;
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 77;
      trs_disk_insert(0, p.c_str());
      trs_disk_init(1);
      if (trs_disk_getwriteprotect(0)) return 1;
      int faults = 0;
      for (int attempt = 0; attempt < 2; attempt++) {
        trs_disk_select_write(0x01);
        trs_disk_sector_write(3);
        trs_disk_command_write(c.track ? 0xF4 : 0xA0);
        Bytes data = c.track ? sd_track(0) : Bytes(256, 0x42);
        for (std::uint8_t b : data) {
          if (!(trs_disk_status_read() & 0x02)) break;
          trs_disk_data_write(b);
        }
        run_events();
        if (trs_disk_status_read() & 0x20) faults++;
      }
      trs_disk_remove(0);
      return faults == 2 ? 0 : 2;
    });
    ASSERT_TRUE(r.exited);
    if (r.code == 77) GTEST_SKIP() << "no file size limit to set";
    EXPECT_EQ(r.code, 0) << "a write fault on both attempts";
    std::string msg = "failed to write disk image '" + p + "': File too large";
    EXPECT_TRUE(has(r.err, msg)) << r.err;
    EXPECT_EQ(r.err.find(msg), r.err.rfind(msg)) << "one message: " << r.err;
    EXPECT_EQ(read_file(p), c.image);
  }
}

}  // namespace
