#include "debugger/debug.h"

#include <cstdio>

std::uint8_t* traps = nullptr;
trap_entry trap_table[MAX_TRAPS];
std::int32_t num_traps = 0;
std::uint32_t num_watchpoints = 0;
volatile std::int32_t stop_signaled = 0;
std::int32_t print_instructions = 0;

void debug_init() {}
void debug_shell() {}
void trs_debug() { stop_signaled = 1; }
void debug_run() {}
int debug_command(const char* line) { return line == nullptr; }
void set_trap(int, int) {}
void clear_trap(int) {}
void print_memory(int, int) {}
void save_memory(int, int, const char*) {}
