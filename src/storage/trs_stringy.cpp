#include "storage/trs_stringy.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/trs_file.h"
#include "state/trs_state_save.h"
#include "trs.h"

namespace {

constexpr std::uint8_t FORMAT_NONE = 0;
constexpr std::uint8_t FORMAT_DEBUG = 1;
constexpr std::uint8_t FORMAT_ESF = 2;

constexpr int ESF_HEADER = 12;
constexpr std::uint8_t ESF_MAGIC[4] = {'E', 'S', 'F', 0x1A};
constexpr std::uint8_t ESF_PROTECT_FLAG = 0x01;
constexpr int NEW_MARK_CELLS = 60;
constexpr std::uint32_t NEW_LOOP_BYTES = 0x24000;
constexpr int BYTE_TSTATES = 8 * STRINGY_CELL;  // 992
// Positions stay well inside an int even a loop and a change ahead.
constexpr int MAX_LOOP_TSTATES = INT_MAX / 4;
constexpr std::uint32_t MAX_LOOP_BYTES = MAX_LOOP_TSTATES / BYTE_TSTATES;
// The longest write interval that still counts its cells; longer ones
// become three cells.
constexpr int MAX_COUNTED_INTERVAL = 494;
constexpr int LONG_INTERVAL_CELLS = 3;
// Zero-length changes in a row after which a debug wafer is taken to have
// nothing more on this pass (a file of nothing else would loop for ever).
constexpr int MAX_EMPTY_CHANGES = 4096;

constexpr char DEBUG_BANNER[] = "arvo stringy debug";

enum class Io { none, read, write };

struct stringy_info_t {
  char name[TRS_PATH_MAX];
  std::FILE* file;
  int length;    // loop length in T-states
  int eotWidth;  // end-of-tape mark at the end of the loop, T-states
  int pos;       // head position, T-states from the loop start
  std::uint64_t pos_time;
  int flux_change_pos;  // next change (reading) or last change (writing)
  int flux_change_to;   // flux level after that change
  std::uint8_t in_port;
  std::uint8_t out_port;
  std::uint8_t format;
  int esf_bytelen;  // data bytes in the loop
  int esf_bytepos;  // index of the byte holding the next cell
  std::uint8_t esf_bytebuf;
  std::uint8_t esf_bitpos;  // next cell in esf_bytebuf, least significant first
  // Host side only, not in the state file.
  bool writing;           // the write gate is recording
  bool write_error_told;  // one message per write
  long file_offset;       // where the stdio position is, -1 unknown
  Io last_io;
};

stringy_info_t stringy_info[STRINGY_DRIVES];

bool valid_drive(int drive) {
  return drive >= 0 && drive < STRINGY_DRIVES;
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The file and the host side of the drive; the tape's fields stay.
void close_file(stringy_info_t& d) {
  if (d.file != nullptr) std::fclose(d.file);
  d.file = nullptr;
  d.writing = false;
  d.file_offset = -1;
  d.last_io = Io::none;
}

void close_wafer(stringy_info_t& d) {
  close_file(d);
  d.format = FORMAT_NONE;
}

// --- File access at explicit offsets -----------------------------------------

bool seek_for(stringy_info_t& d, long offset, Io io) {
  // stdio wants a seek between reading and writing even in place.
  if (d.file_offset == offset && d.last_io == io) return true;
  if (std::fseek(d.file, offset, SEEK_SET) != 0) {
    d.file_offset = -1;
    return false;
  }
  d.file_offset = offset;
  d.last_io = io;
  return true;
}

// The byte at offset; beyond the end of the file a zero. -1 on an error.
int read_byte_at(stringy_info_t& d, long offset) {
  if (!seek_for(d, offset, Io::read)) return -1;
  const int c = std::fgetc(d.file);
  if (c != EOF) {
    d.file_offset++;
    return c;
  }
  if (std::ferror(d.file)) {
    std::clearerr(d.file);
    d.file_offset = -1;
    return -1;
  }
  std::clearerr(d.file);
  return 0;
}

void write_byte_at(stringy_info_t& d, long offset, std::uint8_t value, const char* what) {
  if (seek_for(d, offset, Io::write) && std::fputc(value, d.file) != EOF) {
    d.file_offset++;
    return;
  }
  if (!d.write_error_told) error("%s: %s", what, std::strerror(errno));
  d.write_error_told = true;
  std::clearerr(d.file);
  d.file_offset = -1;
}

long esf_offset(const stringy_info_t& d) {
  return ESF_HEADER + static_cast<long>(d.esf_bytepos);
}

// --- Headers ------------------------------------------------------------------

enum class Header { ok, other, bad };

Header read_esf_header(stringy_info_t& d, int drive) {
  std::uint8_t h[ESF_HEADER];
  std::rewind(d.file);
  const std::size_t got = std::fread(h, 1, sizeof h, d.file);
  d.file_offset = -1;
  if (got < sizeof ESF_MAGIC || std::memcmp(h, ESF_MAGIC, sizeof ESF_MAGIC) != 0) {
    return Header::other;
  }
  if (got < sizeof h) {
    error("wafer%d: '%s': the ESF header is cut short", drive, d.name);
    return Header::bad;
  }
  if (h[4] != ESF_HEADER) {
    error("wafer%d: '%s': ESF header length %d, not %d", drive, d.name, h[4], ESF_HEADER);
    return Header::bad;
  }
  const std::uint32_t bytes = le32(h + 8);
  if (bytes == 0 || bytes > MAX_LOOP_BYTES) {
    error("wafer%d: '%s': an ESF loop of %lu bytes is out of range (1 to %lu)", drive, d.name,
          static_cast<unsigned long>(bytes), static_cast<unsigned long>(MAX_LOOP_BYTES));
    return Header::bad;
  }
  const int mark_cells = h[6] | h[7] << 8;
  d.format = FORMAT_ESF;
  d.esf_bytelen = static_cast<int>(bytes);
  d.length = static_cast<int>(bytes) * BYTE_TSTATES;
  d.eotWidth = mark_cells * STRINGY_CELL;
  if (h[5] & ESF_PROTECT_FLAG) d.in_port |= STRINGY_IN_PROTECT;
  d.esf_bytepos = 0;
  d.esf_bytebuf = 0;
  d.esf_bitpos = 0;
  return Header::ok;
}

// Reads one text line; false at the end of the file. Overlong lines are
// cut (the rest is skipped).
bool read_line(std::FILE* f, char* line, int size) {
  if (std::fgets(line, size, f) == nullptr) {
    std::clearerr(f);
    return false;
  }
  if (std::strchr(line, '\n') == nullptr) {
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
    std::clearerr(f);
  }
  return true;
}

// Leaves the file just after the first line.
bool skip_debug_header(stringy_info_t& d) {
  std::rewind(d.file);
  d.file_offset = -1;
  d.last_io = Io::read;
  char line[128];
  return read_line(d.file, line, sizeof line);
}

Header read_debug_header(stringy_info_t& d, int drive) {
  std::rewind(d.file);
  d.file_offset = -1;
  d.last_io = Io::read;
  char line[128];
  if (!read_line(d.file, line, sizeof line)) return Header::other;
  if (std::strncmp(line, DEBUG_BANNER, sizeof DEBUG_BANNER - 1) != 0) return Header::other;
  long length = 0, mark = 0;
  int protect = 0;
  if (std::sscanf(line + sizeof DEBUG_BANNER - 1, "%ld %ld %d", &length, &mark, &protect) != 3) {
    error("wafer%d: '%s': the debug wafer header is incomplete", drive, d.name);
    return Header::bad;
  }
  if (length <= 0 || length > MAX_LOOP_TSTATES || mark < 0 || mark > length) {
    error("wafer%d: '%s': a debug wafer loop of %ld T-states with a mark of %ld is out of range",
          drive, d.name, length, mark);
    return Header::bad;
  }
  d.format = FORMAT_DEBUG;
  d.length = static_cast<int>(length);
  d.eotWidth = static_cast<int>(mark);
  if (protect) d.in_port |= STRINGY_IN_PROTECT;
  return Header::ok;
}

// --- Mounting -------------------------------------------------------------------

bool read_only_error(int e) {
  return e == EACCES || e == EROFS || e == EPERM;
}

// Opens d.name: "rb+", or "rb" with the protect bit. False after a
// message when neither works; the drive is then empty.
bool open_wafer(stringy_info_t& d, int drive, int* err) {
  d.in_port = 0;
  d.file = trs_fopen_regular(d.name, "rb+");
  if (d.file == nullptr && read_only_error(errno)) {
    d.file = trs_fopen_regular(d.name, "rb");
    d.in_port = STRINGY_IN_PROTECT;
  }
  if (d.file != nullptr) return true;
  *err = errno != 0 ? errno : EIO;
  error("failed to load wafer%d: '%s': %s", drive, d.name, trs_file_error());
  d.name[0] = '\0';
  d.in_port = STRINGY_IN_NO_WAFER;
  return false;
}

int stringy_change(int drive) {
  stringy_info_t& d = stringy_info[drive];
  close_wafer(d);
  d.out_port = 0;
  if (d.name[0] == '\0') {
    d.in_port = STRINGY_IN_NO_WAFER;
    return 0;
  }
  int err = 0;
  if (!open_wafer(d, drive, &err)) return err;
  int result = 0;
  Header h = read_esf_header(d, drive);
  if (h == Header::other) h = read_debug_header(d, drive);
  if (h == Header::other) {
    error("wafer%d: '%s' is neither an ESF nor a debug wafer", drive, d.name);
  }
  if (h != Header::ok) {
    // It stays mounted and delivers no flux changes.
    d.format = FORMAT_NONE;
    d.length = d.eotWidth = 0;
    result = -1;
  }
  d.pos = 0;
  d.flux_change_pos = 0;
  d.flux_change_to = 1;
  d.pos_time = z80_state.t_count;
  return result;
}

// --- The tape ---------------------------------------------------------------------

void update_pos(stringy_info_t& d) {
  const std::uint64_t now = z80_state.t_count;
  const std::uint64_t elapsed = now - d.pos_time;
  d.pos_time = now;
  if (d.length <= 0) return;
  const std::int64_t length = d.length;
  // Whole passes of the loop bring the head back where it was.
  std::int64_t pos =
      d.pos + static_cast<std::int64_t>(elapsed % static_cast<std::uint64_t>(length));
  std::int64_t change = d.flux_change_pos;
  if (pos >= length) {
    pos -= length;
    change -= length;
  }
  // A reader that fell more than a pass behind has the same cells ahead.
  if (pos - change > length) change += (pos - change) / length * length;
  d.pos = static_cast<int>(pos);
  d.flux_change_pos = static_cast<int>(change);
  if (d.pos >= d.length - d.eotWidth) {
    d.in_port |= STRINGY_IN_EOT;
  } else {
    d.in_port &= static_cast<std::uint8_t>(~STRINGY_IN_EOT);
  }
}

// Motor start: the tape runs from the loop start.
void restart(stringy_info_t& d) {
  d.pos = 0;
  d.in_port &= static_cast<std::uint8_t>(~(STRINGY_IN_EOT | STRINGY_IN_DATA));
  d.pos_time = z80_state.t_count;
  d.flux_change_to = 1;
  d.flux_change_pos = 0;
  if (d.format == FORMAT_ESF) {
    d.esf_bytepos = 0;
    d.esf_bytebuf = 0;
    d.esf_bitpos = 0;
  } else if (d.format == FORMAT_DEBUG) {
    skip_debug_header(d);
  }
}

bool fetch_esf(stringy_info_t& d) {
  if (d.esf_bitpos == 0) {
    const int byte = read_byte_at(d, esf_offset(d));
    if (byte < 0) {
      error("stringy bit read: %s", std::strerror(errno));
      return false;
    }
    d.esf_bytebuf = static_cast<std::uint8_t>(byte);
  }
  const int bit = (d.esf_bytebuf >> d.esf_bitpos) & 1;
  d.esf_bitpos = static_cast<std::uint8_t>((d.esf_bitpos + 1) & 7);
  if (d.esf_bitpos == 0 && ++d.esf_bytepos >= d.esf_bytelen) d.esf_bytepos = 0;
  d.flux_change_to = !bit;
  d.flux_change_pos += STRINGY_CELL;
  return true;
}

// The next change of a debug wafer; at the end of the file the loop starts
// over. False when a whole pass holds no change.
bool fetch_debug(stringy_info_t& d) {
  for (int pass = 0; pass < 2; pass++) {
    char line[128];
    if (read_line(d.file, line, sizeof line)) {
      int level = 0;
      long interval = 0;
      if (std::sscanf(line, "%d %ld", &level, &interval) == 2) {
        if (interval < 0) interval = 0;
        if (interval > d.length) interval = d.length;
        d.flux_change_to = level != 0;
        d.flux_change_pos += static_cast<int>(interval);
        return true;
      }
    }
    skip_debug_header(d);
  }
  return false;
}

void append_cells(stringy_info_t& d, int cells, int level) {
  for (int i = 0; i < cells; i++) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << d.esf_bitpos);
    d.esf_bytebuf =
        static_cast<std::uint8_t>(level ? (d.esf_bytebuf | bit) : (d.esf_bytebuf & ~bit));
    if (++d.esf_bitpos == 8) {
      write_byte_at(d, esf_offset(d), d.esf_bytebuf, "stringy bit write");
      d.esf_bitpos = 0;
      if (++d.esf_bytepos >= d.esf_bytelen) d.esf_bytepos = 0;
    }
  }
}

