// Hard-disk controller: the WD1010's registers, single-sector reads and
// writes, seek, restore, verify and a format that writes nothing. Each
// drive's image is opened again at every sector access, so a file the host
// changed is seen at once. A sector transfer stays bound to the drive and
// file offset chosen when its command started, whatever the guest or the
// user does to the registers or the other drives meanwhile.
#include "storage/trs_hard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "bridge/trs_imp_exp.h"
#include "core/trs_file.h"
#include "display/trs_leds.h"
#include "state/trs_state_save.h"
#include "trs.h"

namespace {

// Status register values.
constexpr std::uint8_t STATUS_READY = 0x50;  // ready, seek complete
constexpr std::uint8_t STATUS_DRQ = 0x58;    // the same with a sector transfer open
constexpr std::uint8_t STATUS_ERROR = 0x51;  // ready, seek complete, error
// Error register values.
constexpr std::uint8_t ERR_ID_NOT_FOUND = 0x10;
constexpr std::uint8_t ERR_ABORTED = 0x04;
constexpr std::uint8_t ERR_DATA = 0x40;

constexpr int SECS_PER_TRACK = 32;
constexpr int MULTI_SECTOR = 0x04;  // command bit 2
constexpr int SIZE_BITS = 0x60;     // size/drive/head register

struct Drive {
  std::FILE* file;
  char filename[TRS_PATH_MAX];
  int writeprot;
  int cyls;
  int heads;
  int secs;
};

struct State {
  int present;
  std::uint8_t control;
  std::uint8_t data;
  std::uint8_t error;
  std::uint8_t seccnt;
  std::uint8_t secnum;
  std::uint16_t cyl;
  std::uint8_t drive;
  std::uint8_t head;
  std::uint8_t status;
  std::uint8_t command;
  int bytesdone;
  Drive d[TRS_HARD_DRIVES];
};

enum class Xfer { none, read, write };

// The sector transfer the last read or write command opened.
struct Transfer {
  Xfer kind;
  int drive;
  std::int64_t offset;  // of the sector in the image file
  std::uint8_t buf[TRS_HARD_SECSIZE];
};

State state;
Transfer xfer;

bool valid_drive(int n) {
  return n >= 0 && n < TRS_HARD_DRIVES;
}

void close_file(Drive& d) {
  if (d.file != nullptr) {
    std::fclose(d.file);
    d.file = nullptr;
  }
}

void fail_status(std::uint8_t err) {
  state.status = STATUS_ERROR;
  state.error = err;
}

// A transfer on a drive whose image goes away ends there.
void end_transfer_on(int drive) {
  if (xfer.kind != Xfer::none && xfer.drive == drive) xfer.kind = Xfer::none;
}

// Examines drive n: reopens its image and reads the header. 0 for a usable
// image or an empty drive, -1 (status 0x51, error 0x10) otherwise.
int open_drive(int n) {
  Drive& d = state.d[n];
  close_file(d);
  if (d.filename[0] == '\0') {
    fail_status(ERR_ID_NOT_FOUND);
    return 0;
  }
  d.writeprot = 0;
  d.file = trs_fopen_regular(d.filename, "rb+");
  if (d.file != nullptr && trs_file_owner_protected(d.file)) {
    close_file(d);
    errno = EACCES;
  }
  if (d.file == nullptr && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    d.file = trs_fopen_regular(d.filename, "rb");
    d.writeprot = 1;
  }
  if (d.file == nullptr) {
    error("trs_hard: could not open hard drive image '%s': %s", d.filename, trs_file_error());
    fail_status(ERR_ID_NOT_FOUND);
    return -1;
  }
  std::uint8_t header[TRS_HARD_HEADER];
  if (::pread(fileno(d.file), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      header[0] != TRS_HARD_ID1 || header[1] != TRS_HARD_ID2 ||
      header[2] >= TRS_HARD_VERSION_LIMIT) {
    error("trs_hard: unrecognized hard drive image '%s'", d.filename);
    close_file(d);
    fail_status(ERR_ID_NOT_FOUND);
    return -1;
  }
  const int sec = header[TRS_HARD_SEC];
  if (sec % SECS_PER_TRACK != 0) {
    error("trs_hard: unusable geometry in image '%s'", d.filename);
    close_file(d);
    fail_status(ERR_ID_NOT_FOUND);
    return -1;
  }
  if (header[TRS_HARD_FLAG1] & 0x80) d.writeprot = 1;
  d.cyls = header[TRS_HARD_CYL] == 0 ? 256 : header[TRS_HARD_CYL];
  d.secs = SECS_PER_TRACK;
  d.heads = sec == 0 ? 8 : sec / SECS_PER_TRACK;
  state.status = STATUS_READY;
  return 0;
}

std::int64_t sector_offset(const Drive& d, int cyl, int head, int sector) {
  return ((static_cast<std::int64_t>(head) + static_cast<std::int64_t>(d.heads) * cyl) * d.secs +
          sector % d.secs) *
             TRS_HARD_SECSIZE +
         TRS_HARD_HEADER;
}

// Reads the sector a read command opened; bytes past the end of the file
// read as zeros. False after a host read error.
bool fill_read_buffer() {
  std::memset(xfer.buf, 0, sizeof xfer.buf);
  const Drive& d = state.d[xfer.drive];
  if (d.file == nullptr) return false;
  std::size_t done = 0;
  while (done < sizeof xfer.buf) {
    const ssize_t got = ::pread(fileno(d.file), xfer.buf + done, sizeof xfer.buf - done,
                                static_cast<off_t>(xfer.offset + static_cast<std::int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error("trs_hard: errno %d while reading drive %d", errno, xfer.drive);
      return false;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Locates the sector of the registers on the selected drive and, for a
// read or write, opens the transfer. False (status 0x51, error 0x10) when
// the drive or the sector is not there.
bool find_sector(std::uint8_t new_status, Xfer kind) {
  const int n = state.drive;
  Drive& d = state.d[n];
  if (open_drive(n) != 0 || d.file == nullptr) {
    fail_status(ERR_ID_NOT_FOUND);
    return false;
  }
  if (state.head >= d.heads || state.secnum > d.secs) {
    error("trs_hard: requested cyl %d hd %d sec %d; max cyl %d hd %d sec %d", state.cyl, state.head,
          state.secnum, d.cyls - 1, d.heads - 1, d.secs);
    fail_status(ERR_ID_NOT_FOUND);
    return false;
  }
  xfer.drive = n;
  xfer.offset = sector_offset(d, state.cyl, state.head, state.secnum);
  xfer.kind = kind;
  if (kind == Xfer::read && !fill_read_buffer()) {
    xfer.kind = Xfer::none;
    fail_status(ERR_DATA);
    return false;
  }
  state.status = new_status;
  return true;
}

void do_command(int value) {
  state.bytesdone = 0;
  state.command = static_cast<std::uint8_t>(value);
  xfer.kind = Xfer::none;
  switch (value >> 4) {
    case 0x1:  // restore
      state.cyl = 0;
      state.status = STATUS_READY;
      break;
    case 0x2:  // read sector
      if (value & MULTI_SECTOR) {
        error("trs_hard: multi-sector read not supported (0x%02x)", value);
        fail_status(ERR_ABORTED);
      } else {
        find_sector(STATUS_DRQ, Xfer::read);
      }
      break;
    case 0x3:  // write sector
      if (value & MULTI_SECTOR) {
        error("trs_hard: multi-sector write not supported (0x%02x)", value);
        fail_status(ERR_ABORTED);
      } else {
        find_sector(STATUS_DRQ, Xfer::write);
      }
      break;
    case 0x4:  // verify
      find_sector(STATUS_READY, Xfer::none);
      break;
    case 0x5:  // format track: the image needs no formatting
      if (state.seccnt != SECS_PER_TRACK) {
        error("trs_hard: can only do %d sectors/track, not %d", SECS_PER_TRACK, state.seccnt);
      }
      if (state.secnum != 15) {
        error("trs_hard: can only do %d bytes/sectors (code %d), not code %d", TRS_HARD_SECSIZE, 15,
              state.secnum);
      }
      state.status = STATUS_READY;
      break;
    case 0x6:
      error("trs_hard: init command (0x%02x) not implemented", value);
      state.status = STATUS_READY;
      break;
    case 0x7:  // seek
      find_sector(STATUS_READY, Xfer::none);
      break;
    default: error("trs_hard: unknown command 0x%02x", value); break;
  }
}

void write_failed(int err) {
  error("trs_hard: errno %d while writing drive %d", err, xfer.drive);
  fail_status(ERR_DATA);
  xfer.kind = Xfer::none;
}

bool write_byte(int fd, std::uint8_t value, std::int64_t offset) {
  for (;;) {
    const ssize_t put = ::pwrite(fd, &value, 1, static_cast<off_t>(offset));
    if (put == 1) return true;
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = EIO;
    return false;
  }
}

void data_write(int value) {
  state.data = static_cast<std::uint8_t>(value);
  if (xfer.kind != Xfer::write || state.bytesdone >= TRS_HARD_SECSIZE) return;
  const Drive& d = state.d[xfer.drive];
  // A drive protected by its header flag refuses writes as a read-only
  // host file does: no byte reaches the image.
  if (d.file == nullptr) {
    write_failed(EBADF);
    return;
  }
  if (d.writeprot) {
    write_failed(EACCES);
    return;
  }
  const int fd = fileno(d.file);
  if (!write_byte(fd, state.data, xfer.offset + state.bytesdone)) {
    write_failed(errno);
    return;
  }
  // The directory cylinder in the header follows byte 2 of the guest's
  // first sector.
  if (xfer.offset == TRS_HARD_HEADER && state.bytesdone == 2 &&
      !write_byte(fd, state.data, TRS_HARD_DCYL)) {
    write_failed(errno);
    return;
  }
  state.bytesdone++;
}

int data_read() {
  if (xfer.kind == Xfer::read && state.bytesdone < TRS_HARD_SECSIZE) {
    state.data = xfer.buf[state.bytesdone++];
  }
  return state.data;
}

void light(int drive) {
  if (trs_show_led) trs_hard_led(drive, 1);
}

int write_protect_summary() {
  int value = 0;
  for (int n = 0; n < TRS_HARD_DRIVES; n++) {
    open_drive(n);
    if (state.d[n].file != nullptr && state.d[n].writeprot) value |= (0x80 >> n) | 0x02;
  }
  return value;
}

// A saved transfer is opened again from the registers it was saved with.
void reopen_transfer() {
  xfer.kind = Xfer::none;
  const int op = state.command >> 4;
  if (state.status != STATUS_DRQ || state.bytesdone >= TRS_HARD_SECSIZE || (op != 2 && op != 3)) {
    return;
  }
  const Drive& d = state.d[state.drive];
  if (d.file == nullptr || d.heads <= 0 || d.secs <= 0) return;
  xfer.drive = state.drive;
  xfer.offset = sector_offset(d, state.cyl, state.head, state.secnum);
  xfer.kind = op == 2 ? Xfer::read : Xfer::write;
  if (xfer.kind == Xfer::read && !fill_read_buffer()) xfer.kind = Xfer::none;
}

}  // namespace

int trs_hard_init(int poweron) {
  state.control = state.data = state.error = state.seccnt = state.secnum = 0;
  state.cyl = 0;
  state.drive = state.head = state.status = state.command = 0;
  state.bytesdone = 0;
  xfer.kind = Xfer::none;
  if (!poweron) return 0;
  state.present = 0;
  for (int n = 0; n < TRS_HARD_DRIVES; n++) {
    Drive& d = state.d[n];
    d.writeprot = d.cyls = d.heads = d.secs = 0;
    if (open_drive(n) == 0) state.present = 1;
  }
  return 0;
}

int trs_hard_attach(int drive, const char* diskname) {
  if (!valid_drive(drive)) return -1;
  if (diskname == nullptr || diskname[0] == '\0') {
    trs_hard_remove(drive);
    return 0;
  }
  Drive& d = state.d[drive];
  end_transfer_on(drive);
  close_file(d);
  std::snprintf(d.filename, sizeof d.filename, "%s", diskname);
  if (open_drive(drive) != 0) {
    trs_hard_remove(drive);
    return -1;
  }
  trs_impexp_arvohard_attach(drive);
  return 0;
}

void trs_hard_remove(int drive) {
  if (!valid_drive(drive)) return;
  Drive& d = state.d[drive];
  end_transfer_on(drive);
  close_file(d);
  d.filename[0] = '\0';
  d.writeprot = 0;
  trs_impexp_arvohard_remove(drive);
}

const char* trs_hard_getfilename(int unit) {
  return valid_drive(unit) ? state.d[unit].filename : "";
}

int trs_hard_getwriteprotect(int unit) {
  if (!valid_drive(unit)) return 0;
  open_drive(unit);
  return state.d[unit].writeprot;
}

int trs_hard_in(int port) {
  if (!state.present) return 0xFF;
  switch (port) {
    case 0xC0: return write_protect_summary();
    case 0xC1: return state.control;
    case 0xC8: light(xfer.kind != Xfer::none ? xfer.drive : state.drive); return data_read();
    case 0xC9: return state.error;
    case 0xCA: return state.seccnt;
    case 0xCB: return state.secnum;
    case 0xCC: return state.cyl & 0xFF;
    case 0xCD: return state.cyl >> 8;
    case 0xCE: return (state.drive << 3) | state.head;
    case 0xCF: return state.status;
    default: return 0xFF;
  }
}

void trs_hard_out(int port, int value) {
  value &= 0xFF;
  switch (port) {
    case 0xC1:
      if (value & 0x10) trs_hard_init(0);
      if (value & 0x08) trs_hard_init(1);
      state.control = static_cast<std::uint8_t>(value);
      break;
    case 0xC8:
      light(xfer.kind != Xfer::none ? xfer.drive : state.drive);
      data_write(value);
      break;
    case 0xCA: state.seccnt = static_cast<std::uint8_t>(value); break;
    case 0xCB: state.secnum = static_cast<std::uint8_t>(value); break;
    case 0xCC: state.cyl = static_cast<std::uint16_t>((state.cyl & 0xFF00) | value); break;
    case 0xCD: state.cyl = static_cast<std::uint16_t>((state.cyl & 0x00FF) | (value << 8)); break;
    case 0xCE:
      if (value & SIZE_BITS) error("trs_hard: size bits set to nonzero value (0x%02x)", value);
      state.head = static_cast<std::uint8_t>(value & 7);
      state.drive = static_cast<std::uint8_t>((value >> 3) & 3);
      state.status = STATUS_READY;
      break;
    case 0xCF: do_command(value); break;
    default: break;
  }
}

// --- State file ------------------------------------------------------------------

namespace {

// Whether each drive held its image open, for the commit.
int loaded_open[TRS_HARD_DRIVES];

bool one_of(int v, std::initializer_list<int> values) {
  for (int w : values) {
    if (v == w) return true;
  }
  return false;
}

// The section came with version 4: a version 3 file leaves the controller
// absent and every drive empty.
void hard_fields(state_io& io) {
  constexpr state_since v4 = {4, 0};
  state_field(io, "present", &state.present, 1, {0, 1}, v4);
  state_field(io, "control", &state.control, 1, {}, v4);
  state_field(io, "data", &state.data, 1, {}, v4);
  const int err = state_field(io, "error", &state.error, 1, {}, v4);
  state_check(io, one_of(err, {0, ERR_ID_NOT_FOUND, ERR_ABORTED, ERR_DATA}), "error");
  state_field(io, "seccnt", &state.seccnt, 1, {}, v4);
  state_field(io, "secnum", &state.secnum, 1, {}, v4);
  state_field(io, "cyl", &state.cyl, 1, {}, v4);
  state_field(io, "drive", &state.drive, 1, {0, TRS_HARD_DRIVES - 1}, v4);
  state_field(io, "head", &state.head, 1, {0, 7}, v4);
  const int status = state_field(io, "status", &state.status, 1, {}, v4);
  state_check(io, one_of(status, {0, STATUS_READY, STATUS_DRQ, STATUS_ERROR}), "status");
  state_field(io, "command", &state.command, 1, {}, v4);
  state_field(io, "bytesdone", &state.bytesdone, 1, {0, TRS_HARD_SECSIZE}, v4);
  for (int n = 0; n < TRS_HARD_DRIVES; n++) {
    Drive& d = state.d[n];
    const int open =
        state_value(io, "open", &loaded_open[n], d.file != nullptr ? 1 : 0, {0, 1}, v4);
    state_name(io, "filename", d.filename, v4);
    state_check(io, !open || state_loaded(io, &d.filename[0]) != '\0', "filename");
    state_field(io, "writeprot", &d.writeprot, 1, {0, 1}, v4);
    state_field(io, "cyls", &d.cyls, 1, {0, 256}, v4);
    state_field(io, "heads", &d.heads, 1, {0, 8}, v4);
    const int secs = state_field(io, "secs", &d.secs, 1, {0, SECS_PER_TRACK}, v4);
    state_check(io, secs == 0 || secs == SECS_PER_TRACK, "secs");
  }
}

// The images named in the loaded state replace the open ones, and a
// transfer open when the state was saved is opened again.
void hard_commit() {
  xfer.kind = Xfer::none;
  for (int n = 0; n < TRS_HARD_DRIVES; n++) {
    Drive& d = state.d[n];
    close_file(d);
    if (!loaded_open[n]) continue;
    int host_protect = 0;
    d.file = trs_fopen_image(d.filename, host_protect);
    if (d.file != nullptr && host_protect) d.writeprot = 1;
    if (d.file == nullptr) {
      error("failed to load hard%d: '%s': %s", n, d.filename, trs_file_error());
      d.filename[0] = '\0';
    }
  }
  reopen_transfer();
}

}  // namespace

const state_section trs_hard_state = {"hard disk", hard_fields, nullptr, hard_commit};
