#include "core/trs_interrupt.h"

#include <cmath>
#include <ctime>

#include "bridge/trs_uart.h"
#include "core/trs_host.h"
#include "core/z80.h"
#include "display/trs_screen.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "state/trs_state_save.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "trs.h"

// Cassette callbacks that may be pending in the event slot; the cassette
// module does not declare them in its header.

std::uint8_t interrupt_latch = 0;
std::uint8_t interrupt_mask = 0;
std::uint8_t nmi_latch = 1;
std::uint8_t nmi_mask = M3_RESET_BUTTON_BIT;

int timer_on = 1;
int timer_hz = 40;
// Never 0: a slice ends, and the host has its turn, once per period.
std::uint32_t cycles_per_timer = 44352;  // the Model I at 1.77408 MHz, 40 Hz
float clock_mhz_1 = 1.77408f;
float clock_mhz_3 = 2.02752f;
float clock_mhz_4 = 4.05504f;
int timer_overclock = 0;
std::uint64_t trs_emulated_us = 0;
int timer_overclock_rate = 5;
std::uint32_t lasttime = 0;

namespace {

// Real time of a heartbeat period: 1000 / period_div ms, kept as a ratio so
// that no period is rounded (1000 / 60 ms in whole milliseconds would run a
// Model 4 4 % fast).
std::uint64_t period_div = 40;
// The start of the current period lies lasttime_frac / period_div ms after
// lasttime.
std::uint64_t lasttime_frac = 0;
// Emulated time carried between periods, in 1/timer_hz microseconds.
std::uint64_t emulated_frac = 0;

trs_event_func event_func = nullptr;
int event_arg = 0;

// State-file codes of the callbacks that may be pending; index = code.
const trs_event_func event_table[] = {
    nullptr,
    assert_state_void,
    transition_out,
    trs_cassette_kickoff,
    orch90_flush,
    trs_cassette_fall_interrupt,
    trs_cassette_rise_interrupt,
    trs_cassette_update,
    trs_disk_lostdata,
    trs_disk_done,
    trs_disk_firstdrq,
    trs_reset_button_interrupt,
    trs_uart_set_avail,
    trs_uart_set_empty,
};
constexpr int EVENT_CODES = sizeof(event_table) / sizeof(event_table[0]);

bool model1() {
  return trs_model == 1;
}

void recompute_irq() {
  z80_state.irq = (interrupt_latch & interrupt_mask) != 0;
}

void recompute_nmi() {
  z80_state.nmi = (nmi_latch & nmi_mask) != 0;
  if (!z80_state.nmi) z80_state.nmi_seen = 0;
}

void set_bit(std::uint8_t& latch, std::uint8_t bit, int state) {
  if (state) {
    latch |= bit;
  } else {
    latch &= static_cast<std::uint8_t>(~bit);
  }
}

void trs_timer_event() {
  trs_timer_interrupt(1);
  int motoroff = trs_disk_motoroff();
  if (!model1()) trs_disk_motoroff_interrupt(motoroff);
  trs_kb_heartbeat();
}

void compute_cycles_per_timer() {
  if (timer_hz <= 0) timer_hz = 1;
  cycles_per_timer =
      static_cast<std::uint32_t>(1000000.0 * static_cast<double>(z80_state.clockMHz) / timer_hz);
  z80_slice_recompute();
}

void write_clock_cells() {
  std::tm lt{};
  trs_host_breakdown(trs_host_time(), &lt);
  auto cell = [](int address, int value) { memory[address] = static_cast<std::uint8_t>(value); };
  const int month = lt.tm_mon + 1;
  const int day = lt.tm_mday;
  const int year = lt.tm_year + 1900;
  if (model1()) {
    cell(0x4306, month ^ 0x50);
    cell(0x4307, day);
    cell(0x43AB, 0xA5);
    cell(0x4466, year - 1980);
    cell(0x43B1, month);
    cell(0x43B0, day);
    cell(0x43AF, year % 100);
    cell(0x43AE, lt.tm_hour);
    cell(0x43AD, lt.tm_min);
    cell(0x43AC, lt.tm_sec);
  } else {
    cell(0x442F, month ^ 0x50);
    cell(0x4457, day);
    cell(0x42CB, 0xA5);
    cell(0x4413, year - 1980);
    cell(0x42D1, month);
    cell(0x42D0, day);
    cell(0x42CF, year % 100);
    cell(0x42CE, lt.tm_hour);
    cell(0x42CD, lt.tm_min);
    cell(0x42CC, lt.tm_sec);
    if (trs_model >= 4) {
      cell(0x0035, month);
      cell(0x0034, day);
      cell(0x0033, (year - 1900) & 0xFF);
    }
  }
}

}  // namespace

