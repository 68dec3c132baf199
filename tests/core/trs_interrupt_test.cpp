// Interrupt latches and lines, timer rates, speed changes, pacing through
// the host-clock seam, the event scheduler and the interrupt section of the
// state file.
#include "core/trs_interrupt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "asm/interrupt_park.h"
#include "bridge/trs_uart.h"
#include "core/main.h"
#include "core/trs_host.h"
#include "core/z80.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "state/machine_fixture.h"
#include "state/trs_state_save.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "support/support.h"
#include "trs.h"

// Cassette callbacks that the event slot knows by code.
void assert_state_void(int dummy);
void transition_out(int value);

namespace {

// A host clock the tests move by hand; "sleeping" advances it.
std::uint32_t fake_now = 0;
// Keeps each delay in call order, so a test can check how often the pacing slept as well as for
// how long.
std::vector<std::uint32_t> fake_sleeps;
std::uint32_t fake_ticks() {
  return fake_now;
}
// Moves the clock by exactly the requested time. With no other change to fake_now, the time that
// passes over several periods is the sum of the sleeps.
void fake_delay(std::uint32_t ms) {
  fake_sleeps.push_back(ms);
  fake_now += ms;
}

// The emulator keeps its state in globals, so this fixture puts the ones these tests touch back to
// a known Model 1 before each test. It also routes the host clock to the fake one, so no test
// really waits.
class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    trs_model = 1;
    eg3200 = 0;
    genie3s = 0;
    speedup = 0;
    timer_on = 1;
    timer_overclock = 0;
    timer_overclock_rate = 5;
    clock_mhz_1 = 1.77408f;
    clock_mhz_3 = 2.02752f;
    clock_mhz_4 = 4.05504f;
    // Cancelling drops the callback together with its due time. An event left over from an earlier
    // test would otherwise be fired by the next trs_schedule_event, as
    // SecondEventFiresTheFirstEarly shows.
    trs_cancel_event();
    z80_state = z80_state_struct{};
    interrupt_latch = 0;
    interrupt_mask = 0;
    nmi_latch = 0;
    // 0x20 is the bit that trs_nmi_mask_write keeps set even when 0 is written;
    // ModelThreeNmiSources relies on it.
    nmi_mask = 0x20;
    fake_now = 0;
    fake_sleeps.clear();
    trs_host_ticks = fake_ticks;
    trs_host_delay = fake_delay;
  }
  void TearDown() override {
    trs_cancel_event();
    trs_model = 1;
    speedup = 1;
    eg3200 = genie3s = 0;
    timer_on = 1;
    timer_overclock = 0;
  }
  // For tests that want a machine with nothing pending. Tests that check the heartbeat of the init
  // itself call trs_timer_init directly instead.
  void init_model(int model) {
    trs_model = model;
    trs_timer_init();
    // Start from quiet lines: the init delivers one heartbeat.
    interrupt_latch = 0;
    nmi_latch = 0;
    // Assigning the latches does not recompute the CPU lines, so these are lowered by hand as
    // well.
    z80_state.irq = z80_state.nmi = 0;
  }
};

// --- Timer rates ----------------------------------------------------------------

// Host milliseconds that n heartbeat periods take when the emulation itself
// takes no time, measured from the end of a period.
std::uint32_t real_ms_of_periods(int n) {
  // This first call ends a period, so the n calls after it span exactly n periods. At 30 Hz they
  // cannot all be equal: 33, 33 and 34 ms make up 100 ms.
  trs_timer_sync_with_host();
  const std::uint32_t start = fake_now;
  for (int i = 0; i < n; i++) trs_timer_sync_with_host();
  return fake_now - start;
}

// The first four fields are the settings (model, eg3200, genie3s, speedup), the rest what
// trs_timer_init must derive from them. The cycles are clock / rate, truncated: 1774080 / 40 =
// 44352.
struct TimerCase {
  int model, eg, genie, kit;
  int hz;
  float mhz;
  std::uint32_t cycles;
};

class TimerInit : public Interrupt, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerInit, RateClockAndPeriod) {
  const TimerCase& c = GetParam();
  // The settings must be in place before trs_timer_init, which picks rate, clock and period length
  // from them.
  trs_model = c.model;
  eg3200 = c.eg;
  genie3s = c.genie;
  speedup = c.kit;
  trs_timer_init();
  EXPECT_EQ(timer_hz, c.hz);
  EXPECT_FLOAT_EQ(z80_state.clockMHz, c.mhz);
  EXPECT_EQ(cycles_per_timer, c.cycles);
  // A second of heartbeats takes a second of host time, to the millisecond:
  // no period is rounded (1000 / 30 and 1000 / 60 are not whole).
  EXPECT_EQ(real_ms_of_periods(c.hz), 1000u);
  // Ten seconds show that no error builds up. At 60 Hz, periods rounded down to 16 ms would give
  // 9600 ms here, and periods of 17 ms would give 10200.
  EXPECT_EQ(real_ms_of_periods(10 * c.hz), 10000u);

  // Turbo shortens the real time of a period, never its emulated length.
  trs_timer_mode(1);
  EXPECT_EQ(timer_overclock, 1);
  // SetUp chose a turbo rate of 5, so five times as many periods fit in the same second: at 40 Hz,
  // 200 periods of 5 ms.
  EXPECT_EQ(real_ms_of_periods(5 * c.hz), 1000u);
  EXPECT_EQ(cycles_per_timer, c.cycles);
  trs_timer_mode(0);
  EXPECT_EQ(real_ms_of_periods(c.hz), 1000u);
  EXPECT_EQ(cycles_per_timer, c.cycles);
}

// Several cycle counts are one below the decimal result because the clock is a float just under
// its written value: 7.2 MHz / 40 would be 180000 but truncates to 179999, and 4.05504 MHz / 60
// gives 67583 instead of 67584.
INSTANTIATE_TEST_SUITE_P(Models, TimerInit,
                         ::testing::Values(TimerCase{1, 0, 0, 0, 40, 1.77408f, 44352},
                                           TimerCase{1, 0, 0, 1, 40, 1.77408f, 44352},
                                           TimerCase{1, 1, 0, 0, 40, 4.0f, 100000},
                                           TimerCase{1, 0, 1, 0, 40, 7.2f, 179999},
                                           TimerCase{1, 0, 0, 5, 40, 4.05504f, 101375},
                                           TimerCase{1, 0, 0, 6, 40, 5.35f, 133749},
                                           TimerCase{3, 0, 0, 1, 30, 2.02752f, 67583},
                                           TimerCase{4, 0, 0, 1, 60, 4.05504f, 67583},
                                           TimerCase{5, 0, 0, 1, 60, 4.05504f, 67583}));

