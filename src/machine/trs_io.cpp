#include "machine/trs_io.h"

#include <algorithm>
#include <ctime>

#include "bridge/trs_printer.h"
#include "bridge/trs_uart.h"
#include "core/trs_interrupt.h"
#include "display/trs_hires.h"
#include "display/trs_screen.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "state/trs_state_save.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "storage/trs_stringy.h"

// Last byte of the mode latch. The initial 8 has bit 3 set, which mode_latch_out treats as
// alternate characters off.
int modeimage = 8;
// Holds one of two things: the selected video controller register on the clones and the Model I,
// or the last control register byte on a Model 4/4P.
int ctrlimage = 0;
int modesel = 0;
int rominimage = 0;
// The register number sits in the high four bits: 0x50 selects clock register 5.
int rtc_reg = 0;
int start_addr = 0;
int cursor_pos = 0;
int cursor_csr = 0;
int cursor_cer = 0;
int cursor_vis = 0;
// Highest scan line of a character row, one less than the row's height; the cursor lines are
// capped to it.
int max_raster = 0;
int interlaced = 0;
// Bit 0 logs port reads, bit 1 logs port writes.
int trs_io_debug_flags = 0;

// --- Clone modes --------------------------------------------------------------

// Only the EG 3200's initialisation port selects memory map 35, and the next
// reset ends it: the map marks the machine, since the configuration byte may
// be 0 (everything on). A byte set without the map marks it too.
bool eg3200_mode() {
  return memory_map == 35 || eg3200 != 0;
}

