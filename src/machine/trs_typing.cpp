// Text typed into the emulated keyboard: a parser from UTF-8 (with the
// script escapes) to matrix strokes, and a small state machine that the
// keyboard drives at each guest read of the matrix.
#include "machine/trs_typing.h"

#include <array>
#include <cstdint>
#include <deque>

#include "display/trs_screen.h"
#include "machine/trs_sdl_keyboard.h"

bool trs_typing_active = false;

namespace {

// One key stroke: a matrix position (row * 16 + column) and the shift
// override it is pressed with.
struct stroke {
  int action;
  int shift;
};

enum class phase { idle, pressing, releasing };

struct typing_state {
  std::deque<stroke> strokes;
  phase now = phase::idle;
  stroke current{};
  std::uint64_t target = 0;  // change count at which the fed group is applied
  int need = 0;              // rows the guest must read after that
  // 0: waiting for the group and a read of its rows; 1: for the next timer
  // tick after that read; 2: for a read of the rows after that tick.
  int seen_stage = 0;
  std::uint64_t seen_tick = 0;
  // The guest has seen the first key's rows up before it is pressed: a
  // driver that takes the matrix as it finds it when it starts (LS-DOS
  // after its prompt) would take a key already down for an old one.
  bool settled = false;
  int skipped = 0;
  std::string error;
};

typing_state ty;

// Host key codes the names stand for (the keyboard's table is indexed by
// them): RETURN, BREAK, CLEAR, the arrows, F1-F3.
struct named_key {
  std::string_view name;
  int code;
};
constexpr std::array<named_key, 10> named_keys{{{"ENTER", 13},
                                                {"BREAK", 318},
                                                {"CLEAR", 12},
                                                {"UP", 273},
                                                {"DOWN", 274},
                                                {"LEFT", 276},
                                                {"RIGHT", 275},
                                                {"F1", 282},
                                                {"F2", 283},
                                                {"F3", 284}}};
constexpr int CODE_RETURN = 13, CODE_TAB = 9;

// Umlauts and sharp s: keys of the German clones only.
bool german_keyboard() {
  return trs_charset == 12 || trs_charset == 14;
}

bool key_of_table(int code, stroke* out) {
  const KeyTable& k = ascii_key_table[code];
  if (k.bit_action >= TK_NULL) return false;  // no key, or a joystick action
  *out = {k.bit_action, k.shift_action};
  return true;
}

// The key of a character.
bool key_of_code(std::uint32_t code, stroke* out) {
  if (code >= 0x80) {
    bool german = code == 0xC4 || code == 0xD6 || code == 0xDC || code == 0xE4 || code == 0xF6 ||
                  code == 0xFC || code == 0xDF;
    if (!german || !german_keyboard()) return false;
  } else if (code < 0x20 && code != CODE_RETURN && code != CODE_TAB && code != 12) {
    return false;
  }
  return key_of_table(static_cast<int>(code), out);
}

// Next code point of UTF-8 text; a malformed byte is returned as 0xFFFD
// alone so that it is skipped, never joined with what follows.
std::uint32_t next_code_point(std::string_view s, std::size_t* i) {
  auto b = static_cast<unsigned char>(s[(*i)++]);
  if (b < 0x80) return b;
  int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) return 0xFFFD;
  std::uint32_t cp = b & (0x3F >> extra);
  std::size_t j = *i;
  for (int n = 0; n < extra; n++, j++) {
    if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  *i = j;
  return cp;
}

bool upper_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

// A name of braces, or one character: its host key code; -1 if neither.
int code_of_name(std::string_view name, bool* named) {
  *named = false;
  for (const named_key& k : named_keys) {
    if (upper_equal(name, k.name)) {
      *named = true;
      return k.code;
    }
  }
  if (name.size() == 1) return static_cast<unsigned char>(name[0]);
  std::size_t i = 0;
  if (!name.empty()) {
    std::uint32_t cp = next_code_point(name, &i);
    if (i == name.size() && cp < KEY_TABLE_SIZE && cp != 0xFFFD) return static_cast<int>(cp);
  }
  return -1;
}

// Parses text into strokes; false with a reason for a bad escape.
bool parse(std::string_view s, trs_typing_mode mode, std::deque<stroke>* out, int* skipped,
           std::string* error) {
  auto add = [&](std::uint32_t code) {
    stroke k;
    if (key_of_code(code, &k)) {
      out->push_back(k);
    } else {
      ++*skipped;
    }
  };
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\r' || c == '\n') {
      i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      add(CODE_RETURN);
      continue;
    }
    if (mode == trs_typing_mode::escaped && c == '\\') {
      if (i + 1 >= s.size()) {
        *error = "a backslash ends the text";
        return false;
      }
      char e = s[i + 1];
      i += 2;
      if (e == 'n') {
        add(CODE_RETURN);
      } else if (e == '\\' || e == '{') {
        add(static_cast<unsigned char>(e));
      } else {
        *error = std::string("unknown escape \\") + e;
        return false;
      }
      continue;
    }
    if (mode == trs_typing_mode::escaped && c == '{') {
      std::size_t close = s.find('}', i + 1);
      // "{SHIFT+}}" names the brace.
      if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == '}' &&
          upper_equal(s.substr(i + 1, close - i - 1), "SHIFT+")) {
        close++;
      }
      if (close == std::string_view::npos) {
        *error = "no } after {";
        return false;
      }
      const std::string_view full = s.substr(i + 1, close - i - 1);
      std::string_view name = full;
      i = close + 1;
      bool shifted = false;
      if (name.size() > 6 && upper_equal(name.substr(0, 6), "SHIFT+")) {
        shifted = true;
        name.remove_prefix(6);
      }
      bool named = false;
      int code = code_of_name(name, &named);
      if (code < 0 || (!shifted && name.size() == 1)) {
        *error = "unknown key {" + std::string(full) + "}";
        return false;
      }
      stroke k;
      if (!(named ? key_of_table(code, &k) : key_of_code(static_cast<std::uint32_t>(code), &k))) {
        ++*skipped;
      } else {
        if (shifted) k.shift = TK_FORCESHIFT;
        out->push_back(k);
      }
      continue;
    }
    add(next_code_point(s, &i));
  }
  return true;
}

