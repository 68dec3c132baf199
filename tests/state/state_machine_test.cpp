// State files of a running machine: a snapshot taken at an arbitrary
// moment continues exactly like the machine it was taken from, in this
// process and in a freshly started pelion; damaged files are refused and
// leave the running machine as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asm/state_guest.h"
#include "asm/state_guest_int.h"
#include "asm/state_guest_nmi.h"
#include "asm/state_keyboard.h"
#include "core/main.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_hires.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "state/machine_fixture.h"
#include "state/trs_state_save.h"
#include "support/support.h"
#include "trs.h"

namespace {

using pelion_test::expect_same_view;
using pelion_test::Machine;
using pelion_test::MachineView;
using pelion_test::run_command;
using pelion_test::run_instructions;
using pelion_test::run_tstates;
using pelion_test::take_view;

// The Model III guest (state_guest.asm) and its timer and NMI handlers
// (state_guest_int.asm, state_guest_nmi.asm), put into the ROM store.
constexpr auto& guest_main = guest_state_guest::bytes;
constexpr auto& guest_int = guest_state_guest_int::bytes;
constexpr auto& guest_nmi = guest_state_guest_nmi::bytes;

constexpr int CONTINUE = 30000;  // instructions run after the snapshot

// The 64 KB as the processor sees them.
std::vector<std::uint8_t> processor_view() {
  std::vector<std::uint8_t> v;
  for (int a = 0; a < 0x10000; a++) v.push_back(static_cast<std::uint8_t>(mem_read(a)));
  return v;
}

class StateMachine : public Machine {
 protected:
  std::string dir;
  std::string state;
  void SetUp() override {
    Machine::SetUp();
    char tmpl[] = "/tmp/pelion_statem_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    state = dir + "/snap.t8s";
  }
  void TearDown() override {
    std::system(("rm -rf '" + dir + "'").c_str());
    lowe_le18 = 0;
    Machine::TearDown();
  }

  // Runs the guest, presses the reset button and saves while the button's
  // release is still pending: an interrupt source, the NMI and the event
  // slot are all in use at the moment of the snapshot.
  void run_guest_and_save() {
    power_on(3);
    pelion_support::load_guest(0x4000, guest_main, sizeof guest_main);
    for (std::size_t i = 0; i < sizeof guest_int; i++) rom_write(0x38 + i, guest_int[i]);
    for (std::size_t i = 0; i < sizeof guest_nmi; i++) rom_write(0x66 + i, guest_nmi[i]);
    for (int a = 0x6000; a < 0x6005; a++) mem_write(a, 0);  // the guest's counters
    z80_state.pc.word = 0x4000;
    run_tstates(150000);
    ASSERT_GT(memory[0x6002], 0) << "timer interrupts were taken";
    trs_reset(0);
    run_tstates(700);
    ASSERT_EQ(trs_event_scheduled(), &trs_reset_button_interrupt);
    ASSERT_EQ(trs_state_save(state.c_str()), 0);
  }

