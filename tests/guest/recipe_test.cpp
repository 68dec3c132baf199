// The README's recipe for a utility disk, step by step: a blank JV3 image
// that LS-DOS formats, IMPORT handed to the DOS to import every utility
// itself (started in pelion's guest/ folder), and then the utilities run
// from that disk as typed commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "guest/guest_fixture.h"

namespace {

using namespace guest_test;
using lsdos_test::read_file;
using lsdos_test::run_command;

TEST_F(Guest, RecipeMakesAUtilityDisk) {
  // A blank JV3 image is 8704 bytes of FF: no sectors, not write-protected.
  const std::string disk = path("utils.jv3");
  lsdos_test::write_file(disk, Bytes(8704, 0xFF));
  boot(copy_image("LD4-631.DSK"), disk);  // the system disk as it comes, protected
  std::string out = run_command("format :1 (q=n,abs,name=\"UTILS\",dden)", 90);
  ASSERT_NE(out.find("Formatting complete"), std::string::npos) << out;

  std::filesystem::current_path(std::string(PELION_SOURCE_DIR) + "/guest");
  const struct {
    const char* host;
    const char* guest;
  } utilities[] = {{"import.cmd", "IMPORT/CMD"},   {"export.cmd", "EXPORT/CMD"},
                   {"settime.cmd", "SETTIME/CMD"}, {"hostdir.cmd", "HOSTDIR/CMD"},
                   {"hostcd.cmd", "HOSTCD/CMD"},   {"phard.dct", "PHARD/DCT"}};
  for (const auto& u : utilities) {
    const std::size_t size = read_file(utility(u.host)).size();
    EXPECT_EQ(inject("import.cmd", std::string(u.host) + " :1"),
              "Imported " + std::to_string(size) + " bytes to " + u.guest + ":1\n");
  }
  for (const auto& u : utilities) {
    Bytes got;
    std::string why;
    ASSERT_TRUE(disk_file(disk, u.guest, &got, &why)) << why;
    EXPECT_TRUE(got == read_file(utility(u.host))) << u.guest << " differs from " << u.host;
  }

  // From the disk, as typed commands.
  out = run_command("hostdir", 10);
  EXPECT_NE(out.find("Host folder: " + std::string(PELION_SOURCE_DIR) + "/guest"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("import.asm"), std::string::npos) << out;
  const std::size_t size = read_file(utility("folder.inc")).size();
  out = run_command("import folder.inc :1", 20);
  EXPECT_NE(out.find("Imported " + std::to_string(size) + " bytes to FOLDER/INC:1"),
            std::string::npos)
      << out;
}

}  // namespace
