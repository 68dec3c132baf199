// The host seams and the host without window, input or sound that they make
// until the host side fills them.
#include "core/trs_host.h"

#include <cerrno>
#include <ctime>

#include "core/trs_interrupt.h"

namespace {

// Whole milliseconds since the clock's own starting point, the rest cut off: 2 s and 345999999 ns
// give 2345.
std::uint64_t monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 +
         static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

// Milliseconds of the monotonic clock since the first call.
std::uint32_t monotonic_ticks() {
  static const std::uint64_t start = monotonic_ms();
  // Narrowing to 32 bits wraps after 2^32 ms, about 49.7 days, so readings must be compared by
  // their signed difference, as trs_timer_sync_with_host does.
  return static_cast<std::uint32_t>(monotonic_ms() - start);
}

void monotonic_delay(std::uint32_t ms) {
  // nanosleep rejects a tv_nsec of 1000000000 or more, hence the split: 1500 ms becomes 1 s and
  // 500000000 ns.
  timespec left{static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  // A signal cuts a sleep short; the rest is slept, unless the signal came
  // to end the program, which the caller then sees soon enough.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::time_t wall_clock() {
  return std::time(nullptr);
}

// --- Null input ---------------------------------------------------------------

constexpr std::uint32_t NULL_WAIT_MS = 10;
constexpr int KEY_ESCAPE = 27;

void null_events(int wait) {
  // Sleeping through the pointer lets a replaced trs_host_delay govern this wait too.
  if (wait) trs_host_delay(NULL_WAIT_MS);
}
bool null_pointer(int*, int*, unsigned*) {
  return false;
}
void null_warp_pointer(int, int) {}
void null_menu_event(trs_menu_event* event) {
  *event = trs_menu_event{};
  event->kind = TRS_MENU_EVENT_KEY;
  event->sym = KEY_ESCAPE;
}

// --- Null presenter -----------------------------------------------------------

void null_resize(int) {}
void null_void() {}
void null_light(int, int) {}
void null_cursor(int, std::uint16_t, int, int) {}
void null_gui_char(int, int, std::uint16_t) {}
void null_gui_clear(int, int, int, int) {}
void null_caption(const char*) {}
int null_screenshot(const char*) {
  return -1;
}
bool null_save() {
  return false;
}

// --- Clipboard inside the program ---------------------------------------------

std::string own_clipboard;
// Tells a copied empty text from no copy at all.
bool have_clipboard = false;

void own_clipboard_set(const char* text) {
  own_clipboard = text;
  have_clipboard = true;
}
bool own_clipboard_get(std::string* text) {
  if (!have_clipboard) return false;
  *text = own_clipboard;
  return true;
}

// --- Null sound ---------------------------------------------------------------

int null_open(int, int, int) {
  // 0 reports success, so a caller sees an opened output whose samples simply vanish.
  return 0;
}
void null_queue(const std::uint8_t*, std::size_t) {}
void null_pause(int) {}
void null_close() {}

}  // namespace

trs_host_ticks_func trs_host_ticks = monotonic_ticks;
trs_host_delay_func trs_host_delay = monotonic_delay;
trs_host_time_func trs_host_time = wall_clock;

namespace {

std::time_t clock_start;
std::uint64_t clock_start_us;
bool clock_utc = false;

std::time_t emulated_clock() {
  // The division drops the unfinished second: 2500000 us after the start the clock reads start +
  // 2. It moves only when trs_timer_sync_with_host adds a period to trs_emulated_us.
  return clock_start + static_cast<std::time_t>((trs_emulated_us - clock_start_us) / 1000000);
}

}  // namespace

void trs_clock_follow_emulation(std::time_t start, bool wall_utc) {
  clock_start = start;
  clock_start_us = trs_emulated_us;
  clock_utc = wall_utc;
  trs_host_time = emulated_clock;
}

void trs_host_breakdown(std::time_t t, std::tm* out) {
  if (clock_utc) {
    // gmtime_r applies no time zone, so the fields of the given start come back unshifted.
    gmtime_r(&t, out);
  } else {
    localtime_r(&t, out);
  }
}

// The extern declaration in the header gives this constant external linkage; a constexpr alone
// would stay local to this file.
constexpr trs_host_input_table trs_null_input = {null_events, null_pointer, null_warp_pointer,
                                                 null_menu_event};
// A copy: filling entries here leaves trs_null_input intact for restoring.
trs_host_input_table trs_host_input = trs_null_input;

// Entries are matched by position, so they must keep the order of trs_presenter's members;
// null_resize fills both init and glyph, which share a signature.
constexpr trs_presenter trs_null_presenter = {
    null_resize,     null_resize, null_void,     null_void,      null_void,
    null_light,      null_cursor, null_gui_char, null_gui_clear, null_caption,
    null_screenshot, null_save,   null_void};
trs_presenter trs_host_screen = trs_null_presenter;

constexpr trs_host_clipboard_table trs_null_clipboard = {own_clipboard_set, own_clipboard_get};
trs_host_clipboard_table trs_host_clipboard = trs_null_clipboard;

constexpr trs_sound_sink trs_null_sound = {null_open, null_queue, null_pause, null_close};
trs_sound_sink trs_host_sound = trs_null_sound;
