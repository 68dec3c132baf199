// Unit tests of the processor: flags, the refresh register, interrupt
// acceptance, the prefixes' fall-through, the unsupported-ED report, block
// instructions, traps, the run loop's stops and the state section. Guest
// code is a few bytes written out beside their assembly.
#include "core/z80.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bridge/trs_imp_exp.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/z80_harness.h"
#include "display/trs_events.h"
#include "display/trs_options.h"
#include "state/trs_state_save.h"

namespace {

class Z80 : public ::testing::Test {
 protected:
  void SetUp() override { z80_test_flat_machine(); }
  void TearDown() override {
    z80_port_in_hook = nullptr;
    z80_port_out_hook = nullptr;
    trs_cancel_event();
  }
  void load(int address, const std::vector<std::uint8_t>& bytes) {
    z80_test_poke(address, bytes);
    z80_state.pc.word = static_cast<std::uint16_t>(address);
  }
  // Runs n instructions with interrupt acceptance, returns the T-states.
  std::uint64_t step(int n = 1, int mode = 0) {
    const std::uint64_t t0 = z80_state.t_count;
    for (int i = 0; i < n; ++i) z80_run(mode);
    return z80_state.t_count - t0;
  }
  unsigned a() const { return z80_state.af.byte.high; }
  unsigned f() const { return z80_state.af.byte.low; }
  unsigned pop_word() const { return static_cast<unsigned>(mem_read_word(z80_state.sp.word)); }
};

// --- Arithmetic, flags and timings ------------------------------------------

struct FlagCase {
  friend void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.what; }
  const char* what;
  std::vector<std::uint8_t> code;
  unsigned a_in, f_in;
  int instructions;
  unsigned a_out, f_out;
  std::uint64_t t;
};

