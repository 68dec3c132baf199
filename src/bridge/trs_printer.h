// Printer port: what the guest prints goes to numbered text files
// trsprn0000.txt, trsprn0001.txt, ... in the printer directory. A file is
// written out at every line or page end, after two seconds without output,
// when the job is closed and when pelion ends.
#pragma once

#include "trs.h"

extern int trs_printer;                     // 0 none, 1 text file
extern char trs_printer_dir[TRS_PATH_MAX];  // output directory (option printerdir)

// The guest prints one byte (0-255).
void trs_printer_write(int value);
// The status byte: selected, no fault, never busy or out of paper.
int trs_printer_read();
// Closes the current job: 0 when a file was open, -1 when none was. The
// next byte starts a new file.
int trs_printer_reset();
// Once per host poll: writes out a file that has had no output for two
// seconds of host time.
void trs_printer_poll();
// Writes out and closes the current file, if any. For the end of the
// program; safe to call more than once (not from a signal handler).
void trs_printer_close();
// Name of the current (or last tried) output file.
const char* trs_printer_filename();
