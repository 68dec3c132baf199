#include "core/trs_rom.h"

const std::uint8_t trs_rom1[TRS_ROM1_SIZE] = {};
const std::uint8_t trs_rom3[TRS_ROM3_SIZE] = {};
const std::uint8_t trs_rom4p[TRS_ROM4P_SIZE] = {};
const std::uint8_t trs_romesf[TRS_ROMESF_SIZE] = {};

void trs_rom_init() {}

int trs_load_rom(const char*) { return -1; }
