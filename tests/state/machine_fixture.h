// A headless machine for tests: no window (the null presenter), no ROM files, a host
// clock that never sleeps, and helpers to run the real run loop.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/support.h"
#include "trs.h"

namespace pelion_test {

// Host milliseconds that only move when the emulator "sleeps".
using pelion_support::fake_delay;
using pelion_support::fake_ticks;

class Machine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Power-on reset of the model with the built-in ROM.
  void power_on(int model);
};

// Runs the real run loop (host poll, pacing, timer once per period) until
// at least n more T-states have passed.
void run_tstates(std::uint64_t n);
// Runs n instructions with interrupt acceptance.
void run_instructions(int n);
// What a state load sets, taken without reading through the memory map (a
// read of the Model I latch or of the keyboard changes them).
struct MachineView {
  z80_state_struct cpu;
  std::vector<std::uint8_t> memory, video, rom;
  int model;
  std::uint8_t latch, mask, nmi_latch, nmi_mask;
  std::uint32_t cycles_per_timer;
};
MachineView take_view();
// Expects the two to be the same in every part.
void expect_same_view(const MachineView& a, const MachineView& b);
// Characters of video memory from index start.
std::string video_text(int start, std::size_t n);
// True when the pelion program is not built (the host layer is off); the
// tests that run it skip then.
bool program_missing();
// Runs the pelion program in dir (HOME = dir) with the arguments and the
// standard input; returns standard output and error, with its exit status.
std::string run_command(const std::string& dir, const std::string& args, const std::string& input,
                        int* status);
// The memory the debugger printed with "addr / count" in such a run's output:
// the bytes of its "addr:\tbb bb ..." lines from `from` on, at most count.
std::string shown_memory(const std::string& out, int from, int count);

// Assembles the source with pasmo as dir/name.asm (pelion_support::assemble)
// and expects it to assemble, with pasmo's messages when it does not: the
// bytes, and the labels added to *symbols when given.
pelion_support::Bytes assemble(const std::string& dir, const std::string& name,
                               const std::string& source,
                               std::map<std::string, int>* symbols = nullptr);
// The same for a source file that is already written.
pelion_support::Bytes assemble_file(const std::string& source_path, const std::string& dir,
                                    const std::string& name,
                                    std::map<std::string, int>* symbols = nullptr);

}  // namespace pelion_test
