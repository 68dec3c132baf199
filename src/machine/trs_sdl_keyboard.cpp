// Keyboard matrix and digital joystick.
//
// The guest scans a matrix of 8 rows (9 on the EG 3200 and Genie III s) of 8
// keys; an address in the keyboard area selects rows with its low lines and
// the byte read is the OR of the selected rows. Host key events are queued as
// matrix changes and released one per key-stretch interval while the guest
// keeps polling, so that its debounce logic sees every change.
#include "machine/trs_sdl_keyboard.h"

#include <array>
#include <cstring>

#include "machine/trs_typing.h"
#include "state/trs_state_save.h"
#include "trs.h"

int keystate[9];
int force_shift = TK_NEUTRAL;
int shift_action = TK_NEUTRAL;
int key_queue[KEY_QUEUE_SIZE];
int key_queue_head;
int key_queue_entries;
std::uint64_t key_stretch_timeout;
int stretch_amount = 4000;
int key_heartbeat;
KeyTable ascii_key_table[KEY_TABLE_SIZE];
int trs_kb_bracket_state;
int trs_keypad_joystick = 1;
int joystate;
int trs_joystick_num;
int trs_kb_rows_seen;
std::uint64_t trs_kb_changes_applied;
std::uint64_t trs_kb_ticks;

