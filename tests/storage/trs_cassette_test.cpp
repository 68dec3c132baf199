// The cassette drive and the sound output driven through their port
// operations at chosen emulated times: playback timing of each format, the
// pulse decoder of the recorder, the wav header rules, the one-bit sound and
// the Orchestra-90 samples, and the failures.
#include "storage/trs_cassette.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "core/trs_interrupt.h"
#include "core/trs_sound_ring.h"
#include "state/trs_state_save.h"
#include "storage/cassette_fixture.h"
#include "storage/trs_mkdisk.h"
#include "trs.h"

using namespace cassette_test;

namespace {

class CassetteUnit : public Cassette {
 protected:
  // A machine at 1 MHz, so that a T-state is a microsecond (a state file
  // needs the model's own clock).
  void start(int model, bool own_clock = false) {
    power_on(model);
    trs_cancel_event();
    if (!own_clock) z80_state.clockMHz = 1.0f;
    t0_ = z80_state.t_count;
  }
  // Plays the tape from now for the given time, reading the input every
  // microsecond; returns the times (µs from the motor start) at which the
  // Model III level bit changed, each with the new bit.
  std::vector<std::pair<long, int>> edges(long duration_us) {
    std::vector<std::pair<long, int>> out;
    trs_cassette_motor(1);
    int last = 0;
    for (long t = 0; t <= duration_us; t++) {
      at_us(static_cast<double>(t));
      int bit = trs_cassette_in() & 1;
      if (bit != last) out.push_back({t, bit});
      last = bit;
    }
    return out;
  }
  // Records transitions given as (time µs, level), then stops the motor.
  void record(const std::vector<std::pair<double, int>>& steps) {
    at_us(0);
    trs_cassette_motor(1);
    for (auto [t, level] : steps) {
      at_us(t);
      trs_cassette_out(level);
    }
    at_us(steps.empty() ? 10 : steps.back().first + 10);
    trs_cassette_motor(0);
  }
};

// --- Sound -----------------------------------------------------------------------

// Lengths of the runs of equal samples, leaving out the leading rest and the
// last run (not written until the level changes again).
std::vector<int> runs(const Bytes& s) {
  std::vector<int> r;
  std::size_t i = 0;
  while (i < s.size() && s[i] == 0x7F) i++;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && s[j] == s[i]) j++;
    if (j == s.size()) break;
    r.push_back(static_cast<int>(j - i));
    i = j;
  }
  return r;
}

TEST_F(CassetteUnit, SquareWaveOf1000UsCarriesTheFractionFromChangeToChange) {
  start(4);
  // Long after the last change, so the first write is the capped silence.
  for (int k = 0; k <= 200; k++) {
    at_us(30000 + k * 1000.0);
    trs_sound_out(k & 1);
  }
  EXPECT_EQ(sink.opens, 1);
  EXPECT_EQ(sink.rate, 44100);
  EXPECT_EQ(sink.channels, 1);
  EXPECT_EQ(sink.bits, 16);
  Bytes s = queued_samples();
  std::vector<int> r = runs(s);
  // 200 changes after the first; the last level is still sounding.
  ASSERT_EQ(r.size(), 199u);
  for (std::size_t i = 0; i < r.size(); i++)
    EXPECT_TRUE(r[i] == 44 || r[i] == 45) << i << ": " << r[i];
  double mean = std::accumulate(r.begin(), r.end(), 0.0) / static_cast<double>(r.size());
  EXPECT_NEAR(mean, 44.1, 0.01);
  // Low for 0, high for 1, in turn.
  std::size_t first = 0;
  while (s[first] == 0x7F) first++;
  EXPECT_EQ(s[first], 0x00);
  EXPECT_EQ(s[first + 50], 0xFE);
}

TEST_F(CassetteUnit, HeldLevelIsFlushedAndQuietClosesTheDevice) {
  start(4);
  at_us(0);
  trs_sound_out(1);
  at_us(1000);
  trs_sound_out(0);
  std::size_t before = queued_samples().size();
  ASSERT_EQ(trs_event_scheduled(), transition_out);
  EXPECT_EQ(z80_state.sched, z80_state.t_count + 25000);
  z80_state.t_count = z80_state.sched;
  trs_do_event();
  Bytes s = queued_samples();
  // The low level held since 1000 µs, written without any guest write (a
  // gap is written as 20,000 µs at most).
  ASSERT_EQ(s.size() - before, 882u);
  for (std::size_t i = before; i < s.size(); i++) ASSERT_EQ(s[i], 0x00);
  EXPECT_EQ(trs_cassette_state(), CASSETTE_SOUND);
  ASSERT_EQ(trs_event_scheduled(), assert_state_void);
  EXPECT_EQ(z80_state.sched, z80_state.t_count + 5000000);
  z80_state.t_count = z80_state.sched;
  trs_do_event();
  EXPECT_EQ(trs_cassette_state(), CASSETTE_CLOSED);
  EXPECT_EQ(sink.closes, 1);
}

