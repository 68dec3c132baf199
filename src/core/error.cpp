/*
 * Formats printf-style messages to stderr behind the program name and a severity; the three
 * reporters share one helper, and fatal also ends the process.
 */
#include "core/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* program_name = "pelion";

void set_program_name(const char* argv0) {
  // Null or empty keeps the current name; otherwise program_name points into argv0, which must
  // outlive later reports.
  if (argv0 == nullptr || *argv0 == '\0') return;
  const char* slash = std::strrchr(argv0, '\\');
  program_name = slash ? slash + 1 : argv0;
}

namespace {

void report(const char* kind, bool newline, const char* fmt, va_list ap) {
  std::fprintf(stderr, "%s %s: ", program_name, kind);
  std::vfprintf(stderr, fmt, ap);
  if (newline) std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

void debug(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // No newline is added, so the caller's format supplies it.
  report("debug", false, fmt, ap);
  va_end(ap);
}

void error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report("ERROR", true, fmt, ap);
  va_end(ap);
}

void fatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report("FATAL ERROR", true, fmt, ap);
  va_end(ap);
  // Runs atexit handlers, but destructors of callers' locals are skipped.
  std::exit(1);
}
