// libFuzzer target: state files loaded into a running, headless machine.
//
// State files are megabytes of mostly memory, so the input describes one as
// edits of a real snapshot. Byte 0: bit 7 set, the rest of the input is the
// whole file; else bits 0-1 pick the snapshot (Model I, III, 4, 4P taken
// after power-on). Then edits: 3 bytes offset, 1 byte length n, n bytes
// written there; n = 0 cuts the file at the offset. The offset is
// little-endian: bit 23 counts from the end of the file, bits 20-22 a scale
// s that keeps the low 8 + 2s bits (256 bytes up to 1 MB: the small sections
// lie at both ends of the file, around the memory), s = 7 spreads the low 20
// bits over the whole file.
//
// The run works in a folder of its own under /tmp: give the corpus folders,
// and the program itself under -fork or -jobs, as absolute paths.
//
// A file that is refused must leave the machine exactly as it was: its own
// snapshot afterwards matches the one taken before. A file that is accepted
// is run for a while (timer, processor, interrupts, screen), then the machine goes
// back to its starting snapshot.
#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/main.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_options.h"
#include "display/trs_sdl_interface.h"
#include "state/trs_state_save.h"
#include "storage/trs_disk.h"
#include "trs.h"

namespace {

std::uint32_t now_ms = 0;
std::uint32_t fake_ticks() {
  return now_ms;
}
void fake_delay(std::uint32_t ms) {
  now_ms += ms;
}

std::string input_path;
std::string baseline_path;
std::string check_path;
std::vector<char> baseline;
std::vector<char> snapshots[4];
bool compare_snapshots = true;

std::vector<char> read_file(const std::string& name) {
  std::vector<char> bytes;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  std::fclose(f);
  return bytes;
}

void power_on(int model) {
  trs_model = model;
  trs_reset(1);
  for (int i = 0; i < 3000; i++) z80_run(0);
}

std::string work_dir;

void remove_work_dir() {
  for (const std::string* name : {&input_path, &baseline_path, &check_path}) {
    std::remove(name->c_str());
  }
  rmdir(work_dir.c_str());
}

void restore_baseline() {
  if (trs_state_load(baseline_path.c_str()) != 0) std::abort();
  trs_screen_init(1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // Names of images inside a state file are opened relative to here.
  const std::string dir = "/tmp/state_fuzz_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  if (chdir(dir.c_str()) != 0) std::abort();
  work_dir = dir;
  std::atexit(remove_work_dir);
  input_path = dir + "/input.t8s";
  baseline_path = dir + "/baseline.t8s";
  check_path = dir + "/check.t8s";
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) SDL_InitSubSystem(SDL_INIT_VIDEO);
  romfile[0] = romfile3[0] = romfile4p[0] = '\0';
  trs_host_ticks = fake_ticks;
  trs_host_delay = fake_delay;
  timer_on = 1;

  int k = 0;
  for (int model : {1, 3, 4, 5}) {
    power_on(model);
    if (trs_state_save(check_path.c_str()) != 0) std::abort();
    snapshots[k++] = read_file(check_path);
  }

  power_on(3);
  if (trs_state_save(baseline_path.c_str()) != 0) std::abort();
  baseline = read_file(baseline_path);
  restore_baseline();
  if (trs_state_save(check_path.c_str()) != 0) std::abort();
  if (read_file(check_path) != baseline) {
    std::fprintf(stderr,
                 "state_fuzz: a snapshot does not survive a round trip; "
                 "refused loads are not compared\n");
    compare_snapshots = false;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<char> file;
  if (data[0] & 0x80) {
    file.assign(data + 1, data + size);
  } else {
    file = snapshots[data[0] & 3];
    for (std::size_t i = 1; i + 4 <= size && !file.empty();) {
      const std::uint32_t raw = data[i] | data[i + 1] << 8 | data[i + 2] << 16;
      const std::size_t n = data[i + 3];
      i += 4;
      const std::uint32_t scale = raw >> 20 & 7;
      std::size_t at = scale == 7 ? (std::size_t{raw & 0xFFFFF} << 3)
                                  : raw & ((std::uint32_t{1} << (8 + 2 * scale)) - 1);
      at %= file.size();
      if (raw & 0x800000) at = file.size() - 1 - at;
      if (n == 0) {
        file.resize(at);
        continue;
      }
      for (std::size_t j = 0; j < n && i + j < size && at + j < file.size(); j++) {
        file[at + j] = static_cast<char>(data[i + j]);
      }
      i += n;
    }
  }
  std::FILE* f = std::fopen(input_path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (!file.empty()) std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);

  if (trs_state_load(input_path.c_str()) != 0) {
    if (compare_snapshots) {
      if (trs_state_save(check_path.c_str()) != 0) std::abort();
      if (read_file(check_path) != baseline) {
        std::fprintf(stderr, "state_fuzz: a refused state file changed the machine\n");
        std::abort();
      }
    }
    return 0;
  }

  // Accepted: show it and run it, unless it names an image outside this
  // folder that the guest could write to.
  bool local = true;
  for (int i = 0; i < NDRIVES; i++) {
    const char* name = trs_disk_getfilename(i);
    if (name != nullptr && std::strchr(name, '/') != nullptr) local = false;
  }
  trs_screen_init(1);
  // What the turbo key does, on and off again: the timer period follows the
  // loaded clock and timer rate.
  trs_timer_mode(1);
  trs_timer_mode(0);
  if (local) {
    for (int i = 0; i < 2000; i++) z80_run(0);
    trs_screen_refresh();
  }
  restore_baseline();
  return 0;
}
