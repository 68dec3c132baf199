// The whole machine running flat out: turbo with a rate so high that the
// pacing never sleeps, the real run loop with its host poll, screen flush
// and heartbeat once per timer period. Reports emulated MHz per model.
//
//   build/<dir>/pelion_host_bench --benchmark_filter=Machine
//
// Machine/<model> runs the normal loop; MachineNoPeriodWork/<model> makes
// the timer period so long that the per-period work never happens, so the
// ratio of the two shows what that work costs next to instruction
// execution. The QuietScreen pair runs a guest that leaves the screen alone,
// which separates the cost of the screen flush from the rest of the
// per-period work (host events, pacing, heartbeat).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "bench_host.h"
#include "bench_machine.h"
#include "core/main.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"
#include "trs.h"

namespace {

using bench_machine::Screen;
using bench_machine::set_up_machine;

// Runs in slices of z80_run(1) ended by a scheduled stop, so the clock is
// read only between slices.
constexpr int SLICE = 4000000;  // T-states per slice
using bench_host::stop_run;

void run_machine(benchmark::State& state, bool period_work, Screen screen_use) {
  bench_host::open_sdl_host();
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
