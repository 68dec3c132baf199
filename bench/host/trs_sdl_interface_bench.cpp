// The screen's share of a timer period: what a static screen costs per
// heartbeat (the light countdowns and an empty flush), what one changed
// character costs, and a full redraw for comparison.
//
//   SDL_VIDEODRIVER=dummy build/<dir>/pelion_host_bench --benchmark_filter='Screen'
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "host/trs_sdl_interface.h"
#include "trs.h"

namespace {

void open_screen() {
  static bool done = false;
  if (!done) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    trs_host_screen = trs_sdl_presenter;
    done = true;
  }
  trs_model = 4;
  scale = 1;
  trs_screen_reset();
  trs_screen_init(1);
  trs_screen_80x24(1);
  for (int i = 0; i < screen_chars; i++) trs_screen_write_char(i, 'A' + i % 26);
  trs_sdl_flush();
}

// One heartbeat of a machine whose screen does not change.
void ScreenStaticTick(benchmark::State& state) {
  open_screen();
  for (auto _ : state) {
    trs_disk_led(0, 0);
    trs_hard_led(0, 0);
    trs_sdl_flush();
  }
}
BENCHMARK(ScreenStaticTick);

// One heartbeat in which the guest changed one character (a cursor blink).
void ScreenOneCharTick(benchmark::State& state) {
  open_screen();
  int n = 0;
  for (auto _ : state) {
    trs_screen_write_char(100, (n++ & 1) ? '_' : ' ');
    trs_sdl_flush();
  }
}
BENCHMARK(ScreenOneCharTick);

// Redrawing and pushing the whole 80 x 24 window.
void ScreenFullRefresh(benchmark::State& state) {
  open_screen();
  for (auto _ : state) trs_screen_refresh();
}
BENCHMARK(ScreenFullRefresh);

}  // namespace
