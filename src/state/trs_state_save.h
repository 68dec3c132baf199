// State file: the container (banner, version, the sections in file order),
// the primitive encodings, and the field lists through which every module
// saves and loads what it owns.
//
// A module lists its fields once, in file order, in a function that takes a
// state_io: the same list writes a save and reads a load, so no field can be
// saved and forgotten on load. A load runs in two phases. First every section
// is read and range-checked into scratch storage, the machine untouched; a
// file that fails anywhere is refused with a message and changes nothing.
// Only then are the values copied into the machine, after which each
// section's commit hook runs (reopening media, rebuilding tables).
//
// Adding a section: write the list function (and a commit hook if the
// loaded values need side effects), define its state_section in the module,
// and add one line to the section table in trs_state_save.cpp at the place
// the file format gives it. A field added to an existing section names the
// version that added it and the value an older file leaves it at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

// "pelion State Save File", 22 bytes, no terminator.
extern const char stateFileBanner[];
constexpr std::size_t STATE_BANNER_LENGTH = 22;
// Version 4 adds the NMI mask, the keyboard's poll counter and shift state,
// the floppy images' file positions and the hard-disk, stringy and serial
// sections; version 5 the cassette and sound section and the Lowe LE18's
// registers. Version 3 and 4 files still load.
constexpr std::uint32_t stateVersionNumber = 5;
constexpr std::uint32_t stateOldestVersion = 3;
// No machine's state comes near this (about 5 MB); a longer file is refused
// without being read to its end.
constexpr std::size_t STATE_FILE_MAX = 16u << 20;

// Whole-machine snapshot. Both return 0, or -1 after reporting the cause.
// A load that is refused (unreadable, foreign, damaged or short file, a
// value out of range) leaves the machine, its media and their files as they
// were.
int trs_state_save(const char* filename);
int trs_state_load(const char* filename);
// The same from and into memory; `name` stands for the file in messages.
void trs_state_save_buffer(std::vector<std::uint8_t>& out);
int trs_state_load_buffer(const std::uint8_t* data, std::size_t size, const char* name);

// --- Field lists ---------------------------------------------------------

struct state_io;

// Values a field may hold; a file with any other is refused.
struct state_range {
  std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t max = std::numeric_limits<std::int64_t>::max();
};

// A field added after version 3: the version that added it, and the value
// it takes when a file of an older version is loaded; or, with `keep`, a
// user's setting that such a file leaves as it is.
struct state_since {
  std::uint32_t version = stateOldestVersion;
  std::int64_t reset = 0;
  bool keep = false;
};

// One field of `count` elements at `p`, encoded with the primitive of its
// type. Each returns the first element's value as it stands after the load:
// the machine's own when saving, the value read when loading (the machine's
// own once the file has been refused), so later fields of the list can
// follow it.
std::uint8_t state_field(state_io& io, const char* name, std::uint8_t* p, int count = 1,
                         state_range range = {}, state_since since = {});
std::uint16_t state_field(state_io& io, const char* name, std::uint16_t* p, int count = 1,
                          state_range range = {}, state_since since = {});
std::uint32_t state_field(state_io& io, const char* name, std::uint32_t* p, int count = 1,
                          state_range range = {}, state_since since = {});
std::uint64_t state_field(state_io& io, const char* name, std::uint64_t* p, int count = 1,
                          state_since since = {});
std::int16_t state_field(state_io& io, const char* name, std::int16_t* p, int count = 1,
                         state_range range = {}, state_since since = {});
int state_field(state_io& io, const char* name, int* p, int count = 1, state_range range = {},
                state_since since = {});
// A long kept as the file's int (sign and magnitude, 4 bytes); the range
// must lie within 32 bits.
long state_field(state_io& io, const char* name, long* p, int count = 1, state_range range = {},
                 state_since since = {});
// Float text; the range is inclusive.
float state_field(state_io& io, const char* name, float* p, double min, double max,
                  state_since since = {});
// A file name: a buffer of TRS_PATH_MAX characters. A name added after
// version 3 is empty when an older file is loaded.
void state_name(state_io& io, const char* name, char* buffer, state_since since = {});
// int32 as four raw little-endian bytes (two's complement), for the
// sections that do not use the sign-and-magnitude primitive.
int state_raw(state_io& io, const char* name, int* p, int count = 1, state_range range = {},
              state_since since = {});
// An int kept as eight bytes: the value sign-extended to 64 bits, two's
// complement, as the file's uint64. A value that is no int is refused.
int state_wide(state_io& io, const char* name, int* p, int count = 1, state_range range = {},
               state_since since = {});
// A value the module derives when saving (`saved`) and keeps in `loaded`
// for its commit hook when loading; encoded as an int.
int state_value(state_io& io, const char* name, int* loaded, int saved, state_range range = {},
                state_since since = {});
// Refuses the file unless `ok`: a rule that ties fields together.
void state_check(state_io& io, bool ok, const char* name);

