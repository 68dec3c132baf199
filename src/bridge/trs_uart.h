// RS-232 serial interface (ports 0xE8-0xEB) on a host terminal device.
// Not built yet: no device, the ports read 0xFF.
#pragma once

#include <cstdio>

#include "state/trs_state_save.h"
#include "trs.h"

extern char trs_uart_name[TRS_PATH_MAX];  // host device path (option serial)
extern int trs_uart_switches;             // Model I sense switches (option switches)

void trs_uart_init(int reset_button);
int trs_uart_check_avail();
void trs_uart_set_avail(int dummy);
void trs_uart_set_empty(int dummy);
int trs_uart_modem_in();
int trs_uart_switches_in();
int trs_uart_status_in();
int trs_uart_data_in();
void trs_uart_reset_out(int value);
void trs_uart_baud_out(int value);
void trs_uart_control_out(int value);
void trs_uart_data_out(int value);
constexpr auto trs_uart_save = trs_state_part_save<STATE_PART_UART>;
constexpr auto trs_uart_load = trs_state_part_load<STATE_PART_UART>;
