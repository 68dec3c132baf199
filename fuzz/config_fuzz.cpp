// libFuzzer target: the configuration file reader.
//
// The input is the configuration file. Options that mount media name files
// relative to a folder of this run: every '/' of the input is read as '_', so
// no line reaches a file outside it.
//
// Checks: the settings read are in the ranges the rest of the program takes,
// and the file the program writes from them reads back to the same settings
// (writing again gives the same file).
//
// The run works in a folder of its own under /tmp: give the corpus folders,
// and the program itself under -fork or -jobs, as absolute paths.
//
// With PELION_FUZZ_SEEDS set to a folder, start-up writes the default
// configuration file there to start a corpus from.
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

#include "core/trs_interrupt.h"
#include "display/trs_options.h"
#include "display/trs_sdl_interface.h"
#include "machine/trs_sdl_keyboard.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "trs.h"

namespace {

std::string config_path;
std::string first_path;
std::string written_path;
std::string rewritten_path;

std::string read_file(const std::string& name) {
  std::string bytes;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
  std::fclose(f);
  return bytes;
}

void check_ranges() {
  if (trs_model != 1 && trs_model != 3 && trs_model != 4 && trs_model != 5) std::abort();
  if (scale < 1 || scale > 4) std::abort();
  if (window_border_width < 0 || window_border_width > 50) std::abort();
  if (!((trs_charset1 >= 0 && trs_charset1 <= 3) || (trs_charset1 >= 10 && trs_charset1 <= 12)))
    std::abort();
  if (trs_charset3 < 4 || trs_charset3 > 6 || trs_charset4 < 7 || trs_charset4 > 9) std::abort();
  if (cassette_default_sample_rate < 0 || cassette_default_sample_rate > 44100) std::abort();
  if (timer_overclock_rate < 1 || stretch_amount < 0) std::abort();
  for (float mhz : {clock_mhz_1, clock_mhz_3, clock_mhz_4}) {
    if (!(mhz >= 0.1f && mhz <= 99.0f)) std::abort();
  }
  for (char* name : {romfile, romfile3, romfile4p, trs_cass_dir, trs_disk_dir, trs_hard_dir}) {
    if (std::memchr(name, '\0', TRS_PATH_MAX) == nullptr) std::abort();
  }
}

std::string work_dir;

void remove_work_dir() {
  for (const std::string* name : {&config_path, &first_path, &written_path, &rewritten_path}) {
    std::remove(name->c_str());
  }
  rmdir(work_dir.c_str());
}

void write_and_read(const std::string& path) {
  if (trs_write_config_file(path.c_str()) != 0) std::abort();
  std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", path.c_str());
  if (trs_load_config_file() != 0) std::abort();
  check_ranges();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = "/tmp/config_fuzz_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  if (chdir(dir.c_str()) != 0) std::abort();
  work_dir = dir;
  std::atexit(remove_work_dir);
  config_path = dir + "/fuzz.t8c";
  first_path = dir + "/first.t8c";
  written_path = dir + "/written.t8c";
  rewritten_path = dir + "/rewritten.t8c";
  if (const char* seeds = std::getenv("PELION_FUZZ_SEEDS")) {
    std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", config_path.c_str());
    std::remove(config_path.c_str());
    trs_load_config_file();  // sets the defaults; the file is missing
    if (trs_write_config_file((std::string(seeds) + "/default.t8c").c_str()) != 0) std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> text(data, data + size);
  for (std::uint8_t& c : text) {
    if (c == '/') c = '_';
  }
  std::FILE* f = std::fopen(config_path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", config_path.c_str());
  if (trs_load_config_file() != 0) std::abort();  // the file exists
  check_ranges();
  // The turbo key, on and off again, works with the rate read.
  trs_timer_mode(1);
  trs_timer_mode(0);

  // The clocks read back exactly, not rounded by the writing.
  const float clocks[] = {clock_mhz_1, clock_mhz_3, clock_mhz_4};
  // The first file written may spell a setting in another way than the
  // input did ("." for "./"); from then on reading and writing again changes
  // nothing.
  write_and_read(first_path);
  if (clocks[0] != clock_mhz_1 || clocks[1] != clock_mhz_3 || clocks[2] != clock_mhz_4) {
    std::fprintf(stderr, "config_fuzz: a clock reads back as another value\n");
    std::abort();
  }
  write_and_read(written_path);
  if (trs_write_config_file(rewritten_path.c_str()) != 0) std::abort();
  if (read_file(written_path) != read_file(rewritten_path)) {
    std::fprintf(stderr, "config_fuzz: the written configuration reads back differently\n");
    std::abort();
  }
  return 0;
}
