// LS-DOS 6.3.1 on a headless Model 4P: the real system disks from the
// outside test data (the tests skip without them), a typist that feeds the
// emulated keyboard, and waits bounded in emulated seconds. The host clock is
// the fixture's fake one, so a run paced at real speed costs no real time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/machine_fixture.h"
#include "support/support.h"

namespace lsdos_test {

using Bytes = std::vector<std::uint8_t>;

// The folder of the LS-DOS images.
std::string lsdos_dir();
using pelion_support::read_file;
using pelion_support::write_file;
// Sets one byte of a file (a write-protect flag).
void poke(const std::string& path, long offset, std::uint8_t value);

class LsDos : public pelion_test::Machine {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Path of a file in the test's own temporary folder.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // A copy of an LS-DOS image in the temporary folder, the test data itself
  // is never mounted.
  std::string copy_image(const std::string& name);

  // Mounts the images ("" leaves a drive empty), powers on a Model 4P with
  // the built-in boot ROM and runs until the text shows.
  void boot(const std::string& drive0, const std::string& drive1,
            const std::string& until = "LS-DOS Ready");

  std::string dir_;
  double boot_seconds_ = 0;  // emulated, from power-on to the text
};

// The 80 x 24 text screen, one line per row with trailing blanks cut.
std::string screen();
std::string screen_row(int r);
// Runs the machine until the text shows on the screen or the emulated
// seconds pass; true when it showed.
bool run_until_text(const std::string& text, double seconds);
// Runs the machine for the emulated seconds.
void run_seconds(double seconds);
// Types the text: each key is pressed, held until the guest has scanned it,
// and released. '\r' is ENTER.
void type(const std::string& text);
// Types the command line and ENTER, and runs until LS-DOS is back at its
// prompt below the command (or the emulated seconds pass). Returns the rows
// the command wrote, one per line, or "" with a test failure on time-out.
std::string run_command(const std::string& line, double seconds);
// Runs of blanks made one, for comparing lines laid out in columns.
std::string squeeze(const std::string& s);

}  // namespace lsdos_test
