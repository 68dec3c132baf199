/*
 * Turns the machine's state into a compact byte stream and back. The same section functions in
 * state_table serve both directions: a state_io passed to them says whether the field calls append
 * to a buffer or read from one. Loading has two phases: values are first decoded and checked into
 * scratch storage with a list of pending copies, and commit_sections moves them into the machine
 * once nothing has failed. Whole files carry a banner and a version in front, while single parts
 * are read from an open file as bare data in the current format. The counted primitives at the end
 * share the encodings but write straight into the caller's buffer and report trouble through
 * trs_state_load_failed.
 */
#include "state/trs_state_save.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "bridge/trs_imp_exp.h"
#include "bridge/trs_uart.h"
#include "core/main.h"
#include "core/trs_file.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_hires.h"
#include "display/trs_screen.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "storage/trs_stringy.h"
#include "trs.h"

// The terminating zero is not part of the file, so the assertion subtracts it: STATE_BANNER_LENGTH
// has to be 22 for this text.
const char stateFileBanner[] = "pelion State Save File";
static_assert(sizeof(stateFileBanner) - 1 == STATE_BANNER_LENGTH);

// Set to 1 by the loaders that work on an open file. Nothing here sets it back to 0, so a caller
// has to clear it before a load whose result it wants to know. Whole-file loads report through
// their return value instead.
int trs_state_load_failed = 0;

namespace {

// --- Encodings ----------------------------------------------------------------

using kind = state_encoding;

constexpr int FLOAT_FIELD = 20;
// The banner is followed by a 4-byte version, so the first section starts at byte 22 + 4 = 26.
constexpr std::size_t HEADER_BYTES = STATE_BANNER_LENGTH + 4;

// Bytes one element takes in the file. The default covers u32, i32, i32l and raw32.
constexpr std::size_t file_bytes(kind k) {
  switch (k) {
    case kind::u8: return 1;
    case kind::u16:
    case kind::i16: return 2;
    case kind::u64:
    case kind::wide: return 8;
    case kind::f32: return FLOAT_FIELD;
    default: return 4;
  }
}

// Bytes one element takes in memory, which can differ from the file: wide is 8 bytes there but an
// int here, f32 is 20 columns of text but a 4-byte float, and i32l is 4 bytes there but a whole
// long here. Strides through native arrays must use this size, strides through file data must use
// file_bytes.
constexpr std::size_t native_bytes(kind k) {
  switch (k) {
    case kind::u8: return 1;
    case kind::u16:
    case kind::i16: return 2;
    case kind::u64: return 8;
    case kind::i32l: return sizeof(long);
    default: return 4;
  }
}

// Shifting byte by byte keeps the file independent of the host's byte order: 0x1234 with n = 2
// goes out as 34 12. Bits above n bytes are dropped.
void put_le(std::uint8_t* out, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; i++) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The cast to 64 bits comes before the shift, because a byte would otherwise be promoted to int
// and could not be shifted by 32 or more.
std::uint64_t get_le(const std::uint8_t* in, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; i++) v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return v;
}

// Sign and magnitude over `bits` bits: the top bit is the sign. The most
// negative value has no magnitude that fits and goes out as "minus zero".
std::uint64_t to_sign_magnitude(std::int64_t v, int bits) {
  // With 16 bits, -5 becomes 0x8000 | 5 = 0x8005, while 5 stays 0x0005.
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  if (v >= 0) return static_cast<std::uint64_t>(v) & (sign - 1);
  // Negating in unsigned arithmetic is defined even for the smallest 64-bit value, where negating
  // the signed number would overflow.
  const std::uint64_t magnitude = std::uint64_t{0} - static_cast<std::uint64_t>(v);
  return (magnitude & (sign - 1)) | sign;
}

// The inverse of to_sign_magnitude: 0x8005 over 16 bits gives -5. Minus zero (0x8000) gives 0, so
// a saved -32768 comes back as 0.
std::int64_t from_sign_magnitude(std::uint64_t raw, int bits) {
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  const auto magnitude = static_cast<std::int64_t>(raw & (sign - 1));
  return (raw & sign) ? -magnitude : magnitude;
}

