// The calls the machine makes of its host: the clock and sleep of the
// pacing, the host's events between two slices of the run, the pointer for
// the mouse traps, the window the screen is shown in and the sound output.
// Each is a plain function pointer or a small table of them that the host
// side fills at start-up and tests replace; none is on the per-instruction
// path. Left as they are they make a host without window, input or sound
// (the null presenter and the null sound sink) on the POSIX clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// --- Time ---------------------------------------------------------------------

// Host milliseconds (wrapping) and a sleep, for the pacing; by default the
// monotonic clock and nanosleep.
using trs_host_ticks_func = std::uint32_t (*)();
using trs_host_delay_func = void (*)(std::uint32_t ms);
extern trs_host_ticks_func trs_host_ticks;
extern trs_host_delay_func trs_host_delay;
// The host's wall clock for the date and time cells of trs_timer_init;
// defaults to std::time.
using trs_host_time_func = std::time_t (*)();
extern trs_host_time_func trs_host_time;
// From now on trs_host_time is `start` plus the emulated seconds since this
// call (a run that must repeat itself: no host time reaches the guest).
// With wall_utc the start is the guest's wall-clock time as it reads, and
// trs_host_breakdown ignores the host's time zone.
void trs_clock_follow_emulation(std::time_t start, bool wall_utc);
// A time of trs_host_time as the guest's calendar and clock: the host's
// local time, or the time itself under trs_clock_follow_emulation's
// wall_utc.
void trs_host_breakdown(std::time_t t, std::tm* out);

// --- Input --------------------------------------------------------------------

// One host event as the menus read it. Key symbols and mouse button
// numbers are those of SDL 1.2 (button 1 left, 2 middle, 3 right, 4 and 5
// the wheel); hat values are bit 0 up, 1 right, 2 down, 3 left.
enum trs_menu_event_kind : int {
  TRS_MENU_EVENT_NONE,  // nothing the menus act on
  TRS_MENU_EVENT_QUIT,  // the window is to close
  TRS_MENU_EVENT_KEY,   // a key press
  TRS_MENU_EVENT_MOUSE_BUTTON,
  TRS_MENU_EVENT_JOY_AXIS,
  TRS_MENU_EVENT_JOY_HAT,
  TRS_MENU_EVENT_JOY_BUTTON,
};
constexpr int TRS_MENU_MOD_SHIFT = 1;
constexpr int TRS_MENU_MOD_ALT = 2;
struct trs_menu_event {
  int kind = TRS_MENU_EVENT_NONE;
  int sym = 0;      // key symbol
  int unicode = 0;  // the key's character, 0 when none
  int mod = 0;      // TRS_MENU_MOD_*
  int number = 0;   // button, axis or hat number
  int value = 0;    // axis position or hat direction
};

struct trs_host_input_table {
  // Handles the host's pending events (wait 0), or waits for one event and
  // handles it (wait nonzero). Hot keys, the menus they open and the keys
  // for the emulated keyboard all act from here.
  void (*events)(int wait);
  // The host pointer in window pixels and its buttons (bit 0 left, bit 1
  // middle, bit 2 right held); false, with nothing written, while the
  // pointer is outside the window.
  bool (*pointer)(int* x, int* y, unsigned* buttons);
  // Moves the host pointer to a window pixel.
  void (*warp_pointer)(int x, int y);
  // Waits for one host event for the menus; the menus read the host's
  // events themselves while the machine stands still.
  void (*menu_event)(trs_menu_event* event);
};
extern trs_host_input_table trs_host_input;

// No events (a wait sleeps 10 ms), no pointer, and every menu event is the
// Escape key.
extern const trs_host_input_table trs_null_input;

// --- Screen -------------------------------------------------------------------

// The presenter shows the screen model of display/trs_screen.h in a window.
// Cell writes only mark the model; the presenter draws the marked cells when
// the frame is shown, and before any of the other drawing below, so that
// everything lands on the window in the order the machine asked for it.
// Glyphs are given as the model's cell values (TRS_CELL_*).
struct trs_presenter {
  // The model's geometry has changed: (re)creates the window when resize is
  // nonzero or there is none yet, and rebuilds the glyphs, the block
  // patterns, the graphics image and the colours.
  void (*init)(int resize);
  // Rebuilds the glyphs of one code (the programmable generator changed).
  void (*glyph)(int code);
  // Rebuilds the block patterns for a new cell height.
  void (*blocks)();
  // Draws what changed and pushes it to the display.
  void (*show)();
  // Draws what changed and pushes the whole window (the menus).
  void (*update)();
  // An indicator light at window column x, bottom of the strip; colour
  // TRS_LIGHT_*.
  void (*light)(int x, int colour);
  // Raster lines start to end of the cell at position, from the glyph.
  void (*cursor)(int position, std::uint16_t glyph, int start, int end);
  // A menu glyph in the screen cell (col, row), or cells cleared to the
  // menu background.
  void (*gui_char)(int col, int row, std::uint16_t glyph);
  void (*gui_clear)(int col, int row, int w, int h);
  void (*caption)(const char* title);
  // The window without the indicator strip as a BMP file; 0 or -1.
  int (*screenshot)(const char* filename);
  // Keeps a copy of the window, false when there is none to keep; restore
  // puts it back and pushes the window.
  bool (*save)();
  void (*restore)();
};
extern trs_presenter trs_host_screen;

// Shows nothing; a screenshot fails and there is no window to keep.
extern const trs_presenter trs_null_presenter;

// --- Clipboard ----------------------------------------------------------------

// The host's clipboard for copy and paste of screen text (UTF-8). By
// default the text stays inside the program.
struct trs_host_clipboard_table {
  void (*set)(const char* text);
  // The clipboard's text; false when there is none.
  bool (*get)(std::string* text);
};
extern trs_host_clipboard_table trs_host_clipboard;
extern const trs_host_clipboard_table trs_null_clipboard;

// --- Sound --------------------------------------------------------------------

struct trs_sound_sink {
  // Opens the output for unsigned 8-bit or signed 16-bit samples; 0 or -1.
  int (*open)(int rate, int channels, int bits);
  // Queues samples for playing; what does not fit is dropped.
  void (*queue)(const std::uint8_t* samples, std::size_t bytes);
  // Pauses (1) or resumes (0) the output, as the menus do while open.
  void (*pause)(int on);
  void (*close)();
};
extern trs_sound_sink trs_host_sound;

// Takes every sample and plays none.
extern const trs_sound_sink trs_null_sound;