void record_change(stringy_info_t& d, int level) {
  int interval = d.pos - d.flux_change_pos;
  if (interval < 0) interval = 0;
  if (d.format == FORMAT_DEBUG) {
    if (std::fprintf(d.file, "%u %lu\n", static_cast<unsigned>(level),
                     static_cast<unsigned long>(interval)) < 0 &&
        !d.write_error_told) {
      error("stringy bit write: %s", std::strerror(errno));
      d.write_error_told = true;
    }
  } else {
    const int cells =
        interval <= MAX_COUNTED_INTERVAL ? (interval + 1) / STRINGY_CELL : LONG_INTERVAL_CELLS;
    append_cells(d, cells, level);
    // Keep the head on the cell grid.
    d.pos -= interval - cells * STRINGY_CELL;
  }
  d.flux_change_pos = d.pos;
}

void start_writing(stringy_info_t& d, int drive) {
  // The protect tab keeps the head from writing; a wafer of no known
  // format has nothing to write into.
  if ((d.in_port & STRINGY_IN_PROTECT) || d.format == FORMAT_NONE) return;
  if (d.format == FORMAT_DEBUG) {
    // Everything after the head is from an earlier pass and goes.
    const long offset = std::ftell(d.file);
    std::fflush(d.file);
    if (offset < 0 || ::ftruncate(::fileno(d.file), offset) != 0) {
      error("wafer%d: can't cut '%s' where the write starts: %s; nothing is written", drive, d.name,
            std::strerror(errno));
      std::fseek(d.file, offset < 0 ? 0 : offset, SEEK_SET);
      return;
    }
    std::fseek(d.file, offset, SEEK_SET);
    d.last_io = Io::write;
  }
  d.writing = true;
  d.write_error_told = false;
  d.flux_change_pos = d.pos;
  record_change(d, 1);
}