// The value a field of any section will take when the load is committed (the
// machine's own when saving, or when the loaded sections do not hold it).
// For a section's check hook, which runs once every section has been read.
const void* state_loaded_bytes(const state_io& io, const void* p, std::size_t size);
template <typename T>
T state_loaded(const state_io& io, const T* p) {
  T value;
  std::memcpy(&value, state_loaded_bytes(io, p, sizeof(T)), sizeof(T));
  return value;
}

struct state_section {
  const char* name;
  void (*fields)(state_io& io);
  // Optional: rules across sections, run after every section of a whole
  // file has been read.
  void (*check)(state_io& io);
  // Optional: side effects of a committed load, run after every section's
  // values are in the machine.
  void (*commit)();
};

// The sections of a state file are grouped into the twelve parts of the
// format; these write and read one part on its own (the modules'
// trs_*_save and trs_*_load). A refused part sets trs_state_load_failed and
// changes nothing.
void trs_state_save_part(FILE* file, int part);
void trs_state_load_part(FILE* file, int part);
constexpr int STATE_PART_MAIN = 1;
constexpr int STATE_PART_CASSETTE = 2;
constexpr int STATE_PART_DISK = 3;
constexpr int STATE_PART_HARD = 4;
constexpr int STATE_PART_STRINGY = 5;
constexpr int STATE_PART_INTERRUPT = 6;
constexpr int STATE_PART_IO = 7;
constexpr int STATE_PART_MEMORY = 8;
constexpr int STATE_PART_KEYBOARD = 9;
constexpr int STATE_PART_UART = 10;
constexpr int STATE_PART_Z80 = 11;
constexpr int STATE_PART_IMP_EXP = 12;

// --- Primitives ------------------------------------------------------------

// The encodings of the file's elements: unsigned little-endian, sign and
// magnitude (i16: bit 15 is the sign, i32: bit 31; i32l is i32 held in a
// long), 20 characters of "%20f" text for a float, raw four-byte two's
// complement, and an int widened to eight bytes of two's complement.
enum class state_encoding : std::uint8_t { u8, u16, u32, u64, i16, i32, i32l, f32, raw32, wide };

// `count` elements one after another, each of the native type that goes
// with the encoding.
void trs_save_counted(FILE* file, state_encoding encoding, const void* buffer, int count);
void trs_load_counted(FILE* file, state_encoding encoding, void* buffer, int count);

template <state_encoding E, typename T>
void trs_save_as(FILE* file, const T* buffer, int count) {
  trs_save_counted(file, E, buffer, count);
}
template <state_encoding E, typename T>
void trs_load_as(FILE* file, T* buffer, int count) {
  trs_load_counted(file, E, buffer, count);
}

// The counted primitives by the names the format gives them.
constexpr auto trs_save_uint8 = trs_save_as<state_encoding::u8, std::uint8_t>;
constexpr auto trs_load_uint8 = trs_load_as<state_encoding::u8, std::uint8_t>;
constexpr auto trs_save_uint16 = trs_save_as<state_encoding::u16, std::uint16_t>;
constexpr auto trs_load_uint16 = trs_load_as<state_encoding::u16, std::uint16_t>;
constexpr auto trs_save_uint32 = trs_save_as<state_encoding::u32, std::uint32_t>;
constexpr auto trs_load_uint32 = trs_load_as<state_encoding::u32, std::uint32_t>;
constexpr auto trs_save_uint64 = trs_save_as<state_encoding::u64, std::uint64_t>;
constexpr auto trs_load_uint64 = trs_load_as<state_encoding::u64, std::uint64_t>;
constexpr auto trs_save_short = trs_save_as<state_encoding::i16, std::int16_t>;
constexpr auto trs_load_short = trs_load_as<state_encoding::i16, std::int16_t>;
constexpr auto trs_save_int = trs_save_as<state_encoding::i32, int>;
constexpr auto trs_load_int = trs_load_as<state_encoding::i32, int>;
constexpr auto trs_save_float = trs_save_as<state_encoding::f32, float>;
constexpr auto trs_load_float = trs_load_as<state_encoding::f32, float>;

// uint16 length, then the characters without terminator. The load side
// takes a buffer of TRS_PATH_MAX characters; a longer recorded name marks
// the file as damaged and leaves an empty name.
void trs_save_filename(FILE* file, const char* name);
void trs_load_filename(FILE* file, char* name);

// A module's part of the file on its own, for its trs_*_save and trs_*_load.
template <int Part>
void trs_state_part_save(FILE* file) {
  trs_state_save_part(file, Part);
}
template <int Part>
void trs_state_part_load(FILE* file) {
  trs_state_load_part(file, Part);
}

// Set by a load primitive that met the end of the file, a read error or a
// value that cannot be in a file this program wrote, and by a refused
// trs_state_load_part; cleared by trs_state_load before it starts.
extern int trs_state_load_failed;
