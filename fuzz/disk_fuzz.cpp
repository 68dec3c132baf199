// libFuzzer target: floppy image recognition, sector access and disk sets
// over arbitrary files, and over files that are not what they seem.
//
// Input: byte 0 = the kind of file (below), byte 1 = number n of
// operation bytes that follow, then n operation bytes, then the content
// of the file. Each operation byte drives the controller through its
// register functions, the way a guest would: select (drive 0 or the empty
// drive 1, also in mid-transfer), seek, step, read sector, read address,
// read track, write sector, write track (with a small IBM or DMK track
// layout), force interrupt, and the user's write-protect toggle. Pending
// controller events are run by advancing the clock.
//
// Kinds (byte 0 & 7): 0 an ordinary image; 1 an image the host refuses to
// write (a sealed memory file: every write and truncate fails); 2 the image
// at the start of a 5 GB sparse file; 3 a FIFO; 4 /dev/zero; 5 a directory.
// With bit 3 set the file is loaded as a disk set instead; an ordinary set
// names the image in its first line, followed by the content (at most
// seven more lines, so that only floppy drives are named), and with kind 2
// the set goes on with zeros up to 5 GB.
//
// Every file lives in memory or is unlinked at once: nothing is left in
// /tmp, not even after a crash. Drives the disk set names are emptied
// unless they hold the fuzzer's own image, so no operation writes
// anywhere else.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/trs_interrupt.h"
#include "storage/trs_disk.h"
#include "storage/trs_mkdisk.h"
#include "trs.h"

namespace {

int image_fd = -1;  // the image, a memory file
int set_fd = -1;    // the disk set text, a memory file
int fifo_fd = -1;   // keeps the unlinked FIFO alive
char image_path[64];
char set_path[64];
char fifo_path[64];

void proc_path(char (&out)[64], int fd) {
  std::snprintf(out, sizeof out, "/proc/self/fd/%d", fd);
}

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

bool fill(int fd, const std::uint8_t* p, std::size_t n) {
  if (ftruncate(fd, 0) != 0) return false;
  for (std::size_t done = 0; done < n;) {
    ssize_t w = pwrite(fd, p + done, n - done, static_cast<off_t>(done));
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// The disk set: the image's name, then the content up to its 7th line end.
bool fill_set(const char* image, const std::uint8_t* p, std::size_t n) {
  std::size_t len = 0;
  for (int lines = 0; len < n && lines < 7; len++) {
    if (p[len] == '\n') lines++;
  }
  char head[80];
  int h = std::snprintf(head, sizeof head, "%s\n", image);
  if (ftruncate(set_fd, 0) != 0 || pwrite(set_fd, head, static_cast<std::size_t>(h), 0) != h) {
    return false;
  }
  return len == 0 || pwrite(set_fd, p, len, h) == static_cast<ssize_t>(len);
}

void run_ops(const std::uint8_t* ops, std::size_t nops) {
  for (std::size_t i = 0; i < nops; i++) {
    std::uint8_t op = ops[i];
    std::uint8_t arg = i + 1 < nops ? ops[i + 1] : 0;
    int drive = (arg & 0x20) ? 0x02 : 0x01;
    switch (op & 0x0F) {
      case 0:
        trs_disk_select_write(trs_model == 1 ? (arg & 0x09 ? 0x09 : drive) : drive | (arg & 0x90));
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
        // A transfer left unfinished: later operations find it pending.
        if (op & 0x10) trs_disk_command_write(op & 0x20 ? 0xA0 : 0xF0);
        for (int n = 0; n < arg * 8; n++) trs_disk_data_write(op ^ n);
        i++;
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
      default:
        if (op & 0x10) {
          trs_write_protect(TRS_WP_FLOPPY, 0);
        } else {
          trs_disk_status_read();
        }
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  image_fd = memfd_create("disk_fuzz_image", MFD_CLOEXEC);
  set_fd = memfd_create("disk_fuzz_set", MFD_CLOEXEC);
  if (image_fd < 0 || set_fd < 0) std::abort();
  proc_path(image_path, image_fd);
  proc_path(set_path, set_fd);
  // The FIFO is reached through our descriptor only: its name is gone.
  char dir[] = "/tmp/disk_fuzz_XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  char name[64];
  std::snprintf(name, sizeof name, "%s/fifo", dir);
  if (mkfifo(name, 0600) == 0) fifo_fd = open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  unlink(name);
  rmdir(dir);
  if (fifo_fd < 0) std::abort();
  proc_path(fifo_path, fifo_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  int kind = data[0] & 7;
  bool as_set = (data[0] & 8) != 0;
  std::size_t nops = data[1];
  if (nops + 2 > size) nops = size - 2;
  const std::uint8_t* ops = data + 2;
  const std::uint8_t* content = data + 2 + nops;
  std::size_t len = size - 2 - nops;

  // The image (also for a disk set, whose first line names it).
  int sealed = -1;
  const char* image = image_path;
  char sealed_path[64];
  if (kind == 1) {
    sealed = memfd_create("disk_fuzz_sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (sealed < 0 || !fill(sealed, content, len) ||
        fcntl(sealed, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
      if (sealed >= 0) close(sealed);
      return 0;
    }
    proc_path(sealed_path, sealed);
    image = sealed_path;
  } else {
    if (!fill(image_fd, content, len)) return 0;
    if (kind == 2 && ftruncate(image_fd, 5LL << 30) != 0) return 0;
  }
  fchmod(image_fd, 0600);  // a toggle of the last run may have protected it
  const char* file = image;
  if (kind == 3) file = fifo_path;
  if (kind == 4) file = "/dev/zero";
  if (kind == 5) file = "/";

  trs_model = (nops > 0 && (ops[0] & 0x80)) ? 1 : 3;
  z80_state.clockMHz = 2.0f;
  z80_state.t_count = 1000;
  trs_cancel_event();
  trs_disk_setsize(0, (nops > 0 && (ops[0] & 0x40)) ? 8 : 5);
  if (as_set) {
    if (kind == 0 || kind == 1 || kind == 2) {
      if (!fill_set(image, content, len)) return 0;
      // Kind 2: the set itself goes on with zeros up to 5 GB.
      if (kind == 2 && ftruncate(set_fd, 5LL << 30) != 0) return 0;
      file = set_path;
    }
    trs_diskset_load(file);
    // Only the fuzzer's own image may stay mounted.
    for (int d = 0; d < NDRIVES; d++) {
      if (std::strcmp(trs_disk_getfilename(d), image) != 0) trs_disk_remove(d);
    }
  } else {
    trs_disk_insert(0, file);
  }
  trs_disk_init(0);

  run_ops(ops, nops);

  for (int d = 0; d < NDRIVES; d++) trs_disk_remove(d);
  run_events();
  if (sealed >= 0) close(sealed);
  return 0;
}