// With clock_mhz_3 at 4.0 the period is 4000000 / 30 = 133333.33, truncated to 133333; the default
// of 2.02752 would give 67583.
TEST_F(Interrupt, TimerInitUsesTheClockOptionsAndDeliversAHeartbeat) {
  clock_mhz_3 = 4.0f;
  trs_model = 3;
  trs_timer_init();
  EXPECT_EQ(cycles_per_timer, 133333u);
  EXPECT_TRUE(interrupt_latch & M3_TIMER_BIT);

  interrupt_latch = 0;
  timer_on = 0;
  trs_timer_init();
  EXPECT_EQ(interrupt_latch, 0) << "no heartbeat while the timer is off";
}

TEST_F(Interrupt, TurboRateChangesTheRealPeriodOnly) {
  trs_model = 1;
  timer_overclock_rate = 10;
  trs_timer_init();
  trs_timer_mode(1);
  // 40 Hz times 10 is 400 periods a second, 2.5 ms each. The host sleeps whole milliseconds, so
  // single sleeps have to differ while their sum stays exact.
  EXPECT_EQ(real_ms_of_periods(400), 1000u);
  EXPECT_EQ(cycles_per_timer, 44352u);
  // A rate of 0 from a bad setting must not divide by zero.
  timer_overclock_rate = 0;
  trs_timer_mode(1);
  // 40 periods in a second is the normal Model 1 pace, so a rate of 0 acts like no turbo at all.
  EXPECT_EQ(real_ms_of_periods(40), 1000u);
  // A rate the option takes whose product with the heartbeat leaves 32 bits:
  // 40 * 107374183 is 2^32 + 24, so a product cut to 32 bits would give
  // periods of 41 ms.
  timer_overclock_rate = 107374183;
  trs_timer_mode(1);
  // At this rate even 1000 periods add up to far less than a millisecond, so the clock must not
  // move.
  EXPECT_EQ(real_ms_of_periods(1000), 0u);
}

// --- Speed changes --------------------------------------------------------------

struct SpeedCase {
  // Also used as the suffix of the test name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  // The value of fast goes to trs_timer_speed unchanged. How it is read depends on the machine and
  // kit, so the rows use port-like values such as 0xC0 next to plain 0 and 1.
  int model, eg, genie, kit, fast;
  float mhz;
  int hz;  // expected timer_hz afterwards
};

class TimerSpeed : public Interrupt, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(TimerSpeed, Row) {
  const SpeedCase& c = GetParam();
  trs_model = c.model;
  speedup = c.kit;
  trs_timer_init();  // the model's normal clock and rate first
  // Set only after the init: with either flag on, trs_timer_init would already choose the 4.0 or
  // 7.2 MHz clock, and the fast rows would pass without trs_timer_speed doing anything.
  eg3200 = c.eg;
  genie3s = c.genie;
  trs_timer_speed(c.fast);
  EXPECT_FLOAT_EQ(z80_state.clockMHz, c.mhz) << c.name;
  EXPECT_EQ(timer_hz, c.hz) << c.name;
  // The period length must follow the new clock and the new rate together, truncated as in
  // trs_timer_init. For holmes_4 that is 5322250 / 40 = 133056.25, so 133056.
  EXPECT_EQ(cycles_per_timer,
            static_cast<std::uint32_t>(1000000.0 * static_cast<double>(c.mhz) / c.hz))
      << c.name;
}

// The rows pin down how each machine reads the value. A 2 is slow for eg3200, archbold and
// m3_holmes but fast in m3_fast. On the Model 4, 1 gives the fast clock at 30 Hz, while 0x40 also
// raises the heartbeat to 60 Hz. The holmes values 0, 4 and 3 divide 10.6445 MHz by 6, 2 and 9.
// Kits 0 and 4 leave a Model 1 unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rows, TimerSpeed,
    ::testing::Values(SpeedCase{"seatronics_m1_c0", 1, 0, 0, 3, 0xC0, 8.11008f, 40},
                      SpeedCase{"seatronics_m1_80", 1, 0, 0, 3, 0x80, 5.0688f, 40},
                      SpeedCase{"seatronics_m1_40", 1, 0, 0, 3, 0x40, 4.05504f, 40},
                      SpeedCase{"seatronics_m1_00", 1, 0, 0, 3, 0x00, 2.02752f, 40},
                      SpeedCase{"seatronics_m4_00", 4, 0, 0, 3, 0x00, 2.02752f, 30},
                      SpeedCase{"seatronics_m4_40", 4, 0, 0, 3, 0x40, 4.05504f, 60},
                      SpeedCase{"seatronics_m3_c0", 3, 0, 0, 3, 0xC0, 8.11008f, 30},
                      SpeedCase{"eg3200_fast", 1, 1, 0, 1, 1, 4.0f, 40},
                      SpeedCase{"eg3200_slow", 1, 1, 0, 1, 2, 1.77408f, 40},
                      SpeedCase{"genie3s_fast", 1, 0, 1, 1, 1, 7.2f, 40},
                      SpeedCase{"genie3s_slow", 1, 0, 1, 1, 0, 1.77408f, 40},
                      SpeedCase{"archbold_fast", 1, 0, 0, 1, 1, 2 * 1.77408f, 40},
                      SpeedCase{"archbold_slow", 1, 0, 0, 1, 2, 1.77408f, 40},
                      SpeedCase{"holmes_0", 1, 0, 0, 2, 0, 10.6445f / 6, 40},
                      SpeedCase{"holmes_4", 1, 0, 0, 2, 4, 5.32225f, 40},
                      SpeedCase{"holmes_3", 1, 0, 0, 2, 3, 10.6445f / 9, 40},
                      SpeedCase{"lnw80_fast", 1, 0, 0, 5, 1, 4.05504f, 40},
                      SpeedCase{"lnw80_slow", 1, 0, 0, 5, 0, 1.77408f, 40},
                      SpeedCase{"tcs_fast", 1, 0, 0, 6, 1, 5.35f, 40},
                      SpeedCase{"tcs_slow", 1, 0, 0, 6, 0, 1.77408f, 40},
                      SpeedCase{"none_unchanged", 1, 0, 0, 0, 1, 1.77408f, 40},
                      SpeedCase{"banking_unchanged", 1, 0, 0, 4, 1, 1.77408f, 40},
                      SpeedCase{"m3_holmes_fast", 3, 0, 0, 2, 1, 5.0688f, 30},
                      SpeedCase{"m3_holmes_slow", 3, 0, 0, 2, 2, 2.02752f, 30},
                      SpeedCase{"m3_fast", 3, 0, 0, 1, 2, 4.05504f, 30},
                      SpeedCase{"m3_slow", 3, 0, 0, 1, 0, 2.02752f, 30},
                      SpeedCase{"m4_fast_60", 4, 0, 0, 0, 0x40, 4.05504f, 60},
                      SpeedCase{"m4_fast_30", 4, 0, 0, 0, 1, 4.05504f, 30},
                      SpeedCase{"m4_slow", 4, 0, 0, 0, 0, 2.02752f, 30},
                      SpeedCase{"m4p_fast", 5, 0, 0, 1, 0xC0, 4.05504f, 60}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });

