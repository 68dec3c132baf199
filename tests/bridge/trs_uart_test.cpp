// The serial port on a pseudo-terminal pair made here: the emulator opens
// the terminal end by name, the test holds the other end. Guest programs on
// a Model III and a Model 4 send a text at 9600 8N1 and receive bytes with
// the receive interrupt, one per character time; the registers' edge cases
// are checked at the port handlers.
#include "bridge/trs_uart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "asm/uart_receive_int.h"
#include "asm/uart_receiver.h"
#include "asm/uart_sender.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "state/machine_fixture.h"
#include "state/trs_state_save.h"
#include "support/support.h"
#include "trs.h"

namespace {

// A pseudo-terminal pair: `master` is the test's end, `name` the terminal
// the emulator opens.
struct Pty {
  int master = -1;
  std::string name;
  bool open() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* n = ptsname(master);
    if (n == nullptr) return false;
    name = n;
    return true;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
  }
  // What the emulator has sent, waiting up to `ms` for the first byte.
  std::string read_all(int ms = 1000) {
    std::string got;
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, got.empty() ? ms : 50) > 0) {
      char buf[256];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The bytes reach the terminal end before the test goes on.
    tcdrain(master);
    usleep(2000);
  }
};

// The line settings of the terminal, as the test sees them.
termios settings_of(const std::string& name) {
  termios t{};
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0);
  tcgetattr(fd, &t);
  ::close(fd);
  return t;
}

// One character at `rate` with 10 bits, in T-states at `mhz`.
int char_tstates(float mhz, double rate, int bits = 10) {
  return static_cast<int>(1000000.0 * static_cast<double>(mhz) * bits / rate);
}

class Uart : public pelion_test::Machine {
 protected:
  void SetUp() override {
    pelion_test::Machine::SetUp();
    set_program_name("pelion");
    saved_switches_ = trs_uart_switches;
    saved_t_ = z80_state.t_count;
    saved_clock_ = z80_state.clockMHz;
    // The Model III clock, for the tests that use the ports directly.
    z80_state.clockMHz = 2.02752f;
    char tmpl[] = "/tmp/pelion_uart_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    z80_port_in_hook = nullptr;
    trs_uart_name[0] = '\0';
    trs_uart_init(0);
    trs_uart_switches = saved_switches_;
    trs_cancel_event();
    z80_state.t_count = saved_t_;
    z80_state.clockMHz = saved_clock_;
    pelion_test::Machine::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void use_device(const std::string& name) {
    std::snprintf(trs_uart_name, TRS_PATH_MAX, "%s", name.c_str());
  }

  // A Model III whose serial port is the pseudo-terminal's device.
  bool open_model3_on(Pty& pty) {
    if (!pty.open()) return false;
    use_device(pty.name);
    trs_model = 3;
    trs_uart_init(0);
    return true;
  }

  // Loads a program at 5000h and starts it there.
  void load_program(const std::vector<std::uint8_t>& code) {
    pelion_support::load_guest(0x5000, code);
    z80_state.pc.word = 0x5000;
  }

  std::string dir_;
  int saved_switches_ = 0x6F;
  std::uint64_t saved_t_ = 0;
  float saved_clock_ = 0;
};

// Sender (uart_sender.asm): 9600 baud, 8 data bits, no parity, one stop
// bit; the text and its ending follow the program.
std::vector<std::uint8_t> sender(const std::string& text) {
  std::vector<std::uint8_t> code(std::begin(guest_uart_sender::bytes),
                                 std::end(guest_uart_sender::bytes));
  for (char c : text) code.push_back(static_cast<std::uint8_t>(c));
  code.push_back(13);
  code.push_back(0);
  return code;
}

// Receiver: the interrupt handler in the ROM store at 38h
// (uart_receive_int.asm) stores each byte at (4E00h) and moves the pointer
// on, and the main program (uart_receiver.asm) waits with the receive
// interrupt enabled.
constexpr auto& receive_handler = guest_uart_receive_int::bytes;
constexpr auto& receiver = guest_uart_receiver::bytes;

std::vector<std::uint64_t> data_reads;
int record_data_reads(int port) {
  if ((port & 0xFF) == 0xEB) data_reads.push_back(z80_state.t_count);
  return z80_in(port & 0xFF);
}

class UartModels : public Uart, public testing::WithParamInterface<int> {};

TEST_P(UartModels, AGuestSendsATextAndReceivesBytesWithTheReceiveInterrupt) {
  Pty pty;
  ASSERT_TRUE(pty.open());
  use_device(pty.name);
  power_on(GetParam());
  const std::string text = "HELLO FROM THE TRS-80";
  load_program(sender(text));
  for (int i = 0; i < 200 && mem_read(0x4FFF) != 0xAA; i++) pelion_test::run_tstates(10000);
  ASSERT_EQ(mem_read(0x4FFF), 0xAA);
  EXPECT_EQ(pty.read_all(), text + "\r");
  const termios t = settings_of(pty.name);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);