TEST_F(CassetteUnit, Orchestra90ChannelsAreStereoFramesOfUnsignedSamples) {
  start(1);
  at_us(0);
  trs_orch90_out(2, 0x40);  // right: 0xC0
  at_us(10000);
  trs_orch90_out(1, 0x00);  // left: 0x80, right kept
  at_us(20000);
  trs_orch90_out(1, 0x7F);  // left: 0xFF
  EXPECT_EQ(sink.channels, 2);
  Bytes s = queued_samples();
  ASSERT_EQ(s.size() % 2, 0u);
  // The last 10,000 µs: 441 frames of (0x80, 0xC0).
  ASSERT_GE(s.size(), 882u);
  for (std::size_t i = s.size() - 882; i < s.size(); i += 2) {
    ASSERT_EQ(s[i], 0x80) << i;
    ASSERT_EQ(s[i + 1], 0xC0) << i;
  }
  // Before them, 441 frames of the initial left 0x80 with right 0xC0 too,
  // and before those the initial silence (0x80, 0x80).
  EXPECT_EQ(s[s.size() - 884], 0x80);
  EXPECT_EQ(s[s.size() - 883], 0xC0);
  EXPECT_EQ(trs_event_scheduled(), orch90_flush);
}

TEST_F(CassetteUnit, SoundPortIsIgnoredWhenSoundIsOffOrTheMotorRuns) {
  struct Case {
    int sound, motor;
  } cases[] = {{0, 0}, {1, 1}};
  for (const Case& c : cases) {
    start(4);
    install_test_sink();
    trs_sound = c.sound;
    trs_cassette_motor(c.motor);
    for (int k = 0; k < 10; k++) {
      at_us(k * 500.0);
      trs_sound_out(k & 1);
      trs_orch90_out(1, k);
    }
    EXPECT_EQ(sink.opens, 0) << c.sound << c.motor;
    EXPECT_TRUE(sink.queued.empty());
    trs_cassette_motor(0);
  }
}

TEST_F(CassetteUnit, MissingAudioDeviceIsReportedOncePerOpen) {
  start(4);
  sink.open_result = -1;
  testing::internal::CaptureStderr();
  for (int k = 0; k < 1000; k++) {
    at_us(k * 100.0);
    trs_sound_out(k & 1);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sink.opens, 1);
  EXPECT_EQ(trs_cassette_state(), CASSETTE_FAILED);
  std::size_t first = err.find("couldn't set SDL audio format");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("couldn't set SDL audio format", first + 1), std::string::npos) << err;
  // A reset closes the failed device; the next sound tries again.
  trs_cassette_reset();
  testing::internal::CaptureStderr();
  trs_sound_out(1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(sink.opens, 2);
}

TEST_F(CassetteUnit, TurboMutesTheSound) {
  start(4);
  timer_overclock = 1;
  for (int k = 0; k < 50; k++) {
    at_us(k * 1000.0);
    trs_sound_out(k & 1);
  }
  EXPECT_TRUE(sink.queued.empty());
  timer_overclock = 0;
  at_us(60000);
  trs_sound_out(0);
  EXPECT_FALSE(sink.queued.empty());
}

