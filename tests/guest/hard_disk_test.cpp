// The hard-disk driver for LS-DOS 6.3.1: installed with SYSTEM, the DOS's
// own FORMAT makes a blank pelion image of about 10 MB a drive, files are
// copied onto it and listed, and a fresh machine finds them again.
#include <gtest/gtest.h>

#include <string>

#include "bridge/trs_imp_exp.h"
#include "core/z80.h"
#include "guest/guest_fixture.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "storage/hard_fixture.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "storage/trs_mkdisk.h"

namespace {

using namespace guest_test;
using lsdos_test::read_file;
using lsdos_test::run_command;
using lsdos_test::screen;
using lsdos_test::squeeze;

constexpr int CYLINDERS = 160;
constexpr int SECTORS = 0;  // a cylinder: 256, eight heads of 32
constexpr int GRANULES = 8;

class LsDosHardDisk : public Guest {
 protected:
  void TearDown() override {
    for (int d = 0; d < TRS_HARD_DRIVES; d++) trs_hard_remove(d);
    Guest::TearDown();
  }

  std::string blank_image(const std::string& name) {
    const std::string p = path(name);
    EXPECT_EQ(trs_create_blank_hard(p.c_str(), CYLINDERS, SECTORS, GRANULES, 1), 0);
    return p;
  }

  // FORMAT asks twice (the image reads as a disk with data, and it is a
  // hard disk); both are answered yes.
  std::string format_hard(const std::string& command) {
    lsdos_test::type(command + "\r");
    for (int question = 1; question <= 2; question++) {
      std::size_t asked = 0;
      while (asked < static_cast<std::size_t>(question) && !HasFailure()) {
        if (!lsdos_test::run_until_text("Are you sure", 30)) {
          ADD_FAILURE() << "FORMAT did not ask:\n" << screen();
          return "";
        }
        asked = 0;
        const std::string s = screen();
        for (std::size_t at = s.find("Are you sure"); at != std::string::npos;
             at = s.find("Are you sure", at + 1)) {
          asked++;
        }
        if (asked < static_cast<std::size_t>(question)) lsdos_test::run_seconds(0.1);
      }
      lsdos_test::type("y\r");
    }
    EXPECT_TRUE(wait_for_prompt(600)) << screen();
    return output_since_prompt();
  }
};

// Calls @HDFMT for drive 5 and keeps A and F at 6000H.
const char* const HDFMT_SOURCE = R"(
        ORG     5000H
        LD      C,5
        LD      A,52
        RST     28H
        PUSH    AF
        POP     HL
        LD      A,H
        LD      (6000H),A
        LD      A,L
        LD      (6001H),A
        LD      HL,0
        RET
)";

int formats;
void count_formats(int address, int value) {
  if ((address & 0xFF) == 0xCF && (value & 0xF0) == 0x50) formats++;
  z80_out(address & 0xFF, value);
}

const char* const COPIED[] = {"SYSTEM/JCL", "DOS/HLP", "MODELA/III"};

TEST_F(LsDosHardDisk, FormatCopyListAndFindTheFilesAfterARestart) {
  // The README's blank image: the header's ids and version, 160 cylinders,
  // 256 sectors a cylinder, 8 granules, directory cylinder 1, nothing else.
  const std::string hard = path("hard.hdv");
  Bytes header = hard_test::hard_header(CYLINDERS, SECTORS);
  header[30] = GRANULES;
  header[31] = 1;
  lsdos_test::write_file(hard, header);
  ASSERT_EQ(trs_hard_attach(0, hard.c_str()), 0);
  const std::string data = boot_with_data_disk();
  EXPECT_EQ(run_utility("import.cmd", utility("phard.dct") + " :1"),
            "Imported " + std::to_string(read_file(utility("phard.dct")).size()) +
                " bytes to PHARD/DCT:1\n");
  std::string out = run_command("system (drive=4,driver=\"phard\")", 10);
  EXPECT_NE(out.find("Drive :4 is hard drive 0, 160 cylinders, 8 heads"), std::string::npos) << out;

  out = format_hard("format :4 (q=n,name=\"HARD\")");
  EXPECT_NE(out.find("*** The target drive is a hard disk ***"), std::string::npos) << out;
  EXPECT_NE(out.find("Directory will be placed on cylinder 80"), std::string::npos) << out;
  out = run_command("dir :4", 10);
  EXPECT_NE(squeeze(out).find("Drive :4 HARD 160 Cyl, Hard, Free =10168.00K / 10240.00K"),
            std::string::npos)
      << out;

  for (const char* f : COPIED) {
    out = run_command(std::string("copy ") + f + ":0 :4", 30);
    EXPECT_NE(out.find(std::string("Copying: ") + f + ":0 to " + f + ":4"), std::string::npos)
        << out;
  }
  const Bytes binary = random_bytes(100 * 1024 + 37, 41);
  lsdos_test::write_file(path("random.bin"), binary);
  EXPECT_EQ(run_utility("import.cmd", "random.bin :4"), "Imported 102437 bytes to RANDOM/BIN:4\n");
  auto listed = [&](const std::string& dir) {
    for (const char* f : COPIED) {
      EXPECT_NE(dir.find(std::string("\n") + f + " "), std::string::npos) << f << ":\n" << dir;
    }
    EXPECT_NE(dir.find("\nRANDOM/BIN "), std::string::npos) << dir;
    EXPECT_NE(squeeze(dir).find(" 4 files of "), std::string::npos) << dir;
  };
  listed(run_command("dir :4 (i)", 10));  // MODELA/III is invisible
  out = run_command("list system/jcl:4", 10);
  EXPECT_NE(out.find("system(drive=2,enable)"), std::string::npos) << out;

  // The image holds LS-DOS's boot sector with the directory cylinder, which
  // the controller also keeps in the header.
  const Bytes image = read_file(hard);
  ASSERT_GT(image.size(), 512u);
  EXPECT_EQ(image[256], 0x00);
  EXPECT_EQ(image[257], 0xFE);
  EXPECT_EQ(image[258], 80);
  EXPECT_EQ(image[31], 80);

  // A fresh machine: the images opened again, the driver installed again.
  trs_hard_remove(0);
  for (int d = 0; d < 2; d++) trs_disk_remove(d);
  ASSERT_EQ(trs_hard_attach(0, hard.c_str()), 0);
  boot(system_, data);
  out = run_command("system (drive=4,driver=\"phard\")", 10);
  EXPECT_NE(out.find("Drive :4 is hard drive 0"), std::string::npos) << out;
  listed(run_command("dir :4 (i)", 10));
  trs_emtsafe = 0;
  EXPECT_EQ(run_utility("export.cmd", "random/bin:4 back.bin"),
            "Exported 102437 bytes to back.bin\n");
  EXPECT_TRUE(read_file(path("back.bin")) == binary) << "RANDOM/BIN changed on the hard disk";
  EXPECT_EQ(run_utility("export.cmd", "dos/hlp:4 dos.hlp"), "Exported 21924 bytes to dos.hlp\n");
  Bytes original;
  std::string why;
  ASSERT_TRUE(disk_file(lsdos_test::lsdos_dir() + "/LD4-631.DSK", "DOS/HLP", &original, &why))
      << why;
  EXPECT_TRUE(read_file(path("dos.hlp")) == original) << "DOS/HLP changed on the hard disk";

  // Write-protected in its header, the drive refuses writes with LS-DOS's
  // own message and the image stays as it is.
  trs_hard_remove(0);
  lsdos_test::poke(hard, 7, 0x80);
  ASSERT_EQ(trs_hard_attach(0, hard.c_str()), 0);
  const Bytes before = read_file(hard);
  out = run_command("copy system/jcl:0 new/jcl:4", 30);
  EXPECT_NE(out.find("Write protected disk"), std::string::npos) << out;
  EXPECT_TRUE(read_file(hard) == before) << "the protected image changed";
}

