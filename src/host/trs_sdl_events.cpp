// Host event loop: keys become emulated key presses or hot keys; joystick
// and mouse drive the emulated joystick; the mouse serves the emulator traps.
#include "host/trs_sdl_events.h"

#include <SDL.h>

#include <algorithm>

#include "core/main.h"
#include "core/trs_interrupt.h"
#include "debugger/debug.h"
#include "display/trs_options.h"
#include "host/trs_sdl_clipboard.h"
#include "host/trs_sdl_interface.h"
#include "machine/trs_sdl_keyboard.h"
#include "menu/trs_gui_select.h"
#include "menu/trs_sdl_gui.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "trs.h"

std::uint32_t last_key[256];

namespace {

// The clock range in the processor's own float; the keys step it by 0.1 MHz.
constexpr float CLOCK_MIN = static_cast<float>(TRS_CLOCK_MIN_MHZ);
constexpr float CLOCK_MAX = static_cast<float>(TRS_CLOCK_MAX_MHZ);

constexpr int KEY_CODE_EG_FKEY = 128;    // F1-F8 of the EG 3200 / Genie III s: 128-135
constexpr int KEY_CODE_EG_KEYPAD = 136;  // their keypad 1-6: 136-141

// Hot keys act once per press: a key that acted as a hot key is held from
// that key-down to its key-up, and the host's auto-repeat key-downs in
// between do nothing.
bool hot_key_held[SDLK_LAST];
// Set by a hot key that opens a menu or asks a question: those read the
// host events themselves and may take the key-up, so the key is not held.
bool hot_key_read_events;

void run_function(int function) {
  if (function != PAUSE) hot_key_read_events = true;
  call_function(function);
}

void quit_asking() {
  hot_key_read_events = true;
  trs_exit(1);
}

// SDL 1.2 on SDL 2 (sdl12-compat) starts repeating a key whose press and
// release reached it in one batch (a short tap) only after the release, and
// goes on until another key goes down: a stream of key-downs for a key that
// is up. Setting the repeat again stops a repeat in progress; a released key
// never repeats.
void stop_key_repeat() {
  int delay = 0, interval = 0;
  SDL_GetKeyRepeat(&delay, &interval);
  if (delay > 0) SDL_EnableKeyRepeat(delay, interval);
}

void toggle_debugger() {
  if (fullscreen) trs_flip_fullscreen();
  trs_debug();
}

void toggle_turbo() {
  trs_timer_mode(timer_overclock ? 0 : 1);
}

void leave_fullscreen() {
  if (fullscreen) trs_flip_fullscreen();
}

void set_scale(int s) {
  leave_fullscreen();
  scale = s;
  trs_screen_init(1);
}

void set_mouse_pointer() {
  SDL_ShowCursor(mousepointer ? SDL_ENABLE : SDL_DISABLE);
  SDL_WM_GrabInput(mousepointer ? SDL_GRAB_OFF : SDL_GRAB_ON);
}

void floppy_hot_key(int drive, bool shift) {
  if (shift) {
    trs_disk_remove(drive);
  } else {
    hot_key_read_events = true;
    char name[TRS_PATH_MAX] = "";
    if (trs_gui_file_browse(trs_disk_dir, name, nullptr, 0, "Floppy Disk Image") >= 0) {
      trs_disk_insert(drive, name);
    }
  }
  trs_screen_refresh();
}

// The Left-Alt table. Keys not listed do nothing.
void alt_hot_key(SDLKey sym, bool shift) {
  switch (sym) {
    case SDLK_p: run_function(PAUSE); break;
    case SDLK_z: toggle_debugger(); break;
    case SDLK_n: toggle_turbo(); break;
    case SDLK_k: run_function(KEYS); break;
    case SDLK_e: run_function(EMULATOR); break;
    case SDLK_m:
    case SDLK_COMMA: run_function(GUI); break;
    case SDLK_PLUS:
    case SDLK_EQUALS:  // the unshifted plus key
    case SDLK_KP_PLUS:
    case SDLK_9:
      // The clock stays within the range the options take.
      if (z80_state.clockMHz < CLOCK_MAX) {
        z80_state.clockMHz = std::min(z80_state.clockMHz + 0.1f, CLOCK_MAX);
      }
      trs_timer_mode(-1);
      break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
    case SDLK_8:
      if (z80_state.clockMHz > CLOCK_MIN) {
        z80_state.clockMHz = std::max(z80_state.clockMHz - 0.1f, CLOCK_MIN);
      }
      trs_timer_mode(-1);
      break;
    case SDLK_b:
      trs_show_led = !trs_show_led;
      trs_screen_init(1);
      break;
    case SDLK_RETURN: trs_flip_fullscreen(); break;
    case SDLK_l: run_function(LOAD); break;
    case SDLK_s: run_function(SAVE); break;
    case SDLK_PERIOD:
      mousepointer = !mousepointer;
      set_mouse_pointer();
      break;
    case SDLK_0:
    case SDLK_1:
    case SDLK_2:
    case SDLK_3:
    case SDLK_4:
    case SDLK_5:
    case SDLK_6:
    case SDLK_7: floppy_hot_key(sym - SDLK_0, shift); break;
    case SDLK_r: run_function(READ); break;
    case SDLK_w: run_function(WRITE); break;
    case SDLK_INSERT: run_function(KEYBRD); break;
    case SDLK_HOME: set_scale(1); break;
    case SDLK_PAGEUP: set_scale(scale <= 1 ? 4 : scale - 1); break;
    case SDLK_PAGEDOWN: set_scale(scale >= 4 ? 1 : scale + 1); break;
    case SDLK_x: run_function(CMD); break;
    case SDLK_y:
      scanlines = !scanlines;
      trs_screen_refresh();
      break;
    case SDLK_t: run_function(CASS); break;
    case SDLK_u:
      trs_sound = !trs_sound;
      trs_screen_caption();
      break;
    case SDLK_j: run_function(JOYGUI); break;
    case SDLK_g: run_function(STRINGY); break;
    case SDLK_h: run_function(HARD); break;
    case SDLK_d:
    case SDLK_f: run_function(DISK); break;
    case SDLK_i: run_function(DISPLAY); break;
    case SDLK_o: run_function(MISC); break;
    case SDLK_q:
    case SDLK_END:
    case SDLK_F4: quit_asking(); break;
    case SDLK_DELETE: trs_reset(0); break;
    case SDLK_a:
      hot_key_read_events = true;
      trs_gui_select_region();
      break;
    case SDLK_c: trs_gui_copy(); break;
    case SDLK_v:
      hot_key_read_events = true;  // a message may ask for a key
      trs_gui_paste();
      break;
    default: break;
  }
}

// Function keys without Left Alt. Returns false when the key is to be typed.
bool function_hot_key(SDLKey sym, bool shift) {
  bool clone = trs_model == 1 && (eg3200_mode() || genie3s);
  switch (sym) {
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN:
      if (!shift) return false;
      trs_timer_speed(sym == SDLK_PAGEDOWN ? 1 : 0);
      return true;
    case SDLK_F7:
      if (clone) return false;
      run_function(shift ? EMULATOR : GUI);
      return true;
    case SDLK_F8:
      if (clone) return false;
      if (shift) {
        trs_exit(0);
      } else {
        quit_asking();
      }
      return true;
    case SDLK_F9:
      if (shift) {
        cpu_panel = !cpu_panel;
        trs_screen_caption();
      } else {
        toggle_debugger();
      }
      return true;
    case SDLK_F10: trs_reset(shift ? 1 : 0); return true;
    case SDLK_F11: run_function(shift ? SAVE_BMP : KEYS); return true;
    case SDLK_F12:
      if (shift) {
        trs_timer_init();
      } else {
        toggle_turbo();
      }
      return true;
    case SDLK_NUMLOCK:
      trs_keypad_joystick = !trs_keypad_joystick;
      trs_set_keypad_joystick();
      return true;
    default: return false;
  }
}

// The code that a key typed on the host sends to the emulated keyboard; 0 = none.
int emulated_key_code(const SDL_keysym& k) {
  int sym = k.sym;
  int unicode = k.unicode;
  if ((k.mod & KMOD_CAPS) && (k.mod & KMOD_SHIFT) && unicode >= 'A' && unicode <= 'Z') {
    unicode += 0x20;
  }
  if (trs_model == 1) {
    if (sym == SDLK_RSHIFT) return SDLK_LSHIFT;
    if (eg3200_mode() || genie3s) {
      if (sym >= SDLK_KP1 && sym <= SDLK_KP6) return KEY_CODE_EG_KEYPAD + (sym - SDLK_KP1);
      if (sym == SDLK_END) return eg3200_mode() ? SDLK_UP : KEY_CODE_EG_KEYPAD + 5;
      if (sym == SDLK_LCTRL) return SDLK_RSHIFT;
      if (sym >= SDLK_F1 && sym <= SDLK_F8) return KEY_CODE_EG_FKEY + (sym - SDLK_F1);
    } else {
      if (sym == SDLK_END) return speedup == KIT_TCS ? KEY_CODE_EG_KEYPAD : SDLK_END;
      if (sym == SDLK_F1) return SDLK_INSERT;
      if (sym >= SDLK_F2 && sym <= SDLK_F4) return SDLK_F7 + (sym - SDLK_F2);
      if (sym == SDLK_LCTRL) return speedup == KIT_TCS ? SDLK_F3 : SDLK_F1;
    }
  }
  if (sym > 255) return sym;
  if (unicode >= 0x20 && unicode <= 0xFF) return unicode;
  return sym;
}

bool known_key(SDLKey sym) {
  return static_cast<int>(sym) >= 0 && static_cast<int>(sym) < SDLK_LAST;
}

void key_down(const SDL_keysym& k) {
  SDLKey sym = k.sym;
  bool left_alt = (k.mod & KMOD_LALT) != 0;
  bool shift = (k.mod & KMOD_SHIFT) != 0;
  if (known_key(sym) && hot_key_held[sym]) return;  // host auto-repeat of a hot key
  hot_key_read_events = false;
  bool hot = true;
  if (sym == SDLK_PAUSE) {
    run_function(PAUSE);
  } else if (left_alt) {
    alt_hot_key(sym, shift);
  } else {
    hot = function_hot_key(sym, shift);
  }
  if (hot) {
    if (known_key(sym) && !hot_key_read_events) hot_key_held[sym] = true;
    return;
  }
  std::uint8_t sc = k.scancode;
  if (last_key[sc] != 0) return;  // host auto-repeat
  int code = emulated_key_code(k);
  if (code == 0) return;
  last_key[sc] = static_cast<std::uint32_t>(code);
  trs_xlate_keysym(code);
}

void key_up(const SDL_keysym& k) {
  if (known_key(k.sym)) hot_key_held[k.sym] = false;
  stop_key_repeat();
  if (k.mod & KMOD_LALT) return;
  std::uint8_t sc = k.scancode;
  trs_xlate_keysym(static_cast<int>(last_key[sc]) | TK_RELEASE);
  last_key[sc] = 0;
}

void press(int key) {
  trs_xlate_keysym(key);
}
void release(int key) {
  trs_xlate_keysym(key | TK_RELEASE);
}

// One axis of a stick as a pair of arrow keys.
void axis_as_arrows(int value, int minus_key, int plus_key, int& held_key, int& held_value) {
  int dir;
  if (value < -AXIS_PRESS) {
    dir = -1;
  } else if (value > AXIS_PRESS) {
    dir = 1;
  } else if (value >= -AXIS_CENTRE && value <= AXIS_CENTRE) {
    dir = 0;
  } else {
    return;
  }
  if (dir == held_value) return;
  if (held_value != 0) release(held_key);
  held_value = dir;
  if (dir != 0) {
    held_key = dir < 0 ? minus_key : plus_key;
    press(held_key);
  }
}

void joy_axis(int axis, int value) {
  if (jaxis_mapped && axis == 0) {
    axis_as_arrows(value, SDLK_LEFT, SDLK_RIGHT, hor_key, hor_value);
  } else if (jaxis_mapped && axis == 1) {
    axis_as_arrows(value, SDLK_UP, SDLK_DOWN, ver_key, ver_value);
  } else {
    trs_joy_axis(axis, value, AXIS_PRESS);
  }
}

void mouse_motion(int dx, int dy) {
  if (!jaxis_mapped) {
    if (dx != 0) trs_joy_axis(0, dx, 1);
    if (dy != 0) trs_joy_axis(1, dy, 2);
    return;
  }
  if (dx < -2 || dx > 2) {
    int key = dx < 0 ? SDLK_LEFT : SDLK_RIGHT;
    for (int i = 0; i < (dx < 0 ? -dx : dx); i++) press(key);
  } else if (dx == 0) {
    release(0);
  }
  if (dy < -2 || dy > 2) {
    int key = dy < 0 ? SDLK_UP : SDLK_DOWN;
    for (int i = 0; i < (dy < 0 ? -dy : dy); i++) press(key);
  } else if (dy == 0) {
    release(0);
  }
}

void joy_button(int button, bool down) {
  if (button >= JOY_BUTTONS) {
    if (down) {
      trs_joy_button_down();
    } else {
      trs_joy_button_up();
    }
    return;
  }
  int m = jbutton_map[button];
  if (m >= 0) {
    trs_xlate_keysym(down ? m : m | TK_RELEASE);
  } else if (m == JOY_FIRE) {
    if (down) {
      trs_joy_button_down();
    } else {
      trs_joy_button_up();
    }
  } else if (down) {
    call_function(m);
  }
}

void handle_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT: trs_exit(0); break;
    case SDL_KEYDOWN: key_down(e.key.keysym); break;
    case SDL_KEYUP: key_up(e.key.keysym); break;
    case SDL_MOUSEMOTION:
      if (!mousepointer) mouse_motion(e.motion.xrel, e.motion.yrel);
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (mousepointer) {
        if (e.button.button == SDL_BUTTON_RIGHT) call_function(GUI);
      } else {
        trs_joy_button_down();
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (!mousepointer) trs_joy_button_up();
      break;
    case SDL_JOYAXISMOTION: joy_axis(e.jaxis.axis, e.jaxis.value); break;
    case SDL_JOYHATMOTION: trs_joy_hat(e.jhat.value); break;
    case SDL_JOYBUTTONDOWN: joy_button(e.jbutton.button, true); break;
    case SDL_JOYBUTTONUP: joy_button(e.jbutton.button, false); break;
    default: break;
  }
  if (trs_paused && fullscreen) trs_gui_display_pause();
}

