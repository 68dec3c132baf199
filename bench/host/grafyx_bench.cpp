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

#include "bench_host.h"
#include "bench_machine.h"
#include "core/z80.h"
#include "display/trs_hires.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "trs.h"

namespace {

//         org 4400h
// frame:  ld a, (6000h)
//         inc a
//         ld (6000h), a
//         ld e, a
//         ld d, 0
// row:    xor a
//         out (80h), a        ; x = 0
//         ld a, d
//         out (81h), a        ; y = the row
//         ld b, 80
// pix:    ld a, e
//         out (82h), a        ; a byte one higher than its neighbour
//         inc e
//         djnz pix
//         inc d
//         ld a, d
//         cp 240
//         jr nz, row
//         jr frame
constexpr std::uint8_t busy_guest[] = {
    0x3a, 0x00, 0x60, 0x3c, 0x32, 0x00, 0x60, 0x5f, 0x16, 0x00, 0xaf, 0xd3, 0x80, 0x7a, 0xd3, 0x81,
    0x06, 0x50, 0x7b, 0xd3, 0x82, 0x1c, 0x10, 0xfa, 0x14, 0x7a, 0xfe, 0xf0, 0x20, 0xec, 0x18, 0xe0};
constexpr int BUSY = 0x4400;
// The same with port 8Fh, which nothing answers, for the data port.
constexpr int QUIET = 0x4480;
constexpr int DATA_PORT = 20;

constexpr int SLICE = 20'000'000;  // T-states of each run

void stop_run(int) {
  trs_continuous = 0;
}

double run_from(int pc) {
  z80_state.pc.word = static_cast<std::uint16_t>(pc);
  trs_schedule_event(stop_run, 0, SLICE);
  const std::clock_t start = std::clock();
  z80_run(1);
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

void GrafyxAnimationVsQuiet(benchmark::State& state) {
  bench_host::open_sdl_host();
  bench_machine::set_up_machine(4, bench_machine::Screen::quiet);
  for (std::size_t i = 0; i < sizeof busy_guest; i++) {
    const int b = busy_guest[i];
    mem_write(BUSY + static_cast<int>(i), b);
    mem_write(QUIET + static_cast<int>(i), i == DATA_PORT ? 0x8F : b);
  }
  run_from(0x4000);     // the guest's set-up: stack, timer, interrupts on
  z80_out(0x83, 0x81);  // the picture instead of the text; y held, x counts
  double busy_s = 0, quiet_s = 0;
  std::uint64_t busy_t = 0, quiet_t = 0;
  for (auto _ : state) {
    std::uint64_t t = z80_state.t_count;
    busy_s += run_from(BUSY);
    busy_t += z80_state.t_count - t;
    t = z80_state.t_count;
    quiet_s += run_from(QUIET);
    quiet_t += z80_state.t_count - t;
  }
  if (busy_s <= 0 || quiet_s <= 0) return;
  const double busy_mhz = static_cast<double>(busy_t) / busy_s / 1e6;
  const double quiet_mhz = static_cast<double>(quiet_t) / quiet_s / 1e6;
  state.counters["busy_MHz"] = busy_mhz;
  state.counters["quiet_MHz"] = quiet_mhz;
  state.counters["busy_vs_quiet"] = busy_mhz / quiet_mhz;
  std::printf("Grafyx animation %.0f MHz, quiet screen %.0f MHz: %.1f %%\n", busy_mhz, quiet_mhz,
              100.0 * busy_mhz / quiet_mhz);
  z80_out(0x83, 0);
  timer_overclock = 0;
  timer_overclock_rate = 5;
}
BENCHMARK(GrafyxAnimationVsQuiet)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
