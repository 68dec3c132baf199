// The guest both machine benchmarks run: the whole machine in turbo with a
// rate so high that the pacing never sleeps, a RAM loop that writes the
// screen and a timer handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/main.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"
#include "support/support.h"
#include "trs.h"

namespace bench_machine {

// Guest loop in RAM at 4000h: a counter, a video write and a timer handler
// at 0038h (in the ROM store) that acknowledges the timer on every model
// (port 0ECh on the Model III/4, the latch at 37E0h on the Model I).
//         org 4000h
//         ld sp, 7F00h
//         ld a, 04h
//         out (0E0h), a
//         im 1
//         ei
// loop:   ld hl, (6000h)
//         inc hl
//         ld (6000h), hl
//         ld a, l
//         and 3Fh
//         ld e, a
//         ld d, 3Ch
//         ld a, h
//         and 7Fh
//         ld (de), a
//         jr loop
inline constexpr std::uint8_t guest_main[] = {
    0x31, 0x00, 0x7f, 0x3e, 0x04, 0xd3, 0xe0, 0xed, 0x56, 0xfb, 0x2a, 0x00, 0x60, 0x23, 0x22,
    0x00, 0x60, 0x7d, 0xe6, 0x3f, 0x5f, 0x16, 0x3c, 0x7c, 0xe6, 0x7f, 0x12, 0x18, 0xed};
//         org 0038h
//         push af
//         in a, (0ECh)
//         ld a, (37E0h)
//         pop af
//         ei
//         reti
inline constexpr std::uint8_t guest_int[] = {0xf5, 0xdb, 0xec, 0x3a, 0xe0,
                                             0x37, 0xf1, 0xfb, 0xed, 0x4d};

// The same loop with the video write replaced by a NOP (0x00 at offset 26):
// nothing changes on the screen, so the per-period flush has nothing to do.
enum class Screen { busy, quiet };

inline void set_up_machine(int model, Screen screen_use = Screen::busy) {
  romfile[0] = romfile3[0] = romfile4p[0] = '\0';
  trs_model = model;
  timer_overclock = 1;
  timer_overclock_rate = 1000;  // 1000 times real speed: more than the host runs, so no sleep
  trs_reset(1);
  pelion_support::load_guest(0x4000, guest_main, sizeof guest_main);
  if (screen_use == Screen::quiet) mem_write(0x4000 + 26, 0x00);
  for (std::size_t i = 0; i < sizeof guest_int; i++) {
    rom_write(static_cast<int>(0x38 + i), guest_int[i]);
  }
  z80_state.pc.word = 0x4000;
}

}  // namespace bench_machine
