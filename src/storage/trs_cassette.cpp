#include "storage/trs_cassette.h"

#include "trs.h"

int trs_sound = 1;
int cassette_default_sample_rate = 44100;

// No tape drive or sound device yet: the guest sees a silent, empty drive.
void trs_cassette_insert(const char* filename) {
  (void)filename;
  error("cassette images are not available");
}

void trs_cassette_remove() {}
const char* trs_cassette_getfilename() {
  return "";
}
int trs_cass_getwriteprotect() {
  return 0;
}
int trs_get_cassette_length() {
  return 0;
}
int trs_get_cassette_position() {
  return 0;
}
void trs_set_cassette_position(int pos) {
  (void)pos;
}
void trs_cassette_motor(int value) {
  (void)value;
}
void trs_cassette_out(int value) {
  (void)value;
}
int trs_cassette_in() {
  return 0;
}
void trs_cassette_update(int dummy) {
  (void)dummy;
}
void trs_cassette_kickoff(int dummy) {
  (void)dummy;
}
void trs_cassette_reset() {}
void assert_state_void(int) {}
void transition_out(int) {}

int create_wav_header(FILE* file) {
  (void)file;
  return -1;
}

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

void trs_sound_out(int value) {
  (void)value;
}
void trs_orch90_out(int channels, int value) {
  (void)channels;
  (void)value;
}
void orch90_flush(int dummy) {
  (void)dummy;
}

int set_audio_format(int state) {
  (void)state;
  return -1;
}

void put_sample(std::uint8_t s) {
  (void)s;
}
