// Memory map of the Model I, III, 4 and 4P, with the hooks of the memory
// expansions and clone banking schemes.
//
// Every access of the emulated processor goes through mem_read/mem_write.
// Those are inline: a 256-entry page table per direction holds a direct
// pointer for every 256-byte page that is plain storage under the current
// mode (RAM, ROM reads, video reads and writes), and null for pages that
// need the full map (devices, dropped writes, partial pages) or, for the
// Model I's video writes, the lowercase rule. A null entry
// falls back to mem_read_slow/mem_write_slow, which carry the whole map.
// The tables are rebuilt whenever the mapping changes; code that changes a
// mapping variable directly (trs_rom_size, memory_map, bank_offset, ...)
// calls mem_refresh_map() afterwards.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state/trs_state_save.h"
#include "trs.h"

// --- Storage ---------------------------------------------------------------

constexpr int MEMORY_SIZE = 0x410000;   // base 64 KB + 4 MB of extension banks
constexpr int ROM_SIZE = 0x3800;        // 14 KB visible at 0x0000
constexpr int CP500_ROM_SIZE = 0x4000;  // 16 KB source copy for the CP-500
constexpr int VIDEO_SIZE = 0x800;       // 2 KB video memory
constexpr int SUPERMEM_SIZE = 0x80000;  // 512 KB SuperMem board

// Each array has one extra last byte, which is part of the saved state.
extern std::uint8_t memory[MEMORY_SIZE + 1];
extern std::uint8_t rom[ROM_SIZE + 1];
extern std::uint8_t cp500_rom[CP500_ROM_SIZE + 1];
extern std::uint8_t video[VIDEO_SIZE + 1];
extern std::uint8_t supermem_ram[SUPERMEM_SIZE + 1];

// --- Mapping state ---------------------------------------------------------

extern int memory_map;            // model * 16 + mode; 32-38 clones and kits
extern int trs_rom_size;          // bytes of ROM loaded; addresses below it read rom
extern int video_ram;             // Z80 address where the video window starts
extern int bank_offset[2];        // Model 4: added to addresses of the lower/upper 32 KB
extern std::uint32_t bank_base;   // start of the selected extension bank in memory
extern std::uint8_t mem_command;  // last Model 4 bank command
extern int romin;                 // Model 4P: boot ROM switched in
extern int lowercase;             // option: Model I has the lowercase modification

// Expansion boards and clone state (options and registers).
extern int selector;                // option: Selector fitted (Model I)
extern int selector_reg;            // last value written to the Selector
extern int system_byte;             // control byte of the active kit or clone
extern int supermem;                // option: SuperMem fitted (Model I and III)
extern int supermem_base;           // offset of the selected 32 KB SuperMem page
extern std::uint32_t supermem_hi;   // 0x8000: the SuperMem window is the upper half
extern int megamem;                 // option: MegaMem (Model III/4/4P)
extern int megamem_addr;            // start of the MegaMem window, 0 = off
extern std::uint32_t megamem_base;  // offset in memory of the page in the window
extern int huffman;                 // option: Huffman board (Model 4/4P)
extern int hypermem;                // option: HyperMem board (Model 4/4P)
extern int lubomir;                 // option: Lubomir bank board (Model I)
extern int m_a11_flipflop;          // CP-500 ROM flip-flop, 0 or 1
// eg3200, genie3s and speedup are declared in trs.h and defined here.

// --- Page tables (fast path) -----------------------------------------------

// Pointer to the first byte of each 256-byte page, or null for the slow path.
extern std::uint8_t* mem_read_page[256];
extern std::uint8_t* mem_write_page[256];
// Video pages are plain storage in mem_write_page: the screen compares video
// memory with what it last saw when it next looks (display/trs_screen.h), so
// a video write costs what a RAM write does. The Model I's video pages, where
// the lowercase rule changes what is written, are here instead (their first
// video cell, or null), for mem_write_slow to take before the full map.
extern std::uint8_t* mem_video_rule_page[256];

int mem_read_slow(int address);
void mem_write_slow(int address, int value);

// Rebuilds the page tables from the mapping variables.
void mem_refresh_map();

// --- Access ----------------------------------------------------------------

inline int mem_read(int address) {
  const std::uint8_t* page = mem_read_page[(address >> 8) & 0xFF];
  if (page) return page[address & 0xFF];
  return mem_read_slow(address & 0xFFFF);
}

inline void mem_write(int address, int value) {
  std::uint8_t* page = mem_write_page[(address >> 8) & 0xFF];
  if (page) {
    page[address & 0xFF] = static_cast<std::uint8_t>(value);
    return;
  }
  mem_write_slow(address & 0xFFFF, value & 0xFF);
}

