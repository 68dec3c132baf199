#include "bridge/trs_printer.h"

int trs_printer = 0;
char trs_printer_dir[TRS_PATH_MAX] = ".";

namespace {
// Selected and no fault; never busy, never out of paper.
constexpr int PRINTER_READY = 0x30;
}  // namespace

void trs_printer_write(int value) {
  (void)value;
}
int trs_printer_read() {
  return PRINTER_READY;
}
int trs_printer_reset() {
  return -1;
}
