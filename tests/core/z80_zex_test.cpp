// The Z80 instruction exercisers ZEXDOC and ZEXALL, run to the end through
// z80_run and the real memory map, with their CP/M console calls served
// here.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/z80_harness.h"

namespace {

struct ZexResult {
  bool loaded = false;
  bool ended = false;
  std::string output;
  std::uint64_t t_states = 0;
  std::uint64_t instructions = 0;
};

// The exerciser is loaded at 0x0100. The debugger trap (ED 2F) stands at
// the two CP/M entry points so that z80_run hands control back: at 0x0000
// (the end of the run) and at 0x0005 (BDOS), where it is followed by the
// RET at 0x0007 that the BDOS call returns through. The trap takes no
// T-states; the word at 0x0006 (ED 2F -> 0xC92F) is the top of usable RAM
// the program reads for its stack, well above its own code and data.
ZexResult run_zex(const char* name) {
  ZexResult res;
  std::ifstream in(z80_testdata_path(name), std::ios::binary);
  if (!in) return res;
  std::vector<std::uint8_t> program((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  res.loaded = true;

  z80_test_flat_machine();
  z80_test_poke(0x0100, program);
  z80_test_poke(0x0000, {0xED, 0x2F});
  z80_test_poke(0x0005, {0xED, 0x2F, 0xC9});
  z80_state.pc.word = 0x0100;
  z80_state.sp.word = 0xC92F;

  const std::uint64_t first = z80_instructions;
  std::uint64_t traps = 0;
  for (;;) {
    last_t_count = z80_state.t_count;
    if (z80_run(1) != 1) break;  // only the trap may end a continuous run
    ++traps;
    const unsigned pc = z80_state.pc.word;
    if (pc == 0x0002) {
      res.ended = true;
      break;
    }
    if (pc != 0x0007) break;
    const unsigned c = z80_state.bc.byte.low;
    if (c == 2) {
      res.output += static_cast<char>(z80_state.de.byte.low);
    } else if (c == 9) {
      for (unsigned a = z80_state.de.word; mem_read(static_cast<int>(a)) != '$';
           a = (a + 1) & 0xFFFF) {
        res.output += static_cast<char>(mem_read(static_cast<int>(a)));
      }
    }
  }
  res.t_states = z80_state.t_count;
  res.instructions = z80_instructions - first - traps;
  return res;
}

// One line per test: its name and whether it said OK.
struct ZexLine {
  std::string name;
  bool ok;
};

std::vector<ZexLine> zex_lines(const std::string& output) {
  std::vector<ZexLine> lines;
  std::string text;
  for (char ch : output) {
    if (ch == '\r') continue;
    if (ch != '\n') {
      text += ch;
      continue;
    }
    const auto dots = text.find("....");
    if (dots != std::string::npos) {
      const bool ok = text.find("OK", dots) != std::string::npos;
      lines.push_back({text.substr(0, dots), ok});
    }
    text.clear();
  }
  return lines;
}

void expect_zex(const char* file, const std::set<std::string>& expected_errors) {
  const ZexResult res = run_zex(file);
  if (!res.loaded) GTEST_SKIP() << "test data not found: " << z80_testdata_path(file);
  std::printf("%s", res.output.c_str());
  ASSERT_TRUE(res.ended) << "the exerciser did not reach its end at 0x0000";
  EXPECT_NE(res.output.find("Tests complete"), std::string::npos);
  const std::vector<ZexLine> lines = zex_lines(res.output);
  EXPECT_GE(lines.size(), 60u) << "fewer test lines than the exerciser prints";
  std::set<std::string> failed;
  for (const ZexLine& line : lines) {
    const bool deliberate = expected_errors.count(line.name) != 0;
    if (!line.ok) failed.insert(line.name);
    EXPECT_EQ(line.ok, !deliberate) << line.name;
  }
  for (const std::string& name : expected_errors) {
    EXPECT_TRUE(failed.count(name)) << "listed as a deliberate difference but passed: " << name;
  }
  EXPECT_EQ(res.t_states, 46734977142ull);
  EXPECT_EQ(res.instructions, 5764169610ull);
}

TEST(LongZex, ZexdocRunsToTheEndWithEveryTestOk) {
  expect_zex("zex/zexdoc.com", {});
}

// ZEXALL also checks flag bits 5 and 3. This processor deliberately differs
// from a real Z80 in them for BIT n,(HL) and BIT n,(IX+d) (taken from the
// operand or cleared, not from the real chip's internal address register)
// and for IN r,(C) and block I/O (not exercised by ZEXALL). ZEXALL's BIT
// tests on memory operands do not reach those bits, so every one of its
// tests passes: the list of tests expected to fail is empty, a name added to
// it must fail, and every test not named must pass.
TEST(LongZex, ZexallFailsOnlyWhereTheProcessorDeliberatelyDiffers) {
  expect_zex("zex/zexall.com", {});
}

}  // namespace
