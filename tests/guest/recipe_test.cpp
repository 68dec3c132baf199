// The README's recipe for a utility disk: pelion runs the committed script
// that has LS-DOS format a blank JV3 image and hands it IMPORT to import
// every utility itself; then the utilities run from that disk as typed
// commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "guest/guest_fixture.h"
#include "state/machine_fixture.h"

namespace {

using namespace guest_test;
using lsdos_test::read_file;
using lsdos_test::run_command;

TEST_F(Guest, RecipeMakesAUtilityDisk) {
  if (pelion_test::program_missing()) GTEST_SKIP() << "pelion is not built";
  // The recipe as the README gives it: the script of guest/ run by pelion in
  // a folder holding the utilities, the system disk and a blank JV3 image
  // (8704 bytes of FF: no sectors, not write-protected).
  const std::string guest = std::string(PELION_SOURCE_DIR) + "/guest/";
  const struct {
    const char* host;
    const char* guest;
  } utilities[] = {{"import.cmd", "IMPORT/CMD"},   {"export.cmd", "EXPORT/CMD"},
                   {"settime.cmd", "SETTIME/CMD"}, {"hostdir.cmd", "HOSTDIR/CMD"},
                   {"hostcd.cmd", "HOSTCD/CMD"},   {"phard.dct", "PHARD/DCT"}};
  for (const auto& u : utilities) {
    std::filesystem::copy_file(guest + u.host, path(u.host));
  }
  std::filesystem::copy_file(guest + "utility-disk.txt", path("utility-disk.txt"));
  const std::string system = copy_image("LD4-631.DSK");
  const std::string disk = path("utils.jv3");
  lsdos_test::write_file(disk, Bytes(8704, 0xFF));
  int status = -1;
  const std::string out = pelion_test::run_command(
      dir_, "-headless -m4p -disk0 '" + system + "' -disk1 utils.jv3 -script utility-disk.txt", "",
      &status);
  ASSERT_EQ(status, 0) << out;
  // The script ends with the screen of its DIR :1.
  EXPECT_NE(out.find("UTILS      40 Cyl"), std::string::npos) << out;
  EXPECT_NE(out.find("6 files of"), std::string::npos) << out;
  for (const auto& u : utilities) {
    EXPECT_NE(out.find(u.guest), std::string::npos) << u.guest << " listed\n" << out;
    Bytes got;
    std::string why;
    ASSERT_TRUE(disk_file(disk, u.guest, &got, &why)) << why;
    EXPECT_TRUE(got == read_file(utility(u.host))) << u.guest << " differs from " << u.host;
  }

  // The disk in a machine of its own, the utilities run from it.
  boot(copy_image("LD4-631.DSK"), disk);
  std::filesystem::current_path(guest);
  // From the disk, as typed commands.
  std::string typed = run_command("hostdir", 10);
  EXPECT_NE(typed.find("Host folder: " + std::string(PELION_SOURCE_DIR) + "/guest"),
            std::string::npos)
      << typed;
  EXPECT_NE(typed.find("import.asm"), std::string::npos) << typed;
  const std::size_t size = read_file(utility("folder.inc")).size();
  typed = run_command("import folder.inc :1", 20);
  EXPECT_NE(typed.find("Imported " + std::to_string(size) + " bytes to FOLDER/INC:1"),
            std::string::npos)
      << typed;
}

}  // namespace
