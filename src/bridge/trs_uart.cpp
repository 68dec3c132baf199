#include "bridge/trs_uart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/trs_interrupt.h"
#include "state/trs_state_save.h"

char trs_uart_name[TRS_PATH_MAX] = "";
int trs_uart_switches = TRS_UART_SWITCHES_DEFAULT;

namespace {

constexpr int STATUS_RCV_READY = 0x80;
constexpr int STATUS_XMIT_EMPTY = 0x40;
constexpr int MODEM_IDLE = 0xE0;
constexpr int NOTHING = 0xFF;  // what the ports read without a device

constexpr int CONTROL_NO_BREAK = 0x04;
constexpr int CONTROL_NO_PARITY = 0x08;
constexpr int CONTROL_TWO_STOP = 0x10;
constexpr int CONTROL_EVEN = 0x80;

constexpr int BAUD_9600 = 0xEE;    // both nibbles rate code 14
constexpr int CONTROL_8N1 = 0x6F;  // 8 data bits, no parity, one stop bit, no break
constexpr std::size_t BUF_SIZE = 256;

// The UART record: registers, receive buffer and the host side.
struct Uart {
  int modem = MODEM_IDLE;
  int switches = NOTHING;
  int baud = -1;
  int status = 0;
  int control = 0;  // 0 until the first set-up: 5 data bits with parity
  int idata = 0;
  int odata = 0;
  std::uint8_t buf[BUF_SIZE] = {};
  std::uint8_t* bufp = buf;
  int bufleft = 0;
  int tstates = 0;
  int fd = -1;
  int fdflags = 0;
  termios t{};
  bool break_on = false;  // the line is held in break
  int lost = 0;           // bytes the device did not take in time
  bool lost_reported = false;
  bool read_error_reported = false;
  bool write_error_reported = false;
};

Uart uart;
int initialized = 0;  // 0 not set up, 1 device open, -1 no device

struct Rate {
  float rate;     // line rate, for the character time
  speed_t speed;  // what the host is set to
  const char* complaint;
};

constexpr Rate rates[16] = {
    {50.0f, B50, nullptr},     {75.0f, B75, nullptr},
    {110.0f, B110, nullptr},   {134.5f, B134, nullptr},
    {150.0f, B150, nullptr},   {300.0f, B300, nullptr},
    {600.0f, B600, nullptr},   {1200.0f, B1200, nullptr},
    {1800.0f, B1800, nullptr}, {2000.0f, B38400, "unix does not support 2000 baud, using 38400"},
    {2400.0f, B2400, nullptr}, {3600.0f, B0, "unix does not support 3600 baud"},
    {4800.0f, B4800, nullptr}, {7200.0f, B0, "unix does not support 7200 baud"},
    {9600.0f, B9600, nullptr}, {19200.0f, B19200, nullptr},
};

constexpr int wordbits[4] = {5, 7, 6, 8};

bool has_device() {
  return initialized == 1 && uart.fd >= 0;
}

void ensure_initialized() {
  if (initialized == 0) trs_uart_init(0);
}

speed_t host_speed(int code) {
  const Rate& r = rates[code & 0x0F];
  if (r.complaint != nullptr) error("%s", r.complaint);
  return r.speed;
}

// Start bit, data bits, parity and stop bits of one character.
int char_bits(int control) {
  int bits = 1 + wordbits[(control >> 5) & 3];
  if ((control & CONTROL_NO_PARITY) == 0) bits += 1;
  bits += (control & CONTROL_TWO_STOP) ? 2 : 1;
  return bits;
}

void compute_char_time() {
  const double rate = rates[(uart.baud >> 4) & 0x0F].rate;
  const double t =
      1000000.0 * static_cast<double>(z80_state.clockMHz) * char_bits(uart.control) / rate;
  uart.tstates = static_cast<int>(t);
}

// Real milliseconds one character takes at the transmit rate (at least 1).
int transmit_ms() {
  const int code = uart.baud < 0 ? 14 : (uart.baud & 0x0F);
  return static_cast<int>(std::ceil(1000.0 * char_bits(uart.control) / rates[code].rate));
}

void apply_settings() {
  // TCSANOW: waiting for the output to drain could wait for ever on a
  // device that takes nothing.
  if (tcsetattr(uart.fd, TCSANOW, &uart.t) != 0) {
    error("can't set attributes of '%s': %s", trs_uart_name, std::strerror(errno));
  }
}

void close_device() {
  if (uart.fd >= 0) {
    if (uart.break_on) ::ioctl(uart.fd, TIOCCBRK);
    ::close(uart.fd);
  }
  uart.fd = -1;
  uart.break_on = false;
}

void set_nonblocking(bool on) {
  const int flags = ::fcntl(uart.fd, F_GETFL);
  if (flags < 0) return;
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(uart.fd, F_SETFL, wanted) == 0) uart.fdflags = wanted;
}