TEST(SoundRing, FullRingDropsNewSamplesAndUnderrunPlaysSilence) {
  trs_sound_ring_clear();
  Bytes chunk(1000);
  for (std::size_t i = 0; i < chunk.size(); i++) chunk[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::size_t stored = 0;
  while (trs_sound_ring_write(chunk.data(), chunk.size()) != 0) stored += chunk.size();
  EXPECT_EQ(stored, TRS_SOUND_RING_SIZE / 1000 * 1000);
  EXPECT_EQ(trs_sound_ring_count(), stored);
  // Nothing old was overwritten: the first bytes read are the first written.
  Bytes out(1000);
  trs_sound_ring_read(out.data(), out.size(), 0x55);
  EXPECT_EQ(out, chunk);
  // Drain all but 100 bytes, then ask for 512: 100 bytes of data, the rest
  // silence, not stale ring contents.
  std::vector<std::uint8_t> big(stored - 1000 - 100);
  trs_sound_ring_read(big.data(), big.size(), 0x55);
  Bytes tail(512);
  trs_sound_ring_read(tail.data(), tail.size(), 0x55);
  EXPECT_EQ(tail[0], chunk[900]);
  EXPECT_EQ(tail[99], chunk[999]);
  for (std::size_t i = 100; i < tail.size(); i++) ASSERT_EQ(tail[i], 0x55) << i;
  EXPECT_EQ(trs_sound_ring_count(), 0u);
  // An empty ring gives silence only.
  trs_sound_ring_read(tail.data(), tail.size(), 0x80);
  for (std::uint8_t b : tail) ASSERT_EQ(b, 0x80);
}

// --- Playback -------------------------------------------------------------------------

TEST_F(CassetteUnit, CasByteAt500BaudPlaysCellsOf2127And2120Us) {
  start(3);
  write_file(path("t.cas"), {0x55});
  trs_cassette_insert(path("t.cas").c_str());
  auto e = edges(40000);
  // Rises only: each cell starts with a rise, a 1 bit has a second one 1004
  // µs into the cell.
  std::vector<long> rises;
  for (auto [t, bit] : e) {
    if (bit) rises.push_back(t);
  }
  std::vector<long> want;
  long cell = 0;
  for (int b = 7; b >= 0; b--) {
    int bit = (0x55 >> b) & 1;
    want.push_back(cell);
    if (bit) want.push_back(cell + 1004);
    cell += bit ? 2120 : 2127;
  }
  for (int b = 0; b < 8; b++) {  // the padding byte of zeros
    want.push_back(cell);
    cell += 2127;
  }
  EXPECT_EQ(rises, want);
}

// A CPT tape of four steps: level 1 after 100 us, 2 after 250, 1 after 20,000
// (the long form: FFFF, then the level and the 32-bit time), then the given
// level after 7.
Bytes cpt_tape(int last_level) {
  return {(100 << 2 | 1) & 0xFF,
          (100 << 2 | 1) >> 8,
          (250 << 2 | 2) & 0xFF,
          (250 << 2 | 2) >> 8,
          0xFF,
          0xFF,
          1,
          0x20,
          0x4E,
          0,
          0,
          static_cast<std::uint8_t>((7 << 2 | last_level) & 0xFF),
          0};
}

TEST_F(CassetteUnit, CptAndDebugTapesPlayTheirExactTimes) {
  // Level 1 after 100 µs, 2 after 250, 1 after 20,000 (long form), 2 after 7.
  Bytes cpt = cpt_tape(2);
  write_file(path("t.cpt"), cpt);
  std::ofstream(path("t.debug")) << "1 100\n2 250\n1 20000\n2 7\n";
  const std::vector<std::pair<long, int>> want = {{100, 1}, {350, 0}, {20350, 1}, {20357, 0}};
  for (const char* name : {"t.cpt", "t.debug"}) {
    start(3);
    trs_cassette_insert(path(name).c_str());
    EXPECT_EQ(trs_cassette_format(), std::string(name) == "t.cpt" ? CPT_FORMAT : CAS_FORMAT);
    // The debug form is chosen by the format, not by the name.
    if (std::string(name) == "t.debug") trs_cassette_set_format(DEBUG_FORMAT);
    EXPECT_EQ(edges(30000), want) << name;
    trs_cassette_motor(0);
  }
}

// --- Recording ---------------------------------------------------------------------------

// The guest's output for bits in one of the three encodings: the pulse
// shapes of the machines' recording routines, times in µs.
std::vector<std::pair<double, int>> encode(const Bytes& bytes, int speed) {
  std::vector<std::pair<double, int>> s;
  double t = 100;
  auto pulse = [&](double at) {
    s.push_back({at, 1});
    s.push_back({at + 128, 2});
    s.push_back({at + 256, 0});
  };
  for (std::uint8_t byte : bytes) {
    for (int b = 7; b >= 0; b--) {
      int bit = (byte >> b) & 1;
      if (speed == 1) {
        double half = bit ? 188 : 376;
        s.push_back({t, 1});
        s.push_back({t + half, 2});
        t += 2 * half;
      } else {
        pulse(t);
        double gap = speed == 0 ? (bit ? 748 : 1871) : (bit ? 1673 : 3568);
        if (bit) pulse(t + 256 + gap);
        t += speed == 0 ? (bit ? 2120 : 2127) : (bit ? 3801 : 3824);
      }
    }
  }
  return s;
}

TEST_F(CassetteUnit, RecorderDecodesThePulsesOfEachBitRate) {
  struct Case {
    const char* name;
    int speed;
    Bytes sent, recorded;
  } cases[] = {
      {"500 baud", 0, {0x96, 0x00, 0xA5, 0xFF}, {0x96, 0x00, 0xA5, 0xFF}},
      // The first cell only sets the decoder going.
      {"1500 baud", 1, {0x80, 0xC3, 0x5A}, {0x01, 0x86, 0xB4}},
      // A 0 bit first tells the decoder the rate.
      {"250 baud", 2, {0x00, 0xA5, 0x3C}, {0x00, 0xA5, 0x3C}},
  };
  for (const Case& c : cases) {
    start(1);
    std::remove(path("r.cas").c_str());
    trs_cassette_insert(path("r.cas").c_str());
    record(encode(c.sent, c.speed));
    EXPECT_EQ(read_file(path("r.cas")), c.recorded) << c.name;
  }
}

TEST_F(CassetteUnit, CptAndDebugRecordTheTimesWithTheLongForm) {
  const std::vector<std::pair<double, int>> steps = {{100, 1}, {350, 2}, {20350, 1}, {20357, 0}};
  start(1);
  trs_cassette_insert(path("r.cpt").c_str());
  record(steps);
  Bytes want = cpt_tape(0);
  EXPECT_EQ(read_file(path("r.cpt")), want);
  trs_cassette_insert(path("r.debug").c_str());
  trs_cassette_set_format(DEBUG_FORMAT);
  record(steps);
  Bytes text = read_file(path("r.debug"));
  EXPECT_EQ(std::string(text.begin(), text.end()), "1 100\n2 250\n1 20000\n0 7\n");
}

TEST_F(CassetteUnit, NewWavTapeGetsAHeaderCompletedWhenTheMotorStops) {
  start(1);
  trs_cassette_insert(path("new.wav").c_str());
  record({{1000, 1}, {2000, 2}, {3000, 0}});
  Bytes f = read_file(path("new.wav"));
  Wav w = parse_wav(f);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.format, 1);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.bits, 8);
  EXPECT_EQ(w.rate, 44100u);
  EXPECT_EQ(w.riff_size, f.size() - 8);
  EXPECT_EQ(w.data_size, f.size() - 44);
  // 1000 µs of rest, 1000 of high, 1000 of low, 10 of rest (the flush).
  ASSERT_EQ(w.data.size(), 44u + 44 + 44 + 1);
  EXPECT_EQ(w.data[0], 0x7F);
  EXPECT_EQ(w.data[50], 0xFE);
  EXPECT_EQ(w.data[100], 0x00);
  EXPECT_EQ(w.data.back(), 0x7F);
}

