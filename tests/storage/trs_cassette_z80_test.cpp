// The cassette and the speaker driven by Z80 programs assembled here with
// pasmo: a writer that pulses the cassette port the way the machines'
// recording routines do and a reader that samples it the way their loading
// routines do (the maker's ROM is not in the test data), on the real run loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/trs_sound_ring.h"
#include "core/z80.h"
#include "machine/trs_memory.h"
#include "storage/cassette_fixture.h"
#include "storage/trs_cassette.h"
#include "support/support.h"
#include "trs.h"

using namespace cassette_test;
using pelion_test::run_tstates;

namespace {

constexpr int PROGRAM = 0x5000;
constexpr int RESULT = 0x4F00;  // 1 the block matched, 2 it did not
constexpr int READ_BUFFER = 0x6000;
constexpr int BLOCK = 0x7000;  // what the writer writes and the reader expects

// The block on tape: leader, sync byte, a header and data.
Bytes tape_block(int speed, Bytes* payload) {
  Bytes p;
  for (char c : std::string("PELION")) p.push_back(static_cast<std::uint8_t>(c));
  for (int i = 0; i < 58; i++) p.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  *payload = p;
  // The 1500-baud reader misses the first tenth of a second.
  Bytes t(speed == 1 ? 128 : 48, speed == 1 ? 0x55 : 0x00);
  t.push_back(speed == 1 ? 0x7F : 0xA5);
  t.insert(t.end(), p.begin(), p.end());
  return t;
}

class CassetteZ80 : public Cassette {
 protected:
  Bytes assemble(const std::string& source) { return pelion_test::assemble(dir_, "prog", source); }
  // Delay loop count for a time in µs (ld b,n / djnz: 13 T-states a turn).
  static int djnz(double us, float mhz) {
    int n = static_cast<int>(std::lround(us * mhz / 13.0));
    return n < 1 ? 1 : (n > 255 ? 255 : n);
  }
  void load(int model, const Bytes& program, const Bytes& block) {
    power_on(model);
    trs_cancel_event();
    pelion_support::load_guest(PROGRAM, program);
    pelion_support::load_guest(BLOCK, block);
    mem_write(RESULT, 0);
    z80_state.pc.word = PROGRAM;
  }
  // Runs until the program stores its result, at most the given emulated
  // seconds.
  int run_until_result(double seconds) {
    const std::uint64_t end =
        z80_state.t_count + static_cast<std::uint64_t>(seconds * 1e6 * z80_state.clockMHz);
    while (mem_read(RESULT) == 0 && z80_state.t_count < end) run_tstates(50000);
    return mem_read(RESULT);
  }

  // Model I, 500 baud: a clock pulse per bit and a data pulse for a 1.
  std::string writer_500(int count) {
    const float mhz = 1.77408f;
    char s[2048];
    std::snprintf(s, sizeof s, R"(
        org 5000h
        di
        ld a,4
        out (0FFh),a        ; motor on
        ld hl,7000h
        ld de,%d
wbyte:  ld c,(hl)
        ld a,8
        ld (cnt),a
wbit:   call pulse
        sla c
        jr nc,zero
        ld b,%d             ; 748 us
g1:     djnz g1
        call pulse
        ld b,%d             ; 860 us
g2:     djnz g2
        jr next
zero:   ld b,%d             ; 1871 us in two halves
g3:     djnz g3
        ld b,%d
g4:     djnz g4
%s
pulse:  ld a,5              ; high
        out (0FFh),a
        ld b,%d
p1:     djnz p1
        ld a,6              ; low
        out (0FFh),a
        ld b,%d
p2:     djnz p2
        ld a,4              ; rest
        out (0FFh),a
        ret
cnt:    db 0
)",
                  count, djnz(748, mhz), djnz(860, mhz), djnz(935, mhz), djnz(935, mhz),
                  write_tail("0FFh").c_str(), djnz(128, mhz), djnz(128, mhz));
    return s;
  }