  std::vector<std::uint8_t> file_bytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  void write_bytes(const std::string& p, const std::vector<std::uint8_t>& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
};

TEST_F(StateMachine, LoadedSnapshotContinuesLikeTheOriginal) {
  run_guest_and_save();
  run_instructions(CONTINUE);
  const MachineView expected = take_view();
  ASSERT_GT(memory[0x6003], 0) << "the reset-button NMI was taken";
  ASSERT_TRUE(memory[0x6004] & 0x20) << "the guest saw the button's release";

  // A different machine in between.
  power_on(1);
  run_tstates(100000);
  ASSERT_EQ(trs_state_load(state.c_str()), 0);
  EXPECT_EQ(trs_model, 3);
  EXPECT_EQ(trs_event_scheduled(), &trs_reset_button_interrupt);
  run_instructions(CONTINUE);
  expect_same_view(expected, take_view());
}

TEST_F(StateMachine, SaveAndLoadAgainGivesTheSameFile) {
  run_guest_and_save();
  const std::vector<std::uint8_t> first = file_bytes(state);
  power_on(4);
  ASSERT_EQ(trs_state_load(state.c_str()), 0);
  const std::string again = dir + "/again.t8s";
  ASSERT_EQ(trs_state_save(again.c_str()), 0);
  const std::vector<std::uint8_t> second = file_bytes(again);
  ASSERT_EQ(first.size(), second.size());
  std::size_t diff = 0;
  while (diff < first.size() && first[diff] == second[diff]) diff++;
  EXPECT_EQ(diff, first.size()) << "a loaded state saves back byte for byte; first difference at "
                                << diff;
}

TEST_F(StateMachine, FreshProcessContinuesLikeTheOriginal) {
  if (pelion_test::program_missing()) GTEST_SKIP() << "pelion is not built: " << PELION_BINARY;
  run_guest_and_save();
  run_instructions(CONTINUE);
  const MachineView expected = take_view();

  // The debugger steps the same instructions (with interrupt acceptance)
  // in a new process, then dumps the registers and memory.
  std::string input;
  for (int i = 0; i < CONTINUE; i++) input += "si\n";
  input += "dump\nsave 0 / 10000 " + dir + "/mem.bin\n";
  int status = 0;
  std::string out = run_command(dir, "-debug " + state, input, &status);
  ASSERT_EQ(status, 0) << out.substr(0, 2000);
  const auto t = out.rfind("T-state counter: ");
  ASSERT_NE(t, std::string::npos) << out.substr(0, 2000);
  unsigned long long t_count = 0;
  std::sscanf(out.c_str() + t, "T-state counter: %llu", &t_count);
  EXPECT_EQ(t_count, expected.cpu.t_count);
  char pc[16];
  std::snprintf(pc, sizeof pc, "PC: %.4x", expected.cpu.pc.word);
  EXPECT_NE(out.find(pc, out.rfind("A F:")), std::string::npos) << pc;
  char hl[32];
  std::snprintf(hl, sizeof hl, "H L: %.2x %.2x", expected.cpu.hl.byte.high,
                expected.cpu.hl.byte.low);
  EXPECT_NE(out.find(hl, out.rfind("A F:")), std::string::npos) << hl;
  EXPECT_TRUE(file_bytes(dir + "/mem.bin") == processor_view()) << "memory differs";
}

TEST_F(StateMachine, DamagedFilesLeaveTheMachineAsItWas) {
  run_guest_and_save();
  const std::vector<std::uint8_t> good = file_bytes(state);
  ASSERT_GT(good.size(), 0x410000u);

  // Another running machine, which a refused load must not touch.
  power_on(4);
  run_tstates(300000);
  memory[0x9000] = 0x5A;
  const MachineView before = take_view();

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"header only", {good.begin(), good.begin() + 26}});
  cases.push_back({"cut in the memory", {good.begin(), good.begin() + good.size() / 2}});
  cases.push_back({"last byte missing", {good.begin(), good.end() - 1}});
  std::vector<std::uint8_t> longer = good;
  longer.push_back(0);
  cases.push_back({"trailing byte", longer});

  for (const Case& c : cases) {
    const std::string p = dir + "/bad.t8s";
    write_bytes(p, c.bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(trs_state_load(p.c_str()), -1) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(p), std::string::npos) << c.name << ": " << err;
    SCOPED_TRACE(c.name);
    expect_same_view(before, take_view());
    EXPECT_EQ(memory[0x9000], 0x5A);
  }
  // The machine still runs normally afterwards.
  run_tstates(100000);
}

// Any model's guest (state_keyboard.asm), interrupts off, reading the
// keyboard rarely enough that several heartbeats pass between reads.
constexpr auto& guest_keyboard = guest_state_keyboard::bytes;
constexpr int POLL = guest_state_keyboard::POLL;

