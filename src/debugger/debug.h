// The console debugger "yam": traps, stepping, register and memory display.
#pragma once

#include <cstdint>
#include <cstdio>

// Trap kinds: each byte of `traps` is the OR of the kinds set at that address.
constexpr int BREAKPOINT_FLAG = 0x01;
constexpr int TRACE_FLAG = 0x02;
constexpr int TRACEON_FLAG = 0x04;
constexpr int TRACEOFF_FLAG = 0x08;
constexpr int BREAK_ONCE_FLAG = 0x10;
constexpr int WATCHPOINT_FLAG = 0x20;

constexpr int MAX_TRAPS = 100;
constexpr int ADDRESS_SPACE = 0x10000;
constexpr int MAXLINE = 256;

struct trap_entry {
  std::int32_t valid;    // nonzero when in use
  std::int32_t address;  // 0-0xFFFF
  std::int32_t flag;     // one kind bit
  std::uint8_t byte;     // watchpoint: the last value seen at the address
};

// One byte per Z80 address, allocated by debug_init (null before).
extern std::uint8_t* traps;
extern trap_entry trap_table[MAX_TRAPS];
extern std::int32_t num_traps;
extern std::uint32_t num_watchpoints;
// Set to end the current debug_run (hot key, "misc" trap function 2);
// cleared again by the stop, or by entering the debugger, that honours it.
extern volatile std::int32_t stop_signaled;
// Instruction tracing on.
extern std::int32_t print_instructions;

// Allocates the trap map, frees every trap entry, clears a pending stop
// request, prints the greeting.
void debug_init();
// The command loop on standard input; returns on quit or end of input.
void debug_shell();
// The debugger hot key: stops the current run at the next instruction.
// SIGINT during a debugger run calls it from the signal handler: it only
// sets flags.
void trs_debug();
// Runs the machine until a trap, the hot key or the debugger trap stops it.
void debug_run();

// Carries out one command line (no newline needed). Returns 1 when the line
// was a quit command, else 0. debug_shell calls it for each line it reads.
int debug_command(const char* line);
// The command loop reading from in instead of standard input.
void debug_shell_stream(std::FILE* in);

void set_trap(int address, int flag);
void clear_trap(int i);
void print_memory(int address, int count);
void save_memory(int address, int count, const char* filename);
