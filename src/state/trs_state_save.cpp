#include "state/trs_state_save.h"

#include <cerrno>
#include <cstring>

#include "bridge/trs_imp_exp.h"
#include "bridge/trs_uart.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_sdl_interface.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "storage/trs_stringy.h"
#include "trs.h"

const char stateFileBanner[] = "pelion State Save File";
static_assert(sizeof(stateFileBanner) - 1 == STATE_BANNER_LENGTH);

int trs_state_load_failed = 0;

namespace {

// Reads exactly n bytes or marks the load as failed and zero-fills, so no
// field is left undefined after a short file.
void read_bytes(FILE* file, std::uint8_t* out, std::size_t n) {
  std::size_t got = std::fread(out, 1, n, file);
  if (got != n) {
    std::memset(out + got, 0, n - got);
    trs_state_load_failed = 1;
  }
}

void write_bytes(FILE* file, const std::uint8_t* in, std::size_t n) {
  std::fwrite(in, 1, n, file);
}

template <typename T>
void save_unsigned(FILE* file, const T* buffer, int count) {
  for (int i = 0; i < count; i++) {
    std::uint8_t b[sizeof(T)];
    T v = buffer[i];
    for (std::size_t k = 0; k < sizeof(T); k++) b[k] = static_cast<std::uint8_t>(v >> (8 * k));
    write_bytes(file, b, sizeof(T));
  }
}

template <typename T>
void load_unsigned(FILE* file, T* buffer, int count) {
  for (int i = 0; i < count; i++) {
    std::uint8_t b[sizeof(T)];
    read_bytes(file, b, sizeof(T));
    T v = 0;
    for (std::size_t k = 0; k < sizeof(T); k++)
      v |= static_cast<T>(static_cast<T>(b[k]) << (8 * k));
    buffer[i] = v;
  }
}

// Sign and magnitude over `Bytes` bytes: the top bit is the sign. The most
// negative value has no magnitude that fits and goes out as "minus zero".
template <typename U, std::size_t Bytes, typename S>
U to_sign_magnitude(S v) {
  constexpr U sign = U{1} << (8 * Bytes - 1);
  if (v >= 0) return static_cast<U>(v) & (sign - 1);
  U magnitude = static_cast<U>(U{0} - static_cast<U>(v));
  return (magnitude & (sign - 1)) | sign;
}

template <typename U, std::size_t Bytes, typename S>
S from_sign_magnitude(U raw) {
  constexpr U sign = U{1} << (8 * Bytes - 1);
  S magnitude = static_cast<S>(raw & (sign - 1));
  return (raw & sign) ? static_cast<S>(-magnitude) : magnitude;
}

constexpr int FLOAT_FIELD = 20;

}  // namespace

void trs_save_uint8(FILE* file, const std::uint8_t* buffer, int count) {
  if (count > 0) write_bytes(file, buffer, static_cast<std::size_t>(count));
}

void trs_load_uint8(FILE* file, std::uint8_t* buffer, int count) {
  if (count > 0) read_bytes(file, buffer, static_cast<std::size_t>(count));
}

void trs_save_uint16(FILE* file, const std::uint16_t* buffer, int count) {
  save_unsigned(file, buffer, count);
}
void trs_load_uint16(FILE* file, std::uint16_t* buffer, int count) {
  load_unsigned(file, buffer, count);
}
void trs_save_uint32(FILE* file, const std::uint32_t* buffer, int count) {
  save_unsigned(file, buffer, count);
}
void trs_load_uint32(FILE* file, std::uint32_t* buffer, int count) {
  load_unsigned(file, buffer, count);
}
void trs_save_uint64(FILE* file, const std::uint64_t* buffer, int count) {
  save_unsigned(file, buffer, count);
}
void trs_load_uint64(FILE* file, std::uint64_t* buffer, int count) {
  load_unsigned(file, buffer, count);
}

void trs_save_short(FILE* file, const std::int16_t* buffer, int count) {
  for (int i = 0; i < count; i++) {
    std::uint16_t raw = to_sign_magnitude<std::uint16_t, 2>(static_cast<int>(buffer[i]));
    save_unsigned(file, &raw, 1);
  }
}

void trs_load_short(FILE* file, std::int16_t* buffer, int count) {
  for (int i = 0; i < count; i++) {
    std::uint16_t raw;
    load_unsigned(file, &raw, 1);
    buffer[i] = static_cast<std::int16_t>(from_sign_magnitude<std::uint16_t, 2, int>(raw));
  }
}

void trs_save_int(FILE* file, const int* buffer, int count) {
  for (int i = 0; i < count; i++) {
    std::uint32_t raw = to_sign_magnitude<std::uint32_t, 4>(static_cast<std::int64_t>(buffer[i]));
    save_unsigned(file, &raw, 1);
  }
}

void trs_load_int(FILE* file, int* buffer, int count) {
  for (int i = 0; i < count; i++) {
    std::uint32_t raw;
    load_unsigned(file, &raw, 1);
    buffer[i] = static_cast<int>(from_sign_magnitude<std::uint32_t, 4, std::int64_t>(raw));
  }
}

void trs_save_float(FILE* file, const float* buffer, int count) {
  for (int i = 0; i < count; i++) {
    // snprintf cuts the text to the 20 columns of the field.
    char text[FLOAT_FIELD + 1];
    std::memset(text, ' ', sizeof text);
    std::snprintf(text, sizeof text, "%20f", static_cast<double>(buffer[i]));
    write_bytes(file, reinterpret_cast<const std::uint8_t*>(text), FLOAT_FIELD);
  }
}