class Z80Flags : public Z80, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(Z80Flags, ResultFlagsAndTStates) {
  const FlagCase& c = GetParam();
  load(0x1000, c.code);
  z80_state.af.word = static_cast<std::uint16_t>((c.a_in << 8) | c.f_in);
  const std::uint64_t t = step(c.instructions);
  EXPECT_EQ(a(), c.a_out) << c.what;
  EXPECT_EQ(f(), c.f_out) << c.what;
  EXPECT_EQ(t, c.t) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, Z80Flags,
    ::testing::Values(
        // ADD A,1 (C6 01): S, H and V set, bits 5 and 3 clear.
        FlagCase{"ADD A,1 on 0x7F", {0xC6, 0x01}, 0x7F, 0x00, 1, 0x80, 0x94, 7},
        // SUB 1 (D6 01): H, V, N and bits 5 and 3 set.
        FlagCase{"SUB 1 on 0x80", {0xD6, 0x01}, 0x80, 0x00, 1, 0x7F, 0x3E, 7},
        // CP 28h (FE 28): bits 5 and 3 from the operand, not from 0xD8.
        FlagCase{"CP 0x28 on 0", {0xFE, 0x28}, 0x00, 0x00, 1, 0x00, 0xBB, 7},
        // LD A,15h; ADD A,27h; DAA (3E 15 C6 27 27): 0x42 with H set.
        FlagCase{"DAA after 0x15+0x27", {0x3E, 0x15, 0xC6, 0x27, 0x27}, 0, 0, 3, 0x42, 0x14, 18},
        // LD A,42h; SUB 15h; DAA: 0x27, H cleared, N kept, even parity.
        FlagCase{"DAA after 0x42-0x15", {0x3E, 0x42, 0xD6, 0x15, 0x27}, 0, 0, 3, 0x27, 0x26, 18},
        // ADC A,0 with carry in (CE 00) on 0xFF: 0x00 with Z, H, C.
        FlagCase{"ADC A,0 with carry on 0xFF", {0xCE, 0x00}, 0xFF, 0x01, 1, 0x00, 0x51, 7},
        // SBC A,0 with carry in (DE 00) on 0x00: 0xFF with S, H, N, C and bits 5, 3.
        FlagCase{"SBC A,0 with carry on 0", {0xDE, 0x00}, 0x00, 0x01, 1, 0xFF, 0xBB, 7},
        // AND 0Fh (E6 0F) on 0xF0: 0 with Z, H and even parity.
        FlagCase{"AND 0x0F on 0xF0", {0xE6, 0x0F}, 0xF0, 0xFF, 1, 0x00, 0x54, 7},
        // INC A (3C) on 0x7F: V and H set, carry kept.
        FlagCase{"INC A on 0x7F", {0x3C}, 0x7F, 0x01, 1, 0x80, 0x95, 4},
        // DEC A (3D) on 0x80: V, H, N and bits 5 and 3 (0x7F), carry kept.
        FlagCase{"DEC A on 0x80", {0x3D}, 0x80, 0x00, 1, 0x7F, 0x3E, 4},
        // SCF then CCF (37 3F): H = old C, C inverted, bits 5/3 from A (0x28).
        FlagCase{"SCF, CCF", {0x37, 0x3F}, 0x28, 0xC4, 2, 0x28, 0xFC, 8},
        // CPL (2F) on 0x00: H and N set, bits 5 and 3 from the new A.
        FlagCase{"CPL on 0", {0x2F}, 0x00, 0x00, 1, 0xFF, 0x3A, 4},
        // RLCA (07) on 0x81: C from bit 7, S, Z and P/V kept.
        FlagCase{"RLCA on 0x81", {0x07}, 0x81, 0xC4, 1, 0x03, 0xC5, 4},
        // NEG (ED 44) on 0x80: 0x80 with S, V, N, C.
        FlagCase{"NEG on 0x80", {0xED, 0x44}, 0x80, 0x00, 1, 0x80, 0x87, 8}),
    [](const ::testing::TestParamInfo<FlagCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

// The flag routines other code may share agree with the documented tables
// indexed by the operand and result bits, and with the instructions the
// core executes: ADC A,B and SBC A,B over every A, B and carry in.
TEST_F(Z80, ByteArithmeticMatchesTheTablesForEveryOperand) {
  auto table_flags = [](unsigned x, unsigned y, unsigned s, bool sub) {
    const unsigned h = ((x & 8) >> 1) | ((y & 8) >> 2) | ((s & 8) >> 3);
    const unsigned v = ((x & 0x80) >> 5) | ((y & 0x80) >> 6) | ((s & 0x80) >> 7);
    unsigned fl = sub ? subtract_half_carry_table[h] | subtract_sign_carry_overflow_table[v] | 0x02
                      : half_carry_table[h] | sign_carry_overflow_table[v];
    if ((s & 0xFF) == 0) fl |= 0x40;
    return fl | (s & 0x28);
  };
  // ADC A,B (88); SBC A,B (98)
  for (unsigned sub = 0; sub < 2; ++sub) {
    mem_write(0x2000, sub ? 0x98 : 0x88);
    int bad = 0;
    for (unsigned x = 0; x < 256 && bad < 5; ++x) {
      for (unsigned y = 0; y < 256 && bad < 5; ++y) {
        for (unsigned c = 0; c < 2; ++c) {
          const unsigned s = sub ? x - y - c : x + y + c;
          const unsigned want = table_flags(x, y, s, sub);
          z80_state.af.word = static_cast<std::uint16_t>(c);
          if (sub) {
            do_sub_flags(static_cast<int>(x), static_cast<int>(y), static_cast<int>(s));
          } else {
            do_add_flags(static_cast<int>(x), static_cast<int>(y), static_cast<int>(s));
          }
          const unsigned routine = z80_state.af.byte.low;
          z80_state.af.word = static_cast<std::uint16_t>((x << 8) | c);
          z80_state.bc.byte.high = static_cast<std::uint8_t>(y);
          z80_state.pc.word = 0x2000;
          z80_run(-1);
          const unsigned got = z80_state.af.byte.low;
          if (got != want || routine != want || a() != (s & 0xFF)) {
            ADD_FAILURE() << (sub ? "SBC" : "ADC") << " " << x << "," << y << " c" << c
                          << ": core F " << got << ", routine F " << routine << ", tables " << want;
            ++bad;
          }
        }
      }
    }
  }
}

TEST_F(Z80, ConditionalBranchesCountTakenAndNotTaken) {
  struct Case {
    std::vector<std::uint8_t> code;
    unsigned flags;
    std::uint64_t t;
    unsigned pc;
  };
  const Case cases[] = {
      {{0x20, 0x10}, 0x00, 12, 0x1012},        // JR NZ taken
      {{0x20, 0x10}, 0x40, 7, 0x1002},         // JR NZ not taken
      {{0xC4, 0x00, 0x30}, 0x00, 17, 0x3000},  // CALL NZ taken
      {{0xC4, 0x00, 0x30}, 0x40, 10, 0x1003},  // CALL NZ not taken
      {{0xC8}, 0x40, 11, 0x4000},              // RET Z taken (stack holds 0x4000)
      {{0xC8}, 0x00, 5, 0x1001},               // RET Z not taken
      {{0xE2, 0x00, 0x50}, 0x00, 10, 0x5000},  // JP PO taken
      {{0xE2, 0x00, 0x50}, 0x04, 10, 0x1003},  // JP PO not taken
  };
  for (const Case& c : cases) {
    z80_test_flat_machine();
    load(0x1000, c.code);
    z80_state.sp.word = 0x8000;
    mem_write_word(0x8000, 0x4000);
    z80_state.af.word = static_cast<std::uint16_t>(c.flags);
    EXPECT_EQ(step(), c.t) << "opcode " << static_cast<int>(c.code[0]) << " F " << c.flags;
    EXPECT_EQ(z80_state.pc.word, c.pc) << "opcode " << static_cast<int>(c.code[0]);
  }
  // DJNZ: 13 taken, 8 when B reaches 0.
  z80_test_flat_machine();
  load(0x1000, {0x10, 0xFE});  // DJNZ $
  z80_state.bc.byte.high = 2;
  EXPECT_EQ(step(), 13u);
  EXPECT_EQ(step(), 8u);
  EXPECT_EQ(z80_state.pc.word, 0x1002);
}

// --- Refresh register ------------------------------------------------------------

TEST_F(Z80, LdAREvaluatesSevenCountedBitsAndTheLoadedBitSeven) {
  // LD A,80h; LD R,A; NOP; NOP; NOP; LD A,R
  load(0x1000, {0x3E, 0x80, 0xED, 0x4F, 0x00, 0x00, 0x00, 0xED, 0x5F});
  step(6);
  EXPECT_EQ(a(), 0x85u);
  EXPECT_EQ(z80_state.r7, 0x80);
}

TEST_F(Z80, RefreshCountsEveryOpcodeFetchButNotDisplacements) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> code;
    unsigned r;
  };
  const Case cases[] = {
      {"NOP", {0x00}, 1},
      {"CB prefix", {0xCB, 0x00}, 2},
      {"ED prefix", {0xED, 0x44}, 2},
      {"DD prefix", {0xDD, 0x21, 0x00, 0x00}, 2},
      {"DD CB d op", {0xDD, 0xCB, 0x01, 0x06}, 2},
      {"LD (IX+d),n", {0xDD, 0x36, 0x01, 0x55}, 2},
  };
  for (const Case& c : cases) {
    z80_test_flat_machine();
    load(0x1000, c.code);
    z80_state.ix.word = 0x3000;
    step();
    EXPECT_EQ(z80_state.r, c.r) << c.what;
  }
  // The whole byte counts: 0x7F wraps into bit 7 of r, which LD A,R hides.
  z80_test_flat_machine();
  load(0x1000, {0x00, 0xED, 0x5F});
  z80_state.r = 0x7E;
  step(2);
  EXPECT_EQ(z80_state.r, 0x81);
  EXPECT_EQ(a(), 0x01u);
}

