// The Model 4P booting from drive 0 as a user runs it: the built `pelion`
// program with no ROM file, `-m4p -disk0 <image> -debug`, a private HOME and
// the debugger's commands on standard input. The built-in boot ROM reads the
// boot sector through the controller, ends the read on the controller's NMI
// and starts the sector; the debugger stops the run at the loop the boot
// code (or the ROM's failure path) ends in and shows the screen. Nothing
// here depends on host timing: the run stops at an address.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "state/machine_fixture.h"
#include "storage/disk_fixture.h"
#include "support/support.h"

using namespace disk_test;

namespace {

constexpr int kScreen = 0x3C00;  // video memory in the map the boot ROM leaves (map 1)
constexpr int kRow7 = 0x3DC0;    // where the boot ROM shows why it could not boot
constexpr int kRowLen = 64;

// A boot that reaches neither stop runs on for ever. The limit on processor
// time that the child inherits (through fork and exec) ends such a run with a
// failure instead of leaving the test to hang.
class ChildCpuLimit {
 public:
  explicit ChildCpuLimit(long seconds) {
    if (getrlimit(RLIMIT_CPU, &saved_) != 0) return;
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    const rlim_t want = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + seconds);
    if (saved_.rlim_cur != RLIM_INFINITY && saved_.rlim_cur <= want) return;
    rlimit limit = saved_;
    limit.rlim_cur = want;
    lowered_ = setrlimit(RLIMIT_CPU, &limit) == 0;
  }
  ~ChildCpuLimit() {
    if (lowered_) setrlimit(RLIMIT_CPU, &saved_);
  }
  ChildCpuLimit(const ChildCpuLimit&) = delete;
  ChildCpuLimit& operator=(const ChildCpuLimit&) = delete;

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

class BootProcessBase {
 protected:
  void make_dir() {
    char tmpl[] = "/tmp/pelion_boot_process_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void remove_dir() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& n) const { return dir_ + "/" + n; }

  // Address of the loop the boot ROM's failure path stops in.
  int rom_stop_address() {
    std::map<std::string, int> rom;
    pelion_test::assemble_file(std::string(PELION_SOURCE_DIR) + "/src/core/rom/rom4p.asm", dir_,
                               "rom4p", &rom);
    EXPECT_EQ(rom.count("stop"), 1u) << "the boot ROM has no 'stop' label";
    return rom.count("stop") ? rom["stop"] : -1;
  }

  // Runs pelion on the image (none when empty) and stops at either address;
  // returns everything it printed.
  std::string boot(const std::string& image, int stop_a, int stop_b, int show, int count) {
    char script[160];
    std::snprintf(script, sizeof script, "b %x\nb %x\nc\np\n%x / %x\nq\n", stop_a, stop_b, show,
                  count);
    // Unpaced (turbo with no waiting between timer ticks): the emulated
    // machine is the same, and a run that never stops uses up its
    // processor-time limit quickly.
    std::string args = "-m4p -turbo -turborate 1000";
    if (!image.empty()) args += " -disk0 '" + image + "'";
    args += " -debug";
    int status = -1;
    std::string out;
    {
      const ChildCpuLimit limit(60);
      out = pelion_test::run_command(dir_, args, script, &status);
    }
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(std::filesystem::exists(path(".pelion.t8c")))
        << "the default configuration is created in the private HOME\n"
        << out;
    return out;
  }

  std::string dir_;
};

std::string stopped_at(int address) {
  char s[32];
  std::snprintf(s, sizeof s, "Stopped at %.4x\n", address);
  return s;
}

// The T-state counter of the register dump.
std::uint64_t tstates(const std::string& out) {
  const std::size_t at = out.find("T-state counter: ");
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::strtoull(out.c_str() + at + 17, nullptr, 10);
}

std::string padded(const std::string& text) {
  return text + std::string(kRowLen - text.size(), ' ');
}

// Track 0 of a double-density disk with 18 sectors of 256 bytes, sector 1
// in the middle of the track so the controller must search for it, then
// `more` further tracks in order.
std::vector<Sec> disk_with_boot_track(int sides, int more_tracks) {
  std::vector<Sec> v;
  for (int sd = 0; sd < sides; sd++) {
    for (int k = 0; k < 18; k++) v.push_back(Sec{0, sd, (k + 9) % 18 + 1, 1, true});
  }
  std::vector<Sec> rest = uniform(1 + more_tracks, sides, 18, 1, true, 1);
  for (const Sec& s : rest) {
    if (s.track > 0) v.push_back(s);
  }
  return v;
}

std::size_t index_of(const std::vector<Sec>& secs, int track, int side, int sector) {
  for (std::size_t i = 0; i < secs.size(); i++) {
    if (secs[i].track == track && secs[i].side == side && secs[i].sector == sector) return i;
  }
  ADD_FAILURE() << "test image has no sector " << track << "/" << side << "/" << sector;
  return 0;
}

// Writes the data of a double-density DMK sector and its data CRC.
void put_dmk_sector(Bytes& image, const DmkGeom& g, const std::vector<Sec>& secs, const Sec& which,
                    const Bytes& data) {
  int step = 1;
  const long off = dmk_data_offset(g, secs, which, &step);
  ASSERT_GE(off, 0);
  ASSERT_EQ(step, 1);
  Bytes field = {0xA1, 0xA1, 0xA1, 0xFB};
  field.insert(field.end(), data.begin(), data.end());
  const std::uint16_t crc = crc16(field.data(), field.size());
  std::copy(data.begin(), data.end(), image.begin() + off);
  image[off + static_cast<long>(data.size())] = static_cast<std::uint8_t>(crc >> 8);
  image[off + static_cast<long>(data.size()) + 1] = static_cast<std::uint8_t>(crc);
}

// --- Booting ------------------------------------------------------------------------

enum class Format { jv3, dmk };

struct BootCase {
  const char* name;
  Format format;
  const char* text;
};

void PrintTo(const BootCase& c, std::ostream* os) {
  *os << c.name;
}

class BootProcess : public BootProcessBase, public ::testing::TestWithParam<BootCase> {
 protected:
  void SetUp() override {
    if (pelion_test::program_missing()) GTEST_SKIP() << "pelion is not built: " << PELION_BINARY;
    make_dir();
  }
  void TearDown() override { remove_dir(); }
};

// The boot sector copies its text, which fills the last bytes of the
// sector (so the whole sector must have been read), to the top of the
// screen and ends in a loop at `done`.
std::string boot_source(const std::string& text) {
  return "len     equ " + std::to_string(text.size()) +
         "\n"
         "        org 4300h\n"
         "        ld hl, msg\n"
         "        ld de, 3C00h\n"
         "        ld bc, len\n"
         "        ldir\n"
         "done:   jr done\n"
         "        ds 4400h - len - $, 0\n"
         "msg:    defm \"" +
         text + "\"\n";
}

TEST_P(BootProcess, BootSectorRunsAndWritesItsText) {
  const BootCase& c = GetParam();
  std::map<std::string, int> sym;
  const Bytes sector = pelion_test::assemble(dir_, "boot", boot_source(c.text), &sym);
  ASSERT_EQ(sector.size(), 256u) << "the boot code must fill exactly one sector";
  ASSERT_EQ(sym.count("done"), 1u);
  const int rom_stop = rom_stop_address();

  Bytes image;
  std::string file;
  if (c.format == Format::jv3) {
    const std::vector<Sec> secs = disk_with_boot_track(1, 2);
    image = make_jv3(secs);
    const long off = jv3_data_offset(secs, index_of(secs, 0, 0, 1));
    std::copy(sector.begin(), sector.end(), image.begin() + off);
    file = path("boot.dsk");
  } else {
    const DmkGeom g{3, 2, 0x1900, false};
    const std::vector<Sec> secs = disk_with_boot_track(2, 2);
    image = make_dmk(g, secs);
    put_dmk_sector(image, g, secs, secs[index_of(secs, 0, 0, 1)], sector);
    file = path("boot.dmk");
  }
  write_file(file, image);

  const std::string out = boot(file, sym["done"], rom_stop, kScreen, 0x200);
  EXPECT_NE(out.find(stopped_at(sym["done"])), std::string::npos) << out;
  // The controller's end-of-command NMI ends the sector read at once; the
  // drive's motor-off NMI would end it too, but only two emulated seconds
  // (some 8 million T-states) after the motor started.
  EXPECT_LT(tstates(out), 1000000u) << "the read did not end on the controller's NMI\n" << out;
  const std::string screen = pelion_test::shown_memory(out, kScreen, 0x200);
  ASSERT_EQ(screen.size(), 0x200u) << out;
  EXPECT_EQ(screen.substr(0, kRowLen), padded(c.text));
  EXPECT_EQ(screen.substr(kRow7 - kScreen, kRowLen), std::string(kRowLen, ' '))
      << "no failure message";
  EXPECT_EQ(read_file(file), image) << "booting only reads the image";
}

INSTANTIATE_TEST_SUITE_P(Images, BootProcess,
                         ::testing::Values(BootCase{"Jv3", Format::jv3, "BOOTED FROM A JV3 IMAGE"},
                                           BootCase{"Dmk", Format::dmk, "Booted from a DMK image"}),
                         [](const ::testing::TestParamInfo<BootCase>& i) { return i.param.name; });

// --- The boot ROM's failure messages -------------------------------------------------

enum class Fault {
  no_disk,           // no -disk0
  jv3_track1_only,   // sector 1 exists, but on track 1 only
  dmk_side1_only,    // sector 1 exists, but on side 1 of track 0 only
  dmk_bad_data_crc,  // sector 1 with a data CRC that does not match
};

struct FailCase {
  const char* name;
  Fault fault;
  const char* message;
};

void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.name;
}

class BootFailureProcess : public BootProcessBase, public ::testing::TestWithParam<FailCase> {
 protected:
  void SetUp() override {
    if (pelion_test::program_missing()) GTEST_SKIP() << "pelion is not built: " << PELION_BINARY;
    make_dir();
  }
  void TearDown() override { remove_dir(); }
};

TEST_P(BootFailureProcess, BootRomShowsWhyOnRow7) {
  const FailCase& c = GetParam();
  const int rom_stop = rom_stop_address();
  Bytes image;
  std::string file;
  switch (c.fault) {
    case Fault::no_disk: break;
    case Fault::jv3_track1_only: {
      std::vector<Sec> secs;
      for (const Sec& s : uniform(3, 1, 18, 1, true, 1)) {
        if (!(s.track == 0 && s.sector == 1)) secs.push_back(s);
      }
      image = make_jv3(secs);
      file = path("fail.dsk");
      break;
    }
    case Fault::dmk_side1_only: {
      const DmkGeom g{2, 2, 0x1900, false};
      std::vector<Sec> secs;
      for (const Sec& s : uniform(2, 2, 18, 1, true, 1)) {
        if (!(s.track == 0 && s.side == 0 && s.sector == 1)) secs.push_back(s);
      }
      image = make_dmk(g, secs);
      file = path("fail.dmk");
      break;
    }
    case Fault::dmk_bad_data_crc: {
      const DmkGeom g{2, 1, 0x1900, false};
      const std::vector<Sec> secs = disk_with_boot_track(1, 1);
      image = make_dmk(g, secs);
      int step = 1;
      image[dmk_data_offset(g, secs, secs[index_of(secs, 0, 0, 1)], &step) + 5] ^= 0x40;
      file = path("fail.dmk");
      break;
    }
  }
  if (!file.empty()) write_file(file, image);

  // A breakpoint at the boot address too: booting anyway must not hang the test.
  const std::string out = boot(file, rom_stop, 0x4300, kRow7, kRowLen);
  EXPECT_NE(out.find(stopped_at(rom_stop)), std::string::npos) << out;
  EXPECT_EQ(pelion_test::shown_memory(out, kRow7, kRowLen), padded(c.message)) << out;
  if (!file.empty()) {
    EXPECT_EQ(read_file(file), image) << "the boot ROM only reads the image";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BootFailureProcess,
    ::testing::Values(
        FailCase{"NoDisk", Fault::no_disk, "You do not have a disk image loaded"},
        FailCase{"Jv3SectorOnTrack1Only", Fault::jv3_track1_only, "Boot sector not found on disk"},
        FailCase{"DmkSectorOnSide1Only", Fault::dmk_side1_only, "Boot sector not found on disk"},
        FailCase{"DmkDataCrc", Fault::dmk_bad_data_crc, "Boot sector CRC error"}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return i.param.name; });

}  // namespace