  // The host sends; the guest takes each byte in its interrupt handler.
  for (std::size_t i = 0; i < sizeof receive_handler; i++)
    rom_write(0x38 + static_cast<int>(i), receive_handler[i]);
  load_program(std::vector<std::uint8_t>(std::begin(receiver), std::end(receiver)));
  pelion_test::run_instructions(10);
  const std::string incoming = "Ready.\r\n\x01\xFE";
  pty.send(incoming);
  data_reads.clear();
  z80_port_in_hook = record_data_reads;
  const std::uint64_t start = z80_state.t_count;
  while (mem_read(0x4E00) != ((0x6000 + static_cast<int>(incoming.size())) & 0xFF) &&
         z80_state.t_count - start < 20000000) {
    pelion_test::run_tstates(1000);
  }
  z80_port_in_hook = nullptr;
  std::string got;
  for (std::size_t i = 0; i < incoming.size(); i++)
    got.push_back(static_cast<char>(mem_read(0x6000 + static_cast<int>(i))));
  EXPECT_EQ(got, incoming);
  // One byte per character time: 10 bits at 9600 baud on this clock.
  const int expected = char_tstates(z80_state.clockMHz, 9600.0);
  ASSERT_EQ(data_reads.size(), incoming.size());
  for (std::size_t i = 1; i < data_reads.size(); i++) {
    const std::uint64_t gap = data_reads[i] - data_reads[i - 1];
    EXPECT_GE(gap, static_cast<std::uint64_t>(expected)) << "byte " << i;
    EXPECT_LE(gap, static_cast<std::uint64_t>(expected) + 120) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Model, UartModels, testing::Values(3, 4),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Model" + std::to_string(info.param);
                         });

TEST_F(Uart, WithoutADeviceThePortsReadFFAndNothingIsSaid) {
  trs_model = 3;
  trs_uart_name[0] = '\0';
  testing::internal::CaptureStderr();
  trs_uart_init(0);
  for (int port = 0xE8; port <= 0xEB; port++) {
    EXPECT_EQ(z80_in(port), 0xFF) << port;
    z80_out(port, 0x55);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Uart, ADeviceThatCannotBeUsedIsReportedAndThePortsReadFF) {
  struct Case {
    const char* what;
    std::string name;
    std::string message;
  };
  const std::string plain = dir_ + "/plain.txt";
  std::ofstream(plain) << "not a terminal\n";
  const std::string missing = dir_ + "/ttyNone";
  const Case cases[] = {
      {"missing", missing, "can't open '" + missing + "': No such file or directory"},
      {"directory", dir_, "can't open '" + dir_ + "': Is a directory"},
      {"regular file", plain,
       "can't get attributes of '" + plain + "': Inappropriate ioctl for device"},
  };
  trs_model = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_device(c.name);
    testing::internal::CaptureStderr();
    trs_uart_init(0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    for (int port = 0xE9; port <= 0xEB; port++) EXPECT_EQ(z80_in(port), 0xFF);
    // Each write to the reset port says so.
    testing::internal::CaptureStderr();
    z80_out(0xE8, 0);
    z80_out(0xE8, 0);
    z80_out(0xEB, 'x');
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "pelion ERROR: serial port emulation is not enabled\n"
              "pelion ERROR: serial port emulation is not enabled\n");
  }
  EXPECT_EQ(std::ifstream(plain).get(), 'n') << "the file is left alone";
}