// --- DD/FD prefixes ---------------------------------------------------------------

TEST_F(Z80, IndexPrefixWithoutIndexFormFallsThrough) {
  // DD 00: a 4-T-state no-operation, then NOP.
  load(0x1000, {0xDD, 0x00});
  EXPECT_EQ(step(), 4u);
  EXPECT_EQ(z80_state.pc.word, 0x1001);
  EXPECT_EQ(step(), 4u);
  EXPECT_EQ(z80_state.r, 2);
  // DD FD 21 34 12: the DD falls through, FD 21 is LD IY,1234h.
  z80_test_flat_machine();
  load(0x1000, {0xDD, 0xFD, 0x21, 0x34, 0x12});
  EXPECT_EQ(step(2), 18u);
  EXPECT_EQ(z80_state.iy.word, 0x1234);
  EXPECT_EQ(z80_state.ix.word, 0);
  // An interrupt can be taken between the prefix and what follows it.
  z80_test_flat_machine();
  load(0x1000, {0xDD, 0x00});
  z80_state.sp.word = 0x8000;
  z80_state.iff1 = z80_state.iff2 = 1;
  z80_state.interrupt_mode = 1;
  z80_state.irq = 1;
  step();
  EXPECT_EQ(z80_state.pc.word, 0x0038);
  EXPECT_EQ(pop_word(), 0x1001u);
}

TEST_F(Z80, IndexedLoadsUseHAndLNotTheIndexHalves) {
  // LD IX,3000h; LD H,(IX+5); LD (IX+6),L; LD IXL,7Fh; LD A,IXL
  load(0x1000,
       {0xDD, 0x21, 0x00, 0x30, 0xDD, 0x66, 0x05, 0xDD, 0x75, 0x06, 0xDD, 0x2E, 0x7F, 0xDD, 0x7D});
  mem_write(0x3005, 0xAB);
  z80_state.hl.word = 0x0042;
  EXPECT_EQ(step(5), 14u + 19 + 19 + 11 + 8);
  EXPECT_EQ(z80_state.hl.word, 0xAB42);
  EXPECT_EQ(z80_state.ix.word, 0x307F);
  EXPECT_EQ(mem_read(0x3006), 0x42);
  EXPECT_EQ(a(), 0x7Fu);
  // A negative displacement wraps below 0: LD A,(IY-1) with IY = 0.
  z80_test_flat_machine();
  load(0x1000, {0xFD, 0x7E, 0xFF});
  mem_write(0xFFFF, 0x99);
  step();
  EXPECT_EQ(a(), 0x99u);
}

TEST_F(Z80, IndexedCbRotatesMemoryAndCopiesToTheRegister) {
  // FD CB 05 06: RLC (IY+5); FD CB 05 00: RLC (IY+5),B
  load(0x1000, {0xFD, 0xCB, 0x05, 0x06, 0xFD, 0xCB, 0x05, 0x00});
  z80_state.iy.word = 0x3000;
  mem_write(0x3005, 0x81);
  EXPECT_EQ(step(), 23u);
  EXPECT_EQ(mem_read(0x3005), 0x03);
  EXPECT_EQ(z80_state.bc.byte.high, 0);
  step();
  EXPECT_EQ(mem_read(0x3005), 0x06);
  EXPECT_EQ(z80_state.bc.byte.high, 0x06);
}

TEST_F(Z80, BitFlagBitsFiveAndThreeByOperand) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> code;
    unsigned f;
    std::uint64_t t;
  };
  // Memory at 0x3001 holds 0x28 (bits 5 and 3 set, bit 0 clear).
  const Case cases[] = {
      {"BIT 0,(IX+1) documented", {0xDD, 0xCB, 0x01, 0x46}, 0x54, 20},
      {"BIT 0,(IX+1) z = 7", {0xDD, 0xCB, 0x01, 0x47}, 0x7C, 20},
      {"BIT 0,(HL)", {0xCB, 0x46}, 0x54, 12},
      {"BIT 0,A", {0xCB, 0x47}, 0x7C, 8},
      {"BIT 7,A", {0xCB, 0x7F}, 0x7C, 8},
      {"BIT 5,A", {0xCB, 0x6F}, 0x38, 8},
  };
  for (const Case& c : cases) {
    z80_test_flat_machine();
    load(0x1000, c.code);
    mem_write(0x3001, 0x28);
    z80_state.ix.word = 0x3000;
    z80_state.hl.word = 0x3001;
    z80_state.af.word = 0x2800;
    EXPECT_EQ(step(), c.t) << c.what;
    EXPECT_EQ(f(), c.f) << c.what << ": F " << std::hex << f();
  }
  // With A = 0x80, BIT 7 sets S.
  z80_test_flat_machine();
  load(0x1000, {0xCB, 0x7F});
  z80_state.af.word = 0x8001;
  step();
  EXPECT_EQ(f(), 0x91u);
}

