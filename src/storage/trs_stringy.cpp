#include "storage/trs_stringy.h"

#include "state/trs_state_save.h"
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

namespace {

void fitted_fields(state_io& io) {
  state_field(io, "stringy", &stringy);
}

}  // namespace

const state_section trs_stringy_fitted_state = {"stringy fitted", fitted_fields, nullptr, nullptr};
