// A headless scripted run as pelion -headless makes it: the null host (no
// window, no sound, no pacing sleeps), LS-DOS 6.3.1 booted on a Model 4P,
// "DIR :1" typed and its listing waited for, then the machine left running.
// Reports the host seconds that 10 emulated seconds of such a run take.
//
//   build/pelion_bench --benchmark_filter=Headless
//
// Needs the LS-DOS images of the outside test data (PELION_TESTDATA).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/main.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/trs_script.h"
#include "core/z80.h"
#include "display/trs_options.h"
#include "storage/trs_disk.h"
#include "trs.h"

namespace {

void no_delay(std::uint32_t) {}

// The host's turn as the program's: the script's steps, and the end of the
// run once they are done.
void script_events(int) {
  trs_script_turn();
  if (!trs_script_running()) trs_continuous = 0;
}

std::vector<trs_step> steps() {
  std::vector<trs_step> out;
  for (const char* line : {"wait LS-DOS Ready", "type DIR :1\\n", "wait Free =", "run 8"}) {
    trs_step s;
    std::string error;
    if (!trs_script_parse_line(line, 60, &s, &error)) std::abort();
    out.push_back(s);
  }
  return out;
}

void HeadlessLsDosDir(benchmark::State& state) {
  const std::string data = std::string(PELION_TESTDATA) + "/lsdos631/";
  char dir[] = "/tmp/pelion_bench_XXXXXX";
  if (access((data + "LD4-631.DSK").c_str(), R_OK) != 0 || mkdtemp(dir) == nullptr) {
    state.SkipWithError("no LS-DOS 6.3.1 images in the test data");
    return;
  }
  // The guest may write to its disks: copies.
  for (const char* name : {"LD4-631.DSK", "L631SYS.DSK"}) {
    std::system(("cp '" + data + name + "' '" + dir + "/'").c_str());
  }
  trs_host_delay = no_delay;
  trs_host_screen = trs_null_presenter;
  trs_host_input = trs_null_input;
  trs_host_input.events = script_events;
  romfile[0] = romfile3[0] = romfile4p[0] = '\0';
  trs_model = 5;
  trs_disk_insert(0, (std::string(dir) + "/LD4-631.DSK").c_str());
  trs_disk_insert(1, (std::string(dir) + "/L631SYS.DSK").c_str());
  double host_s = 0, emulated_s = 0;
  for (auto _ : state) {
    trs_reset(1);
    trs_script_start(steps(), false);
    const std::uint64_t us = trs_emulated_us;
    const auto t0 = std::chrono::steady_clock::now();
    z80_run(1);
    host_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    emulated_s += static_cast<double>(trs_emulated_us - us) / 1e6;
  }
  state.counters["host_s_per_emulated_10s"] = 10 * host_s / emulated_s;
  state.counters["emulated_s_per_run"] = emulated_s / static_cast<double>(state.iterations());
  trs_disk_remove(0);
  trs_disk_remove(1);
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  trs_host_input = trs_null_input;
}

}  // namespace

BENCHMARK(HeadlessLsDosDir)->Unit(benchmark::kMillisecond)->Iterations(5);