// --- ED group ------------------------------------------------------------------------

TEST_F(Z80, UnsupportedEdIsReportedWithItsDisassemblyAndSkipped) {
  for (unsigned op : {0x77u, 0x4Eu, 0x00u, 0xFFu}) {
    z80_test_flat_machine();
    load(0x1000, {0xED, static_cast<std::uint8_t>(op), 0x00});
    const unsigned before = z80_state.af.word;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::uint64_t t = step();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    char want[64];
    std::snprintf(want, sizeof want, "unsupported ED instruction: 0x%x", op);
    EXPECT_NE(err.find(want), std::string::npos) << err;
    EXPECT_NE(out.find("1000"), std::string::npos) << "disassembly of PC - 2: " << out;
    EXPECT_EQ(t, 4u);
    EXPECT_EQ(z80_state.pc.word, 0x1002);
    EXPECT_EQ(z80_state.af.word, before);
  }
  EXPECT_EQ(z80_state.interrupt_mode, 0) << "ED 4E is not IM 0 here";
}

TEST_F(Z80, BlockMovesAndCompares) {
  // LDIR with BC = 1: one byte, 16 T-states, P/V clear.
  load(0x1000, {0xED, 0xB0});
  z80_state.hl.word = 0x3000;
  z80_state.de.word = 0x4000;
  z80_state.bc.word = 1;
  mem_write(0x3000, 0x5A);
  EXPECT_EQ(step(), 16u);
  EXPECT_EQ(mem_read(0x4000), 0x5A);
  EXPECT_EQ(f() & 0x04, 0u);
  EXPECT_EQ(z80_state.pc.word, 0x1002);

  // LDIR with BC = 0 moves 65536 bytes, one instruction per byte.
  z80_test_flat_machine();
  load(0x1000, {0xED, 0xB0});
  z80_state.hl.word = 0x2000;
  z80_state.de.word = 0x2000;
  z80_state.bc.word = 0;
  std::uint64_t t = 0;
  int n = 0;
  while (z80_state.pc.word == 0x1000 && n < 70000) t += step(), ++n;
  EXPECT_EQ(n, 65536);
  EXPECT_EQ(t, 65535u * 21 + 16);
  EXPECT_EQ(z80_state.bc.word, 0);
  EXPECT_EQ(z80_state.hl.word, 0x2000);

  // CPIR finds 0x42 at the third byte: Z set, P/V set (BC not yet 0).
  z80_test_flat_machine();
  load(0x1000, {0xED, 0xB1});
  z80_test_poke(0x3000, {0x10, 0x20, 0x42, 0x30});
  z80_state.hl.word = 0x3000;
  z80_state.bc.word = 4;
  z80_state.af.word = 0x4200;
  EXPECT_EQ(step(3), 21u + 21 + 16);
  EXPECT_EQ(z80_state.pc.word, 0x1002);
  EXPECT_EQ(z80_state.hl.word, 0x3003);
  EXPECT_EQ(z80_state.bc.word, 1);
  EXPECT_EQ(f() & 0x46, 0x46u);
  // The same search with BC = 3 ends on the match with P/V clear.
  z80_test_flat_machine();
  load(0x1000, {0xED, 0xB1});
  z80_test_poke(0x3000, {0x10, 0x20, 0x42});
  z80_state.hl.word = 0x3000;
  z80_state.bc.word = 3;
  z80_state.af.word = 0x4200;
  step(3);
  EXPECT_EQ(f() & 0x44, 0x40u);
}

std::vector<std::pair<int, int>> port_writes;
int port_reads = 0;
int last_in_address = -1;
void record_out(int address, int value) {
  port_writes.push_back({address, value});
}
int answer_in(int address) {
  ++port_reads;
  last_in_address = address;
  return address & 0xFF ? 0x80 : 0x00;
}

TEST_F(Z80, BlockOutputWithBZeroSends256Bytes) {
  port_writes.clear();
  z80_port_out_hook = record_out;
  load(0x1000, {0xED, 0xB3});  // OTIR
  for (int i = 0; i < 256; ++i) mem_write(0x3000 + i, i);
  z80_state.hl.word = 0x3000;
  z80_state.bc.word = 0x0010;  // B = 0, C = port 0x10
  std::uint64_t t = 0;
  while (z80_state.pc.word == 0x1000 && port_writes.size() < 300) t += step();
  ASSERT_EQ(port_writes.size(), 256u);
  EXPECT_EQ(port_writes[0], std::make_pair(0xFF10, 0));
  EXPECT_EQ(port_writes[255], std::make_pair(0x0010, 255));
  EXPECT_EQ(t, 255u * 20 + 15);
  EXPECT_EQ(f() & 0x42, 0x42u);  // Z and N
}

