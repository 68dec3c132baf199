// Stringy floppy (Exatron) drives, ports 0xF0-0xF7 on the Model I.
// Not built yet: every drive reports no wafer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state/trs_state_save.h"

extern int stringy;  // option: stringy floppy fitted (defined with the options)

int stringy_create(const char* name);
int stringy_insert(int drive, const char* name);
void stringy_remove(int drive);
const char* stringy_get_name(int drive);
int stringy_get_writeprotect(int drive);
void stringy_init();
void stringy_change_all();
void stringy_reset();
std::uint8_t stringy_in(int unit);
void stringy_out(int unit, int value);
constexpr auto trs_stringy_save = trs_state_part_save<STATE_PART_STRINGY>;
constexpr auto trs_stringy_load = trs_state_part_load<STATE_PART_STRINGY>;
// The stringy setting, kept in the state file's first section.
extern const state_section trs_stringy_fitted_state;
