// Interrupt latches and lines, the heartbeat timer, the clock speed,
// real-time pacing and the one-slot event scheduler.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/trs_host.h"  // the host clock and sleep the pacing runs on
#include "state/trs_state_save.h"

// --- Interrupt state ------------------------------------------------------

extern std::uint8_t interrupt_latch;  // pending maskable sources
extern std::uint8_t interrupt_mask;   // Model III/4/4P: enabled sources
extern std::uint8_t nmi_latch;        // pending NMI sources, Model III/4/4P
extern std::uint8_t nmi_mask;         // enabled NMI sources; 0x20 always on

// Model I interrupt latch bits.
constexpr std::uint8_t M1_TIMER_BIT = 0x80;
constexpr std::uint8_t M1_DISK_BIT = 0x40;
// Model III/4/4P interrupt latch bits.
constexpr std::uint8_t M3_CASSETTE_RISE_BIT = 0x01;
constexpr std::uint8_t M3_CASSETTE_FALL_BIT = 0x02;
constexpr std::uint8_t M3_TIMER_BIT = 0x04;
constexpr std::uint8_t M3_UART_SND_BIT = 0x10;
constexpr std::uint8_t M3_UART_RCV_BIT = 0x20;
constexpr std::uint8_t M3_UART_ERR_BIT = 0x40;
// Model III/4/4P NMI latch bits.
constexpr std::uint8_t M3_RESET_BUTTON_BIT = 0x20;
constexpr std::uint8_t M3_MOTOROFF_BIT = 0x40;
constexpr std::uint8_t M3_DISK_BIT = 0x80;

// --- Timer and clock state -------------------------------------------------

extern int timer_on;                    // the heartbeat is generated
extern int timer_hz;                    // heartbeats per emulated second
extern std::uint32_t cycles_per_timer;  // T-states per heartbeat period
extern float clock_mhz_1;               // Model I normal clock
extern float clock_mhz_3;               // Model III (and Model 4 slow) clock
extern float clock_mhz_4;               // Model 4/4P fast clock
// speedup (trs.h, initial 1) is defined with the memory map's kit state.
extern int timer_overclock;       // turbo on
extern int timer_overclock_rate;  // turbo multiplier
// Host ms at which the current period starts; the real time of a period is
// exactly 1000 / timer_hz ms (divided by the turbo rate), so the start also
// carries a fraction of a millisecond, kept inside the module.
extern std::uint32_t lasttime;

// The host's clock and sleep are seams of core/trs_host.h.

// --- Device lines (state nonzero raises, zero lowers) ----------------------

void trs_timer_interrupt(int state);
void trs_disk_intrq_interrupt(int state);
void trs_disk_drq_interrupt(int state);
void trs_disk_motoroff_interrupt(int state);
void trs_reset_button_interrupt(int state);
void trs_uart_err_interrupt(int state);
void trs_uart_rcv_interrupt(int state);
void trs_uart_snd_interrupt(int state);
void trs_cassette_rise_interrupt(int dummy);
void trs_cassette_fall_interrupt(int dummy);
void trs_cassette_clear_interrupts();
int trs_cassette_interrupts_enabled();

// --- Register access (memory map and port map) -----------------------------

int trs_interrupt_latch_read();
// Every latch and mask back to its power-on value, both lines low (part of
// a full reset, so that no source left over from another model or from
// before the reset stays pending).
void trs_interrupt_reset();
void trs_interrupt_mask_write(int value);
int trs_nmi_latch_read();
void trs_nmi_mask_write(int value);

// --- Timer and speed ---------------------------------------------------------

void trs_timer_init();
void trs_timer_mode(int mode);  // 0/1 sets turbo; -1 keeps it
void trs_timer_speed(int fast);
void trs_timer_on();
void trs_timer_off();
void trs_timer_sync_with_host();
// Recomputes the real time of a heartbeat period from timer_hz and the
// turbo setting; trs_timer_mode does it on every call, a state load after
// it has restored timer_hz.
void trs_timer_recompute();

// --- Event scheduler ---------------------------------------------------------

using trs_event_func = void (*)(int arg);

void trs_schedule_event(trs_event_func f, int arg, int countdown);
void trs_do_event();
void trs_cancel_event();
trs_event_func trs_event_scheduled();

// --- State file --------------------------------------------------------------

constexpr auto trs_interrupt_save = trs_state_part_save<STATE_PART_INTERRUPT>;
constexpr auto trs_interrupt_load = trs_state_part_load<STATE_PART_INTERRUPT>;
extern const state_section trs_interrupt_state;