// Waits at most one character time for the device to take a byte.
bool wait_writable() {
  pollfd p{uart.fd, POLLOUT, 0};
  int n;
  do {
    n = ::poll(&p, 1, transmit_ms());
  } while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & POLLOUT) != 0;
}

}  // namespace

void trs_uart_init(int reset_button) {
  (void)reset_button;
  if (initialized == 1) close_device();
  uart.bufp = uart.buf;
  uart.bufleft = 0;
  uart.lost = 0;
  uart.lost_reported = false;
  uart.read_error_reported = false;
  uart.write_error_reported = false;
  // A byte announced before the reset must not stay pending on an empty
  // buffer.
  trs_uart_rcv_interrupt(0);
  if (trs_uart_name[0] == '\0') {
    initialized = -1;
    return;
  }
  initialized = 1;
  uart.fd = ::open(trs_uart_name, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (uart.fd < 0) {
    error("can't open '%s': %s", trs_uart_name, std::strerror(errno));
    initialized = -1;
    return;
  }
  uart.fdflags = O_NONBLOCK;
  if (tcgetattr(uart.fd, &uart.t) != 0) {
    error("can't get attributes of '%s': %s", trs_uart_name, std::strerror(errno));
    close_device();
    initialized = -1;
    return;
  }
  // Raw line: a read returns at once with whatever is there.
  uart.t.c_iflag = 0;
  uart.t.c_oflag = 0;
  uart.t.c_lflag = 0;
  for (cc_t& c : uart.t.c_cc) c = 0;
  uart.switches = trs_model == 1 ? trs_uart_switches : NOTHING;
  uart.modem = MODEM_IDLE;
  uart.baud = -1;
  trs_uart_baud_out(BAUD_9600);
  uart.control = -1;
  trs_uart_control_out(CONTROL_8N1);
  uart.status = STATUS_XMIT_EMPTY;
  trs_uart_snd_interrupt(1);
}

int trs_uart_check_avail() {
  if (!has_device() || uart.bufleft > 0) return uart.bufleft;
  if ((uart.fdflags & O_NONBLOCK) == 0) set_nonblocking(true);
  ssize_t n;
  do {
    n = ::read(uart.fd, uart.buf, BUF_SIZE);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && !uart.read_error_reported) {
      // A device that has gone away fails every poll: one message will do.
      error("can't read from '%s': %s", trs_uart_name, std::strerror(errno));
      uart.read_error_reported = true;
    }
    return 0;
  }
  uart.read_error_reported = false;
  uart.bufp = uart.buf;
  uart.bufleft = static_cast<int>(n);
  if (n > 0) trs_schedule_event(trs_uart_set_avail, 1, uart.tstates);
  return uart.bufleft;
}

void trs_uart_poll() {
  if (trs_model != 1) trs_uart_check_avail();
}

void trs_uart_set_avail(int) {
  // An event restored from a state file may find the buffer empty.
  if (uart.bufleft <= 0) return;
  uart.status |= STATUS_RCV_READY;
  trs_uart_rcv_interrupt(1);
}

void trs_uart_set_empty(int) {
  uart.status |= STATUS_XMIT_EMPTY;
  trs_uart_snd_interrupt(1);
}

int trs_uart_modem_in() {
  ensure_initialized();
  return has_device() ? uart.modem : NOTHING;
}

int trs_uart_switches_in() {
  ensure_initialized();
  return has_device() ? uart.switches : NOTHING;
}

int trs_uart_status_in() {
  ensure_initialized();
  if (!has_device()) return NOTHING;
  trs_uart_check_avail();
  return uart.status;
}