namespace {

// Short names for the shift column of the table.
constexpr int NONE = TK_NEUTRAL;
constexpr int ON = TK_FORCESHIFT;
constexpr int OFF = TK_FORCENOSHIFT;
constexpr int HOLD = TK_FORCESHIFTPERSISTENT;

// Host key symbols (SDL 1.2 values) that the table names.
constexpr int K_BACKSPACE = 8, K_TAB = 9, K_CLEAR = 12, K_RETURN = 13, K_ESCAPE = 27, K_SPACE = 32,
              K_DELETE = 127;
constexpr int K_KP0 = 256, K_KP_PERIOD = 266, K_KP_DIVIDE = 267, K_KP_MULTIPLY = 268,
              K_KP_MINUS = 269, K_KP_PLUS = 270, K_KP_ENTER = 271, K_KP_EQUALS = 272;
constexpr int K_UP = 273, K_DOWN = 274, K_RIGHT = 275, K_LEFT = 276, K_INSERT = 277, K_HOME = 278,
              K_END = 279, K_PAGEUP = 280, K_PAGEDOWN = 281;
constexpr int K_F1 = 282, K_F4 = 285, K_F5 = 286, K_F6 = 287, K_F7 = 288;
constexpr int K_SCROLLOCK = 302, K_RSHIFT = 303, K_LSHIFT = 304, K_RCTRL = 305, K_LCTRL = 306,
              K_BREAK = 318;

// Host joystick hat positions (SDL 1.2 values): one bit per direction.
constexpr int HAT_UP = 0x01, HAT_RIGHT = 0x02, HAT_DOWN = 0x04, HAT_LEFT = 0x08;

struct KeyRow {
  int code;
  int bit_action;
  int shift;
};

// Fixed entries, one per host key, as they read on the keyboard's key chart.
// Letters, digits and the keypad digits are filled in by initial_key_table.
constexpr KeyRow fixed_keys[] = {
    {'@', 0x00, OFF},
    {'`', 0x00, ON},

    {'!', 0x41, ON},
    {'"', 0x42, ON},
    {'#', 0x43, ON},
    {'$', 0x44, ON},
    {'%', 0x45, ON},
    {'&', 0x46, ON},
    {'\'', 0x47, ON},
    {'(', 0x50, ON},
    {')', 0x51, ON},
    {'*', 0x52, ON},
    {'+', 0x53, ON},
    {':', 0x52, OFF},
    {';', 0x53, OFF},
    {',', 0x54, OFF},
    {'-', 0x55, OFF},
    {'.', 0x56, OFF},
    {'/', 0x57, OFF},
    {'<', 0x54, ON},
    {'=', 0x55, ON},
    {'>', 0x56, ON},
    {'?', 0x57, ON},

    {'[', 0x33, OFF},
    {'\\', 0x34, OFF},
    {']', 0x35, OFF},
    {'^', 0x36, OFF},
    {'_', 0x37, OFF},
    {'{', 0x33, ON},
    {'|', 0x34, ON},
    {'}', 0x35, ON},
    {'~', 0x36, ON},

    {K_RETURN, 0x60, NONE},
    {K_KP_ENTER, 0x60, NONE},
    {K_CLEAR, 0x61, NONE},
    {K_HOME, 0x61, NONE},
    {K_ESCAPE, 0x62, NONE},
    {K_BREAK, 0x62, NONE},
    {K_UP, 0x63, NONE},
    {K_DOWN, 0x64, NONE},
    {K_END, 0x64, HOLD},
    {K_LEFT, 0x65, NONE},
    {K_BACKSPACE, 0x65, NONE},
    {K_DELETE, 0x65, NONE},
    {K_KP_PERIOD, 0x65, NONE},
    {K_RIGHT, 0x66, NONE},
    {K_TAB, 0x66, NONE},
    {K_SPACE, 0x67, NONE},
    {K_PAGEUP, 0x70, NONE},
    {K_LSHIFT, 0x70, NONE},
    {K_PAGEDOWN, 0x71, NONE},
    {K_RSHIFT, 0x71, NONE},
    {K_LCTRL, 0x72, NONE},
    {K_RCTRL, 0x72, NONE},
    {K_F4, 0x73, NONE},
    {K_F1, 0x74, NONE},
    {K_F1 + 1, 0x75, NONE},
    {K_F1 + 2, 0x76, NONE},
    {K_F5, 0x00, NONE},
    {K_SCROLLOCK, 0x00, NONE},
    {K_F6, 0x40, HOLD},
    {K_F7, 0x34, NONE},
    {K_F7 + 1, 0x35, NONE},
    {K_F7 + 2, 0x36, NONE},
    {K_INSERT, 0x37, NONE},

    {K_KP_DIVIDE, 0x57, NONE},
    {K_KP_MULTIPLY, 0x52, ON},
    {K_KP_MINUS, 0x55, NONE},
    {K_KP_PLUS, 0x53, ON},
    {K_KP_EQUALS, 0x55, ON},

    // Clone function keys (codes the event handler makes, never host keys).
    {128, 0x80, NONE},
    {129, 0x81, NONE},
    {130, 0x82, NONE},
    {131, 0x83, NONE},
    {132, 0x84, NONE},
    {133, 0x85, NONE},
    {134, 0x86, NONE},
    {135, 0x87, NONE},
    {136, 0x77, NONE},
    {137, 0x76, NONE},
    {138, 0x75, NONE},
    {139, 0x74, NONE},
    {140, 0x73, NONE},
    {141, 0x72, NONE},

    // German keyboards.
    {196, 0x33, ON},
    {214, 0x34, ON},
    {220, 0x35, ON},
    {228, 0x33, NONE},
    {246, 0x34, NONE},
    {252, 0x35, NONE},
    {223, 0x36, OFF},
};

// Matrix position of digit d (0-9): row 4 holds 0-7, row 5 starts with 8, 9.
constexpr int digit_key(int d) {
  return d < 8 ? 0x40 + d : 0x50 + (d - 8);
}

// Keypad 0-9 as a joystick: fire; down-left; down; down-right; left; nothing;
// right; up-left; up; up-right.
constexpr int keypad_joystick[10] = {0xB0, 0xA6, 0xA2, 0xAA, 0xA4, TK_NULL, 0xA8, 0xA5, 0xA1, 0xA9};

constexpr std::array<KeyTable, KEY_TABLE_SIZE> initial_key_table() {
  std::array<KeyTable, KEY_TABLE_SIZE> t{};
  for (auto& e : t) e = {TK_NULL, NONE};
  for (int i = 0; i < 26; i++) {
    int pos = i + 1;  // the at-sign is position 0
    int bit = ((pos / 8) << 4) | (pos % 8);
    t['a' + i] = {bit, OFF};
    t['A' + i] = {bit, ON};
  }
  for (int d = 0; d < 10; d++) {
    t['0' + d] = {digit_key(d), OFF};
    t[K_KP0 + d] = {keypad_joystick[d], NONE};
  }
  for (const KeyRow& r : fixed_keys) t[r.code] = {r.bit_action, r.shift};
  return t;
}

constexpr auto initial_keys = initial_key_table();

const bool key_table_ready = [] {
  std::memcpy(ascii_key_table, initial_keys.data(), sizeof ascii_key_table);
  return true;
}();

void queue_key(int value) {
  int slot = (key_queue_head + key_queue_entries) % KEY_QUEUE_SIZE;
  key_queue[slot] = value;
  if (key_queue_entries < KEY_QUEUE_SIZE) {
    key_queue_entries++;
  } else {
    // Full: the oldest change is lost and the queue keeps its order.
    key_queue_head = (key_queue_head + 1) % KEY_QUEUE_SIZE;
  }
}

void change_keystate(int value) {
  int action = value & 0xFFFF;
  if (action == TK_ALLKEYSUP) {
    for (int r = 0; r < 8; r++) keystate[r] = 0;
    force_shift = TK_NEUTRAL;
  } else if (action >= TK_NEUTRAL && action <= TK_FORCESHIFTPERSISTENT) {
    force_shift = action;
  } else if (action < TK_NULL) {
    int row = (action >> 4) & 0xF;
    int bit = 1 << (action & 0xF);
    if (value & TK_RELEASE) {
      keystate[row] &= ~bit;
    } else {
      keystate[row] |= bit;
    }
  }
}

bool apply_one() {
  if (key_queue_entries == 0) return false;
  int value = key_queue[key_queue_head];
  key_queue_head = (key_queue_head + 1) % KEY_QUEUE_SIZE;
  key_queue_entries--;
  change_keystate(value);
  trs_kb_changes_applied++;
  trs_kb_rows_seen = 0;
  return true;
}

}  // namespace

