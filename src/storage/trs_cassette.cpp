/*
 * Emulates the cassette port, and the one-bit and Orchestra-90 sound that share its state, on the
 * Z80's T-state clock. Port traffic arrives as levels held for a time: recording turns each hold
 * into bits, records or samples of the tape's format, playback turns the tape back into waits and
 * levels, and sound sends samples to the host in batches. All of them go through assert_state,
 * which opens and closes the file or audio device and must succeed before a level is handled. The
 * motor decides whether a port write means tape or sound, and starting it resets the decoder
 * state. The last part writes and restores this state as a section of the state file.
 */
#include "storage/trs_cassette.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/trs_file.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/trs_sound_ring.h"
#include "trs.h"

// Zero mutes the port, one-bit and Orchestra-90 sound. Tape recording and playback ignore it.
int trs_sound = 1;
// The rate given to a newly created wav tape and to the audio device; an existing wav tape brings
// its own in its header.
int cassette_default_sample_rate = 44100;

namespace {

// Levels: rest, high, low (3 also counts as rest).
constexpr int LEVEL_REST = 0;
constexpr int LEVEL_HIGH = 1;
constexpr int LEVEL_LOW = 2;
// Not a level: writes what is pending up to now.
constexpr int FLUSH = -500;
// Stored in cassette_delta once fetch has nothing more to give. Playback then stands still until
// the motor is started again, which is why trs_cassette_update clamps real waits to one less than
// this.
constexpr std::uint32_t NO_TRANSITION = 0xFFFFFFFFu;
constexpr int AFMT_U8 = 8;
constexpr int AFMT_S16_LE = 0x8010;

// Unsigned 8-bit samples by level: rest in the middle, high near the top, low at the bottom, and 3
// the same as rest.
constexpr std::uint8_t value_to_sample[4] = {0x7F, 0xFE, 0x00, 0x7F};

const char* const format_name[] = {"0", "cas", "cpt", "wav", "direct", "debug"};
constexpr std::uint32_t FORMATS = sizeof(format_name) / sizeof(format_name[0]);

// Wait wait_us, then change to level. In the first cell below, a 0 bit at 500 baud goes high at
// once, low after 128 µs, back to rest after another 128, then rests for 1871, which makes 2127 µs
// in all.
struct pulse_step {
  int wait_us;
  int level;  // -1 ends the cell
};
// One bit cell of a cas tape being played, per bit rate (500, 1500, 250)
// and bit value.
constexpr pulse_step pulse_shape[3][2][8] = {
    {{{0, 1}, {128, 2}, {128, 0}, {1871, 0}, {0, -1}},
     {{0, 1}, {128, 2}, {128, 0}, {748, 1}, {128, 2}, {128, 0}, {860, 0}, {0, -1}}},
    {{{0, 1}, {376, 2}, {376, 1}, {0, -1}}, {{0, 1}, {188, 2}, {188, 1}, {0, -1}}},
    {{{0, 1}, {125, 2}, {125, 0}, {3568, 0}, {0, -1}},
     {{0, 1}, {128, 2}, {128, 0}, {1673, 1}, {128, 2}, {128, 0}, {1673, 0}, {0, -1}}},
};
// At 500 baud the sync byte's cells are this much longer.
constexpr int SYNC_EXTRA_US = 1034;
constexpr int SYNC_BYTE = 0xA5;

// Sound events: a level held this long is written out; after a flush this
// much quiet closes the device.
constexpr double SOUND_FLUSH_US = 25000.0;
// Counted in T-states, so its length depends on the clock: 2.5 s at 2 MHz.
constexpr int SOUND_CLOSE_TSTATES = 5000000;
// A level held longer than this before a change is written as only this much sound, so a long
// silence does not become a long run of samples.
constexpr double SOUND_MAX_GAP_US = 20000.0;
constexpr double ORCH90_FLUSH_US = 250000.0;
constexpr double ORCH90_MAX_GAP_US = 300000.0;

// --- Module state ------------------------------------------------------------

char cassette_filename[TRS_PATH_MAX] = "";
std::FILE* cassette_file = nullptr;
// Byte offset in the tape file, header included. It is stale while the file is open; assert_state
// takes it from the file on closing.
int cassette_position = 0;
std::uint32_t cassette_format = DIRECT_FORMAT;
int cassette_state = CASSETTE_CLOSED;
int cassette_motor = 0;
int cassette_value = 0;
// The level the tape takes once cassette_delta T-states have passed since cassette_transition.
// cassette_value is the level until then.
int cassette_next = 0;
std::uint32_t cassette_delta = 0;
std::uint64_t cassette_transition = 0;
// What rounding added to the last interval, taken off the next one so that errors do not build up.
// The unit is T-states during playback and microseconds during recording and sound.
float cassette_roundoff_error = 0.0f;
int cassette_flipflop = 0;
// The last level that was not rest. It tells schedule_wakeup whether the next level is a new rise
// or fall, and supplies bit 0 of the port on models other than 1.
int cassette_lastnonzero = 0;
int cassette_transitionsout = 0;
// 0: no port write seen yet during playback; above 1: the T-state count of the first one; 1: the
// bit rate has been chosen from it.
std::uint64_t cassette_firstoutread = 0;
// In playback the byte being sent, or 0x100 for the padding byte after the last; in recording the
// bits gathered so far, newest lowest.
int cassette_byte = 0;
// In playback the bit being sent, from 7 down to 0; in recording the number of bits already
// gathered, 0 to 7.
int cassette_bitnumber = 0;
// In playback the step within the bit cell; in recording the state of the decoder in cas_record.
// The two meanings are unrelated, so the motor start clears it.
int cassette_pulsestate = 0;
// Index into pulse_shape: 0 for 500 baud, 1 for 1500, 2 for 250.
int cassette_speed = 0;
int cassette_sample_rate = 44100;
int cassette_noisefloor = 64;
float cassette_env = 127.0f;
float cassette_avg = 64.0f;
int wave_data_offset = 44;
int wave_datasize_offset = 40;
std::uint64_t last_sound = 0;
// The wav tape being played: channels and bytes per channel sample (the
// recorder writes 1 and 1).
int wave_channels = 1;
int wave_bytes = 1;

// Sound.
int soundDeviceOpen = 0;
int cassette_stereo = 0;
std::uint32_t cassette_silence = 0;
int cassette_afmt = AFMT_U8;
// The values now held on each channel, as unsigned samples with 128 at rest. They are written only
// when they change or are flushed, since their duration is not known before.
int orch90_left = 128;
int orch90_right = 128;

// Samples made since the last hand-over to the sink.
std::uint8_t pending_samples[4096];
std::size_t pending_count = 0;

// The clock in MHz is also the number of T-states per microsecond. t must not lie after the
// present count: the subtraction is unsigned and would wrap.
double now_us_since(std::uint64_t t) {
  return static_cast<double>(z80_state.t_count - t) / z80_state.clockMHz;
}

int us_to_tstates(double us) {
  return static_cast<int>(us * z80_state.clockMHz);
}

// For messages only. Format 0 is reported as out of range as well, although the table has an entry
// for it.
const char* name_of_format(std::uint32_t f) {
  return f < FORMATS && f > 0 ? format_name[f] : "out of range;";
}

// --- Sound output ------------------------------------------------------------

void sound_queue_flush() {
  if (pending_count == 0) return;
  // Turbo runs ahead of real time: its sound would only fill the ring.
  if (soundDeviceOpen && !timer_overclock) trs_host_sound.queue(pending_samples, pending_count);
  // Emptied even when nothing was queued, so samples made in turbo or with the device closed are
  // dropped and not played late.
  pending_count = 0;
}

void sound_close() {
  sound_queue_flush();
  if (soundDeviceOpen) trs_host_sound.close();
  soundDeviceOpen = 0;
}

// True only for the events that sound output schedules. Playback wake-ups and the motor's kickoff
// are not in the list, so cancel_own_event leaves those and other modules' events alone.
bool own_event_pending() {
  trs_event_func f = trs_event_scheduled();
  return f == transition_out || f == assert_state_void || f == orch90_flush;
}

void cancel_own_event() {
  if (own_event_pending()) trs_cancel_event();
}

// Writes the Orchestra-90 frames of the values held until now.
void orch90_write_frames(int left, int right) {
  double unit = 1000000.0 / cassette_sample_rate;
  double t = now_us_since(cassette_transition) - cassette_roundoff_error;
  if (t > ORCH90_MAX_GAP_US) t = ORCH90_MAX_GAP_US;
  // Rounds to the nearest frame. Unlike write_samples this may give none: a change sooner than
  // half a frame writes nothing, and the negative roundoff passes its time on to the next call.
  auto n = static_cast<long>(t / unit + 0.5);
  if (n < 0) n = 0;
  cassette_roundoff_error = static_cast<float>(n * unit - t);
  for (long i = 0; i < n; i++) {
    put_sample(static_cast<std::uint8_t>(left));
    put_sample(static_cast<std::uint8_t>(right));
  }
  sound_queue_flush();
  cassette_transition = last_sound = z80_state.t_count;
}

// --- Files --------------------------------------------------------------------

bool file_exists(const char* name) {
  struct stat st;
  return stat(name, &st) == 0;
}

void close_file() {
  if (cassette_file != nullptr) std::fclose(cassette_file);
  cassette_file = nullptr;
}

// id needs room for five bytes. A short read is terminated where it ended, so expect_id can
// compare and print it without looking at the result.
bool read_id(std::FILE* f, char id[5]) {
  std::size_t n = std::fread(id, 1, 4, f);
  id[n] = '\0';
  return n == 4;
}

bool expect_id(std::FILE* f, const char* want) {
  char got[5];
  read_id(f, got);
  if (std::strcmp(got, want) == 0) return true;
  error("unusable wav file: expected chunk id '%s', got '%s'", want, got);
  return false;
}

// Checks the header of a wav tape from the file's start. A recording must be
// the recorder's own form (8-bit mono PCM); playback also takes 16-bit and
// stereo tapes at 8-96 kHz. Sets the sample rate, the sample layout and the
// data offsets; 0, or -1 after saying why.
int parse_wav_header(std::FILE* f, bool for_writing) {
  std::uint32_t size = 0, rate = 0, byte_rate = 0, fmt_size = 0;
  int tag = 0, channels = 0, align = 0, bits = 0;
  if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
  if (!expect_id(f, "RIFF")) return -1;
  if (get_fourbyte(&size, f) < 0) {
    error("unusable wav file: expected chunk id '%s', got '%s'", "WAVE", "");
    return -1;
  }
  if (!expect_id(f, "WAVE") || !expect_id(f, "fmt ")) return -1;
  if (get_fourbyte(&fmt_size, f) < 0 || get_twobyte(&tag, f) < 0 || get_twobyte(&channels, f) < 0 ||
      get_fourbyte(&rate, f) < 0 || get_fourbyte(&byte_rate, f) < 0 || get_twobyte(&align, f) < 0 ||
      get_twobyte(&bits, f) < 0 || fmt_size < 16) {
    error("unusable wav file: the fmt chunk is cut short");
    return -1;
  }
  if (tag != 1) {
    error("unusable wav file: must be pcm");
    return -1;
  }
  if (for_writing) {
    if (channels != 1) {
      error("unusable wav file: must be mono");
      return -1;
    }
    if (align != 1) {
      error("unusable wav file: must be %d bytes/sample", 1);
      return -1;
    }
    if (bits != 8) {
      error("unusable wav file: must be %d bits/sample", 8);
      return -1;
    }
  } else {
    if (channels != 1 && channels != 2) {
      error("unusable wav file: must be mono or stereo");
      return -1;
    }
    if (bits != 8 && bits != 16) {
      error("unusable wav file: must be %d or %d bits/sample", 8, 16);
      return -1;
    }
    // One sample of all channels together: 16-bit stereo needs 2 * 16 / 8 = 4.
    if (align != channels * bits / 8) {
      error("unusable wav file: must be %d bytes/sample", channels * bits / 8);
      return -1;
    }
  }
  int lowest = for_writing ? CASSETTE_MIN_SAMPLE_RATE : 8000;
  if (rate < static_cast<std::uint32_t>(lowest) || rate > 96000) {
    error("unusable wav file: sample rate %u Hz is not from %d to %d Hz",
          static_cast<unsigned>(rate), lowest, 96000);
    return -1;
  }
  // Longer fmt chunks carry extra bytes after the 16 used here; with a size of 18, two are skipped
  // to reach the next chunk.
  if (fmt_size > 16 && std::fseek(f, static_cast<long>(fmt_size - 16), SEEK_CUR) != 0) return -1;
  if (!expect_id(f, "data")) return -1;
  // The module's variables change only from here on, after every check has passed, so a refused
  // tape leaves the rate, layout and offsets as they were.
  cassette_sample_rate = static_cast<int>(rate);
  wave_channels = channels;
  wave_bytes = bits / 8;
  // The file now stands just after the "data" id, at the size field that assert_state fills in
  // after recording. With a 16-byte fmt chunk this is 40 and the samples start at 44.
  wave_datasize_offset = static_cast<int>(std::ftell(f));
  wave_data_offset = wave_datasize_offset + 4;
  // A rewound tape has position 0; this moves it past the header so that the header is neither
  // played nor overwritten.
  if (cassette_position < wave_data_offset) cassette_position = wave_data_offset;
  return 0;
}

// One sample of the wav tape mixed to mono as an unsigned 8-bit value, or
// -1 at its end.
int read_wav_sample() {
  int sum = 0;
  for (int ch = 0; ch < wave_channels; ch++) {
    if (wave_bytes == 1) {
      int c = std::fgetc(cassette_file);
      if (c == EOF) return -1;
      sum += c - 128;
    } else {
      int v = 0;
      if (get_twobyte(&v, cassette_file) < 0) return -1;
      // Keeps the signed high byte: 0x4000 becomes 64, which returns as 192 on a mono tape.
      sum += static_cast<std::int16_t>(v) >> 8;
    }
  }
  // Averaged around zero, then moved back to unsigned. Stereo samples 200 and 100 give (72 - 28) /
  // 2 + 128 = 150.
  return sum / wave_channels + 128;
}

// --- Device state ----------------------------------------------------------------

int assert_state(int new_state) {
  // Returns 1 if the state already holds, 0 after a change and -1 on failure, so callers test for
  // a negative result. This early exit makes it cheap to call on every port access.
  if (cassette_state == new_state) return 1;
  // A failure sticks until the state is closed, by the motor stopping or a reset, so a program
  // polling the port does not repeat the error message at each access.
  if (cassette_state == CASSETTE_FAILED && new_state != CASSETTE_CLOSED) return -1;

  // Writes out the values still held. The call comes back into assert_state with the state
  // unchanged and returns at the first test, so it does not recurse further.
  if (cassette_state == CASSETTE_ORCH90) trs_orch90_out(0, FLUSH);
  if (cassette_state == CASSETTE_SOUND || cassette_state == CASSETTE_ORCH90) {
    // A flush or close left pending for the sound would act on the tape.
    cancel_own_event();
  }
  if (cassette_state != CASSETTE_CLOSED && cassette_state != CASSETTE_FAILED) {
    if (cassette_format == DIRECT_FORMAT) {
      sound_close();
      cassette_position = 0;
    } else if (cassette_file != nullptr) {
      cassette_position = static_cast<int>(std::ftell(cassette_file));
      // The lengths are known only now. After one second at 44100 Hz from an empty tape the
      // position is 44144, so the RIFF size is 44136 and the data size 44100. The position was
      // read above because these seeks move the file.
      if (cassette_format == WAV_FORMAT && cassette_state == CASSETTE_WRITING) {
        bool ok =
            std::fseek(cassette_file, 4, SEEK_SET) == 0 &&
            put_fourbyte(static_cast<std::uint32_t>(cassette_position - 8), cassette_file) == 0 &&
            std::fseek(cassette_file, wave_datasize_offset, SEEK_SET) == 0 &&
            put_fourbyte(static_cast<std::uint32_t>(cassette_position - wave_data_offset),
                         cassette_file) == 0;
        if (!ok || std::fflush(cassette_file) != 0) {
          error("couldn't write '%s': %s", cassette_filename, std::strerror(errno));
        }
      }
      close_file();
    }
    cassette_stereo = 0;
    cassette_afmt = AFMT_U8;
  }

  switch (new_state) {
    case CASSETTE_READING: {
      if (cassette_filename[0] == '\0') {
        error("no cassette inserted");
        cassette_state = CASSETTE_FAILED;
        return -1;
      }
      cassette_file = trs_fopen_regular(cassette_filename, "rb");
      if (cassette_file == nullptr) {
        error("couldn't read '%s': %s", cassette_filename, trs_file_error());
        cassette_state = CASSETTE_FAILED;
        return -1;
      }
      // The header check also sets the sample rate and layout that fetch_wav needs. A tape that
      // fails it is taken out of the drive, so the next start reports an empty drive instead.
      if (cassette_format == WAV_FORMAT && parse_wav_header(cassette_file, false) < 0) {
        error("removed unusable wav file '%s'", cassette_filename);
        cassette_filename[0] = '\0';
        close_file();
        cassette_state = CASSETTE_FAILED;
        return -1;
      }
      std::fseek(cassette_file, cassette_position, SEEK_SET);
      break;
    }
    case CASSETTE_SOUND:
    case CASSETTE_ORCH90:
      cassette_format = DIRECT_FORMAT;
      cassette_filename[0] = '\0';
      [[fallthrough]];
    case CASSETTE_WRITING:
      if (cassette_format == DIRECT_FORMAT) {
        if (set_audio_format(new_state) < 0) {
          error("couldn't set SDL audio format");
          cassette_state = CASSETTE_FAILED;
          return -1;
        }
        break;
      }
      if (cassette_filename[0] == '\0') {
        error("no cassette inserted");
        cassette_state = CASSETTE_FAILED;
        return -1;
      }
      // Tested before the file is opened; a file that does not exist yet counts as writable.
      if (trs_cass_getwriteprotect()) {
        error("couldn't write '%s': %s", cassette_filename, "write-protected");
        cassette_state = CASSETTE_FAILED;
        return -1;
      }
      if (cassette_format == WAV_FORMAT) {
        if (file_exists(cassette_filename)) {
          // An existing tape is opened for update, since "wb" would cut it to nothing and
          // recording may begin in the middle. The rate then comes from its header, not from the
          // default.
          cassette_file = trs_fopen_regular(cassette_filename, "rb+");
          if (cassette_file != nullptr && parse_wav_header(cassette_file, true) < 0) {
            close_file();
            cassette_state = CASSETTE_FAILED;
            return -1;
          }
        } else {
          cassette_file = trs_fopen_regular(cassette_filename, "wb");
          if (cassette_file != nullptr) {
            cassette_sample_rate = cassette_default_sample_rate;
            if (create_wav_header(cassette_file) < 0) {
              error("couldn't write '%s': %s", cassette_filename, std::strerror(errno));
              close_file();
              cassette_state = CASSETTE_FAILED;
              return -1;
            }
          }
        }
      } else if (cassette_format == CAS_FORMAT || cassette_format == CPT_FORMAT ||
                 cassette_format == DEBUG_FORMAT) {
        cassette_file = file_exists(cassette_filename) ? trs_fopen_regular(cassette_filename, "rb+")
                                                       : trs_fopen_regular(cassette_filename, "wb");
      } else {
        error("output format '%s' not implemented", name_of_format(cassette_format));
        cassette_state = CASSETTE_FAILED;
        return -1;
      }
      if (cassette_file == nullptr) {
        error("couldn't write '%s': %s", cassette_filename, trs_file_error());
        cassette_state = CASSETTE_FAILED;
        return -1;
      }
      // Needed after the header was read or written, and to resume where the tape last stopped.
      std::fseek(cassette_file, cassette_position, SEEK_SET);
      break;
    default: break;
  }
  // Set only after the file or device is open; each failure above has stored CASSETTE_FAILED and
  // returned.
  cassette_state = new_state;
  return 0;
}

// --- Playback ----------------------------------------------------------------------

// The next transition of the tape: its wait in µs and the level after it;
// false at the end of the tape.
bool fetch_cas(double* wait, int* next) {
  // A new bit is taken only at the start of a cell. When bit 0 has been sent the number falls to
  // -1 and the next byte is read.
  if (cassette_pulsestate == 0) {
    cassette_bitnumber--;
    if (cassette_bitnumber < 0) {
      int c = std::fgetc(cassette_file);
      if (c == EOF) {
        // The padding byte has been sent already, so this is the end. 0x100 cannot come from the
        // file, and its low eight bits give eight 0 cells.
        if (cassette_byte == 0x100) return false;
        c = 0x100;  // one padding byte of zeros after the last
      }
      cassette_byte = c;
      cassette_bitnumber = 7;
    }
  }
  int bit = (cassette_byte >> cassette_bitnumber) & 1;
  const pulse_step* cell = pulse_shape[cassette_speed][bit];
  // A position past the end of this cell (a loaded state's) starts a cell.
  if (cell[cassette_pulsestate].level < 0) cassette_pulsestate = 0;
  *wait = cell[cassette_pulsestate].wait_us;
  *next = cell[cassette_pulsestate].level;
  cassette_pulsestate++;
  if (cell[cassette_pulsestate].level < 0) {
    cassette_pulsestate = 0;
    // The extra time goes on the last step of each of the sync byte's eight cells, not once per
    // byte.
    if (cassette_speed == 0 && cassette_byte == SYNC_BYTE) *wait += SYNC_EXTRA_US;
  }
  return true;
}

bool fetch_cpt(double* wait, int* next) {
  int w = 0;
  if (get_twobyte(&w, cassette_file) < 0) return false;
  // Short form: the wait in the upper 14 bits and the level in the lower two. 0x0202 is 128 µs,
  // then low (2).
  if (w != 0xFFFF) {
    *wait = w >> 2;
    *next = w & 3;
    return true;
  }
  // After the 0xFFFF marker come the level as one byte and the wait as four, for waits too long
  // for the short form.
  int level = std::fgetc(cassette_file);
  std::uint32_t us = 0;
  if (level == EOF || get_fourbyte(&us, cassette_file) < 0) return false;
  *wait = us;
  *next = level & 3;
  return true;
}

bool fetch_debug(double* wait, int* next) {
  int level = 0;
  unsigned long us = 0;
  if (std::fscanf(cassette_file, "%d %lu\n", &level, &us) != 2) return false;
  *wait = static_cast<double>(us);
  *next = level & 3;
  return true;
}

// The dead zone around the middle widens with the noise floor. At 64, samples above 191 are high,
// those up to 63 low, the rest is rest; at 2 the bounds are 129 and 125.
int classify(int sample) {
  if (sample > cassette_noisefloor + 127) return LEVEL_HIGH;
  if (sample <= 127 - cassette_noisefloor) return LEVEL_LOW;
  return LEVEL_REST;
}

// Consumes samples until the level differs from the current one and returns the time they took. If
// the file ends first, what was read is still returned, and the next call reports the end.
bool fetch_wav(double* wait, int* next) {
  long n = 0;
  int level = cassette_value;
  // About 10 ms: 442 samples at 44100 Hz. A longer steady stretch is returned in pieces with an
  // unchanged level, so one call never reads through a long silence.
  const long limit = cassette_sample_rate / 100 + 1;
  for (;;) {
    int s = read_wav_sample();
    if (s < 0) {
      if (n == 0) return false;
      break;
    }
    n++;
    if (cassette_speed == 1) {
      cassette_noisefloor = 2;
    } else {
      float a = static_cast<float>(std::abs(s - 127));
      if (a > 1) cassette_avg = (cassette_avg * 99 + a) / 100;
      // The envelope rises fast and decays slowly: from 100, a deviation of 110 lifts it to 109,
      // while one of 50 lowers it only to 99.5. Deviations up to 10 do not lower it, so gaps do
      // not wear it away.
      if (a > cassette_env) {
        cassette_env = (cassette_env + 9 * a) / 10;
      } else if (a > 10) {
        cassette_env = (cassette_env * 99 + a) / 100;
      }
      // Halfway between the loudness envelope and the running average, so the thresholds follow
      // the volume of the recording.
      cassette_noisefloor = static_cast<int>((cassette_env + cassette_avg) / 2);
    }
    level = classify(s);
    if (level != cassette_value || z80_state.nmi || n > limit) break;
  }
  *next = level;
  *wait = static_cast<double>(n) * 1000000.0 / cassette_sample_rate;
  return true;
}

bool fetch(double* wait, int* next) {
  switch (cassette_format) {
    case CAS_FORMAT: return fetch_cas(wait, next);
    case CPT_FORMAT: return fetch_cpt(wait, next);
    case DEBUG_FORMAT: return fetch_debug(wait, next);
    case WAV_FORMAT: return fetch_wav(wait, next);
    default:
      error("input format '%s' not implemented", name_of_format(cassette_format));
      return false;
  }
}

void schedule_wakeup() {
  if (cassette_delta == NO_TRANSITION) return;
  std::uint64_t due = cassette_transition + cassette_delta;
  // A transition already due gets a countdown of 0; subtracting directly would wrap.
  int countdown = due > z80_state.t_count ? static_cast<int>(due - z80_state.t_count) : 0;
  // Only a change of polarity raises an interrupt. A rest, or a repeat of the last polarity,
  // schedules a plain update that moves the tape on and plans the next wake-up.
  if (cassette_next == LEVEL_LOW && cassette_lastnonzero != LEVEL_LOW) {
    trs_schedule_event(trs_cassette_fall_interrupt, 1, countdown);
  } else if (cassette_next == LEVEL_HIGH && cassette_lastnonzero != LEVEL_HIGH) {
    trs_schedule_event(trs_cassette_rise_interrupt, 1, countdown);
  } else {
    trs_schedule_event(trs_cassette_update, 0, countdown);
  }
}

// --- Recording ------------------------------------------------------------------------

void cas_bit(int bit) {
  cassette_byte = ((cassette_byte << 1) | bit) & 0xFF;
  if (++cassette_bitnumber == 8) {
    std::fputc(cassette_byte, cassette_file);
    cassette_byte = 0;
    cassette_bitnumber = 0;
  }
}

// Decodes the output pulses back into bits; t is the time since the last
// output transition.
void cas_record(int from, int to, double t) {
  // State 0 waits for the end of a pulse. Low to rest means separate pulses (500 or 250 baud,
  // states 1, 2 and 4 to 6); low straight to high means the 1500 baud square wave (state 3).
  // States 3 to 6 do not lead back to 0, so once one of those speeds is recognised it holds until
  // the motor restarts.
  switch (cassette_pulsestate) {
    case 0:
      if (from == LEVEL_LOW && to == LEVEL_REST) cassette_pulsestate = 1;
      if (from == LEVEL_LOW && to == LEVEL_HIGH) cassette_pulsestate = 3;
      break;
    case 1:
      if (from == LEVEL_REST && to == LEVEL_HIGH) {
        // The rest after a clock pulse tells the bit. In this module's own cells it is 748 µs
        // before a 1 and 1871 for a 0 at 500 baud, and 3568 for a 0 at 250 baud, which is how the
        // slower speed is recognised.
        if (t > 2500) {
          cas_bit(0);
          cassette_pulsestate = 4;
        } else if (t <= 1250) {
          cas_bit(1);
          // The pulse just begun was the data pulse of a 1. State 2 waits for its end so that it
          // is not taken for the next clock pulse.
          cassette_pulsestate = 2;
        } else {
          cas_bit(0);
          cassette_pulsestate = 0;
        }
      }
      break;
    case 2:
      if (from == LEVEL_LOW && to == LEVEL_REST) cassette_pulsestate = 0;
      break;
    case 3:
      // 282 is halfway between the 188 µs high half of a 1 and the 376 µs of a 0.
      if (from == LEVEL_HIGH && to == LEVEL_LOW) cas_bit(t < 282 ? 1 : 0);
      break;
    case 4:
      if (from == LEVEL_LOW && to == LEVEL_REST) cassette_pulsestate = 5;
      break;
    case 5:
      if (from == LEVEL_REST && to == LEVEL_HIGH) {
        // At 250 baud a 1 has its data pulse after 1673 µs, a 0 none for 3568, so 2500 separates
        // them.
        if (t > 2500) {
          cas_bit(0);
          cassette_pulsestate = 4;
        } else {
          cas_bit(1);
          cassette_pulsestate = 6;
        }
      }
      break;
    case 6:
      if (from == LEVEL_LOW && to == LEVEL_REST) cassette_pulsestate = 4;
      break;
    default: break;
  }
}

void write_samples(double t) {
  double unit = 1000000.0 / cassette_sample_rate;
  // Writes the level that has just ended. At 44100 Hz a sample is 22.68 µs, so 100 µs gives 4
  // samples (90.7 µs) and a roundoff of -9.3, which lengthens the next interval by that much.
  auto n = static_cast<long>(t / unit + 0.5);
  std::uint8_t s = value_to_sample[cassette_value & 3];
  if (n <= 0) {
    // Even the shortest pulse gets one sample, so that it does not vanish; the time borrowed
    // shortens the next interval.
    n = 1;
    cassette_roundoff_error = static_cast<float>(unit - t);
  } else {
    cassette_roundoff_error = static_cast<float>(n * unit - t);
  }
  for (long i = 0; i < n; i++) {
    if (cassette_format == WAV_FORMAT) {
      std::fputc(s, cassette_file);
    } else {
      put_sample(s);
      if (cassette_stereo) put_sample(s);
    }
  }
  sound_queue_flush();
}

}  // namespace

