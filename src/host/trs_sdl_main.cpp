// Start-up of the program on SDL: the media layer, the host seams, the
// configuration, the first reset, the files named at start, the run and the
// console debugger.
#include "host/trs_sdl_main.h"

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/load_cmd.h"
#include "core/main.h"
#include "core/trs_host.h"
#include "core/trs_script.h"
#include "core/z80.h"
#include "debugger/debug.h"
#include "display/trs_options.h"
#include "display/trs_screen.h"
#include "host/trs_sdl_clipboard.h"
#include "host/trs_sdl_events.h"
#include "host/trs_sdl_interface.h"
#include "host/trs_sdl_sound.h"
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
// An unthrottled headless run never waits for the host's clock.
void no_delay(std::uint32_t) {}

void (*host_events)(int wait) = nullptr;

// The host's turn, then the script's: once per timer period.
void script_events(int wait) {
  host_events(wait);
  if (!wait) trs_script_turn();
}

// A headless screenshot: the window's presenter draws the screen once into
// a surface of SDL's dummy video driver, then the null presenter is back.
int headless_shot(const char* filename) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      error("no screenshot: %s", SDL_GetError());
      return -1;
    }
  }
  trs_host_screen = trs_sdl_presenter;
  trs_screen_init(1);
  const int result = trs_sdl_save_png(filename);
  trs_host_screen = trs_null_presenter;
  return result;
}

bool no_display_driver() {
  char name[32] = "";
  if (SDL_VideoDriverName(name, sizeof name) == nullptr) return true;
  return std::strcmp(name, "dummy") == 0 || std::strcmp(name, "offscreen") == 0;
}

[[noreturn]] void no_display() {
  std::fprintf(stderr,
               "pelion: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
               "Run without a window with -headless (for example: pelion -headless -m4 "
               "-wait READY -screen -exit),\nor set SDL_VIDEODRIVER=dummy.\n");
  std::exit(1);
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
  trs_gui_joysticks = trs_sdl_joysticks;
  trs_host_clipboard = trs_sdl_clipboard;
  trs_host_screen = trs_sdl_presenter;
  trs_host_sound = trs_sdl_sound;
}

void trs_sdl_cleanup() {
  trs_screen_cleanup();
  SDL_Quit();
}

int trs_main(int argc, char** argv) {
  set_program_name(argv[0]);

  trs_run_options run;
  std::vector<char*> rest;
  std::string why;
  if (!trs_run_options_parse(argc, argv, &run, &rest, &why)) {
    std::fprintf(stderr, "pelion: %s\n", why.c_str());
    return 1;
  }
  if (run.help) {
    std::fputs(trs_usage(), stdout);
    return 0;
  }
  if (run.version) {
    std::printf("pelion %s\n", trs_version);
    return 0;
  }
  const bool scripted = !run.steps.empty();
  trs_sdl_hints();

  if (run.headless) {
    // No window, no sound device, no joystick: the null host of trs_host.h.
    if (SDL_Init(SDL_INIT_TIMER) != 0) fatal("failed to initialize SDL: %s", SDL_GetError());
    if (std::atexit(trs_sdl_cleanup) != 0) fatal("failed to register SDL cleanup");
    trs_host_ticks = sdl_ticks;
    trs_host_delay = run.realtime ? sdl_delay : no_delay;
    trs_script_shot = headless_shot;
  } else {
    const bool display_named = std::getenv("DISPLAY") != nullptr ||
                               std::getenv("WAYLAND_DISPLAY") != nullptr ||
                               std::getenv("SDL_VIDEODRIVER") != nullptr;
    // Audio starts with the first sound: a host without an audio device still
    // runs the machine, silently.
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) != 0) {
      if (!display_named) no_display();
      fatal("failed to initialize SDL: %s", SDL_GetError());
    }
    if (!display_named && no_display_driver()) {
      SDL_Quit();
      no_display();
    }
    if (std::atexit(trs_sdl_cleanup) != 0) fatal("failed to register SDL cleanup");
    trs_sdl_host_init();
    trs_script_shot = trs_sdl_save_png;
  }
  trs_signals_init();

  // Caps Lock and Num Lock then deliver ordinary press and release events.
  static char lock_keys[] = "SDL_DISABLE_LOCK_KEYS=1";
  putenv(lock_keys);

  SDL_EnableKeyRepeat(500, 30);
  SDL_EnableUNICODE(1);

  int start_in_debugger = 0;
  trs_parse_command_line(static_cast<int>(rest.size()), rest.data(), &start_in_debugger);

  trs_set_keypad_joystick();
  if (!run.headless) trs_open_joystick();

  // A run that must repeat itself lets no host time reach the guest.
  if (run.clock_start_given) {
    trs_clock_follow_emulation(run.clock_start, true);
  } else if (run.headless) {
    trs_clock_follow_emulation(std::time(nullptr), false);
  }
  trs_script_mode = run.headless || scripted;
  trs_script_steplog = run.steplog;
  if (scripted) trs_script_start(std::move(run.steps), run.headless);
  // The script's turn also hands over a program the menus chose.
  host_events = trs_host_input.events;
  trs_host_input.events = script_events;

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