void trs_xlate_keysym(int code) {
  (void)key_table_ready;
  bool release = (code & TK_RELEASE) != 0;
  int key = code & 0xFFFF;
  if (release && key == 0) {
    queue_key(TK_ALLKEYSUP);
    shift_action = TK_NEUTRAL;
    return;
  }
  if (key >= KEY_TABLE_SIZE) return;
  const KeyTable& k = ascii_key_table[key];
  if (k.bit_action == TK_NULL) return;
  if (k.bit_action >= TK_JOYSTICK) {
    int bits = k.bit_action & 0x1F;
    if (release) {
      joystate &= ~bits;
    } else {
      joystate |= bits;
    }
    return;
  }
  if (release) {
    queue_key(k.bit_action | TK_RELEASE);
    if (shift_action != TK_NEUTRAL && shift_action == k.shift_action) {
      queue_key(TK_NEUTRAL);
      shift_action = TK_NEUTRAL;
    }
  } else {
    // While a key with a held shift is down, other keys keep that shift.
    if (shift_action != TK_FORCESHIFTPERSISTENT && k.shift_action != shift_action) {
      shift_action = k.shift_action;
      queue_key(shift_action);
    }
    queue_key(k.bit_action);
  }
}

void trs_kb_queue_change(int value) {
  queue_key(value);
}

int trs_kb_mem_read(int address) {
  if (trs_typing_active) trs_typing_pump();
  std::uint64_t now = z80_state.t_count;
  if (key_heartbeat > 2) {
    // The program was not polling: nothing to pace, apply everything.
    while (apply_one()) {
    }
    if (now > key_stretch_timeout) key_stretch_timeout = now + stretch_amount;
  } else if (now > key_stretch_timeout) {
    apply_one();
    key_stretch_timeout = now + stretch_amount;
  }
  key_heartbeat = 0;

  int a = address & 0xFF;
  int result = 0;
  if ((eg3200_mode() || genie3s) && a >= 0xA0) {
    trs_kb_rows_seen |= (a & 0x1F) | ((a & 0xE0) == 0xA0 ? 0x100 : 0);
    for (int r = 0; r < 5; r++) {
      if (a & (1 << r)) result |= keystate[r];
    }
    if ((a & 0xE0) == 0xA0) result |= keystate[8];
    return result & 0xFF;
  }
  // A scan reads one row at a time; a read of several rows at once only
  // asks whether anything is pressed.
  if ((a & (a - 1)) == 0) trs_kb_rows_seen |= a;
  for (int r = 0; r < 7; r++) {
    if (a & (1 << r)) result |= keystate[r];
  }
  if (a & 0x80) {
    int row = keystate[7];
    if (trs_model == 1) {
      if (force_shift == TK_FORCENOSHIFT) {
        row &= ~1;
      } else if (force_shift != TK_NEUTRAL) {
        row |= 1;
      }
    } else {
      if (force_shift == TK_FORCENOSHIFT) {
        row &= ~3;
      } else if (force_shift != TK_NEUTRAL && (row & 3) == 0) {
        row |= 1;
      }
    }
    result |= row;
  }
  return result & 0xFF;
}