// --- Interface -------------------------------------------------------------------------

void transition_out(int value) {
  // Counted before the test for a repeated level. trs_cassette_in lets the port switch to reading
  // only while this is at most 1.
  cassette_transitionsout++;
  const bool flush = value == FLUSH;
  if (!flush && value == cassette_value) return;
  double t = now_us_since(cassette_transition) - cassette_roundoff_error;
  switch (cassette_format) {
    case CPT_FORMAT:
    case DEBUG_FORMAT: {
      if (flush || cassette_file == nullptr) return;
      double d = std::trunc(t + 0.5);
      cassette_roundoff_error = static_cast<float>(d - t);
      auto du = static_cast<std::uint32_t>(d < 0 ? 0 : d);
      if (cassette_format == DEBUG_FORMAT) {
        std::fprintf(cassette_file, "%d %lu\n", value, static_cast<unsigned long>(du));
      } else if (du < 0x3FFF) {
        put_twobyte(static_cast<int>((du << 2) | static_cast<std::uint32_t>(value)), cassette_file);
      } else {
        put_twobyte(0xFFFF, cassette_file);
        std::fputc(value, cassette_file);
        put_fourbyte(du, cassette_file);
      }
      break;
    }
    case WAV_FORMAT:
    case DIRECT_FORMAT:
      if (cassette_format == WAV_FORMAT && cassette_file == nullptr) return;
      if (cassette_state == CASSETTE_SOUND) {
        if (t > SOUND_MAX_GAP_US) {
          t = SOUND_MAX_GAP_US;
          cassette_roundoff_error = 0.0f;
        }
        cancel_own_event();
      }
      write_samples(t);
      if (cassette_state == CASSETTE_SOUND) {
        if (flush) {
          // Sound ends in two stages: a quiet spell first flushes the held level, and the flush
          // then schedules the closing of the device. A new level in between cancels whichever is
          // pending.
          trs_schedule_event(assert_state_void, CASSETTE_CLOSED, SOUND_CLOSE_TSTATES);
        } else {
          trs_schedule_event(transition_out, FLUSH, us_to_tstates(SOUND_FLUSH_US));
        }
      }
      if (flush) {
        // The level goes on after a flush, so only the time moves; the next change then writes
        // just what follows.
        cassette_transition = z80_state.t_count;
        return;
      }
      break;
    case CAS_FORMAT:
      if (cassette_file == nullptr) return;
      if (flush) {
        if (cassette_bitnumber > 0) {
          // Fills the last byte with zeros on the right: the three bits 101 are written as 0xA0.
          std::fputc((cassette_byte << (8 - cassette_bitnumber)) & 0xFF, cassette_file);
          cassette_byte = 0;
          cassette_bitnumber = 0;
        }
        return;
      }
      cas_record(cassette_value, value, t);
      break;
    default: return;
  }
  // Reached only by real level changes. The level is updated last because the cases above write
  // out the one that has just ended.
  cassette_transition = last_sound = z80_state.t_count;
  cassette_value = value;
}

