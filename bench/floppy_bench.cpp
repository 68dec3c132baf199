// The floppy controller's data paths on each image format, driven through
// its registers the way a guest drives them: a whole track formatted with
// Write Track, then sectors written and read back byte by byte through the
// data register. Reports bytes through the data register per second.
//
//   build/pelion_bench --benchmark_filter=Floppy
//
// The images are blank ones made in a private folder under /tmp (removed at
// the end); JV1 tracks are single density with ten 256-byte sectors, JV3 and
// DMK tracks double density with eighteen.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_machine.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "storage/trs_disk.h"
#include "storage/trs_mkdisk.h"

namespace {

enum Format { JV1, JV3, DMK };

struct Geometry {
  bool dd;
  int nsec;
};

Geometry geometry(Format f) {
  return f == JV1 ? Geometry{false, 10} : Geometry{true, 18};
}

void run_events(int limit = 8) {
  for (; limit > 0 && trs_event_scheduled() != nullptr; limit--) {
    if (z80_state.sched > z80_state.t_count) z80_state.t_count = z80_state.sched;
    z80_state.t_count++;
    trs_do_event();
  }
}

bool drq() {
  return (trs_disk_status_read() & 0x02) != 0;
}

// Select drive 0 in the track's density: the motor keeps running.
void select(const Geometry& g) {
  trs_disk_select_write(g.dd ? 0x81 : 0x01);
}

void seek(int track) {
  trs_disk_data_write(track);
  trs_disk_command_write(0x10);
  run_events();
}

// One track in the IBM layout; returns the bytes the controller took.
int format_track(const Geometry& g, int track) {
  trs_disk_command_write(0xF0);
  int taken = 0;
  auto w = [&taken](int b) {
    if (drq()) {
      trs_disk_data_write(b);
      taken++;
    }
  };
  const int gap = g.dd ? 0x4E : 0xFF;
  for (int i = 0; i < (g.dd ? 32 : 16); i++) w(gap);
  for (int s = 0; s < g.nsec; s++) {
    for (int i = 0; i < (g.dd ? 12 : 6); i++) w(0);
    if (g.dd) w(0xF5), w(0xF5), w(0xF5);
    w(0xFE), w(track), w(0), w(s + (g.dd ? 1 : 0)), w(1), w(0xF7);
    for (int i = 0; i < (g.dd ? 22 : 11); i++) w(gap);
    for (int i = 0; i < (g.dd ? 12 : 6); i++) w(0);
    if (g.dd) w(0xF5), w(0xF5), w(0xF5);
    w(0xFB);
    for (int i = 0; i < 256; i++) w(0xE5);
    w(0xF7);
    for (int i = 0; i < (g.dd ? 16 : 8); i++) w(gap);
  }
  while (drq()) w(gap);
  run_events();
  return taken;
}

// Read or write one sector of the current track; returns the bytes moved.
int transfer_sector(int sector, bool write) {
  trs_disk_sector_write(sector);
  trs_disk_command_write(write ? 0xA0 : 0x80);
  // The first data request of a read comes a little later (and the lost
  // data event behind it must not run).
  if (!write) run_events(1);
  int moved = 0;
  while (moved < 1024 && drq()) {
    if (write) {
      trs_disk_data_write(moved);
    } else {
      benchmark::DoNotOptimize(trs_disk_data_read());
    }
    moved++;
  }
  run_events();
  return moved;
}

class Images {
 public:
  Images() {
    char tmpl[] = "/tmp/pelion_floppy_bench_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
  }
  ~Images() {
    trs_disk_remove(0);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // A blank image of the format in drive 0 of a Model 4.
  bool mount(Format f) {
    bench_machine::set_up_machine(4);
    const std::string name = dir_ + (f == JV1 ? "/a.dsk" : f == JV3 ? "/a.jv3" : "/a.dmk");
    int rc = f == JV1   ? trs_create_blank_jv1(name.c_str())
             : f == JV3 ? trs_create_blank_jv3(name.c_str())
                        : trs_create_blank_dmk(name.c_str(), 2, 0, 0, 0);
    if (rc != 0) return false;
    trs_disk_insert(0, name.c_str());
    trs_disk_init(0);
    return trs_disk_getdisktype(0) != DISK_NONE;
  }

 private:
  std::string dir_;
};

constexpr int TRACKS = 4;

// Formats TRACKS tracks per iteration.
void FloppyFormat(benchmark::State& state) {
  const Format f = static_cast<Format>(state.range(0));
  const Geometry g = geometry(f);
  Images images;
  if (!images.mount(f)) {
    state.SkipWithError("no blank image");
    return;
  }
  select(g);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (int t = 1; t <= TRACKS; t++) {
      select(g);
      seek(t);
      bytes += format_track(g, t);
    }
  }
  state.SetBytesProcessed(bytes);
}

// Writes and reads back every sector of TRACKS formatted tracks per
// iteration.
void FloppySectors(benchmark::State& state, bool write) {
  const Format f = static_cast<Format>(state.range(0));
  const Geometry g = geometry(f);
  Images images;
  if (!images.mount(f)) {
    state.SkipWithError("no blank image");
    return;
  }
  // Formatted tracks whose sectors hold data (a JV1 track write leaves the
  // file as it was).
  for (int t = 1; t <= TRACKS; t++) {
    select(g);
    seek(t);
    format_track(g, t);
    for (int s = 0; s < g.nsec; s++) transfer_sector(s + (g.dd ? 1 : 0), true);
  }
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (int t = 1; t <= TRACKS; t++) {
      select(g);
      seek(t);
      for (int s = 0; s < g.nsec; s++) bytes += transfer_sector(s + (g.dd ? 1 : 0), write);
    }
  }
  if (bytes != static_cast<std::int64_t>(state.iterations()) * TRACKS * g.nsec * 256) {
    state.SkipWithError("a sector did not move 256 bytes");
  }
  state.SetBytesProcessed(bytes);
}

void FloppyRead(benchmark::State& state) {
  FloppySectors(state, false);
}
void FloppyWrite(benchmark::State& state) {
  FloppySectors(state, true);
}

}  // namespace

BENCHMARK(FloppyFormat)->ArgName("jv1_jv3_dmk")->DenseRange(JV1, DMK);
BENCHMARK(FloppyRead)->ArgName("jv1_jv3_dmk")->DenseRange(JV1, DMK);
BENCHMARK(FloppyWrite)->ArgName("jv1_jv3_dmk")->DenseRange(JV1, DMK);
