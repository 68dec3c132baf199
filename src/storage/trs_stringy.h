// Exatron Stringy Floppy drives of the Model I, ports 0xF0-0xF7: up to
// eight endless-loop wafers, read and written as a stream of bit cells of
// 124 T-states. A wafer is an ESF file or a text debug file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state/trs_state_save.h"

extern int stringy;  // option: stringy floppy fitted (defined with the options)

constexpr int STRINGY_DRIVES = 8;
constexpr int STRINGY_CELL = 124;  // T-states per bit cell, whatever the clock

// Input port bits.
constexpr std::uint8_t STRINGY_IN_PROTECT = 0x01;
constexpr std::uint8_t STRINGY_IN_EOT = 0x04;
constexpr std::uint8_t STRINGY_IN_NO_WAFER = 0x08;
constexpr std::uint8_t STRINGY_IN_DATA = 0x80;
// Output port bits.
constexpr std::uint8_t STRINGY_OUT_MOTOR = 0x01;
constexpr std::uint8_t STRINGY_OUT_GATE = 0x04;
constexpr std::uint8_t STRINGY_OUT_DATA = 0x80;

// A new empty ESF wafer: 0, or the system error number after a message.
int stringy_create(const char* name);
// Mounts a wafer: 0, -1 when the file is no wafer of a known format (it
// stays mounted and delivers nothing), or the system error number when it
// cannot be opened (the drive is then empty).
int stringy_insert(int drive, const char* name);
void stringy_remove(int drive);
const char* stringy_get_name(int drive);
int stringy_get_writeprotect(int drive);
// Remounts all eight drives by their names.
void stringy_init();
void stringy_change_all();
void stringy_reset();
std::uint8_t stringy_in(int unit);
void stringy_out(int unit, int value);
constexpr auto trs_stringy_save = trs_state_part_save<STATE_PART_STRINGY>;
constexpr auto trs_stringy_load = trs_state_part_load<STATE_PART_STRINGY>;
// The stringy setting, kept in the state file's first section.
extern const state_section trs_stringy_fitted_state;
// The drives and their wafers.
extern const state_section trs_stringy_state;
