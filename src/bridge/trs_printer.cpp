#include "bridge/trs_printer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/trs_file.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"

int trs_printer = 0;
char trs_printer_dir[TRS_PATH_MAX] = ".";

namespace {

// Selected and no fault; never busy, never out of paper.
constexpr int PRINTER_READY = 0x30;
constexpr int MAX_FILES = 10000;
constexpr std::uint32_t IDLE_FLUSH_MS = 2000;
constexpr char DIR_SEPARATOR = '/';

int printer_open = 0;
char printer_filename[TRS_PATH_MAX] = "";
std::FILE* printer = nullptr;
bool unwritten = false;            // bytes in the stdio buffer since the last flush
std::uint32_t last_output_ms = 0;  // host time of the last byte

void flush() {
  if (printer != nullptr && unwritten) std::fflush(printer);
  unwritten = false;
}

// The lowest free number. False when every name is taken or too long.
bool next_free_name() {
  const std::size_t dir_len = std::strlen(trs_printer_dir);
  const bool has_separator = dir_len > 0 && trs_printer_dir[dir_len - 1] == DIR_SEPARATOR;
  for (int n = 0; n < MAX_FILES; n++) {
    char name[TRS_PATH_MAX + 32];
    const int len = has_separator
                        ? std::snprintf(name, sizeof name, "%strsprn%04d.txt", trs_printer_dir, n)
                        : std::snprintf(name, sizeof name, "%s%ctrsprn%04d.txt", trs_printer_dir,
                                        DIR_SEPARATOR, n);
    if (len < 0 || static_cast<std::size_t>(len) >= TRS_PATH_MAX) continue;
    struct stat st;
    if (::lstat(name, &st) == 0) continue;
    std::memcpy(printer_filename, name, static_cast<std::size_t>(len) + 1);
    return true;
  }
  return false;
}

void open_job() {
  // "wx": created new, so an existing file (or one that appears between the
  // look and the open) is never truncated.
  for (int tries = 0; tries < MAX_FILES; tries++) {
    if (!next_free_name()) return;
    printer = trs_fopen_regular(printer_filename, "wx");
    if (printer != nullptr) {
      printer_open = 1;
      unwritten = false;
      return;
    }
    if (errno != EEXIST) break;
  }
  error("failed to open printer output file '%s': %s", printer_filename, trs_file_error());
  printer_open = 0;
}

}  // namespace

void trs_printer_write(int value) {
  if (trs_printer != 1) return;
  if (!printer_open) {
    open_job();
    if (!printer_open) return;
  }
  const int c = value & 0xFF;
  // A carriage return ends a line; a line feed is kept as it is.
  std::fputc(c == '\r' ? '\n' : c, printer);
  unwritten = true;
  last_output_ms = trs_host_ticks();
  // Written out where a line or a page ends.
  if (c == '\r' || c == '\n' || c == '\f') flush();
}

int trs_printer_read() {
  return PRINTER_READY;
}

int trs_printer_reset() {
  if (!printer_open) return -1;
  std::fclose(printer);
  printer = nullptr;
  printer_open = 0;
  unwritten = false;
  return 0;
}

void trs_printer_poll() {
  if (printer_open && unwritten && trs_host_ticks() - last_output_ms >= IDLE_FLUSH_MS) flush();
}

void trs_printer_close() {
  trs_printer_reset();
}

const char* trs_printer_filename() {
  return printer_filename;
}