namespace {

constexpr int NOTHING = 0xFF;  // an undriven bus
// Lies outside the byte range, so a port that really reads 0xFF still counts as answered.
constexpr int NOT_ANSWERED = -1;

void host_clock(struct tm* out) {
  trs_host_breakdown(trs_host_time(), out);
}

// Is never null: trs_io_set_clock_source puts host_clock back when it is given null.
trs_clock_source clock_source = host_clock;

struct tm read_clock() {
  // Starts zeroed, so a field the source leaves alone reads as 0.
  struct tm now {};
  clock_source(&now);
  return now;
}

int bcd(int value) {
  // Packs two decimal digits into one byte, so 59 becomes 0x59; the value has to lie between 0 and
  // 99.
  return ((value / 10) << 4) | (value % 10);
}

// One digit register of the clock chip; -1 for a register above 12.
int clock_digit(int reg) {
  struct tm now = read_clock();
  // tm_year counts from 1900, so 2024 is 124 and gives 24.
  int year = now.tm_year % 100;
  switch (reg) {
    case 0: return now.tm_sec % 10;
    case 1: return now.tm_sec / 10;
    case 2: return now.tm_min % 10;
    case 3: return now.tm_min / 10;
    case 4: return now.tm_hour % 10;
    case 5: return (now.tm_hour / 10) | 0x08;  // 24-hour mode
    case 6: return now.tm_wday;
    case 7: return now.tm_mday % 10;
    // The leap year flag shares the register with the tens of the day: on the 29th of a leap year
    // it reads 2 | 4 = 6.
    case 8: return (now.tm_mday / 10) | (now.tm_year % 4 == 0 ? 0x04 : 0);  // leap year
    case 9: return (now.tm_mon + 1) % 10;
    case 10: return (now.tm_mon + 1) / 10;
    case 11: return year % 10;
    case 12: return year / 10;
    default: return NOT_ANSWERED;
  }
}

// The clock ports every table shares; NOT_ANSWERED for other ports.
int clock_in(int port) {
  if (port >= 0x68 && port <= 0x6D) {
    struct tm now = read_clock();
    switch (port) {
      case 0x68: return bcd(now.tm_sec);
      case 0x69: return bcd(now.tm_min);
      case 0x6A: return bcd(now.tm_hour);
      case 0x6B: return bcd(now.tm_year % 100);
      case 0x6C: return bcd(now.tm_mday);
      default: return bcd(now.tm_mon + 1);
    }
  }
  if ((port >= 0x70 && port <= 0x7C) || (port >= 0xB0 && port <= 0xBC)) {
    // The clones select the register beforehand through rtc_reg; elsewhere the port's low digit is
    // the register, so 0x75 reads register 5.
    int reg = (eg3200_mode() || genie3s) ? rtc_reg >> 4 : port & 0x0F;
    return clock_digit(reg);
  }
  return NOT_ANSWERED;
}

int selected_clock_register() {
  // A register number above 12 has no digit and reads as an undriven bus.
  int digit = clock_digit(rtc_reg >> 4);
  return digit == NOT_ANSWERED ? NOTHING : digit;
}

void cursor_redraw() {
  // The screen wants the cursor relative to the first displayed character: position 0x0410 with
  // start 0x0400 gives 16.
  m6845_cursor(cursor_pos - start_addr, cursor_csr, cursor_cer, cursor_vis);
}

int m6845_read() {
  // Only the two halves of the cursor address can be read back.
  switch (ctrlimage) {
    case 14: return (cursor_pos >> 8) & 0xFF;
    case 15: return cursor_pos & 0xFF;
    default: return NOTHING;
  }
}

// Model 4/4P control register: only the bits that change act.
void control_register_out(int value) {
  // Compares with the previous byte, so ctrlimage has to match what the screen and memory were
  // last told; it is updated only after all the tests.
  int changed = value ^ ctrlimage;
  // Bit 7 shifted left by three is 0x400, so the video page offset is either 0 or 0x400.
  if (changed & 0x80) mem_video_page((value << 3) & 0x400);
  if (changed & 0x70) mem_bank((value >> 4) & 7);
  if (changed & 0x08) trs_screen_inverse((value >> 3) & 1);
  if (changed & 0x04) trs_screen_80x24((value >> 2) & 1);
  if (changed & 0x03) mem_map(value & 3);
  ctrlimage = value;
}

// Model III/4/4P mode latch.
void mode_latch_out(int value) {
  // Kept because the Model III/4 cassette port returns bits 1 to 6 of it.
  modeimage = value;
  trs_cassette_motor((value >> 1) & 1);
  trs_screen_expanded((value >> 2) & 1);
  // Bit 3 works inverted: a set bit turns the alternate characters off.
  trs_screen_alternate((value & 0x08) ? 0 : 1);
  // A Model III with the Holmes kit ignores the speed bits here; port 0x5F still sets its speed.
  if (!(trs_model == 3 && speedup == KIT_HOLMES)) trs_timer_speed(value & 0xC0);
}

void width_out(int value) {
  // Remembered because reads of port 0xFF report the width in bit 6, inverted.
  modesel = (value >> 3) & 1;
  trs_screen_expanded(modesel);
}

// --- OUT ------------------------------------------------------------------------

void eg3200_out(int port, int value) {
  switch (port) {
    case 0x28: mem_bank_base(value); break;
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
    case 0x4C:
    case 0x4D:
    case 0x4E:
    // Moves the port into the range the hard disk code knows: 0x48 becomes 0xC8.
    case 0x4F: trs_hard_out(port + 0x80, value); break;
    case 0x80: grafyx_write_x(value); break;
    case 0x81: grafyx_write_y(value); break;
    case 0x82: grafyx_write_data(value); break;
    case 0x83: grafyx_write_mode(value); break;
    case 0xE0: rtc_reg = value; break;
    case 0xF5: trs_screen_inverse(value & 1); break;
    // Selects the controller register that the next write to port 0xF7 sets.
    case 0xF6: ctrlimage = value; break;
    case 0xF7: m6845_crt(value); break;
    case 0xFA:
      trs_screen_fix_looks();  // the characters already written keep their look
      eg3200 = value;
      mem_refresh_map();
      break;
    case 0xFD: trs_printer_write(value); break;
    default: break;
  }
}

void genie3s_out(int port, int value) {
  switch (port) {
    case 0x50:
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x54:
    case 0x55:
    case 0x56:
    // The same hard disk registers at another base: 0x50 + 0x78 is 0xC8.
    case 0x57: trs_hard_out(port + 0x78, value); break;
    case 0x5B: rtc_reg = value; break;
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3: trs_disk_select_write(value); break;
    case 0xE8:
    case 0xE9:
    case 0xEA:
    case 0xEB: trs_printer_write(value); break;
    case 0xEC: trs_disk_command_write(value); break;
    case 0xED: trs_disk_track_write(value); break;
    case 0xEE: trs_disk_sector_write(value); break;
    case 0xEF: trs_disk_data_write(value); break;
    case 0xF1: modeimage = value; break;
    case 0xF6: ctrlimage = value; break;
    case 0xF7: m6845_crt(value); break;
    // Bit 8 is added above the guest's byte; a read of port 0xF9 returns only the low eight bits
    // of genie3s.
    case 0xF9: genie3s_bank_out(value | 0x100); break;
    case 0xFA: genie3s_sys_out(value); break;
    case 0xFD: trs_printer_write(value); break;
    case 0xFE:
    case 0xFF:
      width_out(value);
      trs_cassette_out(value & 3);
      break;
    default: break;
  }
}

void common_out(int port, int value) {
  // z80_out calls this and then the model's table as well, so a port must not be handled in both,
  // or one OUT would act twice.
  switch (port) {
    case 0x43:
      if (supermem && (trs_model == 1 || trs_model == 3)) mem_bank_base(value);
      break;
    case 0xC0:
      if (trs_model == 1 && lubomir) {
        lsb_bank_out(value);
      } else {
        trs_hard_out(port, value);
      }
      break;
    case 0xC1:
    case 0xC8:
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCC:
    case 0xCD:
    case 0xCE:
    case 0xCF: trs_hard_out(port, value); break;
    case 0xE8: trs_uart_reset_out(value); break;
    case 0xE9: trs_uart_baud_out(value); break;
    case 0xEA: trs_uart_control_out(value); break;
    case 0xEB: trs_uart_data_out(value); break;
    default: break;
  }
}

void model1_out(int port, int value) {
  switch (port) {
    case 0x00:
    // The port number itself is the switch: port 0 passes 0, port 1 passes 1, and the value
    // written is ignored.
    case 0x01: hrg_onoff(port); break;
    case 0x02: hrg_write_addr(value, 0xFF); break;
    // Ports 2 and 3 supply the low and high byte of one address; 0x3F00 keeps the pair to 14 bits.
    case 0x03: hrg_write_addr(value << 8, 0x3F00); break;
    case 0x05: hrg_write_data(value); break;
    case 0x10:
    case 0xD0:
      // Kits are compared by order, so a new KIT_ constant has to be placed where these range
      // tests still select the right machines.
      if (speedup <= KIT_BANKING) ctrlimage = value;
      break;
    case 0x11:
    case 0xD1:
      if (speedup <= KIT_BANKING) m6845_crt(value);
      break;
    case 0x1F:
    case 0x3F:
      if (selector) selector_out(value);
      break;
    case 0x7E:
      if (speedup == KIT_TCS) tcs_bank_out(value);
      break;
    case 0xB5: trs_orch90_out(2, value); break;
    case 0xB9: trs_orch90_out(1, value); break;
    case 0xD2:
      if (speedup <= KIT_BANKING) s80z_out(value);
      break;
    case 0xDF:
      if (speedup <= KIT_SEATRONICS && !lubomir) eg64_mba_out(value);
      break;
    case 0xEC:
      if (lowe_le18) {
        lowe_le18_write_data(value);
      } else if (speedup == KIT_SEATRONICS) {
        trs_timer_speed(value);
      }
      break;
    case 0xED: lowe_le18_write_x(value); break;
    case 0xEE: lowe_le18_write_y(value); break;
    case 0xEF: lowe_le18_write_control(value); break;
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF3:
    case 0xF4:
    case 0xF5:
    case 0xF6:
    case 0xF7:
      if (stringy) stringy_out(port & 7, value);
      break;
    case 0xF9:
      // This port and the next start the clone modes, and only with a ROM of at most 8K. Once a
      // clone mode holds, z80_out no longer reaches this table.
      if (speedup <= KIT_SEATRONICS && trs_rom_size <= 0x2000) genie3s_init_out(value);
      break;
    case 0xFA:
      if (speedup <= KIT_SEATRONICS && trs_rom_size <= 0x2000) eg3200_init_out(value);
      break;
    case 0xFD: trs_printer_write(value); break;
    case 0xFE:
      if (speedup >= KIT_ARCHBOLD && speedup <= KIT_SEATRONICS) {
        trs_timer_speed(value);
      } else if (speedup >= KIT_BANKING) {
        sys_byte_out(value);
      }
      break;
    case 0xFF:
      // One byte serves several devices: bits 0 and 1 are the cassette level, bit 2 the motor, bit
      // 3 the width. So 0x0C starts the motor and selects wide characters.
      width_out(value);
      trs_cassette_motor((value >> 2) & 1);
      trs_cassette_out(value & 3);
      if (lubomir) lsb_bank_out(value & 0xE0);
      break;
    default: break;
  }
}

void model3_out(int port, int value) {
  // Model number 5 counts as a Model 4 here; only the ROM switch at 0x9C to 0x9F tells them apart.
  bool model4 = trs_model >= 4;
  switch (port) {
    case 0x50:
    case 0x51:
    case 0x52:
    case 0x60:
    case 0x61:
    case 0x62:
      if (megamem) megamem_out(port & 0x0F, value);
      break;
    case 0x5F:
      if (trs_model == 3) trs_timer_speed(value);
      break;
    case 0x75: trs_orch90_out(2, value); break;
    case 0x79: trs_orch90_out(1, value); break;
    case 0x80: grafyx_write_x(value); break;
    case 0x81: grafyx_write_y(value); break;
    case 0x82: grafyx_write_data(value); break;
    case 0x83: grafyx_write_mode(value); break;
    case 0x84:
    case 0x85:
    case 0x86:
    case 0x87:
      if (model4) control_register_out(value);
      break;
    case 0x8C:
      if (model4) grafyx_write_xoffset(value);
      break;
    case 0x8D:
      if (model4) grafyx_write_yoffset(value);
      break;
    case 0x8E:
      if (model4) grafyx_write_overlay(value);
      break;
    case 0x90:
      // Both actions can happen: with hypermem the whole byte sets the bank base, and bit 0 drives
      // the sound output in either case.
      if (model4 && hypermem) mem_bank_base(value);
      trs_sound_out(value & 1);
      break;
    case 0x91:
    case 0x92:
    case 0x93: trs_sound_out(value & 1); break;
    case 0x94:
      if (model4 && huffman) mem_bank_base(value);
      break;
    case 0x9C:
    case 0x9D:
    case 0x9E:
    case 0x9F:
      if (trs_model == 5) {
        rominimage = value & 1;
        mem_romin(value & 1);
      }
      break;
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3: trs_interrupt_mask_write(value); break;
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7: trs_nmi_mask_write(value); break;
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF: mode_latch_out(value); break;
    case 0xF0: trs_disk_command_write(value); break;
    case 0xF1: trs_disk_track_write(value); break;
    case 0xF2: trs_disk_sector_write(value); break;
    case 0xF3: trs_disk_data_write(value); break;
    case 0xF4:
    case 0xF5:
    case 0xF6:
    case 0xF7: trs_disk_select_write(value); break;
    case 0xF8:
    case 0xF9:
    case 0xFA:
    case 0xFB: trs_printer_write(value); break;
    case 0xFC:
    case 0xFD:
    case 0xFE:
    case 0xFF:
      // With the Micro-Labs board on a Model III, bit 5 decides who gets the byte: 0x22 goes to
      // the graphics mode, 0x02 to the cassette.
      if (trs_model == 3 && grafyx_get_microlabs() && (value & 0x20)) {
        grafyx_m3_write_mode(value);
      } else {
        trs_cassette_out(value & 3);
      }
      break;
    default: break;
  }
}

// --- IN -------------------------------------------------------------------------

int eg3200_in(int port) {
  switch (port) {
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
    case 0x4C:
    case 0x4D:
    case 0x4E:
    case 0x4F: return trs_hard_in(port + 0x80);
    case 0x82: return grafyx_read_data();
    case 0x83: return grafyx_read_mode();
    // Reads the digit chosen by the last write to port 0xE0.
    case 0xE0: return selected_clock_register();
    case 0xF7: return m6845_read();
    case 0xFD: return trs_printer_read();
    default: return NOTHING;
  }
}

int genie3s_in(int port) {
  switch (port) {
    case 0x50:
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x54:
    case 0x55:
    case 0x56:
    case 0x57: return trs_hard_in(port + 0x78);
    case 0x5A: return selected_clock_register();
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3: return trs_interrupt_latch_read();
    case 0xE8:
    case 0xE9:
    case 0xEA:
    case 0xEB: return trs_printer_read();
    case 0xEC: return trs_disk_status_read();
    case 0xED: return trs_disk_track_read();
    case 0xEE: return trs_disk_sector_read();
    case 0xEF: return trs_disk_data_read();
    case 0xF1: return modeimage;
    case 0xF7: return m6845_read();
    case 0xF9: return genie3s & 0xFF;
    case 0xFA: return sys_byte_in();
    case 0xFD: return trs_printer_read();
    case 0xFE:
    // Bit 6 is low in wide mode; no cassette input is mixed in here.
    case 0xFF: return modesel ? 0xBF : 0xFF;
    default: return NOTHING;
  }
}

int common_in(int port) {
  switch (port) {
    case 0x00: return trs_joystick_in();
    case 0x43:
      if (supermem && (trs_model == 1 || trs_model == 3)) return mem_read_bank_base();
      // An undriven value, not NOT_ANSWERED, so the search ends here and the model's table is not
      // asked.
      return NOTHING;
    case 0xC0:
    case 0xC1:
    case 0xC8:
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCC:
    case 0xCD:
    case 0xCE:
    case 0xCF: return trs_hard_in(port);
    case 0xE8: return trs_uart_modem_in();
    case 0xE9: return trs_uart_switches_in();
    case 0xEA: return trs_uart_status_in();
    case 0xEB: return trs_uart_data_in();
    // Ports that are not clock ports come back as NOT_ANSWERED, which sends route_in on to the
    // model's table.
    default: return clock_in(port);
  }
}

int model1_in(int port) {
  switch (port) {
    // Reading has the same effect as writing this port; no data comes back.
    case 0x01: hrg_onoff(1); return NOTHING;
    case 0x04: return hrg_read_data();
    case 0x7E: return speedup == KIT_TCS ? mem_command : NOTHING;
    case 0xDF:
      if (speedup <= KIT_SEATRONICS && !lubomir) {
        // The read itself acts, just as if 7 had been written to the port.
        eg64_mba_out(7);
        return 0;
      }
      return NOTHING;
    case 0xEC: return lowe_le18_read();
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF3:
    case 0xF4:
    case 0xF5:
    case 0xF6:
    case 0xF7: return stringy ? stringy_in(port & 7) : NOTHING;
    case 0xFD: return trs_printer_read();
    case 0xFE: return speedup >= KIT_BANKING ? sys_byte_in() : NOTHING;
    // Bits 0 to 5 read as ones and bit 6 is the inverted width. With no cassette bits set this
    // gives 0x7F normally and 0x3F in wide mode.
    case 0xFF: return trs_cassette_in() | 0x3F | (modesel ? 0 : 0x40);
    default: return NOTHING;
  }
}

int model3_in(int port) {
  switch (port) {
    case 0x82: return grafyx_read_data();
    case 0x94: return trs_model >= 4 && huffman ? mem_read_bank_base() : NOTHING;
    case 0x9C:
    case 0x9D:
    case 0x9E:
    case 0x9F: return trs_model == 5 ? rominimage : NOTHING;
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3: return trs_interrupt_latch_read();
    case 0xE4: return trs_nmi_latch_read();
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF:
      trs_timer_interrupt(0);  // reading acknowledges the heartbeat
      return NOTHING;
    case 0xF0: return trs_disk_status_read();
    case 0xF1: return trs_disk_track_read();
    case 0xF2: return trs_disk_sector_read();
    case 0xF3: return trs_disk_data_read();
    case 0xF4:
    case 0xF5:
    case 0xF6:
    // Each read flips the state, so a debugger or log must not read this port just to look.
    case 0xF7: cp500_a11_flipflop_toggle(); return 0;
    case 0xF8:
    case 0xF9:
    case 0xFA:
    // The low four bits of the last control register byte are merged into the printer status: 0x35
    // contributes 5.
    case 0xFB: return trs_printer_read() | (ctrlimage & 0x0F);
    case 0xFC:
    case 0xFD:
    case 0xFF: return trs_cassette_in() | (modeimage & 0x7E);
    default: return NOTHING;
  }
}

int route_in(int port) {
  if (eg3200_mode() || genie3s) {
    // In the clone modes the clock is asked before the clone's own table, so a clock port listed
    // there would never be reached.
    int clock = clock_in(port);
    if (clock != NOT_ANSWERED) return clock;
    return eg3200_mode() ? eg3200_in(port) : genie3s_in(port);
  }
  int value = common_in(port);
  if (value != NOT_ANSWERED) return value;
  return trs_model == 1 ? model1_in(port) : model3_in(port);
}

}  // namespace

