// Start-up of the program on SDL: the media layer, the host seams, the
// configuration, the first reset, the files named at start, the run and the
// console debugger.
#include "host/trs_sdl_main.h"

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/load_cmd.h"
#include "core/main.h"
#include "core/trs_host.h"
#include "core/z80.h"
#include "debugger/debug.h"
#include "display/trs_options.h"
#include "display/trs_screen.h"
#include "host/trs_sdl_events.h"
#include "host/trs_sdl_interface.h"
#include "machine/trs_sdl_keyboard.h"
#include "state/trs_state_save.h"
#include "trs.h"

namespace {

std::uint32_t sdl_ticks() {
  return SDL_GetTicks();
}
void sdl_delay(std::uint32_t ms) {
  SDL_Delay(ms);
}

}  // namespace

void trs_sdl_hints() {
  // SDL 1.2 on SDL 2 (sdl12-compat) otherwise shows the window through an
  // OpenGL renderer, and the GL stack it loads is most of the program's
  // memory. The window is drawn in software anyway; a software framebuffer
  // shows it as it is. A setting in the environment wins.
  setenv("SDL_RENDER_DRIVER", "software", 0);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
}

void trs_sdl_host_init() {
  trs_host_ticks = sdl_ticks;
  trs_host_delay = sdl_delay;
  trs_host_input = trs_sdl_input;
  trs_host_screen = trs_sdl_presenter;
}

void trs_sdl_cleanup() {
  trs_screen_cleanup();
  SDL_Quit();
}

int trs_main(int argc, char** argv) {
  set_program_name(argv[0]);

  trs_sdl_hints();
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) != 0) {
    fatal("failed to initialize SDL: %s", SDL_GetError());
  }
  if (std::atexit(trs_sdl_cleanup) != 0) fatal("failed to register SDL cleanup");
  trs_sdl_host_init();
  trs_signals_init();

  // Caps Lock and Num Lock then deliver ordinary press and release events.
  static char lock_keys[] = "SDL_DISABLE_LOCK_KEYS=1";
  putenv(lock_keys);

  SDL_EnableKeyRepeat(500, 30);
  SDL_EnableUNICODE(1);

  int start_in_debugger = 0;
  trs_parse_command_line(argc, argv, &start_in_debugger);

  trs_set_keypad_joystick();
  trs_open_joystick();

  trs_reset(1);

  if (trs_state_file[0] != '\0') {
    trs_state_load(trs_state_file);
    trs_screen_init(1);
  }
  if (trs_cmd_file[0] != '\0') trs_load_cmd(trs_cmd_file);

  if (trs_quit_signal != 0) std::exit(0);  // asked to end while the files were opened

  // In full screen there is no console to look at: the machine runs first.
  if (!start_in_debugger || fullscreen) {
    if (z80_run(1)) std::puts("emt_debug instruction executed.");
  }

  std::puts("Entering debugger.");
  std::fflush(stdout);
  debug_init();
  debug_shell();
  std::puts("Quitting.");
  std::fflush(stdout);
  std::exit(0);
}
