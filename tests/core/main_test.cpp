// The machine as a whole: power-on and reset paths of every model, the
// start-up sequence of the program, and exit. The machine runs headless
// through the real run loop, with the host clock replaced so that pacing
// never sleeps.
#include "core/main.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asm/main_park.h"
#include "asm/main_tick.h"
#include "asm/main_tick_int.h"
#include "core/odd_files.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "debugger/debug.h"
#include "display/trs_options.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "state/machine_fixture.h"
#include "support/support.h"
#include "trs.h"

namespace {

using pelion_test::Machine;
using pelion_test::run_command;
using pelion_test::run_tstates;
using pelion_test::video_text;

// --- Power-on without a ROM file -------------------------------------------------

struct NoRomCase {
  int model;
  int lower;         // Model I lowercase modification
  const char* row7;  // text at 0x3DC0
  const char* row8;  // text at 0x3E00, or null
};

class PowerOnWithoutRom : public Machine, public ::testing::WithParamInterface<NoRomCase> {};

TEST_P(PowerOnWithoutRom, BuiltInRomShowsItsMessage) {
  const NoRomCase& c = GetParam();
  lowercase = c.lower;
  power_on(c.model);
  EXPECT_EQ(z80_state.pc.word, 0) << "power-on starts at 0";
  run_tstates(3 * 2000000ull);  // about three emulated seconds
  EXPECT_EQ(video_text(0x1C0, std::strlen(c.row7)), c.row7);
  if (c.row8 != nullptr) {
    EXPECT_EQ(video_text(0x200, std::strlen(c.row8)), c.row8);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, PowerOnWithoutRom,
    ::testing::Values(NoRomCase{1, 0, "YOU DO NOT HAVE A ROM IMAGE INSTALLED FOR MODEL 1", nullptr},
                      NoRomCase{1, 1, "You do not have a ROM image installed for Model 1", nullptr},
                      NoRomCase{3, 0, "You do not have a ROM image installed for Model 3", nullptr},
                      NoRomCase{4, 0, "You do not have a ROM image installed for Model 4",
                                "(Model 4 mode requires a Model 3 ROM image)"},
                      NoRomCase{5, 0, "You do not have a disk image loaded", nullptr}));

// --- The heartbeat through the run loop --------------------------------------

// A guest that counts timer interrupts at 0x6002 (main_tick.asm) and its
// handler (main_tick_int.asm), which acknowledges them on every model.
constexpr auto& tick_main = guest_main_tick::bytes;
constexpr auto& tick_int = guest_main_tick_int::bytes;

struct RateCase {
  int model;
  int hz;
  std::uint32_t ms_per_second;        // real time the pacing waits per emulated second
  std::uint32_t turbo_ms_per_second;  // the same in turbo with rate 5
};

class HeartbeatRate : public Machine, public ::testing::WithParamInterface<RateCase> {
 protected:
  // Counts the guest's timer interrupts over two emulated seconds and the
  // host milliseconds the pacing waited for.
  void count(int* ticks, std::uint32_t* waited) {
    power_on(GetParam().model);
    pelion_support::load_guest(0x4000, tick_main, sizeof tick_main);
    for (std::size_t i = 0; i < sizeof tick_int; i++) rom_write(0x38 + i, tick_int[i]);
    mem_write(0x6002, 0);
    z80_state.pc.word = 0x4000;
    run_tstates(1000);  // the guest's set-up
    const std::uint8_t before = memory[0x6002];
    const std::uint32_t start = pelion_test::fake_ticks();
    run_tstates(static_cast<std::uint64_t>(2e6 * static_cast<double>(z80_state.clockMHz)));
    *ticks = memory[0x6002] - before;
    *waited = pelion_test::fake_ticks() - start;
  }
};

TEST_P(HeartbeatRate, TimerInterruptsPerEmulatedSecondAndPacing) {
  const RateCase& c = GetParam();
  int ticks = 0;
  std::uint32_t waited = 0;
  count(&ticks, &waited);
  EXPECT_GE(ticks, 2 * c.hz - 1);  // the last one may not be taken yet
  EXPECT_LE(ticks, 2 * c.hz + 1);
  EXPECT_GE(waited, 2 * c.ms_per_second - 2 * c.ms_per_second / c.hz);
  EXPECT_LE(waited, 2 * c.ms_per_second + 2 * c.ms_per_second / c.hz);

  // Turbo: the same emulated time, a fifth of the real time.
  timer_overclock = 1;
  count(&ticks, &waited);
  timer_overclock = 0;
  EXPECT_GE(ticks, 2 * c.hz - 1);  // the last one may not be taken yet
  EXPECT_LE(ticks, 2 * c.hz + 1);
  EXPECT_GE(waited, 2 * c.turbo_ms_per_second - 2 * c.turbo_ms_per_second / c.hz);
  EXPECT_LE(waited, 2 * c.turbo_ms_per_second + 2 * c.turbo_ms_per_second / c.hz);
}

INSTANTIATE_TEST_SUITE_P(Models, HeartbeatRate,
                         ::testing::Values(RateCase{1, 40, 1000, 200}, RateCase{3, 30, 1000, 200},
                                           RateCase{4, 60, 1000, 200}, RateCase{5, 60, 1000, 200}));

// --- Reset paths -------------------------------------------------------------------------

// A loop in RAM at 0x5000 for the reset tests: JR $ (main_park.asm).
void park_in_ram() {
  pelion_support::load_guest(0x5000, guest_main_park::bytes, sizeof guest_main_park::bytes);
  z80_state.pc.word = 0x5000;
}

TEST_F(Machine, ResetButtonOfAModelOneKeepsRamAndEntersTheNmi) {
  lowercase = 1;
  power_on(1);
  run_tstates(200000);
  park_in_ram();
  memory[0x6000] = 0x42;
  video[5] = 'Q';
  const std::uint16_t sp = z80_state.sp.word;
  trs_reset(0);
  EXPECT_EQ(memory[0x6000], 0x42);
  EXPECT_EQ(video[5], 'Q');
  EXPECT_EQ(z80_state.pc.word, 0x5000) << "registers stay";
  EXPECT_EQ(z80_state.nmi, 1);
  z80_run(0);  // the JR, then the NMI
  EXPECT_EQ(z80_state.pc.word, 0x0066);
  EXPECT_EQ(z80_state.sp.word, static_cast<std::uint16_t>(sp - 2));
  EXPECT_EQ(mem_read_word(z80_state.sp.word), 0x5000) << "the interrupted address";
  EXPECT_EQ(z80_state.nmi, 0) << "the Model I button releases itself when taken";
}

TEST_F(Machine, ResetButtonOfAModelThreeShowsItsSourceFor2000TStates) {
  power_on(3);
  run_tstates(200000);
  park_in_ram();
  memory[0x6000] = 0x42;
  ASSERT_TRUE(z80_in(0xE4) & 0x20) << "reset source inactive before the press";
  trs_reset(0);
  const std::uint64_t pressed = z80_state.t_count;
  EXPECT_EQ(memory[0x6000], 0x42);
  EXPECT_FALSE(z80_in(0xE4) & 0x20) << "active low";
  z80_run(0);
  EXPECT_EQ(z80_state.pc.word, 0x0066) << "the NMI is taken at once";
  while (z80_state.t_count < pressed + 1900) z80_run(0);
  EXPECT_FALSE(z80_in(0xE4) & 0x20) << "still active at 1900 T-states";
  while (z80_state.t_count < pressed + 2030) z80_run(0);
  EXPECT_TRUE(z80_in(0xE4) & 0x20) << "released after 2000 T-states";
  EXPECT_EQ(z80_state.nmi, 0);
}

TEST_F(Machine, ResetOfAModelThreeDropsThePendingEventAndTheTimer) {
  power_on(3);
  trs_schedule_event(trs_disk_intrq_interrupt, 1, 100000);
  trs_timer_interrupt(1);
  trs_reset(0);
  EXPECT_EQ(trs_event_scheduled(), &trs_reset_button_interrupt)
      << "only the button's own release is pending";
  EXPECT_FALSE(interrupt_latch & M3_TIMER_BIT);
  EXPECT_FALSE(nmi_latch & M3_DISK_BIT) << "the dropped event never fired";
}

TEST_F(Machine, PowerOnWhileTheResetButtonIsHeldReleasesIt) {
  for (int model : {1, 3}) {
    power_on(model);
    trs_reset(0);
    ASSERT_EQ(z80_state.nmi, 1);
    trs_reset(1);
    EXPECT_EQ(z80_state.nmi, 0) << model;
    if (model == 3) {
      EXPECT_TRUE(z80_in(0xE4) & 0x20) << "the reset source is not stuck";
    }
    run_tstates(10000);
    EXPECT_GT(z80_state.pc.word, 0x0066) << "the ROM runs, no NMI at 0x0066 " << model;
  }
}

TEST_F(Machine, PowerOnClearsSourcesLatchedOnAnotherModel) {
  power_on(3);
  trs_uart_rcv_interrupt(1);
  trs_interrupt_mask_write(0xFF);
  trs_disk_intrq_interrupt(1);
  // Switching to a Model I: a Model III serial bit left in the latch would
  // hold the Model I's interrupt line up after every latch read.
  power_on(1);
  EXPECT_EQ(interrupt_latch, 0);
  EXPECT_EQ(nmi_latch & 0xE0, 0);
  trs_timer_interrupt(1);
  EXPECT_EQ(trs_interrupt_latch_read(), 0x80);
  EXPECT_EQ(z80_state.irq, 0);
}

TEST_F(Machine, WarmResetOfAModelFourIsAPowerOn) {
  power_on(4);
  run_tstates(200000);
  park_in_ram();
  memory[0x8000] = 0x42;
  z80_out(0x84, 3);  // all-RAM map
  ASSERT_EQ(memory_map, 67);
  trs_reset(0);
  EXPECT_EQ(memory[0x8000], 0xFF) << "memory cleared";
  EXPECT_EQ(z80_state.pc.word, 0);
  EXPECT_EQ(z80_state.nmi, 0);
  EXPECT_EQ(trs_event_scheduled(), nullptr);
  EXPECT_EQ(memory_map, 64);
}

TEST_F(Machine, ModelFourPResetSwitchesTheBootRomIn) {
  power_on(5);
  EXPECT_EQ(memory_map, 84);
  z80_out(0x9C, 0);
  ASSERT_EQ(memory_map, 80);
  trs_reset(0);
  EXPECT_EQ(memory_map, 84);
}

TEST_F(Machine, PowerOnOfModelOneAndThreeSeedsTheBasicCells) {
  for (int model : {1, 3}) {
    power_on(model);
    EXPECT_EQ(memory[0x4090], 0x7F) << model;
    EXPECT_EQ(memory[0x4092], 0x7F) << model;
    EXPECT_EQ(memory[0x7000], 0xFF) << model;
    EXPECT_EQ(video[0x100], ' ') << model;
  }
}

TEST_F(Machine, WarmResetOfAGenieThreeSRestartsAtZeroKeepingRam) {
  power_on(1);
  park_in_ram();
  memory[0x6000] = 0x42;
  genie3s = 1;
  trs_reset(0);
  genie3s = 0;
  EXPECT_EQ(memory[0x6000], 0x42);
  EXPECT_EQ(z80_state.pc.word, 0);
  EXPECT_EQ(z80_state.nmi, 0);
  EXPECT_EQ(trs_event_scheduled(), nullptr);
}

TEST_F(Machine, ResetMasksTheModelThreeInterrupts) {
  power_on(3);
  trs_interrupt_mask_write(0xFF);
  trs_nmi_mask_write(0xFF);
  trs_reset(0);
  EXPECT_EQ(interrupt_mask, 0);
  EXPECT_EQ(nmi_mask, 0x20);
}

// --- Exit ----------------------------------------------------------------------------------

TEST(ExitDeathTest, WithoutConfirmationEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(trs_exit(0), ::testing::ExitedWithCode(0), "");
}

TEST(ExitDeathTest, WithoutAWindowToRestoreItEndsWithoutAsking) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        trs_exit(1);   // the null presenter has no window to keep
        std::exit(3);  // must not get here
      },
      ::testing::ExitedWithCode(0), "");
}