// Shortest host time between two window updates from the event poll: a
// little under the 16.7 ms of the fastest heartbeat (the Model 4's 60 Hz, seen
// as 16 or 17 whole milliseconds), so that at real speed every heartbeat is
// shown and faster than that the window changes about as often as a display
// refreshes.
constexpr std::uint32_t FLUSH_INTERVAL_MS = 15;

}  // namespace

void trs_release_hot_keys() {
  for (bool& held : hot_key_held) held = false;
}

void trs_get_event(int wait) {
  // In turbo the timer period comes round thousands of times a second of
  // host time; updating the window more often than a display refreshes only
  // costs time, so changes collect until the interval has passed.
  static std::uint32_t last_flush_ms;
  std::uint32_t now = trs_host_ticks();
  if (wait || now - last_flush_ms >= FLUSH_INTERVAL_MS) {
    trs_sdl_flush();
    last_flush_ms = now;
  }
  if (cpu_panel) trs_screen_caption();
  trs_sdl_clipboard_serve();
  SDL_Event event;
  if (wait) {
    if (SDL_WaitEvent(&event)) handle_event(event);
    return;
  }
  while (SDL_PollEvent(&event)) handle_event(event);
}

namespace {

bool sdl_pointer(int* x, int* y, unsigned* buttons) {
  int px = 0, py = 0;
  const Uint8 state = SDL_GetMouseState(&px, &py);
  if ((SDL_GetAppState() & SDL_APPMOUSEFOCUS) == 0) return false;
  unsigned held = 0;
  if (state & SDL_BUTTON(SDL_BUTTON_LEFT)) held |= 1;
  if (state & SDL_BUTTON(SDL_BUTTON_MIDDLE)) held |= 2;
  if (state & SDL_BUTTON(SDL_BUTTON_RIGHT)) held |= 4;
  *x = px;
  *y = py;
  *buttons = held;
  return true;
}

void sdl_warp_pointer(int x, int y) {
  SDL_WarpMouse(static_cast<Uint16>(x), static_cast<Uint16>(y));
}

SDL_Joystick* open_joystick;

// The menus read the host's events themselves, waiting here for the next
// one; nothing is drawn here: the menus update the window before they wait.
void sdl_menu_event(trs_menu_event* out) {
  *out = trs_menu_event{};
  SDL_Event e;
  if (!SDL_WaitEvent(&e)) return;
  switch (e.type) {
    case SDL_QUIT: out->kind = TRS_MENU_EVENT_QUIT; break;
    case SDL_KEYUP:
      // The tap that opened the menu (F7) would otherwise repeat inside it
      // and close it again.
      stop_key_repeat();
      break;
    case SDL_KEYDOWN:
      out->kind = TRS_MENU_EVENT_KEY;
      out->sym = e.key.keysym.sym;
      out->unicode = e.key.keysym.unicode;
      if (e.key.keysym.mod & KMOD_SHIFT) out->mod |= TRS_MENU_MOD_SHIFT;
      if (e.key.keysym.mod & KMOD_ALT) out->mod |= TRS_MENU_MOD_ALT;
      break;
    case SDL_MOUSEBUTTONDOWN:
      out->kind = TRS_MENU_EVENT_MOUSE_BUTTON;
      out->number = e.button.button;
      break;
    case SDL_JOYAXISMOTION:
      out->kind = TRS_MENU_EVENT_JOY_AXIS;
      out->number = e.jaxis.axis;
      out->value = e.jaxis.value;
      break;
    case SDL_JOYHATMOTION:
      out->kind = TRS_MENU_EVENT_JOY_HAT;
      out->number = e.jhat.hat;
      out->value = e.jhat.value;
      break;
    case SDL_JOYBUTTONDOWN:
      out->kind = TRS_MENU_EVENT_JOY_BUTTON;
      out->number = e.jbutton.button;
      break;
    default: break;
  }
}

int sdl_joystick_count() {
  return SDL_NumJoysticks();
}
const char* sdl_joystick_name(int index) {
  const char* name = SDL_JoystickName(index);
  return name != nullptr ? name : "";
}

}  // namespace

const trs_host_input_table trs_sdl_input = {trs_get_event, sdl_pointer, sdl_warp_pointer,
                                            sdl_menu_event};
const trs_gui_joystick_host trs_sdl_joysticks = {sdl_joystick_count, sdl_joystick_name,
                                                 trs_open_joystick};

void trs_open_joystick() {
  if (open_joystick != nullptr) {
    SDL_JoystickClose(open_joystick);
    open_joystick = nullptr;
  }
  if (trs_joystick_num >= 0 && trs_joystick_num < SDL_NumJoysticks()) {
    open_joystick = SDL_JoystickOpen(trs_joystick_num);
    if (open_joystick != nullptr) {
      SDL_JoystickEventState(SDL_ENABLE);
      return;
    }
    error("failed to open joystick %d: %s", trs_joystick_num, SDL_GetError());
  }
  trs_joystick_num = -1;
}
