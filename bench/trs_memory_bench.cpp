// Memory and port dispatch on their own: accesses per second through the
// page-table fast path, through the full map, and through the port map.
//
//   build/<dir>/pelion_bench --benchmark_filter='Mem|Port'
#include <benchmark/benchmark.h>

#include <cstdint>

#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "trs.h"

namespace {

void set_up(int model, int map) {
  trs_model = model;
  mem_reset();
  mem_clear(1);
  mem_remap();
  if (model == 1) mem_model1_reset();
  for (int i = 0; i < 0x3000; i++) rom_write(i, i & 0xFF);
  trs_rom_size = 0x3000;
  if (model >= 4) mem_map(map);
  mem_refresh_map();
}

// Reads spread over all of RAM, the way instruction fetch and data mix them.
void MemReadAllRam(benchmark::State& state) {
  set_up(4, 3);
  unsigned a = 0;
  unsigned sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; i++) {
      sum += static_cast<unsigned>(mem_read(static_cast<int>(a & 0xFFFF)));
      a += 0x9E37;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(MemReadAllRam);

void MemWriteAllRam(benchmark::State& state) {
  set_up(4, 3);
  unsigned a = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; i++) {
      mem_write(static_cast<int>(a & 0xFFFF), i);
      a += 0x9E37;
    }
  }
  benchmark::ClobberMemory();
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(MemWriteAllRam);

// The same reads through the full map, bypassing the page tables.
void MemReadFullMap(benchmark::State& state) {
  set_up(4, 3);
  unsigned a = 0;
  unsigned sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; i++) {
      sum += static_cast<unsigned>(mem_read_slow(static_cast<int>(a & 0xFFFF)));
      a += 0x9E37;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(MemReadFullMap);

void MemReadWordModelI(benchmark::State& state) {
  set_up(1, 0);
  unsigned a = 0;
  unsigned sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; i++) {
      sum += static_cast<unsigned>(mem_read_word(static_cast<int>(a & 0xFFFF)));
      a += 0x9E37;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(MemReadWordModelI);

void PortInModel4(benchmark::State& state) {
  set_up(4, 0);
  unsigned port = 0;
  unsigned sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1024; i++) {
      // Ports without side effects on the machine state.
      sum += static_cast<unsigned>(z80_in(0x90 + (port & 7)));
      port++;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(PortInModel4);

}  // namespace

namespace {

// A Model 4 bank switch rebuilds the page tables; this is its cost.
void MemBankSwitch(benchmark::State& state) {
  set_up(4, 3);
  int command = 0;
  for (auto _ : state) {
    mem_bank(command);
    command ^= 2;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MemBankSwitch);

}  // namespace
