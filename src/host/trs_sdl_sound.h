// The sound sink on SDL 1.2's audio device: samples queued by the machine go
// into the sound ring, and the audio thread's callback plays them.
#pragma once

#include <cstdint>

#include "core/trs_host.h"

extern const trs_sound_sink trs_sdl_sound;

// The audio callback: fills the device buffer from the ring, silence where
// the ring runs dry.
void trs_sdl_sound_update(void* userdata, std::uint8_t* stream, int len);
