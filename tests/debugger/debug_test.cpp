// The debugger in-process: commands go through debug_command or, for the
// line reader, debug_shell_stream on a memory stream; output is captured
// from standard output. The machine is a Model 4 in memory map 3 (all RAM),
// so the test programs below can sit anywhere, the RST targets included.
#include "debugger/debug.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/odd_files.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "storage/trs_disk.h"
#include "trs.h"

namespace {

// The main test program, at 0x5000 (hand-assembled):
//   5000  3e 01       ld   a,1
//   5002  cd 10 50    call 5010h
//   5005  32 00 60    ld   (6000h),a
//   5008  d7          rst  10h
//   5009  ed 2f       emt_debug
//   500b  00          nop
//   500c  00          nop
//   5010  3c          inc  a
//   5011  c9          ret
// and at the RST 10h target:
//   0010  3c          inc  a
//   0011  c9          ret
const std::vector<int> program = {0x3E, 0x01, 0xCD, 0x10, 0x50, 0x32, 0x00,
                                  0x60, 0xD7, 0xED, 0x2F, 0x00, 0x00};
// The same two bytes serve as the target of both the call and the RST. Each run of them adds one
// to A, so the main program goes from A = 1 to 2, which it stores at 6000h, and then to 3 after
// the RST.
const std::vector<int> subroutine = {0x3C, 0xC9};

// SetUp leaves this counter alone, so a test that checks it has to set it to zero first.
int hot_key_presses = 0;
// Matches the signature of the port output hook. It runs in the middle of an OUT instruction, so
// the stop request arrives during a run, and the PC shown at the stop is that of the instruction
// after the OUT.
void press_hot_key_on_out(int, int) {
  ++hot_key_presses;
  trs_debug();
}

// Fixture for the in-process tests. The machine and the debugger are global state shared by the
// whole test program, so SetUp puts both into a known state and TearDown restores what would leak
// into later tests.
class DebugTest : public ::testing::Test {
 protected:
  // The order matters: the model and memory map come first, because the fill and the test programs
  // need writable RAM at every address, and debug_init comes last, once the machine is in place.
  void SetUp() override {
    trs_model = 4;
    romin = 0;
    mem_remap();
    mem_map(3);
    // Tests rely on memory being zero where they put nothing: it lists as nop, and a read of 0
    // proves that a failed or bounded command did not write there.
    for (int a = 0; a < 0x10000; ++a) mem_write(a, 0);
    put(0x5000, program);
    put(0x5010, subroutine);
    put(0x0010, subroutine);

    // This is a global of the emulator, so the old value is kept for TearDown.
    saved_cycles_per_timer = cycles_per_timer;
    // No host poll or pacing inside these short runs.
    cycles_per_timer = 0xFFFFFFFFu;
    // The difference between the two counters starts at zero. With the largest 32-bit period set
    // above, these short runs end long before it has passed.
    last_t_count = z80_state.t_count;
    // The stack grows down from F000h, well away from the test programs around 5000h and the data
    // addresses at 4000h, 6000h and 7000h.
    z80_state.pc.word = 0x5000;
    z80_state.sp.word = 0xF000;
    z80_state.af.word = 0x0000;
    z80_state.bc.word = 0;
    // Interrupts start disabled with none pending. The tests about interrupts raise the line and
    // set the flip-flops themselves.
    z80_state.iff1 = z80_state.iff2 = 0;
    z80_state.irq = z80_state.nmi = 0;
    z80_state.sched = 0;
    z80_port_out_hook = nullptr;
    z80_port_in_hook = nullptr;
    print_instructions = 0;

    // Captured so that the greeting can be checked by the first test and does not end up in the
    // output of any command.
    testing::internal::CaptureStdout();
    // This also drops traps and any stop request left by the test before, since both are global.
    debug_init();
    init_output = testing::internal::GetCapturedStdout();
  }