// --- Pacing of the whole machine --------------------------------------------------

// A host clock that moves only while the emulator sleeps, so the machine is
// infinitely fast and the pacing alone sets the rate. It records where each
// sleep ends and stops the run loop once the clock reaches stop_ms.
namespace run_clock {
// Not reset between tests; the code below works only with differences, so the starting value does
// not matter.
std::uint32_t now_ms = 0;
std::uint32_t stop_ms = 0;
// Upper bound on emulated time for one run, set by run_for_ms and checked in ticks().
std::uint64_t tstate_limit = 0;
std::uint32_t sleep_ms = 0;       // host time at the end of the last sleep
std::uint64_t sleep_tstates = 0;  // t_count then
// Reading the clock does not advance it. The check sits here because delay() would not be called
// at all if the pacing stopped sleeping.
std::uint32_t ticks() {
  // Pacing that never sleeps must not hang the test.
  if (z80_state.t_count > tstate_limit) trs_continuous = 0;
  return now_ms;
}
// Notes host time and T-state count at the same moment, the end of a sleep. Two such pairs give a
// rate free of part periods.
void delay(std::uint32_t ms) {
  now_ms += ms;
  sleep_ms = now_ms;
  sleep_tstates = z80_state.t_count;
  // The signed difference keeps the comparison right when the 32-bit clock wraps: with stop_ms 5
  // and now_ms 0xFFFFFFFE it is -7, so the run goes on.
  if (static_cast<std::int32_t>(now_ms - stop_ms) >= 0) trs_continuous = 0;
}
}  // namespace run_clock

// Global because save_state() and load_state() run from plain function pointers in the PacingCase
// rows and have no access to the fixture.
std::string pacing_state_file;

// Runs the real CPU loop against run_clock instead of calling the timer functions one by one. A
// clock change that fails to reach the pacing shows up here as a wrong speed.
class MachinePacing : public pelion_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    // Saved after the base set-up and restored before the base tear-down, so Machine finds the
    // hooks as it left them.
    saved_ticks = trs_host_ticks;
    saved_delay = trs_host_delay;
    trs_host_ticks = run_clock::ticks;
    trs_host_delay = run_clock::delay;
    timer_overclock = 0;
    timer_overclock_rate = 5;
    // mkdtemp writes the chosen name over the XXXXXX, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pelion_pacing_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    pacing_state_file = dir + "/machine.t8s";
  }
  void TearDown() override {
    timer_overclock = 0;
    trs_host_ticks = saved_ticks;
    trs_host_delay = saved_delay;
    // The file goes first because rmdir removes only an empty directory. Most sequences never save
    // a state; the remove then fails and its result is ignored.
    std::remove(pacing_state_file.c_str());
    rmdir(dir.c_str());
    Machine::TearDown();
  }

  // Runs the real run loop over host_seconds of the host clock with the
  // guest in a DI / JR $ loop (interrupt_park.asm), and returns emulated T-states per host
  // second, counted between two period ends.
  double tstates_per_host_second(int host_seconds) {
    // With interrupts disabled, the heartbeats cannot take the guest out of its loop.
    pelion_support::load_guest(0x5000, guest_interrupt_park::bytes,
                               sizeof guest_interrupt_park::bytes);
    z80_state.pc.word = 0x5000;
    // This run also makes sure that sleep_ms and sleep_tstates come from this test: both are
    // globals and may still hold the end of an earlier one.
    run_for_ms(200);  // the first period after a stop may start afresh
    const std::uint32_t start_ms = run_clock::sleep_ms;
    const std::uint64_t start_tstates = run_clock::sleep_tstates;
    run_for_ms(1000 * host_seconds);
    const std::uint32_t ms = run_clock::sleep_ms - start_ms;
    // No sleep ended during the measured run, so there is no rate to give. Returning 0 fails the
    // caller's comparison and avoids a division by zero.
    if (ms == 0) return 0;
    // For a plain Model 1, 80 periods of 44352 T-states pass in 2000 ms: 1000 * 3548160 / 2000 =
    // 1774080 per second.
    return 1000.0 * static_cast<double>(run_clock::sleep_tstates - start_tstates) / ms;
  }

 private:
  // Starts the run loop and returns once one of the run_clock hooks clears trs_continuous. The
  // clock goes on from where the last run stopped, so calls can follow each other.
  void run_for_ms(int ms) {
    run_clock::stop_ms = run_clock::now_ms + static_cast<std::uint32_t>(ms);
    // 200000 T-states per millisecond is 200 MHz, about ten times the fastest row (5 * 4.05504
    // MHz), so correct pacing reaches stop_ms long before this limit.
    run_clock::tstate_limit = z80_state.t_count + static_cast<std::uint64_t>(ms) * 200000;
    z80_run(1);
  }
  trs_host_ticks_func saved_ticks = nullptr;
  trs_host_delay_func saved_delay = nullptr;
  std::string dir;
};

struct PacingCase {
  const char* name;
  // A plain function pointer, so the lambdas in the rows must not capture anything.
  void (*sequence)();
  double mhz;  // the clock the sequence selects
};