// Copies instead of dereferencing, because values lie packed in the scratch arena without regard
// to the alignment of T.
template <typename T>
T native(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// T decides how many bytes are written, so callers cast to the exact native type first. A wider
// type would overwrite the next element.
template <typename T>
void store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// One element from its native value at `value` to the file's bytes.
void encode(kind k, const void* value, std::uint8_t* out) {
  switch (k) {
    case kind::u8: out[0] = native<std::uint8_t>(value); break;
    case kind::u16: put_le(out, native<std::uint16_t>(value), 2); break;
    case kind::u32: put_le(out, native<std::uint32_t>(value), 4); break;
    case kind::u64: put_le(out, native<std::uint64_t>(value), 8); break;
    case kind::i16: put_le(out, to_sign_magnitude(native<std::int16_t>(value), 16), 2); break;
    case kind::i32: put_le(out, to_sign_magnitude(native<int>(value), 32), 4); break;
    case kind::i32l: put_le(out, to_sign_magnitude(native<long>(value), 32), 4); break;
    // Plain two's complement, unlike i32: -5 goes out as FB FF FF FF here and as 05 00 00 80
    // there.
    case kind::raw32: put_le(out, static_cast<std::uint32_t>(native<int>(value)), 4); break;
    case kind::wide:
      // Widening to a signed 64-bit value first repeats the sign in the upper half, so -1 becomes
      // eight FF bytes.
      put_le(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(native<int>(value))), 8);
      break;
    case kind::f32: {
      // snprintf cuts the text to the 20 columns of the field.
      char text[FLOAT_FIELD + 1];
      // The text is right-aligned with six decimals: 1.5 becomes twelve spaces and "1.500000". The
      // extra byte in the buffer takes the terminating zero, which is not copied to the file.
      std::snprintf(text, sizeof text, "%20f", static_cast<double>(native<float>(value)));
      std::memcpy(out, text, FLOAT_FIELD);
      break;
    }
  }
}

// A decoded element as a number, for the range checks.
struct number {
  // The integer kinds fill whole and f32 fills real. A u64 fills neither, since it may not fit a
  // signed 64-bit number, and its range is therefore not checked.
  std::int64_t whole = 0;
  double real = 0.0;
};

// One element from the file's bytes to its native value; false for float
// text that is no number.
bool decode(kind k, const std::uint8_t* in, void* value, number* n) {
  switch (k) {
    case kind::u8:
      n->whole = in[0];
      store(value, in[0]);
      return true;
    case kind::u16:
      n->whole = static_cast<std::int64_t>(get_le(in, 2));
      store(value, static_cast<std::uint16_t>(n->whole));
      return true;
    case kind::u32:
      n->whole = static_cast<std::int64_t>(get_le(in, 4));
      store(value, static_cast<std::uint32_t>(n->whole));
      return true;
    case kind::u64: store(value, get_le(in, 8)); return true;
    case kind::i16:
      n->whole = from_sign_magnitude(get_le(in, 2), 16);
      store(value, static_cast<std::int16_t>(n->whole));
      return true;
    case kind::i32:
      n->whole = from_sign_magnitude(get_le(in, 4), 32);
      store(value, static_cast<int>(n->whole));
      return true;
    case kind::i32l:
      n->whole = from_sign_magnitude(get_le(in, 4), 32);
      store(value, static_cast<long>(n->whole));
      return true;
    case kind::raw32:
      // Going through a signed 32-bit type restores the sign: FB FF FF FF must become -5, not
      // 4294967291, or the range check would judge the wrong number.
      n->whole = static_cast<std::int32_t>(static_cast<std::uint32_t>(get_le(in, 4)));
      store(value, static_cast<int>(n->whole));
      return true;
    case kind::wide:
      n->whole = static_cast<std::int64_t>(get_le(in, 8));
      // Checked before narrowing: 4294967296 cut to 32 bits would be 0 and could pass a later
      // range check unnoticed.
      if (n->whole < std::numeric_limits<int>::min() ||
          n->whole > std::numeric_limits<int>::max()) {
        return false;
      }
      store(value, static_cast<int>(n->whole));
      return true;
    case kind::f32: {
      char text[FLOAT_FIELD + 1];
      std::memcpy(text, in, FLOAT_FIELD);
      // The field fills all its 20 columns in the file and has no terminator there, but sscanf
      // needs one to stop at.
      text[FLOAT_FIELD] = '\0';
      float v = 0.0f;
      if (std::sscanf(text, "%f", &v) != 1) return false;
      n->real = v;
      store(value, v);
      return true;
    }
  }
  return false;
}