  // Model I, 500 baud: wait for the clock pulse on the flip-flop, clear it,
  // look for a data pulse in the window after it.
  std::string reader_500(int count, int sync) {
    const float mhz = 1.77408f;
    char s[2048];
    std::snprintf(s, sizeof s, R"(
        org 5000h
        di
        ld a,4
        out (0FFh),a        ; motor on
        in a,(0FFh)
        ld a,4
        out (0FFh),a        ; clear the flip-flop
%s
%s
rdbit:  in a,(0FFh)
        rla
        jr nc,rdbit         ; the clock pulse
        ld b,%d             ; past its end
d1:     djnz d1
        ld a,4
        out (0FFh),a
        ld b,%d             ; past the data pulse
d2:     djnz d2
        in a,(0FFh)
        rla                 ; carry: the data pulse came
        push af
        ld a,4
        out (0FFh),a
        pop af
        ret
)",
                  read_block(count, sync).c_str(),
                  compare_tail(count, "xor a\n        out (0FFh),a").c_str(), djnz(350, mhz),
                  djnz(1100, mhz));
    return s;
  }

  // Model III, 1500 baud: one cycle per bit, a short one for a 1.
  std::string writer_1500(int count) {
    const float mhz = 2.02752f;
    char s[2048];
    std::snprintf(s, sizeof s, R"(
        org 5000h
        di
        ld a,2
        out (0ECh),a        ; motor on
        ld hl,7000h
        ld de,%d
wbyte:  ld c,(hl)
        ld a,8
        ld (cnt),a
wbit:   ld a,1
        out (0FFh),a        ; high
        sla c
        jr c,one
        ld b,%d
z1:     djnz z1
        ld a,2
        out (0FFh),a        ; low
        ld b,%d
z2:     djnz z2
        jr next
one:    ld b,%d
o1:     djnz o1
        ld a,2
        out (0FFh),a
        ld b,%d
o2:     djnz o2
%s
cnt:    db 0
)",
                  count, djnz(360, mhz), djnz(360, mhz), djnz(175, mhz), djnz(175, mhz),
                  write_tail("0ECh").c_str());
    return s;
  }

  // Model III, 1500 baud: cassette interrupts enabled so the tape starts by
  // itself; then the length of each high half tells the bit.
  std::string reader_1500(int count, int sync) {
    const float mhz = 2.02752f;
    char s[2048];
    std::snprintf(s, sizeof s, R"(
        org 5000h
        di
        ld a,3
        out (0E0h),a        ; cassette rise and fall interrupts on
        ld a,2
        out (0ECh),a        ; motor on
        ld de,43000
        ld c,2              ; about 1.1 s without touching the port
w0:     dec de
        ld a,d
        or e
        jr nz,w0
        dec c
        jr nz,w0
%s
%s
rdbit:  in a,(0FFh)
        rra
        jr nc,rdbit         ; the rise
        ld b,%d
hold:   djnz hold
        in a,(0FFh)
        rra                 ; still high: a 0
        ccf
        push af
fall:   in a,(0FFh)
        rra
        jr c,fall           ; wait for the low half
        pop af
        ret
)",
                  read_block(count, sync).c_str(),
                  compare_tail(count, "xor a\n        out (0ECh),a").c_str(), djnz(265, mhz));
    return s;
  }

  // After each bit: on to the next bit of the byte at HL, the next of DE
  // bytes; then the motor is stopped through the given port and 1 stored as
  // the result.
  static std::string write_tail(const char* motor_port) {
    char s[512];
    std::snprintf(s, sizeof s, R"(next:   ld a,(cnt)
        dec a
        ld (cnt),a
        jr nz,wbit
        inc hl
        dec de
        ld a,d
        or e
        jr nz,wbyte
        xor a
        out (%s),a        ; motor off
        ld a,1
        ld (4F00h),a
stop:   jr stop)",
                  motor_port);
    return s;
  }

  // Reads bits (through rdbit, which sets the carry for a 1) until the last
  // eight are the sync byte, then count bytes to 6000h, each framed by its
  // leading 1 bit shifting out of C.
  static std::string read_block(int count, int sync) {
    char s[1024];
    std::snprintf(s, sizeof s, R"(        ld c,0
sync:   call rdbit
        rl c
        ld a,c
        cp %d
        jr nz,sync
        ld hl,6000h
        ld de,%d
rbyte:  ld c,1
rb1:    call rdbit
        rl c
        jr nc,rb1
        ld (hl),c
        inc hl
        dec de
        ld a,d
        or e
        jr nz,rbyte)",
                  sync, count);
    return s;
  }

  // Compares the block read with the expected one, stops the motor and
  // stores the result.
  static std::string compare_tail(int count, const char* motor_off) {
    char s[1024];
    std::snprintf(s, sizeof s, R"(
        %s
        ld hl,6000h
        ld de,7000h+%d
        ld bc,%d
cmp:    ld a,(de)
        cp (hl)
        jr nz,bad
        inc hl
        inc de
        dec bc
        ld a,b
        or c
        jr nz,cmp
        ld a,1
        jr done
bad:    ld a,2
done:   ld (4F00h),a
stop:   jr stop
)",
                  motor_off, 0, count);
    return s;
  }

  // Writes the block with the model's writer onto the inserted tape.
  void guest_write(int model, int speed, const Bytes& block) {
    int n = static_cast<int>(block.size());
    load(model, assemble(speed == 1 ? writer_1500(n) : writer_500(n)), block);
    ASSERT_EQ(run_until_result(10), 1) << "the writer did not finish";
  }
  // Reads the inserted tape with the model's reader; true when the payload
  // came back unchanged.
  bool guest_read(int model, int speed, const Bytes& payload) {
    int n = static_cast<int>(payload.size());
    int sync = speed == 1 ? 0x7F : 0xA5;
    load(model, assemble(speed == 1 ? reader_1500(n, sync) : reader_500(n, sync)), payload);
    int r = run_until_result(12);
    EXPECT_NE(r, 0) << "the reader did not finish";
    Bytes got;
    for (int i = 0; i < n; i++) got.push_back(static_cast<std::uint8_t>(mem_read(READ_BUFFER + i)));
    EXPECT_EQ(got, payload);
    return r == 1;
  }
};