// Recording onto a tape whose file is write-protected writes nothing, even
// where the host would let the file be opened.
TEST_F(CassetteUnit, WriteProtectedTapeIsNotWritten) {
  start(1);
  const Bytes old = {1, 2, 3, 4};
  write_file(path("p.cas"), old);
  chmod(path("p.cas").c_str(), 0444);
  trs_cassette_insert(path("p.cas").c_str());
  EXPECT_EQ(trs_cass_getwriteprotect(), 1);
  testing::internal::CaptureStderr();
  record(encode({0xFF, 0xFF}, 0));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("couldn't write '" + path("p.cas") + "'"), std::string::npos) << err;
  EXPECT_EQ(read_file(path("p.cas")), old);
}

// The toggle protects the tape through the file's owner-write bit and
// takes it off again; the tape stays inserted.
TEST_F(CassetteUnit, WriteProtectToggleFlipsTheFilesOwnerWriteBit) {
  start(1);
  write_file(path("w.cas"), {1, 2});
  chmod(path("w.cas").c_str(), 0644);
  trs_cassette_insert(path("w.cas").c_str());
  const mode_t mask = umask(022);
  trs_write_protect(TRS_WP_CASSETTE, 0);
  struct stat st;
  ASSERT_EQ(stat(path("w.cas").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(trs_cass_getwriteprotect(), 1);
  EXPECT_STREQ(trs_cassette_getfilename(), path("w.cas").c_str());
  trs_write_protect(TRS_WP_CASSETTE, 0);
  ASSERT_EQ(stat(path("w.cas").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(trs_cass_getwriteprotect(), 0);
  umask(mask);
  EXPECT_EQ(read_file(path("w.cas")), (Bytes{1, 2}));
}

TEST_F(CassetteUnit, SoundWithTheMotorOffForgetsTheTape) {
  start(1);
  write_file(path("t.cas"), {0x55});
  trs_cassette_insert(path("t.cas").c_str());
  at_us(10);
  trs_cassette_out(1);
  EXPECT_EQ(trs_cassette_state(), CASSETTE_SOUND);
  EXPECT_STREQ(trs_cassette_getfilename(), "");
  EXPECT_EQ(trs_cassette_format(), DIRECT_FORMAT);
  EXPECT_EQ(sink.opens, 1);
}

// --- Bad input ------------------------------------------------------------------------------

TEST_F(CassetteUnit, BadTapesGetTheirMessageAndTheMachineGoesOn) {
  Bytes good = make_wav(Bytes(100, 0x80), 44100);
  Bytes truncated(good.begin(), good.begin() + 30);
  Bytes list = good;
  // A LIST chunk between fmt and data.
  Bytes chunk = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
  list.insert(list.begin() + 36, chunk.begin(), chunk.end());
  Bytes zero_rate = good;
  zero_rate[24] = zero_rate[25] = zero_rate[26] = zero_rate[27] = 0;
  Bytes bits24 = good;
  bits24[34] = 24;
  struct Case {
    const char* name;
    Bytes contents;  // empty with missing: no file
    bool missing;
    const char* message;
    bool removed;
  } cases[] = {
      {"cut.wav", truncated, false, "unusable wav file", true},
      {"list.wav", list, false, "unusable wav file: expected chunk id 'data', got 'LIST'", true},
      {"rate.wav", zero_rate, false, "unusable wav file: sample rate 0 Hz", true},
      {"bits.wav", bits24, false, "unusable wav file: must be 8 or 16 bits/sample", true},
      {"empty.cpt", {}, false, nullptr, false},
      {"none.cas", {}, true, "couldn't read '", false},
  };
  for (const Case& c : cases) {
    start(3);
    if (!c.missing) write_file(path(c.name), c.contents);
    trs_cassette_insert(path(c.name).c_str());
    testing::internal::CaptureStderr();
    auto e = edges(3000);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(e.empty()) << c.name;
    if (c.message != nullptr) {
      EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    } else {
      EXPECT_EQ(err, "") << c.name;
    }
    EXPECT_EQ(err.find("removed unusable wav file") != std::string::npos, c.removed) << c.name;
    EXPECT_EQ(std::string(trs_cassette_getfilename()).empty(), c.removed) << c.name;
    if (!c.missing) {
      EXPECT_EQ(read_file(path(c.name)), c.contents) << c.name;
    }
    trs_cassette_motor(0);
    EXPECT_EQ(trs_cassette_state(), CASSETTE_CLOSED) << c.name;
  }
}

// --- Model III kick-off ------------------------------------------------------------------------

// With a cassette interrupt enabled and no input read, playback starts at
// 1500 baud one second after the motor and raises the edge interrupts.
TEST_F(CassetteUnit, Model3KickoffPlays1500BaudOnInterrupts) {
  start(3);
  write_file(path("t.cas"), {0x00, 0xFF});
  trs_cassette_insert(path("t.cas").c_str());
  trs_interrupt_mask_write(M3_CASSETTE_RISE_BIT | M3_CASSETTE_FALL_BIT);
  at_us(0);
  trs_cassette_motor(1);
  ASSERT_EQ(trs_event_scheduled(), trs_cassette_kickoff);
  EXPECT_EQ(z80_state.sched, z80_state.t_count + 1000000);
  // Run the event slot alone: every edge is an event at its time.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> seen;
  for (int n = 0; n < 64 && trs_event_scheduled() != nullptr; n++) {
    z80_state.t_count = z80_state.sched;
    trs_do_event();
    seen.push_back({z80_state.t_count - t0_, interrupt_latch & 3});
    interrupt_latch &= static_cast<std::uint8_t>(~3);
  }
  ASSERT_GE(seen.size(), 17u);
  EXPECT_EQ(seen[0].first, 1000000u);
  EXPECT_EQ(seen[0].second, 3);  // the kick-off raises both
  // Byte 0x00 then 0xFF: cells of 752 then 376 µs, a rise at each start and
  // a fall in the middle.
  std::uint64_t t = 1000000;
  for (int cell = 0; cell < 16; cell++) {
    std::uint64_t half = cell < 8 ? 376 : 188;
    if (cell > 0) {
      ASSERT_EQ(seen[2 * cell].first, t) << cell;
      EXPECT_EQ(seen[2 * cell].second, M3_CASSETTE_RISE_BIT) << cell;
    }
    ASSERT_EQ(seen[2 * cell + 1].first, t + half) << cell;
    EXPECT_EQ(seen[2 * cell + 1].second, M3_CASSETTE_FALL_BIT) << cell;
    t += 2 * half;
  }
  trs_interrupt_mask_write(0);
}

}  // namespace

namespace {

// --- State file ----------------------------------------------------------------------------

// The level bit's changes from now for the given time, reading every µs.
std::vector<std::pair<std::uint64_t, int>> play_on(std::uint64_t us) {
  std::vector<std::pair<std::uint64_t, int>> out;
  int last = trs_cassette_in() & 1;
  for (std::uint64_t t = 0; t < us; t++) {
    z80_state.t_count++;
    int bit = trs_cassette_in() & 1;
    if (bit != last) out.push_back({z80_state.t_count, bit});
    last = bit;
  }
  return out;
}

// A state saved in the middle of a tape opens the tape again where it was:
// playback after the load is the playback the saved machine went on with.
TEST_F(CassetteUnit, StateLoadReopensTheTapeAtItsPosition) {
  start(3, true);
  Bytes tape;
  for (int i = 0; i < 64; i++) tape.push_back(static_cast<std::uint8_t>(i * 73 + 5));
  write_file(path("s.cas"), tape);
  trs_cassette_insert(path("s.cas").c_str());
  at_us(0);
  trs_cassette_motor(1);
  play_on(300000);
  std::vector<std::uint8_t> saved;
  trs_state_save_buffer(saved);
  const auto went_on = play_on(200000);
  ASSERT_GT(went_on.size(), 100u);

  // Another machine with no tape, then the load.
  trs_cassette_motor(0);
  trs_cassette_remove();
  power_on(1);
  ASSERT_EQ(trs_state_load_buffer(saved.data(), saved.size(), "mem"), 0);
  EXPECT_STREQ(trs_cassette_getfilename(), path("s.cas").c_str());
  EXPECT_EQ(trs_cassette_state(), CASSETTE_READING);
  EXPECT_EQ(play_on(200000), went_on);
  EXPECT_EQ(read_file(path("s.cas")), tape);
}

TEST_F(CassetteUnit, StateLoadOpensTheAudioDeviceForTheSavedSound) {
  start(4, true);
  for (int k = 0; k < 10; k++) {
    at_us(30000 + k * 1000.0);
    trs_sound_out(k & 1);
  }
  std::vector<std::uint8_t> saved;
  trs_state_save_buffer(saved);
  trs_cassette_reset();
  EXPECT_EQ(sink.closes, 1);
  ASSERT_EQ(trs_state_load_buffer(saved.data(), saved.size(), "mem"), 0);
  EXPECT_EQ(trs_cassette_state(), CASSETTE_SOUND);
  EXPECT_EQ(sink.opens, 2);
  EXPECT_EQ(sink.channels, 1);
  // Sound goes on from the loaded level: the next change writes it.
  sink.queued.clear();
  at_us(30000 + 10 * 1000.0);
  trs_sound_out(0);
  Bytes s = queued_samples();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), 0xFE);  // k = 9 left the level high
  // A state saved with the device closed closes it on load.
  trs_cassette_reset();
  trs_state_save_buffer(saved);
  trs_sound_out(1);
  ASSERT_EQ(trs_state_load_buffer(saved.data(), saved.size(), "mem"), 0);
  EXPECT_EQ(trs_cassette_state(), CASSETTE_CLOSED);
  EXPECT_EQ(sink.opens, sink.closes);
}

}  // namespace
