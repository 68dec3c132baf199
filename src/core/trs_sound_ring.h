// The ring of sample bytes between the emulation thread, which queues the
// samples it makes, and the host's audio thread, which plays them. Every
// access takes the ring's lock; the reader never waits for data.
#pragma once

#include <cstddef>
#include <cstdint>

// About 1.5 s of mono 16-bit sound at 44,100 Hz.
constexpr std::size_t TRS_SOUND_RING_SIZE = 131072;

// Appends the bytes when all of them fit; a full ring drops them (the oldest
// samples are never overwritten). Returns the number of bytes stored.
std::size_t trs_sound_ring_write(const std::uint8_t* bytes, std::size_t n);
// Fills len bytes of stream from the ring; what the ring lacks is silence.
void trs_sound_ring_read(std::uint8_t* stream, std::size_t len, std::uint8_t silence);
// Bytes written and not yet played.
std::size_t trs_sound_ring_count();
void trs_sound_ring_clear();