void stop_writing(stringy_info_t& d, int level) {
  record_change(d, level);
  if (d.format == FORMAT_ESF && d.esf_bitpos > 0) {
    // The assembled low cells replace those of the stored byte.
    const int stored = read_byte_at(d, esf_offset(d));
    const std::uint8_t mask = static_cast<std::uint8_t>((1u << d.esf_bitpos) - 1);
    const std::uint8_t merged =
        static_cast<std::uint8_t>(((stored < 0 ? 0 : stored) & ~mask) | (d.esf_bytebuf & mask));
    write_byte_at(d, esf_offset(d), merged, "stringy byte flush");
    d.esf_bytebuf = merged;
  }
  std::fflush(d.file);
  d.writing = false;
  d.flux_change_to = 1;
}

}  // namespace

int stringy_create(const char* name) {
  const std::uint8_t header[ESF_HEADER] = {
      ESF_MAGIC[0],
      ESF_MAGIC[1],
      ESF_MAGIC[2],
      ESF_MAGIC[3],
      ESF_HEADER,
      0,
      static_cast<std::uint8_t>(NEW_MARK_CELLS),
      static_cast<std::uint8_t>(NEW_MARK_CELLS >> 8),
      static_cast<std::uint8_t>(NEW_LOOP_BYTES),
      static_cast<std::uint8_t>(NEW_LOOP_BYTES >> 8),
      static_cast<std::uint8_t>(NEW_LOOP_BYTES >> 16),
      static_cast<std::uint8_t>(NEW_LOOP_BYTES >> 24),
  };
  std::FILE* f = trs_fopen_regular(name, "wb");
  if (f == nullptr) {
    const int err = errno != 0 ? errno : EIO;
    error("failed to create Wafer Image '%s': %s", name, trs_file_error());
    return err;
  }
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (err == 0) err = EIO;
    error("failed to create Wafer Image '%s': %s", name, std::strerror(err));
    return err;
  }
  return 0;
}

