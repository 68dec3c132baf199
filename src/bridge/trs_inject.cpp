#include "bridge/trs_inject.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/load_cmd.h"
#include "core/trs_file.h"
#include "machine/trs_memory.h"
#include "trs.h"

namespace {

// LS-DOS 6 low memory, the same in every 6.x release: the supervisor-call
// table at page 1, the system flags, the system stack, the command line
// buffer and the command interpreter's file control block.
constexpr int SVC_TABLE = 0x0100;
constexpr int SVC_EXIT = 22;
constexpr int CFLAG = 0x006C;         // bit 2: the command interpreter waits for a line
constexpr int NFLAG = 0x0077;         // bit 6: the task processor runs
constexpr int SYSTEM_STACK = 0x0380;  // a program starts with @EXIT pushed below it
constexpr int INBUF = 0x0420;         // command line, 80 bytes
constexpr int INBUF_CHARS = 79;       // the interpreter takes 79 and a terminator
constexpr int CFCB = 0x00E0;          // filespec of the running command
constexpr int HIGH = 0x040E;          // top of the memory programs may use
constexpr int PROGRAM_AREA = 0x3000;  // programs load from here up

constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t ETX = 0x03;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The file's name without folder and extension, in capitals, and its
// extension (CMD when it has none).
std::string command_name(const char* filename, std::string* extension) {
  std::string name(filename);
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  *extension = "CMD";
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) {
    *extension = upper(name.substr(dot + 1, 3));
    name.erase(dot);
  }
  return upper(name);
}

bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 8 || !std::isalpha(static_cast<unsigned char>(name[0]))) {
    return false;
  }
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

bool trs_inject_ready() {
  // Model 4 and 4P maps are 64-87; LS-DOS runs in map 3, all RAM.
  if (trs_model < 4 || memory_map < 64 || memory_map > 87 || (memory_map & 3) != 3) return false;
  if (!z80_state.iff1) return false;
  if ((mem_read(CFLAG) & 0x04) == 0 || (mem_read(NFLAG) & 0x40) != 0) return false;
  // The exit entry of a loaded LS-DOS 6 lies in its resident part.
  const int exit = mem_read_word(SVC_TABLE + 2 * SVC_EXIT);
  return exit >= 0x0400 && exit < PROGRAM_AREA;
}

int trs_inject_cmd(const char* filename, const char* args) {
  std::string extension;
  const std::string name = command_name(filename, &extension);
  if (!valid_name(name)) {
    error("inject: '%s': LS-DOS takes 1-8 letters and digits as a command name", filename);
    return -1;
  }
  std::string line = name;
  if (args != nullptr && *args != '\0') line += std::string(" ") + args;
  if (line.size() > INBUF_CHARS) {
    error("inject: the command line '%s' is longer than %d characters", line.c_str(), INBUF_CHARS);
    return -1;
  }
  if (!trs_inject_ready()) {
    error("inject: LS-DOS 6 is not waiting at its prompt");
    return -1;
  }
  std::FILE* f = trs_fopen_regular(filename, "rb");
  if (f == nullptr) {
    error("inject: '%s': %s", filename, trs_file_error());
    return -1;
  }
  std::vector<std::uint8_t> image(0x10000), loadmap(0x10000);
  int entry = -1;
  const int result = load_cmd(f, image.data(), loadmap.data(), 0, nullptr, -1, nullptr, &entry, 0);
  const bool read_error = std::ferror(f) != 0;
  const int read_errno = errno;
  std::fclose(f);
  if (read_error) {
    error("inject: '%s': %s", filename, std::strerror(read_errno));
    return -1;
  }
  if (result != LOAD_CMD_OK) {
    error("inject: '%s' is not a program file LS-DOS can run", filename);
    return -1;
  }
  if (entry < 0) {
    error("inject: '%s' has no transfer address", filename);
    return -1;
  }
  const int high = mem_read_word(HIGH);
  for (int a = 0; a < 0x10000; a++) {
    if (loadmap[a] != 0 && (a < PROGRAM_AREA || a > high)) {
      error("inject: '%s' loads at 0x%04x, outside the program area 0x%04x-0x%04x", filename, a,
            PROGRAM_AREA, high);
      return -1;
    }
  }

  for (int a = 0; a < 0x10000; a++) {
    if (loadmap[a] != 0) mem_write(a, image[a]);
  }
  // What the interpreter leaves for a program it runs: the command line in
  // its buffer, its filespec in the command FCB, the interpreter flag
  // cleared and @EXIT as the return address on the system stack.
  for (std::size_t i = 0; i < line.size(); i++) mem_write(INBUF + static_cast<int>(i), line[i]);
  mem_write(INBUF + static_cast<int>(line.size()), CR);
  const std::string filespec = name + "/" + extension;
  for (std::size_t i = 0; i < filespec.size(); i++)
    mem_write(CFCB + static_cast<int>(i), filespec[i]);
  mem_write(CFCB + static_cast<int>(filespec.size()), ETX);
  mem_write(CFLAG, mem_read(CFLAG) & ~0x04);
  z80_state.sp.word = SYSTEM_STACK - 2;
  mem_write_word(z80_state.sp.word, mem_read_word(SVC_TABLE + 2 * SVC_EXIT));
  z80_state.hl.word = static_cast<std::uint16_t>(INBUF + name.size());
  z80_state.bc.word = INBUF;
  z80_state.de.word = CFCB;
  z80_state.pc.word = static_cast<std::uint16_t>(entry);
  return 0;
}
