/*
 * Plays the machine's samples on SDL's audio device. sdl_sound_open checks the format the device
 * really gave, sdl_sound_queue puts samples into the sound ring, narrowed where needed, and SDL's
 * audio thread takes them out through trs_sdl_sound_update. Without an open device, queueing,
 * pausing and closing do nothing.
 */
#include "host/trs_sdl_sound.h"

#include <SDL.h>

#include <cerrno>
#include <cstdlib>

#include "core/trs_sound_ring.h"
#include "trs.h"

namespace {

bool device_open = false;
std::uint8_t device_silence = 0;
// The device gave unsigned 8-bit samples for the signed 16-bit ones the
// machine makes: keep the high byte.
bool to_u8 = false;

void sdl_sound_close() {
  if (!device_open) return;
  // The device closes first, so the callback has stopped reading the ring by the time it is
  // emptied.
  SDL_CloseAudio();
  device_open = false;
  trs_sound_ring_clear();
}

// 0, or -1 after saying why; the audio subsystem starts on first use, so a
// machine without sound never touches it.
int sdl_sound_open(int rate, int channels, int bits) {
  sdl_sound_close();
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error("couldn't open cassette sound device");
    return -1;
  }
  SDL_AudioSpec want{};
  SDL_AudioSpec got{};
  want.freq = rate;
  want.format = bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(channels);
  want.samples = 512;
  want.callback = trs_sdl_sound_update;
  if (SDL_OpenAudio(&want, &got) < 0) {
    error("couldn't open cassette sound device");
    return -1;
  }
  device_open = true;
  // The device may open with other settings than those asked for. A rate within 5 percent passes:
  // for 44100 Hz that is 41895 to 46305.
  bool fault = false;
  if (got.format != AUDIO_U8 && got.format != AUDIO_S16LSB) {
    error("requested audio format 0x%x, got 0x%x", static_cast<unsigned>(want.format),
          static_cast<unsigned>(got.format));
    fault = true;
  } else if (want.channels == 2 && got.channels != 2) {
    error("requested stereo, got mono");
    fault = true;
  } else if (std::abs(got.freq - want.freq) > want.freq / 20) {
    error("requested sample rate %d Hz, got %d Hz", want.freq, got.freq);
    fault = true;
  }
  if (fault) {
    sdl_sound_close();
    errno = EINVAL;
    return -1;
  }
  to_u8 = want.format == AUDIO_S16LSB && got.format == AUDIO_U8;
  device_silence = got.silence;
  // SDL opens the device paused, so the ring is empty and the format values are set before the
  // callback first runs.
  trs_sound_ring_clear();
  SDL_PauseAudio(0);
  return 0;
}

void sdl_sound_queue(const std::uint8_t* samples, std::size_t bytes) {
  if (!device_open) return;
  if (!to_u8) {
    trs_sound_ring_write(samples, bytes);
    return;
  }
  std::uint8_t narrow[2048];
  std::size_t n = 0;
  for (std::size_t i = 1; i < bytes; i += 2) {
    // Byte i is the high half of a little-endian sample. Flipping its top bit turns signed into
    // unsigned: 0x0000 gives 0x80, 0x8000 gives 0x00.
    narrow[n++] = static_cast<std::uint8_t>(samples[i] ^ 0x80);
    if (n == sizeof narrow) {
      trs_sound_ring_write(narrow, n);
      n = 0;
    }
  }
  trs_sound_ring_write(narrow, n);
}

void sdl_sound_pause(int on) {
  if (device_open) SDL_PauseAudio(on);
}

}  // namespace

void trs_sdl_sound_update(void*, std::uint8_t* stream, int len) {
  trs_sound_ring_read(stream, static_cast<std::size_t>(len), device_silence);
}

constexpr trs_sound_sink trs_sdl_sound = {sdl_sound_open, sdl_sound_queue, sdl_sound_pause,
                                          sdl_sound_close};
