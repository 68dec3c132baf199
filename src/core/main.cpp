#include "core/main.h"

#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "bridge/trs_imp_exp.h"
#include "bridge/trs_uart.h"
#include "core/load_cmd.h"
#include "core/trs_interrupt.h"
#include "core/trs_rom.h"
#include "core/z80.h"
#include "debugger/debug.h"
#include "display/trs_hires.h"
#include "display/trs_options.h"
#include "display/trs_sdl_interface.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "menu/trs_sdl_gui.h"
#include "state/trs_state_save.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "trs.h"

int trs_model = 1;
volatile std::sig_atomic_t trs_quit_signal = 0;
volatile std::sig_atomic_t trs_debugger_running = 0;

namespace {

// --- Termination signals ---------------------------------------------------

constexpr long QUIT_DEADLINE_NS = 500000000;  // the orderly way out must take no longer

struct sigaction media_sigint {};  // the media layer's handlers, which queue a quit event
struct sigaction media_sigterm {};
struct sigaction own_action {};
timer_t quit_deadline{};
bool have_deadline = false;

// The orderly way out has not ended the process in time (it is stuck in a
// host call, or nothing looks at the event queue): end it by the signal.
void on_deadline(int) {
  const int sig = trs_quit_signal != 0 ? static_cast<int>(trs_quit_signal) : SIGTERM;
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);
}

void arm_quit_deadline() {
  if (have_deadline) {
    itimerspec when{};
    when.it_value.tv_nsec = QUIT_DEADLINE_NS;
    if (timer_settime(quit_deadline, 0, &when, nullptr) == 0) return;
  }
  alarm(1);
}

// Only flags, the timer and the media layer's own signal-safe handler are
// touched here.
void on_signal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGINT && trs_debugger_running) {
    trs_debug();
  } else {
    if (trs_quit_signal == 0) {
      trs_quit_signal = sig;
      arm_quit_deadline();
    }
    const struct sigaction& media = sig == SIGINT ? media_sigint : media_sigterm;
    if ((media.sa_flags & SA_SIGINFO) == 0 && media.sa_handler != SIG_DFL &&
        media.sa_handler != SIG_IGN) {
      media.sa_handler(sig);
      // It puts itself back in place with signal(): take the place again.
      sigaction(sig, &own_action, nullptr);
    }
  }
  errno = saved_errno;
}

constexpr int RESET_BUTTON_HOLD = 2000;  // T-states the reset source stays active

void genie3s_6845_reset() {
  // 6845 register 8 (interlace and skew) back to 0.
  z80_out(0xF6, 8);
  z80_out(0xF7, 0);
}

// Video, screen, ROM, timer and processor: the part of a full reset the
// Genie III s also performs when its reset button is pressed.
void reset_video_rom_cpu() {
  mem_video_clear();
  trs_screen_reset();
  trs_screen_init(1);
  if (trs_show_led) {
    trs_disk_led(-1, -1);
    trs_hard_led(-1, -1);
  }
  trs_rom_init();
  trs_timer_init();
  z80_reset();
}

void reset_model_devices() {
  if (trs_model == 5) z80_out(0x9C, 1);
  if (trs_model >= 4) {
    z80_out(0x84, 0);
    if (huffman) z80_out(0x94, 0);
    if (hypermem) z80_out(0x90, 0);
  }
  if (trs_model >= 3) {
    grafyx_write_mode(0);
    trs_interrupt_mask_write(0);
    trs_nmi_mask_write(0);
  }
  if (trs_model == 3) grafyx_m3_reset();
  if (trs_model == 1) {
    hrg_onoff(0);
    mem_model1_reset();
  }
}

}  // namespace

void trs_reset(int poweron) {
  // A reset-button release still pending must not be lost when the devices
  // drop the event, or the reset source would stay active for good.
  if (trs_event_scheduled() == trs_reset_button_interrupt) {
    trs_cancel_event();
    trs_reset_button_interrupt(0);
  }
  const bool full = poweron || trs_model >= 4;
  const bool reset_button = !full && !genie3s;
  // Sources latched before a full reset (perhaps on another model, whose
  // latch bits mean something else) must not survive it.
  if (full) trs_interrupt_reset();

  mem_reset();
  trs_emu_mouse = 0;

  do_emt_resetdisk();
  trs_cassette_reset();
  trs_disk_init(poweron);
  trs_uart_init(poweron);

  if (full) {
    mem_clear(poweron);
    mem_remap();
    if (genie3s) genie3s_6845_reset();
    reset_video_rom_cpu();
  } else if (genie3s) {
    genie3s_6845_reset();
    reset_video_rom_cpu();
  } else {
    // The reset button of a Model I or III: memory, ROM and registers stay;
    // the ROM is entered through the NMI.
    trs_timer_speed(0);
    trs_screen_refresh();
  }

  reset_model_devices();

  trs_kb_reset();
  clear_key_queue();
  trs_cancel_event();
  trs_timer_interrupt(0);

  if (reset_button) {
    trs_reset_button_interrupt(1);
    trs_schedule_event(trs_reset_button_interrupt, 0, RESET_BUTTON_HOLD);
  }
}

void trs_exit(int confirm) {
  static bool exiting = false;
  if (exiting) {
    // The quit question is already on the screen.
    if (confirm) return;
    std::exit(0);
  }
  exiting = true;
  if (!confirm) std::exit(0);

  SDL_Surface* saved = nullptr;
  if (screen != nullptr) saved = SDL_ConvertSurface(screen, screen->format, SDL_SWSURFACE);
  if (saved == nullptr || trs_gui_exit_pelion()) std::exit(0);
  SDL_BlitSurface(saved, nullptr, screen, nullptr);
  SDL_FreeSurface(saved);
  trs_screen_update();
  exiting = false;
}

void trs_signals_init() {
  struct sigaction deadline_action {};
  deadline_action.sa_handler = on_deadline;
  sigemptyset(&deadline_action.sa_mask);
  sigaction(SIGALRM, &deadline_action, nullptr);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  have_deadline = timer_create(CLOCK_MONOTONIC, &event, &quit_deadline) == 0;

  // No SA_RESTART: a signal breaks off a blocking read, such as the
  // debugger's wait for a command line.
  own_action.sa_handler = on_signal;
  sigemptyset(&own_action.sa_mask);
  own_action.sa_flags = 0;
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction& media = sig == SIGINT ? media_sigint : media_sigterm;
    if (sigaction(sig, nullptr, &media) != 0) continue;
    if ((media.sa_flags & SA_SIGINFO) == 0 && media.sa_handler == SIG_IGN) continue;
    sigaction(sig, &own_action, nullptr);
  }
}

void trs_sdl_cleanup() {
  trs_screen_cleanup();
  SDL_Quit();
}

int trs_main(int argc, char** argv) {
  set_program_name(argv[0]);

  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) != 0) {
    fatal("failed to initialize SDL: %s", SDL_GetError());
  }
  if (std::atexit(trs_sdl_cleanup) != 0) fatal("failed to register SDL cleanup");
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
