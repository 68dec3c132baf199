// The guest both machine benchmarks run: the whole machine in turbo with a
// rate so high that the pacing never sleeps, a RAM loop that writes the
// screen and a timer handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "asm/machine_int.h"
#include "asm/machine_loop.h"
#include "core/main.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"
#include "support/support.h"
#include "trs.h"

namespace bench_machine {

// The guest loop (machine_loop.asm) in RAM at 4000h and its timer handler
// (machine_int.asm) at 0038h. The quiet screen replaces the loop's video
// write by a NOP: nothing changes on the screen, so the per-period flush has
// nothing to do.
enum class Screen { busy, quiet };

inline void set_up_machine(int model, Screen screen_use = Screen::busy) {
  romfile[0] = romfile3[0] = romfile4p[0] = '\0';
  trs_model = model;
  timer_overclock = 1;
  timer_overclock_rate = 1000;  // 1000 times real speed: more than the host runs, so no sleep
  trs_reset(1);
  pelion_support::load_guest(0x4000, guest_machine_loop::bytes, sizeof guest_machine_loop::bytes);
  if (screen_use == Screen::quiet) mem_write(guest_machine_loop::VIDEO, 0x00);
  for (std::size_t i = 0; i < sizeof guest_machine_int::bytes; i++) {
    rom_write(static_cast<int>(0x38 + i), guest_machine_int::bytes[i]);
  }
  z80_state.pc.word = 0x4000;
}

}  // namespace bench_machine