// The model has to be set before the reset, which brings the machine up at that model's normal
// clock. Calling it again switches models within a sequence.
void on(int model) {
  trs_model = model;
  trs_reset(1);
}
void slow_clock() {
  z80_out(0xEC, 0x00);  // Model 4 mode port: bit 6 clear selects 2 MHz
}
// The Model 3 rows use it too; there the write takes the clock from 2.02752 to 4.05504 MHz.
void fast_clock() {
  z80_out(0xEC, 0x40);
}
void turbo(int on) {
  trs_timer_mode(on);  // as the turbo hot key does
}
// A failed ASSERT returns from this helper only, and the rest of the sequence still runs. The test
// body therefore checks HasFatalFailure() before it measures.
void save_state() {
  ASSERT_EQ(trs_state_save(pacing_state_file.c_str()), 0);
}
void load_state() {
  ASSERT_EQ(trs_state_load(pacing_state_file.c_str()), 0);
}

class MachinePacingRows : public MachinePacing, public ::testing::WithParamInterface<PacingCase> {};

// The emulated machine runs at the clock selected, in T-states per second of
// host time, whatever sequence of speed, turbo, model, state and reset
// changes led there.
TEST_P(MachinePacingRows, TStatesPerHostSecondFollowTheSelectedClock) {
  const PacingCase& c = GetParam();
  c.sequence();
  // Without a saved or loaded state the speed would say nothing about the sequence, so the row
  // ends with the first failure.
  if (HasFatalFailure()) return;
  const double rate = tstates_per_host_second(2);
  // Within 0.2 %: the truncated T-states per period cost 15 parts in a
  // million, the host's whole milliseconds 1 ms in 2 s.
  EXPECT_NEAR(rate / 1e6, c.mhz, c.mhz * 0.002) << c.name;
}

// Each expected value is the clock in force after the last step. Turbo multiplies it, because the
// T-states per period stay the same while the period takes a fifth of the time: 5 * 2.02752 =
// 10.1376 MHz for the slow Model 4.
INSTANTIATE_TEST_SUITE_P(
    Sequences, MachinePacingRows,
    ::testing::Values(PacingCase{"model_1", [] { on(1); }, 1.77408},
                      PacingCase{"model_1_doubled",
                                 [] {
                                   on(1);
                                   z80_out(0xFE, 1);  // the speed-up kit doubles the clock
                                 },
                                 3.54816},
                      PacingCase{"model_3", [] { on(3); }, 2.02752},
                      PacingCase{"model_3_fast",
                                 [] {
                                   on(3);
                                   fast_clock();
                                 },
                                 4.05504},
                      PacingCase{"model_4", [] { on(4); }, 4.05504},
                      PacingCase{"model_4p", [] { on(5); }, 4.05504},
                      PacingCase{"model_4_slow",
                                 [] {
                                   on(4);
                                   slow_clock();
                                 },
                                 2.02752},
                      PacingCase{"model_4p_slow",
                                 [] {
                                   on(5);
                                   slow_clock();
                                 },
                                 2.02752},
                      PacingCase{"model_4_slow_then_fast",
                                 [] {
                                   on(4);
                                   slow_clock();
                                   fast_clock();
                                 },
                                 4.05504},
                      PacingCase{"model_4_turbo",
                                 [] {
                                   on(4);
                                   turbo(1);
                                 },
                                 5 * 4.05504},
                      PacingCase{"model_4_turbo_on_off",
                                 [] {
                                   on(4);
                                   turbo(1);
                                   turbo(0);
                                 },
                                 4.05504},
                      PacingCase{"model_4_slow_turbo_on_off",
                                 [] {
                                   on(4);
                                   slow_clock();
                                   turbo(1);
                                   turbo(0);
                                 },
                                 2.02752},
                      PacingCase{"model_4_turbo_then_slow",
                                 [] {
                                   on(4);
                                   turbo(1);
                                   // The clock changes while turbo is on, so the new period must
                                   // keep the turbo factor.
                                   slow_clock();
                                 },
                                 5 * 2.02752},
                      PacingCase{"model_1_state_on_a_4",
                                 [] {
                                   on(1);
                                   save_state();
                                   // Moves to a machine with another clock and rate, so the load
                                   // alone has to bring back 1.77408 MHz at 40 Hz.
                                   on(4);
                                   load_state();
                                 },
                                 1.77408},
                      PacingCase{"model_4_state_on_a_1",
                                 [] {
                                   on(4);
                                   save_state();
                                   on(1);
                                   load_state();
                                 },
                                 4.05504},
                      PacingCase{"model_3_state_on_a_4",
                                 [] {
                                   on(3);
                                   save_state();
                                   on(4);
                                   load_state();
                                 },
                                 2.02752},
                      PacingCase{"model_4_slow_state_on_a_4",
                                 [] {
                                   on(4);
                                   slow_clock();
                                   save_state();
                                   // The reset returns to the fast clock, so the slow one measured
                                   // afterwards can only come from the state file.
                                   on(4);
                                   load_state();
                                 },
                                 2.02752},
                      PacingCase{"model_4_slow_reset",
                                 [] {
                                   on(4);
                                   slow_clock();
                                   trs_reset(0);  // a full reset on the Model 4
                                 },
                                 4.05504},
                      PacingCase{"model_3_fast_reset_button",
                                 [] {
                                   on(3);
                                   fast_clock();
                                   trs_reset(0);  // the reset button selects the normal clock
                                 },
                                 2.02752},
                      PacingCase{"model_4_then_model_1",
                                 [] {
                                   on(4);
                                   on(1);  // another model chosen, then powered on
                                 },
                                 1.77408}),
    [](const ::testing::TestParamInfo<PacingCase>& info) { return std::string(info.param.name); });

// An instruction that ends past the period boundary does not stretch the
// period: the T-states beyond it count towards the next one.
TEST_F(MachinePacing, PeriodOverrunCountsTowardsTheNextPeriod) {
  on(1);
  tstates_per_host_second(1);
  // Set after on(1), because the reset works out its own period length and would overwrite this.
  cycles_per_timer = 1000;  // JR $ takes 12 T-states: every period overruns
  // 1000 T-states are 83.3 jumps, so a period ends after 84, at 1008. If the extra 8 were dropped
  // each time, the rate would be about 40320 a second, well outside the tolerance of 40.
  EXPECT_NEAR(tstates_per_host_second(2), 40 * 1000.0, 40.0);
}

// --- Pacing ------------------------------------------------------------------------

