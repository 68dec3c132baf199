// The Zilog Z80: register file, instruction execution, T-state counting,
// the refresh register, interrupt acceptance and the run loop.
//
// z80_run keeps the registers in locals while it runs, which lets the host
// compiler hold them in machine registers: stores through the memory map's
// page pointers may alias any global, but never a local. The register file
// z80_state is brought up to date before every call that may look at it
// (host polling, scheduled events, port accesses, traps, resets, the
// debugger) and read back afterwards. During a memory access z80_state.pc
// holds the address of the instruction being executed and t_count, irq,
// nmi and sched are live; the other registers are as at the last sync.
#include "core/z80.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "bridge/trs_imp_exp.h"
#include "bridge/trs_printer.h"
#include "bridge/trs_uart.h"
#include "core/main.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/trs_script.h"
#include "debugger/dis.h"
#include "display/trs_events.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "state/trs_state_save.h"

z80_state_struct z80_state;
int trs_continuous = 0;
std::uint64_t last_t_count = 0;
std::uint64_t z80_instructions = 0;
z80_port_in_func z80_port_in_hook = nullptr;
z80_port_out_func z80_port_out_hook = nullptr;

namespace {

constexpr unsigned SF = SIGN_MASK;
constexpr unsigned ZF = ZERO_MASK;
constexpr unsigned YF = UNDOC5_MASK;
constexpr unsigned HF = HALF_CARRY_MASK;
constexpr unsigned XF = UNDOC3_MASK;
constexpr unsigned PF = OVERFLOW_MASK;
constexpr unsigned NF = SUBTRACT_MASK;
constexpr unsigned CF = CARRY_MASK;

struct FlagTables {
  std::uint8_t sz53[256];   // S, Z and bits 5 and 3 of a result
  std::uint8_t sz53p[256];  // the same with P/V = even parity
  std::uint8_t inc[256];    // INC flags by the new value, C excluded
  std::uint8_t dec[256];    // DEC flags by the new value, C excluded
};

constexpr FlagTables make_flag_tables() {
  FlagTables t{};
  for (unsigned v = 0; v < 256; ++v) {
    const unsigned sz53 = (v & (SF | YF | XF)) | (v == 0 ? ZF : 0);
    t.sz53[v] = static_cast<std::uint8_t>(sz53);
    t.sz53p[v] = static_cast<std::uint8_t>(sz53 | (parity_table[v] ? PF : 0));
    t.inc[v] = static_cast<std::uint8_t>(sz53 | ((v & 0x0F) == 0 ? HF : 0) | (v == 0x80 ? PF : 0));
    t.dec[v] =
        static_cast<std::uint8_t>(sz53 | NF | ((v & 0x0F) == 0x0F ? HF : 0) | (v == 0x7F ? PF : 0));
  }
  return t;
}

constexpr FlagTables flags = make_flag_tables();

// F after an 8-bit addition a + b (+ carry) whose full sum is r. The half
// carry and overflow come from the same bits the half_carry_table and
// sign_carry_overflow_table look at: each result bit is a ^ b ^ carry in.
inline unsigned add_flags(unsigned a, unsigned b, unsigned r) {
  return flags.sz53[r & 0xFF] | ((r >> 8) & CF) | ((a ^ b ^ r) & HF) |
         ((((a ^ ~b) & (a ^ r)) >> 5) & PF);
}

// F after an 8-bit subtraction a - b (- carry) whose full difference is r.
inline unsigned sub_flags(unsigned a, unsigned b, unsigned r) {
  return flags.sz53[r & 0xFF] | ((r >> 8) & CF) | NF | ((a ^ b ^ r) & HF) |
         ((((a ^ b) & (a ^ r)) >> 5) & PF);
}

// CP: the subtraction's flags, but bits 5 and 3 come from the operand.
inline unsigned cp_flags(unsigned a, unsigned b) {
  return (sub_flags(a, b, a - b) & ~(YF | XF)) | (b & (YF | XF));
}

// ADD HL/IX/IY,rr: S, Z and P/V kept.
inline unsigned add_word_flags(unsigned f, unsigned a, unsigned b, unsigned r) {
  return (f & (SF | ZF | PF)) | ((r >> 16) & CF) | (((a ^ b ^ r) >> 8) & HF) |
         ((r >> 8) & (YF | XF));
}

inline unsigned adc_word_flags(unsigned a, unsigned b, unsigned r) {
  return ((r >> 16) & CF) | ((r >> 8) & (SF | YF | XF)) | (((a ^ b ^ r) >> 8) & HF) |
         ((((a ^ ~b) & (a ^ r)) >> 13) & PF) | ((r & 0xFFFF) == 0 ? ZF : 0);
}

inline unsigned sbc_word_flags(unsigned a, unsigned b, unsigned r) {
  return ((r >> 16) & CF) | NF | ((r >> 8) & (SF | YF | XF)) | (((a ^ b ^ r) >> 8) & HF) |
         ((((a ^ b) & (a ^ r)) >> 13) & PF) | ((r & 0xFFFF) == 0 ? ZF : 0);
}

// The CB rotates and shifts by y (RLC RRC RL RR SLA SRA SLL SRL); F gets
// S, Z, parity, bits 5 and 3 of the result and the bit shifted out.
inline unsigned rotate(unsigned y, unsigned v, unsigned& f) {
  unsigned r, c;
  switch (y & 7) {
    case 0: r = ((v << 1) | (v >> 7)) & 0xFF, c = v >> 7; break;
    case 1: r = ((v >> 1) | (v << 7)) & 0xFF, c = v & 1; break;
    case 2: r = ((v << 1) | (f & CF)) & 0xFF, c = v >> 7; break;
    case 3: r = (v >> 1) | ((f & CF) << 7), c = v & 1; break;
    case 4: r = (v << 1) & 0xFF, c = v >> 7; break;
    case 5: r = (v >> 1) | (v & 0x80), c = v & 1; break;
    case 6: r = ((v << 1) | 1) & 0xFF, c = v >> 7; break;
    default: r = v >> 1, c = v & 1; break;
  }
  f = flags.sz53p[r] | c;
  return r;
}

// BIT y: bits 5 and 3 come from `undoc` (the tested register, the byte
// read, or 0 for the (HL) and documented (IX+d) forms).
inline unsigned bit_flags(unsigned f, unsigned y, unsigned v, unsigned undoc) {
  const unsigned bit = v & (1u << y);
  return (f & CF) | HF | (bit ? (bit & SF) : (ZF | PF)) | (undoc & (YF | XF));
}

// DAA as an adjustment of A and F.
inline void daa_step(unsigned& a, unsigned& f) {
  const unsigned lo = a & 0x0F;
  if (!(f & NF)) {
    unsigned v = a;
    unsigned h = f & HF;
    if ((f & HF) || lo > 9) {
      v += 6;
      h = lo > 9 ? HF : 0;
    }
    unsigned c = f & CF;
    if (c || (v & 0x1F0) > 0x90) {
      v += 0x60;
      if (v > 0xFF) c = CF;
    }
    a = v & 0xFF;
    f = flags.sz53p[a] | h | c;
  } else {
    const unsigned c = (f & CF) || a > 0x99 ? CF : 0;
    unsigned h = f & HF;
    if ((f & HF) || lo > 9) {
      a = (a - 6) & 0xFF;
      h = (h && lo < 6) ? HF : 0;
    }
    if (c) a = (a - 0x60) & 0xFF;
    f = flags.sz53p[a] | h | c | NF;
  }
}

// Where the running slice ends: its count, and the earlier of that and the
// end of the timer period, which a change of the clock or the heartbeat
// moves while the slice runs (z80_slice_recompute). Within a slice t_count
// only grows; the period's end in either direction (a state load may move
// t_count back) is looked at when the slice starts.
std::uint64_t slice_limit = UINT64_MAX;
std::uint64_t slice_end = 0;

// The distance counts in either direction, since loading a state may move
// t_count back.
bool period_due() {
  const std::uint64_t now = z80_state.t_count;
  const std::uint64_t ahead = now - last_t_count;
  return ahead >= cycles_per_timer &&
         (static_cast<std::int64_t>(ahead) >= 0 || last_t_count - now >= cycles_per_timer);
}

// Kept out of the processor loop, whose registers it would take: why the
// slice ends here (Z80_SLICE_PERIOD, Z80_SLICE_COUNT), or -1 when it goes on
// (the clock changed the period's end).
[[gnu::noinline, gnu::cold]] int slice_ended() {
  if (period_due()) return Z80_SLICE_PERIOD;
  if (z80_state.t_count >= slice_limit) return Z80_SLICE_COUNT;
  z80_slice_recompute();
  return -1;
}

// The host's turn between two slices, once per timer period: its events
// (hot keys and menus included) and the pause, then the pacing and the
// heartbeat.
void host_poll() {
  // The host-side devices first: neither ever waits.
  trs_uart_poll();
  trs_printer_poll();
  trs_host_input.events(0);
  while (trs_paused) trs_host_input.events(1);
  trs_timer_sync_with_host();
  // The next period starts where this one was due, so the T-states the last
  // instruction ran past it count towards the next one; only a distance of
  // a whole period or more (a state load, a long wait) starts afresh.
  last_t_count += cycles_per_timer;
  if (z80_state.t_count - last_t_count >= cycles_per_timer) last_t_count = z80_state.t_count;
}

void unsupported_ed(unsigned pc, unsigned op) {
  disassemble((pc - 2) & 0xFFFF);
  error("unsupported ED instruction: 0x%x", op);
}

void im_not_supported(int mode) {
  error("interrupt in im%d not supported", mode);
}

}  // namespace

// --- Flag routines on z80_state -------------------------------------------

namespace {
inline unsigned f_of() {
  return z80_state.af.byte.low;
}
inline void set_f(unsigned f) {
  z80_state.af.byte.low = static_cast<std::uint8_t>(f);
}
}  // namespace

void do_add_flags(int a, int b, int result) {
  set_f(add_flags(a & 0xFF, b & 0xFF, static_cast<unsigned>(result) & 0x1FF));
}
void do_sub_flags(int a, int b, int result) {
  set_f(sub_flags(a & 0xFF, b & 0xFF, static_cast<unsigned>(result) & 0x1FF));
}
void do_add_word_flags(int a, int b, int result) {
  set_f(add_word_flags(f_of(), a & 0xFFFF, b & 0xFFFF, static_cast<unsigned>(result) & 0x1FFFF));
}
void do_adc_byte(int value) {
  const unsigned a = z80_state.af.byte.high, v = value & 0xFF;
  const unsigned r = a + v + (f_of() & CF);
  set_f(add_flags(a, v, r));
  z80_state.af.byte.high = static_cast<std::uint8_t>(r);
}
void do_sbc_byte(int value) {
  const unsigned a = z80_state.af.byte.high, v = value & 0xFF;
  const unsigned r = a - v - (f_of() & CF);
  set_f(sub_flags(a, v, r));
  z80_state.af.byte.high = static_cast<std::uint8_t>(r);
}
void do_adc_word(int value) {
  const unsigned hl = z80_state.hl.word, v = value & 0xFFFF;
  const unsigned r = hl + v + (f_of() & CF);
  set_f(adc_word_flags(hl, v, r));
  z80_state.hl.word = static_cast<std::uint16_t>(r);
}
void do_sbc_word(int value) {
  const unsigned hl = z80_state.hl.word, v = value & 0xFFFF;
  const unsigned r = hl - v - (f_of() & CF);
  set_f(sbc_word_flags(hl, v, r));
  z80_state.hl.word = static_cast<std::uint16_t>(r);
}
void do_cp(int value) {
  set_f(cp_flags(z80_state.af.byte.high, value & 0xFF));
}
void do_flags_inc_byte(int value) {
  set_f((f_of() & CF) | flags.inc[value & 0xFF]);
}
void do_flags_dec_byte(int value) {
  set_f((f_of() & CF) | flags.dec[value & 0xFF]);
}

