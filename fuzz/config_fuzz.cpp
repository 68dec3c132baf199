// libFuzzer target: the configuration file reader.
//
// The input is the configuration file; when its last byte is 0xFF the file
// goes on with zeros (a hole) to 5 GB, of which the reader must take no more
// than its 1 MB. Options that mount media name files relative to the current
// folder, which is an empty folder removed at start-up: no name reaches a
// file, and nothing can be created there. Every '/' of the input is read as
// '_', so no line reaches a file elsewhere.
//
// Checks: the settings read are in the ranges the rest of the program takes,
// and the file the program writes from them reads back to the same settings
// (writing again gives the same file).
//
// The configuration files live in memory (fuzz_files.h): nothing is left in
// /tmp. Give the corpus folders, and the program itself under -fork or
// -jobs, as absolute paths.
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
#include "fuzz_files.h"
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

int config_fd = -1;
int first_fd = -1;
int written_fd = -1;
int rewritten_fd = -1;

// A huge configuration file is read no further than its first megabyte.
constexpr std::uint64_t READ_LIMIT = 0x100000 + 0x10000;

void write_and_read(const std::string& path) {
  if (trs_write_config_file(path.c_str()) != 0) std::abort();
  std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", path.c_str());
  if (trs_load_config_file() != 0) std::abort();
  check_ranges();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // An empty folder to work in, removed at once: relative names find
  // nothing in it.
  const std::string dir = "/tmp/config_fuzz_" + std::to_string(getpid());
  if (mkdir(dir.c_str(), 0700) != 0 || chdir(dir.c_str()) != 0 || rmdir(dir.c_str()) != 0) {
    std::abort();
  }
  config_fd = fuzz_files::create("fuzz.t8c");
  first_fd = fuzz_files::create("first.t8c");
  written_fd = fuzz_files::create("written.t8c");
  rewritten_fd = fuzz_files::create("rewritten.t8c");
  config_path = fuzz_files::path(config_fd);
  first_path = fuzz_files::path(first_fd);
  written_path = fuzz_files::path(written_fd);
  rewritten_path = fuzz_files::path(rewritten_fd);
  if (const char* seeds = std::getenv("PELION_FUZZ_SEEDS")) {
    const std::string missing = dir + "/missing.t8c";
    std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", missing.c_str());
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
  const bool huge = !text.empty() && text.back() == 0xFF;
  fuzz_files::fill(config_fd, text.data(), text.size(), huge ? 5ull << 30 : 0);
  std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", config_path.c_str());
  const std::uint64_t read_before = fuzz_files::bytes_read();
  if (trs_load_config_file() != 0) std::abort();  // the file exists
  if (fuzz_files::bytes_read() - read_before > READ_LIMIT) {
    std::fprintf(stderr, "config_fuzz: the reader ran on through a huge file\n");
    std::abort();
  }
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
