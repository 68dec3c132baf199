// Stringy floppy (Exatron) drives, ports 0xF0-0xF7 on the Model I.
// Not built yet: every drive reports no wafer.
#pragma once

#include <cstdint>
#include <cstdio>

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
void trs_stringy_save(FILE* file);
void trs_stringy_load(FILE* file);