// --- Device lines ------------------------------------------------------------

void trs_timer_interrupt(int state) {
  if (model1()) {
    if (state) {
      interrupt_latch |= M1_TIMER_BIT;
      z80_state.irq = 1;
    } else {
      interrupt_latch &= static_cast<std::uint8_t>(~M1_TIMER_BIT);
    }
  } else {
    set_bit(interrupt_latch, M3_TIMER_BIT, state);
    recompute_irq();
  }
}

void trs_disk_intrq_interrupt(int state) {
  if (model1()) {
    if (state) {
      interrupt_latch |= M1_DISK_BIT;
      // The Genie III s does not wire the controller to the interrupt line.
      if (!genie3s) z80_state.irq = 1;
    } else {
      interrupt_latch &= static_cast<std::uint8_t>(~M1_DISK_BIT);
    }
  } else {
    set_bit(nmi_latch, M3_DISK_BIT, state);
    recompute_nmi();
  }
}

void trs_disk_drq_interrupt(int) {}

void trs_disk_motoroff_interrupt(int state) {
  if (model1()) return;
  set_bit(nmi_latch, M3_MOTOROFF_BIT, state);
  recompute_nmi();
}

void trs_reset_button_interrupt(int state) {
  if (model1()) {
    z80_state.nmi = state != 0;
    if (!state) z80_state.nmi_seen = 0;
  } else {
    set_bit(nmi_latch, M3_RESET_BUTTON_BIT, state);
    recompute_nmi();
  }
}

void trs_uart_err_interrupt(int state) {
  if (model1()) return;
  set_bit(interrupt_latch, M3_UART_ERR_BIT, state);
  recompute_irq();
}

void trs_uart_rcv_interrupt(int state) {
  if (model1()) return;
  set_bit(interrupt_latch, M3_UART_RCV_BIT, state);
  recompute_irq();
}

void trs_uart_snd_interrupt(int state) {
  if (model1()) return;
  set_bit(interrupt_latch, M3_UART_SND_BIT, state);
  recompute_irq();
}

// A disabled cassette source is not latched at all.
void trs_cassette_rise_interrupt(int) {
  set_bit(interrupt_latch, M3_CASSETTE_RISE_BIT, interrupt_mask & M3_CASSETTE_RISE_BIT);
  recompute_irq();
  trs_cassette_update(0);
}

void trs_cassette_fall_interrupt(int) {
  set_bit(interrupt_latch, M3_CASSETTE_FALL_BIT, interrupt_mask & M3_CASSETTE_FALL_BIT);
  recompute_irq();
  trs_cassette_update(0);
}

void trs_cassette_clear_interrupts() {
  interrupt_latch &= static_cast<std::uint8_t>(~(M3_CASSETTE_RISE_BIT | M3_CASSETTE_FALL_BIT));
  recompute_irq();
}

int trs_cassette_interrupts_enabled() {
  return interrupt_mask & 3;
}

// --- Register access ------------------------------------------------------------

int trs_interrupt_latch_read() {
  if (model1()) {
    int value = interrupt_latch;
    trs_timer_interrupt(0);
    z80_state.irq = interrupt_latch != 0;
    return value;
  }
  // Model III/4/4P sources read active low.
  return static_cast<std::uint8_t>(~interrupt_latch);
}

void trs_interrupt_reset() {
  interrupt_latch = 0;
  interrupt_mask = 0;
  nmi_latch = 1;
  nmi_mask = M3_RESET_BUTTON_BIT;
  z80_state.irq = 0;
  z80_state.nmi = 0;
  z80_state.nmi_seen = 0;
}

void trs_interrupt_mask_write(int value) {
  interrupt_mask = static_cast<std::uint8_t>(value);
  recompute_irq();
}

int trs_nmi_latch_read() {
  return static_cast<std::uint8_t>(~nmi_latch);
}

void trs_nmi_mask_write(int value) {
  nmi_mask = static_cast<std::uint8_t>(value | M3_RESET_BUTTON_BIT);
  recompute_nmi();
}

