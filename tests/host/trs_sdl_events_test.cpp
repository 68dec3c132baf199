// Host events through SDL's own queue: typing, auto-repeat, hot keys, model
// substitutions, joystick and mouse paths, and the mouse for the traps.
#include "host/trs_sdl_events.h"

#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/main.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "debugger/debug.h"
#include "host/trs_sdl_interface.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "support/support.h"
#include "trs.h"

namespace {

constexpr int SC = 38;  // an arbitrary host scan code

class Events : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_EnableUNICODE(1);
    trs_host_input = trs_sdl_input;
    trs_host_screen = trs_sdl_presenter;
    trs_model = 1;
    trs_screen_init(1);
  }
  static void TearDownTestSuite() {
    trs_screen_cleanup();
    SDL_Quit();
    trs_host_input = trs_null_input;
    trs_host_screen = trs_null_presenter;
  }

  void SetUp() override {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
    trs_model = 1;
    eg3200 = 0;
    genie3s = 0;
    speedup = 1;
    for (auto& k : last_key) k = 0;
    trs_release_hot_keys();
    pelion_support::reset_keyboard(1);
    joystate = 0;
    trs_keypad_joystick = 1;
    trs_set_keypad_joystick();
    mousepointer = 1;
    jaxis_mapped = 0;
    for (int& m : jbutton_map) m = JOY_FIRE;
    hor_key = ver_key = hor_value = ver_value = 0;
    cpu_panel = 0;
    trs_paused = 0;
  }
  void TearDown() override {
    trs_model = 1;
    eg3200 = 0;
    genie3s = 0;
    if (scale != 1) {
      scale = 1;
      trs_screen_init(1);
    }
  }

  static void key(Uint8 type, SDLKey sym, Uint16 unicode, int mod = KMOD_NONE, Uint8 sc = SC) {
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = sc;
    e.key.keysym.unicode = unicode;
    e.key.keysym.mod = static_cast<SDLMod>(mod);
    ASSERT_EQ(SDL_PushEvent(&e), 0);
  }
  static void down(SDLKey sym, Uint16 unicode, int mod = KMOD_NONE, Uint8 sc = SC) {
    key(SDL_KEYDOWN, sym, unicode, mod, sc);
  }
  static void up(SDLKey sym, int mod = KMOD_NONE, Uint8 sc = SC) {
    key(SDL_KEYUP, sym, 0, mod, sc);
  }
  // A press and its release, as a host keyboard sends them.
  static void tap(SDLKey sym, Uint16 unicode, int mod = KMOD_NONE, Uint8 sc = SC) {
    down(sym, unicode, mod, sc);
    up(sym, mod, sc);
  }
  static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 0); }
  static void axis(int a, int value) {
    SDL_Event e{};
    e.type = SDL_JOYAXISMOTION;
    e.jaxis.axis = static_cast<Uint8>(a);
    e.jaxis.value = static_cast<Sint16>(value);
    push(e);
  }
  static void button(Uint8 type, int b) {
    SDL_Event e{};
    e.type = type;
    e.jbutton.button = static_cast<Uint8>(b);
    e.jbutton.state = type == SDL_JOYBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    push(e);
  }
  static void mouse_button(Uint8 type, int b) {
    SDL_Event e{};
    e.type = type;
    e.button.button = static_cast<Uint8>(b);
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    push(e);
  }
  static void motion(int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = static_cast<Sint16>(dx);
    e.motion.yrel = static_cast<Sint16>(dy);
    push(e);
  }

  static std::vector<int> queued() {
    std::vector<int> v;
    for (int i = 0; i < key_queue_entries; i++) {
      v.push_back(key_queue[(key_queue_head + i) % KEY_QUEUE_SIZE]);
    }
    return v;
  }
  // Nothing but the release-everything of a key-up with no recorded press:
  // no hot key reached the guest as a key.
  static bool only_releases_queued() {
    for (int v : queued()) {
      if (v != TK_ALLKEYSUP) return false;
    }
    return true;
  }
  static int guest_read(std::uint64_t t, int address) {
    z80_state.t_count = t;
    return trs_kb_mem_read(address);
  }
};