// Gives assert_state the signature of a scheduler event. Its address also marks the event as the
// module's own in own_event_pending.
void assert_state_void(int new_state) {
  assert_state(new_state);
}

void trs_cassette_insert(const char* filename) {
  std::snprintf(cassette_filename, sizeof cassette_filename, "%s", filename);
  std::size_t len = std::strlen(cassette_filename);
  // The type is decided by the last three characters in either case, without looking for a dot.
  // Anything that is not cpt or wav, including a name shorter than three, is a cas tape.
  const char* ext = len >= 3 ? cassette_filename + len - 3 : "";
  if (strcasecmp(ext, "cpt") == 0) {
    cassette_format = CPT_FORMAT;
    cassette_position = 0;
  } else if (strcasecmp(ext, "wav") == 0) {
    cassette_format = WAV_FORMAT;
    wave_data_offset = 44;
    wave_datasize_offset = 40;
    cassette_position = wave_data_offset;
  } else {
    cassette_format = CAS_FORMAT;
    cassette_position = 0;
  }
}

void trs_cassette_remove() {
  cassette_filename[0] = '\0';
  cassette_position = 0;
  cassette_format = DIRECT_FORMAT;
}

const char* trs_cassette_getfilename() {
  return cassette_filename;
}

int trs_cass_getwriteprotect() {
  struct stat st;
  if (cassette_filename[0] == '\0' || stat(cassette_filename, &st) != 0) return 0;
  // Looks at the owner's write bit only. An empty drive or a missing file has returned 0 above, so
  // a new tape can be recorded.
  return (st.st_mode & S_IWUSR) == 0 ? 1 : 0;
}