TEST_F(Interrupt, PacingSleepsUntilThePeriodIsDue) {
  init_model(1);
  // lasttime is where the previous period ended. A period lasts 1000 / 40 = 25 ms, so the next end
  // is due at 1025, 15 ms after the fake now.
  lasttime = 1000;
  fake_now = 1010;
  trs_timer_sync_with_host();
  ASSERT_EQ(fake_sleeps.size(), 1u);
  EXPECT_EQ(fake_sleeps[0], 15u);
  EXPECT_EQ(lasttime, 1025u);
  EXPECT_TRUE(interrupt_latch & M1_TIMER_BIT) << "heartbeat after the wait";

  // The next period: emulation took 5 ms of real time, so 20 ms are left.
  fake_now += 5;
  trs_timer_sync_with_host();
  ASSERT_EQ(fake_sleeps.size(), 2u);
  EXPECT_EQ(fake_sleeps[1], 20u);
  EXPECT_EQ(lasttime, 1050u);
}

TEST_F(Interrupt, PacingMakesUpLessThanOnePeriod) {
  init_model(1);
  lasttime = 1000;
  fake_now = 1040;  // 15 ms late, less than one period behind after the step
  trs_timer_sync_with_host();
  EXPECT_TRUE(fake_sleeps.empty());
  // lasttime moves to the time the period was due, not to the current time. That keeps the 15 ms
  // of delay on the books, and the next sleep is 10 ms instead of 25.
  EXPECT_EQ(lasttime, 1025u);
  // The following period is due at 1050, 10 ms from now.
  trs_timer_sync_with_host();
  ASSERT_EQ(fake_sleeps.size(), 1u);
  EXPECT_EQ(fake_sleeps[0], 10u);
}

TEST_F(Interrupt, PacingDoesNotRaceAfterFallingBehind) {
  init_model(1);
  lasttime = 1000;
  // 4000 ms behind is 160 periods. Stepping lasttime by one period per call would run all of them
  // without a sleep, so this far behind the pacing must give up the lost time.
  fake_now = 5000;  // the host was busy for seconds
  trs_timer_sync_with_host();
  EXPECT_TRUE(fake_sleeps.empty());
  EXPECT_EQ(lasttime, 5000u) << "the next period starts from now";
  trs_timer_sync_with_host();
  ASSERT_EQ(fake_sleeps.size(), 1u);
  EXPECT_EQ(fake_sleeps[0], 25u) << "a whole period, not a catch-up burst";
}

TEST_F(Interrupt, PacingAcrossTheTickCounterWrap) {
  init_model(1);
  // 5 ms have passed, so 20 remain. The period ends at 0xFFFFFFF0 + 25, which wraps to 9;
  // comparing the raw values instead of their difference would go wrong here.
  lasttime = 0xFFFFFFF0u;
  fake_now = 0xFFFFFFF5u;
  trs_timer_sync_with_host();
  ASSERT_EQ(fake_sleeps.size(), 1u);
  EXPECT_EQ(fake_sleeps[0], 20u);
  EXPECT_EQ(lasttime, 0x00000009u);
}

TEST_F(Interrupt, PacingWithTheTimerOffDeliversNoHeartbeat) {
  init_model(3);
  trs_timer_off();
  lasttime = 0;
  fake_now = 0;
  trs_timer_sync_with_host();
  EXPECT_EQ(interrupt_latch, 0);
  // The heartbeat comes from the change from off to on, so the second call below must leave the
  // latch alone.
  trs_timer_on();
  EXPECT_TRUE(interrupt_latch & M3_TIMER_BIT) << "switching on delivers one heartbeat";
  interrupt_latch = 0;
  trs_timer_on();
  EXPECT_EQ(interrupt_latch, 0) << "already on: no extra heartbeat";
}

// --- Lines and registers ----------------------------------------------------------

TEST_F(Interrupt, ModelOneLatchReadClearsTheTimerOnly) {
  init_model(1);
  trs_timer_interrupt(1);
  EXPECT_EQ(z80_state.irq, 1);
  // On the Model 1 the read itself acknowledges the timer: it returns the bits as they were,
  // clears the timer bit and recomputes irq from what is left.
  EXPECT_EQ(trs_interrupt_latch_read(), 0x80);
  EXPECT_EQ(z80_state.irq, 0);
  EXPECT_EQ(trs_interrupt_latch_read(), 0);

  trs_disk_intrq_interrupt(1);
  trs_timer_interrupt(1);
  // Timer (0x80) and disk (0x40) together. The read drops only the timer bit, so the next one
  // gives 0x40 and irq stays up.
  EXPECT_EQ(trs_interrupt_latch_read(), 0xC0);
  EXPECT_EQ(z80_state.irq, 1) << "the floppy source still holds the line";
  EXPECT_EQ(trs_interrupt_latch_read(), 0x40);
  trs_disk_intrq_interrupt(0);
  EXPECT_EQ(z80_state.irq, 1) << "lowering leaves the line to the next latch read";
  // The 0 shows that lowering the source had already cleared its latch bit; only irq waited for
  // this read.
  EXPECT_EQ(trs_interrupt_latch_read(), 0);
  EXPECT_EQ(z80_state.irq, 0);
}

// The same calls set latch bits on a Model 3, as the tests below show; here they must do nothing.
TEST_F(Interrupt, ModelOneLinesIgnoreTheModelThreeSources) {
  init_model(1);
  trs_uart_rcv_interrupt(1);
  trs_uart_snd_interrupt(1);
  trs_uart_err_interrupt(1);
  trs_disk_motoroff_interrupt(1);
  EXPECT_EQ(interrupt_latch, 0);
  EXPECT_EQ(nmi_latch, 0);
  EXPECT_EQ(z80_state.irq, 0);
  EXPECT_EQ(z80_state.nmi, 0);
}

// On a plain Model 1 this call raises irq as well. With genie3s set, only the latch bit may
// appear.
TEST_F(Interrupt, GenieThreeSDiskInterruptOnlyLatches) {
  init_model(1);
  genie3s = 1;
  trs_disk_intrq_interrupt(1);
  EXPECT_EQ(interrupt_latch, M1_DISK_BIT);
  EXPECT_EQ(z80_state.irq, 0);
}

