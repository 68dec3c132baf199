// Keyboard matrix and digital joystick.
//
// Host keys become matrix positions plus a shift requirement; the changes are
// queued and released to the guest at most one per key-stretch interval while
// it polls the keyboard. The joystick (four directions and fire) is read on
// port 0x00 and is driven by a host joystick, the keypad or the mouse.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state/trs_state_save.h"

// Queue entry and bit_action values other than row * 16 + column.
constexpr int TK_RELEASE = 0x10000;            // bit 16: the entry is a release
constexpr int TK_NULL = 0x90;                  // no key
constexpr int TK_NEUTRAL = 0x91;               // shift override: none
constexpr int TK_FORCESHIFT = 0x92;            // shift override: shift on
constexpr int TK_FORCENOSHIFT = 0x93;          // shift override: shift off
constexpr int TK_FORCESHIFTPERSISTENT = 0x94;  // shift on, kept while held
constexpr int TK_ALLKEYSUP = 0x95;             // release every key
constexpr int TK_JOYSTICK = 0xA0;              // 0xA0-0xBF: joystick bits in the low 5

constexpr int KEY_QUEUE_SIZE = 32;
constexpr int KEY_TABLE_SIZE = 323;  // SDL 1.2 key symbols 0-322

struct KeyTable {
  int bit_action;
  int shift_action;
};

extern int keystate[9];  // row 8 only on the EG 3200 and Genie III s
extern int force_shift;
extern int shift_action;
extern int key_queue[KEY_QUEUE_SIZE];
extern int key_queue_head;
extern int key_queue_entries;
extern std::uint64_t key_stretch_timeout;
extern int stretch_amount;  // option keystretch
extern int key_heartbeat;
extern KeyTable ascii_key_table[KEY_TABLE_SIZE];
extern int trs_kb_bracket_state;  // option shiftbracket
extern int trs_keypad_joystick;   // option keypadjoy
extern int joystate;              // 0x01 up, 0x02 down, 0x04 left, 0x08 right, 0x10 fire
extern int trs_joystick_num;      // option joysticknum, -1 = none

// Rows the guest has read one at a time, as a scan does, since the last
// queued change was applied: bits 0-6 rows 0-6, bit 7 row 7, bit 8 the
// clones' row 8.
extern int trs_kb_rows_seen;
// Timer ticks counted by trs_kb_heartbeat since the program started.
extern std::uint64_t trs_kb_ticks;
// Queued changes applied since the program started.
extern std::uint64_t trs_kb_changes_applied;
// Queues one matrix change (a queue entry value) as the translator does.
void trs_kb_queue_change(int value);

// code: host key code in the low 16 bits, TK_RELEASE set for a release.
void trs_xlate_keysym(int code);
// The matrix byte for a read of the keyboard area; only the low 8 bits count.
int trs_kb_mem_read(int address);
void trs_kb_reset();
void clear_key_queue();
void trs_kb_heartbeat();
void trs_kb_bracket(int state);
void trs_set_keypad_joystick();

void trs_joy_axis(int axis, int value, int bounce);
// value: the host hat position, one bit per direction (1 up, 2 right,
// 4 down, 8 left), as SDL 1.2 numbers them.
void trs_joy_hat(int value);
void trs_joy_button_down();
void trs_joy_button_up();
// Port 0x00: the joystick bits, active low.
int trs_joystick_in();

// State file section: raw 4-byte little-endian integers.
constexpr auto trs_keyboard_save = trs_state_part_save<STATE_PART_KEYBOARD>;
constexpr auto trs_keyboard_load = trs_state_part_load<STATE_PART_KEYBOARD>;
// Its fields, and those of the key queue in the first section.
extern const state_section trs_keyboard_state;
extern const state_section trs_key_queue_state;