int trs_get_cassette_length() {
  struct stat st;
  if (cassette_filename[0] == '\0' || stat(cassette_filename, &st) != 0) return 0;
  return static_cast<int>(st.st_size);
}

int trs_get_cassette_position() {
  return cassette_filename[0] == '\0' ? 0 : cassette_position;
}

void trs_set_cassette_position(int pos) {
  cassette_position = pos;
}

int trs_cassette_state() {
  return cassette_state;
}

std::uint32_t trs_cassette_format() {
  return cassette_format;
}

void trs_cassette_set_format(std::uint32_t format) {
  cassette_format = format;
}

void trs_cassette_motor(int value) {
  if (value && !cassette_motor) {
    cassette_motor = 1;
    // Tape time starts now. With a delta of 0 and the next level at rest, the first update fetches
    // from the tape at once.
    cassette_transition = z80_state.t_count;
    cassette_value = cassette_next = 0;
    cassette_delta = 0;
    cassette_flipflop = 0;
    cassette_byte = 0;
    cassette_bitnumber = 0;
    cassette_pulsestate = 0;
    cassette_speed = 0;
    cassette_roundoff_error = 0.0f;
    cassette_firstoutread = 0;
    cassette_transitionsout = 0;
    cassette_avg = 64.0f;
    cassette_env = 127.0f;
    cassette_noisefloor = 64;
    // If the program has not touched the port after a second, trs_cassette_kickoff assumes it
    // waits for the interrupts of the 1500 baud mode.
    if (trs_model != 1) trs_schedule_event(trs_cassette_kickoff, 0, us_to_tstates(1000000.0));
  } else if (!value && cassette_motor) {
    // Must come before the close, which shuts the file: the flush writes the final level of a wav
    // tape or the unfinished byte of a cas tape.
    if (cassette_state == CASSETTE_WRITING) transition_out(FLUSH);
    assert_state(CASSETTE_CLOSED);
    cassette_motor = 0;
  }
}

