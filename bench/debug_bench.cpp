// The machine run from the debugger's `cont`: with no traps it must be the
// processor's continuous run at full speed; with any trap set it steps one
// instruction at a time and looks at the trap map after each. Reports
// emulated MHz for both, next to the plain run loop (Machine in
// host/machine_bench.cpp, with the presenter drawing) that the first must match.
//
//   build/<dir>/pelion_bench --benchmark_filter=Debug (and pelion_host_bench
//   --benchmark_filter=Machine/)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bench_machine.h"
#include "core/main.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "debugger/debug.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"
#include "trs.h"

namespace {

using bench_machine::set_up_machine;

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