// The native value of a whole number, for fields an older file lacks.
void store_whole(kind k, std::int64_t v, void* out) {
  // Also used to put 0 in place of an element that cannot be decoded. The default covers i32,
  // raw32 and wide, which are all int in memory.
  switch (k) {
    case kind::u8: store(out, static_cast<std::uint8_t>(v)); break;
    case kind::u16: store(out, static_cast<std::uint16_t>(v)); break;
    case kind::u32: store(out, static_cast<std::uint32_t>(v)); break;
    case kind::u64: store(out, static_cast<std::uint64_t>(v)); break;
    case kind::i16: store(out, static_cast<std::int16_t>(v)); break;
    case kind::i32l: store(out, static_cast<long>(v)); break;
    case kind::f32: store(out, static_cast<float>(v)); break;
    default: store(out, static_cast<int>(v)); break;
  }
}

}  // namespace

// --- Walking the field lists ----------------------------------------------------

namespace {

// A value read and checked, waiting to be copied into the machine.
struct pending_copy {
  // The destination must stay valid until commit_sections runs. The source is kept as an offset
  // because the arena may move when it grows, which would leave a pointer dangling.
  void* dest;
  std::size_t size;
  bool from_input;     // the file's own bytes (raw uint8 arrays)
  std::size_t offset;  // into the input or the scratch arena
};

// min and max bound the integer kinds, real_min and real_max bound f32. The pair that does not
// apply is ignored.
struct limits {
  std::int64_t min, max;
  double real_min, real_max;
};

}  // namespace

// Everything one walk over the sections needs. While loading, pos does not pass size, and the
// input bytes belong to the caller, who must keep them until the commit, because pending copies
// may point into them.
struct state_io {
  bool loading = false;
  std::uint32_t version = stateVersionNumber;
  // Saving.
  std::vector<std::uint8_t>* out = nullptr;
  // Loading.
  const std::uint8_t* in = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  const char* section = "";
  bool failed = false;
  char reason[192] = "";
  std::vector<pending_copy> pending;
  std::vector<std::uint8_t> arena;
};