void z80_out(int port, int value) {
  // The Z80 puts sixteen address bits on the bus during port access; the decoding here uses the
  // low eight.
  port &= 0xFF;
  value &= 0xFF;
  // Logged before the write acts, while the old memory map and modes still hold.
  if (trs_io_debug_flags & 2) {
    debug("out (0x%02x), 0x%02x; pc 0x%04x\n", port, value, z80_state.pc.word);
  }
  if (eg3200_mode()) {
    eg3200_out(port, value);
    return;
  }
  if (genie3s) {
    genie3s_out(port, value);
    return;
  }
  common_out(port, value);
  if (trs_model == 1) {
    model1_out(port, value);
  } else {
    model3_out(port, value);
  }
}

int z80_in(int port) {
  port &= 0xFF;
  // The mask keeps the result a byte, whatever the device code returns.
  int value = route_in(port) & 0xFF;
  if (trs_io_debug_flags & 1) {
    debug("in (0x%02x) => 0x%02x; pc %04x\n", port, value, z80_state.pc.word);
  }
  return value;
}

void m6845_crt(int value) {
  value &= 0xFF;
  // ctrlimage picks the register. Each m6845_screen call below fills one argument, in the order
  // columns, rows, scan lines and scale, and passes 0 for the others.
  switch (ctrlimage) {
    case 1:
      // Widths other than 64 and 80 are ignored, and the screen keeps its layout.
      if (value == 64 || value == 80) m6845_screen(value, 0, 0, 0);
      break;
    case 6: {
      // Interlace counts half the rows: 16 gives 32 and is taken, 17 gives 34 and is ignored. The
      // flag is used as it stands now, so register 8 belongs before register 6.
      int rows = interlaced ? value * 2 : value;
      if (rows <= 32) m6845_screen(0, rows, 0, 0);
      break;
    }
    case 8:
      interlaced = (value & 3) == 3;
      m6845_screen(0, 0, 0, interlaced ? 1 : 2);
      break;
    case 9:
      // The register holds the last scan line's number, so 11 means rows of 12 lines.
      if (value <= 15) {
        max_raster = value;
        m6845_screen(0, 0, value + 1, 0);
      }
      cursor_redraw();
      break;
    case 10:
      // Bits 5 and 6 give the cursor mode; only the pattern 0x20 hides it, while 0x00, 0x40 and
      // 0x60 show it.
      cursor_vis = (value & 0x60) != 0x20;
      // The cap uses max_raster as it is at this moment, so register 9 should be set first: while
      // it is 0, every start line becomes 0.
      cursor_csr = std::min(value & 0x1F, max_raster);
      cursor_redraw();
      break;
    case 11:
      cursor_cer = std::min(value & 0x1F, max_raster);
      cursor_redraw();
      break;
    // Only six high bits count, which keeps the address within 14 bits; the low byte stays.
    case 12: start_addr = ((value << 8) & 0x3F00) | (start_addr & 0xFF); break;
    case 13:
      start_addr = (start_addr & 0xFF00) | value;
      // The page moves on the low byte, so the high byte has to be written first: 0x04 then 0x00
      // gives 0x400 and page offset 0.
      if (genie3s) mem_video_page(start_addr - 0x400);
      break;
    case 14:
      // A move takes two writes. This one removes the cursor at the old address, and register 15
      // draws it at the finished one. From 0x0010 to 0x0120 the address is 0x0110 in between, and
      // nothing is drawn there.
      if (cursor_vis) m6845_cursor(cursor_pos - start_addr, 0, 0, 0);
      cursor_pos = ((value << 8) & 0x3F00) | (cursor_pos & 0xFF);
      break;
    case 15:
      cursor_pos = (cursor_pos & 0xFF00) | value;
      if (cursor_vis) m6845_cursor(cursor_pos - start_addr, cursor_csr, cursor_cer, 1);
      break;
    default: break;  // 0, 2-5, 7 and anything above 15
  }
}

