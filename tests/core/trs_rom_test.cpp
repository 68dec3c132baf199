/*
 * Checks how a power-on fills the global rom array and trs_rom_size, and then what the built-in
 * ROM programs do when the emulated Z80 runs them. A loader test writes a file into its own
 * folder, puts the path in the ROM file variable of the model, powers on, and compares the size,
 * the bytes and the text on stderr. The program tests go on to reset the CPU, run a fixed number
 * of instructions and read the result from video memory. Some of them answer the floppy ports from
 * a small controller model reached through port hooks, others use the emulated controller. Nearly
 * all of this state is global, so the fixture saves and restores the settings, and a test must
 * power on before it looks at the ROM. The last test assembles the ROM sources again and compares
 * the output with the committed bytes.
 */
#include "core/trs_rom.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/load_cmd.h"
#include "core/odd_files.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_options.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "storage/trs_disk.h"
#include "support/support.h"
#include "trs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Saves and restores everything the ROM loader reads or writes, and gives
// each test its own folder for ROM files.
class RomTest : public testing::Test {
 protected:
  void SetUp() override {
    // The expected messages start with this name, so it has to be set before the loader can report
    // anything.
    set_program_name("pelion");
    saved_model_ = trs_model;
    saved_stringy_ = stringy;
    saved_hd_boot_ = trs_hd_boot;
    saved_lowercase_ = lowercase;
    std::memcpy(saved_romfile_, romfile, sizeof saved_romfile_);
    std::memcpy(saved_romfile3_, romfile3, sizeof saved_romfile3_);
    std::memcpy(saved_romfile4p_, romfile4p, sizeof saved_romfile4p_);
    // The process id and the test name keep test processes running side by side out of each
    // other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("pelion_rom_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // A zero first byte is enough to empty a name. The saved copies hold the whole arrays, so
    // nothing is lost.
    romfile[0] = romfile3[0] = romfile4p[0] = '\0';
    stringy = 0;
    trs_hd_boot = 0;
    lowercase = 1;
  }
  // Puts back the settings and unhooks the ports for all tests, also those that never set a hook.
  // The contents of memory, rom and trs_rom_size stay as the test left them.
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    trs_model = saved_model_;
    stringy = saved_stringy_;
    trs_hd_boot = saved_hd_boot_;
    lowercase = saved_lowercase_;
    std::memcpy(romfile, saved_romfile_, sizeof saved_romfile_);
    std::memcpy(romfile3, saved_romfile3_, sizeof saved_romfile3_);
    std::memcpy(romfile4p, saved_romfile4p_, sizeof saved_romfile4p_);
    z80_port_in_hook = nullptr;
    z80_port_out_hook = nullptr;
  }

  std::string write(const char* name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Goes through a string built from a pair of iterators, so zero bytes in the image are kept.
  std::string write(const char* name, const Bytes& bytes) {
    return write(name, std::string(bytes.begin(), bytes.end()));
  }

  // The memory part of a power-on reset, then the ROM for `model`.
  void power_on(int model) {
    // The model comes first because trs_rom_init chooses both the file variable and the built-in
    // image by it. The file names, stringy and trs_hd_boot must also be set before this call.
    trs_model = model;
    mem_reset();
    mem_clear(1);
    mem_remap();
    mem_video_clear();
    trs_rom_init();
  }

  // Like power_on, capturing the loader's messages.
  std::string power_on_messages(int model) {
    testing::internal::CaptureStderr();
    power_on(model);
    return testing::internal::GetCapturedStderr();
  }

  // Powers on a Model III in a child process, where a loader that blocks or
  // reads forever cannot hold the test up. Returns the messages, the ROM size
  // and whether the built-in ROM is in place, or "still running".
  std::string power_on_in_child() {
    // What the child changes in rom and trs_rom_size stays in the child, so everything to be
    // checked comes back as one string.
    return odd_files::in_child(5000, [&] {
      const std::string messages = power_on_messages(3);
      return messages + "size " + std::to_string(trs_rom_size) + ", built-in " +
             (std::memcmp(rom, trs_rom3, TRS_ROM3_SIZE) == 0 ? "1" : "0");
    });
  }

  // The variable must have room for TRS_PATH_MAX bytes. A longer path is cut, but the result is
  // still terminated.
  static void set_name(char* variable, const std::string& path) {
    std::snprintf(variable, TRS_PATH_MAX, "%s", path.c_str());
  }

  std::filesystem::path dir_;
  int saved_model_ = 1, saved_stringy_ = 0, saved_hd_boot_ = 0, saved_lowercase_ = 1;
  char saved_romfile_[TRS_PATH_MAX], saved_romfile3_[TRS_PATH_MAX], saved_romfile4p_[TRS_PATH_MAX];
};

// Compares only the given bytes and ignores trs_rom_size, so callers check the size separately.
// The range from start must lie inside rom.
bool rom_holds(const std::uint8_t* image, int size, int start) {
  return std::memcmp(rom + start, image, static_cast<std::size_t>(size)) == 0;
}