namespace {

void fail(state_io& io, const char* field, const char* what) {
  // The first failure is the one reported, since later ones may only follow from it.
  if (io.failed) return;
  io.failed = true;
  std::snprintf(io.reason, sizeof io.reason, "%s: %s %s", io.section, field, what);
}

// Saves or loads one field and returns its first element as it stands after
// the load (see state_field).
const void* field(state_io& io, const char* name, kind k, void* p, int count, const limits& lim,
                  const state_since& since) {
  // An empty field takes no bytes in the file. The typed wrappers still read one element through
  // the returned pointer, so p must point to a readable value even when count is 0.
  if (count <= 0) return p;
  const std::size_t step = file_bytes(k);
  const std::size_t width = native_bytes(k);
  const std::size_t total = width * static_cast<std::size_t>(count);
  if (!io.loading) {
    std::vector<std::uint8_t>& out = *io.out;
    const std::size_t at = out.size();
    out.resize(at + step * static_cast<std::size_t>(count));
    const auto* src = static_cast<const std::uint8_t*>(p);
    // Bytes have the same form in memory and in the file, so large arrays such as memory are
    // copied in one go.
    if (k == kind::u8) {
      std::memcpy(&out[at], src, total);
    } else {
      for (int i = 0; i < count; i++) encode(k, src + i * width, &out[at + i * step]);
    }
    return p;
  }
  // After a failure nothing more is consumed. The section function still runs to its end and gets
  // the machine's present values as results.
  if (io.failed) return p;
  const std::size_t at = io.arena.size();
  // The file is older than the field and the field asks to be kept: no copy is queued, so the
  // machine's own value survives the load.
  if (io.version < since.version && since.keep) return p;
  if (io.version < since.version) {
    // The file is older than the field and holds no bytes for it, so pos stays where it is and
    // every element is queued with the reset value.
    io.arena.resize(at + total);
    for (int i = 0; i < count; i++) store_whole(k, since.reset, &io.arena[at + i * width]);
    io.pending.push_back({p, total, false, at});
    return &io.arena[at];
  }
  const std::size_t bytes = step * static_cast<std::size_t>(count);
  // Comparing with the bytes left, rather than adding to pos, cannot overflow however large the
  // count is.
  if (io.size - io.pos < bytes) {
    fail(io, name, "is cut short");
    return p;
  }
  // When every byte value is allowed there is nothing to check, so the copy is queued straight
  // from the input without passing through the arena.
  const bool any_byte = lim.min <= 0 && lim.max >= 0xFF;
  if (k == kind::u8 && any_byte) {
    io.pending.push_back({p, total, true, io.pos});
    io.pos += bytes;
    return io.in + io.pending.back().offset;
  }
  io.arena.resize(at + total);
  for (int i = 0; i < count; i++) {
    number n;
    bool ok = decode(k, io.in + io.pos + i * step, &io.arena[at + i * width], &n);
    if (k == kind::f32) {
      // Written as two positive comparisons so that a NaN, which sscanf accepts as a number, fails
      // both and is refused.
      ok = ok && n.real >= lim.real_min && n.real <= lim.real_max;
    } else if (k != kind::u64) {
      ok = ok && n.whole >= lim.min && n.whole <= lim.max;
    }
    if (!ok) {
      // Drops the partly decoded field. No copy has been queued for it and pos has not moved.
      io.arena.resize(at);
      fail(io, name, "is out of range");
      return p;
    }
  }
  io.pos += bytes;
  io.pending.push_back({p, total, false, at});
  // This pointer holds only until the arena grows again, so callers copy the first element out at
  // once.
  return &io.arena[at];
}

limits whole(const state_range& r) {
  return {r.min, r.max, 0.0, 0.0};
}

// Returning the first element as loaded lets a section function use a count or a mode for its
// later fields while the machine still holds the old value.
template <typename T>
T typed(state_io& io, const char* name, kind k, T* p, int count, const state_range& r,
        const state_since& since) {
  return native<T>(field(io, name, k, p, count, whole(r), since));
}

}  // namespace

// The overloads pick the file encoding from the C++ type. An int can also be stored in two other
// forms, for which state_raw and state_wide must be called by name; save and load agree because
// both go through the same call.
std::uint8_t state_field(state_io& io, const char* name, std::uint8_t* p, int count,
                         state_range range, state_since since) {
  return typed(io, name, kind::u8, p, count, range, since);
}
std::uint16_t state_field(state_io& io, const char* name, std::uint16_t* p, int count,
                          state_range range, state_since since) {
  return typed(io, name, kind::u16, p, count, range, since);
}
std::uint32_t state_field(state_io& io, const char* name, std::uint32_t* p, int count,
                          state_range range, state_since since) {
  return typed(io, name, kind::u32, p, count, range, since);
}
std::uint64_t state_field(state_io& io, const char* name, std::uint64_t* p, int count,
                          state_since since) {
  return typed(io, name, kind::u64, p, count, state_range{}, since);
}
std::int16_t state_field(state_io& io, const char* name, std::int16_t* p, int count,
                         state_range range, state_since since) {
  return typed(io, name, kind::i16, p, count, range, since);
}
int state_field(state_io& io, const char* name, int* p, int count, state_range range,
                state_since since) {
  return typed(io, name, kind::i32, p, count, range, since);
}
// Takes 4 bytes in the file whatever the size of long, so only 31 bits of magnitude survive.
long state_field(state_io& io, const char* name, long* p, int count, state_range range,
                 state_since since) {
  return typed(io, name, kind::i32l, p, count, range, since);
}
float state_field(state_io& io, const char* name, float* p, double min, double max,
                  state_since since) {
  const limits lim = {0, 0, min, max};
  return native<float>(field(io, name, kind::f32, p, 1, lim, since));
}
int state_raw(state_io& io, const char* name, int* p, int count, state_range range,
              state_since since) {
  return typed(io, name, kind::raw32, p, count, range, since);
}