TEST_F(Interrupt, ModelOneResetButtonDrivesTheNmiDirectly) {
  init_model(1);
  trs_reset_button_interrupt(1);
  EXPECT_EQ(z80_state.nmi, 1);
  // Plays the part of a CPU that has already taken the NMI. Releasing the button must clear the
  // flag, so that the next press counts as a new one.
  z80_state.nmi_seen = 1;
  trs_reset_button_interrupt(0);
  EXPECT_EQ(z80_state.nmi, 0);
  EXPECT_EQ(z80_state.nmi_seen, 0);
}

TEST_F(Interrupt, ModelThreeMaskedInterrupts) {
  init_model(3);
  trs_timer_interrupt(1);
  EXPECT_EQ(interrupt_latch, M3_TIMER_BIT);
  EXPECT_EQ(z80_state.irq, 0) << "masked";
  // The latch holds only the timer bit 0x04, and the read returns its complement: 0xFF ^ 0x04 =
  // 0xFB.
  EXPECT_EQ(trs_interrupt_latch_read(), 0xFB) << "active low";
  EXPECT_EQ(interrupt_latch, M3_TIMER_BIT) << "reading changes nothing";
  // A set mask bit enables its source. The write must recompute irq at once, since the timer was
  // already pending before it was enabled.
  trs_interrupt_mask_write(M3_TIMER_BIT | M3_UART_RCV_BIT);
  EXPECT_EQ(z80_state.irq, 1);
  // On the Model 3 the source itself clears its bit; the latch read above did not.
  trs_timer_interrupt(0);
  EXPECT_EQ(z80_state.irq, 0);
  trs_uart_rcv_interrupt(1);
  EXPECT_EQ(z80_state.irq, 1);
  trs_uart_err_interrupt(1);
  trs_uart_snd_interrupt(1);
  EXPECT_EQ(interrupt_latch, M3_UART_RCV_BIT | M3_UART_ERR_BIT | M3_UART_SND_BIT);
  trs_uart_rcv_interrupt(0);
  EXPECT_EQ(z80_state.irq, 0) << "the other serial sources are masked";
}

// The cassette sources differ from the others: a masked timer or serial interrupt is still
// latched, a masked cassette edge is lost.
TEST_F(Interrupt, ModelThreeCassetteEdgesFollowTheMask) {
  init_model(3);
  trs_cassette_rise_interrupt(0);
  trs_cassette_fall_interrupt(0);
  EXPECT_EQ(interrupt_latch, 0) << "a disabled source is not latched";
  EXPECT_EQ(trs_cassette_interrupts_enabled(), 0);

  trs_interrupt_mask_write(M3_CASSETTE_RISE_BIT);
  EXPECT_EQ(trs_cassette_interrupts_enabled(), 1);
  trs_cassette_rise_interrupt(0);
  EXPECT_EQ(interrupt_latch, M3_CASSETTE_RISE_BIT);
  EXPECT_EQ(z80_state.irq, 1);
  trs_cassette_fall_interrupt(0);
  EXPECT_EQ(interrupt_latch, M3_CASSETTE_RISE_BIT);

  trs_interrupt_mask_write(3 | M3_TIMER_BIT);
  trs_timer_interrupt(1);
  trs_cassette_fall_interrupt(0);
  // Must drop the cassette bits, including the rise latched before the mask was widened, without
  // touching the timer that shares the latch.
  trs_cassette_clear_interrupts();
  EXPECT_EQ(interrupt_latch, M3_TIMER_BIT);
  EXPECT_EQ(z80_state.irq, 1) << "the timer is still pending";
}

TEST_F(Interrupt, ModelThreeNmiSources) {
  init_model(3);
  trs_nmi_mask_write(0);
  EXPECT_EQ(nmi_mask, 0x20) << "the reset button cannot be masked";
  trs_disk_intrq_interrupt(1);
  trs_disk_motoroff_interrupt(1);
  EXPECT_EQ(z80_state.nmi, 0);
  // Both disk sources are latched although masked. The register reads active low, so 0x3F is the
  // complement of 0xC0.
  EXPECT_EQ(trs_nmi_latch_read(), 0x3F);
  trs_reset_button_interrupt(1);
  EXPECT_EQ(z80_state.nmi, 1);
  z80_state.nmi_seen = 1;
  trs_reset_button_interrupt(0);
  EXPECT_EQ(z80_state.nmi, 0);
  EXPECT_EQ(z80_state.nmi_seen, 0) << "a line that drops re-arms the NMI";

  // Enabling a source that is already latched raises the line straight away.
  trs_nmi_mask_write(M3_DISK_BIT);
  EXPECT_EQ(nmi_mask, M3_DISK_BIT | 0x20);
  EXPECT_EQ(z80_state.nmi, 1);
  z80_state.nmi_seen = 1;
  // This source is masked and the disk still drives the line. Clearing nmi_seen here would let the
  // CPU take a second NMI for the same signal.
  trs_disk_motoroff_interrupt(0);
  EXPECT_EQ(z80_state.nmi_seen, 1) << "the line stayed up";
  trs_disk_intrq_interrupt(0);
  EXPECT_EQ(z80_state.nmi, 0);
  // A data request has no bit in either latch, so both stay empty.
  trs_disk_drq_interrupt(1);
  EXPECT_EQ(nmi_latch, 0);
  EXPECT_EQ(interrupt_latch, 0);
}

TEST_F(Interrupt, HeartbeatSetsTheModelsTimerBit) {
  trs_model = 4;
  interrupt_latch = 0;
  // Written before the init so that the heartbeat the init delivers is already enabled and reaches
  // irq, not just the latch.
  trs_interrupt_mask_write(M3_TIMER_BIT);
  trs_timer_init();
  EXPECT_EQ(interrupt_latch & M3_TIMER_BIT, M3_TIMER_BIT);
  EXPECT_EQ(z80_state.irq, 1);
}

// --- Clock cells -----------------------------------------------------------------

std::time_t fixed_time() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 10;  // November
  t.tm_mday = 23;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST_F(Interrupt, ClockCellsModelOne) {
  trs_host_time = fixed_time;
  memory[0x4306] = memory[0x43AC] = 0;
  trs_model = 1;
  trs_timer_init();
  trs_host_time = [] { return std::time(nullptr); };
  // Pairs of address and expected byte. The year 2026 appears as 46 (counted from 1980) and as 26,
  // and the month once as 11 and once as 11 ^ 0x50 = 0x5B.
  const int expect[][2] = {{0x4306, 11 ^ 0x50}, {0x4307, 23}, {0x43AB, 0xA5}, {0x4466, 46},
                           {0x43B1, 11},        {0x43B0, 23}, {0x43AF, 26},   {0x43AE, 14},
                           {0x43AD, 5},         {0x43AC, 9}};
  for (const auto& e : expect) EXPECT_EQ(memory[e[0]], e[1]) << std::hex << e[0];
}

