// Shared types and helpers used across pelion's modules.
#pragma once

#include <cstddef>
#include <cstdint>

// Every file or directory name lives in a fixed buffer of this size,
// terminator included; longer names are cut.
constexpr std::size_t TRS_PATH_MAX = 260;

// --- Processor register file -------------------------------------------

union wordregister {
  std::uint16_t word;
  struct {
    std::uint8_t low;  // first byte in memory (little-endian host)
    std::uint8_t high;
  } byte;
};

struct z80_state_struct {
  wordregister af, bc, de, hl;
  wordregister ix, iy;
  wordregister sp, pc;
  wordregister af_prime, bc_prime, de_prime, hl_prime;
  std::uint8_t i;
  std::uint8_t r;   // incremented as a whole byte
  std::uint8_t r7;  // bit 7 of R as last loaded by LD R,A
  std::uint8_t iff1, iff2;
  std::uint8_t interrupt_mode;
  int irq;                // maskable interrupt line
  int nmi;                // non-maskable interrupt line
  int nmi_seen;           // 1 from NMI acceptance until the line goes low
  std::uint64_t t_count;  // T-states since the program started
  float clockMHz;
  std::uint64_t sched;  // t_count at which the scheduled event is due, 0 = none
};

extern z80_state_struct z80_state;

// --- Machine identity ----------------------------------------------------

// 1 Model I, 3 Model III, 4 Model 4, 5 Model 4P.
extern int trs_model;
// Clone flags: nonzero while that clone's mode is active; eg3200 holds the
// EG 3200's memory configuration byte, which is 0 with everything on.
extern int eg3200;
extern int genie3s;
// The machine is an EG 3200 (its memory map is in force), whatever its
// configuration byte.
bool eg3200_mode();
// Model I speed-up kit: 0 none, or one of the KIT_* values.
constexpr int KIT_ARCHBOLD = 1;
constexpr int KIT_HOLMES = 2;
constexpr int KIT_SEATRONICS = 3;
constexpr int KIT_BANKING = 4;
constexpr int KIT_LNW80 = 5;
constexpr int KIT_TCS = 6;  // TCS SpeedMaster
extern int speedup;

// --- Reporters -----------------------------------------------------------

// The program's own file name, used as the prefix of every message.
extern const char* program_name;
void set_program_name(const char* argv0);

// "<prog> debug: " + text, no newline added.
void debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "<prog> ERROR: " + text + newline; the emulation goes on.
void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "<prog> FATAL ERROR: " + text + newline; exits with status 1.
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
