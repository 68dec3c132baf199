// Handing a program to LS-DOS 6.3.1 at its prompt: the program finds its
// command line where a typed one would be, runs, and LS-DOS takes commands
// again when it returns; a program LS-DOS could not run is refused and the
// machine left as it was.
#include <gtest/gtest.h>

#include <string>

#include "bridge/trs_inject.h"
#include "core/trs_interrupt.h"
#include "core/trs_script.h"
#include "core/z80.h"
#include "guest/guest_fixture.h"
#include "machine/trs_memory.h"
#include "state/machine_fixture.h"

namespace {

using namespace guest_test;

// Keeps HL, BC and DE where the test can see them, shows "ARGS:" and the
// text at HL, and returns with HL = 0.
const char* const ECHO_SOURCE = R"(
        ORG     5000H
start:  LD      (6000H),HL
        LD      (6002H),BC
        LD      (6004H),DE
        PUSH    HL
        LD      HL,label
        LD      A,10            ; @DSPLY
        RST     28H
        POP     HL
        LD      A,10
        RST     28H
        LD      HL,0
        RET
label:  DEFM    "ARGS:"
        DEFB    3
)";

class Inject : public Guest {
 protected:
  std::string echo_program() {
    const std::string file = path("echo.cmd");
    lsdos_test::write_file(
        file, load_module(pelion_test::assemble(dir_, "prog", ECHO_SOURCE), 0x5000, 0x5000));
    return file;
  }
};

TEST_F(Inject, ProgramGetsItsCommandLineAndLsDosTakesCommandsAgain) {
  boot(copy_image("LD4-631.DSK"), "");
  const std::string out = inject(echo_program(), "hello  World (X=1)");
  EXPECT_EQ(out, "ARGS: hello  World (X=1)\n");
  // As after a typed "ECHO hello  World (X=1)": HL past the name, BC at the
  // buffer, DE at the command's FCB.
  EXPECT_EQ(mem_read_word(0x6002), 0x0420);
  EXPECT_EQ(mem_read_word(0x6000), 0x0424);
  EXPECT_EQ(mem_read_word(0x6004), 0x00E0);
  std::string line;
  for (int a = 0x0420; mem_read(a) != 0x0D && a < 0x0470; a++) line.push_back(mem_read(a));
  EXPECT_EQ(line, "ECHO hello  World (X=1)");
  std::string filespec;
  for (int a = 0x00E0; mem_read(a) != 0x03 && a < 0x0100; a++) filespec.push_back(mem_read(a));
  EXPECT_EQ(filespec, "ECHO/CMD");
  // Taken again at the prompt, with no arguments: HL at the line's end.
  EXPECT_EQ(inject(echo_program(), ""), "ARGS:\n") << lsdos_test::screen();
  EXPECT_EQ(mem_read(mem_read_word(0x6000)), 0x0D);
  // LS-DOS goes on taking typed commands.
  const std::string free = lsdos_test::run_command("free :0", 10);
  EXPECT_NE(free.find("Drive :0"), std::string::npos) << free;
}

struct Refusal {
  const char* name;
  const char* file;  // written to the test's folder; "" for none
  Bytes contents;
  std::string args;
  const char* message;  // on the console
};

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class InjectRefuses : public Inject, public ::testing::WithParamInterface<Refusal> {};

TEST_P(InjectRefuses, AndLeavesTheMachineAsItWas) {
  const Refusal& r = GetParam();
  boot(copy_image("LD4-631.DSK"), "");
  std::string file = path(r.file);
  if (!r.contents.empty()) lsdos_test::write_file(file, r.contents);
  while (!trs_inject_ready()) pelion_test::run_instructions(1);
  const pelion_test::MachineView before = pelion_test::take_view();
  EXPECT_EQ(trs_inject_cmd(file.c_str(), r.args.c_str()), -1);
  EXPECT_NE(console().find(r.message), std::string::npos) << console();
  pelion_test::expect_same_view(before, pelion_test::take_view());
  const std::string out = lsdos_test::run_command("free :0", 10);
  EXPECT_NE(out.find("Drive :0"), std::string::npos) << out;
}

