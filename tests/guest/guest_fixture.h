// The guest utilities under LS-DOS 6.3.1: programs handed to the DOS at its
// prompt, their output read from the screen, files checked in the images
// with the tests' own LS-DOS reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lsdos/lsdos_fixture.h"
#include "support/support.h"

namespace guest_test {

using Bytes = std::vector<std::uint8_t>;

// A utility's committed load module: guest/NAME.
std::string utility(const std::string& name);

// A load module of one load record per 256 bytes at `start`, entry `entry`.
using pelion_support::load_module;
// n bytes that look random, the same for the same seed.
using pelion_support::random_bytes;
// The file's bytes on an LS-DOS floppy image (JV3 or DMK by the name's
// extension), read by the tests' own reader; false with the reason.
bool disk_file(const std::string& image, const std::string& name, Bytes* out, std::string* why);

class Guest : public lsdos_test::LsDos {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs until LS-DOS takes a program at its prompt, hands it the file with
  // the arguments, and runs until LS-DOS waits at its prompt again. Returns
  // the rows the program wrote, one per line; "" with a failure when it was
  // not taken or did not end within the emulated seconds.
  std::string inject(const std::string& file, const std::string& args, double seconds = 60);
  // The same for a utility of guest/.
  std::string run_utility(const std::string& name, const std::string& args, double seconds = 60) {
    return inject(utility(name), args, seconds);
  }
  // Emulator messages (stderr) seen since the test began.
  std::string console();
  // Boots the writable system disk with a blank double-density DMK in drive
  // 1 that LS-DOS formats (40 cylinders, named DATA); returns its path.
  std::string boot_with_data_disk();
  // The writable copy of the system disk that boot_with_data_disk mounts.
  std::string system_;

  bool capturing_ = false;
  std::string console_;
};

// Runs until LS-DOS's command interpreter waits for a line; false when it
// does not within the emulated seconds.
bool wait_for_prompt(double seconds);
// Rows between the last two prompts on the screen (from the top when only one
// shows), without the blank row LS-DOS leaves before its prompt.
std::string output_since_prompt();

}  // namespace guest_test