// The rows a stroke's read must cover: its own (row 7 as address bit 7,
// the clones' row 8 as bit 8), and row 7 too when the shift is forced.
int rows_of(const stroke& k, bool with_shift) {
  int row = (k.action >> 4) & 0xF;
  int need = row < 8 ? 1 << row : 1 << 8;
  if (with_shift && k.shift != TK_NEUTRAL) need |= 1 << 7;
  return need;
}

void feed(std::initializer_list<int> changes, int need) {
  for (int v : changes) {
    if (v != TK_NULL) trs_kb_queue_change(v);
  }
  ty.target = trs_kb_changes_applied + static_cast<std::uint64_t>(key_queue_entries);
  ty.need = need;
  ty.seen_stage = 0;
}

// The fed group is applied and the guest has read its rows in two timer
// ticks: a driver that scans once per tick (from its interrupt) sees the
// change even when other code has read the rows in between, as start-up
// code looking for a held key does.
bool fed_group_seen() {
  const bool rows = (trs_kb_rows_seen & ty.need) == ty.need;
  switch (ty.seen_stage) {
    case 0:
      if (!(key_queue_entries == 0 || trs_kb_changes_applied >= ty.target) || !rows) return false;
      ty.seen_stage = 1;
      ty.seen_tick = trs_kb_ticks;
      return false;
    case 1:
      if (trs_kb_ticks == ty.seen_tick) return false;
      trs_kb_rows_seen = 0;  // this read and the ones after the tick count
      ty.seen_stage = 2;
      return false;
    default: return rows;
  }
}

}  // namespace

bool trs_typing_check(std::string_view text, std::string* error) {
  std::deque<stroke> strokes;
  int skipped = 0;
  return parse(text, trs_typing_mode::escaped, &strokes, &skipped, error);
}

int trs_typing_queue(std::string_view text, trs_typing_mode mode) {
  std::deque<stroke> strokes;
  int skipped = 0;
  ty.error.clear();
  if (!parse(text, mode, &strokes, &skipped, &ty.error)) return -1;
  ty.strokes.insert(ty.strokes.end(), strokes.begin(), strokes.end());
  ty.skipped += skipped;
  trs_typing_active = trs_typing_busy();
  return skipped;
}

const std::string& trs_typing_error() {
  return ty.error;
}

bool trs_typing_busy() {
  return ty.now != phase::idle || !ty.strokes.empty();
}

int trs_typing_pending() {
  return static_cast<int>(ty.strokes.size()) + (ty.now != phase::idle ? 1 : 0);
}

int trs_typing_skipped() {
  return ty.skipped;
}

void trs_typing_clear() {
  ty.strokes.clear();
  if (ty.now == phase::pressing) {
    // The held key would stay down for ever.
    trs_kb_queue_change(ty.current.action | TK_RELEASE);
    if (ty.current.shift != TK_NEUTRAL) trs_kb_queue_change(TK_NEUTRAL);
  }
  ty.now = phase::idle;
  ty.settled = false;
  ty.skipped = 0;
  trs_typing_active = false;
}

void trs_typing_pump() {
  if (ty.now != phase::idle) {
    if (!fed_group_seen()) return;
    if (ty.now == phase::pressing) {
      const stroke& k = ty.current;
      if (KEY_QUEUE_SIZE - key_queue_entries < 2) return;
      feed({k.action | TK_RELEASE, k.shift != TK_NEUTRAL ? TK_NEUTRAL : TK_NULL},
           rows_of(k, false));
      ty.now = phase::releasing;
      return;
    }
    ty.now = phase::idle;
  }
  if (ty.strokes.empty()) {
    trs_typing_active = false;
    ty.settled = false;
    return;
  }
  if (!ty.settled) {
    ty.settled = true;
    feed({}, rows_of(ty.strokes.front(), true));
    ty.now = phase::releasing;
    return;
  }
  if (KEY_QUEUE_SIZE - key_queue_entries < 2) return;  // wait for room
  ty.current = ty.strokes.front();
  ty.strokes.pop_front();
  const stroke& k = ty.current;
  feed({k.shift != TK_NEUTRAL ? k.shift : TK_NULL, k.action}, rows_of(k, true));
  ty.now = phase::pressing;
}
