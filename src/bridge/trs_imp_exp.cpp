// Emulator traps: the ED 28 ... ED 3F instructions through which guest
// programs reach the host's files, directories, clock and mouse.
//
// Guest memory is only ever reached through mem_read and mem_write, so a
// buffer behaves as the guest's own loads and stores would and nothing
// outside the 64 KB is touched. A host handle is taken from the guest only
// when one of the open traps returned it in this run; anything else (0, 1,
// 2, the descriptor of a mounted image or of the window) is EBADF.
#include "bridge/trs_imp_exp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/main.h"
#include "core/trs_file.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/trs_script.h"
#include "debugger/debug.h"
#include "display/trs_events.h"
#include "display/trs_hires.h"
#include "display/trs_leds.h"
#include "display/trs_options.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "state/trs_state_save.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "trs.h"

int trs_emtsafe = 1;
int trs_emu_mouse = 0;
char trs_emt_root[TRS_PATH_MAX];

namespace {

// The error numbers the traps produce themselves.
constexpr int GUEST_EBADF = 9;
constexpr int GUEST_EACCES = 13;
constexpr int GUEST_EFAULT = 14;
constexpr int GUEST_EMFILE = 24;
constexpr int GUEST_ERANGE = 34;

constexpr int DIR_SLOTS = 32;
constexpr int DISK_RECORDS = 32;
constexpr int OPEN_FILES = 32;
constexpr int ADDRESS_SPACE = 0x10000;
constexpr int NO_HANDLE = 0xFFFF;  // also the "all records" handle of closedisk
constexpr std::uint8_t ZF = 0x40;

// Guest open flags.
constexpr int G_ACCMODE = 3;
constexpr int G_CREAT = 0x40;
constexpr int G_EXCL = 0x80;
constexpr int G_TRUNC = 0x200;
constexpr int G_APPEND = 0x400;

// Open modes recorded in a disk record (the guest's encoding).
constexpr int OFLAG_READ = 0;
constexpr int OFLAG_READ_WRITE = 2;

struct OpenDir {
  DIR* dir;
  char pathname[TRS_PATH_MAX];
};

// `fd` is the handle the guest was given; `host` the descriptor behind it,
// which differs after the record was reopened (-1 while it cannot be).
struct OpenDisk {
  int fd;
  int inuse;
  int oflag;
  int arvohard;
  int arvohard_unit;
  int host;
};

// A file of the open trap; its handle is its host descriptor.
struct OpenFile {
  int used;
  int fd;
};

OpenDir dir[DIR_SLOTS];
OpenDisk od[DISK_RECORDS];
OpenFile files[OPEN_FILES];
int arvohard_fd[TRS_HARD_DRIVES] = {-1, -1, -1, -1};
static_assert(TRS_HARD_DRIVES == 4, "one -1 for each drive above");

// Guest strings (up to the whole address space plus a terminator) and
// guest buffers on their way to or from the host.
char guest_text[ADDRESS_SPACE + 1];
std::uint8_t io_buffer[ADDRESS_SPACE];
char resolved[PATH_MAX];

// --- Registers ---------------------------------------------------------------

int reg_a() {
  return z80_state.af.byte.high;
}

void succeed() {
  z80_state.af.byte.high = 0;
  z80_state.af.byte.low = static_cast<std::uint8_t>(z80_state.af.byte.low | ZF);
}

void fail(int err) {
  z80_state.af.byte.high = static_cast<std::uint8_t>(err);
  z80_state.af.byte.low = static_cast<std::uint8_t>(z80_state.af.byte.low & ~ZF);
}

// A = err, Z set when it is 0.
void finish(int err) {
  if (err) {
    fail(err);
  } else {
    succeed();
  }
}

// A = value, Z set when it is 0.
void answer(int value) {
  finish(static_cast<std::uint8_t>(value));
}

// --- Guest memory --------------------------------------------------------------

bool buffer_fits(int address, int size) {
  return address + size <= ADDRESS_SPACE;
}

// The zero-terminated string at address into guest_text; false when no
// terminator comes before the end of the address space.
bool guest_string(int address) {
  for (int a = address, i = 0; a < ADDRESS_SPACE; a++, i++) {
    guest_text[i] = static_cast<char>(mem_read(a));
    if (guest_text[i] == '\0') return true;
  }
  guest_text[0] = '\0';
  return false;
}

// Copies a guest's path into a buffer of TRS_PATH_MAX; false when it does not
// fit, so that no cut name is ever used.
bool copy_guest_path(char* to, const char* from) {
  const std::size_t n = std::strlen(from);
  if (n >= TRS_PATH_MAX) return false;
  std::memcpy(to, from, n + 1);
  return true;
}

void to_guest(int address, const void* source, int n) {
  const auto* bytes = static_cast<const std::uint8_t*>(source);
  for (int i = 0; i < n; i++) mem_write(address + i, bytes[i]);
}

void from_guest(int address, std::uint8_t* target, int n) {
  for (int i = 0; i < n; i++) target[i] = static_cast<std::uint8_t>(mem_read(address + i));
}

std::int64_t guest_int64(int address) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | static_cast<std::uint64_t>(mem_read(address + i));
  return static_cast<std::int64_t>(v);
}