  void TearDown() override {
    cycles_per_timer = saved_cycles_per_timer;
    z80_port_out_hook = nullptr;
    print_instructions = 0;
    if (!temp_dir.empty()) {
      std::string cmd = "rm -rf '" + temp_dir + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
  }

  // The address is masked after each step, so a list placed at FFFFh continues at 0000h.
  static void put(int address, const std::vector<int>& bytes) {
    for (int b : bytes) mem_write(address++ & 0xFFFF, b);
  }

  // Runs one command line and returns what it printed.
  static std::string cmd(const std::string& line, int* result = nullptr) {
    // Google Test allows one capture of standard output at a time, so cmd and shell must not be
    // called between a test's own CaptureStdout and GetCapturedStdout. Standard error is captured
    // separately, so tests may wrap CaptureStderr around a call.
    testing::internal::CaptureStdout();
    const int r = debug_command(line.c_str());
    if (result) *result = r;
    return testing::internal::GetCapturedStdout();
  }

  // Feeds input to the command loop and returns everything it printed.
  static std::string shell(const std::string& input) {
    // The cast is harmless because mode "r" does not write to the buffer. The length is passed
    // explicitly, so a NUL byte inside the input reaches the line reader like any other byte.
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    // An EXPECT is used because the ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_NE(in, nullptr);
    testing::internal::CaptureStdout();
    // Returns when a quit command is read or the input runs out.
    debug_shell_stream(in);
    std::string out = testing::internal::GetCapturedStdout();
    std::fclose(in);
    return out;
  }

  // The directory is made at the first call and shared by later calls in the same test, so tests
  // without files create none. The name is simply appended: it may hold a subdirectory that does
  // not exist, or be empty to name the directory itself.
  std::string temp_path(const char* name) {
    if (temp_dir.empty()) {
      char pattern[] = "/tmp/pelion_debug_test_XXXXXX";
      const char* dir = mkdtemp(pattern);
      EXPECT_NE(dir, nullptr);
      temp_dir = dir ? dir : "/tmp";
    }
    return temp_dir + "/" + name;
  }

  std::string init_output;
  std::string temp_dir;
  std::uint32_t saved_cycles_per_timer = 0;
};

// Three blanks per missing byte of a short display line, then four.
std::string pad(int missing) {
  // Keeps the text column in place. A full line has 16 * 3 + 4 = 52 characters before the text.
  // With 3 bytes shown, 9 characters are used and pad(13) supplies the other 43.
  return std::string(3 * missing + 4, ' ');
}

// The one answer to any line that fits no command form. It goes to standard output, so cmd and
// shell both see it.
constexpr const char* syntax = "Syntax error.  (Type \"h(elp)\" for commands.)\n";

// A second debug_init has to undo what the first session set up: the table count, the separate
// watchpoint count and the per-address flags, which are three records of the same traps.
TEST_F(DebugTest, InitGreetsAndClearsTraps) {
  EXPECT_EQ(init_output, "Type \"h(elp)\" for a list of commands.\n");
  cmd("break 4000");
  cmd("watch 4001");
  EXPECT_EQ(num_traps, 2);
  testing::internal::CaptureStdout();
  debug_init();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(num_traps, 0);
  EXPECT_EQ(num_watchpoints, 0u);
  // An ASSERT, because the next line reads through the pointer.
  ASSERT_NE(traps, nullptr);
  EXPECT_EQ(traps[0x4000], 0);
  EXPECT_EQ(cmd("status"), "No traps are set.\n");
}

// --- Traps ------------------------------------------------------------------------

TEST_F(DebugTest, TrapCommandsSetTheirKinds) {
  // A PC that differs from each address typed below, so that the forms without an address show
  // where their default comes from.
  z80_state.pc.word = 0x1234;
  struct {
    const char* line;
    const char* output;
    int address;
    int flag;
  } rows[] = {
      {"stop at 4000", "Set breakpoint [0] at 4000\n", 0x4000, BREAKPOINT_FLAG},
      {"stop 4001", "Set breakpoint [1] at 4001\n", 0x4001, BREAKPOINT_FLAG},
      {"break 4002", "Set breakpoint [2] at 4002\n", 0x4002, BREAKPOINT_FLAG},
      {"b", "Set breakpoint [3] at 1234\n", 0x1234, BREAKPOINT_FLAG},
      // "at" is not special after break: its "a" is read as the address.
      {"break at 4000", "Set breakpoint [4] at 000a\n", 0x000a, BREAKPOINT_FLAG},
      {"b 14003", "Set breakpoint [5] at 4003\n", 0x4003, BREAKPOINT_FLAG},
      {"trace 4010", "Set trace [6] at 4010\n", 0x4010, TRACE_FLAG},
      {"t", "Set trace [7] at 1234\n", 0x1234, TRACE_FLAG},
      {"traceon at 4020", "Set traceon [8] at 4020\n", 0x4020, TRACEON_FLAG},
      {"tron 4021", "Set traceon [9] at 4021\n", 0x4021, TRACEON_FLAG},
      {"traceoff at 4030", "Set traceoff [10] at 4030\n", 0x4030, TRACEOFF_FLAG},
      {"troff 4031", "Set traceoff [11] at 4031\n", 0x4031, TRACEOFF_FLAG},
      {"watch 6000", "Set watchpoint [12] at 6000\n", 0x6000, WATCHPOINT_FLAG},
      {"w 6001", "Set watchpoint [13] at 6001\n", 0x6001, WATCHPOINT_FLAG},
  };
  // Traps take table entries in the order they are set, so n is both the row number and the index
  // in the expected text. A row added in the middle shifts the numbers of those after it and the
  // status list below.
  int n = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(cmd(row.line), row.output) << row.line;
    EXPECT_TRUE(trap_table[n].valid) << row.line;
    EXPECT_EQ(trap_table[n].address, row.address) << row.line;
    EXPECT_EQ(trap_table[n].flag, row.flag) << row.line;
    // Tested as a bit, not for equality, because traps of several kinds can share an address:
    // 1234h carries both a breakpoint and a trace here.
    EXPECT_TRUE(traps[row.address] & row.flag) << row.line;
    ++n;
  }
  EXPECT_EQ(num_traps, n);
  // Watchpoints are counted in num_traps as well as in their own counter.
  EXPECT_EQ(num_watchpoints, 2u);
  // Status lists by table index, not by address, and names each kind in the same words as the set
  // message.
  EXPECT_EQ(cmd("st"),
            "[0] 4000 (breakpoint)\n[1] 4001 (breakpoint)\n[2] 4002 (breakpoint)\n"
            "[3] 1234 (breakpoint)\n[4] 000a (breakpoint)\n[5] 4003 (breakpoint)\n"
            "[6] 4010 (trace)\n[7] 1234 (trace)\n[8] 4020 (traceon)\n[9] 4021 (traceon)\n"
            "[10] 4030 (traceoff)\n[11] 4031 (traceoff)\n[12] 6000 (watchpoint)\n"
            "[13] 6001 (watchpoint)\n");
}

TEST_F(DebugTest, TracingSwitchesWithoutAnAddress) {
  // traceon 4000 (no "at") matches neither trap form: tracing goes on now.
  EXPECT_EQ(cmd("traceon 4000"), "Tracing enabled.\n");
  // Tracing is a global switch independent of the trap table, so changing it directly leaves the
  // number of traps at zero.
  EXPECT_EQ(print_instructions, 1);
  EXPECT_EQ(num_traps, 0);
  EXPECT_EQ(cmd("troff"), "Tracing disabled.\n");
  EXPECT_EQ(print_instructions, 0);
  EXPECT_EQ(cmd("tron"), "Tracing enabled.\n");
  // The word "at" with no address after it does not make a trap; the command falls back to
  // switching tracing off at once.
  EXPECT_EQ(cmd("traceoff at"), "Tracing disabled.\n");
  EXPECT_EQ(num_traps, 0);
  // tron takes no "at": its "a" is read as the address.
  EXPECT_EQ(cmd("tron at 4000"), "Set traceon [0] at 000a\n");
}

TEST_F(DebugTest, WatchWithoutAddressDoesNothing) {
  // Unlike break and trace, watch has no default address: without one it sets nothing and prints
  // nothing.
  EXPECT_EQ(cmd("watch"), "");
  EXPECT_EQ(cmd("w"), "");
  EXPECT_EQ(num_traps, 0);
}

TEST_F(DebugTest, DeleteForms) {
  cmd("b 4000");
  cmd("b 4001");
  cmd("w 4002");
  // Deleting clears the table entry and the flag at its address, and names the kind, index and
  // address removed.
  EXPECT_EQ(cmd("d 1"), "Cleared breakpoint [1] at 4001\n");
  EXPECT_EQ(traps[0x4001], 0);
  EXPECT_EQ(cmd("delete 1"), "[1] is not a valid trap.\n");
  // Valid indexes run from 0 to 99, so 100 is the first one past the table.
  EXPECT_EQ(cmd("delete 100"), "[100] is not a valid trap.\n");
  EXPECT_EQ(cmd("d -1"), "[-1] is not a valid trap.\n");
  // The value is far beyond a 32-bit integer. The message shows it held at 1000000000, so it
  // cannot wrap round to the number of a real trap.
  EXPECT_EQ(cmd("d 99999999999999"), "[1000000000] is not a valid trap.\n");
  EXPECT_EQ(cmd("d"), "A trap must be specified.\n");
  EXPECT_EQ(cmd("delete x"), "A trap must be specified.\n");
  // Three traps were set and one was deleted. None of the rejected forms removed another.
  EXPECT_EQ(num_traps, 2);
  // The freed entry is reused first.
  EXPECT_EQ(cmd("b 4005"), "Set breakpoint [1] at 4005\n");
  // Deleting every trap is silent, in contrast to deleting one by number.
  EXPECT_EQ(cmd("d *"), "");
  EXPECT_EQ(num_traps, 0);
  EXPECT_EQ(num_watchpoints, 0u);
  // The OR is zero only if each of the three flag bytes is zero, so one check covers them
  // together.
  EXPECT_EQ(traps[0x4000] | traps[0x4002] | traps[0x4005], 0);
  cmd("b 4000");
  EXPECT_EQ(cmd("delete *"), "");
  EXPECT_EQ(cmd("status"), "No traps are set.\n");
}

TEST_F(DebugTest, TrapTableHoldsAHundred) {
  testing::internal::CaptureStdout();
  // set_trap is called directly, and repeatedly for one address: each call takes its own entry, so
  // a hundred calls fill the table. The capture around the loop swallows the set messages.
  for (int i = 0; i < MAX_TRAPS; ++i) set_trap(0x4000, BREAKPOINT_FLAG);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(num_traps, 100);
  EXPECT_EQ(cmd("b 4100"), "Cannot set more than 100 traps.\n");
  // The refused trap must not leave its flag behind, since a run would then stop at an address
  // that no table entry explains.
  EXPECT_EQ(traps[0x4100], 0);
  EXPECT_EQ(cmd("d 99"), "Cleared breakpoint [99] at 4000\n");
  EXPECT_EQ(cmd("b 4100"), "Set breakpoint [99] at 4100\n");
}

// Entry 0 comes from the PC default and entry 1 from a typed address. Both are at 4000h, so clear
// removes both whatever their kind, while the one at 4001h stays.
TEST_F(DebugTest, ClearDeletesTrapsAtPc) {
  z80_state.pc.word = 0x4000;
  cmd("b");
  cmd("t 4000");
  cmd("b 4001");
  EXPECT_EQ(cmd("clear"), "Cleared breakpoint [0] at 4000\nCleared trace [1] at 4000\n");
  EXPECT_EQ(num_traps, 1);
  // With no trap left at the PC, clear has nothing to report.
  EXPECT_EQ(cmd("cl"), "");
}

TEST_F(DebugTest, InfoReportsLimits) {
  cmd("b 4000");
  const std::string out = cmd("i");
  EXPECT_NE(out.find("Traps set: 1 (maximum 100)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Size of address space: 0x10000\n"), std::string::npos);
  EXPECT_NE(out.find("Maximum length of command line: 256\n"), std::string::npos);
  EXPECT_NE(out.find("GNU Readline library support disabled."), std::string::npos);
  // The long name and the abbreviation give identical text, so the checks above hold for both.
  EXPECT_EQ(cmd("yaminfo"), out);
}

TEST_F(DebugTest, HelpListsGroupsAndAbbreviations) {
  const std::string out = cmd("help");
  // rfind with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with this string. The same idiom is used below wherever a prefix is checked.
  EXPECT_EQ(out.rfind("(yam) commands:\n", 0), 0u);
  for (const char* s : {"Running:", "Printing:", "Traps:", "Miscellaneous:", "r(un)", "s(tep)i(nt)",
                        "d(isk)d(ump)"}) {
    EXPECT_NE(out.find(s), std::string::npos) << s;
  }
  EXPECT_EQ(cmd("h"), out);
  EXPECT_EQ(cmd("?"), out);
}

// --- Registers ----------------------------------------------------------------------

TEST_F(DebugTest, RegisterDump) {
  // Read from bit 7 down, D7h gives the flag row 1 1 0 1 0 1 1 1. The two undocumented bits, 5 and
  // 3, are the zeros under the dashes.
  z80_state.af.word = 0x12D7;  // F = 1101 0111
  z80_state.bc.word = 0x3456;
  z80_state.de.word = 0x789A;
  z80_state.hl.word = 0xBCDE;
  z80_state.ix.word = 0x1111;
  z80_state.iy.word = 0x2222;
  z80_state.pc.word = 0x5000;
  z80_state.sp.word = 0xF000;
  z80_state.af_prime.word = 0xA1A2;
  z80_state.bc_prime.word = 0xB1B2;
  z80_state.de_prime.word = 0xD1D2;
  z80_state.hl_prime.word = 0xE1E2;
  z80_state.i = 0x3F;
  z80_state.r = 0x85;  // counter's bit 7 differs from the saved one
  z80_state.r7 = 0x00;
  z80_state.iff1 = 1;
  z80_state.iff2 = 0;
  z80_state.interrupt_mode = 1;
  // Larger than 32 bits can hold (4294967295), so a dump that cut the counter short would print a
  // different number.
  z80_state.t_count = 123456789012ULL;
  // Shown with two decimals, so 2.02752 appears as 2.03.
  z80_state.clockMHz = 2.02752f;
  const std::string expected =
      "\n       S Z - H - PV N C   IFF1 IFF2 IM\n"
      "Flags: 1 1 0 1 0  1 1 1     1    0   1\n\n"
      "A F: 12 d7    IX: 1111    AF': a1a2\n"
      "B C: 34 56    IY: 2222    BC': b1b2\n"
      "D E: 78 9a    PC: 5000    DE': d1d2\n"
      "H L: bc de    SP: f000    HL': e1e2\n"
      "I R: 3f 05\n"
      "\nT-state counter: 123456789012"
      "\nZ80 Clock Speed: 2.03 MHz\n";
  EXPECT_EQ(cmd("dump"), expected);
  EXPECT_EQ(cmd("p"), expected);
  // The displayed R takes its low seven bits from r and its top bit from r7. With r = 85h the dump
  // shows 05 while r7 is 0 and 85 once r7 is 80h.
  z80_state.r7 = 0x80;
  EXPECT_NE(cmd("p").find("I R: 3f 85\n"), std::string::npos);
}

TEST_F(DebugTest, AssignEveryRegister) {
  z80_state_struct& z = z80_state;
  // Cleared first so that each half of a pair can be checked by its own assignment: $b = 3 and $c
  // = 4 must give BC = 0304h.
  z.af.word = z.bc.word = z.de.word = z.hl.word = 0;
  // 8-bit registers take the low byte of the value.
  EXPECT_EQ(cmd("set $a = 1a1"), "");
  // 1a1h is cut to its low byte, A1h.
  EXPECT_EQ(z.af.byte.high, 0xA1);
  cmd("set $f = 2");
  EXPECT_EQ(z.af.byte.low, 0x02);
  cmd("set $b = 3");
  cmd("set $c = 4");
  cmd("set $d = 5");
  cmd("set $e = 6");
  cmd("set $h = 7");
  cmd("set $l = 8");
  EXPECT_EQ(z.bc.word, 0x0304);
  EXPECT_EQ(z.de.word, 0x0506);
  EXPECT_EQ(z.hl.word, 0x0708);
  // Names ignore case; 16-bit registers take the low 16 bits.
  cmd("assign $SP = 1fff0");
  EXPECT_EQ(z.sp.word, 0xFFF0);
  cmd("a $Pc = 4321");
  EXPECT_EQ(z.pc.word, 0x4321);
  // Every pair gets a value of its own, so an assignment that went to the wrong register would
  // show up.
  cmd("set $af = 1111");
  cmd("set $bc = 2222");
  cmd("set $de = 3333");
  cmd("set $hl = 4444");
  EXPECT_EQ(z.af.word, 0x1111);
  EXPECT_EQ(z.bc.word, 0x2222);
  EXPECT_EQ(z.de.word, 0x3333);
  EXPECT_EQ(z.hl.word, 0x4444);
  cmd("set $af' = 5555");
  cmd("set $bc' = 6666");
  cmd("set $de' = 7777");
  cmd("set $hl' = 1234");
  EXPECT_EQ(z.af_prime.word, 0x5555);
  EXPECT_EQ(z.bc_prime.word, 0x6666);
  EXPECT_EQ(z.de_prime.word, 0x7777);
  EXPECT_EQ(z.hl_prime.word, 0x1234);
  EXPECT_EQ(z.hl.word, 0x4444);  // the main pair is untouched
  cmd("set $ix = 8888");
  // The blanks around the equals sign are optional.
  cmd("set $IY=9999");
  EXPECT_EQ(z.ix.word, 0x8888);
  EXPECT_EQ(z.iy.word, 0x9999);
  cmd("set $i = 3e");
  EXPECT_EQ(z.i, 0x3E);
  cmd("set $r = 85");
  EXPECT_EQ(z.r, 0x85);
  // R is stored in two places: the value itself in r and its bit 7 in r7. Both have to be set, or
  // the register dump would show the old top bit.
  EXPECT_EQ(z.r7, 0x80);
  cmd("set $r = 7f");
  EXPECT_EQ(z.r7, 0x00);
}

TEST_F(DebugTest, AssignmentErrors) {
  // A known value, so that the check near the end can tell that none of the malformed $hl forms
  // below changed it.
  z80_state.hl.word = 0x4444;
  EXPECT_EQ(cmd("set $q = 1"), "Unrecognized register name 'q'.\n");
  // The message repeats the whole name, including the prime, inside its own quotes, hence the two
  // apostrophes.
  EXPECT_EQ(cmd("set $hx' = 1"), "Unrecognized register name 'hx''.\n");
  EXPECT_EQ(cmd("set $hl 5"), syntax);
  EXPECT_EQ(cmd("set $hl ="), syntax);
  EXPECT_EQ(cmd("set"), syntax);
  EXPECT_EQ(cmd("set 4000"), syntax);
  EXPECT_EQ(cmd("set 4000 ="), syntax);
  EXPECT_EQ(z80_state.hl.word, 0x4444);
  EXPECT_EQ(mem_read(0x4000), 0);
}

TEST_F(DebugTest, AssignMemory) {
  EXPECT_EQ(cmd("set 4000 = 1ab"), "");
  // Memory cells take the low byte of the value, just as the 8-bit registers do.
  EXPECT_EQ(mem_read(0x4000), 0xAB);
  // Addresses are cut to 16 bits, so 14001h is 4001h.
  cmd("a 14001=cd");
  EXPECT_EQ(mem_read(0x4001), 0xCD);
  cmd("assign 4002 = 7");
  EXPECT_EQ(mem_read(0x4002), 0x07);
}

// --- Memory display and listing ---------------------------------------------------------

TEST_F(DebugTest, MemoryDisplayForms) {
  // Sixteen bytes that mix letters with 00h, 7Fh, 80h and small control values. The last group
  // appears as dots in the text column, while the blank and the tilde appear as themselves.
  put(0x4000, {'H', 'e', 'l', 'l', 'o', 0x00, 0x7F, 0x80, 0x20, '~', 1, 2, 3, 4, 5, 6});
  put(0x4010, {'A', 'B'});
  const char* full =
      "4000:\t48 65 6c 6c 6f 00 7f 80 20 7e 01 02 03 04 05 06     Hello... ~......\n";
  // The end address is excluded: 4000 , 4010 is exactly one line of 16 bytes, and the A placed at
  // 4010h does not appear.
  EXPECT_EQ(cmd("4000 , 4010 /"), full);
  EXPECT_EQ(cmd("4000,4010/"), full);
  // A short line is padded for the missing bytes, then four blanks.
  EXPECT_EQ(cmd("4000 / 3"), "4000:\t48 65 6c " + pad(13) + "Hel\n");
  EXPECT_EQ(cmd("4000 / 12"), std::string(full) + "4010:\t41 42 " + pad(14) + "AB\n");
  // The equals sign shows a single byte. Fifteen are missing, so the text starts after 48 + 4 more
  // blanks less the three used by the padding formula's byte column, that is pad(15) = 49 blanks.
  EXPECT_EQ(cmd("4001 ="), "4001:\t65 " + pad(15) + "e\n");
  // The address wraps at 0x10000 within a display.
  put(0xFFFF, {0x41});
  put(0x0000, {0x42});
  // The count is hexadecimal: 11 means 17 bytes, sixteen from fff0 to ffff and one more, which
  // comes from 0000.
  EXPECT_EQ(cmd("fff0 / 11"),
            "fff0:\t00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 41     ...............A\n"
            "0000:\t42 " +
                pad(15) + "B\n");
}

TEST_F(DebugTest, CommandWordsWinOverAddresses) {
  put(0x000C, {0x99});
  // Takes entry 0, so the "b = " further down gets entry 1.
  cmd("b 4000");
  // "d = " is delete, not a display of 0x000d; "0c =" is the display.
  EXPECT_EQ(cmd("d = "), "A trap must be specified.\n");
  // The leading zero makes the line start with something that is not a command word, so the digits
  // are read as an address.
  EXPECT_EQ(cmd("0c ="), "000c:\t99 " + pad(15) + ".\n");
  // What follows the b is not an address, so break uses its default, the PC at 5000h.
  EXPECT_EQ(cmd("b = "), "Set breakpoint [1] at 5000\n");
  EXPECT_EQ(cmd("a = "), syntax);
  EXPECT_EQ(cmd("0a ="), "000a:\t00 " + pad(15) + ".\n");
}

TEST_F(DebugTest, UnmatchedLinesGiveTheSyntaxMessage) {
  for (const char* line :
       {"xyz", "4000", "4000 ,", "4000 , 4010", "4000 /", "4000 4010", "zap 4000", "B 4000", "Stop",
        "load", "load 4000", "save 4000 f", "save 4000 , 4010 f", "save 4000,4010"}) {
    // The list includes "B 4000" and "Stop": command words are case-sensitive, although register
    // names are not. It also shows that save accepts no blank before the comma, and that load and
    // save need a file name.
    EXPECT_EQ(cmd(line), syntax) << line;
  }
  EXPECT_EQ(num_traps, 0);
}

TEST_F(DebugTest, EmptyLineDoesNothing) {
  // Starts at a value the command does not return here, so the 0 checked below was really written.
  // Zero means that the command loop goes on; quit returns 1.
  int result = -1;
  EXPECT_EQ(cmd("", &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(cmd("   \t "), "");
}

TEST_F(DebugTest, ListForms) {
  // 5000 ld a,1 / 5002 call / 5005 ld (6000h),a / 5008 rst 10h / 5009 emt_debug
  EXPECT_EQ(cmd("list 5000,5000"), "5000  3e 01        ld\ta,01h\n");
  // Here the end address is included: the instruction that starts at 5005 is listed. The display
  // and save ranges, in contrast, leave their end address out.
  EXPECT_EQ(cmd("l 5000 , 5005"),
            "5000  3e 01        ld\ta,01h\n"
            "5002  cd 10 50     call\t5010h\n"
            "5005  32 00 60     ld\t(6000h),a\n");
  // An instruction that starts inside the range is listed whole.
  EXPECT_EQ(cmd("l 5001,5004"),
            "5001  01 cd 10     ld\tbc,10cdh\n"
            "5004  50           ld\td,b\n");
  // Without an end address, list shows ten instructions from the given start.
  const std::string ten = cmd("l 5000");
  EXPECT_EQ(std::count(ten.begin(), ten.end(), '\n'), 10);
  EXPECT_EQ(ten.rfind("5000  3e 01", 0), 0u);
  // Without any address, list starts at the PC.
  z80_state.pc.word = 0x5009;
  const std::string at_pc = cmd("list");
  EXPECT_EQ(std::count(at_pc.begin(), at_pc.end(), '\n'), 10);
  EXPECT_EQ(at_pc.rfind("5009  ed 2f        emt_debug\n", 0), 0u);
}

TEST_F(DebugTest, ListRangeAcrossTheTopEnds) {
  // ffff..0001: the range wraps; the listing stops after it.
  put(0xFFFF, {0x00});
  put(0x0000, {0x00, 0x00, 0xC9});
  EXPECT_EQ(cmd("l ffff,1"),
            "ffff  00           nop\n0000  00           nop\n0001  00           nop\n");
  // The whole address space ends even when the last instruction spills over.
  put(0xFFFE, {0x21, 0x00});
  // The nops lead the listing to fffe, where 21 00 and the byte at 0000 form one three-byte
  // instruction. The next address is then 0001, so the listing steps over ffff without landing on
  // it and must still stop.
  const std::string all = cmd("l 0 , ffff");
  EXPECT_GT(all.size(), 0u);
  // An instruction has at least one byte, so a single pass over memory cannot give more than 65536
  // lines.
  EXPECT_LE(std::count(all.begin(), all.end(), '\n'), 0x10000);
}

// --- Ports, reset and devices ------------------------------------------------------------

TEST_F(DebugTest, PortCommandErrors) {
  EXPECT_EQ(cmd("in"), "A port must be specified.\n");
  EXPECT_EQ(cmd("in x"), "A port must be specified.\n");
  EXPECT_EQ(cmd("out"), "A port and a value must be specified.\n");
  EXPECT_EQ(cmd("out 10"), "A port and a value must be specified.\n");
  // An equals sign without a value after it counts as a missing value, and nothing is sent to the
  // port.
  EXPECT_EQ(cmd("out 10 ="), "A port and a value must be specified.\n");
}

TEST_F(DebugTest, InReportsPortValue) {
  // Port 0xFF is the cassette/mode port on every model; whatever it answers,
  // the line shows the port and that value.
  const int value = z80_in(0xFF);
  char expected[64];
  std::snprintf(expected, sizeof expected, "in ff = %x\n", value);
  EXPECT_EQ(cmd("in ff"), expected);
  // Port numbers are cut to eight bits: 1ff reads port ff.
  EXPECT_EQ(cmd("in 1ff"), expected);
}

TEST_F(DebugTest, DebugFlagCommands) {
  cmd("diskdebug 41");
  // The argument is hexadecimal. The same command without one sets the flags back to zero.
  EXPECT_EQ(trs_disk_debug_flags, 0x41);
  cmd("diskdebug");
  EXPECT_EQ(trs_disk_debug_flags, 0);
  cmd("iodebug 3");
  EXPECT_EQ(trs_io_debug_flags, 3);
  cmd("iodebug");
  EXPECT_EQ(trs_io_debug_flags, 0);
}

TEST_F(DebugTest, TimerCommands) {
  cmd("timeroff");
  EXPECT_EQ(timer_on, 0);
  // Run last so that the timer is on again for the tests that follow; SetUp does not touch it.
  cmd("timeron");
  EXPECT_EQ(timer_on, 1);
}

TEST_F(DebugTest, QuitEndsTheLoop) {
  int result = 0;
  cmd("quit", &result);
  EXPECT_EQ(result, 1);
  cmd("q", &result);
  EXPECT_EQ(result, 1);
  // The line after q must stay unread. The output also shows that the loop itself prints no
  // parting message.
  const std::string out = shell("q\nb 4000\n");
  EXPECT_EQ(num_traps, 0);
  EXPECT_EQ(out, "\n5000  3e 01        ld\ta,01h\n(yam) ");
}

// --- Load and save ---------------------------------------------------------------------

TEST_F(DebugTest, SaveAndLoadRoundTrip) {
  put(0x4000, {1, 2, 3, 4, 5, 6, 7, 8});
  const std::string a = temp_path("a.bin");
  const std::string b = temp_path("b.bin");
  // The range form leaves out its end address, so a.bin holds the four bytes 1 to 4. The count
  // form next writes three bytes from 4002h, which are 3, 4 and 5.
  EXPECT_EQ(cmd("save 4000, 4004 " + a), "");
  EXPECT_EQ(cmd("save 4002 / 3 " + b), "");
  EXPECT_EQ(cmd("load 7000 " + a), "");
  EXPECT_EQ(cmd("load 7010 " + b), "");
  EXPECT_EQ(mem_read(0x7000), 1);
  EXPECT_EQ(mem_read(0x7003), 4);
  EXPECT_EQ(mem_read(0x7004), 0);  // end address excluded
  EXPECT_EQ(mem_read(0x7010), 3);
  EXPECT_EQ(mem_read(0x7012), 5);
  // The byte after each loaded block is still zero, so load wrote no more than the length of the
  // file.
  EXPECT_EQ(mem_read(0x7013), 0);
  // Loading wraps at the top of memory.
  EXPECT_EQ(cmd("load fffe " + a), "");
  EXPECT_EQ(mem_read(0xFFFE), 1);
  EXPECT_EQ(mem_read(0xFFFF), 2);
  EXPECT_EQ(mem_read(0x0000), 3);
  EXPECT_EQ(mem_read(0x0001), 4);
}

TEST_F(DebugTest, SaveAcrossTheTopWraps) {
  put(0xFFFE, {0xAA, 0xBB});
  put(0x0000, {0xCC});
  const std::string f = temp_path("wrap.bin");
  // Three bytes from fffe are taken from fffe, ffff and 0000, in that order.
  cmd("save fffe / 3 " + f);
  std::FILE* in = std::fopen(f.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  unsigned char buf[8];
  // The buffer is larger than the expected file, so a save that wrote too much would be noticed by
  // the count.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, in), 3u);
  std::fclose(in);
  EXPECT_EQ(buf[0], 0xAA);
  EXPECT_EQ(buf[1], 0xBB);
  EXPECT_EQ(buf[2], 0xCC);
}

TEST_F(DebugTest, LoadAndSaveFailuresReportAndChangeNothing) {
  // The directory in this path does not exist, so opening the file fails for reading and for
  // writing alike, with the same system message.
  const std::string missing = temp_path("no/such.bin");
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmd("load 4000 " + missing), "");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR: failed to load: '" + missing + "': No such file or directory\n"),
            std::string::npos)
      << err;
  // A failed load leaves memory as it was.
  EXPECT_EQ(mem_read(0x4000), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmd("save 4000 / 10 " + missing), "");
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR: failed to save: '" + missing + "': No such file or directory\n"),
            std::string::npos)
      << err;
}

TEST_F(DebugTest, LoadAndSaveTakeRegularFilesOnly) {
  // Opening a FIFO normally waits for a partner at the other end, and /dev/zero has no end, so a
  // command that simply opened and read or wrote these names could hang.
  const std::string fifo = temp_path("fifo.bin");
  ASSERT_TRUE(odd_files::make_fifo(fifo));
  const std::string folder = temp_path("");
  for (const std::string& name : {fifo, std::string("/dev/zero"), folder}) {
    // The directory has a message of its own; the FIFO and the device share the other one.
    const char* why = name == folder ? "is a directory" : "is not a regular file";
    for (const std::string command : {"load 4000 ", "save 4000 / 10 "}) {
      // In a child process: a command that blocks or reads forever must not
      // hold the test up.
      const std::string result = odd_files::in_child(5000, [&] {
        testing::internal::CaptureStderr();
        const std::string out = cmd(command + name);
        return out + testing::internal::GetCapturedStderr();
      });
      const std::string verb = command[0] == 'l' ? "load" : "save";
      EXPECT_EQ(result, "pelion ERROR: failed to " + verb + ": '" + name + "': " + why + "\n");
    }
  }
  EXPECT_EQ(mem_read(0x4000), 0);
}

// Past the address space a file would only write over what it loaded.
TEST_F(DebugTest, LoadStopsAtTheSizeOfTheAddressSpace) {
  const std::string name = temp_path("big.bin");
  // 65536 bytes loaded from 4000h run up to ffff, wrap, and end at 3fff. The two 22h bytes after
  // them would land on 4000h and 4001h again, which is how the checks below would catch a load
  // that read on.
  std::string bytes(0x10000, '\x11');
  bytes += "\x22\x22";
  {
    // Each block closes the file before the load, so the buffered bytes are on disk when the
    // command reads them.
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmd("load 4000 " + name), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelion ERROR: load: '" + name +
                "' is longer than 64 kB; its first 65536 bytes were loaded\n");
  EXPECT_EQ(mem_read(0x3FFF), 0x11);
  EXPECT_EQ(mem_read(0x4000), 0x11) << "the bytes past 64 kB were not loaded over the first";
  EXPECT_EQ(mem_read(0x4001), 0x11);

  // Exactly 64 kB loads without a word.
  bytes.resize(0x10000);
  // A new first byte distinguishes this load from the one before, which left 11h at address 0000.
  bytes[0] = '\x33';
  {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmd("load 0 " + name), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(mem_read(0x0000), 0x33);

  // A 5 GB file is read no further.
  ASSERT_TRUE(odd_files::make_sparse(name, "\x44", odd_files::FIVE_GB));
  // The amount read is measured as a difference around the command. The limit of 20000h is twice
  // the address space, which leaves room for buffered reading but not for a pass over the file.
  const std::uint64_t before = odd_files::bytes_read();
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmd("load 0 " + name), "");
  // Dropped here, since the wording of the message was checked above.
  testing::internal::GetCapturedStderr();
  EXPECT_LE(odd_files::bytes_read() - before, 0x20000u);
  EXPECT_EQ(mem_read(0x0000), 0x44);
  EXPECT_EQ(mem_read(0x0001), 0x00);
}

// --- Running ---------------------------------------------------------------------------

TEST_F(DebugTest, BreakpointStopsCont) {
  // The stop comes before the instruction at 5005 runs: A is already 2, but the store to 6000h is
  // still to come.
  cmd("b 5005");
  EXPECT_EQ(cmd("c"), "Stopped at 5005\n");
  EXPECT_EQ(z80_state.af.byte.high, 2);  // ld a,1 and the subroutine's inc a
  // Resuming at a breakpoint runs on: the check follows each instruction.
  EXPECT_EQ(cmd("cont"), "emt_debug instruction executed.\nStopped at 500b\n");
  // The RST routine added one more. The reported 500b is the address after the two-byte emt_debug
  // at 5009.
  EXPECT_EQ(z80_state.af.byte.high, 3);
}

TEST_F(DebugTest, ContWithoutTrapsRunsToTheDebuggerTrap) {
  // With an empty trap table and tracing off, the program itself ends the run through its
  // emt_debug instruction.
  EXPECT_EQ(cmd("cont"), "emt_debug instruction executed.\nStopped at 500b\n");
  // The store happens before the RST, so memory holds 2 while A ends at 3.
  EXPECT_EQ(mem_read(0x6000), 2);
  EXPECT_EQ(z80_state.af.byte.high, 3);
}

TEST_F(DebugTest, ContWithoutTrapsStopsOnTheHotKey) {
  // 5000  d3 01  out (01h),a   ; the port hook presses the debugger hot key
  // 5002  18 fe  jr  5002h
  put(0x5000, {0xD3, 0x01, 0x18, 0xFE});
  hot_key_presses = 0;
  z80_port_out_hook = press_hot_key_on_out;
  // The request is raised during the OUT at 5000 and acted on once that instruction is complete,
  // before the loop at 5002 begins.
  EXPECT_EQ(cmd("c"), "Stopped at 5002\n");
  EXPECT_EQ(hot_key_presses, 1);
  EXPECT_EQ(stop_signaled, 0) << "the stop uses the request up";
  // The next run is not stopped by it: it goes on to the debugger trap.
  put(0x5000, {0xD3, 0x01, 0xED, 0x2F});
  z80_state.pc.word = 0x5000;
  z80_port_out_hook = nullptr;
  EXPECT_EQ(cmd("c"), "emt_debug instruction executed.\nStopped at 5004\n");
}

TEST_F(DebugTest, EnteringTheDebuggerUsesUpTheRequestThatStoppedTheRun) {
  // The hot key stops the run loop's continuous run, which enters the debugger.
  put(0x5000, {0xD3, 0x01, 0x18, 0xFE});
  z80_port_out_hook = press_hot_key_on_out;
  // Runs the processor without the debugger's own cont command, so the stop request is still
  // pending when debug_init is called.
  EXPECT_EQ(z80_run(1), 0);
  EXPECT_EQ(z80_state.pc.word, 0x5002);
  testing::internal::CaptureStdout();
  debug_init();
  testing::internal::GetCapturedStdout();
  // Left set, the request would stop the first cont of the new session for no visible reason.
  EXPECT_EQ(stop_signaled, 0);
}

TEST_F(DebugTest, HotKeyStopsASingleSteppedRun) {
  put(0x5000, {0xD3, 0x01, 0x18, 0xFE});
  z80_port_out_hook = press_hot_key_on_out;
  // Stopping has to work in this way of running too, where traps are checked after each
  // instruction.
  cmd("b 7000");  // a trap elsewhere: the run goes one instruction at a time
  EXPECT_EQ(cmd("c"), "Stopped at 5002\n");
}

// Stands in for a device: it changes the watched byte and asks for a stop within the same
// instruction.
void write_and_press_hot_key(int, int) {
  mem_write(0x6000, 0x01);
  trs_debug();
}

TEST_F(DebugTest, HotKeyStopStillReportsWatchpoints) {
  // A device that changes a watched byte during the instruction in which the
  // hot key stops the run: the change is reported, not held over.
  put(0x5000, {0xD3, 0x01, 0x18, 0xFE});
  z80_port_out_hook = write_and_press_hot_key;
  cmd("w 6000");
  // Both reasons to stop fall on one instruction. The watchpoint report comes first, followed by a
  // single stop line.
  EXPECT_EQ(cmd("c"), "Memory location 0x6000 changed value from 0x00 to 0x01.\nStopped at 5002\n");
}

TEST_F(DebugTest, TrsDebugStopsAContinuousRun) {
  // Both globals are set by hand, so trs_debug is tested without a run in progress.
  stop_signaled = 0;
  trs_continuous = 1;
  trs_debug();
  EXPECT_EQ(stop_signaled, 1);
  EXPECT_EQ(trs_continuous, 0);
  // A single-step run keeps its mode.
  trs_continuous = -1;
  // The value -1 marks the single-step run; trs_debug clears the mode only when it is 1. The
  // request raised here is left pending, and the debug_init of the next SetUp clears it.
  trs_debug();
  EXPECT_EQ(trs_continuous, -1);
}

TEST_F(DebugTest, WatchpointStopsAfterTheChange) {
  // Written before the watchpoint is set, because the comparison starts from the value found at
  // that time. The program then stores 02h at 5005, and the run stops at the next instruction,
  // 5008.
  put(0x6000, {0x55});
  EXPECT_EQ(cmd("watch 6000"), "Set watchpoint [0] at 6000\n");
  EXPECT_EQ(cmd("c"), "Memory location 0x6000 changed value from 0x55 to 0x02.\nStopped at 5008\n");
  // The new value is recorded: no second report for the same byte.
  EXPECT_EQ(cmd("c"), "emt_debug instruction executed.\nStopped at 500b\n");
}

TEST_F(DebugTest, TwoWatchpointsReportBothChanges) {
  // 5000  21 34 12     ld hl,1234h
  // 5003  22 00 60     ld (6000h),hl    ; both watched bytes in one instruction
  // 5006  ed 2f        emt_debug
  put(0x5000, {0x21, 0x34, 0x12, 0x22, 0x00, 0x60, 0xED, 0x2F});
  cmd("w 6000");
  cmd("w 6001");
  // The low byte 34h goes to 6000h and the high byte 12h to 6001h. Both changes are reported in
  // table order before the one stop, not just the first one found.
  EXPECT_EQ(cmd("c"),
            "Memory location 0x6000 changed value from 0x00 to 0x34.\n"
            "Memory location 0x6001 changed value from 0x00 to 0x12.\n"
            "Stopped at 5006\n");
}

TEST_F(DebugTest, SecondBreakpointAtSameAddressDeletedRemovesTheStop) {
  cmd("b 5005");
  cmd("b 5005");
  // Deleting one entry clears the breakpoint flag for the address, and a run goes by that flag.
  // The following cont therefore passes 5005, although the other breakpoint was not deleted.
  EXPECT_EQ(cmd("d 0"), "Cleared breakpoint [0] at 5005\n");
  EXPECT_EQ(cmd("c"), "emt_debug instruction executed.\nStopped at 500b\n");
}

TEST_F(DebugTest, TraceTrapPrintsEachTime) {
  cmd("t 5010");
  // A trace trap prints the instruction and lets the run continue. The identical code at 0010h is
  // not trapped and prints nothing.
  EXPECT_EQ(cmd("c"),
            "Trace: 5010  3c           inc\ta\n"
            "emt_debug instruction executed.\nStopped at 500b\n");
}

TEST_F(DebugTest, InstructionTracing) {
  cmd("traceon at 5005");
  cmd("traceoff at 5009");
  // Tracing takes effect before the instruction at the trap is printed: the one at 5005 is listed,
  // and the one at 5009, where tracing goes off, is not.
  EXPECT_EQ(cmd("c"),
            "5005  32 00 60     ld\t(6000h),a\n"
            "5008  d7           rst\t10h\n"
            "0010  3c           inc\ta\n"
            "0011  c9           ret\n"
            "emt_debug instruction executed.\nStopped at 500b\n");
  EXPECT_EQ(print_instructions, 0);
}

TEST_F(DebugTest, TracingOnWithoutTrapsListsEveryInstruction) {
  put(0x5000, {0x00, 0xED, 0x2F});
  cmd("tron");
  // Each instruction is listed before it runs, so emt_debug appears in the listing and then
  // reports itself.
  EXPECT_EQ(cmd("c"),
            "5000  00           nop\n5001  ed 2f        emt_debug\n"
            "emt_debug instruction executed.\nStopped at 5003\n");
}

TEST_F(DebugTest, NextRunsOverCall) {
  // Starts at the call itself with A as the skipped ld a,1 would have left it. The call is three
  // bytes long, so the temporary breakpoint goes to 5002 + 3 = 5005.
  z80_state.pc.word = 0x5002;
  z80_state.af.byte.high = 1;
  EXPECT_EQ(cmd("next"),
            "Set temporary breakpoint [0] at 5005\n"
            "Cleared temporary breakpoint [0] at 5005\n"
            "Stopped at 5005\n");
  // The routine really ran: next executes the call at full length instead of skipping it.
  EXPECT_EQ(z80_state.af.byte.high, 2);
  EXPECT_EQ(num_traps, 0);
}

TEST_F(DebugTest, NextRunsOverRst) {
  // An RST is one byte long, so the return address is 5008 + 1 = 5009.
  z80_state.pc.word = 0x5008;
  z80_state.af.byte.high = 7;
  EXPECT_EQ(cmd("n"),
            "Set temporary breakpoint [0] at 5009\n"
            "Cleared temporary breakpoint [0] at 5009\n"
            "Stopped at 5009\n");
  EXPECT_EQ(z80_state.af.byte.high, 8);
}

TEST_F(DebugTest, NextOverConditionalCalls) {
  // cc: NZ Z NC C PO PE P M; the flag each one tests and whether it is taken
  // when that flag is set.
  struct {
    int opcode;
    int flag;
    bool taken_when_set;
  } rows[] = {{0xC4, 0x40, false}, {0xCC, 0x40, true}, {0xD4, 0x01, false}, {0xDC, 0x01, true},
              {0xE4, 0x04, false}, {0xEC, 0x04, true}, {0xF4, 0x80, false}, {0xFC, 0x80, true}};
  for (const auto& row : rows) {
    for (bool set : {false, true}) {
      put(0x5100, {row.opcode, 0x10, 0x50, 0xED, 0x2F});
      z80_state.pc.word = 0x5100;
      z80_state.sp.word = 0xF000;
      // The flag value fills only the low byte, so A starts at 0 and shows afterwards whether the
      // routine's inc a ran.
      z80_state.af.word = set ? row.flag : 0;
      const std::string out = cmd("next");
      // For example, C4h (call nz) tests flag 40h and is taken when it is clear: with set false
      // the two sides are equal and the call is taken, with set true they differ and it is not.
      const bool taken = set == row.taken_when_set;
      if (taken) {
        EXPECT_EQ(out,
                  "Set temporary breakpoint [0] at 5103\n"
                  "Cleared temporary breakpoint [0] at 5103\nStopped at 5103\n")
            << std::hex << row.opcode << " " << set;
        EXPECT_EQ(z80_state.af.byte.high, 1) << std::hex << row.opcode;  // inc a ran
      } else {
        // A call that is not taken is an ordinary step, so no temporary breakpoint is set and
        // nothing is printed.
        EXPECT_EQ(out, "") << std::hex << row.opcode << " " << set;
        EXPECT_EQ(z80_state.af.byte.high, 0) << std::hex << row.opcode;
      }
      // Both ways end at the instruction after the call, with the temporary breakpoint gone.
      EXPECT_EQ(z80_state.pc.word, 0x5103);
      EXPECT_EQ(num_traps, 0);
    }
  }
}

TEST_F(DebugTest, NextRunsOverRepeatingBlockInstruction) {
  // 5100  21 00 40   ld hl,4000h
  // 5103  11 00 41   ld de,4100h
  // 5106  01 10 00   ld bc,0010h
  // 5109  ed b0      ldir
  put(0x5100, {0x21, 0x00, 0x40, 0x11, 0x00, 0x41, 0x01, 0x10, 0x00, 0xED, 0xB0});
  // Only the last of the 16 bytes is a 7, so finding it at 410Fh shows that the copy ran to its
  // end.
  put(0x4000, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 7});
  // The run starts at the ldir itself. The three loads before it are not executed, so their
  // register values are set by hand below.
  z80_state.pc.word = 0x5109;
  z80_state.hl.word = 0x4000;
  z80_state.de.word = 0x4100;
  z80_state.bc.word = 0x0010;
  EXPECT_EQ(cmd("n"),
            "Set temporary breakpoint [0] at 510b\n"
            "Cleared temporary breakpoint [0] at 510b\nStopped at 510b\n");
  EXPECT_EQ(z80_state.bc.word, 0);
  EXPECT_EQ(mem_read(0x410F), 7);
}

