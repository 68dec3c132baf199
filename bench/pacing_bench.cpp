// Real-time pacing: the whole machine at real speed (no turbo, the real host
// clock), a guest delay loop timed on the wall clock. For each model and
// clock it prints the rate the guest measured next to the selected clock.
//
//   build/pelion_bench --benchmark_filter=Pacing
//
// Each case takes about three seconds of wall time. The guest starts and
// stops its stopwatch (the debugger trap, where the host reads its clock) on
// a heartbeat, where pacing has caught up with the host; the T-states are
// the guest's own count of its loop, not the emulator's counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "asm/pacing_delay.h"
#include "core/main.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"
#include "support/support.h"
#include "trs.h"

namespace {

// The guest (pacing_delay.asm) and the words it reads.
constexpr int SPEED = guest_pacing_delay::SPEED;
constexpr int COUNT = guest_pacing_delay::COUNT;
constexpr int MODEL1 = guest_pacing_delay::MODEL1;
constexpr double OUTER_TSTATES = 3354;
constexpr double SECONDS = 3;

struct Case {
  const char* name;
  int model;
  int port, value;  // the speed port write that selects the clock
  double mhz;       // the clock selected
};

// Index = benchmark argument.
constexpr Case cases[] = {
    {"Pacing/ModelI/1.77408MHz", 1, 0xFE, 0x00, 1.77408},
    {"Pacing/ModelI/3.54816MHz", 1, 0xFE, 0x01, 3.54816},  // the speed-up kit doubling
    {"Pacing/ModelIII/2.02752MHz", 3, 0xEC, 0x00, 2.02752},
    {"Pacing/ModelIII/4.05504MHz", 3, 0xEC, 0x40, 4.05504},
    {"Pacing/Model4/4.05504MHz", 4, 0xEC, 0x40, 4.05504},
    {"Pacing/Model4/2.02752MHz", 4, 0xEC, 0x00, 2.02752},  // OUT 0ECh slow
    {"Pacing/Model4P/4.05504MHz", 5, 0xEC, 0x40, 4.05504},
    {"Pacing/Model4P/2.02752MHz", 5, 0xEC, 0x00, 2.02752},
};

void poke(int address, int value) {
  mem_write(address, value & 0xFF);
}

void pacing(benchmark::State& state, const Case& c) {
  romfile[0] = romfile3[0] = romfile4p[0] = '\0';
  trs_model = c.model;
  speedup = 1;
  timer_on = 1;
  timer_overclock = 0;
  trs_reset(1);
  pelion_support::load_guest(0x4000, guest_pacing_delay::bytes, sizeof guest_pacing_delay::bytes);
  const int count = static_cast<int>(std::lround(c.mhz * 1e6 * SECONDS / OUTER_TSTATES));
  poke(SPEED, c.port);
  poke(SPEED + 1, c.value);
  poke(COUNT, count);
  poke(COUNT + 1, count >> 8);
  poke(MODEL1, c.model == 1);
  const double poll_tstates = c.model == 1 ? 38 : 36;

  for (auto _ : state) {
    z80_state.pc.word = 0x4000;
    z80_run(1);  // up to the first trap
    const float selected = z80_state.clockMHz;
    const auto start = std::chrono::steady_clock::now();
    z80_run(1);
    const auto stop = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(stop - start).count();
    const double tstates = count * OUTER_TSTATES + z80_state.hl.word * poll_tstates;
    const double measured = tstates / seconds / 1e6;
    state.SetIterationTime(seconds);
    state.counters["selected_MHz"] = c.mhz;
    state.counters["clockMHz"] = static_cast<double>(selected);
    state.counters["measured_MHz"] = measured;
    state.counters["error_pct"] = 100.0 * (measured - c.mhz) / c.mhz;
  }
}

const bool registered = [] {
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(c.name, pacing, c)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