Bytes at_2000() {
  return load_module({0xC9}, 0x2000, 0x2000);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, InjectRefuses,
    ::testing::Values(
        Refusal{"Missing", "none.cmd", {}, "", "none.cmd': No such file or directory"},
        Refusal{"NotALoadModule", "junk.cmd", {0xAA, 0x55, 0x00}, "", "is not a program file"},
        Refusal{"NoTransferAddress",
                "part.cmd",
                {0x01, 0x03, 0x00, 0x50, 0xC9},
                "",
                "has no transfer address"},
        Refusal{"BelowTheProgramArea", "low.cmd", at_2000(), "",
                "loads at 0x2000, outside the program area 0x3000-"},
        Refusal{"LongerThanTheBuffer", "long.cmd", load_module({0xC9}, 0x5000, 0x5000),
                std::string(75, 'x'), "is longer than 79 characters"},
        Refusal{"NotACommandName", "9lives.cmd", load_module({0xC9}, 0x5000, 0x5000), "",
                "LS-DOS takes 1-8 letters and digits"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Before LS-DOS runs, or while a command of its own runs, nothing is taken.
TEST_F(Inject, OnlyAtThePrompt) {
  const std::string file = echo_program();
  power_on(5);
  pelion_test::run_tstates(100000);
  EXPECT_FALSE(trs_inject_ready());
  const pelion_test::MachineView before = pelion_test::take_view();
  EXPECT_EQ(trs_inject_cmd(file.c_str(), ""), -1);
  EXPECT_NE(console().find("inject: LS-DOS 6 is not waiting at its prompt"), std::string::npos);
  pelion_test::expect_same_view(before, pelion_test::take_view());

  boot(copy_image("LD4-631.DSK"), "");
  lsdos_test::type("format\r");  // which waits for an answer of its own
  ASSERT_TRUE(lsdos_test::run_until_text("Which drive is to be used ?", 10))
      << lsdos_test::screen();
  for (int i = 0; i < 100000 && !HasFailure(); i++) {
    pelion_test::run_instructions(1);
    EXPECT_FALSE(trs_inject_ready()) << "taken while FORMAT asks";
  }
}

}  // namespace

// The menus' way in: the program is handed over from the host's turns once
// LS-DOS waits at its prompt, and a machine that never gets there says so
// after ten emulated seconds and runs on.
TEST_F(Inject, ProgramHandedOverLaterRunsWhenLsDosWaitsAtItsPrompt) {
  boot(copy_image("LD4-631.DSK"), "");
  trs_script_inject_later(echo_program().c_str(), "later");
  for (int i = 0; i < 600 && trs_script_inject_pending(); i++) {
    pelion_test::run_tstates(cycles_per_timer);
    trs_script_turn();
  }
  ASSERT_FALSE(trs_script_inject_pending());
  ASSERT_TRUE(wait_for_prompt(10));
  EXPECT_EQ(output_since_prompt(), "ARGS: later\n");
}

TEST_F(Inject, ProgramHandedOverLaterIsDroppedWithAMessageWithoutLsDos) {
  power_on(4);  // the built-in ROM: no DOS ever waits at a prompt
  trs_script_inject_later(echo_program().c_str(), "");
  const std::uint64_t start = trs_emulated_us;
  for (int i = 0; i < 2000 && trs_script_inject_pending(); i++) {
    pelion_test::run_tstates(cycles_per_timer);
    trs_script_turn();
  }
  EXPECT_FALSE(trs_script_inject_pending());
  EXPECT_GE(trs_emulated_us - start, 10000000u);
  EXPECT_NE(console().find("LS-DOS did not wait at its prompt"), std::string::npos) << console();
  const std::uint64_t t = z80_state.t_count;
  pelion_test::run_tstates(1000);
  EXPECT_GT(z80_state.t_count, t) << "the machine runs on";
}