int state_wide(state_io& io, const char* name, int* p, int count, state_range range,
               state_since since) {
  return typed(io, name, kind::wide, p, count, range, since);
}

// For a value that is worked out for saving rather than stored as an int. Saving writes `saved`
// from a local copy and leaves `loaded` alone; loading queues a copy into `loaded`, so no pointer
// to the local outlives the call. The result is the value now in effect, or `saved` after a
// failure.
int state_value(state_io& io, const char* name, int* loaded, int saved, state_range range,
                state_since since) {
  int value = saved;
  const void* got =
      field(io, name, kind::i32, io.loading ? loaded : &value, 1, whole(range), since);
  return io.loading && !io.failed ? native<int>(got) : saved;
}

void state_name(state_io& io, const char* name, char* buffer, state_since since) {
  if (!io.loading) {
    std::uint8_t length[2];
    // The limit leaves room for the terminator and keeps the length below TRS_PATH_MAX, which the
    // loading side insists on. "abc" is written as 03 00 61 62 63, without a terminating zero.
    const std::size_t n = strnlen(buffer, TRS_PATH_MAX - 1);
    put_le(length, n, 2);
    io.out->insert(io.out->end(), length, length + 2);
    io.out->insert(io.out->end(), buffer, buffer + n);
    return;
  }
  if (io.failed) return;
  // An older file yields an empty name: a single zero byte is queued for the start of the buffer.
  // The keep and reset settings in `since` play no part here.
  if (io.version < since.version) {
    io.pending.push_back({buffer, 1, false, io.arena.size()});
    io.arena.push_back(0);
    return;
  }
  if (io.size - io.pos < 2) {
    fail(io, name, "is cut short");
    return;
  }
  const std::size_t n = get_le(io.in + io.pos, 2);
  // No module of ours holds a longer name: the file is not one of ours.
  if (n >= TRS_PATH_MAX) {
    fail(io, name, "is longer than a file name");
    return;
  }
  // The check above guarantees at least 2 bytes left, so this subtraction cannot wrap around.
  if (io.size - io.pos - 2 < n) {
    fail(io, name, "is cut short");
    return;
  }
  // The name goes through the arena because the file has no terminator to copy. With the zero
  // added it takes at most TRS_PATH_MAX bytes, which the caller's buffer must hold.
  const std::size_t at = io.arena.size();
  io.arena.insert(io.arena.end(), io.in + io.pos + 2, io.in + io.pos + 2 + n);
  io.arena.push_back(0);
  io.pos += 2 + n;
  io.pending.push_back({buffer, n + 1, false, at});
}

// For rules that tie several fields together. It has no effect while saving, so a section function
// can call it in both directions.
void state_check(state_io& io, bool ok, const char* name) {
  if (io.loading && !ok) fail(io, name, "does not fit the other fields");
}

// Lets a check look at an array as it will be after the load. The search runs backwards because
// the last copy queued for a destination is the one that wins at the commit. If none is queued,
// the bytes now in the machine are the ones that will stay.
const void* state_loaded_bytes(const state_io& io, const void* p, std::size_t size) {
  if (!io.loading) return p;
  for (auto it = io.pending.rbegin(); it != io.pending.rend(); ++it) {
    if (it->dest == p && it->size >= size) {
      return it->from_input ? io.in + it->offset : io.arena.data() + it->offset;
    }
  }
  return p;
}

// --- The container ----------------------------------------------------------------