TEST_F(DebugTest, NextOnOrdinaryInstructionSteps) {
  // Nothing to run over here, so next makes a plain step without a temporary breakpoint.
  EXPECT_EQ(cmd("n"), "");
  EXPECT_EQ(z80_state.pc.word, 0x5002);
  EXPECT_EQ(z80_state.af.byte.high, 1);
  EXPECT_EQ(num_traps, 0);
}

TEST_F(DebugTest, NextIntTakesAPendingInterrupt) {
  // With IM 1, interrupts enabled and the line raised: ni accepts it after
  // the instruction, n does not.
  put(0x5100, {0x00, 0x00});
  z80_state.interrupt_mode = 1;
  for (const char* line : {"n", "ni"}) {
    // Set afresh on every pass, because accepting the interrupt moves PC and SP and clears the
    // interrupt flip-flops.
    z80_state.pc.word = 0x5100;
    z80_state.sp.word = 0xF000;
    z80_state.iff1 = z80_state.iff2 = 1;
    z80_state.irq = 1;
    cmd(line);
    // In interrupt mode 1 the processor goes to 0038h. With n the request stays pending and PC
    // just moves past the nop.
    EXPECT_EQ(z80_state.pc.word, std::string(line) == "n" ? 0x5101 : 0x0038) << line;
  }
  z80_state.irq = 0;
}

