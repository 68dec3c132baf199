// Blank floppy and hard-disk images and the write-protect toggle of
// floppies, hard disks and wafers.
#include "storage/trs_mkdisk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/trs_file.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "storage/trs_stringy.h"
#include "trs.h"

namespace {

// Writes `len` bytes and closes; reports with `what` on failure.
int create_file(const char* fname, const char* what, const std::uint8_t* bytes, std::size_t len) {
  std::FILE* f = trs_fopen_regular(fname, "wb");
  if (f == nullptr) {
    error("failed to create %s disk '%s': %s", what, fname, trs_file_error());
    return -1;
  }
  bool ok = len == 0 || std::fwrite(bytes, 1, len, f) == len;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    error("failed to create %s disk '%s': %s", what, fname, std::strerror(errno));
    return -1;
  }
  return 0;
}

}  // namespace

int trs_create_blank_jv1(const char* fname) {
  return create_file(fname, "JV1", nullptr, 0);
}

int trs_create_blank_jv3(const char* fname) {
  static std::uint8_t blank[0x2200];
  std::memset(blank, 0xFF, sizeof blank);
  return create_file(fname, "JV3", blank, sizeof blank);
}

int trs_create_blank_dmk(const char* fname, int sides, int density, int eight, int ignden) {
  std::uint8_t hdr[16] = {};
  bool sd = density == 1;
  int len = eight ? (sd ? 0x14E0 : 0x2940) : (sd ? 0x0CC0 : 0x1900);
  hdr[2] = static_cast<std::uint8_t>(len);
  hdr[3] = static_cast<std::uint8_t>(len >> 8);
  hdr[4] =
      static_cast<std::uint8_t>((sd ? 0x40 : 0) | (sides == 1 ? 0x10 : 0) | (ignden ? 0x80 : 0));
  return create_file(fname, "DMK", hdr, sizeof hdr);
}

int trs_create_blank_hard(const char* fname, int cyl, int sec, int gran, int dir) {
  std::uint8_t hdr[TRS_HARD_HEADER] = {};
  const std::time_t now = trs_host_time();
  std::tm date{};
  localtime_r(&now, &date);
  hdr[0] = TRS_HARD_ID1;
  hdr[1] = TRS_HARD_ID2;
  hdr[2] = 0x10;   // version
  hdr[4] = 1;      // blks
  hdr[5] = 4;      // mb4
  hdr[10] = 0x42;  // creator
  hdr[12] = static_cast<std::uint8_t>(date.tm_mon + 1);
  hdr[13] = static_cast<std::uint8_t>(date.tm_mday);
  hdr[14] = static_cast<std::uint8_t>(date.tm_year);
  hdr[TRS_HARD_CYL] = static_cast<std::uint8_t>(cyl);
  hdr[TRS_HARD_SEC] = static_cast<std::uint8_t>(sec);
  hdr[30] = static_cast<std::uint8_t>(gran);
  hdr[TRS_HARD_DCYL] = static_cast<std::uint8_t>(dir);
  std::memcpy(hdr + 32, "arvohard", 8);
  unsigned sum = 0;
  for (int i = 0; i < 32; i++) sum += hdr[i];
  hdr[3] = static_cast<std::uint8_t>((sum & 0xFF) ^ 0x4C);
  return create_file(fname, "hard", hdr, sizeof hdr);
}

