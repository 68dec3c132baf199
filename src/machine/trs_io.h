// I/O port map: routes IN and OUT to the devices of the emulated model and
// keeps the latches that belong to no device (Model 4 control register, mode
// latch, clock register select, 6845 registers).
#pragma once

#include <cstdio>

#include "state/trs_state_save.h"
#include "trs.h"

// Latches.
extern int modeimage;   // last value of the Model III/4 mode port (Genie III s: 0xF1)
extern int ctrlimage;   // Model 4 control register; 6845 register select on clones
extern int modesel;     // Model I / Genie III s character-width bit
extern int rominimage;  // Model 4P: bit 0 of the last port 0x9C write
extern int rtc_reg;     // EG 3200 / Genie III s clock register select
extern int start_addr;  // 6845 screen start address (14 bits)
extern int cursor_pos;  // 6845 cursor address (14 bits)
extern int cursor_csr;  // 6845 cursor start raster line
extern int cursor_cer;  // 6845 cursor end raster line
extern int cursor_vis;  // 1 while the 6845 cursor is shown
extern int max_raster;  // 6845 register 9
extern int interlaced;  // 6845 register 8 selects interlace with video
// Debugger trace switches: bit 0 traces IN, bit 1 traces OUT.
extern int trs_io_debug_flags;

void z80_out(int port, int value);
int z80_in(int port);

// Writes value to the 6845 register selected by ctrlimage.
void m6845_crt(int value);

// The host clock as the clock ports see it; tests replace it. Returns the
// broken-down local time. Null restores the real clock.
struct tm;
using trs_clock_source = void (*)(struct tm* out);
void trs_io_set_clock_source(trs_clock_source source);

constexpr auto trs_io_save = trs_state_part_save<STATE_PART_IO>;
constexpr auto trs_io_load = trs_state_part_load<STATE_PART_IO>;
extern const state_section trs_io_state;
