// The shared test support: the assembler helper and the build-time guest
// headers against bytes worked out by hand, and the fake clock.
#include "support/support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <string>

#include "asm/support_header.h"
#include "core/trs_host.h"

namespace {

class Support : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelion_support::have_pasmo()) GTEST_SKIP() << "pasmo is not installed";
    char tmpl[] = "/tmp/pelion_support_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(Support, AssemblesWithTheLabelsOfTheProgram) {
  std::map<std::string, int> sym;
  std::string log;
  const pelion_support::Bytes code = pelion_support::assemble(
      dir_, "p", "        org 5000h\nstart:  ld a, 42h\nhere:   jr here\n", &sym, &log);
  EXPECT_EQ(code, (pelion_support::Bytes{0x3E, 0x42, 0x18, 0xFE})) << log;
  EXPECT_EQ(sym["start"], 0x5000);
  EXPECT_EQ(sym["here"], 0x5002);
}

// A source that does not assemble gives no bytes (not those of an earlier
// run under the same name) and pasmo's reason.
TEST_F(Support, AFailureGivesNoBytesAndSaysWhy) {
  ASSERT_FALSE(pelion_support::assemble(dir_, "p", "        nop\n").empty());
  std::string log;
  EXPECT_TRUE(pelion_support::assemble(dir_, "p", "        ld q, 1\n", nullptr, &log).empty());
  EXPECT_NE(log.find("pasmo failed"), std::string::npos) << log;
}

// A guest assembled at build time: its bytes across the header's lines and
// each label, whatever its case and digits, with its value.
TEST(GuestHeader, HoldsTheBytesAndTheLabelsOfTheSource) {
  namespace g = guest_support_header;
  pelion_support::Bytes want(21, 0x55);  // ld a, 0AAh / jr zero / 16 fill bytes / 0EEh
  want[0] = 0x3E;
  want[1] = 0xAA;
  want[2] = 0x18;
  want[3] = 0xFC;
  want[20] = 0xEE;
  EXPECT_EQ(pelion_support::Bytes(std::begin(g::bytes), std::end(g::bytes)), want);
  EXPECT_EQ(g::ZERO, 0);
  EXPECT_EQ(g::LAST, 20);
  EXPECT_EQ(g::TOP, 0xFFFF);
  EXPECT_EQ(g::MIXED1, 0x0A00);
}

TEST(FakeClock, MovesOnlyWhenTheEmulatorSleeps) {
  const trs_host_ticks_func ticks = trs_host_ticks;
  const trs_host_delay_func delay = trs_host_delay;
  pelion_support::use_fake_clock();
  pelion_support::set_fake_ticks(1000);
  EXPECT_EQ(trs_host_ticks(), 1000u);
  EXPECT_EQ(trs_host_ticks(), 1000u);
  trs_host_delay(25);
  EXPECT_EQ(trs_host_ticks(), 1025u);
  trs_host_ticks = ticks;
  trs_host_delay = delay;
}

}  // namespace