TEST_F(DebugTest, StepForms) {
  put(0x5100, {0x00, 0x00});
  z80_state.interrupt_mode = 1;
  z80_state.pc.word = 0x5100;
  z80_state.iff1 = z80_state.iff2 = 1;
  z80_state.irq = 1;
  // The raised line is ignored by step and s, so it is still pending when stepint runs.
  cmd("step");
  EXPECT_EQ(z80_state.pc.word, 0x5101);
  cmd("s");
  EXPECT_EQ(z80_state.pc.word, 0x5102);
  z80_state.pc.word = 0x5100;
  cmd("stepint");
  EXPECT_EQ(z80_state.pc.word, 0x0038);
  z80_state.pc.word = 0x5100;
  // The interrupt accepted by stepint disabled further ones, so they are enabled again for the
  // short form.
  z80_state.iff1 = z80_state.iff2 = 1;
  cmd("si");
  EXPECT_EQ(z80_state.pc.word, 0x0038);
  z80_state.irq = 0;
}

TEST_F(DebugTest, NextWithFullTrapTableDoesNotRun) {
  testing::internal::CaptureStdout();
  // Fills every entry with traps the call does not reach, leaving no room for the temporary
  // breakpoint.
  for (int i = 0; i < MAX_TRAPS; ++i) set_trap(0x7000, BREAKPOINT_FLAG);
  testing::internal::GetCapturedStdout();
  z80_state.pc.word = 0x5002;  // call 5010h
  // Without its breakpoint the run would have nothing to stop it after the call, so next gives up
  // before executing anything and PC stays put.
  EXPECT_EQ(cmd("next"), "Cannot set more than 100 traps.\n");
  EXPECT_EQ(z80_state.pc.word, 0x5002);
}