void put_guest_int64(int address, std::int64_t value) {
  auto v = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; i++, v >>= 8) mem_write(address + i, static_cast<int>(v & 0xFF));
}

// --- Handles -------------------------------------------------------------------

bool handle_taken(int h) {
  for (const OpenFile& f : files) {
    if (f.used && f.fd == h) return true;
  }
  for (const OpenDisk& r : od) {
    if (r.inuse && r.fd == h) return true;
  }
  return false;
}

// Makes a fresh host descriptor fit to be a guest handle: 16 bits, and not
// the handle of a record whose descriptor changed. -1 (errno set, fd
// closed) when none can be had.
int publish(int fd) {
  while (handle_taken(fd)) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
    const int err = errno;
    ::close(fd);
    if (moved < 0) {
      errno = err;
      return -1;
    }
    fd = moved;
  }
  if (fd >= NO_HANDLE) {
    ::close(fd);
    errno = GUEST_EMFILE;
    return -1;
  }
  return fd;
}

// The descriptor behind guest handle h, and the disk record it belongs to
// (-1 for a file of the open trap). False for a handle nobody was given.
bool find_handle(int h, int* host, int* record) {
  for (int i = 0; i < DISK_RECORDS; i++) {
    if (od[i].inuse && od[i].fd == h) {
      *host = od[i].host;
      *record = i;
      return true;
    }
  }
  for (const OpenFile& f : files) {
    if (f.used && f.fd == h) {
      *host = f.fd;
      *record = -1;
      return true;
    }
  }
  return false;
}

void forget_file(int fd) {
  for (OpenFile& f : files) {
    if (f.used && f.fd == fd) f.used = 0;
  }
}

// --- The emulator-trap folder -------------------------------------------------------