namespace {

// The sections in file order, each with the part of the format it belongs
// to. A new section goes in at the place the file format gives it.
struct state_entry {
  int part;
  const state_section* section;
};

// The order is part of the file format: no tag or length separates the sections, so moving an
// entry would make existing files unreadable. The checks and the commit hooks run in this order
// too.
const state_entry state_table[] = {
    {STATE_PART_MAIN, &trs_model_state},                 // model
    {STATE_PART_MAIN, &trs_screen_state},                // video memory, screen mode, glyph RAM
    {STATE_PART_MAIN, &trs_hires_state},                 // graphics boards
    {STATE_PART_MAIN, &trs_key_queue_state},             // host key queue
    {STATE_PART_MAIN, &trs_le18_state},                  // Lowe LE18 fitted
    {STATE_PART_MAIN, &trs_lowercase_state},             // lowercase modification fitted
    {STATE_PART_MAIN, &trs_stringy_fitted_state},        // stringy floppy fitted
    {STATE_PART_CASSETTE, &trs_cassette_state_section},  // cassette drive and sound
    {STATE_PART_DISK, &trs_disk_state},                  // floppy controller and drives
    {STATE_PART_HARD, &trs_hard_state},                  // hard-disk controller and drives
    {STATE_PART_STRINGY, &trs_stringy_state},            // stringy drives and wafers
    {STATE_PART_INTERRUPT, &trs_interrupt_state},        // latches, timer, pending event
    {STATE_PART_IO, &trs_io_state},                      // port latches, 6845
    {STATE_PART_MEMORY, &trs_mem_state},                 // memory and mapping
    {STATE_PART_KEYBOARD, &trs_keyboard_state},          // keyboard matrix, joystick
    {STATE_PART_UART, &trs_uart_state},                  // serial port
    {STATE_PART_Z80, &trs_z80_state},                    // processor
    {STATE_PART_IMP_EXP, &trs_imp_exp_state},            // emulator-trap tables
};

bool in_part(const state_entry& e, int part) {
  return part == 0 || e.part == part;
}

// part 0 stands for every part: the whole file.
void save_sections(std::vector<std::uint8_t>& out, int part) {
  // Appends to `out`, so a header already there stays in front.
  state_io io;
  io.out = &out;
  for (const state_entry& e : state_table) {
    if (in_part(e, part)) e.section->fields(io);
  }
}

// Phase one: reads and checks every section of the part into scratch
// storage; the machine is not touched.
bool read_sections(state_io& io, int part) {
  for (const state_entry& e : state_table) {
    if (!in_part(e, part)) continue;
    io.section = e.section->name;
    e.section->fields(io);
    // Without section lengths in the file there is no way to find the next section after a bad
    // one, so reading ends here.
    if (io.failed) return false;
  }
  // Rules across sections need them all: a part read on its own skips them.
  for (const state_entry& e : state_table) {
    if (part != 0 || e.section->check == nullptr) continue;
    io.section = e.section->name;
    e.section->check(io);
  }
  return !io.failed;
}

// Phase two: the values into the machine, then the commit hooks.
void commit_sections(const state_io& io, int part) {
  for (const pending_copy& c : io.pending) {
    const std::uint8_t* src = c.from_input ? io.in + c.offset : io.arena.data() + c.offset;
    std::memcpy(c.dest, src, c.size);
  }
  // A separate loop, so that each hook runs with all loaded values in place, including those of
  // later sections.
  for (const state_entry& e : state_table) {
    if (in_part(e, part) && e.section->commit != nullptr) e.section->commit();
  }
}

// Leaves pos at 0; a caller whose data has a header must move it on afterwards. The reserved 256
// KiB just spare reallocations, as a growing arena does not upset the queued offsets.
void start_load(state_io& io, const std::uint8_t* data, std::size_t size, std::uint32_t version) {
  io.loading = true;
  io.version = version;
  io.in = data;
  io.size = size;
  io.arena.reserve(1 << 18);
}

// Reads what is left of `file`, at most STATE_FILE_MAX + 1 bytes.
bool read_rest(FILE* file, std::vector<std::uint8_t>& bytes) {
  std::uint8_t chunk[1 << 16];
  // Reading one byte beyond the limit is enough for the caller to tell that a file is too long,
  // without taking in all of it.
  while (bytes.size() <= STATE_FILE_MAX) {
    const std::size_t want = std::min(sizeof chunk, STATE_FILE_MAX + 1 - bytes.size());
    const std::size_t got = std::fread(chunk, 1, want, file);
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < want) break;
  }
  // A short read means either the end of the file or an error, and only the latter makes this
  // false.
  return !std::ferror(file);
}