// --- Timer and speed ---------------------------------------------------------------

void trs_timer_init() {
  if (model1()) {
    timer_hz = 40;
    if (eg3200_mode()) {
      z80_state.clockMHz = 4.0f;
    } else if (genie3s) {
      z80_state.clockMHz = 7.2f;
    } else if (speedup == KIT_LNW80) {
      z80_state.clockMHz = 4.05504f;
    } else if (speedup == KIT_TCS) {
      z80_state.clockMHz = 5.35f;
    } else {
      z80_state.clockMHz = clock_mhz_1;
    }
  } else if (trs_model == 3) {
    timer_hz = 30;
    z80_state.clockMHz = clock_mhz_3;
  } else {
    timer_hz = 60;
    z80_state.clockMHz = clock_mhz_4;
  }
  if (timer_on) trs_timer_event();
  trs_timer_mode(timer_overclock);
  if (!eg3200_mode() && !genie3s) write_clock_cells();
}

void trs_timer_mode(int mode) {
  if (mode != -1) {
    timer_overclock = mode != 0;
    if (trs_show_led) trs_turbo_led();
  }
  // Every change of clock, heartbeat or turbo passes here, and each of them
  // may change the real time of a period.
  trs_timer_recompute();
  trs_screen_caption();
  compute_cycles_per_timer();
}

void trs_timer_recompute() {
  const std::uint64_t hz = timer_hz > 0 ? static_cast<std::uint64_t>(timer_hz) : 1;
  const std::uint64_t rate = timer_overclock && timer_overclock_rate > 0
                                 ? static_cast<std::uint64_t>(timer_overclock_rate)
                                 : 1;
  // In 64 bits: any turbo rate the options take times any heartbeat fits.
  const std::uint64_t div = hz * rate;
  if (div == period_div) return;
  // The start of the current period keeps its place in real time.
  lasttime_frac =
      static_cast<std::uint64_t>(static_cast<double>(lasttime_frac) * static_cast<double>(div) /
                                 static_cast<double>(period_div));
  if (lasttime_frac >= div) lasttime_frac = div - 1;
  period_div = div;
}

void trs_timer_speed(int fast) {
  float& clock = z80_state.clockMHz;
  const bool model4 = trs_model >= 4;
  if (speedup == KIT_SEATRONICS) {
    // Seatronics: bit 7 picks the doubled range, bit 6 doubles again.
    if (fast & 0x80) {
      clock = (fast & 0x40) ? 8.11008f : 5.0688f;
    } else {
      clock = (fast & 0x40) ? 4.05504f : 2.02752f;
    }
    if (model4) timer_hz = (fast & 0xC0) ? 60 : 30;
  } else if (model1()) {
    if (eg3200_mode()) {
      clock = (fast & 1) ? 4.0f : 1.77408f;
    } else if (genie3s) {
      clock = (fast & 1) ? 7.2f : 1.77408f;
    } else if (speedup == KIT_ARCHBOLD) {
      clock = static_cast<float>((fast & 1) + 1) * clock_mhz_1;
    } else if (speedup == KIT_HOLMES) {
      clock = 10.6445f / static_cast<float>(((fast + 4) & 7) + 2);
    } else if (speedup == KIT_LNW80) {
      clock = (fast & 1) ? 4.05504f : 1.77408f;
    } else if (speedup == KIT_TCS) {
      clock = (fast & 1) ? 5.35f : 1.77408f;
    }
  } else if (trs_model == 3) {
    if (speedup == KIT_HOLMES) {
      clock = (fast & 1) ? 5.0688f : clock_mhz_3;
    } else {
      clock = fast ? 4.05504f : clock_mhz_3;
    }
  } else {
    clock = fast ? clock_mhz_4 : clock_mhz_3;
    timer_hz = (fast & 0xC0) ? 60 : 30;
  }
  trs_timer_mode(-1);
}

void trs_timer_on() {
  if (!timer_on) {
    timer_on = 1;
    trs_timer_event();
  }
}

void trs_timer_off() {
  timer_on = 0;
}