TEST_F(Z80, InputWithFlagsKeepsCarryAndBitsFiveAndThree) {
  port_reads = 0;
  z80_port_in_hook = answer_in;
  // IN F,(C) (ED 70): only F changes.
  load(0x1000, {0xED, 0x70, 0xED, 0x78});
  z80_state.bc.word = 0x1234;
  z80_state.af.word = 0x5529;  // C and bits 5 and 3 set
  EXPECT_EQ(step(), 11u);
  EXPECT_EQ(a(), 0x55u);
  EXPECT_EQ(f(), 0x29u | 0x80);  // 0x80: S, odd parity
  EXPECT_EQ(z80_state.bc.word, 0x1234);
  // IN A,(C) (ED 78): A = value.
  EXPECT_EQ(step(), 11u);
  EXPECT_EQ(a(), 0x80u);
  EXPECT_EQ(last_in_address, 0x1234);
  // IN A,(0FEh) (DB FE): 10 T-states, one less than the Zilog table; A
  // drives the high half of the address; no flags change.
  load(0x1000, {0xDB, 0xFE});
  z80_state.af.word = 0x1200;
  EXPECT_EQ(step(), 10u);
  EXPECT_EQ(last_in_address, 0x12FE);
  EXPECT_EQ(a(), 0x80u);
  EXPECT_EQ(f(), 0x00u);
  EXPECT_EQ(port_reads, 3);
}

// --- Interrupts ------------------------------------------------------------------------

TEST_F(Z80, InterruptIsTakenOnlyAfterTheInstructionFollowingEi) {
  load(0x1000, {0xFB, 0x00, 0x00});  // EI; NOP; NOP
  z80_state.sp.word = 0x8000;
  z80_state.interrupt_mode = 1;
  z80_state.irq = 1;
  step();
  EXPECT_EQ(z80_state.pc.word, 0x1001) << "not accepted right after EI";
  EXPECT_EQ(step(), 4u + 13);
  EXPECT_EQ(z80_state.pc.word, 0x0038);
  EXPECT_EQ(pop_word(), 0x1002u);
  EXPECT_EQ(z80_state.iff1, 0);
  EXPECT_EQ(z80_state.iff2, 0);
  EXPECT_EQ(z80_state.r, 3) << "acceptance counts as a fetch";
}

TEST_F(Z80, HaltRepeatsAndAnInterruptReturnsPastIt) {
  load(0x1000, {0x76, 0x00});  // HALT; NOP
  z80_state.sp.word = 0x8000;
  z80_state.iff1 = z80_state.iff2 = 1;
  z80_state.interrupt_mode = 1;
  EXPECT_EQ(step(3), 12u);
  EXPECT_EQ(z80_state.pc.word, 0x1000);
  z80_state.irq = 1;
  step();
  EXPECT_EQ(z80_state.pc.word, 0x0038);
  EXPECT_EQ(pop_word(), 0x1001u);
  // An NMI during HALT returns past it too.
  z80_test_flat_machine();
  load(0x1000, {0x76});
  z80_state.sp.word = 0x8000;
  z80_state.nmi = 1;
  step();
  EXPECT_EQ(z80_state.pc.word, 0x0066);
  EXPECT_EQ(pop_word(), 0x1001u);
}

TEST_F(Z80, NmiIsTakenOnceUntilTheLineHasGoneLow) {
  for (int i = 0; i < 0x100; ++i) mem_write(i, 0x00);  // NOPs, the NMI routine at 0x66
  load(0x1000, {0x00, 0x00, 0x00});
  z80_state.sp.word = 0x8000;
  z80_state.iff1 = z80_state.iff2 = 1;
  z80_state.nmi = 1;
  EXPECT_EQ(step(), 4u + 11);
  EXPECT_EQ(z80_state.pc.word, 0x0066);
  EXPECT_EQ(z80_state.iff1, 0);
  EXPECT_EQ(z80_state.iff2, 1) << "IFF2 keeps the earlier state for RETN";
  EXPECT_EQ(z80_state.nmi_seen, 1);
  step();
  EXPECT_EQ(z80_state.pc.word, 0x0067) << "the line is still high: no second NMI";
  // The interrupt module clears nmi_seen when the line goes low.
  z80_state.nmi = 0;
  z80_state.nmi_seen = 0;
  step();
  z80_state.nmi = 1;
  step();
  EXPECT_EQ(z80_state.pc.word, 0x0066);
  // The Model I's reset button lets go of the line when the NMI is taken.
  z80_test_flat_machine();
  trs_model = 1;
  load(0x1000, {0x00});
  z80_state.sp.word = 0x8000;
  z80_state.nmi = 1;
  step();
  EXPECT_EQ(z80_state.pc.word, 0x0066);
  EXPECT_EQ(z80_state.nmi, 0);
  trs_model = 4;
}

TEST_F(Z80, InterruptModesZeroAndTwoAreReportedAndLeaveThePc) {
  struct Case {
    int mode;
    const char* message;
    std::uint64_t t;
  };
  for (const Case& c : {Case{0, "interrupt in im0 not supported", 13},
                        Case{2, "interrupt in im2 not supported", 19}}) {
    z80_test_flat_machine();
    load(0x1000, {0x00, 0x00});
    z80_state.sp.word = 0x8000;
    z80_state.iff1 = z80_state.iff2 = 1;
    z80_state.interrupt_mode = static_cast<std::uint8_t>(c.mode);
    z80_state.irq = 1;
    testing::internal::CaptureStderr();
    const std::uint64_t t = step();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(t, 4u + c.t);
    EXPECT_EQ(z80_state.pc.word, 0x1001);
    EXPECT_EQ(z80_state.sp.word, 0x7FFE);
    EXPECT_EQ(z80_state.iff1, 0);
  }
}

