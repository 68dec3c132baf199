#include "core/load_cmd.h"

int load_cmd(std::FILE*, std::uint8_t*, std::uint8_t*, int, std::FILE*, int, const char*,
             int* xferaddr, int) {
  if (xferaddr != nullptr) *xferaddr = -1;
  return LOAD_CMD_EOF;
}

int trs_load_cmd(const char*) { return -1; }

int load_hex(std::FILE*, void (*)(int, int)) { return -1; }
