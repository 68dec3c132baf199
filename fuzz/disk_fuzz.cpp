// libFuzzer target: floppy image recognition and sector access over
// arbitrary files.
//
// Input: byte 0 = number n of operation bytes that follow, then n
// operation bytes, then the image file itself. Each operation byte drives
// the controller through its register functions, the way a guest would:
// select, seek, step, read sector, read address, read track, write
// sector, write track (with a small IBM or DMK track layout), force
// interrupt. Pending controller events are run by advancing the clock.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/trs_interrupt.h"
#include "storage/trs_disk.h"
#include "trs.h"

namespace {

char image_path[64];

void run_events(int limit = 8) {
  while (limit-- > 0 && trs_event_scheduled() != nullptr) {
    if (z80_state.sched > z80_state.t_count) z80_state.t_count = z80_state.sched;
    z80_state.t_count++;
    trs_do_event();
  }
}

void read_data(int max) {
  for (int i = 0; i < max; i++) {
    if (!(trs_disk_status_read() & 0x02)) {
      run_events(1);
      if (!(trs_disk_status_read() & 0x02)) break;
    }
    trs_disk_data_read();
  }
  run_events();
}

void write_data(int max, std::uint8_t seed) {
  for (int i = 0; i < max && (trs_disk_status_read() & 0x02); i++) {
    trs_disk_data_write(static_cast<std::uint8_t>(seed + i));
  }
  run_events();
}

// One track in the IBM layout the guest writes during Write Track.
void write_track(bool dd, int track, int side, int nsec, int size, std::uint8_t mark) {
  auto w = [](int b) { trs_disk_data_write(b); };
  for (int i = 0; i < (dd ? 60 : 30); i++) w(dd ? 0x4E : 0xFF);
  for (int s = 0; s < nsec; s++) {
    for (int i = 0; i < (dd ? 12 : 6); i++) w(0);
    if (dd) w(0xF5), w(0xF5), w(0xF5);
    w(0xFE), w(track), w(side), w(s), w(size), w(0xF7);
    for (int i = 0; i < (dd ? 22 : 11); i++) w(dd ? 0x4E : 0xFF);
    for (int i = 0; i < (dd ? 12 : 6); i++) w(0);
    if (dd) w(0xF5), w(0xF5), w(0xF5);
    w(mark);
    for (int i = 0; i < (128 << (size & 3)); i++) w(0xE5);
    w(0xF7);
    for (int i = 0; i < (dd ? 24 : 12); i++) w(dd ? 0x4E : 0xFF);
  }
  for (int i = 0; i < 7000 && (trs_disk_status_read() & 0x02); i++) w(dd ? 0x4E : 0xFF);
  run_events();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::snprintf(image_path, sizeof image_path, "/tmp/disk_fuzz_%d.img", static_cast<int>(getpid()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t nops = data[0];
  if (nops + 1 > size) nops = size - 1;
  const std::uint8_t* ops = data + 1;
  const std::uint8_t* img = data + 1 + nops;
  std::size_t imglen = size - 1 - nops;

  std::FILE* f = std::fopen(image_path, "wb");
  if (f == nullptr) return 0;
  if (imglen) std::fwrite(img, 1, imglen, f);
  std::fclose(f);

  trs_model = (nops > 0 && (ops[0] & 0x80)) ? 1 : 3;
  z80_state.clockMHz = 2.0f;
  z80_state.t_count = 1000;
  trs_cancel_event();
  trs_disk_setsize(0, (nops > 0 && (ops[0] & 0x40)) ? 8 : 5);
  trs_disk_insert(0, image_path);
  trs_disk_init(0);

  for (std::size_t i = 0; i < nops; i++) {
    std::uint8_t op = ops[i];
    std::uint8_t arg = i + 1 < nops ? ops[i + 1] : 0;
    switch (op & 0x0F) {
      case 0:
        trs_disk_select_write(trs_model == 1 ? (arg & 0x09 ? 0x09 : 0x01) : 0x01 | (arg & 0x90));
        break;
      case 1:
        trs_disk_data_write(arg);
        trs_disk_command_write(0x10 | (op >> 4 & 0x04));
        run_events();
        i++;
        break;
      case 2:
        trs_disk_command_write(0x40 | (op & 0x30));
        run_events();
        break;
      case 3:
        trs_disk_command_write(0x60 | (op & 0x10));
        run_events();
        break;
      case 4:
        trs_disk_sector_write(arg);
        trs_disk_command_write(0x80 | (op >> 4));
        run_events(1);
        read_data(1100);
        i++;
        break;
      case 5:
        z80_state.t_count += arg * 997u;
        trs_disk_command_write(0xC0);
        run_events(1);
        read_data(6);
        break;
      case 6:
        trs_disk_command_write(0xE0);
        read_data(7000);
        break;
      case 7:
        trs_disk_sector_write(arg);
        trs_disk_command_write(0xA0 | (op >> 4));
        write_data(1100, arg);
        i++;
        break;
      case 8:
        trs_disk_command_write(0xF0);
        write_track(trs_disk_fdc().density, trs_disk_drive(0).phytrack, trs_disk_fdc().curside,
                    1 + (arg & 7), (arg >> 3) & 3, static_cast<std::uint8_t>(0xF8 | (arg >> 6)));
        i++;
        break;
      case 9: trs_disk_command_write(0xD0 | (op >> 4 & 0x08)); break;
      case 10:
        trs_disk_command_write(0x00 | (op >> 4 & 0x04));
        run_events();
        break;
      case 11:
        trs_disk_track_write(arg);
        i++;
        break;
      case 12:
        trs_disk_command_write(0xF0);
        for (int n = 0; n < arg * 8; n++) trs_disk_data_write(op ^ n);
        break;
      case 13:
        trs_disk_sector_write(arg & 0x80 ? 0x80 : 0xA0);
        i++;
        break;
      case 14:
        z80_state.t_count += 5000000;
        trs_disk_motoroff();
        run_events();
        break;
      default: trs_disk_status_read(); break;
    }
  }
  trs_disk_remove(0);
  run_events();
  return 0;
}