TEST_F(Z80, SingleStepWithoutAcceptanceLeavesAPendingInterrupt) {
  load(0x1000, {0x00, 0x00});
  z80_state.iff1 = z80_state.iff2 = 1;
  z80_state.interrupt_mode = 1;
  z80_state.irq = 1;
  z80_state.nmi = 1;
  step(1, -1);
  EXPECT_EQ(z80_state.pc.word, 0x1001);
  EXPECT_EQ(z80_state.iff1, 1);
}

// --- Run loop, events and traps ---------------------------------------------------

int event_calls = 0;
std::uint64_t event_time = 0;
void note_event(int) {
  ++event_calls;
  event_time = z80_state.t_count;
}
void stop_event(int) {
  trs_continuous = 0;
}

TEST_F(Z80, DueEventRunsAfterTheFirstInstructionThatEndsPastIt) {
  for (int i = 0; i < 16; ++i) mem_write(0x1000 + i, 0x00);
  z80_state.pc.word = 0x1000;
  event_calls = 0;
  trs_schedule_event(note_event, 0, 8);
  step(2);  // ends exactly at 8: not yet
  EXPECT_EQ(event_calls, 0);
  step();
  EXPECT_EQ(event_calls, 1);
  EXPECT_EQ(event_time, 12u);
  EXPECT_EQ(z80_state.sched, 0u);
}

TEST_F(Z80, ContinuousRunStopsWhenTrsContinuousDrops) {
  load(0x1000, {0x18, 0xFE});  // JR $
  trs_schedule_event(stop_event, 0, 1000);
  EXPECT_EQ(z80_run(1), 0);
  EXPECT_EQ(trs_continuous, 0);
  EXPECT_GT(z80_state.t_count, 1000u);
  EXPECT_LE(z80_state.t_count, 1012u);
}

TEST_F(Z80, DebuggerTrapEndsTheRunWithOne) {
  load(0x1000, {0x00, 0xED, 0x2F, 0x00});
  const std::uint64_t before = z80_instructions;
  EXPECT_EQ(z80_run(1), 1);
  EXPECT_EQ(trs_continuous, 0);
  EXPECT_EQ(z80_state.pc.word, 0x1003);
  EXPECT_EQ(z80_state.t_count, 4u) << "the trap takes no T-states";
  EXPECT_EQ(z80_instructions - before, 2u);
  // Single-stepped, it only makes z80_run return 1.
  load(0x1000, {0xED, 0x2F});
  EXPECT_EQ(z80_run(-1), 1);
  EXPECT_EQ(trs_continuous, -1);
  EXPECT_EQ(z80_run(-1), 0);
}

TEST_F(Z80, TurboTrapFollowsBitTwoOfA) {
  load(0x1000, {0x3E, 0x04, 0xED, 0x2E, 0x3E, 0x00, 0xED, 0x2E});
  step(2);
  EXPECT_EQ(timer_overclock, 1);
  step(2);
  EXPECT_EQ(timer_overclock, 0);
}

// Pacing without sleeping: while one lives, the host clock runs ahead of the
// emulation (a second at each reading, from 0) and a delay returns at once.
struct HostRunsAhead {
  static inline std::uint32_t ms = 0;
  const trs_host_ticks_func old_ticks = trs_host_ticks;
  const trs_host_delay_func old_delay = trs_host_delay;
  HostRunsAhead() {
    ms = 0;
    trs_host_ticks = [] { return ms += 1000; };
    trs_host_delay = [](std::uint32_t) {};
  }
  HostRunsAhead(const HostRunsAhead&) = delete;
  ~HostRunsAhead() {
    trs_host_ticks = old_ticks;
    trs_host_delay = old_delay;
  }
};

TEST_F(Z80, HostIsPolledOncePerTimerPeriod) {
  const HostRunsAhead ahead;
  load(0x1000, {0x18, 0xFE});  // JR $ (12 T-states)
  cycles_per_timer = 1200;
  last_t_count = 0;
  trs_schedule_event(stop_event, 0, 5000);
  z80_run(1);
  // Polls at 1200, 2400, 3600 and 4800 T-states.
  EXPECT_EQ(last_t_count, 4800u);
  // A state load that moved t_count back by more than a period polls at once.
  z80_state.t_count = 100;
  last_t_count = 10000;
  cycles_per_timer = 1200;
  z80_run(-1);
  EXPECT_EQ(last_t_count, 100u);
  cycles_per_timer = 0xFFFFFFFFu;
}

std::vector<std::uint64_t> host_turns;
void note_host_turn(int wait) {
  if (wait == 0) host_turns.push_back(z80_state.t_count);
}

TEST_F(Z80, SlicesEndAtThePeriodOrTheirCountAndTheHostHasItsTurnBetween) {
  const HostRunsAhead ahead;
  const trs_host_input_table old_input = trs_host_input;
  trs_host_input.events = note_host_turn;
  host_turns.clear();
  load(0x1000, {0x18, 0xFE});  // JR $ (12 T-states)
  cycles_per_timer = 1200;
  last_t_count = 0;
  trs_continuous = 1;
  // A count ends after the whole instruction that reaches it.
  EXPECT_EQ(z80_run_slice(100), Z80_SLICE_COUNT);
  EXPECT_EQ(z80_state.t_count, 108u);
  // The period ends at 1200 T-states; a slice polls nothing itself.
  EXPECT_EQ(z80_run_slice(5000), Z80_SLICE_PERIOD);
  EXPECT_EQ(z80_state.t_count, 1200u);
  EXPECT_TRUE(host_turns.empty());
  // z80_run gives the host its turn first (the period is over), then at
  // every period's end.
  trs_schedule_event(stop_event, 0, 4990 - 1200);
  EXPECT_EQ(z80_run(1), 0);
  EXPECT_EQ(host_turns, (std::vector<std::uint64_t>{1200, 2400, 3600, 4800}));
  trs_host_input = old_input;
  cycles_per_timer = 0xFFFFFFFFu;
}

