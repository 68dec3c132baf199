// Cassette drive and sound output (one-bit sound port, Orchestra-90).
// Not built yet: no tape, the input bits read 0, output and sound are dropped.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state/trs_state_save.h"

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

// Option `samplerate`: the sample rate of new wav recordings.
extern int cassette_default_sample_rate;
int create_wav_header(FILE* file);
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
void put_sample(std::uint8_t s);
