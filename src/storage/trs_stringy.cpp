#include "storage/trs_stringy.h"

#include "trs.h"

namespace {
constexpr std::uint8_t NO_WAFER = 0x08;
}

int stringy_create(const char* name) {
  error("failed to create Wafer Image '%s': %s", name, "not available");
  return -1;
}

int stringy_insert(int drive, const char* name) {
  (void)drive;
  (void)name;
  error("stringy wafers are not available");
  return -1;
}

void stringy_remove(int drive) {
  (void)drive;
}
const char* stringy_get_name(int drive) {
  (void)drive;
  return "";
}
int stringy_get_writeprotect(int drive) {
  (void)drive;
  return 0;
}
void stringy_init() {}
void stringy_change_all() {}
void stringy_reset() {}

std::uint8_t stringy_in(int unit) {
  (void)unit;
  return NO_WAFER;
}

void stringy_out(int unit, int value) {
  (void)unit;
  (void)value;
}

void trs_stringy_save(FILE* file) {
  (void)file;
}
void trs_stringy_load(FILE* file) {
  (void)file;
}