// Every host trap reaches its own routine, takes no T-states and moves on
// by two bytes. Each case sets registers whose answer only that routine
// gives: in safe mode, with an empty string at HL and a handle nobody was
// given in DE (the contracts themselves are tested with the traps).
TEST_F(Z80, EveryHostTrapReachesItsRoutine) {
  struct Case {
    std::uint8_t op;
    unsigned a;  // A afterwards; Z is set exactly when it is 0
    int bc, de;  // -1: unchanged
  };
  const unsigned dirlen = static_cast<unsigned>(std::strlen(trs_disk_dir));
  const Case cases[] = {
      {0x28, 13, -1, -1},                                                  // system: blocked
      {0x2A, 0, static_cast<int>(dirlen), -1},                             // getddir
      {0x2B, 13, -1, -1},                                                  // setddir: blocked
      {0x30, ENOENT, -1, 0xFFFF},                                          // open ""
      {0x31, 9, -1, -1},                                                   // close: EBADF
      {0x32, 9, 0xFFFF, -1},                                               // read: EBADF
      {0x33, 13, -1, -1},                                                  // write: blocked
      {0x34, 9, -1, -1},                                                   // lseek: EBADF
      {0x35, 0, static_cast<int>(std::strlen(std::strerror(0))) + 1, -1},  // strerror 0
      {0x37, ENOENT, -1, 0xFFFF},                                          // opendir ""
      {0x38, 9, -1, -1},                                                   // closedir 32
      {0x39, 9, 0xFFFF, -1},                                               // readdir 32
      {0x3A, 13, -1, -1},                                                  // chdir: blocked
      {0x3D, 13, -1, -1},                                                  // ftruncate: blocked
      {0x3E, ENOENT, 1, 0xFFFF},  // opendisk: drive 0 has no image
      {0x3F, 9, -1, -1},          // closedisk: EBADF
  };
  const int saved_safe = trs_emtsafe;
  trs_emtsafe = 1;
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    z80_test_flat_machine();
    load(0x1000, {0xED, c.op});
    z80_state.af.word = 0x00C1;  // A = 0, S, C set
    z80_state.bc.word = 0x0030;
    z80_state.de.word = 0x0020;
    z80_state.hl.word = 0x3000;
    EXPECT_EQ(step(), 0u) << "traps take no T-states";
    EXPECT_EQ(z80_state.pc.word, 0x1002);
    EXPECT_EQ(a(), c.a) << "ED " << std::hex << int{c.op};
    EXPECT_EQ((f() & 0x40) != 0, c.a == 0) << "ED " << std::hex << int{c.op};
    EXPECT_EQ(f() & 0x81, 0x81u) << "only Z changes";
    EXPECT_EQ(z80_state.bc.word, c.bc < 0 ? 0x0030 : c.bc) << "ED " << std::hex << int{c.op};
    EXPECT_EQ(z80_state.de.word, c.de < 0 ? 0x0020 : c.de) << "ED " << std::hex << int{c.op};
    EXPECT_EQ(z80_state.hl.word, 0x3000);
  }
  // The mouse, time and misc traps.
  z80_test_flat_machine();
  trs_emu_mouse = 0;
  load(0x1000, {0xED, 0x29, 0x3E, 0x05, 0xED, 0x3C, 0xAF, 0xED, 0x36});
  z80_state.bc.word = 0x0500;  // mouse type
  step();
  EXPECT_EQ(trs_emu_mouse, 1);
  EXPECT_EQ(a(), static_cast<unsigned>(trs_get_mouse_type()));
  step(2);
  EXPECT_EQ(z80_state.hl.word, 4) << "misc 5: the model";
  const trs_host_time_func saved_time = trs_host_time;
  trs_host_time = [] { return static_cast<std::time_t>(0x12345678); };
  step(2);
  trs_host_time = saved_time;
  EXPECT_EQ(z80_state.bc.word, 0x1234);
  EXPECT_EQ(z80_state.de.word, 0x5678);
  testing::internal::GetCapturedStderr();
  trs_emtsafe = saved_safe;
}

// Port handlers see the register file as it stands and may change it.
void out_moves_registers(int, int) {
  z80_state.de.word = static_cast<std::uint16_t>(z80_state.hl.word + 1);
}

TEST_F(Z80, PortHandlersSeeAndChangeTheRegisters) {
  z80_port_out_hook = out_moves_registers;
  // LD HL,1234h; OUT (10h),A; INC DE
  load(0x1000, {0x21, 0x34, 0x12, 0xD3, 0x10, 0x13});
  step(3);
  EXPECT_EQ(z80_state.de.word, 0x1236);
}