int stringy_insert(int drive, const char* name) {
  if (!valid_drive(drive)) return -1;
  std::snprintf(stringy_info[drive].name, TRS_PATH_MAX, "%s", name ? name : "");
  return stringy_change(drive);
}

void stringy_remove(int drive) {
  if (!valid_drive(drive)) return;
  stringy_info_t& d = stringy_info[drive];
  close_wafer(d);
  d.name[0] = '\0';
  d.in_port = STRINGY_IN_NO_WAFER;
  d.out_port = 0;
}

const char* stringy_get_name(int drive) {
  return valid_drive(drive) ? stringy_info[drive].name : "";
}

int stringy_get_writeprotect(int drive) {
  if (!valid_drive(drive) || stringy_info[drive].file == nullptr) return 0;
  return stringy_info[drive].in_port & STRINGY_IN_PROTECT;
}

void stringy_init() {
  for (int i = 0; i < STRINGY_DRIVES; i++) stringy_change(i);
}

void stringy_change_all() {
  stringy_init();
}

void stringy_reset() {}

std::uint8_t stringy_in(int unit) {
  stringy_info_t& d = stringy_info[unit & 7];
  if (d.file == nullptr) return STRINGY_IN_NO_WAFER;
  if (d.out_port & STRINGY_OUT_MOTOR) update_pos(d);
  if (d.format == FORMAT_NONE || (d.out_port & STRINGY_OUT_GATE)) return d.in_port;
  int empty = 0;
  while (d.flux_change_pos <= d.pos) {
    if (d.flux_change_to == 0) {
      d.in_port |= STRINGY_IN_DATA;
    } else {
      d.in_port &= static_cast<std::uint8_t>(~STRINGY_IN_DATA);
    }
    const int before = d.flux_change_pos;
    if (!(d.format == FORMAT_ESF ? fetch_esf(d) : fetch_debug(d))) break;
    if (d.flux_change_pos == before && ++empty > MAX_EMPTY_CHANGES) {
      d.flux_change_pos = d.pos + 1;
      break;
    }
  }
  return d.in_port;
}