void trs_cassette_kickoff(int) {
  // A state still closed means that neither reading nor writing has begun since the motor started.
  if (cassette_motor && cassette_state == CASSETTE_CLOSED && trs_cassette_interrupts_enabled()) {
    cassette_speed = 1;
    cassette_transition = z80_state.t_count;
    trs_cassette_fall_interrupt(1);
    trs_cassette_rise_interrupt(1);
  }
}

void trs_cassette_out(int value) {
  if (cassette_motor) {
    if (cassette_state == CASSETTE_READING) {
      // Brings the tape up to the present first; clearing the flip-flop before that would let an
      // older pulse set it again.
      trs_cassette_update(0);
      cassette_flipflop = 0;
      // The values 0 and 1 have meanings of their own in this variable, so a very early count is
      // raised to 2.
      if (cassette_firstoutread == 0)
        cassette_firstoutread = z80_state.t_count < 2 ? 2 : z80_state.t_count;
      return;
    }
    if (value != cassette_value) {
      if (assert_state(CASSETTE_WRITING) < 0) return;
      transition_out(value);
    }
    return;
  }
  // With the motor off the port makes sound. A 0 alone does not open the device, but it does end a
  // level once sound is playing.
  if (trs_sound && (cassette_state == CASSETTE_SOUND || value != 0)) {
    if (assert_state(CASSETTE_SOUND) < 0) return;
    transition_out(value);
  }
}