bool within(const char* root, const char* path) {
  const std::size_t n = std::strlen(root);
  if (n == 1 && root[0] == '/') return path[0] == '/';
  return std::strncmp(path, root, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

bool plain_name(const char* base) {
  return base[0] != '\0' && std::strcmp(base, ".") != 0 && std::strcmp(base, "..") != 0;
}

const char* refuse_path(const char* trap, int* err) {
  error("emt_%s: path outside the emulator-trap folder refused", trap);
  *err = GUEST_EACCES;
  return nullptr;
}

// The host path a trap may use for the guest's name: the name itself while
// no folder confines the traps, else its resolved form when that lies in
// the folder. With create, a missing last component in a folder inside is
// accepted too (a new file). nullptr with *err otherwise.
const char* confine_path(const char* name, const char* trap, bool create, int* err) {
  if (trs_emt_root[0] == '\0') return name;
  static char root[PATH_MAX];
  if (::realpath(trs_emt_root, root) == nullptr) return refuse_path(trap, err);
  if (::realpath(name, resolved) != nullptr) {
    if (within(root, resolved)) return resolved;
    return refuse_path(trap, err);
  }
  const int first = errno;
  // The nearest folder on the name's way that exists decides: outside the
  // root the name is refused, inside it the host's own answer stands.
  static char way[PATH_MAX];
  if (std::strlen(name) >= sizeof way) {
    *err = ENAMETOOLONG;
    return nullptr;
  }
  std::strcpy(way, name);
  bool parent = true;
  for (;;) {
    std::size_t len = std::strlen(way);
    while (len > 1 && way[len - 1] == '/') way[--len] = '\0';
    char* slash = std::strrchr(way, '/');
    const char* base = slash ? slash + 1 : way;
    static char base_copy[PATH_MAX];
    std::strcpy(base_copy, base);
    const char* folder;
    if (slash == nullptr) {
      folder = ".";
    } else if (slash == way) {
      folder = "/";
    } else {
      *slash = '\0';
      folder = way;
    }
    static char folder_real[PATH_MAX];
    if (::realpath(folder, folder_real) != nullptr) {
      if (!within(root, folder_real)) return refuse_path(trap, err);
      if (parent && create && first == ENOENT && plain_name(base_copy)) {
        const bool at_top = std::strcmp(folder_real, "/") == 0;
        if (std::strlen(folder_real) + std::strlen(base_copy) + 2 > sizeof resolved) {
          *err = ENAMETOOLONG;
          return nullptr;
        }
        std::strcpy(resolved, folder_real);
        if (!at_top) std::strcat(resolved, "/");
        std::strcat(resolved, base_copy);
        // Something that is there but did not resolve is a link to nowhere:
        // creating through it could land anywhere.
        struct stat st {};
        if (::lstat(resolved, &st) == 0) return refuse_path(trap, err);
        return resolved;
      }
      *err = first;
      return nullptr;
    }
    if (slash == nullptr || slash == way) return refuse_path(trap, err);
    parent = false;
  }
}

// Host flags for a confined path: it holds no links any more, and a new
// last component must not be one.
int confined_flags(int flags) {
  return trs_emt_root[0] != '\0' ? flags | O_NOFOLLOW : flags;
}

// --- Disk records --------------------------------------------------------------------

// Opens drive's image for a record; safe mode narrows it to reading.
int open_image(int drive, int oflag) {
  const int mode = (oflag == OFLAG_READ_WRITE && !trs_emtsafe) ? O_RDWR : O_RDONLY;
  return trs_open_regular(trs_hard_getfilename(drive), mode, 0);
}

void free_record(OpenDisk& r) {
  r.inuse = 0;
  r.arvohard = 0;
  r.host = -1;
}

// --- Traps -------------------------------------------------------------------------

void open_file() {
  const int bc = z80_state.bc.word;
  int flags;
  switch (bc & G_ACCMODE) {
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: flags = O_RDONLY; break;
  }
  if (bc & G_CREAT) flags |= O_CREAT;
  if (bc & G_EXCL) flags |= O_EXCL;
  if (bc & G_TRUNC) flags |= O_TRUNC;
  if (bc & G_APPEND) flags |= O_APPEND;
  if (flags != O_RDONLY && emt_block("open")) return;
  if (!guest_string(z80_state.hl.word)) {
    fail(GUEST_EFAULT);
    z80_state.de.word = NO_HANDLE;
    return;
  }
  int slot = 0;
  while (slot < OPEN_FILES && files[slot].used) slot++;
  if (slot == OPEN_FILES) {
    fail(GUEST_EMFILE);
    z80_state.de.word = NO_HANDLE;
    return;
  }
  int err = 0;
  const char* path = confine_path(guest_text, "open", (flags & O_CREAT) != 0, &err);
  int fd = path ? trs_open_regular(path, confined_flags(flags), z80_state.de.word) : -1;
  if (fd >= 0) fd = publish(fd);
  if (fd < 0) {
    fail(path ? errno : err);
    z80_state.de.word = NO_HANDLE;
    return;
  }
  files[slot] = {1, fd};
  succeed();
  z80_state.de.word = static_cast<std::uint16_t>(fd);
}

// Read and write share the checks: the buffer first, then the handle.
bool transfer_target(int* host) {
  if (!buffer_fits(z80_state.hl.word, z80_state.bc.word)) {
    fail(GUEST_EFAULT);
    z80_state.bc.word = NO_HANDLE;
    return false;
  }
  int record = -1;
  if (!find_handle(z80_state.de.word, host, &record)) {
    fail(GUEST_EBADF);
    z80_state.bc.word = NO_HANDLE;
    return false;
  }
  if (trs_show_led && record >= 0 && od[record].arvohard && *host >= 0) {
    for (int d = 0; d < TRS_HARD_DRIVES; d++) {
      if (arvohard_fd[d] == *host) trs_hard_led(d, 1);
    }
  }
  return true;
}

void transfer_result(ssize_t n) {
  if (n < 0) {
    fail(errno);
    z80_state.bc.word = NO_HANDLE;
  } else {
    succeed();
    z80_state.bc.word = static_cast<std::uint16_t>(n);
  }
}

// A close of one record, as closedisk does it: 0 or the host's error.
int close_record(int index) {
  const int result = do_emt_closefd(index);
  const int err = result < 0 ? errno : 0;
  free_record(od[index]);
  return err;
}

// The 8-byte number at HL; false (EFAULT) when it runs past 0xFFFF.
bool number_fits() {
  if (z80_state.hl.word > ADDRESS_SPACE - 8) {
    fail(GUEST_EFAULT);
    return false;
  }
  return true;
}

// emt_time's local correction: the broken-down local time minus UTC.
std::uint32_t local_time(std::uint32_t t) {
  const auto now = static_cast<std::time_t>(t);
  std::tm local{}, utc{};
  trs_host_breakdown(now, &local);
  gmtime_r(&now, &utc);
  std::int64_t v = t;
  v += (local.tm_sec - utc.tm_sec) + 60 * (local.tm_min - utc.tm_min) +
       3600 * (local.tm_hour - utc.tm_hour);
  const int d = local.tm_mday - utc.tm_mday;
  if (d >= -1 && d <= 1) {
    v += static_cast<std::int64_t>(d) * 86400;
  } else if (d >= 27 && d <= 30) {
    v -= 86400;
  } else if (d >= -30 && d <= -27) {
    v += 86400;
  } else {
    error("trouble computing local time in emt_time");
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

int emt_block(const char* name) {
  if (trs_emtsafe) {
    error("emt_%s: potentially dangerous emulator trap blocked", name);
    fail(GUEST_EACCES);
  }
  return trs_emtsafe;
}

void do_emt_system() {
  if (emt_block("system")) return;
  // A command runs with the whole host at its disposal: no folder could
  // confine it.
  if (trs_emt_root[0] != '\0') {
    error("emt_system: refused while emulator traps are confined to a folder");
    fail(GUEST_EACCES);
    return;
  }
  if (!guest_string(z80_state.hl.word)) {
    fail(GUEST_EFAULT);
    z80_state.bc.word = NO_HANDLE;
    return;
  }
  const int status = std::system(guest_text);
  if (status == -1) {
    fail(errno);
    z80_state.bc.word = NO_HANDLE;
    return;
  }
  succeed();
  z80_state.bc.word = static_cast<std::uint16_t>(status);
}

void do_emt_mouse() {
  trs_emu_mouse = 1;
  const int function = z80_state.bc.byte.high;
  switch (function) {
    case 1: {
      int x = 0, y = 0;
      unsigned int buttons = 0;
      trs_get_mouse_pos(&x, &y, &buttons);
      z80_state.hl.word = static_cast<std::uint16_t>(x);
      z80_state.de.word = static_cast<std::uint16_t>(y);
      answer(static_cast<int>(buttons));
      break;
    }
    case 2:
      trs_set_mouse_pos(z80_state.hl.word, z80_state.de.word);
      succeed();
      break;
    case 3: {
      int x = 0, y = 0;
      unsigned int sens = 0;
      trs_get_mouse_max(&x, &y, &sens);
      z80_state.hl.word = static_cast<std::uint16_t>(x);
      z80_state.de.word = static_cast<std::uint16_t>(y);
      answer(static_cast<int>(sens));
      break;
    }
    case 4:
      trs_set_mouse_max(z80_state.hl.word, z80_state.de.word, z80_state.bc.byte.low);
      succeed();
      break;
    case 5: answer(trs_get_mouse_type()); break;
    default: error("undefined emt_mouse function code %d", function); break;
  }
}

void do_emt_getddir() {
  const int size = z80_state.bc.word;
  const int len = static_cast<int>(std::strlen(trs_disk_dir));
  if (!buffer_fits(z80_state.hl.word, size) || len + 1 > size) {
    fail(GUEST_EFAULT);
    z80_state.bc.word = NO_HANDLE;
    return;
  }
  to_guest(z80_state.hl.word, trs_disk_dir, len + 1);
  succeed();
  z80_state.bc.word = static_cast<std::uint16_t>(len);
}

void do_emt_setddir() {
  if (emt_block("setddir")) return;
  if (!guest_string(z80_state.hl.word)) {
    fail(GUEST_EFAULT);
    return;
  }
  if (!copy_guest_path(trs_disk_dir, guest_text)) {
    fail(ENAMETOOLONG);
    return;
  }
  const char* home = std::getenv("HOME");
  if (trs_disk_dir[0] == '~' && (trs_disk_dir[1] == '\\' || trs_disk_dir[1] == '\0') && home) {
    char expanded[TRS_PATH_MAX];
    std::snprintf(expanded, sizeof expanded, "%s%c%s", home, '\\', trs_disk_dir + 1);
    std::snprintf(trs_disk_dir, TRS_PATH_MAX, "%s", expanded);
  }
  succeed();
}

void do_emt_open() {
  open_file();
}

void do_emt_close() {
  int host = -1, record = -1;
  if (!find_handle(z80_state.de.word, &host, &record)) {
    fail(GUEST_EBADF);
    return;
  }
  // A disk handle closed this way gives its record back, so the handle
  // cannot come to name another file.
  if (record >= 0) {
    const int err = close_record(record);
    finish(err);
    return;
  }
  forget_file(host);
  if (::close(host) != 0) {
    fail(errno);
  } else {
    succeed();
  }
}

void do_emt_read() {
  int host = -1;
  if (!transfer_target(&host)) return;
  const int count = z80_state.bc.word;
  const ssize_t n = ::read(host, io_buffer, static_cast<std::size_t>(count));
  if (n > 0) to_guest(z80_state.hl.word, io_buffer, static_cast<int>(n));
  transfer_result(n);
}

void do_emt_write() {
  if (emt_block("write")) return;
  int host = -1;
  if (!transfer_target(&host)) return;
  const int count = z80_state.bc.word;
  from_guest(z80_state.hl.word, io_buffer, count);
  transfer_result(::write(host, io_buffer, static_cast<std::size_t>(count)));
}

void do_emt_lseek() {
  if (!number_fits()) return;
  const int at = z80_state.hl.word;
  int host = -1, record = -1;
  std::int64_t result = -1;
  int err = GUEST_EBADF;
  const int whence = z80_state.bc.word;
  if (find_handle(z80_state.de.word, &host, &record)) {
    if (whence > 2) {
      err = EINVAL;
    } else {
      const int how = whence == 0 ? SEEK_SET : (whence == 1 ? SEEK_CUR : SEEK_END);
      result = ::lseek(host, static_cast<off_t>(guest_int64(at)), how);
      err = errno;
    }
  }
  if (result < 0) {
    result = -1;
    fail(err);
  } else {
    succeed();
  }
  put_guest_int64(at, result);
}

void do_emt_strerror() {
  const int at = z80_state.hl.word;
  const int size = z80_state.bc.word;
  if (!buffer_fits(at, size)) {
    fail(GUEST_EFAULT);
    z80_state.bc.word = NO_HANDLE;
    return;
  }
  errno = 0;
  const char* text = std::strerror(reg_a());
  const int lookup = errno;
  const int len = static_cast<int>(std::strlen(text));
  if (lookup != 0) {
    fail(lookup);
  } else if (len + 2 <= size) {
    succeed();
  } else {
    fail(GUEST_ERANGE);
  }
  int copied = 0;
  if (size >= 2) {
    copied = len < size - 2 ? len : size - 2;
    to_guest(at, text, copied);
    mem_write(at + copied, 0x0D);
    mem_write(at + copied + 1, 0x00);
  }
  z80_state.bc.word = lookup != 0 ? NO_HANDLE : static_cast<std::uint16_t>(copied + 1);
}

void do_emt_time() {
  auto t = static_cast<std::uint32_t>(trs_host_time());
  const int function = reg_a();
  if (function == 1) {
    t = local_time(t);
  } else if (function != 0) {
    error("unsupported function code %d to emt_time", function);
  }
  z80_state.bc.word = static_cast<std::uint16_t>(t >> 16);
  z80_state.de.word = static_cast<std::uint16_t>(t & 0xFFFF);
}

void do_emt_opendir() {
  int slot = 0;
  while (slot < DIR_SLOTS && dir[slot].dir != nullptr) slot++;
  if (slot == DIR_SLOTS) {
    fail(GUEST_EMFILE);
    z80_state.de.word = NO_HANDLE;
    return;
  }
  if (!guest_string(z80_state.hl.word)) {
    fail(GUEST_EFAULT);
    z80_state.de.word = NO_HANDLE;
    return;
  }
  // The name is kept to open the folder again after a state load.
  if (std::strlen(guest_text) >= TRS_PATH_MAX) {
    fail(ENAMETOOLONG);
    z80_state.de.word = NO_HANDLE;
    return;
  }
  int err = 0;
  const char* path = confine_path(guest_text, "opendir", false, &err);
  DIR* stream = path ? ::opendir(path) : nullptr;
  if (stream == nullptr) {
    fail(path ? errno : err);
    z80_state.de.word = NO_HANDLE;
    return;
  }
  dir[slot].dir = stream;
  copy_guest_path(dir[slot].pathname, guest_text);
  succeed();
  z80_state.de.word = static_cast<std::uint16_t>(slot);
}

void do_emt_closedir() {
  const int slot = z80_state.de.word;
  if (slot >= DIR_SLOTS || dir[slot].dir == nullptr) {
    fail(GUEST_EBADF);
    return;
  }
  const int result = ::closedir(dir[slot].dir);
  const int err = errno;
  dir[slot].dir = nullptr;
  dir[slot].pathname[0] = '\0';
  if (result != 0) {
    fail(err);
  } else {
    succeed();
  }
}

void do_emt_readdir() {
  const int slot = z80_state.de.word;
  if (slot >= DIR_SLOTS || dir[slot].dir == nullptr) {
    fail(GUEST_EBADF);
    z80_state.bc.word = NO_HANDLE;
    return;
  }
  const int size = z80_state.bc.word;
  if (!buffer_fits(z80_state.hl.word, size)) {
    fail(GUEST_EFAULT);
    z80_state.bc.word = NO_HANDLE;
    return;
  }
  errno = 0;
  const dirent* entry = ::readdir(dir[slot].dir);
  if (entry == nullptr) {
    fail(errno);
    z80_state.bc.word = NO_HANDLE;
    return;
  }
  const int len = static_cast<int>(std::strlen(entry->d_name));
  if (len >= size) {
    fail(GUEST_ERANGE);
    z80_state.bc.word = NO_HANDLE;
    return;
  }
  to_guest(z80_state.hl.word, entry->d_name, len + 1);
  succeed();
  z80_state.bc.word = static_cast<std::uint16_t>(len);
}

void do_emt_chdir() {
  if (emt_block("chdir")) return;
  if (!guest_string(z80_state.hl.word)) {
    fail(GUEST_EFAULT);
    return;
  }
  int err = 0;
  const char* path = confine_path(guest_text, "chdir", false, &err);
  if (path == nullptr) {
    fail(err);
  } else if (::chdir(path) != 0) {
    fail(errno);
  } else {
    succeed();
  }
}

void do_emt_getcwd() {
  const int size = z80_state.bc.word;
  if (!buffer_fits(z80_state.hl.word, size)) {
    fail(GUEST_EFAULT);
    z80_state.bc.word = NO_HANDLE;
    return;
  }
  static char cwd[PATH_MAX];
  int err = 0;
  if (size == 0) {
    err = EINVAL;
  } else if (::getcwd(cwd, sizeof cwd) == nullptr) {
    err = errno;
  } else if (static_cast<int>(std::strlen(cwd)) + 1 > size) {
    err = ERANGE;
  }
  if (err) {
    fail(err);
    z80_state.bc.word = NO_HANDLE;
    return;
  }
  const int len = static_cast<int>(std::strlen(cwd));
  to_guest(z80_state.hl.word, cwd, len + 1);
  succeed();
  z80_state.bc.word = static_cast<std::uint16_t>(len);
}

void do_emt_misc() {
  const int function = reg_a();
  std::uint16_t& hl = z80_state.hl.word;
  std::uint16_t& bc = z80_state.bc.word;
  switch (function) {
    case 0:
    case 4: hl = 0; break;
    case 1: trs_guest_exit(0); break;  // A holds the function: no status
    case 2: trs_debug(); break;
    case 3: trs_reset(0); break;
    case 5: hl = static_cast<std::uint16_t>(trs_model); break;
    case 6: hl = static_cast<std::uint16_t>(trs_disk_getsize(bc)); break;
    case 7: trs_disk_setsize(bc, hl); break;
    case 10: hl = static_cast<std::uint16_t>(grafyx_get_microlabs()); break;
    case 11: grafyx_set_microlabs(hl); break;
    case 12:
      hl = 0;
      bc = timer_overclock ? 0 : 1;
      break;
    case 13:
      timer_overclock = bc == 0 ? 1 : 0;
      trs_timer_mode(timer_overclock);
      break;
    case 14: hl = static_cast<std::uint16_t>(stretch_amount); break;
    case 15: stretch_amount = hl; break;
    case 16: hl = static_cast<std::uint16_t>(trs_disk_doubler); break;
    case 17: trs_disk_doubler = hl; break;
    case 20: hl = static_cast<std::uint16_t>(trs_disk_truedam); break;
    case 21: trs_disk_truedam = hl; break;
    case 24: hl = static_cast<std::uint16_t>(lowercase); break;
    case 25: lowercase = hl; break;
    default: error("unsupported function code %d to emt_misc", function); break;
  }
}

void do_emt_ftruncate() {
  if (emt_block("ftruncate")) return;
  if (!number_fits()) return;
  int host = -1, record = -1;
  if (!find_handle(z80_state.de.word, &host, &record)) {
    fail(GUEST_EBADF);
    return;
  }
  if (::ftruncate(host, static_cast<off_t>(guest_int64(z80_state.hl.word))) != 0) {
    fail(errno);
  } else {
    succeed();
  }
}

void do_emt_opendisk() {
  const int drive = reg_a() & 3;
  int index = 0;
  while (index < DISK_RECORDS && od[index].inuse) index++;
  if (index == DISK_RECORDS) {
    fail(GUEST_EMFILE);
    z80_state.de.word = NO_HANDLE;
    return;
  }
  int oflag = OFLAG_READ_WRITE;
  int fd = trs_emtsafe ? -1 : open_image(drive, oflag);
  if (fd < 0) {
    oflag = OFLAG_READ;
    fd = open_image(drive, oflag);
  }
  if (fd >= 0) fd = publish(fd);
  if (fd < 0) {
    fail(errno);
    z80_state.bc.word = 1;
    z80_state.de.word = NO_HANDLE;
    return;
  }
  // The record follows its drive: attach and remove reach it, the drive
  // light shows its use, and a state load reopens it from the same drive.
  od[index] = {fd, 1, oflag, 1, drive, fd};
  arvohard_fd[drive] = fd;
  succeed();
  z80_state.bc.word = oflag == OFLAG_READ_WRITE ? 0 : 1;
  z80_state.de.word = static_cast<std::uint16_t>(fd);
}

void do_emt_closedisk() {
  if (z80_state.de.word == NO_HANDLE) {
    do_emt_resetdisk();
    succeed();
    return;
  }
  for (int i = 0; i < DISK_RECORDS; i++) {
    if (od[i].inuse && od[i].fd == z80_state.de.word) {
      finish(close_record(i));
      return;
    }
  }
  fail(GUEST_EBADF);
}

void do_emt_resetdisk() {
  for (int i = 0; i < DISK_RECORDS; i++) {
    if (od[i].inuse) close_record(i);
  }
}

int do_emt_closefd(int index) {
  if (index < 0 || index >= DISK_RECORDS || !od[index].inuse) return -1;
  OpenDisk& r = od[index];
  if (r.arvohard) {
    for (int& fd : arvohard_fd) {
      if (fd == r.host) fd = -1;
    }
  }
  // A record whose image went away has nothing left to close.
  if (r.host < 0) return 0;
  const int result = ::close(r.host);
  r.host = -1;
  return result;
}

void trs_impexp_arvohard_attach(int drive) {
  if (drive < 0 || drive >= TRS_HARD_DRIVES) return;
  for (OpenDisk& r : od) {
    if (!r.inuse || !r.arvohard || r.arvohard_unit != drive) continue;
    if (r.host >= 0) ::close(r.host);
    r.host = open_image(drive, r.oflag);
    arvohard_fd[drive] = r.host;
  }
}

void trs_impexp_arvohard_remove(int drive) {
  if (drive < 0 || drive >= TRS_HARD_DRIVES) return;
  for (OpenDisk& r : od) {
    if (!r.inuse || !r.arvohard || r.arvohard_unit != drive) continue;
    if (r.host >= 0) ::close(r.host);
    r.host = -1;
    arvohard_fd[drive] = -1;
  }
}

// --- State file ------------------------------------------------------------------

namespace {

// What a load read, for the commit: whether each directory was open, and
// each disk record (handle, in use, mode, follows a drive, the drive).
struct loaded_tables {
  int dir_open[DIR_SLOTS];
  int record[DISK_RECORDS][5];
};
loaded_tables loaded;

void imp_exp_fields(state_io& io) {
  for (int i = 0; i < DIR_SLOTS; i++) {
    state_value(io, "directory open", &loaded.dir_open[i], dir[i].dir != nullptr ? 1 : 0, {0, 1});
    // The name of a closed slot is empty.
    state_name(io, "directory name", dir[i].pathname);
  }
  int handle[DISK_RECORDS];
  for (int i = 0; i < DISK_RECORDS; i++) {
    const OpenDisk& r = od[i];
    int* in = loaded.record[i];
    // A free record is saved as handle -1 and zeros.
    const int fd = state_value(io, "disk handle", &in[0], r.inuse ? r.fd : -1, {-1, NO_HANDLE - 1});
    const int inuse = state_value(io, "disk in use", &in[1], r.inuse, {0, 1});
    const int oflag =
        state_value(io, "disk mode", &in[2], r.inuse ? r.oflag : 0, {OFLAG_READ, OFLAG_READ_WRITE});
    state_check(io, oflag == OFLAG_READ || oflag == OFLAG_READ_WRITE, "disk mode");
    state_value(io, "disk follows a drive", &in[3], r.inuse ? r.arvohard : 0, {0, 1});
    state_value(io, "disk drive", &in[4], r.inuse ? r.arvohard_unit : 0, {0, TRS_HARD_DRIVES - 1});
    state_check(io, inuse ? fd >= 0 : fd == -1, "disk handle");
    handle[i] = inuse ? fd : -1;
  }
  // Every guest handle names one record.
  for (int i = 0; i < DISK_RECORDS; i++) {
    for (int j = i + 1; j < DISK_RECORDS; j++) {
      state_check(io, handle[i] < 0 || handle[i] != handle[j], "disk handle");
    }
  }
}

// The loaded tables replace the open ones: each directory lists again from
// its first entry, each disk record reopens from its own drive, and the
// guest keeps its handles.
void imp_exp_commit() {
  for (OpenDir& d : dir) {
    if (d.dir != nullptr) ::closedir(d.dir);
    d.dir = nullptr;
  }
  for (int i = 0; i < DIR_SLOTS; i++) {
    OpenDir& d = dir[i];
    if (loaded.dir_open[i]) {
      int err = 0;
      const char* path = confine_path(d.pathname, "opendir", false, &err);
      d.dir = path ? ::opendir(path) : nullptr;
    }
    if (d.dir == nullptr) d.pathname[0] = '\0';
  }
  do_emt_resetdisk();
  for (int& fd : arvohard_fd) fd = -1;
  for (int i = 0; i < DISK_RECORDS; i++) {
    const int* in = loaded.record[i];
    od[i] = {in[0], in[1], in[2], in[3], in[4], -1};
    if (!od[i].inuse) {
      od[i].arvohard = 0;
      continue;
    }
    if (od[i].arvohard) {
      od[i].host = open_image(od[i].arvohard_unit, od[i].oflag);
      arvohard_fd[od[i].arvohard_unit] = od[i].host;
    }
  }
}

}  // namespace

const state_section trs_imp_exp_state = {"emulator traps", imp_exp_fields, nullptr, imp_exp_commit};
