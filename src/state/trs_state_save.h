// State file: the container (banner, version, module order) and the
// primitive encodings every module uses for its own fields.
#pragma once

#include <cstdint>
#include <cstdio>

// "pelion State Save File", 22 bytes, no terminator.
extern const char stateFileBanner[];
constexpr std::size_t STATE_BANNER_LENGTH = 22;
constexpr std::uint32_t stateVersionNumber = 3;

// Whole-machine snapshot. Both return 0, or -1 after reporting the cause.
// A load that is refused (unreadable, foreign, damaged or short file)
// leaves the machine as it was.
int trs_state_save(const char* filename);
int trs_state_load(const char* filename);

// Counted primitives: `count` elements one after another, little-endian.
void trs_save_uint8(FILE* file, const std::uint8_t* buffer, int count);
void trs_load_uint8(FILE* file, std::uint8_t* buffer, int count);
void trs_save_uint16(FILE* file, const std::uint16_t* buffer, int count);
void trs_load_uint16(FILE* file, std::uint16_t* buffer, int count);
void trs_save_uint32(FILE* file, const std::uint32_t* buffer, int count);
void trs_load_uint32(FILE* file, std::uint32_t* buffer, int count);
void trs_save_uint64(FILE* file, const std::uint64_t* buffer, int count);
void trs_load_uint64(FILE* file, std::uint64_t* buffer, int count);
// Sign and magnitude, 2 bytes: bit 15 is the sign.
void trs_save_short(FILE* file, const std::int16_t* buffer, int count);
void trs_load_short(FILE* file, std::int16_t* buffer, int count);
// Sign and magnitude, 4 bytes: bit 31 is the sign.
void trs_save_int(FILE* file, const int* buffer, int count);
void trs_load_int(FILE* file, int* buffer, int count);
// 20 characters of "%20f" text per value.
void trs_save_float(FILE* file, const float* buffer, int count);
void trs_load_float(FILE* file, float* buffer, int count);
// uint16 length, then the characters without terminator. The load side
// takes a buffer of TRS_PATH_MAX characters; a longer recorded name marks
// the file as damaged and leaves an empty name.
void trs_save_filename(FILE* file, const char* name);
void trs_load_filename(FILE* file, char* name);

// Set by a load primitive that met the end of the file, a read error or a
// value that cannot be in a file this program wrote; cleared by
// trs_state_load before it starts. Loads of module sections outside
// trs_state_load may clear and test it themselves.
extern int trs_state_load_failed;
