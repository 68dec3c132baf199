// A busy screen against a quiet one, in one run: the unthrottled Model 4
// (turbo with a rate so high that the pacing never sleeps, the real run loop
// with its host turn, window flush and heartbeat) runs a guest that rewrites
// all 1024 characters of the screen again and again, then the same guest
// writing the same bytes into plain RAM. Each iteration runs both for the
// same T-states, so a drift of the host's speed touches both alike; the
// ratio of their emulated MHz is printed as busy_vs_quiet.
//
//   build/<dir>/pelion_host_bench --benchmark_filter=BusyScreen
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "asm/screen_busy.h"
#include "asm/screen_quiet.h"
#include "bench_host.h"
#include "bench_machine.h"
#include "core/z80.h"
#include "machine/trs_memory.h"
#include "support/support.h"
#include "trs.h"

namespace {

// The guest (screen_busy.asm) fills the screen with a new character every
// frame; screen_quiet.asm writes the same bytes into plain RAM.
constexpr int BUSY = guest_screen_busy::FRAME;
constexpr int QUIET = guest_screen_quiet::FRAME;

using bench_host::run_from;

void BusyScreenVsQuiet(benchmark::State& state) {
  bench_host::open_sdl_host();
  bench_machine::set_up_machine(4, bench_machine::Screen::quiet);
  pelion_support::load_guest(BUSY, guest_screen_busy::bytes, sizeof guest_screen_busy::bytes);
  pelion_support::load_guest(QUIET, guest_screen_quiet::bytes, sizeof guest_screen_quiet::bytes);
  run_from(0x4000);  // the guest's set-up: stack, timer, interrupts on
  bench_host::busy_vs_quiet(state, BUSY, QUIET, "busy screen");
  timer_overclock = 0;
  timer_overclock_rate = 5;
}
BENCHMARK(BusyScreenVsQuiet)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