TEST_F(DebugTest, OneShotBreakpointSurvivesAnEarlierStop) {
  cmd("b 5010");  // inside the called routine
  z80_state.pc.word = 0x5002;
  // The user's breakpoint inside the routine comes first, and the temporary one at 5005 stays set.
  EXPECT_EQ(cmd("next"), "Set temporary breakpoint [1] at 5005\nStopped at 5010\n");
  EXPECT_EQ(cmd("status"), "[0] 5010 (breakpoint)\n[1] 5005 (temporary breakpoint)\n");
  // Continuing reaches the return address, where the temporary breakpoint removes itself and only
  // the user's own remains.
  EXPECT_EQ(cmd("c"), "Cleared temporary breakpoint [1] at 5005\nStopped at 5005\n");
  EXPECT_EQ(num_traps, 1);
}

// --- The command loop -----------------------------------------------------------------

TEST_F(DebugTest, ShellShowsPcAndPromptAroundEachCommand) {
  // Two commands give three prompts, since the loop shows the PC line and prompt once more before
  // it finds the end of the input. The third PC line shows the new position after the run.
  const std::string out = shell("b 5005\nc\n");
  EXPECT_EQ(out,
            "\n5000  3e 01        ld\ta,01h\n(yam) "
            "Set breakpoint [0] at 5005\n"
            "\n5000  3e 01        ld\ta,01h\n(yam) "
            "Stopped at 5005\n"
            "\n5005  32 00 60     ld\t(6000h),a\n(yam) ");
}