int trs_uart_data_in() {
  ensure_initialized();
  if (!has_device()) return NOTHING;
  trs_uart_check_avail();
  if ((uart.status & STATUS_RCV_READY) && uart.bufleft > 0) {
    uart.status &= ~STATUS_RCV_READY;
    trs_uart_rcv_interrupt(0);
    uart.idata = *uart.bufp++;
    uart.bufleft--;
    if (uart.bufleft > 0) trs_schedule_event(trs_uart_set_avail, 1, uart.tstates);
  }
  return uart.idata;
}

void trs_uart_reset_out(int) {
  ensure_initialized();
  if (initialized == -1 && trs_uart_name[0] != '\0') {
    error("serial port emulation is not enabled");
  }
}

void trs_uart_baud_out(int value) {
  ensure_initialized();
  if (!has_device() || value == uart.baud) return;
  uart.baud = value & 0xFF;
  cfsetospeed(&uart.t, host_speed(value));
  cfsetispeed(&uart.t, host_speed(value >> 4));
  compute_char_time();
  apply_settings();
}

void trs_uart_control_out(int value) {
  ensure_initialized();
  if (!has_device() || value == uart.control) return;
  uart.control = value & 0xFF;
  tcflag_t& c = uart.t.c_cflag;
  // The line speeds from the baud register stay; framing is rebuilt.
  c &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  c |= CREAD | HUPCL | CLOCAL;
  constexpr tcflag_t sizes[4] = {CS5, CS7, CS6, CS8};
  c |= sizes[(value >> 5) & 3];
  if (value & CONTROL_TWO_STOP) c |= CSTOPB;
  if ((value & CONTROL_NO_PARITY) == 0) {
    c |= PARENB;
    if ((value & CONTROL_EVEN) == 0) c |= PARODD;
  }
  // The character time follows the framing as well as the rate.
  if (uart.baud >= 0) compute_char_time();
  apply_settings();
  // The board holds the line in break while bit 2 is 0. Set and cleared
  // without waiting: a timed break waits for the output to drain first.
  const bool want_break = (value & CONTROL_NO_BREAK) == 0;
  if (want_break != uart.break_on) {
    if (::ioctl(uart.fd, want_break ? TIOCSBRK : TIOCCBRK) == 0) {
      uart.break_on = want_break;
    } else {
      error("can't send break on '%s': %s", trs_uart_name, std::strerror(errno));
    }
  }
}

void trs_uart_data_out(int value) {
  ensure_initialized();
  if (!has_device()) return;
  uart.odata = value & 0xFF;
  const std::uint8_t byte = static_cast<std::uint8_t>(uart.odata);
  for (int attempt = 0; attempt < 2; attempt++) {
    ssize_t n;
    do {
      n = ::write(uart.fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) {
      uart.write_error_reported = false;
      return;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (!uart.write_error_reported) {
        error("can't write to '%s': %s", trs_uart_name, std::strerror(errno));
        uart.write_error_reported = true;
      }
      return;
    }
    // Full: give the device one character time, then the byte is lost.
    if (attempt == 0 && !wait_writable()) break;
  }
  uart.lost++;
  if (!uart.lost_reported) {
    error("'%s' does not take the output; bytes sent to it are lost", trs_uart_name);
    uart.lost_reported = true;
  }
}

int trs_uart_char_tstates() {
  return uart.tstates;
}

int trs_uart_lost_bytes() {
  return uart.lost;
}

// --- State file ------------------------------------------------------------------

namespace {

int loaded_zero = 0;  // the section's constant, read for its check only

// The section came with version 4: a machine loaded from a version 3 file
// has no device and the switches' default setting.
void uart_fields(state_io& io) {
  state_name(io, "device", trs_uart_name, {4, 0});
  state_field(io, "switches", &trs_uart_switches, 1, {}, {4, TRS_UART_SWITCHES_DEFAULT});
  // This program always writes 0 here.
  state_value(io, "zero", &loaded_zero, 0, {0, 0}, {4, 0});
}

// The device is opened again, with the default line settings, at the next
// port access.
void uart_commit() {
  if (initialized == 1) close_device();
  initialized = 0;
  uart.bufp = uart.buf;
  uart.bufleft = 0;
}

}  // namespace

const state_section trs_uart_state = {"serial", uart_fields, nullptr, uart_commit};
