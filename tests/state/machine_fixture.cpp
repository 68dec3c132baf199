/*
 * Drives the emulator core from tests: it sets the emulator's globals, steps the processor, copies
 * out machine state for comparison and runs the built program through the shell. The machine lives
 * in globals that outlast a test, so SetUp and TearDown put the settings they cover back to fixed
 * values around each one. A test calls power_on to choose a model, runs some code, then compares
 * two results of take_view with expect_same_view. For the separate program, run_command returns
 * the output text from which shown_memory picks bytes.
 */
#include "state/machine_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/main.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"

namespace pelion_test {

void Machine::SetUp() {
  romfile[0] = romfile3[0] = romfile4p[0] = '\0';
  pelion_support::use_fake_clock();
  eg3200 = genie3s = 0;
  speedup = 1;
  timer_on = 1;
}

void Machine::TearDown() {
  // A pending reset-button release is left to the next power-on, which
  // carries it out.
  trs_model = 1;
  // SetUp sets neither this nor trs_model, so a value changed by one test would otherwise carry
  // over into the next.
  lowercase = 1;
}

void Machine::power_on(int model) {
  trs_model = model;
  trs_reset(1);
}

void run_tstates(std::uint64_t n) {
  // With n = 1000 the guard below allows 1000 / 4 + 16 = 266 steps, while 250 instructions of 4
  // T-states already reach the end.
  const std::uint64_t end = z80_state.t_count + n;
  // Every instruction takes at least 4 T-states; a core that does not count
  // must not hang the test.
  for (std::uint64_t guard = n / 4 + 16; z80_state.t_count < end && guard > 0; guard--) {
    z80_run(0);
  }
  // A failed ASSERT returns from this helper only; the calling test carries on unless it checks
  // for the failure itself.
  ASSERT_GE(z80_state.t_count, end) << "the processor did not advance";
}

void run_instructions(int n) {
  for (int i = 0; i < n; i++) z80_run(0);
}

MachineView take_view() {
  MachineView v;
  v.cpu = z80_state;
  // The vectors hold copies, so a view stays as it was while the machine runs on.
  v.memory.assign(memory, memory + MEMORY_SIZE);
  v.video.assign(video, video + VIDEO_SIZE);
  v.rom.assign(rom, rom + ROM_SIZE);
  v.model = trs_model;
  v.latch = interrupt_latch;
  v.mask = interrupt_mask;
  v.nmi_latch = nmi_latch;
  v.nmi_mask = nmi_mask;
  v.cycles_per_timer = cycles_per_timer;
  return v;
}

void expect_same_view(const MachineView& a, const MachineView& b) {
  const wordregister z80_state_struct::*const words[] = {
      &z80_state_struct::af,       &z80_state_struct::bc,       &z80_state_struct::de,
      &z80_state_struct::hl,       &z80_state_struct::ix,       &z80_state_struct::iy,
      &z80_state_struct::sp,       &z80_state_struct::pc,       &z80_state_struct::af_prime,
      &z80_state_struct::bc_prime, &z80_state_struct::de_prime, &z80_state_struct::hl_prime};
  for (auto w : words) EXPECT_EQ((a.cpu.*w).word, (b.cpu.*w).word) << "a register pair";
  EXPECT_EQ(a.cpu.i, b.cpu.i);
  EXPECT_EQ(a.cpu.r, b.cpu.r);
  EXPECT_EQ(a.cpu.iff1, b.cpu.iff1);
  EXPECT_EQ(a.cpu.iff2, b.cpu.iff2);
  EXPECT_EQ(a.cpu.interrupt_mode, b.cpu.interrupt_mode);
  EXPECT_EQ(a.cpu.irq, b.cpu.irq);
  EXPECT_EQ(a.cpu.nmi, b.cpu.nmi);
  EXPECT_EQ(a.cpu.nmi_seen, b.cpu.nmi_seen);
  EXPECT_EQ(a.cpu.t_count, b.cpu.t_count);
  EXPECT_EQ(a.cpu.sched, b.cpu.sched);
  EXPECT_FLOAT_EQ(a.cpu.clockMHz, b.cpu.clockMHz);
  EXPECT_EQ(a.model, b.model);
  EXPECT_EQ(a.latch, b.latch);
  EXPECT_EQ(a.mask, b.mask);
  EXPECT_EQ(a.nmi_latch, b.nmi_latch);
  EXPECT_EQ(a.nmi_mask, b.nmi_mask);
  EXPECT_EQ(a.cycles_per_timer, b.cycles_per_timer);
  EXPECT_TRUE(a.video == b.video) << "video memory differs";
  EXPECT_TRUE(a.rom == b.rom) << "ROM differs";
  // Finding the first differing index keeps a failure message to one address; when all bytes
  // match, the index ends equal to the size.
  std::size_t first = 0;
  while (first < a.memory.size() && a.memory[first] == b.memory[first]) first++;
  EXPECT_EQ(first, a.memory.size()) << "memory differs from index " << std::hex << first;
}

std::string video_text(int start, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; i++) s.push_back(static_cast<char>(video[start + i]));
  return s;
}

