// libFuzzer target: state files loaded from memory into a running, headless
// machine.
//
// State files are megabytes of mostly memory, so the input describes one as
// edits of a real snapshot. Byte 0: bit 7 set, the rest of the input is the
// whole file; else bits 0-2 pick the snapshot (Model I, III, 4, 4P after
// power-on; a Model 4P in the middle of reading its boot sector from a JV3
// image, a blank DMK image in drive 1). Then edits: 3 bytes offset, 1 byte
// length n, n bytes written there; n = 0 cuts the file at the offset. The
// offset is little-endian: bit 23 counts from the end of the file, bits
// 20-22 a scale s that keeps the low 8 + 2s bits (256 bytes up to 1 MB: the
// small sections lie at both ends of the file, around the memory), s = 7
// spreads the low 20 bits over the whole file.
//
// The disk images are memory files (memfd) named /proc/self/fd/N, so the
// target writes nothing to the file system. The machine starts every run as
// the Model 4P in the middle of its read, with both images mounted. A file
// that is refused must leave it exactly so: the same snapshot, the same
// open image files, the images' bytes unchanged. A file that is accepted has
// gone through the commit (images reopened, page tables rebuilt); the
// machine it leaves must save to a file that loads and saves again to the
// same bytes; then it is run for a while (timer, processor, interrupts,
// screen) when every image it names is one of the target's own and it names
// no hard-disk image, wafer or serial device, and goes back to its starting
// snapshot, the images to their bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/trs_uart.h"
#include "core/main.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_options.h"
#include "display/trs_screen.h"
#include "state/trs_state_save.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "storage/trs_mkdisk.h"
#include "storage/trs_stringy.h"
#include "support/support.h"
#include "trs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A disk image held in a memory file.
struct Image {
  int fd = -1;
  std::string name;  // /proc/self/fd/N
  Bytes bytes;       // as the snapshots found it
};
Image images[2];

Bytes image_bytes(const Image& image) {
  Bytes out(static_cast<std::size_t>(lseek(image.fd, 0, SEEK_END)));
  if (!out.empty() && pread(image.fd, out.data(), out.size(), 0) < 0) out.clear();
  return out;
}