TEST_F(Interrupt, ClockCellsModelFour) {
  trs_host_time = fixed_time;
  trs_model = 4;
  trs_timer_init();
  trs_host_time = [] { return std::time(nullptr); };
  // The same date at the Model 4's addresses, with three more cells at 0x0033 to 0x0035; the year
  // there counts from 1900, so 126.
  const int expect[][2] = {{0x442F, 11 ^ 0x50}, {0x4457, 23}, {0x42CB, 0xA5}, {0x4413, 46},
                           {0x42D1, 11},        {0x42D0, 23}, {0x42CF, 26},   {0x42CE, 14},
                           {0x42CD, 5},         {0x42CC, 9},  {0x0035, 11},   {0x0034, 23},
                           {0x0033, 126}};
  for (const auto& e : expect) EXPECT_EQ(memory[e[0]], e[1]) << std::hex << e[0];
}

TEST_F(Interrupt, NoClockCellsOnTheClones) {
  trs_host_time = fixed_time;
  trs_model = 1;
  for (int which = 0; which < 2; which++) {
    eg3200 = which == 0;
    genie3s = which == 1;
    // A marker that differs from the 23 and 0xA5 the init writes on a plain Model 1, so any write
    // would show.
    memory[0x4307] = 0x77;
    memory[0x43AB] = 0x77;
    trs_timer_init();
    EXPECT_EQ(memory[0x4307], 0x77);
    EXPECT_EQ(memory[0x43AB], 0x77);
  }
  trs_host_time = [] { return std::time(nullptr); };
}

// --- Scheduler -----------------------------------------------------------------------

std::vector<std::pair<int, int>> fired;  // (callback id, arg)
void cb_a(int arg) {
  fired.push_back({1, arg});
}
void cb_b(int arg) {
  fired.push_back({2, arg});
}
// Schedules cb_a(arg + 1) from inside the callback.
void cb_chain(int arg) {
  // The slot must be free before a callback runs. Otherwise the trs_schedule_event below would
  // find cb_chain still pending and fire it again.
  fired.push_back({3, arg});
  trs_schedule_event(cb_a, arg + 1, 100);
}

// Starts each test with an empty event slot and an empty record of calls; the callbacks above do
// nothing but report to fired.
class Scheduler : public Interrupt {
 protected:
  void SetUp() override {
    Interrupt::SetUp();
    fired.clear();
  }
};

TEST_F(Scheduler, DueTimeAndRunning) {
  z80_state.t_count = 1000;
  trs_schedule_event(cb_a, 7, 250);
  // The due time is absolute: t_count plus the countdown, 1000 + 250.
  EXPECT_EQ(z80_state.sched, 1250u);
  EXPECT_EQ(trs_event_scheduled(), &cb_a);
  // trs_do_event runs the pending event without looking at the due time: t_count is still 1000
  // here. Waiting for sched is up to its caller.
  trs_do_event();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0], std::make_pair(1, 7));
  EXPECT_EQ(z80_state.sched, 0u);
  EXPECT_EQ(trs_event_scheduled(), nullptr);
  trs_do_event();
  EXPECT_EQ(fired.size(), 1u) << "nothing pending runs nothing";
}

TEST_F(Scheduler, SecondEventFiresTheFirstEarly) {
  z80_state.t_count = 10;
  trs_schedule_event(cb_a, 1, 5000);
  // There is one slot for events. The pending cb_a runs now, far ahead of its time, so that it is
  // not lost when cb_b takes its place.
  trs_schedule_event(cb_b, 2, 30);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0], std::make_pair(1, 1));
  EXPECT_EQ(trs_event_scheduled(), &cb_b);
  EXPECT_EQ(z80_state.sched, 40u);
}

TEST_F(Scheduler, EarlyFiringRepeatsWhileCallbacksReschedule) {
  trs_schedule_event(cb_chain, 10, 100);
  // Firing once would not be enough: cb_chain refills the slot, and cb_b would then overwrite
  // cb_a(11) before it had run.
  trs_schedule_event(cb_b, 99, 100);
  // cb_chain fired and scheduled cb_a(11), which fired too, before cb_b.
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], std::make_pair(3, 10));
  EXPECT_EQ(fired[1], std::make_pair(1, 11));
  EXPECT_EQ(trs_event_scheduled(), &cb_b);
}

TEST_F(Scheduler, CallbackMayScheduleTheNextEvent) {
  z80_state.t_count = 500;
  trs_schedule_event(cb_chain, 1, 0);
  trs_do_event();
  EXPECT_EQ(trs_event_scheduled(), &cb_a);
  // The new countdown starts at the current t_count: 500 + 100.
  EXPECT_EQ(z80_state.sched, 600u);
}

TEST_F(Scheduler, CancelDropsTheEvent) {
  trs_schedule_event(cb_a, 1, 10);
  trs_cancel_event();
  EXPECT_EQ(trs_event_scheduled(), nullptr);
  EXPECT_EQ(z80_state.sched, 0u);
  // Scheduling fires whatever is pending, so an event that was not fully cancelled would show up
  // in fired here.
  trs_schedule_event(cb_b, 2, 10);
  EXPECT_TRUE(fired.empty()) << "a cancelled event never fires";
}

TEST_F(Scheduler, DueTimeOfZeroIsNotNone) {
  z80_state.t_count = 100;
  trs_schedule_event(cb_a, 0, -100);
  // 100 - 100 is 0, the value sched has when nothing is pending. The largest value is stored
  // instead, so the event still counts as scheduled.
  EXPECT_EQ(z80_state.sched, ~std::uint64_t{0});
  z80_state.t_count = 50;
  trs_schedule_event(cb_b, 0, -10);
  EXPECT_EQ(z80_state.sched, 40u) << "a negative countdown lies in the past";
}

// --- State section ---------------------------------------------------------------------