int trs_cassette_in() {
  // A program that has written more than one transition is recording, and its reads of the port
  // must not turn the tape to playback.
  if (cassette_motor && cassette_transitionsout <= 1) assert_state(CASSETTE_READING);
  if (cassette_firstoutread > 1) {
    // The time from the first write that cleared the flip-flop to the next read tells the
    // program's bit rate: over 1200 µs means 250 baud, otherwise 500. It is measured once per
    // motor start.
    cassette_speed = now_us_since(cassette_firstoutread) > 1200.0 ? 2 : 0;
    cassette_firstoutread = 1;
  }
  trs_cassette_clear_interrupts();
  trs_cassette_update(0);
  if (trs_model == 1) return cassette_flipflop;
  return cassette_flipflop | (cassette_lastnonzero == LEVEL_HIGH ? 1 : 0);
}

void trs_cassette_update(int) {
  if (!cassette_motor || cassette_state == CASSETTE_WRITING) return;
  if (assert_state(CASSETTE_READING) < 0) return;
  bool played = false;
  for (;;) {
    // The next level is not due yet. At 1500 baud the program waits for interrupts instead of
    // polling, so a wake-up is scheduled if the tape moved.
    if (cassette_delta == NO_TRANSITION ||
        z80_state.t_count - cassette_transition < cassette_delta) {
      if (cassette_speed == 1 && played) schedule_wakeup();
      return;
    }
    // Adds the planned wait and does not take the present time, so a late call causes no drift.
    // The loop then catches up on every transition missed since the last call.
    cassette_transition += cassette_delta;
    if (cassette_next == LEVEL_REST || cassette_next == 3) {
      cassette_value = LEVEL_REST;
    } else {
      // Only a rise from rest sets the flip-flop; it stays set until a port write clears it, so a
      // slow reader still sees a short pulse.
      if (cassette_value == LEVEL_REST && cassette_next == LEVEL_HIGH) cassette_flipflop = 0x80;
      cassette_value = cassette_lastnonzero = cassette_next;
    }
    played = true;
    double wait = 0;
    int next = 0;
    if (cassette_file != nullptr && fetch(&wait, &next)) {
      // At 1.77 MHz a wait of 128 µs is 226.56 T-states: the delta becomes 227 and the roundoff
      // 0.44, which is taken off the next wait.
      double x = wait * z80_state.clockMHz - cassette_roundoff_error;
      double d = std::trunc(x + 0.5);
      if (d < 0) d = 0;
      if (d >= NO_TRANSITION) d = NO_TRANSITION - 1.0;
      cassette_delta = static_cast<std::uint32_t>(d);
      cassette_roundoff_error = static_cast<float>(d - x);
      cassette_next = next;
    } else {
      cassette_delta = NO_TRANSITION;
    }
    if (z80_state.nmi) return;
  }
}

