// The program's start-up on SDL: the termination signals where the media
// layer turns them into a quit event.
#include "host/trs_sdl_main.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/main.h"
#include "core/z80.h"
#include "display/trs_events.h"
#include "display/trs_options.h"
#include "trs.h"

namespace {

// Sends `sig` to this process after `ms` milliseconds, from a child process.
void signal_me_after(int sig, int ms) {
  const pid_t me = getpid();
  if (fork() == 0) {
    usleep(static_cast<useconds_t>(ms) * 1000);
    if (getppid() == me) kill(me, sig);
    _exit(0);
  }
}

// A paused machine waits for host events; the quit event that SIGTERM
// brings ends it the orderly way.
TEST(SignalDeathTest, PausedMachineEndsOnSigterm) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) SDL_InitSubSystem(SDL_INIT_VIDEO);
        trs_signals_init();
        trs_sdl_host_init();
        romfile[0] = '\0';
        trs_model = 1;
        trs_reset(1);
        trs_paused = 1;
        signal_me_after(SIGTERM, 200);
        signal_me_after(SIGKILL, 1200);  // a guard: the test must not hang
        z80_run(1);
        std::_Exit(3);  // must not get here
      },
      ::testing::ExitedWithCode(0), "");
}

// Where nothing looks at the event queue or the console (a reader stuck in
// a host call), the signal itself ends the process after half a second.
TEST(SignalDeathTest, StuckProgramIsEndedByTheSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // As in the program: the media layer's handlers turn the signal into
        // a quit event, which no one here looks at.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) SDL_InitSubSystem(SDL_INIT_VIDEO);
        trs_signals_init();
        signal_me_after(SIGKILL, 1000);  // the bound: within a second
        raise(SIGTERM);
        for (;;) pause();  // only a signal can end this
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// The window is shown through a software framebuffer unless the user's
// environment says otherwise.
TEST(SdlHints, SoftwareFramebufferUnlessTheEnvironmentChoosesAnother) {
  const char* names[] = {"SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION"};
  std::string saved[2];
  bool had[2];
  for (int i = 0; i < 2; i++) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (had[i]) saved[i] = v;
  }
  unsetenv("SDL_RENDER_DRIVER");
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "opengl", 1);
  trs_sdl_hints();
  EXPECT_STREQ(std::getenv("SDL_RENDER_DRIVER"), "software");
  EXPECT_STREQ(std::getenv("SDL_FRAMEBUFFER_ACCELERATION"), "opengl");
  unsetenv("SDL_FRAMEBUFFER_ACCELERATION");
  trs_sdl_hints();
  EXPECT_STREQ(std::getenv("SDL_FRAMEBUFFER_ACCELERATION"), "0");
  for (int i = 0; i < 2; i++) {
    if (had[i]) {
      setenv(names[i], saved[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

}  // namespace
