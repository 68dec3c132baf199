// The processor on fixed workloads through the real memory map (Model 4,
// memory map 3, all RAM). Counters: emulated MHz (T-states per second /
// 10^6) and instructions per second.
//
// The set-up of each iteration (clearing 64 KB, loading the program) is
// timed with the run; it is small against the budgets used here. A full
// ZEXDOC run is the long exerciser test (LongZex), or BM_Zexdoc with
// --benchmark_filter=BM_Zexdoc/46734977142.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "core/z80_harness.h"
#include "machine/trs_memory.h"
#include "trs.h"

namespace {

void poke(int address, const std::uint8_t* bytes, std::size_t n) {
  z80_test_poke(address, std::vector<std::uint8_t>(bytes, bytes + n));
}

// Ends the continuous run when the T-state budget is spent.
void stop_run(int) {
  trs_continuous = 0;
}

// Emulated MHz and millions of instructions per second of processor time,
// as plain numbers.
void report(benchmark::State& state, std::uint64_t t_states, std::uint64_t instructions,
            std::clock_t cpu) {
  const double seconds = static_cast<double>(cpu) / CLOCKS_PER_SEC;
  if (seconds <= 0) return;
  state.counters["MHz"] = static_cast<double>(t_states) / seconds / 1e6;
  state.counters["Minstr/s"] = static_cast<double>(instructions) / seconds / 1e6;
}

// A loop of everyday instructions: loads, 8- and 16-bit arithmetic, a CB
// rotate and bit test, indexed operands, a call with push and pop, DJNZ and
// a short LDIR. Assembled from:
//
//         org 0
// start:  ld sp,0f000h
//         ld ix,data
//         ld iy,data+8
// outer:  ld b,200
// loop:   ld a,(hl)
//         add a,c
//         ld (de),a
//         inc hl
//         inc de
//         xor b
//         and 3fh
//         ld c,a
//         rlc c
//         bit 3,c
//         jr z,skip
//         inc (ix+2)
// skip:   ld a,(iy+1)
//         adc a,(ix+0)
//         ld (iy+1),a
//         push bc
//         call sub1
//         pop bc
//         djnz loop
//         ld hl,data
//         ld de,data+32
//         ld bc,16
//         ldir
//         ld hl,data
//         ld de,buf
//         jp outer
// sub1:   push hl
//         add hl,bc
//         sla l
//         srl h
//         ld a,h
//         or l
//         cp 80h
//         pop hl
//         ret nc
//         dec a
//         ret
// data:   ds 64         ; at 0x0051
// buf:    ds 256        ; at 0x0091
constexpr std::uint8_t kMixedLoop[] = {
    0x31, 0x00, 0xF0, 0xDD, 0x21, 0x51, 0x00, 0xFD, 0x21, 0x59, 0x00, 0x06, 0xC8, 0x7E,
    0x81, 0x12, 0x23, 0x13, 0xA8, 0xE6, 0x3F, 0x4F, 0xCB, 0x01, 0xCB, 0x59, 0x28, 0x03,
    0xDD, 0x34, 0x02, 0xFD, 0x7E, 0x01, 0xDD, 0x8E, 0x00, 0xFD, 0x77, 0x01, 0xC5, 0xCD,
    0x43, 0x00, 0xC1, 0x10, 0xDE, 0x21, 0x51, 0x00, 0x11, 0x71, 0x00, 0x01, 0x10, 0x00,
    0xED, 0xB0, 0x21, 0x51, 0x00, 0x11, 0x91, 0x00, 0xC3, 0x0B, 0x00, 0xE5, 0x09, 0xCB,
    0x25, 0xCB, 0x3C, 0x7C, 0xB5, 0xFE, 0x80, 0xE1, 0xD0, 0x3D, 0xC9};

void BM_MixedLoop(benchmark::State& state) {
  const int budget = static_cast<int>(state.range(0));
  std::uint64_t t_states = 0, instructions = 0;
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    z80_test_flat_machine();
    poke(0, kMixedLoop, sizeof kMixedLoop);
    const std::uint64_t first = z80_instructions;
    trs_schedule_event(stop_run, 0, budget);
    z80_run(1);
    t_states += z80_state.t_count;
    instructions += z80_instructions - first;
  }
  report(state, t_states, instructions, std::clock() - start);
}
BENCHMARK(BM_MixedLoop)->Arg(200'000'000)->Unit(benchmark::kMillisecond);

// The first T-states of ZEXDOC, with its console calls answered (and their
// text dropped) as the exerciser test does.
void zexdoc(benchmark::State& state) {
  std::ifstream in(std::string(PELION_TESTDATA) + "/zex/zexdoc.com", std::ios::binary);
  if (!in) {
    state.SkipWithError("zexdoc.com not found in the test data folder");
    return;
  }
  const std::vector<std::uint8_t> program((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
  const std::int64_t budget = state.range(0);
  std::uint64_t t_states = 0, instructions = 0;
  constexpr std::uint8_t kBoot[] = {0xED, 0x2F};
  constexpr std::uint8_t kBdos[] = {0xED, 0x2F, 0xC9};
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    z80_test_flat_machine();
    poke(0x0100, program.data(), program.size());
    poke(0x0000, kBoot, sizeof kBoot);
    poke(0x0005, kBdos, sizeof kBdos);
    z80_state.pc.word = 0x0100;
    const std::uint64_t first = z80_instructions;
    std::int64_t left = budget;
    while (left > 0) {
      const int slice = static_cast<int>(left > 0x40000000 ? 0x40000000 : left);
      const std::uint64_t start = z80_state.t_count;
      trs_schedule_event(stop_run, 0, slice);
      // Console calls end the run early; go on until the slice is spent.
      while (z80_run(1) == 1 && z80_state.pc.word != 0x0002) last_t_count = z80_state.t_count;
      trs_cancel_event();
      if (z80_state.pc.word == 0x0002) break;
      left -= static_cast<std::int64_t>(z80_state.t_count - start);
    }
    t_states += z80_state.t_count;
    instructions += z80_instructions - first;
  }
  report(state, t_states, instructions, std::clock() - start);
}

// Through the memory map of the harness: every page plain RAM, each access
// looked up in the page tables.
void BM_Zexdoc(benchmark::State& state) {
  zexdoc(state);
}
BENCHMARK(BM_Zexdoc)->Arg(2'000'000'000)->Arg(46'734'977'142)->Unit(benchmark::kMillisecond);

// The same run on a flat 64 KB with no map at all: the difference to
// BM_Zexdoc is what the memory map costs.
void BM_ZexdocFlat(benchmark::State& state) {
  z80_flat_memory = true;
  zexdoc(state);
  z80_flat_memory = false;
}
BENCHMARK(BM_ZexdocFlat)->Arg(2'000'000'000)->Arg(46'734'977'142)->Unit(benchmark::kMillisecond);

}  // namespace
