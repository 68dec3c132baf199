// The sound sink on SDL's audio device: without a device the machine says so
// once per open and goes on silently; with the dummy driver the audio thread
// drains the ring the machine fills.
#include "host/trs_sdl_sound.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/trs_sound_ring.h"
#include "storage/trs_cassette.h"
#include "trs.h"

namespace {

class SdlSound : public ::testing::Test {
 protected:
  void use_driver(const char* driver) {
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", driver, 1);
    trs_host_sound = trs_sdl_sound;
    trs_sound = 1;
    trs_cassette_motor(0);
    trs_cassette_reset();
    trs_cancel_event();
    z80_state.clockMHz = 2.0f;
    z80_state.t_count = 1000000;
  }
  void TearDown() override {
    trs_cassette_reset();
    trs_cancel_event();
    trs_host_sound = trs_null_sound;
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  // Toggles the sound port n times, 500 µs apart.
  static void toggle(int n) {
    for (int k = 0; k < n; k++) {
      z80_state.t_count += 1000;
      trs_sound_out(k & 1);
    }
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      n++;
    }
    return n;
  }
};

TEST_F(SdlSound, NoAudioDeviceIsReportedOncePerOpenAndTheMachineGoesOn) {
  use_driver("no-such-driver");
  testing::internal::CaptureStderr();
  toggle(2000);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "couldn't open cassette sound device"), 1) << err;
  EXPECT_EQ(count(err, "couldn't set SDL audio format"), 1) << err;
  EXPECT_EQ(trs_cassette_state(), CASSETTE_FAILED);
  // The next try after a reset fails once more, again with one report.
  trs_cassette_reset();
  testing::internal::CaptureStderr();
  toggle(2000);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "couldn't open cassette sound device"), 1) << err;
  EXPECT_EQ(trs_sound_ring_count(), 0u);
}

TEST_F(SdlSound, DummyDriverDrainsTheRing) {
  use_driver("dummy");
  toggle(200);  // 100 ms of a 1 kHz tone
  ASSERT_EQ(trs_cassette_state(), CASSETTE_SOUND);
  EXPECT_GT(trs_sound_ring_count(), 0u);
  // The audio thread plays it out in about 100 ms of real time.
  for (int waited = 0; waited < 3000 && trs_sound_ring_count() > 0; waited += 10) SDL_Delay(10);
  EXPECT_EQ(trs_sound_ring_count(), 0u);
  // The Orchestra-90 opens the device again in stereo.
  trs_orch90_out(3, 0x10);
  z80_state.t_count += 20000;
  trs_orch90_out(3, 0x20);
  EXPECT_EQ(trs_cassette_state(), CASSETTE_ORCH90);
}

}  // namespace
