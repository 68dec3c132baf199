#include "machine/trs_sdl_keyboard.h"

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

void trs_xlate_keysym(int) {}
int trs_kb_mem_read(int) { return 0; }
void trs_kb_reset() {}
void clear_key_queue() { key_queue_head = key_queue_entries = 0; }
void trs_kb_heartbeat() { key_heartbeat++; }
void trs_kb_bracket(int state) { trs_kb_bracket_state = state; }
void trs_set_keypad_joystick() {}
void trs_open_joystick() { trs_joystick_num = -1; }
void trs_joy_axis(int, int, int) {}
void trs_joy_hat(int) {}
void trs_joy_button_down() {}
void trs_joy_button_up() {}
int trs_joystick_in() { return 0xFF; }
void trs_keyboard_save(std::FILE*) {}
void trs_keyboard_load(std::FILE*) {}