TEST_F(Uart, TheBaudRegisterSetsTheLineOnlyWhenItChanges) {
  Pty pty;
  ASSERT_TRUE(open_model3_on(pty));
  z80_out(0xE9, 0x77);
  EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(settings_of(pty.name))),
            static_cast<speed_t>(B1200));
  z80_out(0xE9, 0xEE);
  // Someone else sets the line to 2400: writing 0xEE again leaves it.
  {
    const int fd = ::open(pty.name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    tcgetattr(fd, &t);
    cfsetospeed(&t, B2400);
    cfsetispeed(&t, B2400);
    tcsetattr(fd, TCSANOW, &t);
    ::close(fd);
  }
  z80_out(0xE9, 0xEE);
  EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(settings_of(pty.name))),
            static_cast<speed_t>(B2400));
  // 0x99: rate code 9 both ways, which the host does not have.
  testing::internal::CaptureStderr();
  z80_out(0xE9, 0x99);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelion ERROR: unix does not support 2000 baud, using 38400\n"
            "pelion ERROR: unix does not support 2000 baud, using 38400\n");
  const termios t = settings_of(pty.name);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));
  // The control register. A pseudo-terminal keeps 8 data bits without
  // parity whatever it is asked for; the stop bits and the parity sense
  // show.
  z80_out(0xEA, 0x80 | 0x20 | 0x10 | 0x04);  // 7 bits, even parity, 2 stop bits
  termios c = settings_of(pty.name);
  EXPECT_EQ(c.c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(CSTOPB));
  EXPECT_EQ(cfgetospeed(&c), static_cast<speed_t>(B38400)) << "the speed stays";
  z80_out(0xEA, 0x20 | 0x04);  // 7 bits, odd parity, 1 stop bit
  c = settings_of(pty.name);
  EXPECT_EQ(c.c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(PARODD));
}

TEST_F(Uart, TheCharacterTimeFollowsTheClockTheRateAndTheFraming) {
  Pty pty;
  ASSERT_TRUE(pty.open());
  use_device(pty.name);
  trs_model = 3;
  const float saved = z80_state.clockMHz;
  struct Case {
    float mhz;
    int baud;
    int control;
    int tstates;
  };
  // 1 000 000 x clock x bits / rate, truncated: the Model I clock gives
  // exactly 1848, the Model III clock as a float 2111.99994 -> 2111.
  for (const Case& c : {Case{1.77408f, 0xEE, 0x6F, 1848}, Case{2.02752f, 0xEE, 0x6F, 2111},
                        Case{2.02752f, 0x77, 0x6F, 16895}, Case{1.77408f, 0xFF, 0x6F, 924},
                        Case{2.02752f, 0xEE, 0x30, 2323}}) {
    z80_state.clockMHz = c.mhz;
    trs_uart_init(0);
    z80_out(0xEA, c.control);
    z80_out(0xE9, c.baud == 0xEE ? 0x00 : 0xEE);
    z80_out(0xE9, c.baud);
    EXPECT_EQ(trs_uart_char_tstates(), c.tstates) << c.mhz << " " << c.baud;
  }
  z80_state.clockMHz = saved;
}

TEST_F(Uart, BytesArriveOnePerCharacterTimeAndARereadGivesTheLastOneAgain) {
  Pty pty;
  ASSERT_TRUE(open_model3_on(pty));
  trs_cancel_event();
  const int t = trs_uart_char_tstates();
  EXPECT_EQ(t, 2111);
  pty.send("xyz");
  const std::uint64_t t0 = z80_state.t_count;
  // The pseudo-terminal hands the bytes over a moment later.
  int waiting = 0;
  for (int i = 0; i < 1000 && waiting == 0; i++) {
    waiting = trs_uart_check_avail();
    if (waiting == 0) usleep(1000);
  }
  EXPECT_EQ(waiting, 3);
  EXPECT_EQ(trs_event_scheduled(), trs_uart_set_avail);
  EXPECT_EQ(z80_state.sched, t0 + static_cast<std::uint64_t>(t));
  EXPECT_EQ(z80_in(0xEA), 0x40) << "not ready before its character time";
  for (char expected : std::string("xyz")) {
    z80_state.t_count = z80_state.sched;
    trs_do_event();
    EXPECT_EQ(z80_in(0xEA), 0xC0);
    EXPECT_TRUE(interrupt_latch & M3_UART_RCV_BIT);
    const std::uint64_t read_at = z80_state.t_count;
    EXPECT_EQ(z80_in(0xEB), expected);
    EXPECT_EQ(z80_in(0xEA), 0x40);
    EXPECT_FALSE(interrupt_latch & M3_UART_RCV_BIT);
    if (expected != 'z') {
      EXPECT_EQ(z80_state.sched, read_at + static_cast<std::uint64_t>(t));
    }
  }
  EXPECT_EQ(trs_event_scheduled(), nullptr) << "nothing more to announce";
  EXPECT_EQ(z80_in(0xEB), 'z') << "read again with nothing ready";
  EXPECT_EQ(z80_in(0xEA), 0x40);
}

