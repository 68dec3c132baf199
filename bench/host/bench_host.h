// The SDL host of the host benchmarks, on its dummy drivers: the presenter
// draws into a window that is never shown and the event loop polls a queue
// that stays empty, as the program does in every other respect.
#pragma once

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "host/trs_sdl_main.h"
#include "trs.h"

namespace bench_host {

inline void open_sdl_host() {
  static bool open = false;
  if (open) return;
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  trs_sdl_hints();
  SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER);
  trs_sdl_host_init();
  open = true;
}

constexpr int SLICE = 20'000'000;  // T-states of each run

inline void stop_run(int) {
  trs_continuous = 0;
}

// Runs from pc for SLICE T-states; returns the processor seconds it took.
inline double run_from(int pc) {
  z80_state.pc.word = static_cast<std::uint16_t>(pc);
  trs_schedule_event(stop_run, 0, SLICE);
  const std::clock_t start = std::clock();
  z80_run(1);
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// Runs the busy and the quiet guest in turns and reports both emulated rates
// and their ratio, printed as "WHAT N MHz, quiet screen N MHz: R %", then the
// median of the ratios of each busy run and the quiet run beside it, which a
// host that slows down for a while (a shared machine) moves far less.
inline void busy_vs_quiet(benchmark::State& state, int busy, int quiet, const char* what) {
  double busy_s = 0, quiet_s = 0;
  std::uint64_t busy_t = 0, quiet_t = 0;
  std::vector<double> pairs;
  for (auto _ : state) {
    std::uint64_t t = z80_state.t_count;
    const double b_s = run_from(busy);
    const std::uint64_t b_t = z80_state.t_count - t;
    t = z80_state.t_count;
    const double q_s = run_from(quiet);
    const std::uint64_t q_t = z80_state.t_count - t;
    busy_s += b_s;
    busy_t += b_t;
    quiet_s += q_s;
    quiet_t += q_t;
    if (b_s > 0 && q_s > 0 && q_t > 0) {
      pairs.push_back((static_cast<double>(b_t) / b_s) / (static_cast<double>(q_t) / q_s));
    }
  }
  if (busy_s <= 0 || quiet_s <= 0 || pairs.empty()) return;
  const double busy_mhz = static_cast<double>(busy_t) / busy_s / 1e6;
  const double quiet_mhz = static_cast<double>(quiet_t) / quiet_s / 1e6;
  std::sort(pairs.begin(), pairs.end());
  const std::size_t n = pairs.size();
  const double median = n % 2 ? pairs[n / 2] : (pairs[n / 2 - 1] + pairs[n / 2]) / 2;
  state.counters["busy_MHz"] = busy_mhz;
  state.counters["quiet_MHz"] = quiet_mhz;
  state.counters["busy_vs_quiet"] = busy_mhz / quiet_mhz;
  state.counters["median_pair"] = median;
  std::printf("%s %.0f MHz, quiet screen %.0f MHz: %.1f %%; median of %zu pairs %.1f %%\n", what,
              busy_mhz, quiet_mhz, 100.0 * busy_mhz / quiet_mhz, n, 100.0 * median);
}

}  // namespace bench_host