// The size is tested first so that the comparison cannot run past a short buffer.
bool has_banner(const std::uint8_t* data, std::size_t size) {
  return size >= STATE_BANNER_LENGTH && std::strncmp(reinterpret_cast<const char*>(data),
                                                     stateFileBanner, STATE_BANNER_LENGTH) == 0;
}

void refuse(const char* name, const char* reason) {
  error("State file '%s' is truncated or damaged (%s); the machine is unchanged", name, reason);
}

}  // namespace

void trs_state_save_part(FILE* file, int part) {
  std::vector<std::uint8_t> out;
  save_sections(out, part);
  if (!out.empty()) std::fwrite(out.data(), 1, out.size(), file);
}

void trs_state_load_part(FILE* file, int part) {
  // Noted before reading, because read_rest runs on to the end of the file and the position must
  // be put back later.
  const long start = std::ftell(file);
  std::vector<std::uint8_t> bytes;
  if (!read_rest(file, bytes)) {
    trs_state_load_failed = 1;
    return;
  }
  state_io io;
  // A part has no header of its own, so its data is taken to be in the current version.
  start_load(io, bytes.data(), bytes.size(), stateVersionNumber);
  if (!read_sections(io, part)) {
    trs_state_load_failed = 1;
    return;
  }
  // Puts the file just behind the bytes used, so that another part can be read next: a part that
  // starts at 100 and uses 40 bytes leaves the file at 140. A stream that cannot tell its position
  // is left where it is.
  if (start >= 0) std::fseek(file, start + static_cast<long>(io.pos), SEEK_SET);
  commit_sections(io, part);
}

void trs_state_save_buffer(std::vector<std::uint8_t>& out) {
  out.assign(stateFileBanner, stateFileBanner + STATE_BANNER_LENGTH);
  std::uint8_t version[4];
  put_le(version, stateVersionNumber, 4);
  out.insert(out.end(), version, version + 4);
  save_sections(out, 0);
}

int trs_state_load_buffer(const std::uint8_t* data, std::size_t size, const char* name) {
  if (!has_banner(data, size)) {
    error("failed to get State Banner from '%s'", name);
    return -1;
  }
  // A version cut short reads as its bytes that are there.
  std::uint8_t raw[4] = {0, 0, 0, 0};
  std::memcpy(raw, data + STATE_BANNER_LENGTH,
              std::min<std::size_t>(4, size - STATE_BANNER_LENGTH));
  const auto version = static_cast<std::uint32_t>(get_le(raw, 4));
  // The size test refuses a cut-off version even if the bytes present happen to form an accepted
  // number. It also ensures that pos can start at HEADER_BYTES without passing the end.
  if (size < HEADER_BYTES || version < stateOldestVersion || version > stateVersionNumber) {
    error("unsupported version %u of State file", static_cast<unsigned>(version));
    return -1;
  }
  if (size > STATE_FILE_MAX) {
    refuse(name, "longer than any state file");
    return -1;
  }
  state_io io;
  start_load(io, data, size, version);
  io.pos = HEADER_BYTES;
  // Left-over bytes mean that file and field lists disagree about the layout, so the values read
  // cannot be relied on even though each passed its check.
  if (read_sections(io, 0) && io.pos != io.size) {
    io.section = "file";
    fail(io, "end", "has bytes after the last section");
  }
  if (io.failed) {
    refuse(name, io.reason);
    return -1;
  }
  // Nothing after this point can refuse the file, and nothing before it has copied a queued value.
  commit_sections(io, 0);
  return 0;
}

