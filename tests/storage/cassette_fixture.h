// Shared pieces of the cassette and sound tests: a machine on the fake
// clock, a scratch directory, a sound sink that keeps what it is given, and
// a wav reader written here from the RIFF layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "state/machine_fixture.h"
#include "support/support.h"

namespace cassette_test {

using Bytes = std::vector<std::uint8_t>;
using pelion_support::read_file;
using pelion_support::write_file;

// The sink the tests install: open succeeds unless open_result says
// otherwise; queued bytes are kept in order.
struct TestSink {
  int open_result = 0;
  int opens = 0, closes = 0;
  int rate = 0, channels = 0, bits = 0;
  Bytes queued;
};
extern TestSink sink;
void install_test_sink();

// Unsigned 8-bit sample values of the signed 16-bit samples the sink got.
Bytes queued_samples();

// A wav file as its header says: format, channels, rate, bits, the data
// chunk, and the RIFF and data sizes as stored.
struct Wav {
  bool ok = false;
  int format = 0, channels = 0, bits = 0, align = 0;
  std::uint32_t rate = 0, riff_size = 0, data_size = 0;
  Bytes data;
};
Wav parse_wav(const Bytes& file);
// An 8-bit mono wav (or 16-bit, stereo when asked) around the given
// samples, each an unsigned 8-bit value.
Bytes make_wav(const Bytes& samples, int rate, int channels = 1, int bits = 8);

class Cassette : public pelion_test::Machine {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& n) const { return dir_ + "/" + n; }
  // Moves the clock to a time in µs from the test's start, at clockMHz.
  void at_us(double us);
  std::string dir_;
  std::uint64_t t0_ = 0;
};

}  // namespace cassette_test