struct TapeMachine {
  const char* name;
  int model, speed;
};
const TapeMachine machines[] = {{"Model I 500 baud", 1, 0}, {"Model III 1500 baud", 3, 1}};

TEST_F(CassetteZ80, GuestRecordingPlaysBackBitIdentical) {
  for (const TapeMachine& m : machines) {
    for (const char* name : {"rt.cas", "rt.wav"}) {
      SCOPED_TRACE(std::string(m.name) + " " + name);
      Bytes payload;
      Bytes block = tape_block(m.speed, &payload);
      trs_cassette_insert(path(name).c_str());
      guest_write(m.model, m.speed, block);
      ASSERT_GT(read_file(path(name)).size(), 44u);
      trs_cassette_insert(path(name).c_str());
      EXPECT_TRUE(guest_read(m.model, m.speed, payload));
      std::remove(path(name).c_str());
    }
  }
}

// A tape as the encoding describes it, made here: the samples of each bit
// cell at a sample rate (500 baud: a sine cycle for the clock pulse and one
// more for a 1 bit; 1500 baud: one cycle per bit, a short one for a 1).
Bytes synthesize(const Bytes& block, int speed, int rate) {
  std::vector<double> wave;
  double t = 0;  // µs
  auto emit = [&](double until, auto level) {
    for (; t < until; t += 1e6 / rate) wave.push_back(level(t));
  };
  emit(20000, [](double) { return 0.0; });
  for (std::uint8_t byte : block) {
    for (int b = 7; b >= 0; b--) {
      int bit = (byte >> b) & 1;
      double start = t;
      if (speed == 1) {
        double cell = bit ? 376 : 752;
        emit(start + cell, [&](double x) { return std::sin(2 * M_PI * (x - start) / cell); });
      } else {
        auto pulse_at = [&](double p0) {
          return [p0](double x) {
            double u = x - p0;
            return u >= 0 && u < 256 ? std::sin(2 * M_PI * u / 256) : 0.0;
          };
        };
        double cell = bit ? 2000 : 2000;
        auto clock = pulse_at(start);
        auto data = pulse_at(start + 1000);
        emit(start + cell, [&](double x) { return clock(x) + (bit ? data(x) : 0.0); });
      }
    }
  }
  emit(t + 20000, [](double) { return 0.0; });
  Bytes s;
  for (double v : wave) s.push_back(static_cast<std::uint8_t>(std::lround(128 + 110 * v)));
  return s;
}