TEST_F(Events, TypedCapitalReachesMatrixWithShiftAndStretch) {
  down(SDLK_a, 'A', KMOD_LSHIFT);
  trs_get_event(0);
  EXPECT_EQ(last_key[SC], static_cast<std::uint32_t>('A'));
  EXPECT_EQ(queued(), (std::vector<int>{0x92, 0x01}));
  // The guest keeps polling: the shift override first, the key one stretch later.
  EXPECT_EQ(guest_read(1001, 0x01), 0x00);
  EXPECT_EQ(guest_read(1001, 0x80) & 0x01, 0x01);
  EXPECT_EQ(guest_read(5001, 0x01), 0x00);
  EXPECT_EQ(guest_read(5002, 0x01), 0x02);
  up(SDLK_a, KMOD_LSHIFT);
  trs_get_event(0);
  EXPECT_EQ(last_key[SC], 0u);
  EXPECT_EQ(queued(), (std::vector<int>{0x10001, 0x91}));
  EXPECT_EQ(guest_read(9003, 0x01), 0x00);
  EXPECT_EQ(guest_read(13004, 0x80), 0x00);
  EXPECT_EQ(force_shift, 0x91);
}

TEST_F(Events, AutoRepeatGivesOnePress) {
  for (int i = 0; i < 5; i++) down(SDLK_a, 'a');
  up(SDLK_a);
  trs_get_event(0);
  EXPECT_EQ(queued(), (std::vector<int>{0x93, 0x01, 0x10001, 0x91}));
}

TEST_F(Events, LeftAltHotKeysNeverReachTheGuest) {
  for (SDLKey k : {SDLK_F1, SDLK_F2, SDLK_SPACE, SDLK_c}) {
    down(k, 0, KMOD_LALT);
    up(k, KMOD_LALT);
  }
  trs_get_event(0);
  EXPECT_EQ(key_queue_entries, 0);
  EXPECT_EQ(last_key[SC], 0u);
  // A hot key with an action: Alt+Y switches scan lines, the guest sees nothing.
  int before = scanlines;
  down(SDLK_y, 'y', KMOD_LALT);
  up(SDLK_y, KMOD_LALT);
  trs_get_event(0);
  EXPECT_EQ(scanlines, !before);
  EXPECT_EQ(key_queue_entries, 0);
  scanlines = before;
}

TEST_F(Events, RightAltPTypesP) {
  down(SDLK_p, 'p', KMOD_RALT);
  up(SDLK_p, KMOD_RALT);
  trs_get_event(0);
  EXPECT_EQ(queued(), (std::vector<int>{0x93, 0x20, 0x10020, 0x91}));
}

TEST_F(Events, ReleaseWithoutRecordedPressReleasesEverything) {
  keystate[2] = 0x01;
  up(SDLK_p, KMOD_NONE, 77);
  trs_get_event(0);
  EXPECT_EQ(queued(), std::vector<int>{TK_ALLKEYSUP});
}

TEST_F(Events, HostLayoutChoosesTheCharacter) {
  // Shift+2 on a US keyboard is the at-sign: the character decides.
  down(SDLK_2, '@', KMOD_LSHIFT);
  trs_get_event(0);
  EXPECT_EQ(last_key[SC], static_cast<std::uint32_t>('@'));
  EXPECT_EQ(queued(), (std::vector<int>{0x93, 0x00}));
}

TEST_F(Events, CapsLockWithShiftGivesLowerCase) {
  down(SDLK_q, 'Q', KMOD_LSHIFT | KMOD_CAPS);
  trs_get_event(0);
  EXPECT_EQ(last_key[SC], static_cast<std::uint32_t>('q'));
}