TEST_F(Z80, ExitTrapEndsTheProcess) {
  EXPECT_EXIT(
      {
        load(0x1000, {0xED, 0xF6});
        z80_run(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- State file ----------------------------------------------------------------------

TEST_F(Z80, StateSectionRoundTripsEveryField) {
  z80_state_struct s{};
  s.af.word = 0x1122;
  s.bc.word = 0x3344;
  s.de.word = 0x5566;
  s.hl.word = 0x7788;
  s.ix.word = 0x99AA;
  s.iy.word = 0xBBCC;
  s.sp.word = 0xDDEE;
  s.pc.word = 0xF001;
  s.af_prime.word = 0x0203;
  s.bc_prime.word = 0x0405;
  s.de_prime.word = 0x0607;
  s.hl_prime.word = 0x0809;
  s.i = 0x3F;
  s.r = 0xA5;
  s.r7 = 0x80;
  s.iff1 = 1;
  s.iff2 = 0;
  s.interrupt_mode = 2;
  s.irq = 1;
  s.nmi = 1;
  s.nmi_seen = 1;
  s.t_count = 0x123456789ABCull;
  s.clockMHz = 2.02752f;
  s.sched = 0x0FEDCBA98765ull;
  z80_state = s;
  last_t_count = 0x1111222233ull;

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  trs_z80_save(file);
  EXPECT_EQ(std::ftell(file), 12 * 2 + 6 + 3 * 4 + 8 + 20 + 8 + 8);
  z80_state = z80_state_struct{};
  last_t_count = 0;
  std::rewind(file);
  trs_state_load_failed = 0;
  trs_z80_load(file);
  std::fclose(file);
  EXPECT_EQ(trs_state_load_failed, 0);

  const z80_state_struct& l = z80_state;
  EXPECT_EQ(l.af.word, s.af.word);
  EXPECT_EQ(l.bc.word, s.bc.word);
  EXPECT_EQ(l.de.word, s.de.word);
  EXPECT_EQ(l.hl.word, s.hl.word);
  EXPECT_EQ(l.ix.word, s.ix.word);
  EXPECT_EQ(l.iy.word, s.iy.word);
  EXPECT_EQ(l.sp.word, s.sp.word);
  EXPECT_EQ(l.pc.word, s.pc.word);
  EXPECT_EQ(l.af_prime.word, s.af_prime.word);
  EXPECT_EQ(l.bc_prime.word, s.bc_prime.word);
  EXPECT_EQ(l.de_prime.word, s.de_prime.word);
  EXPECT_EQ(l.hl_prime.word, s.hl_prime.word);
  EXPECT_EQ(l.i, s.i);
  EXPECT_EQ(l.r, s.r);
  EXPECT_EQ(l.r7, s.r7);
  EXPECT_EQ(l.iff1, s.iff1);
  EXPECT_EQ(l.iff2, s.iff2);
  EXPECT_EQ(l.interrupt_mode, s.interrupt_mode);
  EXPECT_EQ(l.irq, s.irq);
  EXPECT_EQ(l.nmi, s.nmi);
  EXPECT_EQ(l.nmi_seen, s.nmi_seen);
  EXPECT_EQ(l.t_count, s.t_count);
  EXPECT_NEAR(l.clockMHz, s.clockMHz, 1e-6);
  EXPECT_EQ(l.sched, s.sched);
  EXPECT_EQ(last_t_count, 0x1111222233ull);
}

// A clock field that no run writes (it would overflow the timer period when
// the turbo key recomputes it, or make it zero) marks the section as
// damaged; slow and fast clocks load.
TEST_F(Z80, StateSectionRefusesAClockNoRunHas) {
  const struct {
    const char* text;
    bool refused;
  } cases[] = {
      {"nan", true},        {"inf", true},      {"-inf", true},
      {"-5.000000", true},  {"1e30", true},     {"2.027520", false},
      {"99.100000", false}, {"0.000000", true}, {"0.100000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    z80_state.clockMHz = 2.5f;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    trs_z80_save(file);
    const long size = std::ftell(file);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::rewind(file);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    const std::size_t at = bytes.find("            2.500000");
    ASSERT_NE(at, std::string::npos);
    char field[21];
    std::snprintf(field, sizeof field, "%20s", c.text);
    bytes.replace(at, 20, field);
    std::rewind(file);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::rewind(file);
    trs_state_load_failed = 0;
    trs_z80_load(file);
    std::fclose(file);
    EXPECT_EQ(trs_state_load_failed, c.refused ? 1 : 0);
    trs_state_load_failed = 0;
  }
}

TEST_F(Z80, ResetSetsTheDocumentedRegistersAndKeepsTheRest) {
  z80_state.bc.word = 0x1234;
  z80_state.t_count = 999;
  z80_state.nmi_seen = 1;
  z80_state.pc.word = 0x4000;
  z80_state.iff1 = z80_state.iff2 = 1;
  z80_state.interrupt_mode = 1;
  z80_state.irq = z80_state.nmi = 1;
  z80_state.r = 0x55;
  z80_state.sched = 77;
  z80_reset();
  EXPECT_EQ(z80_state.pc.word, 0);
  EXPECT_EQ(z80_state.sp.word, 0xFFFF);
  EXPECT_EQ(z80_state.af.word, 0xFFFF);
  EXPECT_EQ(z80_state.r, 0);
  EXPECT_EQ(z80_state.iff1 | z80_state.iff2 | z80_state.interrupt_mode, 0);
  EXPECT_EQ(z80_state.irq | z80_state.nmi, 0);
  EXPECT_EQ(z80_state.sched, 0u);
  EXPECT_EQ(z80_state.bc.word, 0x1234);
  EXPECT_EQ(z80_state.t_count, 999u);
  EXPECT_EQ(z80_state.nmi_seen, 1);
}

}  // namespace