// Saves, and the file's bytes.
std::vector<std::uint8_t> saved_now(const std::string& path) {
  EXPECT_EQ(trs_state_save(path.c_str()), 0);
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::size_t first_difference(const std::vector<std::uint8_t>& a,
                             const std::vector<std::uint8_t>& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  return i == a.size() && i == b.size() ? std::string::npos : i;
}

// On every model a state taken just before the guest reads the keyboard,
// with host keys queued and a shift held, loads into another machine which
// then goes on exactly as the original: the same files come out after the
// same host keys, just past the keyboard read and a while later. Saving
// straight after loading gives the loaded file back byte for byte.
TEST_F(StateMachine, EveryModelGoesOnAfterLoadingLikeTheMachineItWasSavedFrom) {
  const std::string after = dir + "/after.t8s";
  for (int model : {1, 3, 4, 5}) {
    SCOPED_TRACE(model);
    power_on(model);
    pelion_support::load_guest(0x5000, guest_keyboard, sizeof guest_keyboard);
    z80_state.pc.word = 0x5000;
    run_tstates(400000);
    trs_xlate_keysym('x');
    trs_xlate_keysym('x' | TK_RELEASE);
    trs_xlate_keysym('@');  // held: its shift state stays in force
    for (int guard = 400000; z80_state.pc.word != POLL && guard > 0; guard--) z80_run(0);
    ASSERT_EQ(z80_state.pc.word, POLL);
    ASSERT_GT(key_heartbeat, 2) << "the guest has not read the keyboard for a while";
    ASSERT_GT(key_queue_entries, 1);
    if (model == 1) {
      ASSERT_EQ(interrupt_latch & M1_TIMER_BIT, M1_TIMER_BIT) << "a timer interrupt is pending";
      ASSERT_EQ(z80_state.irq, 1);
    }
    const std::vector<std::uint8_t> saved = saved_now(state);
    trs_xlate_keysym('y');
    run_tstates(1000);
    const std::vector<std::uint8_t> expected_soon = saved_now(after);
    run_tstates(300000);
    const std::vector<std::uint8_t> expected_later = saved_now(after);

    // Another machine, which has just read its keyboard and holds no shift.
    power_on(model == 4 ? 1 : 4);
    run_tstates(100000);
    (void)trs_kb_mem_read(0x3880);
    trs_xlate_keysym(TK_RELEASE);
    ASSERT_EQ(trs_state_load(state.c_str()), 0);
    if (model == 1) {
      EXPECT_EQ(interrupt_latch & M1_TIMER_BIT, M1_TIMER_BIT);
      EXPECT_EQ(z80_state.irq, 1);
    }
    const std::string again = dir + "/again.t8s";
    EXPECT_EQ(first_difference(saved_now(again), saved), std::string::npos)
        << "a loaded state saves back byte for byte";
    trs_xlate_keysym('y');
    run_tstates(1000);
    EXPECT_EQ(first_difference(saved_now(again), expected_soon), std::string::npos)
        << "just past the keyboard read";
    run_tstates(300000);
    EXPECT_EQ(first_difference(saved_now(again), expected_later), std::string::npos)
        << "a while later";
  }
}

// A Model I saved with its Lowe LE18 graphics shown loads into a machine
// whose board is off with its registers elsewhere: the picture, the byte the
// board reads and its switch are as they were, and the loaded state saves
// back byte for byte. A register out of its range is refused.
TEST_F(StateMachine, Le18GraphicsShownKeepTheirRegistersAcrossALoad) {
  power_on(1);
  lowe_le18 = 1;
  z80_out(0xED, 0x25);  // x
  z80_out(0xEE, 0x9A);  // y
  z80_out(0xEC, 0x2D);  // six pixels
  z80_out(0xEF, 1);     // display on
  ASSERT_EQ(z80_in(0xEC), 0xC0 | 0x2D);
  ASSERT_EQ(grafyx_enable, 1);
  std::vector<std::uint8_t> saved;
  trs_state_save_buffer(saved);
  const std::vector<std::uint8_t> picture(&grafyx_unscaled[0][0],
                                          &grafyx_unscaled[0][0] + sizeof grafyx_unscaled);

  power_on(1);
  z80_out(0xED, 0x03);
  z80_out(0xEE, 0x04);
  ASSERT_EQ(trs_state_load_buffer(saved.data(), saved.size(), "le18.t8s"), 0);
  EXPECT_EQ(grafyx_enable, 1);
  EXPECT_EQ(grafyx_overlay, 1);
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), &grafyx_unscaled[0][0]))
      << "the picture is the one saved";
  EXPECT_EQ(z80_in(0xEC), 0xC0 | 0x2D) << "the saved byte at the saved place, display on";
  std::vector<std::uint8_t> again;
  trs_state_save_buffer(again);
  EXPECT_EQ(first_difference(again, saved), std::string::npos)
      << "a loaded state saves back byte for byte";

  // Where each register lies in the file: two saves that differ in it alone.
  struct Case {
    std::uint8_t* reg;
    int bad;
  };
  const Case cases[] = {{&le18_x, 0x40}, {&le18_on, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    const std::uint8_t kept = *c.reg;
    *c.reg ^= 1;
    std::vector<std::uint8_t> other;
    trs_state_save_buffer(other);
    *c.reg = kept;
    const std::size_t at = first_difference(other, saved);
    ASSERT_LT(at, saved.size()) << "the register is in the file";
    std::vector<std::uint8_t> bad = saved;
    bad[at] = static_cast<std::uint8_t>(c.bad);
    z80_out(0xED, 0x11);
    EXPECT_EQ(trs_state_load_buffer(bad.data(), bad.size(), "bad.t8s"), -1);
    EXPECT_EQ(le18_x, 0x11) << "a refused file changes nothing";
    EXPECT_EQ(le18_on, 1);
    z80_out(0xED, 0x25);
  }

  z80_out(0xEF, 0);
  EXPECT_EQ(grafyx_enable, 0) << "the loaded board switches its display off";
}

}  // namespace