TEST_F(DebugTest, LongLineIsOneSyntaxErrorAndChangesNothing) {
  // A valid command padded past 255 characters is not run, and its tail is
  // not read as further commands.
  const std::string long_line = "b 4000" + std::string(300, ' ') + "b 4001\n";
  const std::string out = shell(long_line + "st\n");
  EXPECT_EQ(out, "\n5000  3e 01        ld\ta,01h\n(yam) " + std::string(syntax) +
                     "\n5000  3e 01        ld\ta,01h\n(yam) No traps are set.\n"
                     "\n5000  3e 01        ld\ta,01h\n(yam) ");
  // 255 characters are still a line.
  const std::string fits = "b 4000" + std::string(249, ' ') + "\n";
  // The 6 characters of the command, 249 blanks and the newline: 255 characters of text, the
  // longest line accepted. One more blank in too_long passes the limit.
  ASSERT_EQ(fits.size(), 256u);
  EXPECT_NE(shell(fits).find("Set breakpoint [0] at 4000\n"), std::string::npos);
  const std::string too_long = "b 4001" + std::string(250, ' ') + "\n";
  EXPECT_NE(shell(too_long).find(syntax), std::string::npos);
  // The one trap is from the line that fits; the line that is too long set nothing at 4001h.
  EXPECT_EQ(num_traps, 1);
}

