/*
 * Helpers the tests share: they replace the host clock, fill guest memory, move whole files in and
 * out of byte vectors, run the pasmo assembler, encode machine code as loadable records and put
 * the keyboard state back to a known start. The assembler path runs from source text to a file,
 * through a shell command, and back through read_file as bytes. Failures come back as an empty
 * vector, false or 0, so a caller has to check the result. The fake clock and the keyboard reset
 * change process-wide state that stays changed after the call.
 */
#include "support/support.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "core/trs_host.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "trs.h"

namespace pelion_support {

namespace {
// Fake time in milliseconds, shared by the three clock functions below; it moves only when one of
// them is called.
std::uint32_t now_ms = 0;
}

std::uint32_t fake_ticks() {
  return now_ms;
}
// Returns at once: the wait is simulated by moving the counter, so a following fake_ticks sees the
// time as passed.
void fake_delay(std::uint32_t ms) {
  now_ms += ms;
}
void set_fake_ticks(std::uint32_t ms) {
  now_ms = ms;
}
// Leaves now_ms as it is; a test that needs a known start time also calls set_fake_ticks.
void use_fake_clock() {
  trs_host_ticks = fake_ticks;
  trs_host_delay = fake_delay;
}

void load_guest(int address, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; i++) mem_write(address + static_cast<int>(i), bytes[i]);
}
void load_guest(int address, const Bytes& bytes) {
  load_guest(address, bytes.data(), bytes.size());
}

// The same seed gives the same bytes on every run, so a failing case can be repeated.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool have_program(const std::string& name) {
  const std::string cmd = "command -v " + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}
bool have_pasmo() {
  return have_program("pasmo");
}

Bytes assemble(const std::string& dir, const std::string& name, const std::string& source,
               std::map<std::string, int>* symbols, std::string* log) {
  const std::string path = dir + "/" + name + ".asm";
  std::ofstream(path) << source;
  return assemble_file(path, dir, name, symbols, log);
}

Bytes assemble_file(const std::string& source_path, const std::string& dir, const std::string& name,
                    std::map<std::string, int>* symbols, std::string* log) {
  const std::string base = dir + "/" + name;
  // Without this, a run that produced no output could hand back the binary of an earlier one.
  std::remove((base + ".bin").c_str());
  const std::string cmd = "pasmo --bin '" + source_path + "' '" + base + ".bin' '" + base +
                          ".sym' > '" + base + ".log' 2>&1";
  const int status = std::system(cmd.c_str());
  // Read before the status check, so that the failure message can include what the assembler
  // printed.
  if (log != nullptr) {
    std::ifstream in(base + ".log");
    std::stringstream s;
    s << in.rdbuf();
    *log = s.str();
  }
  if (status != 0) {
    if (log != nullptr) *log = "pasmo failed on " + source_path + ":\n" + *log;
    return {};
  }
  if (symbols != nullptr) {
    // Lines of the form "name  EQU 04300H".
    std::ifstream sym(base + ".sym");
    std::string label, equ, value;
    while (sym >> label >> equ >> value) {
      // The H is cut off and the rest read as hexadecimal: 04300H becomes 0x4300. Entries already
      // in the map stay unless a label repeats.
      if (equ == "EQU" && !value.empty() && value.back() == 'H') {
        (*symbols)[label] =
            static_cast<int>(std::stol(value.substr(0, value.size() - 1), nullptr, 16));
      }
    }
  }
  return read_file(base + ".bin");
}

std::uint64_t bytes_read() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return 0;
  char line[128];
  std::uint64_t value = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "rchar:", 6) == 0) value = std::strtoull(line + 6, nullptr, 10);
  }
  std::fclose(f);
  return value;
}

std::string hex_record(int address, int type, const Bytes& data) {
  char buf[16];
  std::string line = ":";
  // The checksum makes all bytes of the record add up to 0 modulo 256. One byte 01 at 4300, type
  // 0: 01 + 43 + 00 + 00 + 01 = 45 hex, so the record ends in BB.
  int sum = static_cast<int>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(data.size()),
                static_cast<unsigned>(address), static_cast<unsigned>(type));
  line += buf;
  for (std::uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  std::snprintf(buf, sizeof buf, "%02X\n", static_cast<unsigned>((-sum) & 0xFF));
  return line + buf;
}

Bytes load_module(const Bytes& code, int start, int entry) {
  Bytes out;
  for (std::size_t at = 0; at < code.size(); at += 256) {
    const std::size_t n = std::min<std::size_t>(256, code.size() - at);
    const int address = start + static_cast<int>(at);
    out.push_back(0x01);
    // The count includes the two address bytes and wraps at 256: a full block of 256 gives 258,
    // stored as 2.
    out.push_back(static_cast<std::uint8_t>(n + 2));
    out.push_back(static_cast<std::uint8_t>(address));
    out.push_back(static_cast<std::uint8_t>(address >> 8));
    out.insert(out.end(), code.begin() + static_cast<long>(at),
               code.begin() + static_cast<long>(at + n));
  }
  out.insert(out.end(),
             {0x02, 0x02, static_cast<std::uint8_t>(entry), static_cast<std::uint8_t>(entry >> 8)});
  return out;
}

bool drop_root_to_nobody() {
  if (geteuid() != 0) return true;
  const passwd* nobody = getpwnam("nobody");
  // The group goes first: once the user id is no longer root, setgid would be refused. The process
  // cannot return to root afterwards, so call it in a forked child.
  return nobody != nullptr && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0;
}

void reset_keyboard(int model) {
  trs_model = model;
  eg3200 = 0;
  genie3s = 0;
  for (int& r : keystate) r = 0;
  force_shift = TK_NEUTRAL;
  shift_action = TK_NEUTRAL;
  clear_key_queue();
  key_heartbeat = 0;
  stretch_amount = 4000;
  z80_state.t_count = 1000;
  trs_kb_reset();
}

}  // namespace pelion_support
