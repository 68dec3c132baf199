#include "state/machine_fixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/main.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"

namespace pelion_test {

namespace {
std::uint32_t now_ms = 0;
}

std::uint32_t fake_ticks() {
  return now_ms;
}
void fake_delay(std::uint32_t ms) {
  now_ms += ms;
}

void Machine::SetUpTestSuite() {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) SDL_InitSubSystem(SDL_INIT_VIDEO);
}

void Machine::SetUp() {
  romfile[0] = romfile3[0] = romfile4p[0] = '\0';
  trs_host_ticks = fake_ticks;
  trs_host_delay = fake_delay;
  eg3200 = genie3s = 0;
  speedup = 1;
  timer_on = 1;
}

void Machine::TearDown() {
  // A pending reset-button release is left to the next power-on, which
  // carries it out.
  trs_model = 1;
  lowercase = 1;
}

void Machine::power_on(int model) {
  trs_model = model;
  trs_reset(1);
}

void run_tstates(std::uint64_t n) {
  const std::uint64_t end = z80_state.t_count + n;
  // Every instruction takes at least 4 T-states; a core that does not count
  // must not hang the test.
  for (std::uint64_t guard = n / 4 + 16; z80_state.t_count < end && guard > 0; guard--) {
    z80_run(0);
  }
  ASSERT_GE(z80_state.t_count, end) << "the processor did not advance";
}

void run_instructions(int n) {
  for (int i = 0; i < n; i++) z80_run(0);
}

std::string video_text(int start, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; i++) s.push_back(static_cast<char>(video[start + i]));
  return s;
}

std::string run_command(const std::string& dir, const std::string& args, const std::string& input,
                        int* status) {
  const std::string in = dir + "/stdin.txt";
  const std::string out = dir + "/stdout.txt";
  std::ofstream(in) << input;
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

}  // namespace pelion_test