namespace {

// The host mode that goes with a toggled protection: protecting takes the
// owner's write bit away; lifting it lends write to whoever may read the
// file, as far as the umask allows.
mode_t toggled_mode(mode_t mode, bool protect) {
  if (protect) return mode & ~static_cast<mode_t>(0200);
  const mode_t mask = umask(0);
  umask(mask);
  return mode | ((mode >> 1) & 0222 & ~mask);
}

bool change_mode(const char* name, mode_t mode) {
  if (chmod(name, mode) == 0) return true;
  error("failed to chmod '%s': %s", name, std::strerror(errno));
  return false;
}

// The name of the mounted file and its host status; false when nothing is
// mounted or the file cannot be examined.
bool mounted_file(const char* current, char (&name)[TRS_PATH_MAX], struct stat* st) {
  std::snprintf(name, sizeof name, "%s", current);
  return name[0] != '\0' && stat(name, st) == 0;
}

// The write-protect flag of an ESF wafer is bit 0 of header byte 5. Only a
// file that is an ESF wafer has one: the same byte of a debug wafer is part
// of its text header.
void set_wafer_flag(std::FILE* f, int protect) {
  std::uint8_t header[6];
  if (std::fread(header, 1, sizeof header, f) != sizeof header) return;
  if (std::memcmp(header, "ESF\x1A", 4) != 0) return;
  const std::uint8_t flags =
      static_cast<std::uint8_t>(protect ? (header[5] | 0x01) : (header[5] & ~0x01));
  if (std::fseek(f, 5, SEEK_SET) == 0) std::fputc(flags, f);
}

// The hard-disk toggle: the header's flag and the host file's owner-write
// bit change together. Only the owner's write bit is lent for the flag
// change, and the file keeps its mode when the flag cannot be changed.
void write_protect_hard(int drive) {
  if (drive < 0 || drive >= TRS_HARD_DRIVES) return;
  char name[TRS_PATH_MAX];
  struct stat st;
  if (!mounted_file(trs_hard_getfilename(drive), name, &st)) return;
  // Asked before the file is made writable: the answer reads the file.
  const int protect = !trs_hard_getwriteprotect(drive);
  const mode_t mode = st.st_mode & 07777;
  const bool lent = change_mode(name, mode | 0200);
  trs_hard_remove(drive);
  bool flagged = false;
  if (std::FILE* f = trs_fopen_regular(name, "r+")) {
    const int fd = fileno(f);
    std::uint8_t flag1 = 0;
    if (::pread(fd, &flag1, 1, TRS_HARD_FLAG1) == 1) {
      flag1 = static_cast<std::uint8_t>(protect ? (flag1 | 0x80) : (flag1 & 0x7F));
      flagged = ::pwrite(fd, &flag1, 1, TRS_HARD_FLAG1) == 1;
    }
    std::fclose(f);
  }
  mode_t new_mode = toggled_mode(mode, protect);
  if (!flagged) {
    error("failed to change the write protection of '%s'", name);
    new_mode = mode;
  }
  if (flagged || lent) change_mode(name, new_mode);
  trs_hard_attach(drive, name);
}

// A tape has no flag of its own: its protection is the file's owner-write
// bit, read from the mode before the file is made writable.
void write_protect_cassette() {
  char name[TRS_PATH_MAX];
  struct stat st;
  if (!mounted_file(trs_cassette_getfilename(), name, &st)) return;
  const bool protect = (st.st_mode & S_IWUSR) != 0;
  change_mode(name, st.st_mode | 0200);
  trs_cassette_remove();
  change_mode(name, toggled_mode(st.st_mode & 07777, protect));
  trs_cassette_insert(name);
}

}  // namespace

void trs_write_protect(int type, int drive) {
  if (type == TRS_WP_HARD) {
    write_protect_hard(drive);
    return;
  }
  if (type == TRS_WP_CASSETTE) {
    write_protect_cassette();
    return;
  }
  if (type != TRS_WP_FLOPPY && type != TRS_WP_STRINGY) return;
  const bool wafer = type == TRS_WP_STRINGY;
  if (drive < 0 || drive >= (wafer ? STRINGY_DRIVES : NDRIVES)) return;
  char name[TRS_PATH_MAX];
  struct stat st;
  if (!mounted_file(wafer ? stringy_get_name(drive) : trs_disk_getfilename(drive), name, &st)) {
    return;
  }
  change_mode(name, st.st_mode | 0200);
  int protect = !(wafer ? stringy_get_writeprotect(drive) : trs_disk_getwriteprotect(drive));
  int type_was = wafer ? DISK_NONE : trs_disk_getdisktype(drive);
  if (wafer) {
    stringy_remove(drive);
  } else {
    trs_disk_remove(drive);
  }
  if (std::FILE* f = trs_fopen_regular(name, "r+")) {
    if (wafer) {
      set_wafer_flag(f, protect);
    } else if (type_was == DISK_JV3) {
      if (std::fseek(f, 0x21FF, SEEK_SET) == 0) std::fputc(protect ? 0x00 : 0xFF, f);
    } else if (type_was == DISK_DMK) {
      if (std::fseek(f, 0, SEEK_SET) == 0) std::fputc(protect ? 0xFF : 0x00, f);
    }
    std::fclose(f);
  }
  change_mode(name, toggled_mode(st.st_mode & 07777, protect != 0));
  if (wafer) {
    stringy_insert(drive, name);
  } else {
    trs_disk_insert(drive, name);
  }
}