// Low byte first; the second address wraps at 0xFFFF.
inline int mem_read_word(int address) {
  const std::uint8_t* page = mem_read_page[(address >> 8) & 0xFF];
  if (page && (address & 0xFF) != 0xFF) {
    return page[address & 0xFF] | (page[(address & 0xFF) + 1] << 8);
  }
  int low = mem_read(address);
  return low | (mem_read((address + 1) & 0xFFFF) << 8);
}

inline void mem_write_word(int address, int value) {
  std::uint8_t* page = mem_write_page[(address >> 8) & 0xFF];
  if (page && (address & 0xFF) != 0xFF) {
    page[address & 0xFF] = static_cast<std::uint8_t>(value);
    page[(address & 0xFF) + 1] = static_cast<std::uint8_t>(value >> 8);
    return;
  }
  mem_write(address, value & 0xFF);
  mem_write((address + 1) & 0xFFFF, (value >> 8) & 0xFF);
}

// Direct pointer to the storage byte mem_read (writing = 0) or mem_write
// (writing = 1) would use, or null where a device serves the address, a
// write would be dropped, or nothing is mapped. Writes through it into
// video memory reach the screen when it next compares video memory.
std::uint8_t* mem_pointer(int address, int writing);

// --- Mode changes ----------------------------------------------------------

// memory_map = trs_model * 16 + romin * 4 + which (port 0x84 bits 0-1).
void mem_map(int which);
// Model 4 bank command (port 0x84 bits 4-6).
void mem_bank(int command);
// video_ram = 0x3C00 + offset.
void mem_video_page(int offset);
// Model 4P boot ROM in (1) or out (0).
void mem_romin(int state);
// ROM loader: bytes up to 0x37FF go to rom and cp500_rom, 0x3800-0x3FFF to
// cp500_rom only, higher addresses are ignored.
void rom_write(int address, int value);

// --- Reset (called by trs_reset in the machine's reset order) -------------

// Step run first on every reset: clears the bank command, the bank base, the
// EG 3200 mode, the CP-500 flip-flop and the MegaMem/SuperMem registers.
void mem_reset();
// Clears RAM (0xFF), SuperMem (0xFF), rom and cp500_rom (0); on a power-on of
// a Model I or III also puts 0x7F into 0x4090-0x4092.
void mem_clear(int poweron);
// memory_map from the model, bank offsets and command 0, video window 0x3C00.
void mem_remap();
// Fills video memory with spaces.
void mem_video_clear();
// Model I part of every reset: bank_base, selector_reg, system_byte = 0.
void mem_model1_reset();
// One-time set-up at start-up (tables built for the initial mode).
void mem_init();

// --- Expansions and clone banking (hooks; boards answer "nothing fitted"
// until they are built) ----------------------------------------------------

// Bank register of the board fitted (Huffman, HyperMem: Model 4/4P only;
// SuperMem: Model I and III only); nothing without one.
void mem_bank_base(int bits);
// TCS SpeedMaster: the start in memory of the 48 KB window that bank
// register value v shows at 0x0000-0xBFFF; each setting of bits 2-5 has its
// own, from 0x10000 to 0xD0000. Windows that overlapped would let a program
// writing through one setting change the memory of another.
constexpr std::uint32_t tcs_bank_base(int v) {
  return 0x10000u + static_cast<std::uint32_t>((v >> 2) & 0xF) * 0xC000u;
}
// The TCS SpeedMaster bank register (port 0x7E): kept in mem_command, read
// back unchanged. The port reaches it even with another bank board fitted.
void tcs_bank_out(int value);
int mem_read_bank_base();
void megamem_out(int mem_slot, int value);
void selector_out(int value);
void lsb_bank_out(int value);
void eg64_mba_out(int value);
void sys_byte_out(int value);
int sys_byte_in();
void s80z_out(int value);
void eg3200_init_out(int value);
void genie3s_init_out(int value);
void genie3s_bank_out(int value);
void genie3s_sys_out(int value);
// True when the ROM image loaded since the last power-on is longer than
// 0x3800 bytes: the CP-500's, the only machine with the flip-flop.
bool cp500_rom_loaded();
// Flips the CP-500 ROM flip-flop; does nothing without a CP-500 ROM.
void cp500_a11_flipflop_toggle();

// --- State file ------------------------------------------------------------

constexpr auto trs_mem_save = trs_state_part_save<STATE_PART_MEMORY>;
constexpr auto trs_mem_load = trs_state_part_load<STATE_PART_MEMORY>;
// Its fields (the page tables are rebuilt after a load), and the lowercase
// setting in the first section.
extern const state_section trs_mem_state;
extern const state_section trs_lowercase_state;