void trs_cassette_reset() {
  assert_state(CASSETTE_CLOSED);
  // The reset clears the port latch that holds the relay.
  cassette_motor = 0;
}

int create_wav_header(FILE* file) {
  // Writes the 44-byte header of an 8-bit mono tape. Both size fields are 0 until assert_state
  // fills them in on closing; the byte rate equals the sample rate because a sample is one byte.
  wave_datasize_offset = 40;
  wave_data_offset = 44;
  if (cassette_position < wave_data_offset) cassette_position = wave_data_offset;
  int rate = cassette_default_sample_rate;
  bool ok = std::fputs("RIFF", file) >= 0 && put_fourbyte(0, file) == 0 &&
            std::fputs("WAVEfmt ", file) >= 0 && put_fourbyte(16, file) == 0 &&
            put_twobyte(1, file) == 0 && put_twobyte(1, file) == 0 &&
            put_fourbyte(static_cast<std::uint32_t>(rate), file) == 0 &&
            put_fourbyte(static_cast<std::uint32_t>(rate), file) == 0 &&
            put_twobyte(1, file) == 0 && put_twobyte(8, file) == 0 &&
            std::fputs("data", file) >= 0 && put_fourbyte(0, file) == 0;
  return ok && std::fflush(file) == 0 ? 0 : -1;
}

// Low byte first whatever the host's byte order. At the end of the file *p is left unchanged, as
// it is in get_fourbyte.
int get_twobyte(int* p, FILE* f) {
  int lo = std::fgetc(f);
  if (lo == EOF) return -1;
  int hi = std::fgetc(f);
  if (hi == EOF) return -1;
  *p = lo | (hi << 8);
  return 0;
}

int get_fourbyte(std::uint32_t* p, FILE* f) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    int c = std::fgetc(f);
    if (c == EOF) return -1;
    v |= static_cast<std::uint32_t>(c) << (8 * i);
  }
  *p = v;
  return 0;
}

int put_twobyte(int n, FILE* f) {
  if (std::fputc(n & 0xFF, f) == EOF) return -1;
  if (std::fputc((n >> 8) & 0xFF, f) == EOF) return -1;
  return 0;
}

int put_fourbyte(std::uint32_t n, FILE* f) {
  for (int i = 0; i < 4; i++) {
    if (std::fputc(static_cast<int>((n >> (8 * i)) & 0xFF), f) == EOF) return -1;
  }
  return 0;
}

// --- Sound ---------------------------------------------------------------------------

void trs_sound_out(int value) {
  if (!trs_sound || cassette_motor) return;
  if (assert_state(CASSETTE_SOUND) < 0) return;
  // Swings between high and low, not between rest and high as a tape pulse may.
  transition_out(value ? LEVEL_HIGH : LEVEL_LOW);
}

void trs_orch90_out(int channels, int value) {
  // Muted like the one-bit sound; a flush still ends what is playing.
  if (cassette_motor || (!trs_sound && value != FLUSH)) return;
  if (assert_state(CASSETTE_ORCH90) < 0) return;
  const bool flush = value == FLUSH;
  // Bit 0 of channels selects left and bit 1 right. The value is signed, and flipping the top bit
  // makes it unsigned: 0 becomes 128 and -128 becomes 0. A channel that is not selected keeps its
  // value.
  int left = (channels & 1) ? ((value ^ 0x80) & 0xFF) : orch90_left;
  int right = (channels & 2) ? ((value ^ 0x80) & 0xFF) : orch90_right;
  if (!flush && left == orch90_left && right == orch90_right) return;
  // Writes the old values for the time they were held; the new ones take effect below, and their
  // frames follow at the next change or flush.
  orch90_write_frames(orch90_left, orch90_right);
  cancel_own_event();
  if (flush) {
    trs_schedule_event(assert_state_void, CASSETTE_CLOSED, SOUND_CLOSE_TSTATES);
  } else {
    trs_schedule_event(orch90_flush, 0, us_to_tstates(ORCH90_FLUSH_US));
  }
  orch90_left = left;
  orch90_right = right;
}

void orch90_flush(int) {
  trs_orch90_out(0, FLUSH);
}

int set_audio_format(int state) {
  // Samples still pending are handed over in the old format before it changes.
  sound_close();
  cassette_sample_rate = cassette_default_sample_rate;
  const int channels = state == CASSETTE_ORCH90 ? 2 : 1;
  if (trs_host_sound.open(cassette_sample_rate, channels, 16) != 0) {
    // Stored here too because cassette_commit calls this without going through assert_state.
    cassette_state = CASSETTE_FAILED;
    return -1;
  }
  soundDeviceOpen = 1;
  cassette_stereo = channels == 2;
  cassette_silence = 0;
  cassette_afmt = AFMT_S16_LE;
  return 0;
}

void put_sample(std::uint8_t s) {
  if (cassette_afmt != AFMT_S16_LE && cassette_afmt != AFMT_U8) {
    error("sample format 0x%x not supported", static_cast<unsigned>(cassette_afmt));
    return;
  }
  // Leaves room for the two bytes of a 16-bit sample, so a sample is never split between two
  // hand-overs.
  if (pending_count + 2 > sizeof pending_samples) sound_queue_flush();
  if (cassette_afmt == AFMT_U8) {
    pending_samples[pending_count++] = s;
  } else {
    // Little-endian signed 16-bit with the sample in the high byte: 0xFE becomes 0x7E00 (32256)
    // and 0x00 becomes 0x8000 (-32768).
    pending_samples[pending_count++] = 0x00;
    pending_samples[pending_count++] = static_cast<std::uint8_t>(s ^ 0x80);
  }
}