class InterruptState : public Scheduler {
 protected:
  // Made by tmpfile, so it has no name to clean up and goes away when TearDown closes it.
  FILE* file = nullptr;
  void SetUp() override {
    Scheduler::SetUp();
    file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // A refused load leaves this at 1, so each test has to start from 0.
    trs_state_load_failed = 0;
    // A load refuses a section with an impossible heartbeat rate, so the tests that save these
    // values need valid ones.
    timer_hz = 40;
    cycles_per_timer = 44352;
  }
  void TearDown() override {
    std::fclose(file);
    Scheduler::TearDown();
  }
  // Reads the whole file and leaves the position at the start, so a trs_interrupt_load can follow
  // directly.
  std::vector<std::uint8_t> bytes() {
    // A stream must be flushed or repositioned between writing and reading.
    std::fflush(file);
    std::rewind(file);
    std::vector<std::uint8_t> out;
    // An int, so that a 0xFF byte in the section is not mistaken for EOF.
    int c;
    while ((c = std::fgetc(file)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
    std::rewind(file);
    return out;
  }
};

TEST_F(InterruptState, SectionLayoutAndRoundTrip) {
  interrupt_latch = 0x84;
  interrupt_mask = 0x24;
  nmi_latch = 0xC0;
  timer_hz = 30;
  cycles_per_timer = 67583;
  timer_on = 1;
  nmi_mask = 0xA0;
  // A negative argument shows that the sign is stored apart from the size: -3 becomes 3 with the
  // top bit of the last byte set, not 0xFFFFFFFD.
  trs_schedule_event(trs_disk_done, -3, 100);
  trs_interrupt_save(file);
  // Three latch bytes and three 4-byte numbers put the event code at offset 15 and its argument at
  // 19; the NMI mask closes the section at 23. Numbers are little-endian: 67583 is 0x000107FF. The
  // due time is not among them.
  const std::vector<std::uint8_t> expect = {
      0x84, 0x24, 0xC0,        // latches
      30,   0,    0,    0,     // timer_hz
      0xFF, 0x07, 0x01, 0x00,  // cycles_per_timer 67583
      1,    0,    0,    0,     // timer_on
      9,    0,    0,    0,     // trs_disk_done
      3,    0,    0,    0x80,  // argument -3
      0xA0,                    // NMI mask (version 4)
  };
  EXPECT_EQ(bytes(), expect);

  // Everything gets a different value first, so a field the load skips cannot pass by still
  // holding the old one.
  interrupt_latch = interrupt_mask = nmi_latch = 0;
  nmi_mask = 0x20;
  timer_hz = 40;
  cycles_per_timer = 1;
  timer_on = 0;
  trs_cancel_event();
  trs_interrupt_load(file);
  EXPECT_EQ(trs_state_load_failed, 0);
  EXPECT_EQ(interrupt_latch, 0x84);
  EXPECT_EQ(interrupt_mask, 0x24);
  EXPECT_EQ(nmi_latch, 0xC0);
  EXPECT_EQ(timer_hz, 30);
  EXPECT_EQ(cycles_per_timer, 67583u);
  EXPECT_EQ(timer_on, 1);
  EXPECT_EQ(nmi_mask, 0xA0);
  EXPECT_EQ(trs_event_scheduled(), &trs_disk_done);
}

// The codes are part of the file format, so a callback must keep its number. One without a code,
// like cb_a, is saved as 0 and comes back as no event.
TEST_F(InterruptState, EventCodes) {
  struct Case {
    trs_event_func f;
    int code;
  };
  const Case cases[] = {{assert_state_void, 1},
                        {transition_out, 2},
                        {trs_cassette_kickoff, 3},
                        {orch90_flush, 4},
                        {trs_cassette_fall_interrupt, 5},
                        {trs_cassette_rise_interrupt, 6},
                        {trs_cassette_update, 7},
                        {trs_disk_lostdata, 8},
                        {trs_disk_done, 9},
                        {trs_disk_firstdrq, 10},
                        {trs_reset_button_interrupt, 11},
                        {trs_uart_set_avail, 12},
                        {trs_uart_set_empty, 13},
                        {cb_a, 0}};
  for (const Case& c : cases) {
    std::rewind(file);
    // Without this, trs_schedule_event would run the callback still pending, and most rows name
    // real device functions.
    trs_cancel_event();
    trs_schedule_event(c.f, 0, 10);
    trs_interrupt_save(file);
    std::vector<std::uint8_t> b = bytes();
    // The code takes bytes 15 to 18, so 19 bytes are needed before b[15] can be read.
    ASSERT_GE(b.size(), 19u);
    EXPECT_EQ(b[15], c.code);
    trs_cancel_event();
    trs_interrupt_load(file);
    EXPECT_EQ(trs_event_scheduled(), c.code ? c.f : nullptr) << c.code;
    trs_cancel_event();
  }
}

// Heartbeat rates no machine has mark the section as damaged: the periods
// derived from them (LED times, turbo period) would overflow.
TEST_F(InterruptState, ImpossibleTimerRateIsRefused) {
  const struct {
    int hz;
    int failed;
  } cases[] = {{30, 0}, {60, 0}, {0, 1}, {-40, 1}, {1001, 1}, {0x7FFFFFFF, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    std::rewind(file);
    timer_hz = c.hz;
    cycles_per_timer = 67583;
    trs_interrupt_save(file);
    // Takes the place of bytes() here: it flushes what was written and goes back to the start for
    // the load.
    std::rewind(file);
    // Cleared for each row, or one refused rate would make the rows after it look refused too.
    trs_state_load_failed = 0;
    trs_interrupt_load(file);
    EXPECT_EQ(trs_state_load_failed, c.failed);
  }
  trs_state_load_failed = 0;
  // Interrupt::SetUp does not set timer_hz, so an impossible rate from the last row could reach
  // later tests.
  timer_hz = 40;
}

// A code no callback has is no file this program wrote: the section is
// refused and the pending event stays.
TEST_F(InterruptState, UnknownCodeIsRefused) {
  trs_cancel_event();
  trs_interrupt_save(file);
  std::vector<std::uint8_t> b = bytes();
  // The known codes end at 13, so 14 is the first that names no callback.
  b[15] = 14;
  std::rewind(file);
  std::fwrite(b.data(), 1, b.size(), file);
  std::rewind(file);
  // Scheduled after the save, so the file knows nothing of it. If the load touched the slot before
  // checking the code, this event would be gone.
  trs_schedule_event(cb_a, 0, 10);
  trs_interrupt_load(file);
  EXPECT_EQ(trs_state_load_failed, 1);
  EXPECT_EQ(trs_event_scheduled(), &cb_a);
}

}  // namespace