int trs_state_save(const char* filename) {
  std::vector<std::uint8_t> bytes;
  trs_state_save_buffer(bytes);
  // Written under a temporary name first, so a failed save does not destroy
  // an earlier state file of the same name.
  const std::string temporary = std::string(filename) + ".new";
  FILE* file = trs_fopen_regular(temporary.c_str(), "wb");
  if (file == nullptr) {
    error("failed to save State '%s': %s", filename, trs_file_error());
    return -1;
  }
  bool failed = std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size();
  // Buffered data may reach the disk only when the file is closed, so a full disk can show up here
  // first. The close is done even after a failed write, to release the file.
  if (std::fclose(file) != 0) failed = true;
  if (!failed && std::rename(temporary.c_str(), filename) != 0) failed = true;
  if (failed) {
    error("failed to save State '%s': %s", filename, std::strerror(errno));
    std::remove(temporary.c_str());
    return -1;
  }
  return 0;
}

int trs_state_load(const char* filename) {
  FILE* file = trs_fopen_regular(filename, "rb");
  if (file == nullptr) {
    error("failed to load State '%s': %s", filename, trs_file_error());
    return -1;
  }
  std::vector<std::uint8_t> bytes;
  const bool read = read_rest(file, bytes);
  // fclose may change errno, so the reason for the read error is saved first.
  const int read_errno = errno;
  std::fclose(file);
  if (!read) {
    error("failed to load State '%s': %s", filename, std::strerror(read_errno));
    return -1;
  }
  return trs_state_load_buffer(bytes.data(), bytes.size(), filename);
}

// --- The primitives, on an open file ------------------------------------------------

void trs_save_counted(FILE* file, state_encoding encoding, const void* buffer, int count) {
  if (count <= 0) return;
  std::vector<std::uint8_t> out;
  state_io io;
  io.out = &out;
  // Saving only reads through the pointer, which makes the const_cast harmless, and it looks at
  // neither the limits nor the version rule, so empty ones will do.
  field(io, "", encoding, const_cast<void*>(buffer), count, limits{}, state_since{});
  std::fwrite(out.data(), 1, out.size(), file);
}

// Reads exactly the elements' bytes, or marks the load as failed and
// zero-fills what is missing, so no field is left undefined after a short
// file.
void trs_load_counted(FILE* file, state_encoding encoding, void* buffer, int count) {
  if (count <= 0) return;
  const std::size_t step = file_bytes(encoding);
  std::vector<std::uint8_t> in(step * static_cast<std::size_t>(count));
  const std::size_t got = std::fread(in.data(), 1, in.size(), file);
  if (got != in.size()) {
    // The missing bytes decode as 0 for the integer kinds. For f32 they are empty text, which
    // fails to decode and is set to 0 below.
    std::memset(in.data() + got, 0, in.size() - got);
    trs_state_load_failed = 1;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (int i = 0; i < count; i++) {
    std::uint8_t* value = out + i * native_bytes(encoding);
    number n;
    // A failed decode stores nothing, so the element is set to 0 here. This can happen with f32
    // text that is no number and with a wide value that does not fit an int. No range limits apply
    // on this path.
    if (!decode(encoding, in.data() + i * step, value, &n)) {
      store_whole(encoding, 0, value);
      trs_state_load_failed = 1;
    }
  }
}

void trs_save_filename(FILE* file, const char* name) {
  std::vector<std::uint8_t> out;
  state_io io;
  io.out = &out;
  state_name(io, "", const_cast<char*>(name));
  std::fwrite(out.data(), 1, out.size(), file);
}

void trs_load_filename(FILE* file, char* name) {
  std::uint16_t length = 0;
  trs_load_uint16(file, &length, 1);
  // Done before the length is judged, so the caller gets an empty name when the function returns
  // early.
  name[0] = '\0';
  if (length >= TRS_PATH_MAX) {
    // No module of ours holds a name this long: the file is not one of ours
    // or is damaged. Skip the characters so the caller's buffer stays safe.
    trs_state_load_failed = 1;
    std::fseek(file, length, SEEK_CUR);
    return;
  }
  trs_load_uint8(file, reinterpret_cast<std::uint8_t*>(name), length);
  // The length is below TRS_PATH_MAX here, so the terminator fits a buffer of that size.
  name[length] = '\0';
}