// --- State file ----------------------------------------------------------------------

namespace {

// Whether the audio device was open when the state was saved, for the commit.
int loaded_device_open = 0;

// The section came with version 5: an older file leaves the drive empty and
// the device closed, and the sample rates as the user set them.
void cassette_fields(state_io& io) {
  constexpr state_since v5 = {5, 0};
  constexpr state_since v5_direct = {5, DIRECT_FORMAT};
  constexpr state_since v5_rate = {5, 0, true};
  constexpr state_since v5_afmt = {5, AFMT_U8};
  constexpr state_since v5_orch = {5, 128};
  state_name(io, "filename", cassette_filename, v5);
  // While the tape is open the position is the file's own; the variable only
  // catches up when it is closed.
  const int position =
      cassette_file != nullptr ? static_cast<int>(std::ftell(cassette_file)) : cassette_position;
  // Saves the file's position but loads into the variable, from which assert_state seeks when the
  // commit reopens the tape.
  state_value(io, "position", &cassette_position, position, {0, 0x7FFFFFFF}, v5);
  state_field(io, "format", &cassette_format, 1, {CAS_FORMAT, DEBUG_FORMAT}, v5_direct);
  state_field(io, "state", &cassette_state, 1, {CASSETTE_CLOSED, CASSETTE_FAILED}, v5);
  state_field(io, "motor", &cassette_motor, 1, {0, 1}, v5);
  state_field(io, "avg", &cassette_avg, 0.0, 1000.0, {5, 64});
  state_field(io, "env", &cassette_env, 0.0, 1000.0, {5, 127});
  state_field(io, "noisefloor", &cassette_noisefloor, 1, {0, 1000}, {5, 64});
  state_field(io, "sample_rate", &cassette_sample_rate, 1, {8000, 96000}, v5_rate);
  state_field(io, "default_sample_rate", &cassette_default_sample_rate, 1,
              {CASSETTE_MIN_SAMPLE_RATE, CASSETTE_MAX_SAMPLE_RATE}, v5_rate);
  state_field(io, "stereo", &cassette_stereo, 1, {0, 1}, v5);
  state_field(io, "silence", &cassette_silence, 1, {0, 255}, v5);
  const int afmt = state_field(io, "afmt", &cassette_afmt, 1, {}, v5_afmt);
  state_check(io, afmt == AFMT_U8 || afmt == AFMT_S16_LE, "afmt");
  state_field(io, "last_sound", &last_sound, 1, v5);
  state_field(io, "transition", &cassette_transition, 1, v5);
  state_field(io, "firstoutread", &cassette_firstoutread, 1, v5);
  state_field(io, "value", &cassette_value, 1, {0, 3}, v5);
  state_field(io, "next", &cassette_next, 1, {0, 3}, v5);
  const int flipflop = state_field(io, "flipflop", &cassette_flipflop, 1, {0, 0x80}, v5);
  state_check(io, flipflop == 0 || flipflop == 0x80, "flipflop");
  state_field(io, "lastnonzero", &cassette_lastnonzero, 1, {0, 3}, v5);
  state_field(io, "transitionsout", &cassette_transitionsout, 1, {}, v5);
  state_field(io, "delta", &cassette_delta, 1, {}, v5);
  state_field(io, "roundoff_error", &cassette_roundoff_error, -1e7, 1e7, v5);
  state_field(io, "byte", &cassette_byte, 1, {0, 0x100}, v5);
  // Playback leaves -1 only at the end of the tape, between two cells.
  const int bitnumber = state_field(io, "bitnumber", &cassette_bitnumber, 1, {-1, 7}, v5);
  const int pulsestate = state_field(io, "pulsestate", &cassette_pulsestate, 1, {0, 7}, v5);
  // In the middle of a cell fetch_cas shifts by the bit number without reading a byte first, so -1
  // is allowed only where a new byte comes next.
  state_check(io, bitnumber >= 0 || pulsestate == 0, "pulsestate");
  state_field(io, "speed", &cassette_speed, 1, {0, 2}, v5);
  state_field(io, "orch90_left", &orch90_left, 1, {0, 255}, v5_orch);
  state_field(io, "orch90_right", &orch90_right, 1, {0, 255}, v5_orch);
  // Kept apart from soundDeviceOpen, which describes the real device and must stay true to it
  // until the commit has closed it.
  state_value(io, "soundDeviceOpen", &loaded_device_open, soundDeviceOpen, {0, 1}, v5);
}

// The state holds the tape's name and position, not its open file: the file
// is opened again where the state left it, and the audio device is opened
// for the loaded state when it was open then. The sound ring starts empty.
void cassette_commit() {
  // The loaded state is set aside, and CLOSED stored below, because the file and device still
  // belong to the earlier session. Otherwise assert_state would find the wanted state already in
  // force and open nothing, or would replace the loaded position while closing.
  const int loaded = cassette_state;
  close_file();
  sound_close();
  pending_count = 0;
  trs_sound_ring_clear();
  cassette_state = CASSETTE_CLOSED;
  const bool direct = cassette_format == DIRECT_FORMAT;
  if (loaded == CASSETTE_WRITING && !direct && !file_exists(cassette_filename)) {
    // A load creates no file: recording starts a new one at the next write.
    error("couldn't write '%s': %s", cassette_filename, std::strerror(ENOENT));
    return;
  }
  if (loaded == CASSETTE_READING || (loaded == CASSETTE_WRITING && !direct)) {
    // Opens the file and seeks to the loaded position. If that fails, assert_state has reported it
    // and left the state failed.
    assert_state(loaded);
  } else if (loaded == CASSETTE_SOUND || loaded == CASSETTE_ORCH90 || loaded == CASSETTE_WRITING) {
    // With no device open at the save the state stays closed, and the next sound opens the device
    // as usual.
    if (!loaded_device_open) return;
    if (set_audio_format(loaded) < 0) {
      error("couldn't set SDL audio format");
      return;
    }
    cassette_state = loaded;
  } else if (loaded == CASSETTE_FAILED) {
    // Kept, so that a tape that failed before the save stays failed until the motor stops.
    cassette_state = CASSETTE_FAILED;
  }
}

}  // namespace

const state_section trs_cassette_state_section = {"cassette", cassette_fields, nullptr,
                                                  cassette_commit};