TEST_F(Uart, TheSenseSwitchesAreTheOptionOnAModelIAndFFElsewhere) {
  Pty pty;
  ASSERT_TRUE(pty.open());
  use_device(pty.name);
  trs_uart_switches = 0x3A;
  struct Case {
    int model;
    int switches;
  };
  for (const Case& c : {Case{1, 0x3A}, Case{3, 0xFF}, Case{4, 0xFF}}) {
    trs_model = c.model;
    trs_uart_init(0);
    EXPECT_EQ(z80_in(0xE9), c.switches) << "model " << c.model;
    EXPECT_EQ(z80_in(0xE8), 0xE0) << "modem status";
  }
}

TEST_F(Uart, AfterAStateLoadThePortIsOpenedAgainAt9600Baud8N1) {
  Pty pty;
  ASSERT_TRUE(open_model3_on(pty));
  z80_out(0xE9, 0x77);
  z80_out(0xEA, 0x20);  // 7 bits with odd parity
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  trs_uart_save(f);
  std::rewind(f);
  trs_uart_switches = 0x11;
  trs_uart_load(f);
  std::fclose(f);
  EXPECT_EQ(std::string(trs_uart_name), pty.name);
  EXPECT_EQ(trs_uart_switches, saved_switches_);
  EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(settings_of(pty.name))),
            static_cast<speed_t>(B1200))
      << "nothing happens before the next port access";
  EXPECT_EQ(z80_in(0xEA), 0x40);
  const termios t = settings_of(pty.name);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  // The section ends in a 0 this program always writes; anything else is a
  // damaged file.
  std::FILE* g = std::tmpfile();
  ASSERT_NE(g, nullptr);
  trs_uart_save(g);
  std::fseek(g, -4, SEEK_END);
  std::fputc(7, g);
  std::rewind(g);
  trs_state_load_failed = 0;
  trs_uart_load(g);
  EXPECT_EQ(trs_state_load_failed, 1);
  trs_state_load_failed = 0;
  std::fclose(g);
}

TEST_F(Uart, ADeviceThatTakesNothingLosesTheBytesWithOneMessageAndNeverHangs) {
  Pty pty;
  ASSERT_TRUE(open_model3_on(pty));
  // Fill the terminal's output until it takes no more, even after the
  // pseudo-terminal has moved what it could to the other end; nobody
  // reads it.
  const int fd = ::open(pty.name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  for (int round = 0, took = 1; round < 100 && took > 0; round++) {
    took = 0;
    while (::write(fd, block.data(), block.size()) > 0) took++;
    while (::write(fd, "f", 1) == 1) took++;
    usleep(20000);
  }
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; i++) z80_out(0xEB, 'A' + i);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(trs_uart_lost_bytes(), 3);
  EXPECT_EQ(err, "pelion ERROR: '" + pty.name +
                     "' does not take the output; bytes sent to it are lost\n");
  ::close(fd);
}

TEST_F(Uart, AHungUpDeviceGivesNothingAndTheMachineGoesOn) {
  Pty pty;
  ASSERT_TRUE(open_model3_on(pty));
  ::close(pty.master);
  pty.master = -1;
  // The terminal end reads as at its end; no message at every poll.
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; i++) trs_uart_poll();
  EXPECT_EQ(trs_uart_check_avail(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(z80_in(0xEA), 0x40) << "the machine goes on";
  // Writes fail: said once, not for every byte.
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; i++) z80_out(0xEB, 'x');
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelion ERROR: can't write to '" + pty.name + "': Input/output error\n");
}

}  // namespace
