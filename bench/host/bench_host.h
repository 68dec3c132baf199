// The SDL host of the host benchmarks, on its dummy drivers: the presenter
// draws into a window that is never shown and the event loop polls a queue
// that stays empty, as the program does in every other respect.
#pragma once

#include <SDL.h>

#include <cstdlib>

#include "host/trs_sdl_main.h"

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

}  // namespace bench_host