namespace {
int rotate_state(unsigned y, int value) {
  unsigned f = f_of();
  const unsigned r = rotate(y, value & 0xFF, f);
  set_f(f);
  return static_cast<int>(r);
}
}  // namespace

int rlc_byte(int value) {
  return rotate_state(0, value);
}
int rrc_byte(int value) {
  return rotate_state(1, value);
}
int rl_byte(int value) {
  return rotate_state(2, value);
}
int rr_byte(int value) {
  return rotate_state(3, value);
}
int sla_byte(int value) {
  return rotate_state(4, value);
}
int sra_byte(int value) {
  return rotate_state(5, value);
}
int srl_byte(int value) {
  return rotate_state(7, value);
}

// --- Reset and state file ---------------------------------------------------

void z80_reset() {
  z80_state.pc.word = 0;
  z80_state.sp.word = 0xFFFF;
  z80_state.af.word = 0xFFFF;
  z80_state.i = 0;
  z80_state.r = 0;
  z80_state.r7 = 0;
  z80_state.iff1 = 0;
  z80_state.iff2 = 0;
  z80_state.interrupt_mode = 0;
  z80_state.irq = 0;
  z80_state.nmi = 0;
  z80_state.sched = 0;
}

namespace {

void z80_fields(state_io& io) {
  wordregister* const words[] = {&z80_state.af,       &z80_state.bc,       &z80_state.de,
                                 &z80_state.hl,       &z80_state.ix,       &z80_state.iy,
                                 &z80_state.sp,       &z80_state.pc,       &z80_state.af_prime,
                                 &z80_state.bc_prime, &z80_state.de_prime, &z80_state.hl_prime};
  for (wordregister* w : words) state_field(io, "register", &w->word);
  state_field(io, "i", &z80_state.i);
  state_field(io, "r", &z80_state.r);
  const int r7 = state_field(io, "r7", &z80_state.r7);
  state_check(io, (r7 & 0x7F) == 0, "r7");
  state_field(io, "iff1", &z80_state.iff1, 1, {0, 1});
  state_field(io, "iff2", &z80_state.iff2, 1, {0, 1});
  state_field(io, "interrupt_mode", &z80_state.interrupt_mode, 1, {0, 2});
  state_field(io, "irq", &z80_state.irq, 1, {0, 1});
  state_field(io, "nmi", &z80_state.nmi, 1, {0, 1});
  state_field(io, "nmi_seen", &z80_state.nmi_seen, 1, {0, 1});
  state_field(io, "t_count", &z80_state.t_count);
  // The timer period and the disk delays are whole T-state counts taken
  // from the clock; the turbo period divides by it.
  state_field(io, "clockMHz", &z80_state.clockMHz, 0.1, 1000.0);
  state_field(io, "sched", &z80_state.sched);
  state_field(io, "last_t_count", &last_t_count);
}

}  // namespace

const state_section trs_z80_state = {"processor", z80_fields, nullptr, nullptr};

// --- The run loop ---------------------------------------------------------------

void z80_slice_recompute() {
  // Anything else the loop must look at after an instruction: a stop, an
  // interrupt line, a scheduled event (due once t_count is past it).
  if (trs_continuous <= 0 || z80_state.nmi || z80_state.irq) {
    slice_end = 0;
    return;
  }
  std::uint64_t end = period_due() ? 0 : std::min(last_t_count + cycles_per_timer, slice_limit);
  if (z80_state.sched) {
    if (static_cast<std::int64_t>(z80_state.sched - z80_state.t_count) < 0) {
      end = 0;
    } else if (z80_state.sched + 1 != 0) {
      end = std::min(end, z80_state.sched + 1);
    }
  }
  slice_end = end;
}

int z80_run(int continuous) {
  trs_continuous = continuous;
  for (;;) {
    const int end = z80_run_slice(UINT64_MAX);
    if (end == Z80_SLICE_TRAP) return 1;
    if (end != Z80_SLICE_PERIOD) return 0;
    host_poll();
  }
}

// --- A slice ------------------------------------------------------------------

// Flattened: every helper, and the memory map's inline accessors, are
// compiled into the one loop. Every opcode case sets t; the compiler cannot
// see that the switch covers all 256 values of a byte.
#pragma GCC diagnostic push
#if !defined(__clang__)  // clang has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace {

