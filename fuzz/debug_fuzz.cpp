// libFuzzer target: the debugger's command lines on a running, headless
// machine.
//
// After each input the trap map must agree with the trap table: no address
// has a kind that no trap set there has, and the counts match. (Deleting one
// of two traps of a kind at one address clears the kind for both: the map may
// hold less than the table.)
//
// The input is a list of command lines (at most 64 are carried out). Lines
// whose command would write or read host files (load, save) or run the
// machine without a bound (cont, run, next, nextint) are skipped; every other
// command, and any text that is no command, goes to debug_command.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/main.h"
#include "core/trs_interrupt.h"
#include "debugger/debug.h"
#include "display/trs_options.h"
#include "trs.h"

namespace {

std::uint32_t now_ms = 0;
std::uint32_t fake_ticks() {
  return now_ms;
}
void fake_delay(std::uint32_t ms) {
  now_ms += ms;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool allowed(const std::string& line) {
  std::size_t b = 0;
  while (b < line.size() && is_blank(line[b])) b++;
  std::size_t e = b;
  while (e < line.size() && line[e] != '\0' && !is_blank(line[e])) e++;
  const std::string_view word(line.data() + b, e - b);
  for (const char* blocked :
       {"cont", "c", "run", "r", "next", "n", "nextint", "ni", "load", "save"}) {
    if (word == blocked) return false;
  }
  return true;
}

void check_traps() {
  static std::uint8_t expected[ADDRESS_SPACE];
  std::memset(expected, 0, sizeof expected);
  int count = 0;
  std::uint32_t watchpoints = 0;
  for (const trap_entry& t : trap_table) {
    if (!t.valid) continue;
    count++;
    if (t.flag == WATCHPOINT_FLAG) watchpoints++;
    if (t.address < 0 || t.address >= ADDRESS_SPACE) std::abort();
    expected[t.address] |= static_cast<std::uint8_t>(t.flag);
  }
  if (count != num_traps || watchpoints != num_watchpoints) {
    std::fprintf(stderr, "debug_fuzz: %d traps in the table, %d counted\n", count, num_traps);
    std::abort();
  }
  for (int a = 0; a < ADDRESS_SPACE; a++) {
    if ((traps[a] & ~expected[a]) != 0) {
      std::fprintf(stderr, "debug_fuzz: trap map 0x%02x at %04x, table says 0x%02x\n", traps[a], a,
                   expected[a]);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) SDL_InitSubSystem(SDL_INIT_VIDEO);
  romfile[0] = romfile3[0] = romfile4p[0] = '\0';
  trs_host_ticks = fake_ticks;
  trs_host_delay = fake_delay;
  timer_on = 1;
  trs_model = 3;
  trs_reset(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  debug_init();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (int n = 0; n < 64 && start <= text.size(); n++) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (allowed(line)) debug_command(line.c_str());
  }
  check_traps();
  return 0;
}
