// libFuzzer target: the debugger's command lines on a running, headless
// machine.
//
// After each input the trap map must agree with the trap table: no address
// has a kind that no trap set there has, and the counts match. (Deleting one
// of two traps of a kind at one address clears the kind for both: the map may
// hold less than the table.)
//
// The input is a list of command lines (at most 64 are carried out), then,
// after a NUL byte, the bytes of a file. A `load` line reads that file: its
// file name is replaced by the file's. When the file's first byte is 0xFF it
// goes on with zeros (a hole) to 5 GB, of which `load` must read no more than
// the 64 KB of the address space. Lines whose command would write host files
// (save) or run the machine without a bound (cont, run, next, nextint) are
// skipped; every other command, and any text that is no command, goes to
// debug_command. The file lives in memory (fuzz_files.h): nothing is left in
// /tmp.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/main.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "debugger/debug.h"
#include "display/trs_options.h"
#include "fuzz_files.h"
#include "support/support.h"
#include "trs.h"

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int file_fd = -1;
std::string file_path;

// The line's first word and the rest after it.
std::string_view first_word(const std::string& line, std::size_t* end) {
  std::size_t b = 0;
  while (b < line.size() && is_blank(line[b])) b++;
  std::size_t e = b;
  while (e < line.size() && line[e] != '\0' && !is_blank(line[e])) e++;
  *end = e;
  return std::string_view(line.data() + b, e - b);
}

bool allowed(const std::string& line) {
  std::size_t end = 0;
  const std::string_view word = first_word(line, &end);
  for (const char* blocked : {"cont", "c", "run", "r", "next", "n", "nextint", "ni", "save"}) {
    if (word == blocked) return false;
  }
  return true;
}

// "load ADDRESS NAME": the name becomes that of the input's file.
std::string with_file(const std::string& line) {
  std::size_t end = 0;
  if (first_word(line, &end) != "load") return line;
  const std::string rest = line.substr(end);
  std::size_t address = 0;
  const std::string_view second = first_word(rest, &address);
  return "load " + std::string(second) + " " + file_path;
}

// Each load reads at most the address space, in the stream's buffer-sized
// pieces.
constexpr std::uint64_t READ_LIMIT = 64 * (ADDRESS_SPACE + 0x4000);

void check_traps() {
  static std::uint8_t expected[ADDRESS_SPACE];
  std::memset(expected, 0, sizeof expected);
  int count = 0;
  std::uint32_t watchpoints = 0;
  for (const trap_entry& t : trap_table) {
    if (!t.valid) continue;
    count++;
    if (t.flag == WATCHPOINT_FLAG) watchpoints++;
    if (t.address < 0 || t.address >= ADDRESS_SPACE) std::abort();
    expected[t.address] |= static_cast<std::uint8_t>(t.flag);
  }
  if (count != num_traps || watchpoints != num_watchpoints) {
    std::fprintf(stderr, "debug_fuzz: %d traps in the table, %d counted\n", count, num_traps);
    std::abort();
  }
  for (int a = 0; a < ADDRESS_SPACE; a++) {
    if ((traps[a] & ~expected[a]) != 0) {
      std::fprintf(stderr, "debug_fuzz: trap map 0x%02x at %04x, table says 0x%02x\n", traps[a], a,
                   expected[a]);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  romfile[0] = romfile3[0] = romfile4p[0] = '\0';
  pelion_support::use_fake_clock();
  timer_on = 1;
  trs_model = 3;
  trs_reset(1);
  file_fd = fuzz_files::create("debug_fuzz");
  file_path = fuzz_files::path(file_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  debug_init();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string text = input.substr(0, nul);
  if (nul != std::string::npos) {
    const std::uint8_t* file = data + nul + 1;
    const std::size_t file_size = size - nul - 1;
    fuzz_files::fill(file_fd, file, file_size, file_size > 0 && file[0] == 0xFF ? 5ull << 30 : 0);
  } else {
    fuzz_files::fill(file_fd, nullptr, 0);
  }
  const std::uint64_t read_before = fuzz_files::bytes_read();
  std::size_t start = 0;
  for (int n = 0; n < 64 && start <= text.size(); n++) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (allowed(line)) debug_command(with_file(line).c_str());
  }
  if (fuzz_files::bytes_read() - read_before > READ_LIMIT) {
    std::fprintf(stderr, "debug_fuzz: load ran on through a huge file\n");
    std::abort();
  }
  check_traps();
  return 0;
}