// Gives neighbouring bytes different values, so a shift by one shows up. Byte 5 is 5 * 7 + 1 = 36.
// The values repeat after 256 bytes because the sum is cut to eight bits.
Bytes pattern(int size) {
  Bytes b(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

// An Intel hex data record.
std::string hex_record(int address, const Bytes& data) {
  return pelion_support::hex_record(address, 0, data);
}

// --- Choosing the ROM ----------------------------------------------------

TEST_F(RomTest, BuiltInImagesWithoutRomFiles) {
  const struct {
    int model;
    const std::uint8_t* image;
    int size;
  } cases[] = {{1, trs_rom1, TRS_ROM1_SIZE},
               {3, trs_rom3, TRS_ROM3_SIZE},
               {4, trs_rom3, TRS_ROM3_SIZE},
               {5, trs_rom4p, TRS_ROM4P_SIZE}};
  // The models run one after another on the same rom array, so each power-on also has to replace
  // what the one before it loaded.
  for (const auto& c : cases) {
    EXPECT_EQ(power_on_messages(c.model), "") << "an empty name is not reported";
    EXPECT_EQ(trs_rom_size, c.size) << "model " << c.model;
    EXPECT_TRUE(rom_holds(c.image, c.size, 0)) << "model " << c.model;
    // The first byte after the image must be zero, which would show a leftover of a longer ROM.
    EXPECT_EQ(rom[c.size], 0);
  }
  // EmptyRomFileIsReportedAndTheBuiltInRomStandsIn relies on this equality when it compares a
  // Model III with trs_rom1.
  EXPECT_EQ(std::memcmp(trs_rom1, trs_rom3, TRS_ROM1_SIZE), 0);
}

TEST_F(RomTest, EachModelReadsItsOwnRomFile) {
  // The three files differ in both fill byte and length, so either value alone tells which one was
  // read. Model 4 has no variable of its own here and must pick up romfile3.
  set_name(romfile, write("m1.rom", Bytes{0x11, 0x11}));
  set_name(romfile3, write("m3.rom", Bytes{0x33, 0x33, 0x33}));
  set_name(romfile4p, write("m4p.rom", Bytes{0x44}));
  const struct {
    int model;
    int byte;
    int size;
  } cases[] = {{1, 0x11, 2}, {3, 0x33, 3}, {4, 0x33, 3}, {5, 0x44, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(power_on_messages(c.model), "");
    EXPECT_EQ(rom[0], c.byte) << "model " << c.model;
    EXPECT_EQ(trs_rom_size, c.size) << "model " << c.model;
  }
}

TEST_F(RomTest, MissingRomFileIsReportedAndTheBuiltInRomStandsIn) {
  const std::string path = (dir_ / "level2.rom").string();
  set_name(romfile, path);
  EXPECT_EQ(power_on_messages(1),
            "pelion ERROR: failed to load ROM file '" + path + "': No such file or directory\n");
  EXPECT_EQ(trs_rom_size, TRS_ROM1_SIZE);
  EXPECT_TRUE(rom_holds(trs_rom1, TRS_ROM1_SIZE, 0));
}

TEST_F(RomTest, DirectoryAsRomFileFallsBackToTheBuiltInRom) {
  const std::string path = dir_.string();
  set_name(romfile3, path);
  EXPECT_EQ(power_on_messages(3),
            "pelion ERROR: failed to load ROM file '" + path + "': is a directory\n");
  EXPECT_EQ(trs_rom_size, TRS_ROM3_SIZE);
  EXPECT_TRUE(rom_holds(trs_rom3, TRS_ROM3_SIZE, 0));
}

TEST_F(RomTest, RawImageSizeRulesByModel) {
  // A raw file shorter than the limit keeps its own length, as 0x37FF does on a Model III, and a
  // longer one is cut to 0x3800, or to 0x37E0 on a Model I. With the stringy firmware the size is
  // 0x3780 whether the file is shorter (0x0800) or longer (0x4000), because the firmware sits
  // above it at 0x3000.
  const struct {
    int model;
    int file_size;
    int with_stringy;
    int rom_size;
  } cases[] = {
      {1, 0x1000, 0, 0x1000},  {1, 0x4000, 0, 0x37E0},  // the Model I's devices start at 0x37E0
      {1, 0x4000, 1, 0x3780},                           // the stringy firmware ends the ROM
      {1, 0x0800, 1, 0x3780},  {3, 0x4000, 0, 0x3800}, {3, 0x37FF, 0, 0x37FF},
      {4, 0x10000, 0, 0x3800}, {5, 0x3900, 0, 0x3800},
  };
  for (const auto& c : cases) {
    const Bytes image = pattern(c.file_size);
    const std::string path = write("raw.rom", image);
    // Only the variable the model reads is changed. Names from earlier rows may still be set, but
    // they point to the same raw.rom, which each row overwrites.
    set_name(c.model == 1 ? romfile : c.model == 5 ? romfile4p : romfile3, path);
    stringy = c.with_stringy;
    EXPECT_EQ(power_on_messages(c.model), "");
    EXPECT_EQ(trs_rom_size, c.rom_size) << "model " << c.model << " size " << c.file_size;
    EXPECT_EQ(rom[0x0005], image[5]);
    if (c.with_stringy) {
      EXPECT_TRUE(rom_holds(trs_romesf, TRS_ROMESF_SIZE, 0x3000));
    } else if (c.file_size >= 0x4000) {
      EXPECT_EQ(rom[0x37FF], image[0x37FF]);
      EXPECT_EQ(cp500_rom[0x3FFF], image[0x3FFF]) << "bytes above 14 KB reach the CP-500 copy";
    }
  }
}

TEST_F(RomTest, IntelHexRom) {
  // The two records leave a gap, and the size follows the highest address written: 0x2FFE plus two
  // bytes gives 0x3000. It is neither the number of data bytes nor the length of the file.
  set_name(romfile3, write("m3.hex", hex_record(0x0000, {0xF3, 0xAF}) +
                                         hex_record(0x2FFE, {0x12, 0x34}) + ":00000001FF\n"));
  EXPECT_EQ(power_on_messages(3), "");
  EXPECT_EQ(trs_rom_size, 0x3000);
  EXPECT_EQ(rom[0x0000], 0xF3);
  EXPECT_EQ(rom[0x0001], 0xAF);
  EXPECT_EQ(rom[0x2FFF], 0x34);
}

TEST_F(RomTest, IntelHexWithABadChecksumFallsBackToTheBuiltInRom) {
  std::string bad = hex_record(0x1000, {0x55, 0x66});
  // The last character is the newline, so the one before it is the final digit of the checksum.
  // Here 02 + 10 + 00 + 00 + 55 + 66 is CD hex, which makes the checksum 33, and the change turns
  // it into 30.
  bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
  const std::string path =
      write("bad.hex", hex_record(0x0000, {0x01, 0x02, 0x03}) + bad + hex_record(0x2000, {9}));
  set_name(romfile3, path);
  EXPECT_EQ(power_on_messages(3),
            "pelion ERROR: ROM file '" + path + "' not in Intel hex format\n");
  EXPECT_EQ(trs_rom_size, TRS_ROM3_SIZE);
  EXPECT_TRUE(rom_holds(trs_rom3, TRS_ROM3_SIZE, 0));
  // Bytes stored before the bad record beyond the built-in image stay, hidden.
  EXPECT_EQ(rom[0x1000], 0x55);
  // Address 0x1000 belongs to the bad record itself, so its data is stored before its checksum is
  // compared. Address 0x2000 belongs to the good record after it and must stay untouched.
  EXPECT_EQ(rom[0x2000], 0x00) << "reading went on after the bad record";
}

// A load module: one type 0x01 block per run of bytes, then a transfer
// record, then (ignored) more blocks.
Bytes cmd_rom(std::initializer_list<std::pair<int, Bytes>> blocks, bool trailing_block) {
  Bytes out;
  auto block = [&out](int address, const Bytes& data) {
    out.push_back(0x01);
    // The length byte counts the two address bytes as well as the data, so one data byte gives 3.
    // The address follows with its low byte first.
    out.push_back(static_cast<std::uint8_t>(data.size() + 2));
    out.push_back(static_cast<std::uint8_t>(address));
    out.push_back(static_cast<std::uint8_t>(address >> 8));
    for (std::uint8_t b : data) out.push_back(b);
  };
  for (const auto& [address, data] : blocks) block(address, data);
  // Transfer record: type 0x02, length 2, address 0x0000. It ends the module for the loader.
  for (std::uint8_t b : {0x02, 0x02, 0x00, 0x00}) out.push_back(b);
  if (trailing_block) block(0x3700, {0xEE});
  return out;
}

TEST_F(RomTest, LoadModuleRomSizeIsItsHighestNonZeroByte) {
  // The last block covers 0x1000 to 0x1002, but its two trailing zeros do not count, so the size
  // ends after the 0x77 at 0x1000, which is 0x1001.
  set_name(romfile3,
           write("m3.cmd", cmd_rom({{0x0000, {0xC3, 0x00}}, {0x1000, {0x77, 0x00, 0x00}}}, true)));
  EXPECT_EQ(power_on_messages(3), "");
  EXPECT_EQ(trs_rom_size, 0x1001);
  EXPECT_EQ(rom[0x0000], 0xC3);
  EXPECT_EQ(rom[0x1000], 0x77);
  EXPECT_EQ(rom[0x3700], 0x00) << "a block after the transfer record was loaded";
}

TEST_F(RomTest, LoadModuleRomStartingWithAHeaderRecord) {
  // Type 0x05, length 3, then three bytes of text. A module may therefore begin with something
  // other than 0x01 and must still be recognised and not read raw.
  Bytes file{0x05, 0x03, 'R', 'O', 'M'};
  for (std::uint8_t b : cmd_rom({{0x0000, {0x3E, 0x01}}}, false)) file.push_back(b);
  set_name(romfile, write("m1.cmd", file));
  EXPECT_EQ(power_on_messages(1), "");
  EXPECT_EQ(trs_rom_size, 2);
  EXPECT_EQ(rom[1], 0x01);
}

TEST_F(RomTest, LoadModuleRomAbove14kBIsRejected) {
  // One byte at 0x3800 makes the size 0x3801, or 14337, just one over the limit of 14336.
  const std::string path = write("big.cmd", cmd_rom({{0x0000, {0xAA}}, {0x3800, {0x01}}}, false));
  set_name(romfile4p, path);
  EXPECT_EQ(power_on_messages(5),
            "pelion ERROR: ROM file '" + path + "' size 14337 exceeds 14 kB\n");
  EXPECT_EQ(trs_rom_size, TRS_ROM4P_SIZE);
  EXPECT_TRUE(rom_holds(trs_rom4p, TRS_ROM4P_SIZE, 0));

  // Exactly 14 kB is accepted.
  set_name(romfile4p, write("full.cmd", cmd_rom({{0x37FF, {0x01}}}, false)));
  EXPECT_EQ(power_on_messages(5), "");
  EXPECT_EQ(trs_rom_size, 0x3800);
  EXPECT_EQ(rom[0x37FF], 0x01);
}

TEST_F(RomTest, NotALoadModuleAfterAllIsReadRaw) {
  // Type 0x01 first, then a record type the reader does not accept.
  const Bytes file{0x01, 0x03, 0x00, 0x00, 0xAA, 0x42, 0x00, 0x99};
  set_name(romfile3, write("odd.rom", file));
  EXPECT_EQ(power_on_messages(3), "");
  EXPECT_EQ(trs_rom_size, static_cast<int>(file.size()));
  // As a load module the first block would put 0xAA at address 0. Finding 0x01 there shows that
  // the raw bytes replaced anything taken from that attempt.
  EXPECT_EQ(rom[0], 0x01);
  EXPECT_EQ(rom[7], 0x99);
}

TEST_F(RomTest, EmptyRomFileIsReportedAndTheBuiltInRomStandsIn) {
  const std::string path = write("empty.rom", std::string());
  for (int model : {1, 3, 5}) {
    set_name(model == 1 ? romfile : model == 5 ? romfile4p : romfile3, path);
    EXPECT_EQ(power_on_messages(model), "pelion ERROR: ROM file '" + path + "' is empty\n");
    // A Model III is compared with trs_rom1 as well, since its built-in image has the same bytes.
    const int size = model == 5 ? TRS_ROM4P_SIZE : TRS_ROM1_SIZE;
    EXPECT_EQ(trs_rom_size, size) << model;
    EXPECT_TRUE(rom_holds(model == 5 ? trs_rom4p : trs_rom1, size, 0)) << model;
  }
  EXPECT_EQ(trs_load_rom(""), -1);
}

TEST_F(RomTest, OnlyRegularFilesAreRomFiles) {
  // Opening a pipe that has no writer can block, /dev/zero never ends and /dev/null reads as
  // empty. All three must be refused for not being regular files, before their contents matter.
  const std::string fifo = (dir_ / "fifo.rom").string();
  ASSERT_TRUE(odd_files::make_fifo(fifo));
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    set_name(romfile3, path);
    EXPECT_EQ(power_on_in_child(), "pelion ERROR: failed to load ROM file '" + path +
                                       "': is not a regular file\n" + "size 461, built-in 1");
  }
}

// A 5 GB file (a hole after its first bytes) is read only as far as its
// format can hold: the raw image's 16 KB, the load module's 16 MB (then, not
// being one, the file is a raw image), the Intel hex image's 1 MB.
TEST_F(RomTest, HugeRomFilesAreReadOnlyAsFarAsTheirFormatHolds) {
  // Each bound is the limit of the format plus 64 KB of slack for buffering and other reads. The
  // module head is built with an explicit length because it contains zero bytes.
  const struct {
    const char* name;
    std::string head;
    const char* message;  // after the file name, or null
    int rom_size;
    std::uint64_t most_read;
  } cases[] = {
      {"raw.rom", "\xF3\xC3\x00\x01", nullptr, 0x3800, 0x10000},
      {"module.rom", std::string("\x01\x04\x00\x00\xF3\xC3", 6), nullptr, 0x3800,
       LOAD_CMD_MAX_BYTES + 0x10000},
      {"hex.rom", ":\n", "' not in Intel hex format\n", TRS_ROM3_SIZE,
       LOAD_HEX_MAX_BYTES + 0x10000},
  };
  for (const auto& c : cases) {
    const std::string path = (dir_ / c.name).string();
    ASSERT_TRUE(odd_files::make_sparse(path, c.head, odd_files::FIVE_GB));
    set_name(romfile3, path);
    // The counter runs on across rows, so only the difference around the power-on belongs to this
    // file.
    const std::uint64_t before = odd_files::bytes_read();
    const std::string messages = power_on_messages(3);
    const std::uint64_t read = odd_files::bytes_read() - before;
    EXPECT_LE(read, c.most_read) << c.name;
    EXPECT_EQ(messages, c.message ? "pelion ERROR: ROM file '" + path + c.message : "") << c.name;
    EXPECT_EQ(trs_rom_size, c.rom_size) << c.name;
    if (c.message == nullptr) {
      EXPECT_EQ(rom[0], static_cast<std::uint8_t>(c.head[0])) << c.name;
      // This address lies in the hole of the file, where reads give zeros.
      EXPECT_EQ(rom[0x37FF], 0x00) << c.name;
    }
    std::filesystem::remove(path);
  }
}

TEST_F(RomTest, HardDiskBootPatchOnAModelI) {
  const Bytes file = pattern(0x3000);
  set_name(romfile, write("level2.rom", file));
  // Must be set before the power-on, because the patch is applied while the ROM is loaded.
  trs_hd_boot = 1;
  EXPECT_EQ(power_on_messages(1), "");
  EXPECT_EQ(trs_rom_size, 0x3000);
  // The patch stays inside its runs: the NMI entry, the two text loads, the
  // hard-disk boot, the sign-on text, "Mem." and the power-on path.
  struct Run {
    int from, to;
  };
  const Run runs[] = {{0x0066, 0x0077}, {0x00B5, 0x00B7}, {0x00FC, 0x00FE}, {0x0105, 0x011B},
                      {0x0471, 0x047F}, {0x2FFB, 0x2FFF}, {0x0674, 0x06CB}};
  // Walks the whole image so that a patch byte outside the listed runs is caught. Both ends of a
  // run are inclusive.
  for (int a = 0; a < 0x3000; a++) {
    bool patched = false;
    for (const Run& r : runs) patched = patched || (a >= r.from && a <= r.to);
    if (!patched) {
      // ASSERT stops at the first difference, which avoids thousands of failures when a run is
      // misplaced.
      ASSERT_EQ(rom[a], file[static_cast<std::size_t>(a)]) << "address " << a;
    }
  }
  // The lengths 5 and 10 include the terminating zero. "Mem." then fills 0x2FFB to 0x2FFF, the
  // very end of the 0x3000 byte image, so the patch does not make the ROM longer.
  EXPECT_EQ(std::memcmp(rom + 0x2FFB, "Mem.", 5), 0);
  EXPECT_EQ(std::memcmp(rom + 0x0473, "R/S L2..\r", 10), 0);
  // LD HL of each text; the JR at 0x0471 jumps over its text.
  const Bytes loads{0x21, 0xFB, 0x2F, 0x21, 0x73, 0x04};
  EXPECT_TRUE(rom_holds(loads.data(), 3, 0x00B5));
  EXPECT_TRUE(rom_holds(loads.data() + 3, 3, 0x00FC));
  EXPECT_EQ(rom[0x0471], 0x18);
  // A relative jump counts from the address after its two bytes, 0x0473. The text takes ten bytes,
  // 0x0473 to 0x047C, so the displacement is 10 and the jump lands on 0x047D.
  EXPECT_EQ(0x0473 + static_cast<std::int8_t>(rom[0x0472]), 0x047D);
  // What the patch does is run by the hard-disk boot tests.

  // Not on a Model III.
  set_name(romfile3, write("model3.rom", pattern(0x3000)));
  // trs_hd_boot is still 1 here, so it is the model alone that keeps the patch away.
  EXPECT_EQ(power_on_messages(3), "");
  EXPECT_EQ(rom[0x0066], pattern(0x67)[0x66]);
}

// --- The built-in programs, run on the Z80 -------------------------------

// Runs `count` instructions, accepting interrupts, without the host polling
// and pacing of the run loop.
void run(int count) {
  // The timer period is raised to the largest 32-bit value and last_t_count is moved up before
  // each step, so the elapsed count stays far below it. The old period is put back for later
  // tests.
  const std::uint32_t saved = cycles_per_timer;
  cycles_per_timer = 0xFFFFFFFF;
  for (int i = 0; i < count; ++i) {
    last_t_count = z80_state.t_count;
    z80_run(0);
  }
  cycles_per_timer = saved;
}

// Turns a screen address into an offset in video, wrapping at 2 KB. Rows are 64 characters wide,
// so 0x3DC0 is offset 448, the start of row 7, and 0x3E00 is the start of row 8.
std::string screen_text(int address, int length) {
  std::string s;
  for (int i = 0; i < length; ++i) s += static_cast<char>(video[(address - 0x3C00 + i) & 0x7FF]);
  return s;
}

// Begins with no interrupt pending, so a request left by an earlier test cannot divert the first
// instructions. Call it after power_on, once the ROM to run is in place.
void start_cpu() {
  z80_reset();
  z80_state.nmi = 0;
  z80_state.nmi_seen = 0;
  z80_state.irq = 0;
}

// Both texts are 48 characters long, so the model number is the 49th character on the row.
const char kLowerMessage[] = "You do not have a ROM image installed for Model ";
const char kUpperMessage[] = "YOU DO NOT HAVE A ROM IMAGE INSTALLED FOR MODEL ";

TEST_F(RomTest, MissingRomProgramNamesTheModel) {
  // The space after the number is part of the check: without it "4" would also match a screen
  // showing "4P".
  const struct {
    int model;
    int lower;
    std::string row7;
    std::string row8;
  } cases[] = {
      {1, 1, std::string(kLowerMessage) + "1 ", std::string(43, ' ')},
      {1, 0, std::string(kUpperMessage) + "1 ", std::string(43, ' ')},
      {3, 1, std::string(kLowerMessage) + "3 ", std::string(43, ' ')},
      {4, 1, std::string(kLowerMessage) + "4 ", "(Model 4 mode requires a Model 3 ROM image)"},
      {5, 1, std::string(kLowerMessage) + "4P ", std::string(43, ' ')},
  };
  for (const auto& c : cases) {
    lowercase = c.lower;
    power_on(c.model);
    if (c.model == 5) {
      // The missing-ROM program itself, not the 4P boot ROM.
      for (int i = 0; i < TRS_ROM1_SIZE; ++i) rom_write(i, trs_rom1[i]);
      trs_rom_size = TRS_ROM1_SIZE;
      // A 4P can switch its ROM out, so it has to be mapped in before the CPU starts fetching at
      // address 0.
      mem_romin(1);
    }
    start_cpu();
    run(2000);
    EXPECT_EQ(screen_text(0x3DC0, static_cast<int>(c.row7.size())), c.row7)
        << "model " << c.model << " lowercase " << c.lower;
    EXPECT_EQ(screen_text(0x3E00, 43), c.row8) << "model " << c.model;
    EXPECT_EQ(screen_text(0x3C00, 64), std::string(64, ' ')) << "row 0 was written";
    // It ends in a loop on itself.
    const int pc = z80_state.pc.word;
    run(10);
    EXPECT_EQ(z80_state.pc.word, pc);
    // 0x18 0xFE is a relative jump by -2. Counted from the address after its two bytes, that leads
    // back to the jump itself.
    EXPECT_EQ(mem_read(pc), 0x18);
    EXPECT_EQ(mem_read(pc + 1), 0xFE);
  }
}

TEST_F(RomTest, MissingRomProgramRunsAgainFromTheNmiVector) {
  power_on(3);
  start_cpu();
  run(2000);
  // Wipes the text of the first run, so what is read below can only come from the run started by
  // the NMI.
  mem_video_clear();
  z80_state.nmi = 1;
  run(2000);
  EXPECT_EQ(screen_text(0x3DC0, 49), std::string(kLowerMessage) + "3");
}

// A stand-in for the Model 4P floppy controller on ports 0xF0-0xF4 and its
// NMI mask on 0xE4; every other port reaches the real port map. The drive
// either has no disk (index hole seen all the time) or holds one boot
// sector, read with `final_status` at the end of the command.
struct FakeFdc {
  bool disk = false;
  std::uint8_t restore_status = 0x04;  // track 0
  std::uint8_t final_status = 0x00;
  Bytes sector;
  int command = 0;
  int next = 0;
  bool busy = false;
  bool intrq = false;
  int nmi_mask = 0;
  // The track register starts at 0xFF, so a sector read finds nothing until a restore, or a seek
  // to 0, has set it to 0.
  int track_reg = 0xFF, sector_reg = 0, data_reg = 0xFF;
  int selects = 0;
  bool rom_switched_out = false;

  // The NMI line follows both the interrupt request and bit 7 of the mask, so this has to be
  // called after either one changes.
  void update_nmi() { z80_state.nmi = (intrq && (nmi_mask & 0x80)) ? 1 : 0; }
  void end_command() {
    busy = false;
    intrq = true;
    update_nmi();
  }
  int status() {
    // Reading the status acknowledges the request, as on the real controller. The line drops, and
    // nmi_seen is cleared so that the next request counts as a new one.
    intrq = false;
    update_nmi();
    z80_state.nmi_seen = 0;
    // Commands below 0x80 (restore, seek, step) and 0xD0 (force interrupt) report drive state,
    // where bit 1 is the index hole. During a sector read the same bit means that a byte is
    // waiting, hence the separate return for the busy case.
    if (command < 0x80 || (command & 0xF0) == 0xD0) {
      const int index = disk ? 0x00 : 0x02;
      return (busy ? 0x01 : 0x00) | index | restore_status;
    }
    if (busy) return 0x01 | 0x02;
    return final_status;
  }
  void write_command(int value) {
    command = value;
    // Only a sector read can become busy. Restore and seek finish at once and raise no interrupt
    // request, so the ROM learns their result by reading the status.
    if ((value & 0xF0) == 0x80) {
      if (!disk) {
        busy = false;
        final_status = 0x10;
        end_command();
        return;
      }
      sector_read_ok = sector_reg == 1 && track_reg == 0;
      if (!sector_read_ok) {
        // Overwrites the status the test configured, and it stays that way until final_status is
        // set again.
        final_status = 0x10;
        end_command();
        return;
      }
      busy = true;
      next = 0;
    } else if ((value & 0xF0) == 0x10) {
      track_reg = data_reg;
    } else if ((value & 0xF0) == 0x00) {
      track_reg = 0;
    }
  }
  // The controller ends the command a little after the last byte (it
  // checks the CRC first); here at the next port access.
  int read_data() {
    // The sector must hold at least one byte whenever disk is set. After its last byte busy stays
    // on until the next tick, and the port handlers call tick first, so a further read returns 0
    // and never indexes past the end.
    if (!busy) return 0;
    const int v = sector[static_cast<std::size_t>(next++)];
    if (next == static_cast<int>(sector.size())) done_pending = true;
    return v;
  }
  void tick() {
    if (done_pending) {
      done_pending = false;
      end_command();
    }
  }
  bool done_pending = false;
  bool sector_read_ok = false;
};

// The port hooks are plain functions and carry no object, so they find the controller here. It is
// set only between SetUp and TearDown of BootRom4P, and the handlers use it without a check.
FakeFdc* fdc = nullptr;

int fake_in(int address) {
  fdc->tick();
  // The Z80 drives the whole address bus during port access, but only the low byte selects the
  // port. Reads of 0xE4 and 0xF4 are not caught and go on to the real port map.
  switch (address & 0xFF) {
    case 0xF0: return fdc->status();
    case 0xF1: return fdc->track_reg;
    case 0xF2: return fdc->sector_reg;
    case 0xF3: return fdc->read_data();
    default: return z80_in(address & 0xFF);
  }
}

void fake_out(int address, int value) {
  fdc->tick();
  switch (address & 0xFF) {
    case 0xF0: fdc->write_command(value); break;
    case 0xF1: fdc->track_reg = value; break;
    case 0xF2: fdc->sector_reg = value; break;
    case 0xF3: fdc->data_reg = value; break;
    case 0xF4: ++fdc->selects; break;
    case 0xE4:
      fdc->nmi_mask = value;
      fdc->update_nmi();
      break;
    case 0x9C:
      // The write is noted and still passed on, since the real port map has to switch the ROM out
      // for the boot sector to run from RAM.
      if (value == 0) fdc->rom_switched_out = true;
      z80_out(address & 0xFF, value);
      break;
    default: z80_out(address & 0xFF, value); break;
  }
}

class BootRom4P : public RomTest {
 protected:
  void SetUp() override {
    // The base class goes first because it saves the settings. Its TearDown also removes the hooks
    // set here.
    RomTest::SetUp();
    fdc = &fake_;
    z80_port_in_hook = fake_in;
    z80_port_out_hook = fake_out;
  }
  void TearDown() override {
    fdc = nullptr;
    RomTest::TearDown();
  }
  void boot(int model = 5) {
    power_on(model);
    if (model != 5) {
      // Other models load a ROM of their own, so the 4P boot ROM is copied over it. The map is
      // refreshed after the new size is set.
      for (int i = 0; i < TRS_ROM4P_SIZE; ++i) rom_write(i, trs_rom4p[i]);
      trs_rom_size = TRS_ROM4P_SIZE;
      mem_refresh_map();
    } else {
      mem_romin(1);
    }
    start_cpu();
    run(20000);
  }
  FakeFdc fake_;
};

// A boot sector that marks 0x5000 and loops.
Bytes boot_sector() {
  Bytes s(256, 0x00);
  const Bytes code{0x3E, 0xA5, 0x32, 0x00, 0x50, 0x18, 0xFE};  // ld a,0A5h; ld (5000h),a; jr $
  std::copy(code.begin(), code.end(), s.begin());
  // A marker in the last byte: finding it at 0x43FF shows that the whole sector arrived, not just
  // the code at its start.
  s[255] = 0x5A;
  return s;
}

TEST_F(BootRom4P, LoadsAndStartsTheBootSector) {
  fake_.disk = true;
  fake_.sector = boot_sector();
  memory[0x5000] = 0;
  boot();
  EXPECT_TRUE(fake_.rom_switched_out);
  EXPECT_EQ(memory[0x4300], 0x3E);
  EXPECT_EQ(memory[0x43FF], 0x5A);
  EXPECT_EQ(memory[0x5000], 0xA5) << "the boot sector did not run";
  // The code loops at 0x4305, so the program counter must stay within the 256 bytes loaded at
  // 0x4300.
  EXPECT_GE(z80_state.pc.word, 0x4300);
  EXPECT_LT(z80_state.pc.word, 0x4400);
  EXPECT_EQ(romin, 0);
  EXPECT_EQ(fake_.nmi_mask, 0) << "the NMI handler leaves the NMI sources off";
  // More selects than the sector has bytes means more than one per byte on average.
  EXPECT_GT(fake_.selects, 256) << "the drive is re-selected between bytes";
  // The RAM image the ROM leaves behind.
  EXPECT_EQ(memory[0x4000], 0xC9);
  EXPECT_EQ(memory[0x4012], 0xC9);
  EXPECT_EQ(memory[0x4015], 0xC3);
  EXPECT_EQ(memory[0x4018], 'M');
  EXPECT_EQ(memory[0x4019], 'O');
  EXPECT_EQ(screen_text(0x3C00, 64 * 16), std::string(64 * 16, ' '));
}

TEST_F(BootRom4P, FailureMessages) {
  // In the restore status 0x80 is not ready, 0x10 a seek error and 0x08 a CRC error, with 0x04
  // only saying that the head is on track 0. After a read 0x10 is record not found, 0x08 a CRC
  // error and 0x04 lost data. In the last row lost data wins over the CRC error.
  const struct {
    const char* name;
    bool disk;
    std::uint8_t restore_status;
    std::uint8_t final_status;
    const char* message;
  } cases[] = {
      {"no disk", false, 0x04, 0x00, "You do not have a disk image loaded"},
      {"not ready", true, 0x84, 0x00, "You do not have a disk image loaded"},
      {"seek error", true, 0x14, 0x00, "Boot sector not found on disk"},
      {"restore CRC error", true, 0x0C, 0x00, "Boot sector CRC error"},
      {"read CRC error", true, 0x04, 0x08, "Boot sector CRC error"},
      {"record not found", true, 0x04, 0x10, "Boot sector not found on disk"},
      {"lost data", true, 0x04, 0x04, "Emulator or ROM bug"},
      {"lost data and CRC", true, 0x04, 0x0C, "Emulator or ROM bug"},
  };
  for (const auto& c : cases) {
    // Clears the registers, counters and changed status of the previous case. The object is
    // assigned in place, so fdc still points to it.
    fake_ = FakeFdc{};
    fake_.disk = c.disk;
    fake_.restore_status = c.restore_status;
    fake_.final_status = c.final_status;
    fake_.sector = boot_sector();
    boot();
    const std::string message = c.message;
    EXPECT_EQ(screen_text(0x3DC0, static_cast<int>(message.size()) + 1), message + " ") << c.name;
    EXPECT_FALSE(fake_.rom_switched_out) << c.name;
    EXPECT_EQ(romin, 1) << c.name;
    EXPECT_LT(z80_state.pc.word, TRS_ROM4P_SIZE) << c.name << ": not stopped in the ROM";
  }
}

TEST_F(BootRom4P, RefusesToRunOnAnotherModel) {
  fake_.disk = true;
  fake_.sector = boot_sector();
  boot(3);
  EXPECT_EQ(screen_text(0x3DC0, 50), "This ROM code does NOT work when emulating Model 3");
  EXPECT_EQ(fake_.command, 0) << "the controller was used";
}

// The boot ROM against the emulated floppy controller, port map and NMI
// latch, with drive 0 empty.
TEST_F(RomTest, BootRom4PWithTheFloppyControllerAndNoDisk) {
  // Set ahead of power_on, so that the disk setup already runs as a 4P.
  trs_model = 5;
  trs_disk_remove(0);
  trs_disk_init(1);
  power_on(5);
  trs_timer_init();
  // Maps the boot ROM in through the real port and not with mem_romin, so the port map is tested
  // too.
  z80_out(0x9C, 1);
  z80_out(0x84, 0);
  trs_interrupt_mask_write(0);
  trs_nmi_mask_write(0);
  start_cpu();
  // Ten times the count used with the hooked controller, whose commands finish at once.
  run(200000);
  EXPECT_EQ(screen_text(0x3DC0, 36), "You do not have a disk image loaded ");
  EXPECT_EQ(romin, 1);
  EXPECT_LT(z80_state.pc.word, TRS_ROM4P_SIZE);
}

// The same with a JV3 image in drive 0 whose track 0 holds the boot sector
// (double density, sector 1, 256 bytes).
TEST_F(RomTest, BootRom4PBootsAJv3DiskThroughTheFloppyController) {
  // A JV3 header is 0x2200 bytes: 2901 entries of three bytes and one write-protect byte. Filling
  // it with 0xFF marks the entries as unused, and the data of the one entry set below follows
  // directly after the header.
  std::string image(0x2200, '\xFF');
  image[0] = 0;                            // track
  image[1] = 1;                            // sector
  image[2] = static_cast<char>(0x80 | 0);  // double density, 256 bytes
  const Bytes sector = boot_sector();
  image.append(sector.begin(), sector.end());
  const std::string path = write("boot.dsk", image);
  trs_model = 5;
  trs_disk_insert(0, path.c_str());
  trs_disk_init(1);
  power_on(5);
  trs_timer_init();
  z80_out(0x9C, 1);
  z80_out(0x84, 0);
  trs_interrupt_mask_write(0);
  trs_nmi_mask_write(0);
  memory[0x5000] = 0;
  start_cpu();
  run(200000);
  // Takes the image out of the drive before TearDown deletes the file, so later tests find the
  // drive empty.
  trs_disk_remove(0);
  EXPECT_EQ(screen_text(0x3DC0, 64), std::string(64, ' '));
  EXPECT_EQ(memory[0x4300], 0x3E);
  EXPECT_EQ(memory[0x43FF], 0x5A);
  EXPECT_EQ(memory[0x5000], 0xA5) << "the boot sector did not run";
  EXPECT_EQ(romin, 0);
}

// --- The committed bytes are those of the sources ------------------------

TEST(BuiltInRomSources, CommittedBytesMatchTheAssembledSources) {
  if (!pelion_support::have_pasmo()) {
    GTEST_SKIP() << "pasmo is not installed; cannot assemble the built-in ROM sources";
  }
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("pelion_rom_bytes_" + std::to_string(::getpid()));
  std::filesystem::create_directories(out);
  // The single quotes let the paths contain spaces.
  const std::string command = std::string("sh '") + PELION_SOURCE_DIR +
                              "/tools/gen_rom_bytes.sh' '" + out.string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : {"builtin_rom_bytes.inc", "rom4p_bytes.inc", "stringy_rom_bytes.inc",
                           "hd_boot_patch_runs.inc"}) {
    auto slurp = [](const std::filesystem::path& p) {
      std::ifstream in(p, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    };
    const std::string committed =
        slurp(std::filesystem::path(PELION_SOURCE_DIR) / "src/core/rom" / name);
    // slurp returns an empty string for a file it cannot open, so two absent files would compare
    // equal without this check.
    EXPECT_FALSE(committed.empty()) << name;
    EXPECT_EQ(slurp(out / name), committed)
        << name << " is out of date: run tools/gen_rom_bytes.sh";
  }
  std::filesystem::remove_all(out);
}

}  // namespace
