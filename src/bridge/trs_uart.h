// RS-232 serial interface (ports 0xE8-0xEB) on a host terminal device: the
// baud-rate and control registers become the device's line settings, a data
// write sends one byte, received bytes reach the guest one per character
// time with the receive interrupt. Nothing here ever waits on the device for
// longer than one character time.
#pragma once

#include <cstdio>

#include "state/trs_state_save.h"
#include "trs.h"

extern char trs_uart_name[TRS_PATH_MAX];  // host device path (option serial)
extern int trs_uart_switches;             // Model I sense switches (option switches)
constexpr int TRS_UART_SWITCHES_DEFAULT = 0x6F;

// (Re)opens the device named by trs_uart_name at 9600 baud, 8N1.
void trs_uart_init(int reset_button);
// Reads what the device has (never blocks) and returns the bytes waiting.
int trs_uart_check_avail();
// Once per host poll: fetches input on the models with the receive
// interrupt (the Model I guest polls the status port itself).
void trs_uart_poll();
// Event callbacks for trs_schedule_event.
void trs_uart_set_avail(int dummy);
void trs_uart_set_empty(int dummy);

// Port handlers.
int trs_uart_modem_in();
int trs_uart_switches_in();
int trs_uart_status_in();
int trs_uart_data_in();
void trs_uart_reset_out(int value);
void trs_uart_baud_out(int value);
void trs_uart_control_out(int value);
void trs_uart_data_out(int value);

// T-states one character takes at the programmed receive rate.
int trs_uart_char_tstates();
// Bytes dropped since the device was opened because it did not take them
// within one character time.
int trs_uart_lost_bytes();

constexpr auto trs_uart_save = trs_state_part_save<STATE_PART_UART>;
constexpr auto trs_uart_load = trs_state_part_load<STATE_PART_UART>;
// The serial section of the state file.
extern const state_section trs_uart_state;
