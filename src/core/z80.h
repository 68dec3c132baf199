// The Zilog Z80: register file, instruction execution with T-state
// counting, the refresh register, HALT, NMI and maskable-interrupt
// acceptance, and the run loop that polls the host once per timer period.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state/trs_state_save.h"
#include "trs.h"

// --- Run state -----------------------------------------------------------

// How z80_run goes on after an instruction: > 0 keep running, 0 return
// after interrupt acceptance, < 0 return before it. Set by z80_run from its
// argument; the debugger hot key and the debugger trap set it to 0.
extern int trs_continuous;
// t_count at which the current timer period started.
extern std::uint64_t last_t_count;
// Instructions executed since the program started, counted as the Z80
// fetches them: every repeat of a block instruction is one, and a DD/FD
// prefix that falls through belongs to the instruction it prefixes. Kept
// for the benchmarks and the exerciser tests.
extern std::uint64_t z80_instructions;

// Runs the processor: continuous 1 until trs_continuous drops to 0 or
// below, 0 one instruction then interrupt acceptance, -1 one instruction
// without it. Returns 1 when the run ended on the debugger trap (ED 2F),
// else 0. It runs in slices; whenever a timer period is over (before the
// first instruction too) the host has its turn (trs_host_input.events, the
// pause) and the pacing and the heartbeat follow.
int z80_run(int continuous);

// How a slice ended.
enum : int {
  Z80_SLICE_PERIOD = 0,  // the timer period is over: the host's turn is next
  Z80_SLICE_COUNT = 1,   // the given T-states are spent
  Z80_SLICE_STOP = 2,    // trs_continuous stopped the run
  Z80_SLICE_TRAP = 3,    // stopped by the debugger trap (ED 2F)
};
// Runs instructions as z80_run does, with trs_continuous as it stands, until
// the current timer period is over, `tstates` T-states have passed (counted
// after whole instructions and interrupt acceptance) or the run is stopped;
// the host polls nothing meanwhile. Both ends are looked at before each
// instruction, the first one included: a slice entered with the period over
// runs nothing and says so (rather than Z80_SLICE_COUNT, when both are due);
// the caller gives the host its turn, which starts the next period, and
// enters again.
int z80_run_slice(std::uint64_t tstates);
// Set: the processor reads and writes memory[0..0xFFFF] directly, with no
// memory map and no device behind any address. Only for the benchmark that
// measures what the map costs; off by default.
extern bool z80_flat_memory;
// The period's length or start changed (the clock, the heartbeat): the
// running slice ends where the period now ends.
void z80_slice_recompute();

// PC = 0, SP = 0xFFFF, AF = 0xFFFF; I, R, the saved bit 7 of R, both IFFs
// and the interrupt mode 0; both lines low; no scheduled event. The other
// registers, t_count and nmi_seen keep their values.
void z80_reset();

// The processor's section of the state file.
constexpr auto trs_z80_save = trs_state_part_save<STATE_PART_Z80>;
constexpr auto trs_z80_load = trs_state_part_load<STATE_PART_Z80>;
extern const state_section trs_z80_state;

// R as the guest sees it with LD A,R: the low seven bits of the counter
// and the bit 7 last loaded.
inline std::uint8_t z80_r_value() {
  return static_cast<std::uint8_t>((z80_state.r & 0x7F) | z80_state.r7);
}

// Port seam for tests and tracing: when set, IN and OUT instructions go
// here instead of z80_in / z80_out, with the full 16-bit address the Z80
// drives on the bus (B or A in the high byte, as the instruction does).
using z80_port_in_func = int (*)(int address);
using z80_port_out_func = void (*)(int address, int value);
extern z80_port_in_func z80_port_in_hook;
extern z80_port_out_func z80_port_out_hook;

// --- Flags ---------------------------------------------------------------

constexpr std::uint8_t SIGN_MASK = 0x80;
constexpr std::uint8_t ZERO_MASK = 0x40;
constexpr std::uint8_t UNDOC5_MASK = 0x20;
constexpr std::uint8_t HALF_CARRY_MASK = 0x10;
constexpr std::uint8_t UNDOC3_MASK = 0x08;
constexpr std::uint8_t OVERFLOW_MASK = 0x04;  // P/V
constexpr std::uint8_t SUBTRACT_MASK = 0x02;
constexpr std::uint8_t CARRY_MASK = 0x01;

namespace z80_detail {
constexpr std::int16_t parity_of(int v) {
  int n = 0;
  for (int b = 0; b < 8; ++b) n += (v >> b) & 1;
  return (n & 1) == 0 ? 1 : 0;
}
struct parity_array {
  std::int16_t v[256];
};
constexpr parity_array make_parity() {
  parity_array t{};
  for (int i = 0; i < 256; ++i) t.v[i] = parity_of(i);
  return t;
}
inline constexpr parity_array parity_tab = make_parity();
}  // namespace z80_detail

// 1 where the index has an even number of set bits.
inline constexpr const std::int16_t (&parity_table)[256] = z80_detail::parity_tab.v;

// Indexed by (a << 2) | (b << 1) | r with one bit of each operand and of
// the result: bit 3 for the half-carry tables, bit 7 (bit 11 / bit 15 for
// words) for the sign/carry/overflow tables.
// clang-format off
// index:                                                               0     1     2     3     4     5     6     7
inline constexpr std::uint8_t half_carry_table[8]                  = {0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x10};
inline constexpr std::uint8_t sign_carry_overflow_table[8]         = {0x00, 0x84, 0x01, 0x80, 0x01, 0x80, 0x05, 0x81};
inline constexpr std::uint8_t subtract_half_carry_table[8]         = {0x00, 0x10, 0x10, 0x10, 0x00, 0x00, 0x00, 0x10};
inline constexpr std::uint8_t subtract_sign_carry_overflow_table[8] = {0x00, 0x81, 0x01, 0x85, 0x04, 0x80, 0x00, 0x81};
// clang-format on

// Flag routines on z80_state; each stores F (and, where named, A or HL).
void do_add_flags(int a, int b, int result);
void do_sub_flags(int a, int b, int result);
void do_add_word_flags(int a, int b, int result);
void do_adc_byte(int value);
void do_sbc_byte(int value);
void do_adc_word(int value);
void do_sbc_word(int value);
void do_cp(int value);
void do_flags_inc_byte(int value);
void do_flags_dec_byte(int value);
int rlc_byte(int value);
int rrc_byte(int value);
int rl_byte(int value);
int rr_byte(int value);
int sla_byte(int value);
int sra_byte(int value);
int srl_byte(int value);