TEST_F(CassetteZ80, TapesMadeOutsideReadCorrectly) {
  for (const TapeMachine& m : machines) {
    Bytes payload;
    Bytes block = tape_block(m.speed, &payload);
    struct Tape {
      const char* name;
      Bytes contents;
    } tapes[] = {
        {"made.cas", block},
        {"made.wav", make_wav(synthesize(block, m.speed, 44100), 44100)},
        {"made48.wav", make_wav(synthesize(block, m.speed, 48000), 48000, 2, 16)},
    };
    for (const Tape& tape : tapes) {
      SCOPED_TRACE(std::string(m.name) + " " + tape.name);
      write_file(path(tape.name), tape.contents);
      trs_cassette_insert(path(tape.name).c_str());
      EXPECT_TRUE(guest_read(m.model, m.speed, payload));
      // Playing does not change the tape.
      EXPECT_EQ(read_file(path(tape.name)), tape.contents);
    }
  }
}

// A tone the guest records passes sox's own reading of the file.
TEST_F(CassetteZ80, RecordedWavToneIsReadBySox) {
  if (std::system("sox --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  const float mhz = 1.77408f;
  // 1000 Hz: 500 µs high, 500 µs low, for about a second.
  char src[1024];
  std::snprintf(src, sizeof src, R"(
        org 5000h
        di
        ld a,4
        out (0FFh),a
        ld de,1000
tone:   ld a,5
        out (0FFh),a
        ld b,%d
hi:     djnz hi
        ld a,6
        out (0FFh),a
        ld b,%d
lo:     djnz lo
        dec de
        ld a,d
        or e
        jr nz,tone
        xor a
        out (0FFh),a
        ld a,1
        ld (4F00h),a
stop:   jr stop
)",
                djnz(494, mhz), djnz(494, mhz) + 1);
  trs_cassette_insert(path("tone.wav").c_str());
  load(1, assemble(src), {});
  ASSERT_EQ(run_until_result(5), 1);
  // The loop's own T-states give the exact period.
  const int b = djnz(494, mhz);
  const double period_t =
      (7 + 11 + 7 + 13.0 * b - 5) + (7 + 11 + 7 + 13.0 * (b + 1) - 5) + (6 + 4 + 4 + 12);
  const double hz = mhz * 1e6 / period_t;
  std::string info = path("info.txt"), stat = path("stat.txt");
  ASSERT_EQ(std::system(("sox --i '" + path("tone.wav") + "' > '" + info + "' 2>&1").c_str()), 0);
  Bytes i = read_file(info);
  std::string text(i.begin(), i.end());
  EXPECT_NE(text.find("Channels       : 1"), std::string::npos) << text;
  EXPECT_NE(text.find("Sample Rate    : 44100"), std::string::npos) << text;
  EXPECT_NE(text.find("Precision      : 8-bit"), std::string::npos) << text;
  // sox's spectrum (bins of 10.8 Hz): the strongest one is the tone. Its
  // "rough frequency" is no use on a square wave, whose harmonics raise it.
  ASSERT_EQ(std::system(("sox '" + path("tone.wav") + "' -n stat -freq 2> '" + stat + "'").c_str()),
            0);
  std::ifstream spectrum(stat);
  double f = 0, mag = 0, peak_f = 0, peak = -1;
  std::string line;
  while (std::getline(spectrum, line)) {
    if (std::sscanf(line.c_str(), "%lf %lf", &f, &mag) == 2 && f > 0 && mag > peak) {
      peak = mag;
      peak_f = f;
    }
  }
  EXPECT_NEAR(peak_f, hz, hz * 0.01);
  // The header sox read is the recorder's: 8-bit mono PCM.
  Wav w = parse_wav(read_file(path("tone.wav")));
  EXPECT_EQ(w.data_size, w.data.size());
}

}  // namespace

