// Shared set-up for the processor tests: a flat 64 KB of RAM through the
// real memory map (Model 4, memory map 3), a clean register file and no
// host polling.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "machine/trs_memory.h"
#include "trs.h"

inline void z80_test_flat_machine() {
  trs_model = 4;
  mem_reset();
  mem_remap();
  mem_bank(0);
  mem_map(3);
  std::memset(memory, 0, 0x10000);
  z80_state = z80_state_struct{};
  z80_state.clockMHz = 4.0f;
  // The poll of the run loop reaches the host window and the pacing; the
  // processor tests keep it out of the way by making the period as long as
  // it can be and restarting it whenever they regain control.
  cycles_per_timer = 0xFFFFFFFFu;
  last_t_count = 0;
  trs_continuous = 0;
  z80_port_in_hook = nullptr;
  z80_port_out_hook = nullptr;
}

// Puts bytes into RAM through the memory map.
inline void z80_test_poke(int address, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    mem_write(static_cast<int>((address + i) & 0xFFFF), bytes[i]);
  }
}

inline std::string z80_testdata_path(const char* relative) {
  return std::string(PELION_TESTDATA) + "/" + relative;
}