TEST_F(DebugTest, BinaryBytesAreASyntaxError) {
  // The case with a NUL needs its length of 8, since a string built from a plain literal would end
  // at the NUL. The literal is split because \0 followed by two zeros would be read as a single
  // octal escape.
  const std::string cases[] = {std::string("b 4000\x01\n"), std::string("b 4000\xff\n"),
                               std::string("b 40\0"
                                           "00\n",
                                           8),
                               std::string("\x1b[A\n")};
  for (const std::string& input : cases) {
    const std::string out = shell(input);
    EXPECT_NE(out.find(syntax), std::string::npos) << out;
  }
  // None of these lines ran in part, although three of them begin like a valid break command.
  EXPECT_EQ(num_traps, 0);
  // A carriage return before the newline is the line end of another host.
  EXPECT_NE(shell("b 4000\r\n").find("Set breakpoint [0] at 4000\n"), std::string::npos);
}

TEST_F(DebugTest, LastLineWithoutNewlineRuns) {
  // The end of the input closes the last line just as a newline does.
  EXPECT_NE(shell("b 4000").find("Set breakpoint [0] at 4000\n"), std::string::npos);
}

}  // namespace

// --- The debugger as a real process ------------------------------------------------------
//
// `pelion -debug -model 4` with the headless SDL drivers and the commands on
// standard input, as a user would script it. The machine starts in the
// debugger before its first instruction; "out 84 = 3" switches the Model 4
// to memory map 3 (all RAM) so the program and its RST target can be loaded
// with the debugger's own load command.

#include <fcntl.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

namespace {

// What a finished process left behind. A status of -1 means that it did not exit normally, for
// instance because a signal ended it.
struct process_result {
  std::string out;
  std::string err;
  int status = -1;
};

// A file that cannot be opened gives an empty string, so a missing output file shows up as a
// failed comparison in the test.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::vector<int>& bytes) {
  std::ofstream f(path, std::ios::binary);
  for (int b : bytes) f.put(static_cast<char>(b));
}

// Runs the real program once with the given arguments and input, and waits for it. Files are used
// for all three streams, so neither side can block on a full pipe. The exit status 126 stands for
// a failed preparation in the child and 127 for a failed execv.
process_result run_pelion(const std::string& dir, const std::vector<std::string>& args,
                          const std::string& input) {
  const std::string in = dir + "/stdin.txt", out = dir + "/stdout.txt", err = dir + "/stderr.txt";
  {
    // The block closes the stream, which writes the input to disk before the child opens it.
    std::ofstream f(in, std::ios::binary);
    f << input;
  }
  process_result r;
  const pid_t pid = fork();
  if (pid == 0) {
    // A pending alarm survives execv. If it goes off, the signal ends the child, and the status
    // stays at -1.
    alarm(120);  // a hung debugger must not hang the test run
    // File names in the scripts, such as prog.bin, are relative and resolve in the test's
    // directory. The stream paths above include that directory and still work afterwards.
    if (chdir(dir.c_str()) != 0) _exit(126);
    // Whatever the program looks up or writes under the home directory stays within the test's
    // own.
    setenv("HOME", dir.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const int fd_in = open(in.c_str(), O_RDONLY);
    const int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_in < 0 || fd_out < 0 || fd_err < 0) _exit(126);
    dup2(fd_in, 0);
    dup2(fd_out, 1);
    dup2(fd_err, 2);
    // The pointers refer to strings owned by the caller, which stay valid until execv replaces the
    // process. execv expects the program name first and a null pointer at the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(PELION_BINARY));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PELION_BINARY, argv.data());
    // Reached only when execv fails. _exit is used so that the child does not flush output buffers
    // copied from the test program or run its exit handlers.
    _exit(127);
  }
  int status = 0;
  // The status is taken over only from a normal exit. A failed fork, a failed wait or a death by
  // signal leaves it at -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  }
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

// What each command printed: the text between one "(yam) " prompt and the
// PC line before the next. Element 0 is what came before the first prompt;
// the last element is what followed the last prompt.
std::vector<std::string> responses(const std::string& out) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t prompt = out.find("(yam) ", start);
    std::string part =
        out.substr(start, prompt == std::string::npos ? std::string::npos : prompt - start);
    if (prompt != std::string::npos) {
      // Drop the "\n<pc line>\n" that introduces the prompt.
      const std::size_t line_end = part.size() - 1;
      const std::size_t line_start = part.rfind('\n', line_end - 1);
      part = line_start == std::string::npos ? part : part.substr(0, line_start);
    }
    parts.push_back(part);
    if (prompt == std::string::npos) break;
    // Skips the six characters of the prompt. The help text contains the same characters itself,
    // so its output must not be split with this function.
    start = prompt + 6;
  }
  return parts;
}

// The PC line shown before each prompt.
std::vector<std::string> pc_lines(const std::string& out) {
  std::vector<std::string> lines;
  for (std::size_t p = out.find("(yam) "); p != std::string::npos; p = out.find("(yam) ", p + 1)) {
    const std::size_t end = out.rfind('\n', p);
    const std::size_t begin = out.rfind('\n', end - 1);
    lines.push_back(out.substr(begin + 1, end - begin - 1));
  }
  return lines;
}

// Fixture for the tests that start the real program. Each test gets a fresh directory that holds
// the two program images and the captured streams.
class DebugProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelion_debug_process_XXXXXX";
    const char* d = mkdtemp(pattern);
    // An ASSERT, because everything after it needs the directory name.
    ASSERT_NE(d, nullptr);
    dir = d;
    write_file(dir + "/prog.bin", program);
    write_file(dir + "/sub.bin", subroutine);
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir;
};

// The commands that put the test program in place, and their (empty) output.
const std::string setup_commands =
    "out 84 = 3\n"
    "load 5000 prog.bin\n"
    "load 5010 sub.bin\n"
    "load 10 sub.bin\n"
    "set $pc = 5000\n"
    "set $sp = 7000\n";
// Must equal the number of lines in setup_commands. The tests use it to find the replies to their
// own commands.
constexpr int setup_count = 6;