void trs_timer_sync_with_host() {
  const std::uint64_t hz = timer_hz > 0 ? static_cast<std::uint64_t>(timer_hz) : 1;
  emulated_frac += 1000000;
  trs_emulated_us += emulated_frac / hz;
  emulated_frac %= hz;
  // The period ends 1000 / period_div ms after it started; the fraction of
  // a millisecond is carried into the next period, so the host's whole
  // milliseconds make single periods uneven but never the rate.
  const std::uint64_t end = lasttime_frac + 1000;
  const std::uint32_t end_ms = lasttime + static_cast<std::uint32_t>(end / period_div);
  std::uint32_t now = trs_host_ticks();
  std::int32_t ahead = static_cast<std::int32_t>(end_ms - now);
  if (ahead > 0) trs_host_delay(static_cast<std::uint32_t>(ahead));
  lasttime = end_ms;
  lasttime_frac = end % period_div;
  // More than one period behind: start afresh from now instead of racing.
  now = trs_host_ticks();
  const std::uint32_t next_ms =
      lasttime + static_cast<std::uint32_t>((lasttime_frac + 1000) / period_div);
  if (static_cast<std::int32_t>(next_ms - now) < 0) {
    lasttime = now;
    lasttime_frac = 0;
  }
  if (trs_show_led) {
    trs_disk_led(0, 0);
    trs_hard_led(0, 0);
  }
  if (timer_on) trs_timer_event();
}

// --- Event scheduler ------------------------------------------------------------------

void trs_schedule_event(trs_event_func f, int arg, int countdown) {
  // One slot: a pending event fires early rather than being lost.
  while (event_func != nullptr) {
    trs_event_func pending = event_func;
    int pending_arg = event_arg;
    event_func = nullptr;
    z80_state.sched = 0;
    pending(pending_arg);
  }
  event_func = f;
  event_arg = arg;
  std::uint64_t due =
      z80_state.t_count + static_cast<std::uint64_t>(static_cast<std::int64_t>(countdown));
  z80_state.sched = due == 0 ? ~std::uint64_t{0} : due;
}

void trs_do_event() {
  trs_event_func pending = event_func;
  int pending_arg = event_arg;
  event_func = nullptr;
  z80_state.sched = 0;
  if (pending != nullptr) pending(pending_arg);
}

void trs_cancel_event() {
  event_func = nullptr;
  z80_state.sched = 0;
}

trs_event_func trs_event_scheduled() {
  return event_func;
}

// --- State file -------------------------------------------------------------------------

namespace {

int loaded_event = 0;  // the pending event's code, for the commit

int event_code(trs_event_func f) {
  for (int i = 1; i < EVENT_CODES; i++) {
    if (f != nullptr && event_table[i] == f) return i;
  }
  return 0;
}

void interrupt_fields(state_io& io) {
  state_field(io, "interrupt_latch", &interrupt_latch);
  state_field(io, "interrupt_mask", &interrupt_mask);
  state_field(io, "nmi_latch", &nmi_latch);
  // No machine's heartbeat is faster than 60 Hz; a rate far beyond that
  // overflows the periods derived from it.
  state_field(io, "timer_hz", &timer_hz, 1, {1, 1000});
  state_field(io, "cycles_per_timer", &cycles_per_timer, 1, {1, UINT32_MAX});
  state_field(io, "timer_on", &timer_on);
  state_value(io, "event", &loaded_event, event_code(event_func), {0, EVENT_CODES - 1});
  state_field(io, "event_arg", &event_arg);
  state_field(io, "nmi_mask", &nmi_mask, 1, {}, {4, M3_RESET_BUTTON_BIT});
}

// The heartbeat period follows from the clock and the heartbeat rate: one
// that does not (a period of a few T-states stalls the run loop in host
// polls) is no state this program left. The clock's text has six decimals.
void interrupt_check(state_io& io) {
  const double clock = state_loaded(io, &z80_state.clockMHz);
  const double hz = state_loaded(io, &timer_hz);
  const double cycles = state_loaded(io, &cycles_per_timer);
  const double expected = hz > 0 ? 1000000.0 * clock / hz : 0.0;
  state_check(io, expected >= 1.0 && std::fabs(cycles - expected) <= expected / 100 + 1,
              "cycles_per_timer");
}

void interrupt_commit() {
  event_func = event_table[loaded_event];
  // The real time of a period follows the loaded heartbeat rate.
  trs_timer_recompute();
}

}  // namespace

const state_section trs_interrupt_state = {"interrupts", interrupt_fields, interrupt_check,
                                           interrupt_commit};
