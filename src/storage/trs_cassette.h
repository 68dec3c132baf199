// Cassette drive and sound output: the motor relay, the output latch and the
// input levels; tapes in the cas, cpt, wav and debug forms and the "direct"
// form to the speaker; the one-bit sound port and the Orchestra-90, all
// through the host's sound sink (core/trs_host.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "state/trs_state_save.h"

// Device states.
constexpr int CASSETTE_CLOSED = 0;
constexpr int CASSETTE_READING = 1;
constexpr int CASSETTE_WRITING = 2;
constexpr int CASSETTE_SOUND = 3;
constexpr int CASSETTE_ORCH90 = 4;
constexpr int CASSETTE_FAILED = 5;

// Tape formats.
constexpr std::uint32_t CAS_FORMAT = 1;
constexpr std::uint32_t CPT_FORMAT = 2;
constexpr std::uint32_t WAV_FORMAT = 3;
constexpr std::uint32_t DIRECT_FORMAT = 4;
constexpr std::uint32_t DEBUG_FORMAT = 5;

// The sample rates a new recording or the audio device may use.
constexpr int CASSETTE_MIN_SAMPLE_RATE = 8000;
constexpr int CASSETTE_MAX_SAMPLE_RATE = 44100;

void trs_cassette_insert(const char* filename);
void trs_cassette_remove();
const char* trs_cassette_getfilename();
int trs_cass_getwriteprotect();
int trs_get_cassette_length();
int trs_get_cassette_position();
void trs_set_cassette_position(int pos);
void trs_cassette_motor(int value);
void trs_cassette_out(int value);
int trs_cassette_in();
void trs_cassette_update(int dummy);
void trs_cassette_kickoff(int dummy);
void trs_cassette_reset();
// Event callbacks the cassette schedules (their codes are in the state file).
void assert_state_void(int dummy);
void transition_out(int value);

// The device's state and format as they stand (menus, tests).
int trs_cassette_state();
std::uint32_t trs_cassette_format();
// Chooses the format of the inserted tape, for the forms no file name
// selects (the debug log); takes effect at the next open.
void trs_cassette_set_format(std::uint32_t format);

// Option `samplerate`: the sample rate of new wav recordings and the audio
// device.
extern int cassette_default_sample_rate;
int create_wav_header(FILE* file);
extern const state_section trs_cassette_state_section;
constexpr auto trs_cassette_save = trs_state_part_save<STATE_PART_CASSETTE>;
constexpr auto trs_cassette_load = trs_state_part_load<STATE_PART_CASSETTE>;
int get_twobyte(int* p, FILE* f);
int get_fourbyte(std::uint32_t* p, FILE* f);
int put_twobyte(int n, FILE* f);
int put_fourbyte(std::uint32_t n, FILE* f);

// Sound.
// Option `sound`: host audio output on (1) or off.
extern int trs_sound;
void trs_sound_out(int value);
void trs_orch90_out(int channels, int value);
void orch90_flush(int dummy);
int set_audio_format(int state);
// Appends one sample (in the device's format) to what goes to the sink.
void put_sample(std::uint8_t s);
