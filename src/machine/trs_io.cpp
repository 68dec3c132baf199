#include "machine/trs_io.h"

int modeimage = 8;
int ctrlimage = 0;
int modesel = 0;
int rominimage = 0;
int rtc_reg = 0;
int start_addr = 0;
int cursor_pos = 0;
int cursor_csr = 0;
int cursor_cer = 0;
int cursor_vis = 0;
int max_raster = 0;
int interlaced = 0;
int trs_io_debug_flags = 0;

void z80_out(int port, int value) {
  (void)port;
  (void)value;
}
int z80_in(int port) {
  (void)port;
  return 0xFF;
}
void m6845_crt(int value) {
  (void)value;
}
void trs_io_set_clock_source(trs_clock_source source) {
  (void)source;
}
void trs_io_save(FILE* file) {
  (void)file;
}
void trs_io_load(FILE* file) {
  (void)file;
}