void stringy_out(int unit, int value) {
  const int drive = unit & 7;
  stringy_info_t& d = stringy_info[drive];
  if (d.file == nullptr) return;
  value &= 0xFF;
  const bool motor_was = d.out_port & STRINGY_OUT_MOTOR;
  const bool motor = value & STRINGY_OUT_MOTOR;
  const bool gate_was = d.out_port & STRINGY_OUT_GATE;
  const bool gate = value & STRINGY_OUT_GATE;
  const int level = (value & STRINGY_OUT_DATA) ? 1 : 0;
  if (!motor_was && motor) {
    restart(d);
    if (gate) start_writing(d, drive);
  } else if (motor_was) {
    update_pos(d);
    if (d.writing) {
      if (!motor || !gate) {
        stop_writing(d, level);
      } else if ((d.out_port ^ value) & STRINGY_OUT_DATA) {
        record_change(d, level);
      }
    } else if (motor && gate && !gate_was) {
      start_writing(d, drive);
    }
  }
  d.out_port = static_cast<std::uint8_t>(value);
}

// --- State file ------------------------------------------------------------------

namespace {

constexpr std::uint8_t IN_PORT_BITS =
    STRINGY_IN_PROTECT | STRINGY_IN_EOT | STRINGY_IN_NO_WAFER | STRINGY_IN_DATA;

// Whether each drive held its wafer open, for the commit.
int loaded_open[STRINGY_DRIVES];

void fitted_fields(state_io& io) {
  state_field(io, "stringy", &stringy);
}

// The section came with version 4: a version 3 file leaves every drive
// empty. The 32-bit positions and lengths are kept as 64-bit fields.
void drive_fields(state_io& io, int drive) {
  constexpr state_since v4 = {4, 0};
  stringy_info_t& d = stringy_info[drive];
  state_value(io, "open", &loaded_open[drive], d.file != nullptr, {0, 1}, v4);
  state_name(io, "name", d.name, v4);
  const int length = state_wide(io, "length", &d.length, 1, {0, MAX_LOOP_TSTATES}, v4);
  state_wide(io, "eotWidth", &d.eotWidth, 1, {0, MAX_LOOP_TSTATES}, v4);
  const int pos = state_wide(io, "pos", &d.pos, 1, {-MAX_LOOP_TSTATES, MAX_LOOP_TSTATES}, v4);
  state_field(io, "pos_time", &d.pos_time, 1, v4);
  const int change = state_wide(io, "flux_change_pos", &d.flux_change_pos, 1,
                                {-2 * MAX_LOOP_TSTATES, 2 * MAX_LOOP_TSTATES}, v4);
  state_field(io, "flux_change_to", &d.flux_change_to, 1, {0, 1}, {4, 1});
  const std::uint8_t in = state_field(io, "in_port", &d.in_port, 1, {}, {4, STRINGY_IN_NO_WAFER});
  state_check(io, (in & ~IN_PORT_BITS) == 0, "in_port");
  state_field(io, "out_port", &d.out_port, 1, {}, v4);
  const std::uint8_t format =
      state_field(io, "format", &d.format, 1, {FORMAT_NONE, FORMAT_ESF}, v4);
  const int bytelen = state_wide(io, "esf_bytelen", &d.esf_bytelen, 1, {0, MAX_LOOP_BYTES}, v4);
  const int bytepos = state_wide(io, "esf_bytepos", &d.esf_bytepos, 1, {0, MAX_LOOP_BYTES}, v4);
  state_field(io, "esf_bytebuf", &d.esf_bytebuf, 1, {}, v4);
  state_field(io, "esf_bitpos", &d.esf_bitpos, 1, {0, 7}, v4);
  // A drive with a wafer of a known format goes round its loop.
  if (format == FORMAT_NONE) return;
  state_check(io, length > 0, "length");
  state_check(io, pos >= -length && pos < length, "pos");
  state_check(io, change >= -2 * length && change <= 2 * length, "flux_change_pos");
  if (format == FORMAT_ESF) {
    state_check(io,
                bytelen > 0 && static_cast<std::int64_t>(bytelen) * BYTE_TSTATES == length &&
                    bytepos < bytelen,
                "esf_bytelen");
  }
}

void drives_fields(state_io& io) {
  for (int drive = 0; drive < STRINGY_DRIVES; drive++) drive_fields(io, drive);
}

// Each drive's wafer is opened again by its name; a write in progress goes
// on.
void reopen(int drive) {
  stringy_info_t& d = stringy_info[drive];
  // The file and the host side are not in the state; the rest is loaded.
  close_file(d);
  d.write_error_told = false;
  if (!loaded_open[drive] || d.name[0] == '\0') {
    d.name[0] = '\0';
    d.in_port = STRINGY_IN_NO_WAFER;
    d.format = FORMAT_NONE;
    return;
  }
  const std::uint8_t saved_in = d.in_port;
  int err = 0;
  if (!open_wafer(d, drive, &err)) return;
  d.in_port = static_cast<std::uint8_t>((saved_in & ~STRINGY_IN_PROTECT & ~STRINGY_IN_NO_WAFER) |
                                        (d.in_port & STRINGY_IN_PROTECT));
  if (d.format == FORMAT_ESF) {
    std::uint8_t h[ESF_HEADER];
    if (std::fread(h, 1, sizeof h, d.file) == sizeof h && (h[5] & ESF_PROTECT_FLAG)) {
      d.in_port |= STRINGY_IN_PROTECT;
    }
  } else if (d.format == FORMAT_DEBUG) {
    skip_debug_header(d);
  }
  d.file_offset = -1;
  d.last_io = Io::none;
  // ESF goes on by its byte position, a debug wafer at the end of its file
  // (it was cut where the write started).
  const bool gate_on = (d.out_port & STRINGY_OUT_MOTOR) && (d.out_port & STRINGY_OUT_GATE);
  if (gate_on && !(d.in_port & STRINGY_IN_PROTECT)) {
    if (d.format == FORMAT_ESF) {
      d.writing = true;
    } else if (d.format == FORMAT_DEBUG && std::fseek(d.file, 0, SEEK_END) == 0) {
      d.writing = true;
      d.last_io = Io::write;
    }
  }
}

void drives_commit() {
  for (int drive = 0; drive < STRINGY_DRIVES; drive++) reopen(drive);
}

}  // namespace

const state_section trs_stringy_fitted_state = {"stringy fitted", fitted_fields, nullptr, nullptr};
const state_section trs_stringy_state = {"stringy", drives_fields, nullptr, drives_commit};