void trs_io_set_clock_source(trs_clock_source source) {
  clock_source = source ? source : host_clock;
}

namespace {

void io_fields(state_io& io) {
  // Lists variables only and calls no port handler, so the effects of a latch on the screen or
  // memory are not replayed from here.
  state_field(io, "modesel", &modesel);
  state_field(io, "modeimage", &modeimage);
  state_field(io, "ctrlimage", &ctrlimage);
  state_field(io, "rominimage", &rominimage);
  // The cursor's first and last scan lines, as register 10 and 11 give them.
  state_field(io, "cursor_csr", &cursor_csr, 1, {0, 0x1F});
  state_field(io, "cursor_cer", &cursor_cer, 1, {0, 0x1F});
  // The ranges match the masks in m6845_crt: six high bits and a full low byte reach at most
  // 0x3FFF.
  state_field(io, "cursor_pos", &cursor_pos, 1, {0, 0x3FFF});
  state_field(io, "cursor_vis", &cursor_vis);
  state_field(io, "interlaced", &interlaced);
  state_field(io, "max_raster", &max_raster);
  state_field(io, "start_addr", &start_addr, 1, {0, 0x3FFF});
  state_field(io, "rtc_reg", &rtc_reg);
}

}  // namespace

const state_section trs_io_state = {"ports", io_fields, nullptr, nullptr};