namespace {

// A host whose clock moves only when the emulator sleeps, and an audio
// device that plays 44,100 mono frames per second of that clock from the
// sound ring.
struct PacedHost {
  std::uint32_t now_ms = 0;
  double owed_frames = 0;
  std::uint64_t queued_frames = 0, played_frames = 0, dropped = 0;
  std::size_t most_in_ring = 0;
};
PacedHost paced;

std::uint32_t paced_ticks() {
  return paced.now_ms;
}
void paced_delay(std::uint32_t ms) {
  paced.now_ms += ms;
  paced.owed_frames += 44.1 * ms;
  auto frames = static_cast<std::size_t>(paced.owed_frames);
  paced.owed_frames -= static_cast<double>(frames);
  std::vector<std::uint8_t> out(frames * 2);
  std::size_t had = trs_sound_ring_count();
  trs_sound_ring_read(out.data(), out.size(), 0);
  paced.played_frames += std::min(had, out.size()) / 2;
}
int paced_open(int, int, int) {
  return 0;
}
void paced_queue(const std::uint8_t* b, std::size_t n) {
  if (trs_sound_ring_write(b, n) == 0) paced.dropped += n;
  paced.queued_frames += n / 2;
  paced.most_in_ring = std::max(paced.most_in_ring, trs_sound_ring_count());
}
void paced_void(int) {}
void paced_close() {}

TEST_F(CassetteZ80, RealSpeedWithSoundStaysInStep) {
  const float mhz = 1.77408f;
  char src[512];
  std::snprintf(src, sizeof src, R"(
        org 5000h
        di
wave:   ld a,1
        out (0FFh),a        ; motor off: the cassette output is the speaker
        ld b,%d
hi:     djnz hi
        ld a,2
        out (0FFh),a
        ld b,%d
lo:     djnz lo
        jr wave
)",
                djnz(990, mhz), djnz(990, mhz));
  Bytes program = assemble(src);
  load(1, program, {});
  paced = PacedHost{};
  // The pacing's current period starts now.
  paced.now_ms = 5000;
  lasttime = paced.now_ms;
  const std::uint32_t start_ms = paced.now_ms;
  trs_sound_ring_clear();
  trs_host_ticks = paced_ticks;
  trs_host_delay = paced_delay;
  trs_host_sound = {paced_open, paced_queue, paced_void, paced_close};
  run_tstates(static_cast<std::uint64_t>(60.0 * z80_state.clockMHz * 1e6));
  EXPECT_NEAR(static_cast<double>(paced.queued_frames), 2646000.0, 26460.0);
  EXPECT_NEAR(paced.now_ms - start_ms, 60000u, 600u);
  EXPECT_EQ(paced.dropped, 0u);
  // Never more than 100 ms (4410 frames of 2 bytes) waiting.
  EXPECT_LE(paced.most_in_ring, 8820u);
  EXPECT_GT(paced.played_frames, 2600000u);
}

}  // namespace