// flat: memory[0..0xFFFF] as the whole address space, with no map and no
// device, for the benchmark that measures what the map costs.
template <bool flat>
[[gnu::flatten]] int run_slice(std::uint64_t tstates) {
  int result = Z80_SLICE_STOP;
  std::uint64_t executed = 0;
  slice_limit =
      z80_state.t_count + tstates < z80_state.t_count ? UINT64_MAX : z80_state.t_count + tstates;

  // The hot registers. 8-bit values and 16-bit pairs live in unsigned ints
  // that always hold a value in range.
  unsigned a, f, bc, de, hl, ix, iy, sp, pc, r;
  // t_count, written back before every call out of the loop.
  std::uint64_t now;

  // After a call out of the loop: the registers, the clock, and where the
  // loop must look next (the call may have raised a line, scheduled an
  // event or stopped the run).
  auto load = [&]() {
    now = z80_state.t_count;
    z80_slice_recompute();
    a = z80_state.af.byte.high;
    f = z80_state.af.byte.low;
    bc = z80_state.bc.word;
    de = z80_state.de.word;
    hl = z80_state.hl.word;
    ix = z80_state.ix.word;
    iy = z80_state.iy.word;
    sp = z80_state.sp.word;
    pc = z80_state.pc.word;
    r = z80_state.r;
  };
  auto store = [&]() {
    z80_state.t_count = now;
    z80_state.af.word = static_cast<std::uint16_t>((a << 8) | f);
    z80_state.bc.word = static_cast<std::uint16_t>(bc);
    z80_state.de.word = static_cast<std::uint16_t>(de);
    z80_state.hl.word = static_cast<std::uint16_t>(hl);
    z80_state.ix.word = static_cast<std::uint16_t>(ix);
    z80_state.iy.word = static_cast<std::uint16_t>(iy);
    z80_state.sp.word = static_cast<std::uint16_t>(sp);
    z80_state.pc.word = static_cast<std::uint16_t>(pc);
    z80_state.r = static_cast<std::uint8_t>(r);
  };

  // The memory map: a page in the tables is plain storage; any other
  // access reaches a device, which sees t_count and may change what the
  // loop looks at.
  auto rd = [&](unsigned address) -> unsigned {
    if constexpr (flat) return memory[address & 0xFFFF];
    const std::uint8_t* page = mem_read_page[(address >> 8) & 0xFF];
    if (page) [[likely]]
      return page[address & 0xFF];
    z80_state.t_count = now;
    const unsigned v = static_cast<unsigned>(mem_read_slow(static_cast<int>(address)));
    now = z80_state.t_count;
    z80_slice_recompute();
    return v;
  };
  auto wr = [&](unsigned address, unsigned v) {
    if constexpr (flat) {
      memory[address & 0xFFFF] = static_cast<std::uint8_t>(v);
      return;
    }
    std::uint8_t* page = mem_write_page[(address >> 8) & 0xFF];
    if (page) [[likely]] {
      page[address & 0xFF] = static_cast<std::uint8_t>(v);
      return;
    }
    z80_state.t_count = now;
    mem_write_slow(static_cast<int>(address), static_cast<int>(v & 0xFF));
    now = z80_state.t_count;
    z80_slice_recompute();
  };
  // Low byte first; the second address wraps at 0xFFFF.
  auto rd16 = [&, rd](unsigned address) -> unsigned {
    if constexpr (flat) return memory[address & 0xFFFF] | (memory[(address + 1) & 0xFFFF] << 8);
    const std::uint8_t* page = mem_read_page[(address >> 8) & 0xFF];
    if (page && (address & 0xFF) != 0xFF) [[likely]]
      return page[address & 0xFF] | (page[(address & 0xFF) + 1] << 8);
    const unsigned low = rd(address);
    return low | (rd((address + 1) & 0xFFFF) << 8);
  };
  auto wr16 = [&, wr](unsigned address, unsigned v) {
    if constexpr (flat) {
      wr(address, v & 0xFF);
      wr((address + 1) & 0xFFFF, (v >> 8) & 0xFF);
      return;
    }
    std::uint8_t* page = mem_write_page[(address >> 8) & 0xFF];
    if (page && (address & 0xFF) != 0xFF) [[likely]] {
      page[address & 0xFF] = static_cast<std::uint8_t>(v);
      page[(address & 0xFF) + 1] = static_cast<std::uint8_t>(v >> 8);
      return;
    }
    wr(address, v & 0xFF);
    wr((address + 1) & 0xFFFF, (v >> 8) & 0xFF);
  };

  auto fetch8 = [&, rd]() -> unsigned {
    const unsigned v = rd(pc);
    pc = (pc + 1) & 0xFFFF;
    return v;
  };
  auto fetch16 = [&, rd16]() -> unsigned {
    const unsigned v = rd16(pc);
    pc = (pc + 2) & 0xFFFF;
    return v;
  };
  // The signed displacement of an indexed operand, as an unsigned addend.
  auto disp = [&, fetch8]() -> unsigned {
    return static_cast<unsigned>(static_cast<int>(static_cast<std::int8_t>(fetch8())));
  };
  auto jr = [&, disp]() { pc = (pc + disp() + 1) & 0xFFFF; };
  auto push = [&, wr16](unsigned v) {
    sp = (sp - 2) & 0xFFFF;
    wr16(sp, v);
  };
  auto pop = [&, rd16]() -> unsigned {
    const unsigned v = rd16(sp);
    sp = (sp + 2) & 0xFFFF;
    return v;
  };

  auto add8 = [&](unsigned v) {
    const unsigned s = a + v;
    f = add_flags(a, v, s);
    a = s & 0xFF;
  };
  auto adc8 = [&](unsigned v) {
    const unsigned s = a + v + (f & CF);
    f = add_flags(a, v, s);
    a = s & 0xFF;
  };
  auto sub8 = [&](unsigned v) {
    const unsigned s = a - v;
    f = sub_flags(a, v, s);
    a = s & 0xFF;
  };
  auto sbc8 = [&](unsigned v) {
    const unsigned s = a - v - (f & CF);
    f = sub_flags(a, v, s);
    a = s & 0xFF;
  };
  auto and8 = [&](unsigned v) {
    a &= v;
    f = flags.sz53p[a] | HF;
  };
  auto xor8 = [&](unsigned v) {
    a ^= v;
    f = flags.sz53p[a];
  };
  auto or8 = [&](unsigned v) {
    a |= v;
    f = flags.sz53p[a];
  };
  auto cp8 = [&](unsigned v) { f = cp_flags(a, v); };
  auto inc8 = [&](unsigned v) -> unsigned {
    v = (v + 1) & 0xFF;
    f = (f & CF) | flags.inc[v];
    return v;
  };
  auto dec8 = [&](unsigned v) -> unsigned {
    v = (v - 1) & 0xFF;
    f = (f & CF) | flags.dec[v];
    return v;
  };
  auto add16 = [&](unsigned x, unsigned v) -> unsigned {
    const unsigned s = x + v;
    f = add_word_flags(f, x, v, s);
    return s & 0xFFFF;
  };
  auto daa = [&]() { daa_step(a, f); };
  auto ex_af = [&]() {
    const unsigned v = z80_state.af_prime.word;
    z80_state.af_prime.word = static_cast<std::uint16_t>((a << 8) | f);
    a = v >> 8;
    f = v & 0xFF;
  };
  auto exx = [&]() {
    unsigned v = z80_state.bc_prime.word;
    z80_state.bc_prime.word = static_cast<std::uint16_t>(bc);
    bc = v;
    v = z80_state.de_prime.word;
    z80_state.de_prime.word = static_cast<std::uint16_t>(de);
    de = v;
    v = z80_state.hl_prime.word;
    z80_state.hl_prime.word = static_cast<std::uint16_t>(hl);
    hl = v;
  };
  // Port accesses may reach devices that look at or change the register
  // file (the cassette polls the host, which may run the menus).
  auto port_in = [&, load, store](unsigned address) -> unsigned {
    store();
    const int v = z80_port_in_hook ? z80_port_in_hook(static_cast<int>(address))
                                   : z80_in(static_cast<int>(address & 0xFF));
    load();
    return static_cast<unsigned>(v) & 0xFF;
  };
  auto port_out = [&, load, store](unsigned address, unsigned v) {
    store();
    if (z80_port_out_hook) {
      z80_port_out_hook(static_cast<int>(address), static_cast<int>(v));
    } else {
      z80_out(static_cast<int>(address & 0xFF), static_cast<int>(v));
    }
    load();
  };
  // HALT repeats itself until an interrupt is taken; the Genie III s
  // resets instead.
  auto halt = [&, load, store](unsigned& op) {
    if (genie3s) {
      store();
      trs_reset(0);
      load();
      op = 0;  // not a HALT for interrupt acceptance: the PC was reset
    } else {
      pc = (pc - 1) & 0xFFFF;
    }
  };
  // The emulator traps see and change the register file.
  auto trap = [&, load, store](void (*routine)()) {
    store();
    routine();
    load();
  };

  // One iteration of LDI/LDD (dir +1 / -1).
  auto ldx = [&, rd, wr](unsigned dir) {
    const unsigned v = rd(hl);
    wr(de, v);
    hl = (hl + dir) & 0xFFFF;
    de = (de + dir) & 0xFFFF;
    bc = (bc - 1) & 0xFFFF;
    const unsigned n = v + a;
    f = (f & (SF | ZF | CF)) | (bc ? PF : 0) | (n & XF) | ((n << 4) & YF);
  };
  // One iteration of CPI/CPD.
  auto cpx = [&, rd](unsigned dir) {
    const unsigned v = rd(hl);
    const unsigned d = a - v;
    hl = (hl + dir) & 0xFFFF;
    bc = (bc - 1) & 0xFFFF;
    const unsigned h = (a ^ v ^ d) & HF;
    const unsigned n = d - (h ? 1 : 0);
    f = (f & CF) | NF | h | (flags.sz53[d & 0xFF] & (SF | ZF)) | (bc ? PF : 0) | (n & XF) |
        ((n << 4) & YF);
  };
  // One iteration of INI/IND: the port address is BC before B counts down.
  auto inx = [&, wr, port_in](unsigned dir) {
    const unsigned v = port_in(bc);
    wr(hl, v);
    hl = (hl + dir) & 0xFFFF;
    bc = (bc - 0x100) & 0xFFFF;
    f = (f & ~(ZF | NF)) | NF | ((bc >> 8) ? 0 : ZF);
  };
  // One iteration of OUTI/OUTD: B counts down before the port is driven.
  auto outx = [&, rd, port_out](unsigned dir) {
    const unsigned v = rd(hl);
    bc = (bc - 0x100) & 0xFFFF;
    port_out(bc, v);
    hl = (hl + dir) & 0xFFFF;
    f = (f & ~(ZF | NF)) | NF | ((bc >> 8) ? 0 : ZF);
  };
  // IN r,(C): S, Z and parity from the value; C and bits 5 and 3 kept.
  auto in_with_flags = [&, port_in]() -> unsigned {
    const unsigned v = port_in(bc);
    f = (f & (CF | YF | XF)) | (flags.sz53p[v] & (SF | ZF | PF));
    return v;
  };

  // 0xCB group: t returned.
  auto do_cb = [&, rd, wr, fetch8]() -> unsigned {
    const unsigned op = fetch8();
    r = r + 1;
    const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    unsigned v;
    switch (z) {
      case 0: v = bc >> 8; break;
      case 1: v = bc & 0xFF; break;
      case 2: v = de >> 8; break;
      case 3: v = de & 0xFF; break;
      case 4: v = hl >> 8; break;
      case 5: v = hl & 0xFF; break;
      case 6: v = rd(hl); break;
      default: v = a; break;
    }
    switch (x) {
      case 0: v = rotate(y, v, f); break;
      case 1: f = bit_flags(f, y, v, z == 6 ? 0 : v); return z == 6 ? 12 : 8;
      case 2: v &= ~(1u << y); break;
      default: v |= 1u << y; break;
    }
    switch (z) {
      case 0: bc = (bc & 0x00FF) | (v << 8); break;
      case 1: bc = (bc & 0xFF00) | v; break;
      case 2: de = (de & 0x00FF) | (v << 8); break;
      case 3: de = (de & 0xFF00) | v; break;
      case 4: hl = (hl & 0x00FF) | (v << 8); break;
      case 5: hl = (hl & 0xFF00) | v; break;
      case 6: wr(hl, v); return 15;
      default: a = v; break;
    }
    return 8;
  };

  // DD CB d op / FD CB d op on the index register value xy.
  auto do_xy_cb = [&, rd, wr, fetch8, disp](unsigned xy) -> unsigned {
    const unsigned ea = (xy + disp()) & 0xFFFF;
    const unsigned op = fetch8();
    const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    unsigned v = rd(ea);
    switch (x) {
      case 0: v = rotate(y, v, f); break;
      case 1: f = bit_flags(f, y, v, z == 6 ? 0 : v); return 20;
      case 2: v &= ~(1u << y); break;
      default: v |= 1u << y; break;
    }
    wr(ea, v);
    switch (z) {
      case 0: bc = (bc & 0x00FF) | (v << 8); break;
      case 1: bc = (bc & 0xFF00) | v; break;
      case 2: de = (de & 0x00FF) | (v << 8); break;
      case 3: de = (de & 0xFF00) | v; break;
      case 4: hl = (hl & 0x00FF) | (v << 8); break;
      case 5: hl = (hl & 0xFF00) | v; break;
      case 6: break;
      default: a = v; break;
    }
    return 23;
  };

  // 0xDD and 0xFD groups on the index register xy (IX or IY): the
  // instructions that use HL, H, L or (HL) act on xy, its halves XYH and
  // XYL or (xy+d); any other second byte makes the prefix a 4-T-state
  // no-operation and is then fetched again as an instruction.
  auto do_index = [&, rd, wr, rd16, wr16, fetch8, fetch16, disp, push, pop, add8, adc8, sub8, sbc8,
                   and8, xor8, or8, cp8, inc8, dec8, add16, do_xy_cb](unsigned& xy) -> unsigned {
    const unsigned op = fetch8();
    r = r + 1;
    unsigned t;
    switch (op) {
      case 0x09:  // ADD XY,BC
        xy = add16(xy, bc);
        t = 15;
        break;
      case 0x19:  // ADD XY,DE
        xy = add16(xy, de);
        t = 15;
        break;
      case 0x21:  // LD XY,nn
        xy = fetch16();
        t = 14;
        break;
      case 0x22:  // LD (nn),XY
        wr16(fetch16(), xy);
        t = 20;
        break;
      case 0x23:  // INC XY
        xy = (xy + 1) & 0xFFFF;
        t = 10;
        break;
      case 0x24:  // INC XYH
        xy = (xy & 0x00FF) | (inc8(xy >> 8) << 8);
        t = 8;
        break;
      case 0x25:  // DEC XYH
        xy = (xy & 0x00FF) | (dec8(xy >> 8) << 8);
        t = 8;
        break;
      case 0x26:  // LD XYH,n
        xy = (xy & 0x00FF) | (fetch8() << 8);
        t = 11;
        break;
      case 0x29:  // ADD XY,XY
        xy = add16(xy, xy);
        t = 15;
        break;
      case 0x2A:  // LD XY,(nn)
        xy = rd16(fetch16());
        t = 20;
        break;
      case 0x2B:  // DEC XY
        xy = (xy - 1) & 0xFFFF;
        t = 10;
        break;
      case 0x2C:  // INC XYL
        xy = (xy & 0xFF00) | inc8(xy & 0xFF);
        t = 8;
        break;
      case 0x2D:  // DEC XYL
        xy = (xy & 0xFF00) | dec8(xy & 0xFF);
        t = 8;
        break;
      case 0x2E:  // LD XYL,n
        xy = (xy & 0xFF00) | fetch8();
        t = 11;
        break;
      case 0x34:  // INC (XY+d)
      {
        const unsigned ea = (xy + disp()) & 0xFFFF;
        wr(ea, inc8(rd(ea)));
      }
        t = 23;
        break;
      case 0x35:  // DEC (XY+d)
      {
        const unsigned ea = (xy + disp()) & 0xFFFF;
        wr(ea, dec8(rd(ea)));
      }
        t = 23;
        break;
      case 0x36:  // LD (XY+d),n
      {
        const unsigned ea = (xy + disp()) & 0xFFFF;
        wr(ea, fetch8());
      }
        t = 19;
        break;
      case 0x39:  // ADD XY,SP
        xy = add16(xy, sp);
        t = 15;
        break;
      case 0x44:  // LD B,XYH
        bc = (bc & 0x00FF) | ((xy >> 8) << 8);
        t = 8;
        break;
      case 0x45:  // LD B,XYL
        bc = (bc & 0x00FF) | ((xy & 0xFF) << 8);
        t = 8;
        break;
      case 0x46:  // LD B,(XY+d)
        bc = (bc & 0x00FF) | (rd((xy + disp()) & 0xFFFF) << 8);
        t = 19;
        break;
      case 0x4C:  // LD C,XYH
        bc = (bc & 0xFF00) | (xy >> 8);
        t = 8;
        break;
      case 0x4D:  // LD C,XYL
        bc = (bc & 0xFF00) | (xy & 0xFF);
        t = 8;
        break;
      case 0x4E:  // LD C,(XY+d)
        bc = (bc & 0xFF00) | rd((xy + disp()) & 0xFFFF);
        t = 19;
        break;
      case 0x54:  // LD D,XYH
        de = (de & 0x00FF) | ((xy >> 8) << 8);
        t = 8;
        break;
      case 0x55:  // LD D,XYL
        de = (de & 0x00FF) | ((xy & 0xFF) << 8);
        t = 8;
        break;
      case 0x56:  // LD D,(XY+d)
        de = (de & 0x00FF) | (rd((xy + disp()) & 0xFFFF) << 8);
        t = 19;
        break;
      case 0x5C:  // LD E,XYH
        de = (de & 0xFF00) | (xy >> 8);
        t = 8;
        break;
      case 0x5D:  // LD E,XYL
        de = (de & 0xFF00) | (xy & 0xFF);
        t = 8;
        break;
      case 0x5E:  // LD E,(XY+d)
        de = (de & 0xFF00) | rd((xy + disp()) & 0xFFFF);
        t = 19;
        break;
      case 0x60:  // LD XYH,B
        xy = (xy & 0x00FF) | ((bc >> 8) << 8);
        t = 8;
        break;
      case 0x61:  // LD XYH,C
        xy = (xy & 0x00FF) | ((bc & 0xFF) << 8);
        t = 8;
        break;
      case 0x62:  // LD XYH,D
        xy = (xy & 0x00FF) | ((de >> 8) << 8);
        t = 8;
        break;
      case 0x63:  // LD XYH,E
        xy = (xy & 0x00FF) | ((de & 0xFF) << 8);
        t = 8;
        break;
      case 0x64:  // LD XYH,XYH
        t = 8;
        break;
      case 0x65:  // LD XYH,XYL
        xy = (xy & 0x00FF) | ((xy & 0xFF) << 8);
        t = 8;
        break;
      case 0x66:  // LD H,(XY+d)
        hl = (hl & 0x00FF) | (rd((xy + disp()) & 0xFFFF) << 8);
        t = 19;
        break;
      case 0x67:  // LD XYH,A
        xy = (xy & 0x00FF) | (a << 8);
        t = 8;
        break;
      case 0x68:  // LD XYL,B
        xy = (xy & 0xFF00) | (bc >> 8);
        t = 8;
        break;
      case 0x69:  // LD XYL,C
        xy = (xy & 0xFF00) | (bc & 0xFF);
        t = 8;
        break;
      case 0x6A:  // LD XYL,D
        xy = (xy & 0xFF00) | (de >> 8);
        t = 8;
        break;
      case 0x6B:  // LD XYL,E
        xy = (xy & 0xFF00) | (de & 0xFF);
        t = 8;
        break;
      case 0x6C:  // LD XYL,XYH
        xy = (xy & 0xFF00) | (xy >> 8);
        t = 8;
        break;
      case 0x6D:  // LD XYL,XYL
        t = 8;
        break;
      case 0x6E:  // LD L,(XY+d)
        hl = (hl & 0xFF00) | rd((xy + disp()) & 0xFFFF);
        t = 19;
        break;
      case 0x6F:  // LD XYL,A
        xy = (xy & 0xFF00) | a;
        t = 8;
        break;
      case 0x70:  // LD (XY+d),B
        wr((xy + disp()) & 0xFFFF, (bc >> 8));
        t = 19;
        break;
      case 0x71:  // LD (XY+d),C
        wr((xy + disp()) & 0xFFFF, (bc & 0xFF));
        t = 19;
        break;
      case 0x72:  // LD (XY+d),D
        wr((xy + disp()) & 0xFFFF, (de >> 8));
        t = 19;
        break;
      case 0x73:  // LD (XY+d),E
        wr((xy + disp()) & 0xFFFF, (de & 0xFF));
        t = 19;
        break;
      case 0x74:  // LD (XY+d),H
        wr((xy + disp()) & 0xFFFF, (hl >> 8));
        t = 19;
        break;
      case 0x75:  // LD (XY+d),L
        wr((xy + disp()) & 0xFFFF, (hl & 0xFF));
        t = 19;
        break;
      case 0x77:  // LD (XY+d),A
        wr((xy + disp()) & 0xFFFF, a);
        t = 19;
        break;
      case 0x7C:  // LD A,XYH
        a = (xy >> 8);
        t = 8;
        break;
      case 0x7D:  // LD A,XYL
        a = (xy & 0xFF);
        t = 8;
        break;
      case 0x7E:  // LD A,(XY+d)
        a = rd((xy + disp()) & 0xFFFF);
        t = 19;
        break;
      case 0x84:  // ADD A,XYH
        add8(xy >> 8);
        t = 8;
        break;
      case 0x85:  // ADD A,XYL
        add8(xy & 0xFF);
        t = 8;
        break;
      case 0x86:  // ADD A,(XY+d)
        add8(rd((xy + disp()) & 0xFFFF));
        t = 19;
        break;
      case 0x8C:  // ADC A,XYH
        adc8(xy >> 8);
        t = 8;
        break;
      case 0x8D:  // ADC A,XYL
        adc8(xy & 0xFF);
        t = 8;
        break;
      case 0x8E:  // ADC A,(XY+d)
        adc8(rd((xy + disp()) & 0xFFFF));
        t = 19;
        break;
      case 0x94:  // SUB XYH
        sub8(xy >> 8);
        t = 8;
        break;
      case 0x95:  // SUB XYL
        sub8(xy & 0xFF);
        t = 8;
        break;
      case 0x96:  // SUB (XY+d)
        sub8(rd((xy + disp()) & 0xFFFF));
        t = 19;
        break;
      case 0x9C:  // SBC A,XYH
        sbc8(xy >> 8);
        t = 8;
        break;
      case 0x9D:  // SBC A,XYL
        sbc8(xy & 0xFF);
        t = 8;
        break;
      case 0x9E:  // SBC A,(XY+d)
        sbc8(rd((xy + disp()) & 0xFFFF));
        t = 19;
        break;
      case 0xA4:  // AND XYH
        and8(xy >> 8);
        t = 8;
        break;
      case 0xA5:  // AND XYL
        and8(xy & 0xFF);
        t = 8;
        break;
      case 0xA6:  // AND (XY+d)
        and8(rd((xy + disp()) & 0xFFFF));
        t = 19;
        break;
      case 0xAC:  // XOR XYH
        xor8(xy >> 8);
        t = 8;
        break;
      case 0xAD:  // XOR XYL
        xor8(xy & 0xFF);
        t = 8;
        break;
      case 0xAE:  // XOR (XY+d)
        xor8(rd((xy + disp()) & 0xFFFF));
        t = 19;
        break;
      case 0xB4:  // OR XYH
        or8(xy >> 8);
        t = 8;
        break;
      case 0xB5:  // OR XYL
        or8(xy & 0xFF);
        t = 8;
        break;
      case 0xB6:  // OR (XY+d)
        or8(rd((xy + disp()) & 0xFFFF));
        t = 19;
        break;
      case 0xBC:  // CP XYH
        cp8(xy >> 8);
        t = 8;
        break;
      case 0xBD:  // CP XYL
        cp8(xy & 0xFF);
        t = 8;
        break;
      case 0xBE:  // CP (XY+d)
        cp8(rd((xy + disp()) & 0xFFFF));
        t = 19;
        break;
      case 0xE1:  // POP XY
        xy = pop();
        t = 14;
        break;
      case 0xE3:  // EX (SP),XY
      {
        const unsigned v = rd16(sp);
        wr16(sp, xy);
        xy = v;
      }
        t = 23;
        break;
      case 0xE5:  // PUSH XY
        push(xy);
        t = 15;
        break;
      case 0xE9:  // JP (XY)
        pc = xy;
        t = 8;
        break;
      case 0xF9:  // LD SP,XY
        sp = xy;
        t = 10;
        break;

      case 0xCB:  // XY CB d op
        t = do_xy_cb(xy);
        break;
      default:
        pc = (pc - 1) & 0xFFFF;
        r = r - 1;
        --executed;  // counted with the instruction it prefixes
        t = 4;
        break;
    }
    return t;
  };

  // 0xED group: extended instructions, block instructions and the
  // emulator's trap instructions.
  auto do_ed = [&, load, store, rd, wr, rd16, wr16, fetch8, fetch16, pop, sub8, port_out, trap, ldx,
                cpx, inx, outx, in_with_flags]() -> unsigned {
    const unsigned op = fetch8();
    r = r + 1;
    switch (op) {
      case 0x40: bc = (bc & 0x00FF) | (in_with_flags() << 8); return 11;  // IN B,(C)
      case 0x48: bc = (bc & 0xFF00) | in_with_flags(); return 11;         // IN C,(C)
      case 0x50: de = (de & 0x00FF) | (in_with_flags() << 8); return 11;  // IN D,(C)
      case 0x58: de = (de & 0xFF00) | in_with_flags(); return 11;         // IN E,(C)
      case 0x60: hl = (hl & 0x00FF) | (in_with_flags() << 8); return 11;  // IN H,(C)
      case 0x68: hl = (hl & 0xFF00) | in_with_flags(); return 11;         // IN L,(C)
      case 0x70: in_with_flags(); return 11;                              // IN F,(C)
      case 0x78: a = in_with_flags(); return 11;                          // IN A,(C)

      case 0x41: port_out(bc, bc >> 8); return 12;    // OUT (C),B
      case 0x49: port_out(bc, bc & 0xFF); return 12;  // OUT (C),C
      case 0x51: port_out(bc, de >> 8); return 12;    // OUT (C),D
      case 0x59: port_out(bc, de & 0xFF); return 12;  // OUT (C),E
      case 0x61: port_out(bc, hl >> 8); return 12;    // OUT (C),H
      case 0x69: port_out(bc, hl & 0xFF); return 12;  // OUT (C),L
      case 0x71: port_out(bc, 0); return 12;          // OUT (C),0
      case 0x79: port_out(bc, a); return 12;          // OUT (C),A

      case 0x42:    // SBC HL,BC
      case 0x52:    // SBC HL,DE
      case 0x62:    // SBC HL,HL
      case 0x72: {  // SBC HL,SP
        const unsigned v = op == 0x42 ? bc : op == 0x52 ? de : op == 0x62 ? hl : sp;
        const unsigned s = hl - v - (f & CF);
        f = sbc_word_flags(hl, v, s);
        hl = s & 0xFFFF;
        return 15;
      }
      case 0x4A:    // ADC HL,BC
      case 0x5A:    // ADC HL,DE
      case 0x6A:    // ADC HL,HL
      case 0x7A: {  // ADC HL,SP
        const unsigned v = op == 0x4A ? bc : op == 0x5A ? de : op == 0x6A ? hl : sp;
        const unsigned s = hl + v + (f & CF);
        f = adc_word_flags(hl, v, s);
        hl = s & 0xFFFF;
        return 15;
      }

      case 0x43: wr16(fetch16(), bc); return 20;   // LD (nn),BC
      case 0x53: wr16(fetch16(), de); return 20;   // LD (nn),DE
      case 0x63: wr16(fetch16(), hl); return 20;   // LD (nn),HL
      case 0x73: wr16(fetch16(), sp); return 20;   // LD (nn),SP
      case 0x4B: bc = rd16(fetch16()); return 20;  // LD BC,(nn)
      case 0x5B: de = rd16(fetch16()); return 20;  // LD DE,(nn)
      case 0x6B: hl = rd16(fetch16()); return 20;  // LD HL,(nn)
      case 0x7B: sp = rd16(fetch16()); return 20;  // LD SP,(nn)

      case 0x44:
      case 0x4C:
      case 0x54:
      case 0x5C:
      case 0x64:
      case 0x6C:
      case 0x74:
      case 0x7C: {  // NEG
        const unsigned v = a;
        a = 0;
        sub8(v);
        return 8;
      }

      case 0x45:
      case 0x55:
      case 0x65:
      case 0x75:  // RETN
      case 0x4D:
      case 0x5D:
      case 0x6D:
      case 0x7D:  // RETI
        pc = pop();
        z80_state.iff1 = z80_state.iff2;
        return 14;

      case 0x46:
      case 0x66: z80_state.interrupt_mode = 0; return 8;  // IM 0
      case 0x56:
      case 0x76: z80_state.interrupt_mode = 1; return 8;  // IM 1
      case 0x5E:
      case 0x7E: z80_state.interrupt_mode = 2; return 8;  // IM 2

      case 0x47: z80_state.i = static_cast<std::uint8_t>(a); return 9;  // LD I,A
      case 0x4F:                                                        // LD R,A
        r = a;
        z80_state.r7 = static_cast<std::uint8_t>(a & 0x80);
        return 9;
      case 0x57:  // LD A,I
        a = z80_state.i;
        f = (f & CF) | flags.sz53[a] | (z80_state.iff2 ? PF : 0);
        return 9;
      case 0x5F:  // LD A,R
        a = (r & 0x7F) | z80_state.r7;
        f = (f & CF) | flags.sz53[a] | (z80_state.iff2 ? PF : 0);
        return 9;

      case 0x67: {  // RRD
        const unsigned v = rd(hl);
        wr(hl, ((a << 4) | (v >> 4)) & 0xFF);
        a = (a & 0xF0) | (v & 0x0F);
        f = (f & CF) | flags.sz53p[a];
        return 18;
      }
      case 0x6F: {  // RLD
        const unsigned v = rd(hl);
        wr(hl, ((v << 4) | (a & 0x0F)) & 0xFF);
        a = (a & 0xF0) | (v >> 4);
        f = (f & CF) | flags.sz53p[a];
        return 18;
      }

      case 0xA0: ldx(1); return 16;       // LDI
      case 0xA8: ldx(0xFFFF); return 16;  // LDD
      case 0xB0:                          // LDIR
      case 0xB8:                          // LDDR
        ldx(op == 0xB0 ? 1 : 0xFFFF);
        if (bc == 0) return 16;
        pc = (pc - 2) & 0xFFFF;
        return 21;
      case 0xA1: cpx(1); return 16;       // CPI
      case 0xA9: cpx(0xFFFF); return 16;  // CPD
      case 0xB1:                          // CPIR
      case 0xB9:                          // CPDR
        cpx(op == 0xB1 ? 1 : 0xFFFF);
        if (bc == 0 || (f & ZF)) return 16;
        pc = (pc - 2) & 0xFFFF;
        return 21;
      case 0xA2: inx(1); return 15;       // INI
      case 0xAA: inx(0xFFFF); return 15;  // IND
      case 0xB2:                          // INIR
      case 0xBA:                          // INDR
        inx(op == 0xB2 ? 1 : 0xFFFF);
        if ((bc >> 8) == 0) return 15;
        pc = (pc - 2) & 0xFFFF;
        return 20;
      case 0xA3: outx(1); return 15;       // OUTI
      case 0xAB: outx(0xFFFF); return 15;  // OUTD
      case 0xB3:                           // OTIR
      case 0xBB:                           // OTDR
        outx(op == 0xB3 ? 1 : 0xFFFF);
        if ((bc >> 8) == 0) return 15;
        pc = (pc - 2) & 0xFFFF;
        return 20;

      // Emulator traps: no T-states.
      case 0x28: trap(do_emt_system); return 0;
      case 0x29: trap(do_emt_mouse); return 0;
      case 0x2A: trap(do_emt_getddir); return 0;
      case 0x2B: trap(do_emt_setddir); return 0;
      case 0x2E:  // turbo switch
        store();
        timer_overclock = (a >> 2) & 1;
        trs_timer_mode(timer_overclock);
        load();
        return 0;
      case 0x2F:  // debugger trap
        if (trs_continuous > 0) trs_continuous = 0;
        slice_end = 0;
        result = Z80_SLICE_TRAP;
        return 0;
      case 0x30: trap(do_emt_open); return 0;
      case 0x31: trap(do_emt_close); return 0;
      case 0x32: trap(do_emt_read); return 0;
      case 0x33: trap(do_emt_write); return 0;
      case 0x34: trap(do_emt_lseek); return 0;
      case 0x35: trap(do_emt_strerror); return 0;
      case 0x36: trap(do_emt_time); return 0;
      case 0x37: trap(do_emt_opendir); return 0;
      case 0x38: trap(do_emt_closedir); return 0;
      case 0x39: trap(do_emt_readdir); return 0;
      case 0x3A: trap(do_emt_chdir); return 0;
      case 0x3B: trap(do_emt_getcwd); return 0;
      case 0x3C: trap(do_emt_misc); return 0;
      case 0x3D: trap(do_emt_ftruncate); return 0;
      case 0x3E: trap(do_emt_opendisk); return 0;
      case 0x3F: trap(do_emt_closedisk); return 0;
      case 0xF6:  // leave the emulator, with the status in A for a script
        store();
        trs_guest_exit(z80_state.af.byte.high);
        load();
        return 0;

      default:
        store();
        unsupported_ed(pc, op);
        load();
        return 4;
    }
  };

  // Interrupt acceptance after an instruction whose main opcode was op.
  auto accept = [&, load, store, push](unsigned op) {
    if (z80_state.nmi && !z80_state.nmi_seen) {
      if (op == 0x76) pc = (pc + 1) & 0xFFFF;
      push(pc);
      r = r + 1;
      now += 11;
      z80_state.iff1 = 0;
      pc = 0x0066;
      z80_state.nmi_seen = 1;
      if (trs_model == 1) {
        // The Model I's only NMI source is the reset button, which lets go
        // when taken.
        store();
        trs_reset_button_interrupt(0);
        load();
      }
    } else if (z80_state.irq && z80_state.iff1 && op != 0xFB) {
      if (op == 0x76) pc = (pc + 1) & 0xFFFF;
      push(pc);
      r = r + 1;
      z80_state.iff1 = z80_state.iff2 = 0;
      switch (z80_state.interrupt_mode) {
        case 1:
          pc = 0x0038;
          now += 13;
          break;
        case 0:
          im_not_supported(0);
          now += 13;
          break;
        default:
          im_not_supported(2);
          now += 19;
          break;
      }
    }
  };

  load();
  // The slice ends where the timer period does (the host's turn comes
  // before the next instruction) or when its T-states are spent; both are
  // looked at before the first instruction too.
  if (now >= slice_end) {
    const int end = slice_ended();
    if (end >= 0) return end;
  }
  unsigned op, t;
  // The next instruction's opcode, as the processor fetches it.
  auto fetch_op = [&, fetch8]() -> unsigned {
    z80_state.pc.word = static_cast<std::uint16_t>(pc);
    op = fetch8();
    r = r + 1;
    return op;
  };
#if PELION_Z80_THREADED
  // Each instruction ends with its own jump to the next one: index 256 is
  // the look at what is due.
  auto next_op = [&, fetch_op]() -> unsigned {
    ++executed;
    now += t;
    if (now >= slice_end) [[unlikely]]
      return 256;
    return fetch_op();
  };
  // clang-format off
  static const void* const op_table[257] = {
      &&op_0x00, &&op_0x01, &&op_0x02, &&op_0x03,
      &&op_0x04, &&op_0x05, &&op_0x06, &&op_0x07,
      &&op_0x08, &&op_0x09, &&op_0x0A, &&op_0x0B,
      &&op_0x0C, &&op_0x0D, &&op_0x0E, &&op_0x0F,
      &&op_0x10, &&op_0x11, &&op_0x12, &&op_0x13,
      &&op_0x14, &&op_0x15, &&op_0x16, &&op_0x17,
      &&op_0x18, &&op_0x19, &&op_0x1A, &&op_0x1B,
      &&op_0x1C, &&op_0x1D, &&op_0x1E, &&op_0x1F,
      &&op_0x20, &&op_0x21, &&op_0x22, &&op_0x23,
      &&op_0x24, &&op_0x25, &&op_0x26, &&op_0x27,
      &&op_0x28, &&op_0x29, &&op_0x2A, &&op_0x2B,
      &&op_0x2C, &&op_0x2D, &&op_0x2E, &&op_0x2F,
      &&op_0x30, &&op_0x31, &&op_0x32, &&op_0x33,
      &&op_0x34, &&op_0x35, &&op_0x36, &&op_0x37,
      &&op_0x38, &&op_0x39, &&op_0x3A, &&op_0x3B,
      &&op_0x3C, &&op_0x3D, &&op_0x3E, &&op_0x3F,
      &&op_0x40, &&op_0x41, &&op_0x42, &&op_0x43,
      &&op_0x44, &&op_0x45, &&op_0x46, &&op_0x47,
      &&op_0x48, &&op_0x49, &&op_0x4A, &&op_0x4B,
      &&op_0x4C, &&op_0x4D, &&op_0x4E, &&op_0x4F,
      &&op_0x50, &&op_0x51, &&op_0x52, &&op_0x53,
      &&op_0x54, &&op_0x55, &&op_0x56, &&op_0x57,
      &&op_0x58, &&op_0x59, &&op_0x5A, &&op_0x5B,
      &&op_0x5C, &&op_0x5D, &&op_0x5E, &&op_0x5F,
      &&op_0x60, &&op_0x61, &&op_0x62, &&op_0x63,
      &&op_0x64, &&op_0x65, &&op_0x66, &&op_0x67,
      &&op_0x68, &&op_0x69, &&op_0x6A, &&op_0x6B,
      &&op_0x6C, &&op_0x6D, &&op_0x6E, &&op_0x6F,
      &&op_0x70, &&op_0x71, &&op_0x72, &&op_0x73,
      &&op_0x74, &&op_0x75, &&op_0x76, &&op_0x77,
      &&op_0x78, &&op_0x79, &&op_0x7A, &&op_0x7B,
      &&op_0x7C, &&op_0x7D, &&op_0x7E, &&op_0x7F,
      &&op_0x80, &&op_0x81, &&op_0x82, &&op_0x83,
      &&op_0x84, &&op_0x85, &&op_0x86, &&op_0x87,
      &&op_0x88, &&op_0x89, &&op_0x8A, &&op_0x8B,
      &&op_0x8C, &&op_0x8D, &&op_0x8E, &&op_0x8F,
      &&op_0x90, &&op_0x91, &&op_0x92, &&op_0x93,
      &&op_0x94, &&op_0x95, &&op_0x96, &&op_0x97,
      &&op_0x98, &&op_0x99, &&op_0x9A, &&op_0x9B,
      &&op_0x9C, &&op_0x9D, &&op_0x9E, &&op_0x9F,
      &&op_0xA0, &&op_0xA1, &&op_0xA2, &&op_0xA3,
      &&op_0xA4, &&op_0xA5, &&op_0xA6, &&op_0xA7,
      &&op_0xA8, &&op_0xA9, &&op_0xAA, &&op_0xAB,
      &&op_0xAC, &&op_0xAD, &&op_0xAE, &&op_0xAF,
      &&op_0xB0, &&op_0xB1, &&op_0xB2, &&op_0xB3,
      &&op_0xB4, &&op_0xB5, &&op_0xB6, &&op_0xB7,
      &&op_0xB8, &&op_0xB9, &&op_0xBA, &&op_0xBB,
      &&op_0xBC, &&op_0xBD, &&op_0xBE, &&op_0xBF,
      &&op_0xC0, &&op_0xC1, &&op_0xC2, &&op_0xC3,
      &&op_0xC4, &&op_0xC5, &&op_0xC6, &&op_0xC7,
      &&op_0xC8, &&op_0xC9, &&op_0xCA, &&op_0xCB,
      &&op_0xCC, &&op_0xCD, &&op_0xCE, &&op_0xCF,
      &&op_0xD0, &&op_0xD1, &&op_0xD2, &&op_0xD3,
      &&op_0xD4, &&op_0xD5, &&op_0xD6, &&op_0xD7,
      &&op_0xD8, &&op_0xD9, &&op_0xDA, &&op_0xDB,
      &&op_0xDC, &&op_0xDD, &&op_0xDE, &&op_0xDF,
      &&op_0xE0, &&op_0xE1, &&op_0xE2, &&op_0xE3,
      &&op_0xE4, &&op_0xE5, &&op_0xE6, &&op_0xE7,
      &&op_0xE8, &&op_0xE9, &&op_0xEA, &&op_0xEB,
      &&op_0xEC, &&op_0xED, &&op_0xEE, &&op_0xEF,
      &&op_0xF0, &&op_0xF1, &&op_0xF2, &&op_0xF3,
      &&op_0xF4, &&op_0xF5, &&op_0xF6, &&op_0xF7,
      &&op_0xF8, &&op_0xF9, &&op_0xFA, &&op_0xFB,
      &&op_0xFC, &&op_0xFD, &&op_0xFE, &&op_0xFF,
      &&slow};
  // clang-format on
#define Z80_OP(n) op_##n:
#define Z80_NEXT goto* op_table[next_op()]
  goto* op_table[fetch_op()];
#else
#define Z80_OP(n) case n:
#define Z80_NEXT break
  for (;;) {
    switch (fetch_op()) {
#endif
  Z80_OP(0x00)  // NOP
  t = 4;
  Z80_NEXT;
  Z80_OP(0x01)  // LD BC,nn
  bc = fetch16();
  t = 10;
  Z80_NEXT;
  Z80_OP(0x02)  // LD (BC),A
  wr(bc, a);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x03)  // INC BC
  bc = (bc + 1) & 0xFFFF;
  t = 6;
  Z80_NEXT;
  Z80_OP(0x04)  // INC B
  bc = (bc & 0x00FF) | (inc8(bc >> 8) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x05)  // DEC B
  bc = (bc & 0x00FF) | (dec8(bc >> 8) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x06)  // LD B,n
  bc = (bc & 0x00FF) | (fetch8() << 8);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x07)  // RLCA
  a = ((a << 1) | (a >> 7)) & 0xFF;
  f = (f & (SF | ZF | PF)) | (a & (YF | XF | CF));
  t = 4;
  Z80_NEXT;
  Z80_OP(0x08)  // EX AF,AF'
  ex_af();
  t = 4;
  Z80_NEXT;
  Z80_OP(0x09)  // ADD HL,BC
  hl = add16(hl, bc);
  t = 11;
  Z80_NEXT;
  Z80_OP(0x0A)  // LD A,(BC)
  a = rd(bc);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x0B)  // DEC BC
  bc = (bc - 1) & 0xFFFF;
  t = 6;
  Z80_NEXT;
  Z80_OP(0x0C)  // INC C
  bc = (bc & 0xFF00) | inc8(bc & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x0D)  // DEC C
  bc = (bc & 0xFF00) | dec8(bc & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x0E)  // LD C,n
  bc = (bc & 0xFF00) | fetch8();
  t = 7;
  Z80_NEXT;
  Z80_OP(0x0F)  // RRCA
  f = (f & (SF | ZF | PF)) | (a & CF);
  a = ((a >> 1) | (a << 7)) & 0xFF;
  f |= a & (YF | XF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x10)  // DJNZ e
  bc = (bc - 0x100) & 0xFFFF;
  if (bc >> 8) {
    jr();
    t = 13;
  } else {
    pc = (pc + 1) & 0xFFFF;
    t = 8;
  }
  Z80_NEXT;
  Z80_OP(0x11)  // LD DE,nn
  de = fetch16();
  t = 10;
  Z80_NEXT;
  Z80_OP(0x12)  // LD (DE),A
  wr(de, a);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x13)  // INC DE
  de = (de + 1) & 0xFFFF;
  t = 6;
  Z80_NEXT;
  Z80_OP(0x14)  // INC D
  de = (de & 0x00FF) | (inc8(de >> 8) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x15)  // DEC D
  de = (de & 0x00FF) | (dec8(de >> 8) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x16)  // LD D,n
  de = (de & 0x00FF) | (fetch8() << 8);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x17)  // RLA
  {
    const unsigned v = ((a << 1) | (f & CF)) & 0xFF;
    f = (f & (SF | ZF | PF)) | (v & (YF | XF)) | (a >> 7);
    a = v;
  }
  t = 4;
  Z80_NEXT;
  Z80_OP(0x18)  // JR e
  jr();
  t = 12;
  Z80_NEXT;
  Z80_OP(0x19)  // ADD HL,DE
  hl = add16(hl, de);
  t = 11;
  Z80_NEXT;
  Z80_OP(0x1A)  // LD A,(DE)
  a = rd(de);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x1B)  // DEC DE
  de = (de - 1) & 0xFFFF;
  t = 6;
  Z80_NEXT;
  Z80_OP(0x1C)  // INC E
  de = (de & 0xFF00) | inc8(de & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x1D)  // DEC E
  de = (de & 0xFF00) | dec8(de & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x1E)  // LD E,n
  de = (de & 0xFF00) | fetch8();
  t = 7;
  Z80_NEXT;
  Z80_OP(0x1F)  // RRA
  {
    const unsigned v = (a >> 1) | ((f & CF) << 7);
    f = (f & (SF | ZF | PF)) | (v & (YF | XF)) | (a & CF);
    a = v;
  }
  t = 4;
  Z80_NEXT;
  Z80_OP(0x20)  // JR NZ,e
  if (!(f & ZF)) {
    jr();
    t = 12;
  } else {
    pc = (pc + 1) & 0xFFFF;
    t = 7;
  }
  Z80_NEXT;
  Z80_OP(0x21)  // LD HL,nn
  hl = fetch16();
  t = 10;
  Z80_NEXT;
  Z80_OP(0x22)  // LD (nn),HL
  wr16(fetch16(), hl);
  t = 16;
  Z80_NEXT;
  Z80_OP(0x23)  // INC HL
  hl = (hl + 1) & 0xFFFF;
  t = 6;
  Z80_NEXT;
  Z80_OP(0x24)  // INC H
  hl = (hl & 0x00FF) | (inc8(hl >> 8) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x25)  // DEC H
  hl = (hl & 0x00FF) | (dec8(hl >> 8) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x26)  // LD H,n
  hl = (hl & 0x00FF) | (fetch8() << 8);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x27)  // DAA
  daa();
  t = 4;
  Z80_NEXT;
  Z80_OP(0x28)  // JR Z,e
  if ((f & ZF)) {
    jr();
    t = 12;
  } else {
    pc = (pc + 1) & 0xFFFF;
    t = 7;
  }
  Z80_NEXT;
  Z80_OP(0x29)  // ADD HL,HL
  hl = add16(hl, hl);
  t = 11;
  Z80_NEXT;
  Z80_OP(0x2A)  // LD HL,(nn)
  hl = rd16(fetch16());
  t = 16;
  Z80_NEXT;
  Z80_OP(0x2B)  // DEC HL
  hl = (hl - 1) & 0xFFFF;
  t = 6;
  Z80_NEXT;
  Z80_OP(0x2C)  // INC L
  hl = (hl & 0xFF00) | inc8(hl & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x2D)  // DEC L
  hl = (hl & 0xFF00) | dec8(hl & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x2E)  // LD L,n
  hl = (hl & 0xFF00) | fetch8();
  t = 7;
  Z80_NEXT;
  Z80_OP(0x2F)  // CPL
  a ^= 0xFF;
  f = (f & (SF | ZF | PF | CF)) | HF | NF | (a & (YF | XF));
  t = 4;
  Z80_NEXT;
  Z80_OP(0x30)  // JR NC,e
  if (!(f & CF)) {
    jr();
    t = 12;
  } else {
    pc = (pc + 1) & 0xFFFF;
    t = 7;
  }
  Z80_NEXT;
  Z80_OP(0x31)  // LD SP,nn
  sp = fetch16();
  t = 10;
  Z80_NEXT;
  Z80_OP(0x32)  // LD (nn),A
  wr(fetch16(), a);
  t = 13;
  Z80_NEXT;
  Z80_OP(0x33)  // INC SP
  sp = (sp + 1) & 0xFFFF;
  t = 6;
  Z80_NEXT;
  Z80_OP(0x34)  // INC (HL)
  wr(hl, inc8(rd(hl)));
  t = 11;
  Z80_NEXT;
  Z80_OP(0x35)  // DEC (HL)
  wr(hl, dec8(rd(hl)));
  t = 11;
  Z80_NEXT;
  Z80_OP(0x36)  // LD (HL),n
  wr(hl, fetch8());
  t = 10;
  Z80_NEXT;
  Z80_OP(0x37)  // SCF
  f = (f & (SF | ZF | PF)) | CF | (a & (YF | XF));
  t = 4;
  Z80_NEXT;
  Z80_OP(0x38)  // JR C,e
  if ((f & CF)) {
    jr();
    t = 12;
  } else {
    pc = (pc + 1) & 0xFFFF;
    t = 7;
  }
  Z80_NEXT;
  Z80_OP(0x39)  // ADD HL,SP
  hl = add16(hl, sp);
  t = 11;
  Z80_NEXT;
  Z80_OP(0x3A)  // LD A,(nn)
  a = rd(fetch16());
  t = 13;
  Z80_NEXT;
  Z80_OP(0x3B)  // DEC SP
  sp = (sp - 1) & 0xFFFF;
  t = 6;
  Z80_NEXT;
  Z80_OP(0x3C)  // INC A
  a = inc8(a);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x3D)  // DEC A
  a = dec8(a);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x3E)  // LD A,n
  a = fetch8();
  t = 7;
  Z80_NEXT;
  Z80_OP(0x3F)  // CCF
  f = (f & (SF | ZF | PF)) | ((f & CF) << 4) | ((f & CF) ^ CF) | (a & (YF | XF));
  t = 4;
  Z80_NEXT;
  Z80_OP(0x40)  // LD B,B
  t = 4;
  Z80_NEXT;
  Z80_OP(0x41)  // LD B,C
  bc = (bc & 0x00FF) | ((bc & 0xFF) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x42)  // LD B,D
  bc = (bc & 0x00FF) | ((de >> 8) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x43)  // LD B,E
  bc = (bc & 0x00FF) | ((de & 0xFF) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x44)  // LD B,H
  bc = (bc & 0x00FF) | ((hl >> 8) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x45)  // LD B,L
  bc = (bc & 0x00FF) | ((hl & 0xFF) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x46)  // LD B,(HL)
  bc = (bc & 0x00FF) | (rd(hl) << 8);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x47)  // LD B,A
  bc = (bc & 0x00FF) | (a << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x48)  // LD C,B
  bc = (bc & 0xFF00) | (bc >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x49)  // LD C,C
  t = 4;
  Z80_NEXT;
  Z80_OP(0x4A)  // LD C,D
  bc = (bc & 0xFF00) | (de >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x4B)  // LD C,E
  bc = (bc & 0xFF00) | (de & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x4C)  // LD C,H
  bc = (bc & 0xFF00) | (hl >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x4D)  // LD C,L
  bc = (bc & 0xFF00) | (hl & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x4E)  // LD C,(HL)
  bc = (bc & 0xFF00) | rd(hl);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x4F)  // LD C,A
  bc = (bc & 0xFF00) | a;
  t = 4;
  Z80_NEXT;
  Z80_OP(0x50)  // LD D,B
  de = (de & 0x00FF) | ((bc >> 8) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x51)  // LD D,C
  de = (de & 0x00FF) | ((bc & 0xFF) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x52)  // LD D,D
  t = 4;
  Z80_NEXT;
  Z80_OP(0x53)  // LD D,E
  de = (de & 0x00FF) | ((de & 0xFF) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x54)  // LD D,H
  de = (de & 0x00FF) | ((hl >> 8) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x55)  // LD D,L
  de = (de & 0x00FF) | ((hl & 0xFF) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x56)  // LD D,(HL)
  de = (de & 0x00FF) | (rd(hl) << 8);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x57)  // LD D,A
  de = (de & 0x00FF) | (a << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x58)  // LD E,B
  de = (de & 0xFF00) | (bc >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x59)  // LD E,C
  de = (de & 0xFF00) | (bc & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x5A)  // LD E,D
  de = (de & 0xFF00) | (de >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x5B)  // LD E,E
  t = 4;
  Z80_NEXT;
  Z80_OP(0x5C)  // LD E,H
  de = (de & 0xFF00) | (hl >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x5D)  // LD E,L
  de = (de & 0xFF00) | (hl & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x5E)  // LD E,(HL)
  de = (de & 0xFF00) | rd(hl);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x5F)  // LD E,A
  de = (de & 0xFF00) | a;
  t = 4;
  Z80_NEXT;
  Z80_OP(0x60)  // LD H,B
  hl = (hl & 0x00FF) | ((bc >> 8) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x61)  // LD H,C
  hl = (hl & 0x00FF) | ((bc & 0xFF) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x62)  // LD H,D
  hl = (hl & 0x00FF) | ((de >> 8) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x63)  // LD H,E
  hl = (hl & 0x00FF) | ((de & 0xFF) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x64)  // LD H,H
  t = 4;
  Z80_NEXT;
  Z80_OP(0x65)  // LD H,L
  hl = (hl & 0x00FF) | ((hl & 0xFF) << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x66)  // LD H,(HL)
  hl = (hl & 0x00FF) | (rd(hl) << 8);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x67)  // LD H,A
  hl = (hl & 0x00FF) | (a << 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x68)  // LD L,B
  hl = (hl & 0xFF00) | (bc >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x69)  // LD L,C
  hl = (hl & 0xFF00) | (bc & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x6A)  // LD L,D
  hl = (hl & 0xFF00) | (de >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x6B)  // LD L,E
  hl = (hl & 0xFF00) | (de & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x6C)  // LD L,H
  hl = (hl & 0xFF00) | (hl >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x6D)  // LD L,L
  t = 4;
  Z80_NEXT;
  Z80_OP(0x6E)  // LD L,(HL)
  hl = (hl & 0xFF00) | rd(hl);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x6F)  // LD L,A
  hl = (hl & 0xFF00) | a;
  t = 4;
  Z80_NEXT;
  Z80_OP(0x70)  // LD (HL),B
  wr(hl, (bc >> 8));
  t = 7;
  Z80_NEXT;
  Z80_OP(0x71)  // LD (HL),C
  wr(hl, (bc & 0xFF));
  t = 7;
  Z80_NEXT;
  Z80_OP(0x72)  // LD (HL),D
  wr(hl, (de >> 8));
  t = 7;
  Z80_NEXT;
  Z80_OP(0x73)  // LD (HL),E
  wr(hl, (de & 0xFF));
  t = 7;
  Z80_NEXT;
  Z80_OP(0x74)  // LD (HL),H
  wr(hl, (hl >> 8));
  t = 7;
  Z80_NEXT;
  Z80_OP(0x75)  // LD (HL),L
  wr(hl, (hl & 0xFF));
  t = 7;
  Z80_NEXT;
  Z80_OP(0x76)  // HALT
  halt(op);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x77)  // LD (HL),A
  wr(hl, a);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x78)  // LD A,B
  a = (bc >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x79)  // LD A,C
  a = (bc & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x7A)  // LD A,D
  a = (de >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x7B)  // LD A,E
  a = (de & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x7C)  // LD A,H
  a = (hl >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x7D)  // LD A,L
  a = (hl & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x7E)  // LD A,(HL)
  a = rd(hl);
  t = 7;
  Z80_NEXT;
  Z80_OP(0x7F)  // LD A,A
  t = 4;
  Z80_NEXT;
  Z80_OP(0x80)  // ADD A,B
  add8(bc >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x81)  // ADD A,C
  add8(bc & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x82)  // ADD A,D
  add8(de >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x83)  // ADD A,E
  add8(de & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x84)  // ADD A,H
  add8(hl >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x85)  // ADD A,L
  add8(hl & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x86)  // ADD A,(HL)
  add8(rd(hl));
  t = 7;
  Z80_NEXT;
  Z80_OP(0x87)  // ADD A,A
  add8(a);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x88)  // ADC A,B
  adc8(bc >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x89)  // ADC A,C
  adc8(bc & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x8A)  // ADC A,D
  adc8(de >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x8B)  // ADC A,E
  adc8(de & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x8C)  // ADC A,H
  adc8(hl >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x8D)  // ADC A,L
  adc8(hl & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x8E)  // ADC A,(HL)
  adc8(rd(hl));
  t = 7;
  Z80_NEXT;
  Z80_OP(0x8F)  // ADC A,A
  adc8(a);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x90)  // SUB B
  sub8(bc >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x91)  // SUB C
  sub8(bc & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x92)  // SUB D
  sub8(de >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x93)  // SUB E
  sub8(de & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x94)  // SUB H
  sub8(hl >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x95)  // SUB L
  sub8(hl & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x96)  // SUB (HL)
  sub8(rd(hl));
  t = 7;
  Z80_NEXT;
  Z80_OP(0x97)  // SUB A
  sub8(a);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x98)  // SBC A,B
  sbc8(bc >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x99)  // SBC A,C
  sbc8(bc & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x9A)  // SBC A,D
  sbc8(de >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x9B)  // SBC A,E
  sbc8(de & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x9C)  // SBC A,H
  sbc8(hl >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x9D)  // SBC A,L
  sbc8(hl & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0x9E)  // SBC A,(HL)
  sbc8(rd(hl));
  t = 7;
  Z80_NEXT;
  Z80_OP(0x9F)  // SBC A,A
  sbc8(a);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xA0)  // AND B
  and8(bc >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xA1)  // AND C
  and8(bc & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xA2)  // AND D
  and8(de >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xA3)  // AND E
  and8(de & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xA4)  // AND H
  and8(hl >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xA5)  // AND L
  and8(hl & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xA6)  // AND (HL)
  and8(rd(hl));
  t = 7;
  Z80_NEXT;
  Z80_OP(0xA7)  // AND A
  and8(a);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xA8)  // XOR B
  xor8(bc >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xA9)  // XOR C
  xor8(bc & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xAA)  // XOR D
  xor8(de >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xAB)  // XOR E
  xor8(de & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xAC)  // XOR H
  xor8(hl >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xAD)  // XOR L
  xor8(hl & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xAE)  // XOR (HL)
  xor8(rd(hl));
  t = 7;
  Z80_NEXT;
  Z80_OP(0xAF)  // XOR A
  xor8(a);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xB0)  // OR B
  or8(bc >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xB1)  // OR C
  or8(bc & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xB2)  // OR D
  or8(de >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xB3)  // OR E
  or8(de & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xB4)  // OR H
  or8(hl >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xB5)  // OR L
  or8(hl & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xB6)  // OR (HL)
  or8(rd(hl));
  t = 7;
  Z80_NEXT;
  Z80_OP(0xB7)  // OR A
  or8(a);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xB8)  // CP B
  cp8(bc >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xB9)  // CP C
  cp8(bc & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xBA)  // CP D
  cp8(de >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xBB)  // CP E
  cp8(de & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xBC)  // CP H
  cp8(hl >> 8);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xBD)  // CP L
  cp8(hl & 0xFF);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xBE)  // CP (HL)
  cp8(rd(hl));
  t = 7;
  Z80_NEXT;
  Z80_OP(0xBF)  // CP A
  cp8(a);
  t = 4;
  Z80_NEXT;
  Z80_OP(0xC0)  // RET NZ
  if (!(f & ZF)) {
    pc = pop();
    t = 11;
  } else {
    t = 5;
  }
  Z80_NEXT;
  Z80_OP(0xC1)  // POP BC
  bc = pop();
  t = 10;
  Z80_NEXT;
  Z80_OP(0xC2)  // JP NZ,nn
  {
    const unsigned nn = fetch16();
    if (!(f & ZF)) pc = nn;
  }
  t = 10;
  Z80_NEXT;
  Z80_OP(0xC3)  // JP nn
  pc = fetch16();
  t = 10;
  Z80_NEXT;
  Z80_OP(0xC4)  // CALL NZ,nn
  {
    const unsigned nn = fetch16();
    if (!(f & ZF)) {
      push(pc);
      pc = nn;
      t = 17;
    } else {
      t = 10;
    }
  }
  Z80_NEXT;
  Z80_OP(0xC5)  // PUSH BC
  push(bc);
  t = 11;
  Z80_NEXT;
  Z80_OP(0xC6)  // ADD A,n
  add8(fetch8());
  t = 7;
  Z80_NEXT;
  Z80_OP(0xC7)  // RST 00H
  push(pc);
  pc = 0x00;
  t = 11;
  Z80_NEXT;
  Z80_OP(0xC8)  // RET Z
  if ((f & ZF)) {
    pc = pop();
    t = 11;
  } else {
    t = 5;
  }
  Z80_NEXT;
  Z80_OP(0xC9)  // RET
  pc = pop();
  t = 10;
  Z80_NEXT;
  Z80_OP(0xCA)  // JP Z,nn
  {
    const unsigned nn = fetch16();
    if ((f & ZF)) pc = nn;
  }
  t = 10;
  Z80_NEXT;
  Z80_OP(0xCC)  // CALL Z,nn
  {
    const unsigned nn = fetch16();
    if ((f & ZF)) {
      push(pc);
      pc = nn;
      t = 17;
    } else {
      t = 10;
    }
  }
  Z80_NEXT;
  Z80_OP(0xCD)  // CALL nn
  {
    const unsigned nn = fetch16();
    push(pc);
    pc = nn;
  }
  t = 17;
  Z80_NEXT;
  Z80_OP(0xCE)  // ADC A,n
  adc8(fetch8());
  t = 7;
  Z80_NEXT;
  Z80_OP(0xCF)  // RST 08H
  push(pc);
  pc = 0x08;
  t = 11;
  Z80_NEXT;
  Z80_OP(0xD0)  // RET NC
  if (!(f & CF)) {
    pc = pop();
    t = 11;
  } else {
    t = 5;
  }
  Z80_NEXT;
  Z80_OP(0xD1)  // POP DE
  de = pop();
  t = 10;
  Z80_NEXT;
  Z80_OP(0xD2)  // JP NC,nn
  {
    const unsigned nn = fetch16();
    if (!(f & CF)) pc = nn;
  }
  t = 10;
  Z80_NEXT;
  Z80_OP(0xD3)  // OUT (n),A
  port_out((a << 8) | fetch8(), a);
  t = 11;
  Z80_NEXT;
  Z80_OP(0xD4)  // CALL NC,nn
  {
    const unsigned nn = fetch16();
    if (!(f & CF)) {
      push(pc);
      pc = nn;
      t = 17;
    } else {
      t = 10;
    }
  }
  Z80_NEXT;
  Z80_OP(0xD5)  // PUSH DE
  push(de);
  t = 11;
  Z80_NEXT;
  Z80_OP(0xD6)  // SUB n
  sub8(fetch8());
  t = 7;
  Z80_NEXT;
  Z80_OP(0xD7)  // RST 10H
  push(pc);
  pc = 0x10;
  t = 11;
  Z80_NEXT;
  Z80_OP(0xD8)  // RET C
  if ((f & CF)) {
    pc = pop();
    t = 11;
  } else {
    t = 5;
  }
  Z80_NEXT;
  Z80_OP(0xD9)  // EXX
  exx();
  t = 4;
  Z80_NEXT;
  Z80_OP(0xDA)  // JP C,nn
  {
    const unsigned nn = fetch16();
    if ((f & CF)) pc = nn;
  }
  t = 10;
  Z80_NEXT;
  Z80_OP(0xDB)  // IN A,(n)
  a = port_in((a << 8) | fetch8());
  t = 10;
  Z80_NEXT;
  Z80_OP(0xDC)  // CALL C,nn
  {
    const unsigned nn = fetch16();
    if ((f & CF)) {
      push(pc);
      pc = nn;
      t = 17;
    } else {
      t = 10;
    }
  }
  Z80_NEXT;
  Z80_OP(0xDE)  // SBC A,n
  sbc8(fetch8());
  t = 7;
  Z80_NEXT;
  Z80_OP(0xDF)  // RST 18H
  push(pc);
  pc = 0x18;
  t = 11;
  Z80_NEXT;
  Z80_OP(0xE0)  // RET PO
  if (!(f & PF)) {
    pc = pop();
    t = 11;
  } else {
    t = 5;
  }
  Z80_NEXT;
  Z80_OP(0xE1)  // POP HL
  hl = pop();
  t = 10;
  Z80_NEXT;
  Z80_OP(0xE2)  // JP PO,nn
  {
    const unsigned nn = fetch16();
    if (!(f & PF)) pc = nn;
  }
  t = 10;
  Z80_NEXT;
  Z80_OP(0xE3)  // EX (SP),HL
  {
    const unsigned v = rd16(sp);
    wr16(sp, hl);
    hl = v;
  }
  t = 19;
  Z80_NEXT;
  Z80_OP(0xE4)  // CALL PO,nn
  {
    const unsigned nn = fetch16();
    if (!(f & PF)) {
      push(pc);
      pc = nn;
      t = 17;
    } else {
      t = 10;
    }
  }
  Z80_NEXT;
  Z80_OP(0xE5)  // PUSH HL
  push(hl);
  t = 11;
  Z80_NEXT;
  Z80_OP(0xE6)  // AND n
  and8(fetch8());
  t = 7;
  Z80_NEXT;
  Z80_OP(0xE7)  // RST 20H
  push(pc);
  pc = 0x20;
  t = 11;
  Z80_NEXT;
  Z80_OP(0xE8)  // RET PE
  if ((f & PF)) {
    pc = pop();
    t = 11;
  } else {
    t = 5;
  }
  Z80_NEXT;
  Z80_OP(0xE9)  // JP (HL)
  pc = hl;
  t = 4;
  Z80_NEXT;
  Z80_OP(0xEA)  // JP PE,nn
  {
    const unsigned nn = fetch16();
    if ((f & PF)) pc = nn;
  }
  t = 10;
  Z80_NEXT;
  Z80_OP(0xEB)  // EX DE,HL
  {
    const unsigned v = de;
    de = hl;
    hl = v;
  }
  t = 4;
  Z80_NEXT;
  Z80_OP(0xEC)  // CALL PE,nn
  {
    const unsigned nn = fetch16();
    if ((f & PF)) {
      push(pc);
      pc = nn;
      t = 17;
    } else {
      t = 10;
    }
  }
  Z80_NEXT;
  Z80_OP(0xEE)  // XOR n
  xor8(fetch8());
  t = 7;
  Z80_NEXT;
  Z80_OP(0xEF)  // RST 28H
  push(pc);
  pc = 0x28;
  t = 11;
  Z80_NEXT;
  Z80_OP(0xF0)  // RET P
  if (!(f & SF)) {
    pc = pop();
    t = 11;
  } else {
    t = 5;
  }
  Z80_NEXT;
  Z80_OP(0xF1)  // POP AF
  {
    const unsigned v = pop();
    a = v >> 8;
    f = v & 0xFF;
  }
  t = 10;
  Z80_NEXT;
  Z80_OP(0xF2)  // JP P,nn
  {
    const unsigned nn = fetch16();
    if (!(f & SF)) pc = nn;
  }
  t = 10;
  Z80_NEXT;
  Z80_OP(0xF3)  // DI
  z80_state.iff1 = z80_state.iff2 = 0;
  t = 4;
  Z80_NEXT;
  Z80_OP(0xF4)  // CALL P,nn
  {
    const unsigned nn = fetch16();
    if (!(f & SF)) {
      push(pc);
      pc = nn;
      t = 17;
    } else {
      t = 10;
    }
  }
  Z80_NEXT;
  Z80_OP(0xF5)  // PUSH AF
  push((a << 8) | f);
  t = 11;
  Z80_NEXT;
  Z80_OP(0xF6)  // OR n
  or8(fetch8());
  t = 7;
  Z80_NEXT;
  Z80_OP(0xF7)  // RST 30H
  push(pc);
  pc = 0x30;
  t = 11;
  Z80_NEXT;
  Z80_OP(0xF8)  // RET M
  if ((f & SF)) {
    pc = pop();
    t = 11;
  } else {
    t = 5;
  }
  Z80_NEXT;
  Z80_OP(0xF9)  // LD SP,HL
  sp = hl;
  t = 6;
  Z80_NEXT;
  Z80_OP(0xFA)  // JP M,nn
  {
    const unsigned nn = fetch16();
    if ((f & SF)) pc = nn;
  }
  t = 10;
  Z80_NEXT;
  Z80_OP(0xFB)  // EI
  z80_state.iff1 = z80_state.iff2 = 1;
  t = 4;
  Z80_NEXT;
  Z80_OP(0xFC)  // CALL M,nn
  {
    const unsigned nn = fetch16();
    if ((f & SF)) {
      push(pc);
      pc = nn;
      t = 17;
    } else {
      t = 10;
    }
  }
  Z80_NEXT;
  Z80_OP(0xFE)  // CP n
  cp8(fetch8());
  t = 7;
  Z80_NEXT;
  Z80_OP(0xFF)  // RST 38H
  push(pc);
  pc = 0x38;
  t = 11;
  Z80_NEXT;

  Z80_OP(0xCB) t = do_cb();
  Z80_NEXT;
  Z80_OP(0xDD) t = do_index(ix);
  Z80_NEXT;
  Z80_OP(0xED) t = do_ed();
  Z80_NEXT;
  Z80_OP(0xFD) t = do_index(iy);
  Z80_NEXT;
#if PELION_Z80_THREADED
slow :
#else
    }
    ++executed;
    now += t;
    if (now >= slice_end) [[unlikely]]
#endif
{
  // One comparison after each instruction: slice_end is the earliest
  // T-state at which anything but the next instruction is due.
  if (z80_state.sched && static_cast<std::int64_t>(z80_state.sched - now) < 0) {
    store();
    trs_do_event();
    load();
  }
  if (trs_continuous <= 0) {
    if (trs_continuous == 0) accept(op);
    goto done;
  }
  if (z80_state.nmi | z80_state.irq) accept(op);
  z80_state.t_count = now;
  const int end = slice_ended();
  if (end >= 0) {
    result = end;
    goto done;
  }
}
#if PELION_Z80_THREADED
  goto* op_table[fetch_op()];
#else
  }
#endif
#undef Z80_OP
#undef Z80_NEXT
done:
  store();
  z80_instructions += executed;
  return result;
}

}  // namespace
#pragma GCC diagnostic pop

bool z80_flat_memory = false;

int z80_run_slice(std::uint64_t tstates) {
  return z80_flat_memory ? run_slice<true>(tstates) : run_slice<false>(tstates);
}
