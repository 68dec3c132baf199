#include "bridge/trs_uart.h"

char trs_uart_name[TRS_PATH_MAX] = "";
int trs_uart_switches = 0x6F;

// No host device: the interface answers as an empty bus.
void trs_uart_init(int reset_button) {
  (void)reset_button;
}
int trs_uart_check_avail() {
  return 0;
}
void trs_uart_set_avail(int dummy) {
  (void)dummy;
}
void trs_uart_set_empty(int dummy) {
  (void)dummy;
}
int trs_uart_modem_in() {
  return 0xFF;
}
int trs_uart_switches_in() {
  return 0xFF;
}
int trs_uart_status_in() {
  return 0xFF;
}
int trs_uart_data_in() {
  return 0xFF;
}
void trs_uart_reset_out(int value) {
  (void)value;
}
void trs_uart_baud_out(int value) {
  (void)value;
}
void trs_uart_control_out(int value) {
  (void)value;
}
void trs_uart_data_out(int value) {
  (void)value;
}