void put_image_bytes(const Image& image, const Bytes& bytes) {
  if (ftruncate(image.fd, 0) != 0 ||
      pwrite(image.fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
}

Image memory_image(const char* label) {
  Image image;
  image.fd = memfd_create(label, 0);
  if (image.fd < 0) std::abort();
  image.name = "/proc/self/fd/" + std::to_string(image.fd);
  return image;
}

// Track 0 of a double-density JV3 disk: sectors 1-18 of 256 bytes.
Bytes boot_jv3() {
  Bytes b(0x2200, 0xFF);
  for (int s = 0; s < 18; s++) {
    b[3 * s] = 0;
    b[3 * s + 1] = static_cast<std::uint8_t>(s + 1);
    b[3 * s + 2] = 0x80;
  }
  for (int i = 0; i < 18 * 256; i++) b.push_back(static_cast<std::uint8_t>(i * 7 + 1));
  return b;
}

std::vector<Bytes> snapshots;
Bytes baseline;  // the starting snapshot: the Model 4P in the middle of its read
Bytes file;      // the run's input file, and the machine after a refused load
Bytes check;

// What the window was last built for. Rebuilding it (every glyph) costs
// more than the rest of a run, so it is done when the loaded state needs
// another window.
struct Screen {
  int model, charset, charset1, charset3, charset4, scale, raster, rows, cols, mode, wide, narrow;
  int eg3200, genie3s;
  bool operator==(const Screen&) const = default;
};
Screen shown = {};

void show() {
  const Screen now = {trs_model,    trs_charset,   trs_charset1, trs_charset3, trs_charset4,
                      scale_factor, m6845_raster,  row_chars,    col_chars,    currentmode,
                      text80x24,    screen640x240, eg3200,       genie3s};
  if (now == shown) return;
  trs_screen_init(1);
  shown = now;
}

void power_on(int model) {
  trs_model = model;
  trs_reset(1);
  for (int i = 0; i < 3000; i++) z80_run(0);
}

// The window is left as the last accepted state had it: the next one that
// needs another builds it.
void restore_baseline() {
  if (trs_state_load_buffer(baseline.data(), baseline.size(), "baseline") != 0) std::abort();
  for (const Image& image : images) put_image_bytes(image, image.bytes);
}

bool own_image(const char* name) {
  return name[0] == '\0' || name == images[0].name || name == images[1].name;
}

// The input's edits applied to a copy of the snapshot, in `file`.
void edit(const Bytes& snapshot, const std::uint8_t* data, std::size_t size) {
  file.assign(snapshot.begin(), snapshot.end());
  for (std::size_t i = 1; i + 4 <= size && !file.empty();) {
    const std::uint32_t raw = data[i] | data[i + 1] << 8 | data[i + 2] << 16;
    const std::size_t n = data[i + 3];
    i += 4;
    const std::uint32_t scale = raw >> 20 & 7;
    std::size_t at = scale == 7 ? (std::size_t{raw & 0xFFFFF} << 3)
                                : raw & ((std::uint32_t{1} << (8 + 2 * scale)) - 1);
    at %= file.size();
    if (raw & 0x800000) at = file.size() - 1 - at;
    if (n == 0) {
      file.resize(at);
      continue;
    }
    for (std::size_t j = 0; j < n && i + j < size && at + j < file.size(); j++) {
      file[at + j] = data[i + j];
    }
    i += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  romfile[0] = romfile3[0] = romfile4p[0] = '\0';
  pelion_support::use_fake_clock();
  timer_on = 1;

  images[0] = memory_image("state_fuzz_jv3");
  images[1] = memory_image("state_fuzz_dmk");
  put_image_bytes(images[0], boot_jv3());
  if (trs_create_blank_dmk(images[1].name.c_str(), 2, 0, 0, 0) != 0) std::abort();
  for (Image& image : images) image.bytes = image_bytes(image);

  for (int model : {1, 3, 4, 5}) {
    power_on(model);
    snapshots.emplace_back();
    trs_state_save_buffer(snapshots.back());
  }

  trs_disk_insert(0, images[0].name.c_str());
  trs_disk_insert(1, images[1].name.c_str());
  if (trs_disk_getdisktype(0) != DISK_JV3 || trs_disk_getdisktype(1) != DISK_DMK) std::abort();
  trs_model = 5;
  trs_reset(1);
  for (int i = 0; i < 400000; i++) {
    z80_run(0);
    const FDCState& f = trs_disk_fdc();
    if ((f.currcommand & 0xF0) == 0x80 && (f.status & 0x02) && f.bytecount > 0 &&
        f.bytecount < 200) {
      break;
    }
  }
  if ((trs_disk_fdc().currcommand & 0xF0) != 0x80) std::abort();
  trs_state_save_buffer(baseline);
  snapshots.push_back(baseline);

  show();
  restore_baseline();
  trs_state_save_buffer(check);
  if (check != baseline) {
    std::fprintf(stderr, "state_fuzz: a snapshot does not survive a round trip\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 0x80) {
    file.assign(data + 1, data + size);
  } else {
    edit(snapshots[(data[0] & 7) % snapshots.size()], data, size);
  }
  FILE* open_before[NDRIVES];
  for (int d = 0; d < NDRIVES; d++) open_before[d] = trs_disk_drive(d).file;

  if (trs_state_load_buffer(file.data(), file.size(), "input") != 0) {
    trs_state_save_buffer(check);
    bool same = check == baseline;
    for (int d = 0; d < NDRIVES; d++) same = same && trs_disk_drive(d).file == open_before[d];
    for (const Image& image : images) same = same && image_bytes(image) == image.bytes;
    if (!same) {
      std::fprintf(stderr, "state_fuzz: a refused state file changed the machine or its disks\n");
      std::abort();
    }
    return 0;
  }

  // Accepted: what it left in the machine saves to a file that loads and
  // saves again to the same bytes.
  trs_state_save_buffer(check);
  if (trs_state_load_buffer(check.data(), check.size(), "accepted") != 0) {
    std::fprintf(stderr, "state_fuzz: an accepted state saves to a file that is refused\n");
    std::abort();
  }
  trs_state_save_buffer(file);
  if (file != check) {
    std::fprintf(stderr, "state_fuzz: an accepted state does not survive a round trip\n");
    std::abort();
  }

  // Show it and run it, unless it names an image the guest could write to
  // that is not one of ours, or any hard-disk image, wafer or serial device.
  bool own = trs_uart_name[0] == '\0';
  for (int d = 0; d < NDRIVES; d++) own = own && own_image(trs_disk_getfilename(d));
  for (int d = 0; d < TRS_HARD_DRIVES; d++) own = own && trs_hard_getfilename(d)[0] == '\0';
  for (int d = 0; d < STRINGY_DRIVES; d++) own = own && stringy_get_name(d)[0] == '\0';
  show();
  // What the turbo key does, on and off again: the timer period follows the
  // loaded clock and timer rate.
  trs_timer_mode(1);
  trs_timer_mode(0);
  if (own) {
    for (int i = 0; i < 2000; i++) z80_run(0);
    trs_screen_refresh();
  }
  restore_baseline();
  return 0;
}