// Each installation takes the next unit; one without an image says so.
TEST_F(LsDosHardDisk, EachInstallationTakesTheNextUnit) {
  const std::string a = blank_image("a.hdv");
  const std::string b = path("b.hdv");
  ASSERT_EQ(trs_create_blank_hard(b.c_str(), 40, 64, 4, 20), 0);  // 2 heads
  ASSERT_EQ(trs_hard_attach(0, a.c_str()), 0);
  ASSERT_EQ(trs_hard_attach(1, b.c_str()), 0);
  boot_with_data_disk();
  run_utility("import.cmd", utility("phard.dct") + " :1");
  std::string out = run_command("system (drive=4,driver=\"phard\")", 10);
  EXPECT_NE(out.find("Drive :4 is hard drive 0, 160 cylinders, 8 heads"), std::string::npos) << out;
  out = run_command("system (drive=5,driver=\"phard\")", 10);
  EXPECT_NE(out.find("Drive :5 is hard drive 1, 40 cylinders, 2 heads"), std::string::npos)
      << out << screen();
  out = run_command("system (drive=4,driver=\"phard\")", 10);  // again: the same unit
  EXPECT_NE(out.find("Drive :4 is hard drive 0, 160 cylinders"), std::string::npos) << out;
  out = run_command("system (drive=6,driver=\"phard\")", 10);
  EXPECT_NE(out.find("Hard drive 2: No such file or directory"), std::string::npos) << out;
  out = run_command("dir :6", 10);
  EXPECT_EQ(out.find("Hard"), std::string::npos) << "drive 6 stays as it was:\n" << out;
  // The two-head drive: 40 cylinders of 4 granules of 16 sectors.
  out = format_hard("format :5 (q=n,name=\"SMALL\")");
  EXPECT_NE(out.find("Formatting complete"), std::string::npos) << out;
  out = run_command("dir :5", 10);
  EXPECT_NE(squeeze(out).find("Drive :5 SMALL 40 Cyl, Hard, Free = "), std::string::npos) << out;
  EXPECT_NE(squeeze(out).find(" / 640.00K"), std::string::npos) << out;

  // LS-DOS's @HDFMT has the driver format every track of the drive.
  const std::string file = path("hdfmt.cmd");
  lsdos_test::write_file(
      file, load_module(pelion_test::assemble(dir_, "prog", HDFMT_SOURCE), 0x5000, 0x5000));
  formats = 0;
  z80_port_out_hook = count_formats;
  const std::string shown = inject(file, "");
  z80_port_out_hook = nullptr;
  EXPECT_EQ(shown, "");
  EXPECT_EQ(mem_read(0x6001) & 0x40, 0x40) << "@HDFMT failed with " << mem_read(0x6000);
  EXPECT_EQ(formats, 40 * 2) << "tracks formatted";

  // The image taken away, the drive is not there for LS-DOS.
  trs_hard_remove(1);
  out = run_command("dir :5", 10);
  EXPECT_NE(squeeze(out).find("Drive :5 [No Disk]"), std::string::npos) << out;
}

}  // namespace
