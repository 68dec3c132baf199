// The machine run from the debugger's `cont`: with no traps it must be the
// processor's continuous run at full speed; with any trap set it steps one
// instruction at a time and looks at the trap map after each. Reports
// emulated MHz for both, next to the plain run loop (Machine in
// machine_bench.cpp) that the first must match.
//
//   build/<dir>/pelion_bench --benchmark_filter='Debug|Machine/'
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/main.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "debugger/debug.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"
#include "trs.h"

namespace {

// Guest loop in RAM at 4000h, as in machine_bench.cpp:
//         org 4000h
//         ld sp, 7F00h
//         ld a, 04h
//         out (0E0h), a
//         im 1
//         ei
// loop:   ld hl, (6000h)
//         inc hl
//         ld (6000h), hl
//         ld a, l
//         and 3Fh
//         ld e, a
//         ld d, 3Ch
//         ld a, h
//         and 7Fh
//         ld (de), a
//         jr loop
constexpr std::uint8_t guest_main[] = {0x31, 0x00, 0x7f, 0x3e, 0x04, 0xd3, 0xe0, 0xed, 0x56, 0xfb,
                                       0x2a, 0x00, 0x60, 0x23, 0x22, 0x00, 0x60, 0x7d, 0xe6, 0x3f,
                                       0x5f, 0x16, 0x3c, 0x7c, 0xe6, 0x7f, 0x12, 0x18, 0xed};
//         org 0038h
//         push af
//         in a, (0ECh)
//         ld a, (37E0h)
//         pop af
//         ei
//         reti
constexpr std::uint8_t guest_int[] = {0xf5, 0xdb, 0xec, 0x3a, 0xe0, 0x37, 0xf1, 0xfb, 0xed, 0x4d};

void set_up_machine(int model) {
  static bool sdl_ready = false;
  if (!sdl_ready) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER);
    sdl_ready = true;
  }
  romfile[0] = romfile3[0] = romfile4p[0] = '\0';
  trs_model = model;
  timer_overclock = 1;
  timer_overclock_rate = 1000;  // deltatime 0: pacing never sleeps
  trs_reset(1);
  for (std::size_t i = 0; i < sizeof guest_main; i++) {
    mem_write(static_cast<int>(0x4000 + i), guest_main[i]);
  }
  for (std::size_t i = 0; i < sizeof guest_int; i++) {
    rom_write(static_cast<int>(0x38 + i), guest_int[i]);
  }
  z80_state.pc.word = 0x4000;
}

// Each slice ends the way the hot key ends a run.
void press_hot_key(int) {
  trs_debug();
}

// The debugger's "Stopped at" lines go to /dev/null while measuring.
struct quiet_stdout {
  int saved;
  quiet_stdout() {
    std::fflush(stdout);
    saved = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
  }
  ~quiet_stdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

void run_cont(benchmark::State& state, bool with_trap, int slice) {
  set_up_machine(static_cast<int>(state.range(0)));
  quiet_stdout quiet;
  debug_init();
  if (with_trap) set_trap(0xFFF0, BREAKPOINT_FLAG);  // never reached
  const std::uint64_t start = z80_state.t_count;
  for (auto _ : state) {
    trs_schedule_event(press_hot_key, 0, slice);
    debug_run();
  }
  const double tstates = static_cast<double>(z80_state.t_count - start);
  state.counters["emulated_MHz"] = benchmark::Counter(tstates / 1e6, benchmark::Counter::kIsRate);
  debug_init();
  timer_overclock = 0;
  timer_overclock_rate = 5;
}

void DebugContNoTraps(benchmark::State& state) {
  run_cont(state, false, 4000000);
}
void DebugContOneTrap(benchmark::State& state) {
  run_cont(state, true, 400000);
}

}  // namespace

BENCHMARK(DebugContNoTraps)->ArgName("model")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(DebugContOneTrap)->ArgName("model")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