struct Substitution {
  int model, eg, genie, kit;
  SDLKey sym;
  Uint16 unicode;
  int code;  // 0 = nothing typed
};

TEST_F(Events, ModelSpecificKeySubstitutions) {
  const Substitution cases[] = {
      {1, 0, 0, 1, SDLK_RSHIFT, 0, SDLK_LSHIFT},
      {3, 0, 0, 1, SDLK_RSHIFT, 0, SDLK_RSHIFT},
      {1, 0, 0, 1, SDLK_END, 0, SDLK_END},
      {1, 0, 0, 6, SDLK_END, 0, 136},
      {1, 0, 0, 1, SDLK_F1, 0, SDLK_INSERT},
      {1, 0, 0, 1, SDLK_F2, 0, SDLK_F7},
      {1, 0, 0, 1, SDLK_F4, 0, SDLK_F9},
      {1, 0, 0, 1, SDLK_LCTRL, 0, SDLK_F1},
      {1, 0, 0, 6, SDLK_LCTRL, 0, SDLK_F3},
      {1, 1, 0, 1, SDLK_KP1, '1', 136},
      {1, 1, 0, 1, SDLK_KP6, '6', 141},
      {1, 1, 0, 1, SDLK_END, 0, SDLK_UP},
      {1, 1, 0, 1, SDLK_LCTRL, 0, SDLK_RSHIFT},
      {1, 1, 0, 1, SDLK_F1, 0, 128},
      {1, 1, 0, 1, SDLK_F8, 0, 135},  // not the quit key on the EG 3200
      {1, 0, 1, 1, SDLK_END, 0, 141},
      {1, 0, 1, 1, SDLK_F7, 0, 134},
      {1, 0, 1, 1, SDLK_KP3, '3', 138},
      {1, 0, 1, 1, SDLK_RSHIFT, 0, SDLK_LSHIFT},
      {3, 0, 0, 1, SDLK_F1, 0, SDLK_F1},
      {4, 0, 0, 6, SDLK_END, 0, SDLK_END},
      {4, 0, 0, 1, SDLK_KP8, '8', SDLK_KP8},  // symbols above 255 win over the character
      {4, 0, 0, 1, SDLK_RETURN, '\r', SDLK_RETURN},
      {4, 0, 0, 1, SDLK_UNKNOWN, 0, 0},
  };
  for (const Substitution& c : cases) {
    SetUp();
    trs_model = c.model;
    eg3200 = c.eg;
    genie3s = c.genie;
    speedup = c.kit;
    down(c.sym, c.unicode);
    trs_get_event(0);
    EXPECT_EQ(last_key[SC], static_cast<std::uint32_t>(c.code))
        << "model " << c.model << " eg " << c.eg << " genie " << c.genie << " kit " << c.kit
        << " sym " << c.sym;
    up(c.sym);
    trs_get_event(0);
  }
}

TEST_F(Events, EG3200FunctionKeyTypesInsteadOfQuitting) {
  eg3200 = 1;
  down(SDLK_F8, 0);
  trs_get_event(0);
  // We are still here, and the key is column 7 of row 8.
  EXPECT_EQ(queued(), std::vector<int>{0x87});
}

TEST_F(Events, FunctionHotKeys) {
  stop_signaled = 0;
  trs_continuous = 1;
  tap(SDLK_F9, 0);
  trs_get_event(0);
  EXPECT_EQ(stop_signaled, 1);
  EXPECT_EQ(trs_continuous, 0);
  stop_signaled = 0;

  tap(SDLK_F9, 0, KMOD_RSHIFT);
  trs_get_event(0);
  EXPECT_EQ(cpu_panel, 1);

  int turbo = timer_overclock;
  tap(SDLK_F12, 0);
  trs_get_event(0);
  EXPECT_EQ(timer_overclock, !turbo);
  tap(SDLK_n, 'n', KMOD_LALT);
  trs_get_event(0);
  EXPECT_EQ(timer_overclock, turbo);

  trs_keypad_joystick = 1;
  tap(SDLK_NUMLOCK, 0);
  trs_get_event(0);
  EXPECT_EQ(trs_keypad_joystick, 0);
  EXPECT_EQ(ascii_key_table[SDLK_KP8].bit_action, 0x50);
  tap(SDLK_NUMLOCK, 0);
  trs_get_event(0);
  EXPECT_EQ(ascii_key_table[SDLK_KP8].bit_action, 0xA1);

  EXPECT_TRUE(only_releases_queued());
}

