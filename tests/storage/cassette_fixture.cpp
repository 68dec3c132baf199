/*
 * Lets tests run the cassette code against an in-memory sound device and a scratch directory, and
 * builds and parses wav images on its own. Sound arrives in the global sink through the
 * trs_host_sound callbacks, and queued_samples() turns it back into the unsigned 8-bit values that
 * make_wav() takes. SetUp() empties the sink and, as its last step, records the clock in t0_, from
 * which at_us() counts.
 */
#include "storage/cassette_fixture.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/trs_sound_ring.h"
#include "storage/trs_cassette.h"
#include "trs.h"

namespace cassette_test {

TestSink sink;

namespace {
int sink_open(int rate, int channels, int bits) {
  sink.opens++;
  sink.rate = rate;
  sink.channels = channels;
  sink.bits = bits;
  return sink.open_result;
}
void sink_queue(const std::uint8_t* b, std::size_t n) {
  sink.queued.insert(sink.queued.end(), b, b + n);
}
void sink_pause(int) {}
void sink_close() {
  sink.closes++;
}
std::uint32_t le32(const Bytes& b, std::size_t i) {
  return b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (static_cast<std::uint32_t>(b[i + 3]) << 24);
}
int le16(const Bytes& b, std::size_t i) {
  return b[i] | (b[i + 1] << 8);
}
void put16(Bytes& b, int v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<int>(v & 0xFFFF));
  put16(b, static_cast<int>(v >> 16));
}
}  // namespace

void install_test_sink() {
  sink = TestSink{};
  trs_host_sound = {sink_open, sink_queue, sink_pause, sink_close};
}

// Takes the high byte of each little-endian pair and flips its top bit, which shifts signed to
// unsigned: bytes 00 40 are 0x4000 and give 0x40 ^ 0x80 = 192.
Bytes queued_samples() {
  Bytes s;
  for (std::size_t i = 1; i < sink.queued.size(); i += 2) {
    s.push_back(static_cast<std::uint8_t>(sink.queued[i] ^ 0x80));
  }
  return s;
}

Wav parse_wav(const Bytes& f) {
  Wav w;
  if (f.size() < 12 || std::string(f.begin(), f.begin() + 4) != "RIFF" ||
      std::string(f.begin() + 8, f.begin() + 12) != "WAVE") {
    return w;
  }
  w.riff_size = le32(f, 4);
  std::size_t i = 12;
  bool fmt = false;
  while (i + 8 <= f.size()) {
    std::string id(f.begin() + static_cast<long>(i), f.begin() + static_cast<long>(i) + 4);
    std::uint32_t size = le32(f, i + 4);
    if (id == "fmt " && i + 24 <= f.size()) {
      w.format = le16(f, i + 8);
      w.channels = le16(f, i + 10);
      w.rate = le32(f, i + 12);
      w.align = le16(f, i + 20);
      w.bits = le16(f, i + 22);
      fmt = true;
    } else if (id == "data") {
      w.data_size = size;
      // data_size keeps the stored size, but the bytes taken stop at the end of the file, so a
      // truncated wav still parses.
      std::size_t end = std::min<std::size_t>(f.size(), i + 8 + size);
      w.data.assign(f.begin() + static_cast<long>(i) + 8, f.begin() + static_cast<long>(end));
      // A data chunk met before a fmt chunk leaves ok false.
      w.ok = fmt;
      return w;
    }
    // Chunks are padded to an even length: one of 5 bytes moves i by 8 + 5 + 1 = 14.
    i += 8 + size + (size & 1);
  }
  return w;
}

Bytes make_wav(const Bytes& samples, int rate, int channels, int bits) {
  Bytes data;
  for (std::size_t k = 0; k < samples.size(); k++) {
    for (int ch = 0; ch < channels; ch++) {
      // With 16 bits, a sample of 192 becomes (192 - 128) * 256 = 16384 on the left and 14745 on
      // the right.
      if (bits == 8) {
        data.push_back(samples[k]);
      } else {
        // The right channel a little quieter, as two real channels differ.
        int v = (samples[k] - 128) * 256 * (ch == 0 ? 100 : 90) / 100;
        put16(data, v & 0xFFFF);
      }
    }
  }
  Bytes f = {'R', 'I', 'F', 'F'};
  // 36 is what lies between this field and the samples: 4 for WAVE, 24 for the fmt chunk, 8 for
  // the data header.
  put32(f, static_cast<std::uint32_t>(36 + data.size()));
  for (char c : std::string("WAVEfmt ")) f.push_back(static_cast<std::uint8_t>(c));
  put32(f, 16);
  put16(f, 1);
  put16(f, channels);
  put32(f, static_cast<std::uint32_t>(rate));
  put32(f, static_cast<std::uint32_t>(rate * channels * bits / 8));
  put16(f, channels * bits / 8);
  put16(f, bits);
  for (char c : std::string("data")) f.push_back(static_cast<std::uint8_t>(c));
  put32(f, static_cast<std::uint32_t>(data.size()));
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

void Cassette::SetUp() {
  pelion_test::Machine::SetUp();
  // mkdtemp writes the final name into this buffer, so it must be a writable array.
  char tmpl[] = "/tmp/pelion_cassette_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  install_test_sink();
  trs_sound = 1;
  timer_overclock = 0;
  cassette_default_sample_rate = 44100;
  trs_cassette_motor(0);
  trs_cassette_reset();
  trs_cassette_remove();
  trs_sound_ring_clear();
  trs_cancel_event();
  t0_ = z80_state.t_count;
}

void Cassette::TearDown() {
  // The tape is stopped and removed while the test sink is still installed and the directory still
  // exists.
  trs_cassette_motor(0);
  trs_cassette_reset();
  trs_cassette_remove();
  trs_cancel_event();
  trs_host_sound = trs_null_sound;
  timer_overclock = 0;
  pelion_test::Machine::TearDown();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Cassette::at_us(double us) {
  // Microseconds times MHz gives T-states: 500 µs at 2 MHz sets the clock to t0_ + 1000. No event
  // is run here.
  z80_state.t_count = t0_ + static_cast<std::uint64_t>(std::llround(us * z80_state.clockMHz));
}

}  // namespace cassette_test
