// The whole machine running flat out: turbo with a rate so high that the
// pacing never sleeps, the real run loop with its host poll, screen flush
// and heartbeat once per timer period. Reports emulated MHz per model.
//
//   build/<dir>/pelion_bench --benchmark_filter=Machine
//
// Machine/<model> runs the normal loop; MachineNoPeriodWork/<model> makes
// the timer period so long that the per-period work never happens, so the
// ratio of the two shows what that work costs next to instruction
// execution. The QuietScreen pair runs a guest that leaves the screen alone,
// which separates the cost of the screen flush from the rest of the
// per-period work (host events, pacing, heartbeat).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "core/main.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"
#include "trs.h"

namespace {

// Guest loop in RAM at 4000h: a counter, a video write and a timer handler
// at 0038h (in the ROM store) that acknowledges the timer on every model
// (port 0ECh on the Model III/4, the latch at 37E0h on the Model I).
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

// The same loop with the video write replaced by a NOP (0x00 at offset 26):
// nothing changes on the screen, so the per-period flush has nothing to do.
enum class Screen { busy, quiet };

void set_up_machine(int model, Screen screen_use) {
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
  if (screen_use == Screen::quiet) mem_write(0x4000 + 26, 0x00);
  for (std::size_t i = 0; i < sizeof guest_int; i++) {
    rom_write(static_cast<int>(0x38 + i), guest_int[i]);
  }
  z80_state.pc.word = 0x4000;
}

// Runs in slices of z80_run(1) ended by a scheduled stop, so the clock is
// read only between slices.
constexpr int SLICE = 4000000;  // T-states per slice
void stop_run(int) {
  trs_continuous = 0;
}

void run_machine(benchmark::State& state, bool period_work, Screen screen_use) {
  set_up_machine(static_cast<int>(state.range(0)), screen_use);
  if (!period_work) cycles_per_timer = 0xFFFFFFFFu;
  const std::uint64_t start = z80_state.t_count;
  for (auto _ : state) {
    trs_schedule_event(stop_run, 0, SLICE);
    z80_run(1);
  }
  const double tstates = static_cast<double>(z80_state.t_count - start);
  state.counters["emulated_MHz"] = benchmark::Counter(tstates / 1e6, benchmark::Counter::kIsRate);
  state.counters["guest_MHz"] = z80_state.clockMHz;
  timer_overclock = 0;
  timer_overclock_rate = 5;
}

void Machine(benchmark::State& state) {
  run_machine(state, true, Screen::busy);
}
void MachineNoPeriodWork(benchmark::State& state) {
  run_machine(state, false, Screen::busy);
}
void MachineQuietScreen(benchmark::State& state) {
  run_machine(state, true, Screen::quiet);
}
void MachineQuietScreenNoPeriodWork(benchmark::State& state) {
  run_machine(state, false, Screen::quiet);
}

}  // namespace

BENCHMARK(Machine)->ArgName("model")->Arg(1)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(MachineNoPeriodWork)
    ->ArgName("model")
    ->Arg(1)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MachineQuietScreen)->ArgName("model")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(MachineQuietScreenNoPeriodWork)
    ->ArgName("model")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);
