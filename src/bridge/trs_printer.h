// Printer port: bytes the guest prints go to text files.
// Not built yet: output is dropped; the status reads ready.
#pragma once

#include "trs.h"

extern int trs_printer;                     // 0 none, 1 text file
extern char trs_printer_dir[TRS_PATH_MAX];  // output directory (option printerdir)

void trs_printer_write(int value);
int trs_printer_read();
int trs_printer_reset();
