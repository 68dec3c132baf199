// A Grafyx picture that changes all the time against a quiet screen, in one
// run: the unthrottled Model 4 (turbo with a rate so high that the pacing
// never sleeps, the real run loop with its host turn, window flush and
// heartbeat) shows the Grafyx's full-screen picture while a guest rewrites
// all 80 x 240 bytes of it again and again, every byte a new value; then the
// same guest sends the same bytes to a port nothing answers. Each iteration
// runs both for the same T-states; the ratio of their emulated MHz is
// printed as busy_vs_quiet.
//
//   build/<dir>/pelion_host_bench --benchmark_filter=GrafyxAnimation
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "asm/grafyx_busy.h"
#include "asm/grafyx_quiet.h"
#include "bench_host.h"
#include "bench_machine.h"
#include "core/z80.h"
#include "display/trs_hires.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "support/support.h"
#include "trs.h"

namespace {

// The guest (grafyx_busy.asm) rewrites the whole picture every frame;
// grafyx_quiet.asm sends the same bytes to port 8Fh, which nothing answers.
constexpr int BUSY = guest_grafyx_busy::FRAME;
constexpr int QUIET = guest_grafyx_quiet::FRAME;

using bench_host::run_from;

void GrafyxAnimationVsQuiet(benchmark::State& state) {
  bench_host::open_sdl_host();
  bench_machine::set_up_machine(4, bench_machine::Screen::quiet);
  pelion_support::load_guest(BUSY, guest_grafyx_busy::bytes, sizeof guest_grafyx_busy::bytes);
  pelion_support::load_guest(QUIET, guest_grafyx_quiet::bytes, sizeof guest_grafyx_quiet::bytes);
  run_from(0x4000);     // the guest's set-up: stack, timer, interrupts on
  z80_out(0x83, 0x81);  // the picture instead of the text; y held, x counts
  bench_host::busy_vs_quiet(state, BUSY, QUIET, "Grafyx animation");
  z80_out(0x83, 0);
  timer_overclock = 0;
  timer_overclock_rate = 5;
}
BENCHMARK(GrafyxAnimationVsQuiet)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