TEST_F(DebugProcess, ScriptedSession) {
  const std::string script = setup_commands +
                             "b 5005\n"                    // 0
                             "c\n"                         // 1
                             "p\n"                         // 2
                             "5000 , 5010 /\n"             // 3
                             "5000 / 3\n"                  // 4
                             "5002 =\n"                    // 5
                             "l 5000,5005\n"               // 6
                             "d 0\n"                       // 7
                             "set 6000 = 55\n"             // 8
                             "w 6000\n"                    // 9
                             "c\n"                         // 10
                             "d *\n"                       // 11
                             "n\n"                         // 12  rst 10h
                             "set $pc = 5002\n"            // 13
                             "n\n"                         // 14  call 5010h
                             "st\n"                        // 15
                             "c\n"                         // 16
                             "save 5000 / d out.bin\n"     // 17
                             "save 5000,5005 out2.bin\n";  // 18
  const process_result r = run_pelion(dir, {"-debug", "-model", "4"}, script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> got = responses(r.out);
  // One reply for each command, plus the text before the first prompt and the text after the last
  // one: 6 + 19 + 2 = 27. An ASSERT, since the indexes below depend on it.
  ASSERT_EQ(got.size(), static_cast<std::size_t>(setup_count + 19 + 2)) << r.out;
  EXPECT_EQ(got[0], "Entering debugger.\nType \"h(elp)\" for a list of commands.\n");
  for (int k = 1; k <= setup_count; ++k) EXPECT_EQ(got[k], "") << k;
  // Maps the command numbers noted beside the script to replies, skipping the greeting and the
  // set-up.
  auto at = [&](int k) { return got[setup_count + 1 + k]; };
  // The line before the first command of the script, which shows that the set-up loaded the
  // program and moved the PC.
  EXPECT_EQ(pc_lines(r.out)[setup_count], "5000  3e 01        ld\ta,01h");

  EXPECT_EQ(at(0), "Set breakpoint [0] at 5005\n");
  EXPECT_EQ(at(1), "Stopped at 5005\n");
  const std::string dump = at(2);
  EXPECT_EQ(dump.rfind("\n       S Z - H - PV N C   IFF1 IFF2 IM\nFlags: ", 0), 0u) << dump;
  EXPECT_NE(dump.find("\nA F: 02 "), std::string::npos) << dump;
  EXPECT_NE(dump.find("    PC: 5005    "), std::string::npos) << dump;
  // The call and its return are balanced, so SP is back at the value given in the set-up.
  EXPECT_NE(dump.find("    SP: 7000    "), std::string::npos) << dump;
  EXPECT_NE(dump.find("\nT-state counter: "), std::string::npos) << dump;
  EXPECT_NE(dump.find("\nZ80 Clock Speed: "), std::string::npos) << dump;
  // The last three bytes lie between the program and the routine at 5010 and were not loaded.
  // Memory is not cleared here as it is in the in-process tests, and they read ff.
  EXPECT_EQ(at(3), "5000:\t3e 01 cd 10 50 32 00 60 d7 ed 2f 00 00 ff ff ff     >...P2.`../.....\n");
  EXPECT_EQ(at(4), "5000:\t3e 01 cd " + pad(13) + ">..\n");
  EXPECT_EQ(at(5), "5002:\tcd " + pad(15) + ".\n");
  EXPECT_EQ(at(6),
            "5000  3e 01        ld\ta,01h\n"
            "5002  cd 10 50     call\t5010h\n"
            "5005  32 00 60     ld\t(6000h),a\n");
  EXPECT_EQ(at(7), "Cleared breakpoint [0] at 5005\n");
  EXPECT_EQ(at(8), "");
  EXPECT_EQ(at(9), "Set watchpoint [0] at 6000\n");
  // The script put 55h at 6000h while the PC stood at 5005, so the store there is the next
  // instruction to run and changes the watched byte.
  EXPECT_EQ(at(10), "Memory location 0x6000 changed value from 0x55 to 0x02.\nStopped at 5008\n");
  EXPECT_EQ(at(11), "");
  // The watchpoint left the PC at the RST at 5008, so this next runs over it.
  EXPECT_EQ(at(12),
            "Set temporary breakpoint [0] at 5009\n"
            "Cleared temporary breakpoint [0] at 5009\n"
            "Stopped at 5009\n");
  EXPECT_EQ(at(13), "");
  EXPECT_EQ(at(14),
            "Set temporary breakpoint [0] at 5005\n"
            "Cleared temporary breakpoint [0] at 5005\n"
            "Stopped at 5005\n");
  EXPECT_EQ(at(15), "No traps are set.\n");
  EXPECT_EQ(at(16), "emt_debug instruction executed.\nStopped at 500b\n");
  EXPECT_EQ(at(17), "");
  EXPECT_EQ(at(18), "");
  // The end of the input ends the session just as quit does.
  EXPECT_EQ(got.back(), "Quitting.\n");

  const std::string saved = read_file(dir + "/out.bin");
  // The count d is hexadecimal, 13 bytes, which is the whole program.
  ASSERT_EQ(saved.size(), 13u);
  for (std::size_t k = 0; k < saved.size(); ++k) {
    EXPECT_EQ(static_cast<unsigned char>(saved[k]), program[k]) << k;
  }
  // The end address is excluded, so 5000 to 5005 gives five bytes.
  EXPECT_EQ(read_file(dir + "/out2.bin").size(), 5u);
}

TEST_F(DebugProcess, FailureMessagesChangeNothing) {
  // Must give exactly one reply. If its tail were read as further lines, the numbers of the
  // commands after it would shift.
  const std::string long_line = "b 5000" + std::string(300, ' ') + "\n";
  const std::string script = setup_commands + "xyz\n"       // 0
                             + long_line +                  // 1
                             "b 5000\x01\n"                 // 2
                             "\xff\xfe\n"                   // 3
                             "d 100\n"                      // 4
                             "delete\n"                     // 5
                             "in\n"                         // 6
                             "out 1\n"                      // 7
                             "set $q = 1\n"                 // 8
                             "set $hl' = 1234\n"            // 9
                             "load 5000 missing.bin\n"      // 10
                             "save 5000 / 10 no/dir.bin\n"  // 11
                             "st\n"                         // 12
                             "5000 / 4\n"                   // 13
                             "p\n";                         // 14
  const process_result r = run_pelion(dir, {"-debug", "-model", "4"}, script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> got = responses(r.out);
  // 6 set-up commands, 15 from the script and 2 outer texts.
  ASSERT_EQ(got.size(), static_cast<std::size_t>(setup_count + 15 + 2)) << r.out;
  auto at = [&](int k) { return got[setup_count + 1 + k]; };
  EXPECT_EQ(at(0), syntax);
  EXPECT_EQ(at(1), syntax);
  EXPECT_EQ(at(2), syntax);
  EXPECT_EQ(at(3), syntax);
  EXPECT_EQ(at(4), "[100] is not a valid trap.\n");
  EXPECT_EQ(at(5), "A trap must be specified.\n");
  EXPECT_EQ(at(6), "A port must be specified.\n");
  EXPECT_EQ(at(7), "A port and a value must be specified.\n");
  EXPECT_EQ(at(8), "Unrecognized register name 'q'.\n");
  EXPECT_EQ(at(9), "");
  EXPECT_EQ(at(10), "");
  EXPECT_EQ(at(11), "");
  EXPECT_EQ(at(12), "No traps are set.\n");
  // The same four bytes as before the failed load to this address.
  EXPECT_EQ(at(13), "5000:\t3e 01 cd 10 " + pad(12) + ">...\n");
  // The one valid assignment in the script took effect between the rejected commands.
  EXPECT_NE(at(14).find("    HL': 1234\n"), std::string::npos) << at(14);
  // Load and save errors go to standard error, which is why the replies to both commands are empty
  // above.
  EXPECT_NE(r.err.find(" ERROR: failed to load: 'missing.bin': No such file or directory\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" ERROR: failed to save: 'no/dir.bin': No such file or directory\n"),
            std::string::npos)
      << r.err;
  // The PC never moved: every prompt after the set-up shows the same line.
  const std::vector<std::string> lines = pc_lines(r.out);
  for (std::size_t k = setup_count; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k], "5000  3e 01        ld\ta,01h") << k;
  }
}

TEST_F(DebugProcess, HelpAndQuit) {
  const process_result r = run_pelion(dir, {"-debug"}, "help\nq\nb 4000\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The first "(yam) " is the prompt, and the second is the beginning of the help text.
  EXPECT_NE(r.out.find("(yam) (yam) commands:\n"), std::string::npos) << r.out;
  // quit ends the session; the rest of the input is not read.
  EXPECT_EQ(r.out.substr(r.out.size() - 16), "(yam) Quitting.\n");
  EXPECT_EQ(r.out.find("Set breakpoint"), std::string::npos);
}

// A Model I with a four-byte ROM of our own (nop, nop, emt_debug): reset and
// run start from it, and the floppy dump comes from the controller.
TEST_F(DebugProcess, ResetAndRunFromOwnRom) {
  // Small enough to trace by hand: two nops, then the instruction that returns to the debugger and
  // leaves PC at 0004.
  write_file(dir + "/rom.bin", {0x00, 0x00, 0xED, 0x2F});
  const std::string script =
      "dd\n"           // 0
      "b 1\n"          // 1
      "run\n"          // 2
      "reset\n"        // 3
      "softreset\n"    // 4
      "set $pc = 2\n"  // 5
      "run\n"          // 6  the hard reset puts PC back at 0 first
      "d *\n"          // 7
      "run\n";         // 8
  const process_result r = run_pelion(dir, {"-debug", "-romfile", "rom.bin"}, script);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> got = responses(r.out);
  // Nine commands and the two outer texts. The reply to command k is got[k + 1], and pcs[k + 1] is
  // the PC line shown after it.
  ASSERT_EQ(got.size(), 11u) << r.out;
  const std::vector<std::string> pcs = pc_lines(r.out);
  EXPECT_EQ(pcs[0], "0000  00           nop");
  EXPECT_EQ(got[1].rfind("Floppy disk controller state:\n", 0), 0u) << got[1];
  EXPECT_EQ(got[2], "Set breakpoint [0] at 0001\n");
  // The run starts at 0, executes the first nop and stops at the breakpoint.
  EXPECT_EQ(got[3], "Performing hard reset and running.\nStopped at 0001\n");
  EXPECT_EQ(got[4], "Performing hard reset.\n");
  EXPECT_EQ(pcs[4], "0000  00           nop");
  EXPECT_EQ(got[5], "Pressing reset button.\n");
  // The PC after command 5, placed directly on the emt_debug.
  EXPECT_EQ(pcs[6], "0002  ed 2f        emt_debug");
  // A run that kept PC = 2 would have executed the emt_debug and stopped at 0004. Stopping at 0001
  // shows that the reset came first.
  EXPECT_EQ(got[7], "Performing hard reset and running.\nStopped at 0001\n");
  EXPECT_EQ(got[8], "");
  // With the breakpoint gone, the run passes both nops and ends at the emt_debug.
  EXPECT_EQ(got[9],
            "Performing hard reset and running.\nemt_debug instruction executed.\n"
            "Stopped at 0004\n");
  EXPECT_EQ(got[10], "Quitting.\n");
}

}  // namespace