bool program_missing() {
  return access(PELION_BINARY, X_OK) != 0;
}

std::string run_command(const std::string& dir, const std::string& args, const std::string& input,
                        int* status) {
  const std::string in = dir + "/stdin.txt";
  const std::string out = dir + "/stdout.txt";
  // The temporary stream is closed at the end of this statement, so the input is on disk before
  // the shell opens it.
  std::ofstream(in) << input;
  // The directory stands in single quotes and so must not contain one; args is left unquoted for
  // the shell to split into words.
  const std::string cmd =
      "cd '" + dir + "' && HOME='" + dir +
      "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -s KILL 120 '" PELION_BINARY "' " +
      args + " < '" + in + "' > '" + out + "' 2>&1";
  // A run that never reaches the end of its script is killed (status 137)
  // rather than holding the test until ctest's own time-out.
  int rc = std::system(cmd.c_str());
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream result(out);
  std::stringstream ss;
  ss << result.rdbuf();
  return ss.str();
}

std::string shown_memory(const std::string& out, int from, int count) {
  std::string bytes;
  std::istringstream lines(out);
  std::string line;
  // Address the next accepted line must carry: from 0x6000 with count 20, the line at 6000 gives
  // 16 bytes and the one at 6010 the last 4.
  int expect = from;
  while (std::getline(lines, line) && static_cast<int>(bytes.size()) < count) {
    // The first line follows the debugger's prompt.
    const std::size_t prompt = line.rfind("(yam) ");
    if (prompt != std::string::npos) line = line.substr(prompt + 6);
    char head[16];
    std::snprintf(head, sizeof head, "%.4x:\t", expect & 0xFFFF);
    // Other output is skipped, so the result is shorter than count when an expected line never
    // appears.
    if (line.rfind(head, 0) != 0) continue;
    std::istringstream hex(line.substr(6));
    for (int k = 0; k < 16 && static_cast<int>(bytes.size()) < count; k++) {
      unsigned v = 0;
      hex >> std::hex >> v;
      if (!hex) break;
      bytes.push_back(static_cast<char>(v));
    }
    expect += 16;
  }
  return bytes;
}

pelion_support::Bytes assemble(const std::string& dir, const std::string& name,
                               const std::string& source, std::map<std::string, int>* symbols) {
  std::string log;
  pelion_support::Bytes code = pelion_support::assemble(dir, name, source, symbols, &log);
  // The log is shown only on failure, and the caller still receives the empty result.
  EXPECT_FALSE(code.empty()) << log;
  return code;
}

pelion_support::Bytes assemble_file(const std::string& source_path, const std::string& dir,
                                    const std::string& name, std::map<std::string, int>* symbols) {
  std::string log;
  pelion_support::Bytes code = pelion_support::assemble_file(source_path, dir, name, symbols, &log);
  EXPECT_FALSE(code.empty()) << log;
  return code;
}

}  // namespace pelion_test
