// ROM images: choosing and loading the ROM of the emulated model, and the
// small ROM programs built into the emulator.
#pragma once

#include <cstdint>

constexpr int TRS_ROM1_SIZE = 461;
constexpr int TRS_ROM3_SIZE = 461;
constexpr int TRS_ROM4P_SIZE = 518;
constexpr int TRS_ROMESF_SIZE = 1920;

// Missing-ROM program for a Model I, and the same bytes for a Model III/4.
extern const std::uint8_t trs_rom1[TRS_ROM1_SIZE];
extern const std::uint8_t trs_rom3[TRS_ROM3_SIZE];
// Model 4P boot ROM: loads and starts the boot sector of drive 0.
extern const std::uint8_t trs_rom4p[TRS_ROM4P_SIZE];
// Stringy-floppy firmware, mapped at 0x3000-0x377F of a Model I.
extern const std::uint8_t trs_romesf[TRS_ROMESF_SIZE];

// Fills the ROM store for the current trs_model, from its ROM file or from the
// built-in image. Called by the full reset after memory has been cleared.
void trs_rom_init();

// Loads one ROM file (raw, Intel hex or load module) through rom_write and
// sets trs_rom_size. 0 on success; -1 when the name is empty, the file cannot
// be opened, or its content is rejected (after a message).
int trs_load_rom(const char* filename);