void trs_load_float(FILE* file, float* buffer, int count) {
  for (int i = 0; i < count; i++) {
    char text[FLOAT_FIELD + 1];
    read_bytes(file, reinterpret_cast<std::uint8_t*>(text), FLOAT_FIELD);
    text[FLOAT_FIELD] = '\0';
    float value = 0.0f;
    if (std::sscanf(text, "%f", &value) != 1) {
      value = 0.0f;
      trs_state_load_failed = 1;
    }
    buffer[i] = value;
  }
}

void trs_save_filename(FILE* file, const char* name) {
  std::size_t n = std::strlen(name);
  if (n > 0xFFFF) n = 0xFFFF;
  std::uint16_t length = static_cast<std::uint16_t>(n);
  save_unsigned(file, &length, 1);
  write_bytes(file, reinterpret_cast<const std::uint8_t*>(name), n);
}

void trs_load_filename(FILE* file, char* name) {
  std::uint16_t length = 0;
  load_unsigned(file, &length, 1);
  if (length >= TRS_PATH_MAX) {
    // No module of ours holds a name this long: the file is not one of ours
    // or is damaged. Skip the characters so the caller's buffer stays safe.
    name[0] = '\0';
    trs_state_load_failed = 1;
    std::fseek(file, length, SEEK_CUR);
    return;
  }
  read_bytes(file, reinterpret_cast<std::uint8_t*>(name), length);
  name[length] = '\0';
}

namespace {

// The sections of a state file, in file order. A new module with state adds
// its line here, at the place the file format gives it.
struct state_section {
  void (*save)(FILE* file);
  void (*load)(FILE* file);
};

constexpr state_section state_sections[] = {
    {trs_main_save, trs_main_load},            // model, screen, glyph RAM, boards, key queue
    {trs_cassette_save, trs_cassette_load},    // cassette and sound
    {trs_disk_save, trs_disk_load},            // floppy controller and drives
    {trs_hard_save, trs_hard_load},            // hard-disk controller and drives
    {trs_stringy_save, trs_stringy_load},      // stringy floppy
    {trs_interrupt_save, trs_interrupt_load},  // latches, timer, pending event
    {trs_io_save, trs_io_load},                // port latches, 6845
    {trs_mem_save, trs_mem_load},              // memory and mapping
    {trs_keyboard_save, trs_keyboard_load},    // keyboard matrix, joystick
    {trs_uart_save, trs_uart_load},            // serial port
    {trs_z80_save, trs_z80_load},              // processor
    {trs_imp_exp_save, trs_imp_exp_load},      // emulator-trap tables
};

void save_sections(FILE* file) {
  for (const state_section& section : state_sections) section.save(file);
}

// Loads every section and tells whether the file held exactly them.
bool load_sections(FILE* file) {
  trs_state_load_failed = 0;
  for (const state_section& section : state_sections) section.load(file);
  bool ok = !trs_state_load_failed && !std::ferror(file) && std::fgetc(file) == EOF;
  trs_state_load_failed = 0;
  return ok;
}

}  // namespace

int trs_state_save(const char* filename) {
  // Written under a temporary name first, so a failed save does not destroy
  // an earlier state file of the same name.
  char temporary[TRS_PATH_MAX + 8];
  std::snprintf(temporary, sizeof temporary, "%s.new", filename);
  FILE* file = std::fopen(temporary, "wb");
  if (file == nullptr) {
    error("failed to save State '%s': %s", filename, std::strerror(errno));
    return -1;
  }
  write_bytes(file, reinterpret_cast<const std::uint8_t*>(stateFileBanner), STATE_BANNER_LENGTH);
  std::uint32_t version = stateVersionNumber;
  trs_save_uint32(file, &version, 1);
  save_sections(file);
  bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0) failed = true;
  if (!failed && std::rename(temporary, filename) != 0) failed = true;
  if (failed) {
    error("failed to save State '%s': %s", filename, std::strerror(errno));
    std::remove(temporary);
    return -1;
  }
  return 0;
}

int trs_state_load(const char* filename) {
  FILE* file = std::fopen(filename, "rb");
  if (file == nullptr) {
    error("failed to load State '%s': %s", filename, std::strerror(errno));
    return -1;
  }

  char banner[STATE_BANNER_LENGTH];
  if (std::fread(banner, 1, STATE_BANNER_LENGTH, file) != STATE_BANNER_LENGTH ||
      std::strncmp(banner, stateFileBanner, STATE_BANNER_LENGTH) != 0) {
    error("failed to get State Banner from '%s'", filename);
    std::fclose(file);
    return -1;
  }
  trs_state_load_failed = 0;
  std::uint32_t version = 0;
  trs_load_uint32(file, &version, 1);
  if (trs_state_load_failed || version != stateVersionNumber) {
    error("unsupported version %d of State file", static_cast<int>(version));
    trs_state_load_failed = 0;
    std::fclose(file);
    return -1;
  }

  // The sections carry no lengths, so a short or damaged file shows only
  // while it is read. Keep a copy of the running machine to go back to.
  FILE* backup = std::tmpfile();
  if (backup == nullptr) {
    error("failed to load State '%s': no room to keep the running machine: %s", filename,
          std::strerror(errno));
    std::fclose(file);
    return -1;
  }
  save_sections(backup);
  bool backup_ok = std::fflush(backup) == 0 && !std::ferror(backup);
  if (!backup_ok) {
    error("failed to load State '%s': no room to keep the running machine", filename);
    std::fclose(backup);
    std::fclose(file);
    return -1;
  }

  bool ok = load_sections(file);
  std::fclose(file);
  if (!ok) {
    std::rewind(backup);
    load_sections(backup);
    error("State file '%s' is truncated or damaged; the machine is unchanged", filename);
  }
  std::fclose(backup);
  return ok ? 0 : -1;
}
