/*
 * Formats the address as four hex digits and advances one byte, wrapping from 0xFFFF to 0.
 */
#include "debugger/dis.h"

#include <cstdio>

int disassemble_line(int pc, char* buf, std::size_t size) {
  if (size > 0) std::snprintf(buf, size, "%04x  ", pc & 0xFFFF);
  return (pc + 1) & 0xFFFF;
}

int disassemble(int pc) {
  char line[128];
  int next = disassemble_line(pc, line, sizeof line);
  std::printf("%s\n", line);
  return next;
}