void trs_kb_reset() {
  key_stretch_timeout = z80_state.t_count;
}

void clear_key_queue() {
  key_queue_head = 0;
  key_queue_entries = 0;
}

void trs_kb_heartbeat() {
  key_heartbeat++;
  trs_kb_ticks++;
}

void trs_kb_bracket(int state) {
  trs_kb_bracket_state = state;
  for (int c = '['; c <= '_'; c++) ascii_key_table[c].shift_action = state ? ON : OFF;
  for (int c = '{'; c <= '~'; c++) ascii_key_table[c].shift_action = state ? OFF : ON;
}

void trs_set_keypad_joystick() {
  for (int d = 0; d < 10; d++) {
    ascii_key_table[K_KP0 + d] = {trs_keypad_joystick ? keypad_joystick[d] : digit_key(d), NONE};
  }
}

void trs_joy_axis(int axis, int value, int bounce) {
  int minus, plus;
  if (axis == 0) {
    minus = 0x04;
    plus = 0x08;
  } else if (axis == 1) {
    minus = 0x01;
    plus = 0x02;
  } else {
    return;
  }
  joystate &= ~(minus | plus);
  if (value < -bounce) {
    joystate |= minus;
  } else if (value > bounce) {
    joystate |= plus;
  }
}

void trs_joy_hat(int value) {
  int dir;
  switch (value) {
    case HAT_UP: dir = 0x01; break;
    case HAT_RIGHT: dir = 0x08; break;
    case HAT_UP | HAT_RIGHT: dir = 0x09; break;
    case HAT_DOWN: dir = 0x02; break;
    case HAT_DOWN | HAT_RIGHT: dir = 0x0A; break;
    case HAT_LEFT: dir = 0x04; break;
    case HAT_UP | HAT_LEFT: dir = 0x05; break;
    case HAT_DOWN | HAT_LEFT: dir = 0x06; break;
    default: dir = 0; break;
  }
  joystate = (joystate & 0x10) | dir;
}

void trs_joy_button_down() {
  joystate |= 0x10;
}

void trs_joy_button_up() {
  joystate &= ~0x10;
}

int trs_joystick_in() {
  return ~joystate & 0xFF;
}

// --- State file ----------------------------------------------------------------

namespace {

void key_queue_fields(state_io& io) {
  state_field(io, "key_queue", key_queue, KEY_QUEUE_SIZE);
  state_field(io, "key_queue_head", &key_queue_head, 1, {0, KEY_QUEUE_SIZE - 1});
  state_field(io, "key_queue_entries", &key_queue_entries, 1, {0, KEY_QUEUE_SIZE});
}

// Row 8 (EG 3200, Genie III s) is not kept.
void keyboard_fields(state_io& io) {
  state_raw(io, "keystate", keystate, 8, {0, 0xFF});
  state_raw(io, "force_shift", &force_shift, 1, {TK_NEUTRAL, TK_FORCESHIFTPERSISTENT});
  state_raw(io, "joystate", &joystate, 1, {0, 0x1F});
  state_field(io, "key_stretch_timeout", &key_stretch_timeout);
  state_raw(io, "stretch_amount", &stretch_amount, 1, {0, INT32_MAX});
  state_raw(io, "trs_kb_bracket_state", &trs_kb_bracket_state);
  // Whether the guest keeps polling decides how queued keys are released.
  state_raw(io, "key_heartbeat", &key_heartbeat, 1, {0, INT32_MAX}, {4, 0});
  state_raw(io, "shift_action", &shift_action, 1, {TK_NEUTRAL, TK_FORCESHIFTPERSISTENT},
            {4, TK_NEUTRAL});
}

}  // namespace

const state_section trs_key_queue_state = {"key queue", key_queue_fields, nullptr, nullptr};
const state_section trs_keyboard_state = {"keyboard", keyboard_fields, nullptr, nullptr};