// Holding a hot key: the host repeats the key-down, each repeat reaching a
// later poll of the event loop, until the key comes up.
TEST_F(Events, HotKeysActOncePerPress) {
  struct Case {
    const char* name;
    SDLKey sym;
    int mod;
    int (*state)();  // changes when the hot key acts
  };
  const Case cases[] = {
      {"F9", SDLK_F9, KMOD_NONE, [] { return static_cast<int>(stop_signaled); }},
      {"F12", SDLK_F12, KMOD_NONE, [] { return timer_overclock; }},
      {"Left Alt+Page Down", SDLK_PAGEDOWN, KMOD_LALT, [] { return scale; }},
      {"Pause", SDLK_PAUSE, KMOD_NONE, [] { return trs_paused; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One poll of the event loop; true when the hot key acted in it.
    auto poll_acted = [&c] {
      stop_signaled = 0;  // as the debugger does when it runs on
      trs_continuous = 1;
      const int before = c.state();
      trs_get_event(0);
      return c.state() != before;
    };
    down(c.sym, 0, c.mod);
    EXPECT_TRUE(poll_acted()) << "the press";
    for (int repeat = 0; repeat < 3; repeat++) {
      down(c.sym, 0, c.mod);
      EXPECT_FALSE(poll_acted()) << "auto-repeat " << repeat;
    }
    up(c.sym, c.mod);
    EXPECT_FALSE(poll_acted()) << "the release";
    down(c.sym, 0, c.mod);
    EXPECT_TRUE(poll_acted()) << "the next press";
    up(c.sym, c.mod);
    poll_acted();
  }
  EXPECT_TRUE(only_releases_queued());
  stop_signaled = 0;
  trs_paused = 0;
}

// SDL 2's own keyboard event, for feeding the SDL 1.2 compatibility layer
// from below, as the host's keyboard does (its SDL_PushEvent of 1.2 events
// bypasses the layer's key handling).
struct Sdl2KeyEvent {
  std::uint32_t type;  // 0x300 key down, 0x301 key up
  std::uint32_t timestamp;
  std::uint32_t window_id;
  std::uint8_t state, repeat, padding2, padding3;
  std::int32_t scancode;
  std::int32_t sym;
  std::uint16_t mod;
  std::uint32_t unused;
};
union Sdl2Event {
  Sdl2KeyEvent key;
  std::uint8_t padding[56];
};

// A tap short enough for the press and the release to reach the layer in
// one batch. The layer then repeats the released key until another key goes
// down: F9 sent the debugger's request again at every repeat, so every
// later `cont` stopped at once, and a typed key was held down in the guest.
TEST_F(Events, ShortTapIsOnePressWhateverTheLayerRepeats) {
  void* sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (sdl2 == nullptr) GTEST_SKIP() << "SDL 1.2 does not run on SDL 2 here (no sdl12-compat)";
  auto push2 = reinterpret_cast<int (*)(Sdl2Event*)>(dlsym(sdl2, "SDL_PushEvent"));
  ASSERT_NE(push2, nullptr);
  int saved_delay = 0, saved_interval = 0;
  SDL_GetKeyRepeat(&saved_delay, &saved_interval);
  SDL_EnableKeyRepeat(20, 5);  // short, so that the test is short

  struct Case {
    const char* name;
    std::int32_t scancode, sym;  // SDL 2 codes
    bool hot_key;
  };
  const Case cases[] = {
      {"F9", 66, 66 | (1 << 30), true},
      {"Up arrow", 82, 82 | (1 << 30), false},  // a key for the guest that types no text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t type : {0x300u, 0x301u}) {
      Sdl2Event e{};
      e.key.type = type;
      e.key.state = type == 0x300u ? 1 : 0;
      e.key.scancode = c.scancode;
      e.key.sym = c.sym;
      ASSERT_EQ(push2(&e), 1);
    }
    stop_signaled = 0;
    trs_continuous = 1;
    trs_get_event(0);
    if (c.hot_key) {
      EXPECT_EQ(stop_signaled, 1) << "the tap asks for the debugger";
    } else {
      // The up arrow is bit 3 of keyboard row 6.
      EXPECT_EQ(queued(), (std::vector<int>{0x63, 0x63 | TK_RELEASE})) << "pressed and released";
    }
    // The debugger runs on; the event loop goes on polling.
    stop_signaled = 0;
    trs_continuous = 1;
    clear_key_queue();
    const Uint32 start = SDL_GetTicks();
    while (SDL_GetTicks() - start < 150) {
      trs_get_event(0);
      SDL_Delay(5);
    }
    EXPECT_EQ(stop_signaled, 0) << "a key that is up asked for the debugger again";
    EXPECT_EQ(queued(), std::vector<int>{}) << "a key that is up was pressed again";
  }
  SDL_EnableKeyRepeat(saved_delay, saved_interval);
}

TEST_F(Events, F10IsTheResetButtonAndShiftF10PowersOn) {
  trs_reset(1);
  memory[0x5000] = 0x55;
  tap(SDLK_F10, 0);
  trs_get_event(0);
  EXPECT_EQ(memory[0x5000], 0x55);  // the reset button keeps a Model I's RAM
  tap(SDLK_F10, 0, KMOD_LSHIFT, 40);
  trs_get_event(0);
  EXPECT_EQ(memory[0x5000], 0xFF);  // power-on clears it
  EXPECT_TRUE(only_releases_queued());
}

TEST_F(Events, PageKeysTypeOrChangeSpeed) {
  down(SDLK_PAGEUP, 0);
  trs_get_event(0);
  EXPECT_EQ(queued(), std::vector<int>{0x70});
  clear_key_queue();
  // Shift+Page Down: the Archbold kit's fast speed, twice the normal clock.
  trs_timer_init();
  float normal = z80_state.clockMHz;
  down(SDLK_PAGEDOWN, 0, KMOD_LSHIFT, 40);
  trs_get_event(0);
  EXPECT_FLOAT_EQ(z80_state.clockMHz, 2 * normal);
  down(SDLK_PAGEUP, 0, KMOD_LSHIFT, 41);
  trs_get_event(0);
  EXPECT_FLOAT_EQ(z80_state.clockMHz, normal);
  EXPECT_EQ(key_queue_entries, 0);
}

TEST_F(Events, AltClockKeys) {
  z80_state.clockMHz = 2.0f;
  tap(SDLK_9, '9', KMOD_LALT);
  tap(SDLK_PLUS, '+', KMOD_LALT);
  trs_get_event(0);
  EXPECT_NEAR(z80_state.clockMHz, 2.2f, 1e-4);
  tap(SDLK_8, '8', KMOD_LALT);
  trs_get_event(0);
  EXPECT_NEAR(z80_state.clockMHz, 2.1f, 1e-4);
  z80_state.clockMHz = 0.1f;
  tap(SDLK_MINUS, '-', KMOD_LALT);
  trs_get_event(0);
  EXPECT_NEAR(z80_state.clockMHz, 0.1f, 1e-6);
  // A step never leaves the range the clock options take.
  z80_state.clockMHz = 0.15f;
  tap(SDLK_MINUS, '-', KMOD_LALT);
  trs_get_event(0);
  EXPECT_FLOAT_EQ(z80_state.clockMHz, 0.1f);
  z80_state.clockMHz = 98.95f;
  tap(SDLK_9, '9', KMOD_LALT);
  trs_get_event(0);
  EXPECT_FLOAT_EQ(z80_state.clockMHz, 99.0f);
  z80_state.clockMHz = 99.05f;
  tap(SDLK_9, '9', KMOD_LALT);
  trs_get_event(0);
  EXPECT_NEAR(z80_state.clockMHz, 99.05f, 1e-4);
  trs_timer_init();
}

TEST_F(Events, AltPageKeysWrapTheScale) {
  fullscreen = 0;
  scale = 4;
  trs_screen_init(1);
  tap(SDLK_PAGEDOWN, 0, KMOD_LALT);
  trs_get_event(0);
  EXPECT_EQ(scale, 1);
  tap(SDLK_PAGEUP, 0, KMOD_LALT);
  trs_get_event(0);
  EXPECT_EQ(scale, 4);
  tap(SDLK_PAGEUP, 0, KMOD_LALT);
  trs_get_event(0);
  EXPECT_EQ(scale, 3);
  tap(SDLK_HOME, 0, KMOD_LALT);
  trs_get_event(0);
  EXPECT_EQ(scale, 1);
  EXPECT_EQ(key_queue_entries, 0);
}

TEST_F(Events, AltTogglesOfSettings) {
  int led = trs_show_led;
  tap(SDLK_b, 'b', KMOD_LALT);
  trs_get_event(0);
  EXPECT_EQ(trs_show_led, !led);
  trs_show_led = led;
  trs_screen_init(1);

  tap(SDLK_PERIOD, '.', KMOD_LALT);
  trs_get_event(0);
  EXPECT_EQ(mousepointer, 0);
  tap(SDLK_PERIOD, '.', KMOD_LALT);
  trs_get_event(0);
  EXPECT_EQ(mousepointer, 1);
}

TEST_F(Events, JoystickAxesAsArrowKeys) {
  jaxis_mapped = 1;
  axis(0, -25000);
  trs_get_event(0);
  EXPECT_EQ(queued(), std::vector<int>{0x65});  // LEFT held
  axis(0, -10000);
  trs_get_event(0);
  EXPECT_EQ(key_queue_entries, 1);  // still held, nothing new
  axis(0, -2000);
  trs_get_event(0);
  EXPECT_EQ(queued(), (std::vector<int>{0x65, 0x10065}));
  clear_key_queue();
  axis(0, 25000);
  axis(0, 26000);   // the same direction again does nothing
  axis(0, -25000);  // a new direction releases the old arrow first
  trs_get_event(0);
  EXPECT_EQ(queued(), (std::vector<int>{0x66, 0x10066, 0x65}));
  clear_key_queue();
  axis(1, 30000);
  axis(1, 0);
  trs_get_event(0);
  EXPECT_EQ(queued(), (std::vector<int>{0x64, 0x10064}));
  EXPECT_EQ(joystate, 0);
}

TEST_F(Events, JoystickAxesAndHatDriveTheEmulatedStick) {
  axis(0, -20001);
  axis(1, 20001);
  trs_get_event(0);
  EXPECT_EQ(joystate, 0x06);
  axis(0, -20000);  // within the dead zone
  trs_get_event(0);
  EXPECT_EQ(joystate, 0x02);
  SDL_Event e{};
  e.type = SDL_JOYHATMOTION;
  e.jhat.value = SDL_HAT_LEFTUP;
  push(e);
  trs_get_event(0);
  EXPECT_EQ(joystate, 0x05);
  EXPECT_EQ(key_queue_entries, 0);
}

TEST_F(Events, JoystickButtons) {
  jbutton_map[2] = SDLK_RETURN;
  button(SDL_JOYBUTTONDOWN, 2);
  trs_get_event(0);
  EXPECT_EQ(queued(), std::vector<int>{0x60});
  button(SDL_JOYBUTTONUP, 2);
  trs_get_event(0);
  EXPECT_EQ(queued(), (std::vector<int>{0x60, 0x10060}));
  button(SDL_JOYBUTTONDOWN, 0);
  trs_get_event(0);
  EXPECT_EQ(joystate, 0x10);
  button(SDL_JOYBUTTONUP, 0);
  trs_get_event(0);
  EXPECT_EQ(joystate, 0);
  button(SDL_JOYBUTTONDOWN, 25);  // beyond the map: fire
  trs_get_event(0);
  EXPECT_EQ(joystate, 0x10);
  button(SDL_JOYBUTTONUP, 25);
  trs_get_event(0);
  EXPECT_EQ(joystate, 0);
}

TEST_F(Events, MouseClickWithVisiblePointerIsNotTheJoystick) {
  mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
  trs_get_event(0);
  EXPECT_EQ(joystate, 0);
  motion(-10, 10);
  trs_get_event(0);
  EXPECT_EQ(joystate, 0);
  mousepointer = 0;
  mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
  trs_get_event(0);
  EXPECT_EQ(joystate, 0x10);
  mouse_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
  trs_get_event(0);
  EXPECT_EQ(joystate, 0);
  EXPECT_EQ(key_queue_entries, 0);
}

TEST_F(Events, MouseMotionAsJoystickAndArrows) {
  mousepointer = 0;
  motion(-2, 3);
  trs_get_event(0);
  EXPECT_EQ(joystate, 0x04 | 0x02);
  motion(2, -3);
  trs_get_event(0);
  EXPECT_EQ(joystate, 0x08 | 0x01);
  motion(1, 0);  // within the x bounce of 1: centred; no y motion: y kept
  trs_get_event(0);
  EXPECT_EQ(joystate, 0x01);
  motion(0, 2);  // within the y bounce of 2
  trs_get_event(0);
  EXPECT_EQ(joystate, 0x00);
  jaxis_mapped = 1;
  motion(4, -1);
  trs_get_event(0);
  EXPECT_EQ(queued(), (std::vector<int>{0x66, 0x66, 0x66, 0x66}));
  clear_key_queue();
  motion(0, 0);
  trs_get_event(0);
  EXPECT_EQ(queued(), (std::vector<int>{TK_ALLKEYSUP, TK_ALLKEYSUP}));
}

TEST_F(Events, WaitHandlesOneEvent) {
  down(SDLK_a, 'a', KMOD_NONE, 10);
  down(SDLK_b, 'b', KMOD_NONE, 11);
  trs_get_event(1);
  EXPECT_NE(last_key[10], 0u);
  EXPECT_EQ(last_key[11], 0u);
  trs_get_event(1);
  EXPECT_NE(last_key[11], 0u);
}

// In turbo the event poll runs far more often than a display refreshes: the
// window is updated at most once per 15 ms of host time, and at once when
// the poll waits for an event.
std::uint32_t fake_now_ms;
std::uint32_t fake_now() {
  return fake_now_ms;
}

TEST_F(Events, WindowUpdatesAreSpacedByFifteenMilliseconds) {
  trs_host_ticks_func saved = trs_host_ticks;
  trs_host_ticks = fake_now;
  fake_now_ms = 100000;
  trs_get_event(0);  // whatever came before is flushed now
  ASSERT_EQ(trs_screen_writes, 0);

  trs_screen_write_char(5, 'A');
  ASSERT_GT(trs_screen_writes, 0);
  for (int ms = 0; ms < 14; ms += 2) {
    fake_now_ms += 2;
    trs_get_event(0);
  }
  EXPECT_GT(trs_screen_writes, 0) << "flushed again within 15 ms";
  fake_now_ms += 1;
  trs_get_event(0);
  EXPECT_EQ(trs_screen_writes, 0) << "not flushed after 15 ms";
  EXPECT_EQ(drawnRectCount, 0);

  trs_screen_write_char(6, 'B');
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  SDL_PushEvent(&e);
  trs_get_event(1);  // a waiting poll (the pause loop) flushes at once
  EXPECT_EQ(trs_screen_writes, 0);
  EXPECT_EQ(drawnRectCount, 0);
  trs_host_ticks = saved;
}

// At real speed the poll comes once a heartbeat; at the Model 4's 60 Hz the
// whole-millisecond clock moves 16 or 17 between two of them, and each one
// shows what the heartbeat before it drew.
TEST_F(Events, EveryHeartbeatAtSixtyHertzIsShown) {
  trs_host_ticks_func saved = trs_host_ticks;
  trs_host_ticks = fake_now;
  fake_now_ms = 200000;
  trs_get_event(0);
  for (int beat = 1; beat <= 60; beat++) {
    trs_screen_write_char(beat % 64, 'A' + beat % 26);
    fake_now_ms = 200000 + beat * 1000 / 60;
    trs_get_event(0);
    EXPECT_EQ(trs_screen_writes, 0) << "heartbeat " << beat << " not shown";
  }
  trs_host_ticks = saved;
}

TEST_F(Events, MouseRangesForTheTraps) {
  mouse_old_style = 0;
  trs_set_mouse_max(639, 239, 4);
  unsigned int sens = 0;
  int x = 0, y = 0;
  trs_get_mouse_max(&x, &y, &sens);
  EXPECT_EQ(x, 639);
  EXPECT_EQ(y, 239);
  EXPECT_EQ(sens, 4u);
  EXPECT_EQ(mouse_x_size, 640);
  trs_set_mouse_max(640, 240, 2);  // even maxima: the old convention, for good
  EXPECT_EQ(mouse_old_style, 1);
  trs_get_mouse_max(&x, &y, &sens);
  EXPECT_EQ(x, 640);
  EXPECT_EQ(y, 240);
  trs_set_mouse_max(511, 191, 2);
  trs_get_mouse_max(&x, &y, &sens);
  EXPECT_EQ(x, 511);
  EXPECT_EQ(mouse_x_size, 511);
  EXPECT_EQ(trs_get_mouse_type(), 1);
  mouse_old_style = 0;
  trs_set_mouse_max(639, 239, 3);
}

// The host pointer needs a real window with mouse focus.
TEST(EventsWindow, MousePositionIsScaledToTheTextArea) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (DISPLAY unset)";
  const char* old = std::getenv("SDL_VIDEODRIVER");
  std::string saved = old ? old : "";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  trs_host_input = trs_sdl_input;
  trs_host_screen = trs_sdl_presenter;
  trs_model = 1;
  scale = 1;
  trs_screen_init(1);
  mouse_old_style = 0;
  trs_set_mouse_max(639, 239, 3);
  auto settle = [] {
    for (int i = 0; i < 30; i++) {
      SDL_PumpEvents();
      SDL_Delay(5);
    }
  };
  settle();
  SDL_WarpMouse(0, 0);  // the window's top-left border pixel
  settle();
  int x = -1, y = -1;
  unsigned int b = 0;
  trs_get_mouse_pos(&x, &y, &b);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(b, 7u);
  SDL_WarpMouse(static_cast<Uint16>(OrigWidth - 1), static_cast<Uint16>(OrigHeight - 1));
  settle();
  trs_get_mouse_pos(&x, &y, &b);
  int tw = OrigWidth - 2 * left_margin, th = OrigHeight - 2 * top_margin;
  EXPECT_EQ(x, (tw - 1) * 640 / tw);  // clamped to the last pixel of the text area
  EXPECT_EQ(y, (th - 1) * 240 / th);
  trs_screen_cleanup();
  SDL_Quit();
  trs_host_input = trs_null_input;
  trs_host_screen = trs_null_presenter;
  if (old) {
    setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
  } else {
    unsetenv("SDL_VIDEODRIVER");
  }
}

}  // namespace