// --- The program ----------------------------------------------------------------------

class Program : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    if (pelion_test::program_missing()) GTEST_SKIP() << "pelion is not built: " << PELION_BINARY;
    char tmpl[] = "/tmp/pelion_main_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string path(const char* name) { return dir + "/" + name; }
};

TEST_F(Program, DebugFlagEntersTheDebuggerBeforeTheFirstInstruction) {
  int status = 0;
  std::string out = run_command(dir, "-debug", "dump\n", &status);
  EXPECT_EQ(status, 0) << out;
  const auto entering = out.find("Entering debugger.");
  const auto quitting = out.find("Quitting.");
  ASSERT_NE(entering, std::string::npos) << out;
  ASSERT_NE(quitting, std::string::npos) << out;
  EXPECT_LT(entering, quitting);
  EXPECT_NE(out.find("T-state counter: 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PC: 0000"), std::string::npos) << out;
}

TEST_F(Program, ProgramFileNamedAtStartBeginsAtItsEntryPoint) {
  // One load record of 3 bytes at 0x5200 (NOP NOP HALT), transfer to 0x5201.
  const std::uint8_t cmd[] = {0x01, 0x05, 0x00, 0x52, 0x00, 0x00, 0x76, 0x02, 0x02, 0x01, 0x52};
  FILE* f = std::fopen(path("prog.cmd").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(cmd, 1, sizeof cmd, f);
  std::fclose(f);
  int status = 0;
  std::string out = run_command(dir, "-debug " + path("prog.cmd"), "dump\n5200 / 3\n", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("PC: 5201"), std::string::npos) << out;
  EXPECT_NE(out.find("T-state counter: 0\n"), std::string::npos) << "the ROM has not run\n" << out;
  EXPECT_NE(out.find("5200:\t00 00 76"), std::string::npos) << out;
}

// LD A,5 then the debugger trap (ED 2F), loaded at 0x5200 and started there.
void write_trap_program(const std::string& file) {
  const std::uint8_t cmd[] = {0x01, 0x06, 0x00, 0x52, 0x3E, 0x05,
                              0xED, 0x2F, 0x02, 0x02, 0x00, 0x52};
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(cmd, 1, sizeof cmd, f);
  std::fclose(f);
}

TEST_F(Program, InFullScreenTheMachineRunsBeforeTheDebugger) {
  write_trap_program(path("trap.cmd"));
  int status = 0;
  std::string out = run_command(dir, "-debug -fullscreen " + path("trap.cmd"), "dump\n", &status);
  EXPECT_EQ(status, 0) << out;
  const auto trap = out.find("emt_debug instruction executed.");
  ASSERT_NE(trap, std::string::npos) << out;
  EXPECT_LT(trap, out.find("Entering debugger.")) << out;
  EXPECT_NE(out.find("A F: 05"), std::string::npos) << out;
  EXPECT_NE(out.find("PC: 5204"), std::string::npos) << out;
}

TEST_F(Program, ARunStoppedByTheDebuggerTrapEntersTheDebugger) {
  write_trap_program(path("trap.cmd"));
  int status = 0;
  std::string out = run_command(dir, path("trap.cmd"), "dump\n", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("emt_debug instruction executed."), std::string::npos) << out;
  EXPECT_NE(out.find("PC: 5204"), std::string::npos) << out;
  EXPECT_NE(out.find("Quitting."), std::string::npos) << out;
}

// --- Signals -------------------------------------------------------------------------

// A pelion process with pipes on its standard input and output (standard
// error joins the output), started with the signals at their defaults, as a
// shell starts it in the foreground.
struct Pelion {
  pid_t pid = -1;
  bool ended = false;
  int status = 0;
  int in = -1;
  int out = -1;
  std::string output;

  ~Pelion() {
    if (pid > 0 && !ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  }

  void start(const std::string& dir, const std::vector<std::string>& args) {
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("HOME", dir.c_str(), 1);
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      dup2(from_child[1], 2);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
      std::vector<char*> argv{const_cast<char*>(PELION_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PELION_BINARY, argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in = to_child[1];
    out = from_child[0];
    fcntl(out, F_SETFL, O_NONBLOCK);
  }

  // A process that has ended must fail the test, not end it with SIGPIPE.
  void send(const std::string& text) const {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    const ssize_t written = write(in, text.data(), text.size());
    sigaction(SIGPIPE, &old, nullptr);
    ASSERT_EQ(written, static_cast<ssize_t>(text.size())) << "the program has ended";
  }

  void read_available(int ms) {
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buffer[4096];
    ssize_t got;
    while ((got = read(out, buffer, sizeof buffer)) > 0) output.append(buffer, buffer + got);
  }

  // Collects the output for `ms` milliseconds.
  void read_for(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (!alive()) return;
      read_available(10);
    }
  }

  bool alive() {
    if (ended) return false;
    if (waitpid(pid, &status, WNOHANG) != pid) return true;
    ended = true;
    return false;
  }

  // True once `text` has appeared in the output after `from`; false when
  // `ms` milliseconds pass first.
  bool wait_for(const std::string& text, int ms, std::size_t from = 0) {
    for (int waited = 0; output.find(text, from) == std::string::npos; waited += 10) {
      if (waited >= ms) return false;
      read_available(10);
    }
    return true;
  }

  // True when the process has ended within `ms` milliseconds; *exit_status
  // is its wait status then.
  bool ends_within(int ms, int* exit_status) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (alive() && std::chrono::steady_clock::now() < end) read_available(5);
    read_available(0);
    *exit_status = status;
    return ended;
  }
};

struct SignalCase {
  const char* state;
  std::vector<std::string> args;
  const char* ready;  // output that shows the state was reached, or null
  const char* input;  // sent once ready, or null
  int settle_ms;      // then this long for the state to take hold
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.state;
}

class EndingSignals : public Program, public ::testing::WithParamInterface<SignalCase> {};

// SIGTERM ends the program within a second whatever it is doing: running,
// at the debugger's prompt or in a debugger run, or given files that are not
// what they seem (where it used to block or read forever).
TEST_P(EndingSignals, SigtermEndsTheProgramWithinASecond) {
  const SignalCase& c = GetParam();
  ASSERT_TRUE(odd_files::make_fifo(path("fifo.rom")));
  ASSERT_EQ(symlink("/dev/zero", path("zero.cmd").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", path("zero.t8c").c_str()), 0);
  Pelion p;
  p.start(dir, c.args);
  if (c.ready != nullptr) {
    ASSERT_TRUE(p.wait_for(c.ready, 20000)) << c.state << "\n" << p.output;
  }
  if (c.input != nullptr) p.send(c.input);
  p.read_for(c.settle_ms);
  ASSERT_TRUE(p.alive()) << c.state << "\n" << p.output;
  ASSERT_EQ(kill(p.pid, SIGTERM), 0);
  int status = 0;
  EXPECT_TRUE(p.ends_within(1000, &status)) << c.state << "\n" << p.output;
}

INSTANTIATE_TEST_SUITE_P(
    States, EndingSignals,
    ::testing::Values(
        SignalCase{"running", {}, "failed to load ROM file", nullptr, 300},
        SignalCase{"at the prompt", {"-debug"}, "(yam) ", nullptr, 100},
        SignalCase{"in a debugger run", {"-debug"}, "(yam) ", "cont\n", 300},
        SignalCase{"a FIFO as ROM", {"-romfile", "fifo.rom"}, nullptr, nullptr, 500},
        SignalCase{"/dev/zero as ROM", {"-romfile", "/dev/zero"}, nullptr, nullptr, 500},
        SignalCase{"/dev/zero as program", {"zero.cmd"}, nullptr, nullptr, 500},
        SignalCase{"/dev/zero as configuration", {"zero.t8c"}, nullptr, nullptr, 500},
        SignalCase{
            "debugger load of /dev/zero", {"-debug"}, "(yam) ", "load 4000 /dev/zero\n", 300}),
    [](const ::testing::TestParamInfo<SignalCase>& info) {
      std::string name;
      for (const char* c = info.param.state; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

TEST_F(Program, SigintOutsideADebuggerRunEndsTheProgram) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-debug"}}) {
    Pelion p;
    p.start(dir, args);
    ASSERT_TRUE(p.wait_for(args.empty() ? "failed to load ROM file" : "(yam) ", 20000)) << p.output;
    p.read_for(200);
    ASSERT_EQ(kill(p.pid, SIGINT), 0);
    int status = 0;
    EXPECT_TRUE(p.ends_within(1000, &status)) << p.output;
  }
}

// SIGINT (Ctrl+C) while a debugger command runs the machine stops the run
// and returns to the prompt, as the debugger hot key does.
TEST_F(Program, SigintInADebuggerRunReturnsToThePrompt) {
  const struct {
    const char* command;
    const char* stopped;
  } cases[] = {
      {"cont\n", "Stopped at "},
      // next over CALL 6000h, whose routine never returns.
      {"set 5000 = cd\nset 5001 = 00\nset 5002 = 60\nset 6000 = 18\nset 6001 = fe\n"
       "set $pc = 5000\nnext\n",
       "Stopped at 6000\n"},
  };
  for (const auto& c : cases) {
    Pelion p;
    p.start(dir, {"-debug"});
    ASSERT_TRUE(p.wait_for("(yam) ", 20000)) << p.output;
    p.send(c.command);
    p.read_for(300);
    const std::size_t before = p.output.size();
    ASSERT_EQ(kill(p.pid, SIGINT), 0);
    EXPECT_TRUE(p.wait_for(c.stopped, 1000, before)) << p.output;
    EXPECT_TRUE(p.wait_for("(yam) ", 1000, before)) << p.output;
    int status = 0;
    EXPECT_FALSE(p.ends_within(300, &status)) << "SIGINT ended the program\n" << p.output;
    p.send("dump\nquit\n");
    ASSERT_TRUE(p.ends_within(5000, &status)) << p.output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.output;
    EXPECT_NE(p.output.find("Quitting."), std::string::npos) << p.output;
  }
}

}  // namespace
