/*
 * Copies bytes in and out of a circular buffer in at most two pieces, one up to the array's end
 * and one from its start.
 */
#include "core/trs_sound_ring.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

std::mutex ring_lock;
std::uint8_t sound_ring[TRS_SOUND_RING_SIZE];
std::size_t sound_ring_write_ptr = 0;
std::size_t sound_ring_read_ptr = 0;
// Tells a full ring from an empty one, since the two positions are equal in both cases.
std::size_t sound_ring_count = 0;

}  // namespace

std::size_t trs_sound_ring_write(const std::uint8_t* bytes, std::size_t n) {
  std::lock_guard<std::mutex> hold(ring_lock);
  if (n > TRS_SOUND_RING_SIZE - sound_ring_count) return 0;
  // With the write position at 131000 and n = 100, 72 bytes go at the end, 28 at the start, and
  // the position becomes 28.
  std::size_t first = std::min(n, TRS_SOUND_RING_SIZE - sound_ring_write_ptr);
  std::memcpy(sound_ring + sound_ring_write_ptr, bytes, first);
  std::memcpy(sound_ring, bytes + first, n - first);
  sound_ring_write_ptr = (sound_ring_write_ptr + n) % TRS_SOUND_RING_SIZE;
  sound_ring_count += n;
  return n;
}

void trs_sound_ring_read(std::uint8_t* stream, std::size_t len, std::uint8_t silence) {
  std::lock_guard<std::mutex> hold(ring_lock);
  std::size_t n = std::min(len, sound_ring_count);
  std::size_t first = std::min(n, TRS_SOUND_RING_SIZE - sound_ring_read_ptr);
  std::memcpy(stream, sound_ring + sound_ring_read_ptr, first);
  std::memcpy(stream + first, sound_ring, n - first);
  // An empty ring gives n = 0, so the whole stream is silence.
  std::memset(stream + n, silence, len - n);
  sound_ring_read_ptr = (sound_ring_read_ptr + n) % TRS_SOUND_RING_SIZE;
  sound_ring_count -= n;
}

std::size_t trs_sound_ring_count() {
  std::lock_guard<std::mutex> hold(ring_lock);
  return sound_ring_count;
}

void trs_sound_ring_clear() {
  std::lock_guard<std::mutex> hold(ring_lock);
  sound_ring_write_ptr = sound_ring_read_ptr = sound_ring_count = 0;
}
