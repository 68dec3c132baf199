// Floppy disk controller: WD1771 and WD1791/93 with the Model I density
// doublers, eight drives holding JV1, JV3 or DMK images, the write-track
// interpreters and disk sets.
//
// Timing is in Z80 T-states; n microseconds are n * clockMHz T-states.
// Every byte the guest writes goes to the image at once and the image is
// flushed at the end of each command; nothing else in a mounted file is
// ever rewritten.
#include "storage/trs_disk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/trs_file.h"
#include "core/trs_interrupt.h"
#include "display/trs_sdl_interface.h"
#include "state/trs_state_save.h"
#include "storage/trs_hard.h"
#include "storage/trs_stringy.h"

int trs_disk_doubler = 3;
int trs_disk_truedam = 0;
int trs_disk_nocontroller = 0;
int trs_disk_debug_flags = 0;

namespace {

FDCState state;
FDCState other_state;
DiskState disk[NDRIVES];

// Drives are 5-inch until the size setting says otherwise.
[[maybe_unused]] const bool sizes_set = [] {
  for (DiskState& d : disk) d.inches = 5;
  return true;
}();

int old_data = -1;     // last select value traced
int last_status = -1;  // last status value traced

constexpr int jv1_interleave[10] = {0, 5, 1, 6, 2, 7, 3, 8, 4, 9};

// CRC-16/CCITT, polynomial 0x1021, MSB first.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
  std::array<std::uint16_t, 256> t{};
  for (int i = 0; i < 256; i++) {
    std::uint16_t c = static_cast<std::uint16_t>(i << 8);
    for (int b = 0; b < 8; b++) {
      c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    }
    t[i] = c;
  }
  return t;
}
constexpr std::array<std::uint16_t, 256> crc16_table = make_crc_table();

constexpr std::uint16_t calc_crc(std::uint16_t crc, std::uint8_t b) {
  return static_cast<std::uint16_t>((crc << 8) ^ crc16_table[(crc >> 8) ^ b]);
}

constexpr std::uint16_t CRC_A1A1A1 = 0xCDB4;
constexpr std::uint16_t CRC_FE = 0xEF21;
constexpr std::uint16_t CRC_A1A1A1FE = 0xB230;
static_assert(calc_crc(calc_crc(calc_crc(0xFFFF, 0xA1), 0xA1), 0xA1) == CRC_A1A1A1);
static_assert(calc_crc(0xFFFF, 0xFE) == CRC_FE);
static_assert(calc_crc(CRC_A1A1A1, 0xFE) == CRC_A1A1A1FE);

// Status bits.
constexpr std::uint8_t ST_BUSY = 0x01;
constexpr std::uint8_t ST_INDEX = 0x02;
constexpr std::uint8_t ST_DRQ = 0x02;
constexpr std::uint8_t ST_TRACK0 = 0x04;
constexpr std::uint8_t ST_LOSTDATA = 0x04;
constexpr std::uint8_t ST_CRCERR = 0x08;
constexpr std::uint8_t ST_NOTFOUND = 0x10;
constexpr std::uint8_t ST_HEADLOAD = 0x20;
constexpr std::uint8_t ST_WRITEFLT = 0x20;
constexpr std::uint8_t ST_WRITEPROT = 0x40;
constexpr std::uint8_t ST_NOTREADY = 0x80;

constexpr int NO_FREE = JV3_SECSMAX;  // free_id "none"
constexpr int JV3_HEADER = 0x2200;    // ids + write-protect byte
constexpr int DMK_HEADER = 16;
constexpr int DMK_TKHDR = 0x80;  // IDAM table size
constexpr int DMK_IDAMS = 64;

// --- small helpers ---------------------------------------------------------

int cmd_type(std::uint8_t cmd) {
  if (cmd < 0x80) return 1;
  if (cmd < 0xC0) return 2;
  if ((cmd & 0xF0) == 0xD0) return 4;
  return 3;
}

std::int64_t us_to_t(double us) {
  return static_cast<std::int64_t>(us * static_cast<double>(z80_state.clockMHz));
}

DiskState& cur() {
  return disk[state.curdrive & 7];
}

bool is_real(const DiskState& d) {
  return d.emutype == DISK_REAL;
}

void led() {
  if (trs_show_led) trs_disk_led(static_cast<int>(state.curdrive), 1);
}

// Revolution period in T-states (never 0).
std::uint64_t period(const DiskState& d, double us5 = 200000.0, double us8 = 166666.0) {
  std::int64_t p = us_to_t(d.inches == 8 ? us8 : us5);
  return p > 0 ? static_cast<std::uint64_t>(p) : 1;
}

double angle(const DiskState& d) {
  std::uint64_t p = period(d);
  return static_cast<double>(z80_state.t_count % p) / static_cast<double>(p);
}

int track_bytes(const DiskState& d) {
  return d.inches == 8 ? 10416 : 6250;
}

int drive_index(const DiskState& d) {
  return static_cast<int>(&d - disk);
}

// The drive of the transfer in progress (see FDCState::xfer_drive).
DiskState& bound() {
  return disk[state.xfer_drive & 7];
}

// A write that reached the image and failed for a reason of the emulation
// (a track the format cannot hold): the guest's write fault only.
void write_fault() {
  state.status |= ST_WRITEFLT;
}

// The host refused a write: the guest sees a write fault and the user is
// told once, until a later command on that drive writes without error.
bool host_error_shown[NDRIVES];
bool host_error_this_command;

void host_fault(DiskState& d, int err) {
  write_fault();
  host_error_this_command = true;
  int i = drive_index(d);
  if (!host_error_shown[i]) {
    host_error_shown[i] = true;
    error("failed to write disk image '%s': %s", d.filename, std::strerror(err ? err : EIO));
  }
}

// The stream of each image was last used for reading or for writing; C
// wants a seek between the two, so only a same-direction access at the
// current position goes without one.
enum : int { IO_ANY, IO_READ, IO_WRITE };
int io_dir[NDRIVES];

bool position(DiskState& d, long pos, int dir) {
  if (pos < 0) {
    errno = EINVAL;
    return false;
  }
  int i = drive_index(d);
  if (io_dir[i] == dir && std::ftell(d.file) == pos) return true;
  io_dir[i] = IO_ANY;
  if (std::fseek(d.file, pos, SEEK_SET) != 0) return false;
  io_dir[i] = dir;
  return true;
}

bool image_writable(const DiskState& d) {
  return d.file != nullptr && !d.writeprot;
}

// Every byte that reaches an image passes here: none reaches a
// write-protected one.
bool write_at(DiskState& d, long pos, const std::uint8_t* p, std::size_t n) {
  if (!image_writable(d)) {
    state.status |= ST_WRITEPROT;
    return false;
  }
  if (!position(d, pos, IO_WRITE) || std::fwrite(p, 1, n, d.file) != n) {
    host_fault(d, errno);
    io_dir[drive_index(d)] = IO_ANY;
    return false;
  }
  return true;
}

bool write_byte(DiskState& d, long pos, std::uint8_t b) {
  return write_at(d, pos, &b, 1);
}

// Bytes read at pos (fewer at the end of the file).
std::size_t read_at(DiskState& d, long pos, std::uint8_t* p, std::size_t n) {
  if (d.file == nullptr || !position(d, pos, IO_READ)) return 0;
  std::size_t got = std::fread(p, 1, n, d.file);
  if (got < n) {
    std::clearerr(d.file);
    io_dir[drive_index(d)] = IO_ANY;
  }
  return got;
}

// The byte at pos, or -1 beyond the end.
int read_byte(DiskState& d, long pos) {
  std::uint8_t b;
  return read_at(d, pos, &b, 1) == 1 ? b : -1;
}

void flush(DiskState& d) {
  if (d.file == nullptr) return;
  if (std::fflush(d.file) != 0) {
    host_fault(d, errno);
  } else if (!host_error_this_command) {
    host_error_shown[drive_index(d)] = false;
  }
}

// Cut the image at `end` (a JV3 image whose last sectors were released).
void truncate_image(DiskState& d, long end) {
  if (!image_writable(d)) {
    state.status |= ST_WRITEPROT;
    return;
  }
  flush(d);
  io_dir[drive_index(d)] = IO_ANY;
  if (ftruncate(fileno(d.file), end) != 0) host_fault(d, errno);
}

// Events of ours that a new command makes stale.
bool our_event(trs_event_func f) {
  return f == &trs_disk_done || f == &trs_disk_lostdata || f == &trs_disk_firstdrq ||
         f == &trs_disk_intrq_interrupt;
}

void cancel_lostdata() {
  if (trs_event_scheduled() == &trs_disk_lostdata) trs_cancel_event();
}

void trs_disk_unimpl(std::uint8_t cmd, const char* msg) {
  state.status = ST_NOTREADY | ST_WRITEFLT | ST_NOTFOUND;
  state.format_bytecount = 0;
  state.bytecount = 0;
  state.format = FORMAT_DONE;
  trs_disk_drq_interrupt(0);
  trs_schedule_event(&trs_disk_done, 0, 0);
  error("trs_disk_command(0x%02x) not implemented - %s", cmd, msg);
}

// --- JV3 ----------------------------------------------------------------------

int jv3_used_size(std::uint8_t flags) {
  return 128 << ((flags & 3) ^ 1);
}
int jv3_free_size(std::uint8_t flags) {
  return 128 << ((flags & 3) ^ 2);
}
int jv3_size(const SectorId& id) {
  return id.track == 0xFF ? jv3_free_size(id.flags) : jv3_used_size(id.flags);
}
// Size index 0..3 = 128..1024 bytes.
int jv3_used_index(std::uint8_t flags) {
  return (flags & 3) ^ 1;
}
int jv3_free_index(std::uint8_t flags) {
  return (flags & 3) ^ 2;
}

// Ids ordered by track, then side, then index: the order in which a
// track's sectors pass under the head. A counting sort on (track, side)
// keeps the index order within each; free slots (track 0xFF) come last.
void jv3_sort_ids(int drive) {
  JV3State& j = disk[drive].u.jv3;
  auto key = [&j](int i) { return 2 * j.id[i].track + ((j.id[i].flags & 0x10) ? 1 : 0); };
  constexpr int KEYS = 2 * 256;
  int start[KEYS + 1] = {};
  for (int i = 0; i < JV3_SECSMAX; i++) start[key(i) + 1]++;
  for (int k = 1; k <= KEYS; k++) start[k] += start[k - 1];
  for (int t = 0; t < JV3_TRACKS; t++) {
    for (int side = 0; side < 2; side++) {
      int k = 2 * t + side;
      j.track_start[t][side] = static_cast<std::int16_t>(start[k + 1] > start[k] ? start[k] : -1);
    }
  }
  for (int i = 0; i < JV3_SECSMAX; i++) j.sorted_id[start[key(i)]++] = static_cast<std::int16_t>(i);
  j.sorted_id[JV3_SECSMAX] = JV3_SECSMAX;
  j.sorted_valid = 1;
}

void jv3_ensure_sorted(int drive) {
  if (!disk[drive].u.jv3.sorted_valid) jv3_sort_ids(drive);
}

// File offset of a JV3 id; writes the second id block first if needed.
long idoffset(int drive, int id) {
  DiskState& d = disk[drive];
  if (d.emutype != DISK_JV3) {
    error("JV1 or DMK idoffset (internal error)");
    return -1;
  }
  JV3State& j = d.u.jv3;
  if (id < JV3_SECSPERBLK) return 3L * id;
  long hdr = j.offset[JV3_SECSPERBLK - 1] + jv3_size(j.id[JV3_SECSPERBLK - 1]);
  if (j.nblocks == 1) {
    std::uint8_t block[JV3_HEADER];
    for (int i = JV3_SECSPERBLK; i < JV3_SECSMAX; i++) {
      const SectorId& s = j.id[i];
      std::uint8_t* e = block + 3 * (i - JV3_SECSPERBLK);
      e[0] = s.track;
      e[1] = s.sector;
      e[2] = s.flags;
    }
    block[JV3_HEADER - 1] = 0xFF;
    write_at(d, hdr, block, sizeof block);
    j.nblocks = 2;
  }
  return hdr + 3L * (id - JV3_SECSPERBLK);
}

void jv3_write_id(int drive, int id) {
  DiskState& d = disk[drive];
  long off = idoffset(drive, id);
  if (off < 0) {
    write_fault();
    return;
  }
  const SectorId& s = d.u.jv3.id[id];
  const std::uint8_t e[3] = {s.track, s.sector, s.flags};
  write_at(d, off, e, sizeof e);
}

void jv3_free_sector(int drive, int id) {
  DiskState& d = disk[drive];
  JV3State& j = d.u.jv3;
  SectorId& s = j.id[id];
  if (s.track == 0xFF) return;
  int k = jv3_used_index(s.flags);
  if (trs_disk_debug_flags & DISKDEBUG_VTOS3) {
    debug("smashing tk %d sector 0x%02x id_index %d\n", s.track, s.sector, id);
  }
  if (id < j.free_id[k]) j.free_id[k] = id;
  j.sorted_valid = 0;
  s.track = 0xFF;
  s.sector = 0xFF;
  s.flags = static_cast<std::uint8_t>(0xFC | ((s.flags & 3) ^ 3));
  jv3_write_id(drive, id);
  if (id == j.last_used_id) {
    int n = id - 1;
    while (n >= 0 && j.id[n].track == 0xFF) n--;
    j.last_used_id = n;
    long end = n >= 0 ? j.offset[n] + jv3_size(j.id[n]) : JV3_HEADER;
    truncate_image(d, end);
    // The second id block lay beyond the new end: it is gone from the file.
    if (n < JV3_SECSPERBLK) j.nblocks = 1;
  }
}

// Mount-time scan of a JV3 file.
void jv3_load(int drive) {
  DiskState& d = disk[drive];
  JV3State& j = d.u.jv3;
  std::memset(j.id, 0xFF, sizeof j.id);
  std::uint8_t raw[JV3_SECSPERBLK * 3];
  std::size_t n = read_at(d, 0, raw, sizeof raw) / 3;
  for (std::size_t i = 0; i < n; i++) {
    j.id[i] = {raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]};
  }
  long ofs = JV3_HEADER;
  for (int i = 0; i < JV3_SECSPERBLK; i++) {
    j.offset[i] = static_cast<int>(ofs);
    ofs += jv3_size(j.id[i]);
  }
  j.nblocks = 1;
  n = read_at(d, ofs, raw, sizeof raw) / 3;
  for (std::size_t i = 0; i < n; i++) {
    j.id[JV3_SECSPERBLK + i] = {raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]};
  }
  if (n > 0) j.nblocks = 2;
  ofs += JV3_HEADER;
  for (int i = JV3_SECSPERBLK; i < JV3_IDS; i++) {
    j.offset[i] = static_cast<int>(ofs);
    ofs += jv3_size(j.id[i]);
  }
  for (int& f : j.free_id) f = NO_FREE;
  j.last_used_id = -1;
  for (int i = 0; i < JV3_SECSMAX; i++) {
    if (j.id[i].track == 0xFF) {
      int k = jv3_free_index(j.id[i].flags);
      if (j.free_id[k] == NO_FREE) j.free_id[k] = i;
    } else {
      j.last_used_id = i;
    }
  }
  jv3_sort_ids(drive);
}

// --- DMK ----------------------------------------------------------------------

int dmk_step(const DMKState& k) {
  return (!state.density && !k.sden && !k.ignden) ? 2 : 1;
}

long dmk_track_offset(const DMKState& k, int track, int side) {
  return DMK_HEADER + (static_cast<long>(track) * k.nsides + side) * k.tracklen;
}

int dmk_idam(const DMKState& k, int i) {
  return k.buf[2 * i] | (k.buf[2 * i + 1] << 8);
}

void dmk_set_idam(DMKState& k, int i, int v) {
  k.buf[2 * i] = static_cast<std::uint8_t>(v);
  k.buf[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
}

void dmk_get_track(DiskState& d) {
  DMKState& k = d.u.dmk;
  if (k.curtrack == d.phytrack && k.curside == state.curside) return;
  k.curtrack = d.phytrack;
  k.curside = state.curside;
  std::memset(k.buf, 0, sizeof k.buf);
  if (d.phytrack < k.ntracks && (state.curside == 0 || k.nsides == 2)) {
    std::size_t got = read_at(d, dmk_track_offset(k, d.phytrack, state.curside), k.buf,
                              static_cast<std::size_t>(k.tracklen));
    if (got == 0) std::memset(k.buf, 0, sizeof k.buf);
  }
}

// Byte of the buffered track, 0 outside it.
std::uint8_t dmk_byte(const DMKState& k, int pos) {
  return pos >= 0 && pos < k.tracklen ? k.buf[pos] : 0;
}

// Store into the buffer and the file at the same track position.
void dmk_store(DiskState& d, int pos, std::uint8_t b) {
  DMKState& k = d.u.dmk;
  if (pos < 0 || pos >= k.tracklen) return;
  k.buf[pos] = b;
  if (k.curside >= k.nsides || k.curtrack < 0) return;
  write_byte(d, dmk_track_offset(k, k.curtrack, k.curside) + pos, b);
}

void dmk_write_header_ntracks(DiskState& d) {
  write_byte(d, 1, static_cast<std::uint8_t>(d.u.dmk.ntracks));
}

// --- ID search ----------------------------------------------------------------

int search(int sector, int side) {
  DiskState& d = cur();
  if (d.file == nullptr || d.emutype == DISK_NONE) {
    state.status |= ST_NOTFOUND;
    return -1;
  }
  if (d.emutype == DISK_JV1) {
    if (d.phytrack < 255 && state.curside == 0 && sector < 10 && d.phytrack == state.track &&
        !state.density && side != 1) {
      return d.phytrack * 10 + (sector < 0 ? 0 : sector);
    }
  } else if (d.emutype == DISK_JV3) {
    int drive = static_cast<int>(state.curdrive);
    if (d.phytrack >= 0 && d.phytrack < 255 && state.curside < 2 &&
        (side < 0 || side == state.curside) && d.phytrack == state.track) {
      jv3_ensure_sorted(drive);
      JV3State& j = d.u.jv3;
      int i = j.track_start[d.phytrack][state.curside];
      if (i >= 0) {
        for (; i < JV3_SECSMAX; i++) {
          int id = j.sorted_id[i];
          const SectorId& s = j.id[id];
          if (s.track != d.phytrack || ((s.flags & 0x10) ? 1 : 0) != state.curside) break;
          if ((sector < 0 || s.sector == sector) && ((s.flags & 0x80) ? 1 : 0) == state.density) {
            return id;
          }
        }
      }
    }
  } else if (d.emutype == DISK_DMK) {
    dmk_get_track(d);
    DMKState& k = d.u.dmk;
    int step = dmk_step(k);
    bool crcerr = false;
    int errsize = 0;
    for (int i = 0; i < DMK_IDAMS; i++) {
      int e = dmk_idam(k, i);
      if (e == 0) break;
      int dd = (e & 0x8000) ? 1 : 0;
      if (dd != state.density && !k.ignden) continue;
      int off = e & 0x3FFF;
      if (off + 6 * step >= k.tracklen || k.buf[off] != 0xFE) continue;
      std::uint16_t crc = calc_crc(dd ? CRC_A1A1A1 : 0xFFFF, 0xFE);
      std::uint8_t b[6];
      for (int n = 0; n < 6; n++) {
        b[n] = k.buf[off + (n + 1) * step];
        crc = calc_crc(crc, b[n]);
      }
      state.crc = crc;
      if (b[0] != state.track || (side >= 0 && (b[1] & 1) != side) ||
          (sector >= 0 && b[2] != sector)) {
        continue;
      }
      if (crc == 0) {
        state.status &= static_cast<std::uint8_t>(~ST_CRCERR);
        state.bytecount = b[3];
        k.nextidam = 2 * (i + 1);
        return off + 7 * step;
      }
      crcerr = true;
      errsize = b[3];
    }
    if (crcerr) {
      state.bytecount = errsize;
      state.status |= ST_CRCERR;
    }
  }
  state.status |= ST_NOTFOUND;
  return -1;
}

void verify() {
  DiskState& d = cur();
  if (is_real(d)) return;
  if (d.file == nullptr || d.emutype == DISK_NONE) {
    state.status |= ST_NOTFOUND;
  } else if (d.emutype == DISK_JV1) {
    if (state.density || state.track != d.phytrack) state.status |= ST_NOTFOUND;
  } else {
    search(-1, -1);
  }
}

// --- status rules ---------------------------------------------------------------

void type1_status() {
  int t = cmd_type(state.currcommand);
  if (t != 1 && t != 4) return;
  DiskState& d = cur();
  if (d.file == nullptr || (is_real(d) && d.u.real.empty)) {
    state.status |= ST_INDEX;
  } else {
    if (angle(d) < 0.01) {
      state.status |= ST_INDEX;
    } else {
      state.status &= static_cast<std::uint8_t>(~ST_INDEX);
    }
    if (d.writeprot) {
      state.status |= ST_WRITEPROT;
    } else {
      state.status &= static_cast<std::uint8_t>(~ST_WRITEPROT);
    }
  }
  if (d.phytrack == 0) {
    state.status |= ST_TRACK0;
  } else {
    state.status &= static_cast<std::uint8_t>(~ST_TRACK0);
  }
  if (state.status & ST_NOTREADY) {
    state.status &= static_cast<std::uint8_t>(~ST_HEADLOAD);
  } else {
    state.status |= ST_HEADLOAD;
  }
}

// Ends a data transfer whose count ran out.
void transfer_done() {
  state.status &= static_cast<std::uint8_t>(~ST_DRQ);
  state.bytecount = 0;
  trs_disk_drq_interrupt(0);
  cancel_lostdata();
  trs_schedule_event(&trs_disk_done, 0, 64);
}

// A write transfer whose drive has been protected (or whose image was
// closed) since the command started: the rest is refused and the command
// ends at once, nothing more reaching any image.
void refuse_transfer() {
  DiskState& d = bound();
  state.status |= d.writeprot ? ST_WRITEPROT : ST_WRITEFLT;
  // A track being formatted is in the buffer only: it is dropped.
  if (d.emutype == DISK_DMK) d.u.dmk.curtrack = d.u.dmk.curside = -1;
  state.format = FORMAT_DONE;
  transfer_done();
}

void arm_lostdata() {
  trs_schedule_event(&trs_disk_lostdata, state.currcommand, static_cast<int>(us_to_t(500000.0)));
}

// --- track formatting: JV1 / JV3 ----------------------------------------------------

void format_fail(const char* msg) {
  trs_disk_unimpl(state.currcommand, msg);
}

void jv3_false_id(int drive) {
  error("warning: recording false sector ID as CRC error");
  DiskState& d = disk[drive];
  if (state.format_sec >= 0 && state.format_sec < JV3_SECSMAX) {
    d.u.jv3.id[state.format_sec].flags |= 0x08;
    jv3_write_id(drive, state.format_sec);
  }
}

// JV3: a slot for a new sector of size code n. Returns the id or -1.
int jv3_alloc(int drive, int n) {
  DiskState& d = disk[drive];
  JV3State& j = d.u.jv3;
  int id = -1;
  for (int i = j.free_id[n]; i <= j.last_used_id && i < JV3_SECSMAX; i++) {
    if (j.id[i].track == 0xFF && jv3_free_index(j.id[i].flags) == n) {
      id = i;
      j.free_id[n] = i + 1;
      break;
    }
  }
  if (id < 0) {
    j.free_id[n] = NO_FREE;
    if (j.last_used_id > JV3_SECSMAX - 2) return -1;
    id = j.last_used_id + 1;
    if (id == 0) {
      j.offset[0] = JV3_HEADER;
    } else {
      long end = j.offset[id - 1] + jv3_size(j.id[id - 1]);
      if (id == JV3_SECSPERBLK) end += JV3_HEADER;
      j.offset[id] = static_cast<int>(end);
    }
    j.last_used_id = id;
    long next = j.offset[id] + (128L << n);
    if (id + 1 == JV3_SECSPERBLK) next += JV3_HEADER;
    if (id + 1 < JV3_IDS) j.offset[id + 1] = static_cast<int>(next);
  }
  SectorId& s = j.id[id];
  s.track = static_cast<std::uint8_t>(d.phytrack);
  s.sector = static_cast<std::uint8_t>(state.format_sec);
  s.flags =
      static_cast<std::uint8_t>((state.curside ? 0x10 : 0) | (n ^ 1) | (state.density ? 0x80 : 0));
  j.sorted_valid = 0;
  return id;
}

void format_byte_std(std::uint8_t c) {
  DiskState& d = bound();
  int drive = state.xfer_drive;
  bool jv1 = d.emutype == DISK_JV1;
  bool jv3 = d.emutype == DISK_JV3;
  switch (state.format) {
    case FORMAT_LEADIN:
      if (c == 0xFC) {
        state.format_gap[0] = state.format_gapcnt;
        state.format_gapcnt = 0;
        state.format = FORMAT_AFTER_INDEX;
      } else if (c == 0xFE) {
        state.format_gap[0] = 0;
        state.format_gap[1] = state.format_gapcnt;
        state.format_gapcnt = 0;
        state.format = FORMAT_ID_TRACK;
      } else {
        state.format_gapcnt++;
      }
      break;
    case FORMAT_AFTER_INDEX:
      if (c == 0xFE) {
        state.format_gap[1] = state.format_gapcnt;
        state.format_gapcnt = 0;
        state.format = FORMAT_ID_TRACK;
      } else {
        state.format_gapcnt++;
      }
      break;
    case FORMAT_ID_TRACK:
      if (c != d.phytrack) {
        format_fail("false track number");
        return;
      }
      state.format = FORMAT_ID_SIDE;
      break;
    case FORMAT_ID_SIDE:
      if (jv1) {
        if (c != 0) {
          format_fail("JV1 double sided");
          return;
        }
        if (state.density) {
          format_fail("JV1 double density");
          return;
        }
      } else if (jv3 && c != state.curside) {
        format_fail("false head number");
        return;
      }
      state.format = FORMAT_ID_SECTOR;
      break;
    case FORMAT_ID_SECTOR:
      if (jv1 && c >= 10) {
        format_fail("JV1 sector number >= 10");
        return;
      }
      state.format_sec = c;
      state.format = FORMAT_ID_SIZE;
      break;
    case FORMAT_ID_SIZE:
      if (c > 3) {
        format_fail("invalid sector size");
        return;
      }
      if (jv1 && c != 1) {
        format_fail("sector size != 256");
        return;
      }
      if (jv3) {
        int id = jv3_alloc(drive, c);
        if (id < 0) {
          state.status |= ST_WRITEFLT;
          state.bytecount = 0;
          state.format_bytecount = 0;
          state.format = FORMAT_DONE;
          return;
        }
        state.format_sec = id;
        // Keep the file's id table in step with memory from the start.
        jv3_write_id(drive, id);
      }
      state.format = FORMAT_AWAIT_DAM;
      break;
    case FORMAT_AWAIT_DAM:
      if (c >= 0xF8 && c <= 0xFB) {
        if (jv1) {
          if (c == 0xF9) {
            format_fail("JV1 DAM cannot be F9");
            return;
          }
          if (c != 0xFB && d.phytrack != 17) {
            format_fail("JV1 directory track must be 17");
            return;
          }
          state.format_bytecount = 256;
        } else if (jv3) {
          SectorId& s = d.u.jv3.id[state.format_sec];
          std::uint8_t bits = 0;
          if (!state.density) {
            if (c == 0xF9) bits = 0x40;
            if (c == 0xFA) bits = 0x20;
            if (c == 0xF8) bits = trs_disk_truedam ? 0x60 : 0x20;
          } else if (c == 0xF8 || c == 0xF9) {
            bits = 0x20;
          }
          s.flags |= bits;
          state.xfer_offset = d.u.jv3.offset[state.format_sec];
          state.format_bytecount = jv3_used_size(s.flags);
        }
        state.format_gap[2] = state.format_gapcnt;
        state.format_gapcnt = 0;
        state.format = FORMAT_DATA;
      } else if (c == 0xFE) {
        if (jv3) jv3_false_id(drive);
        if (jv1) error("false sector ID (no data)");
        state.format_gap[3] = state.format_gapcnt;
        state.format_gapcnt = 0;
        state.format = FORMAT_ID_TRACK;
      } else {
        state.format_gapcnt++;
      }
      break;
    case FORMAT_DATA:
      if (c == 0xFE) {
        if (jv1) {
          format_fail("JV1 non-IBM sector");
          return;
        }
        if (jv3) {
          SectorId& s = d.u.jv3.id[state.format_sec];
          s.flags |= 0x0C;
          if (trs_disk_debug_flags & DISKDEBUG_VTOS3) {
            debug("non-IBM sector: drv 0x%02x, sid %d, trk 0x%02x, sec 0x%02x\n", state.curdrive,
                  state.curside, s.track, s.sector);
          }
          jv3_write_id(drive, state.format_sec);
        }
        state.format_gap[1] = state.format_gapcnt;
        state.format_gapcnt = 0;
        state.format = FORMAT_ID_TRACK;
      } else {
        if (jv3) write_byte(d, state.xfer_offset++, c);
        if (--state.format_bytecount <= 0) state.format = FORMAT_DATA_CRC;
      }
      break;
    case FORMAT_DATA_CRC:
      if (c == 0xF7) {
        state.bytecount--;
        if (jv3) jv3_write_id(drive, state.format_sec);
      } else {
        if (jv1) {
          format_fail("intentional CRC error");
          return;
        }
        if (jv3) {
          d.u.jv3.id[state.format_sec].flags |= 0x08;
          jv3_write_id(drive, state.format_sec);
        }
      }
      state.format = FORMAT_AFTER_DATA;
      break;
    case FORMAT_AFTER_DATA:
      if (c == 0xFE) {
        state.format_gap[3] = state.format_gapcnt;
        state.format_gapcnt = 0;
        state.format = FORMAT_ID_TRACK;
      } else {
        state.format_gapcnt++;
      }
      break;
    case FORMAT_DONE: break;
    default: format_fail("error in format state machine"); break;
  }
}

void format_end_std() {
  DiskState& d = bound();
  int drive = state.xfer_drive;
  if (state.format == FORMAT_AWAIT_DAM) {
    if (d.emutype == DISK_JV3) jv3_false_id(drive);
    if (d.emutype == DISK_JV1) error("false sector ID (no data)");
  } else if ((state.format == FORMAT_DATA || state.format == FORMAT_DATA_CRC) &&
             d.emutype == DISK_JV3) {
    // The track ended inside a data field: the sector is incomplete.
    d.u.jv3.id[state.format_sec].flags |= 0x08;
    jv3_write_id(drive, state.format_sec);
  }
  state.format_gap[4] = state.format == FORMAT_AFTER_DATA ? state.format_gapcnt : 0;
  if (trs_disk_debug_flags & DISKDEBUG_GAPS) {
    debug("trk %d side %d gap0 %d gap1 %d gap2 %d gap3 %d gap4 %d\n", d.phytrack, state.curside,
          state.format_gap[0], state.format_gap[1], state.format_gap[2], state.format_gap[3],
          state.format_gap[4]);
  }
  state.status &= static_cast<std::uint8_t>(~ST_DRQ);
  state.format = FORMAT_DONE;
  flush(d);
}

// --- track formatting: DMK --------------------------------------------------------

bool dmk_writable_track(const DiskState& d) {
  const DMKState& k = d.u.dmk;
  return k.curside >= 0 && k.curside < k.nsides && k.curtrack >= 0 && k.curtrack < 255;
}

void dmk_grow(DiskState& d) {
  DMKState& k = d.u.dmk;
  if (k.ntracks < k.curtrack + 1) {
    k.ntracks = k.curtrack + 1;
    dmk_write_header_ntracks(d);
  }
}

void dmk_put_fmt(DMKState& k, std::uint8_t b, bool twice) {
  for (int n = twice ? 2 : 1; n > 0; n--) {
    if (k.curbyte >= DMK_TRACKLEN_MAX) return;
    if (k.curbyte < k.tracklen) k.buf[k.curbyte] = b;
    k.curbyte++;
  }
}

void format_byte_dmk(std::uint8_t c) {
  DMKState& k = bound().u.dmk;
  bool twice = dmk_step(k) == 2;
  bool dd = state.density != 0;
  int prev = state.format;
  state.format = FORMAT_DATA;
  switch (c) {
    case 0xF5:
      if (dd) {
        dmk_put_fmt(k, 0xA1, false);
        state.crc = CRC_A1A1A1;
        state.format = FORMAT_DMK_SYNC;
      } else {
        dmk_put_fmt(k, 0xF5, twice);
        state.crc = calc_crc(state.crc, c);
      }
      break;
    case 0xF6:
      dmk_put_fmt(k, dd ? 0xC2 : 0xF6, twice);
      state.crc = calc_crc(state.crc, dd ? 0xC2 : 0xF6);
      if (dd) state.format = FORMAT_DMK_SYNC_C2;
      break;
    case 0xF7: {
      std::uint16_t crc = state.crc;
      dmk_put_fmt(k, static_cast<std::uint8_t>(crc >> 8), twice);
      dmk_put_fmt(k, static_cast<std::uint8_t>(crc), twice);
      state.crc = calc_crc(calc_crc(crc, static_cast<std::uint8_t>(crc >> 8)),
                           static_cast<std::uint8_t>(crc));
      state.bytecount--;  // the second CRC byte takes one more byte-time
      break;
    }
    case 0xF8:
    case 0xF9:
    case 0xFA:
    case 0xFB:
      if (!dd) state.crc = 0xFFFF;
      state.crc = calc_crc(state.crc, c);
      dmk_put_fmt(k, c, twice);
      break;
    case 0xFE:
      if (!dd || prev == FORMAT_DMK_SYNC) {
        int entry = dd ? (k.curbyte | 0x8000) : k.curbyte;
        if (k.curbyte >= k.tracklen) {
          error("DMK address mark past end of track");
        } else if (k.nextidam >= DMK_TKHDR) {
          error("DMK formatting too many address marks on track");
        } else {
          dmk_set_idam(k, k.nextidam / 2, entry);
          k.nextidam += 2;
        }
        state.crc = dd ? calc_crc(state.crc, 0xFE) : CRC_FE;
      } else {
        state.crc = calc_crc(state.crc, 0xFE);
      }
      dmk_put_fmt(k, 0xFE, twice);
      break;
    default:
      state.crc = calc_crc(state.crc, c);
      dmk_put_fmt(k, c, twice);
      break;
  }
}

void format_end_dmk() {
  DiskState& d = bound();
  DMKState& k = d.u.dmk;
  if (dmk_writable_track(d)) {
    write_at(d, dmk_track_offset(k, k.curtrack, k.curside), k.buf,
             static_cast<std::size_t>(k.tracklen));
    dmk_grow(d);
  } else {
    write_fault();
  }
  flush(d);
  state.format = FORMAT_DONE;
  if (trs_disk_debug_flags & DISKDEBUG_DMK) {
    debug("complete track format dens %d tk %d side %d\n", state.density, k.curtrack, k.curside);
  }
}

// A DMK track write cut short: keep the old IDAMs beyond the written part.
void dmk_partial_format() {
  DiskState& d = bound();
  DMKState& k = d.u.dmk;
  if (trs_disk_debug_flags & DISKDEBUG_DMK) {
    debug("partial track format dens %d tk %d side %d\n", state.density, k.curtrack, k.curside);
  }
  int written = std::min(k.curbyte, k.tracklen);
  if (dmk_writable_track(d)) {
    std::uint8_t old[DMK_TKHDR];
    bool have = k.curtrack < k.ntracks &&
                read_at(d, dmk_track_offset(k, k.curtrack, k.curside), old, DMK_TKHDR) == DMK_TKHDR;
    if (!have) {
      if (trs_disk_debug_flags & DISKDEBUG_FDCREG) debug("  no existing sectors\n");
    } else {
      for (int i = 0; i < DMK_IDAMS; i++) {
        int e = old[2 * i] | (old[2 * i + 1] << 8);
        if (e == 0) break;
        if ((e & 0x3FFF) >= written) {
          if (k.nextidam >= DMK_TKHDR) {
            error("DMK reformatting adds too many sectors to track");
            break;
          }
          if (trs_disk_debug_flags & DISKDEBUG_DMK) {
            debug("  preserving physec %d as %d\n", i, k.nextidam / 2);
          }
          dmk_set_idam(k, k.nextidam / 2, e);
          k.nextidam += 2;
        } else if (trs_disk_debug_flags & DISKDEBUG_DMK) {
          debug("  discarding physec %d\n", i);
        }
      }
    }
    write_at(d, dmk_track_offset(k, k.curtrack, k.curside), k.buf,
             static_cast<std::size_t>(written));
    dmk_grow(d);
    flush(d);
  }
  k.curtrack = -1;
  k.curside = -1;
  state.format = FORMAT_DONE;
}

// --- commands -------------------------------------------------------------------------

void type1_end(std::uint8_t cmd) {
  if (cmd & 0x04) verify();
  trs_schedule_event(&trs_disk_done, 0, 2000);
}

void cmd_read_sector(std::uint8_t cmd) {
  DiskState& d = cur();
  state.status = 0;
  state.last_readadr = -1;
  int side = -1;
  bool non_ibm = false;
  if (state.controller == DISK_WD1771) {
    non_ibm = !(cmd & 0x08);
  } else if (cmd & 0x02) {
    side = (cmd >> 3) & 1;
  }
  if (trs_disk_debug_flags & DISKDEBUG_FDCCMD) {
    debug("read 0x%02x drv %d sid %d ptk %d tk %d sec %d %sden\n", cmd, state.curdrive,
          state.curside, d.phytrack, state.track, state.sector, state.density ? "d" : "s");
  }
  if (trs_disk_debug_flags & DISKDEBUG_VTOS3) {
    if (non_ibm) {
      debug("non-IBM read: drv 0x%02x, sid %d, trk 0x%02x, sec 0x%02x\n", state.curdrive,
            state.curside, state.track, state.sector);
    } else if (state.controller == DISK_WD1771 && state.sector >= 0x7C) {
      debug("IBM read: drv 0x%02x, sid %d, trk 0x%02x, sec 0x%02x\n", state.curdrive, state.curside,
            state.track, state.sector);
    }
  }
  if (is_real(d)) {
    trs_disk_unimpl(cmd, non_ibm ? "non-IBM read on real floppy" : "read real floppy");
    return;
  }
  int id = search(state.sector, side);
  if (id < 0) {
    state.status |= ST_BUSY;
    trs_schedule_event(&trs_disk_done, 0, 512);
    return;
  }
  int bits = 0;
  if (d.emutype == DISK_JV1) {
    bits = d.phytrack == 17 ? 0x20 : 0;
    state.bytecount = 256;
    state.xfer_offset = 256L * id;
  } else if (d.emutype == DISK_JV3) {
    const SectorId& s = d.u.jv3.id[id];
    int dam = s.flags & 0x60;
    state.bytecount = non_ibm ? 16 : jv3_used_size(s.flags);
    if (state.controller == DISK_WD1771) {
      bits = dam == 0x40 ? 0x40 : dam == 0x60 ? 0x60 : dam == 0x20 ? 0x20 : 0;
    } else if (!state.density) {
      if (s.flags & 0x40) {
        bits = 0x20;
      } else if (dam == 0x20 && !trs_disk_truedam) {
        bits = 0x20;
      }
    } else if (dam == 0x20) {
      bits = 0x20;
    }
    if (s.flags & 0x08) bits |= ST_CRCERR;
    state.xfer_offset = d.u.jv3.offset[id];
  } else {  // DMK
    DMKState& k = d.u.dmk;
    int size = state.bytecount;
    state.bytecount = non_ibm ? (((size - 1) & 0xFF) + 1) * 16 : 128 << (size & 3);
    int step = dmk_step(k);
    int limit = state.density ? 43 : 30;
    int p = id;
    int mark = -1;
    for (int n = 0; n < limit && p < k.tracklen; n++, p += step) {
      if (k.buf[p] >= 0xF8 && k.buf[p] <= 0xFB) {
        mark = k.buf[p];
        break;
      }
    }
    if (mark < 0) {
      state.status |= ST_BUSY;
      state.bytecount = 0;
      trs_schedule_event(&trs_disk_done, ST_NOTFOUND, 512);
      return;
    }
    if (state.controller == DISK_WD1771) {
      bits = mark == 0xFB ? 0 : mark == 0xFA ? 0x20 : mark == 0xF9 ? 0x40 : 0x60;
    } else if (mark == 0xFA) {
      bits = trs_disk_truedam ? 0 : 0x20;
    } else if (mark != 0xFB) {
      bits = 0x20;
    }
    state.crc = calc_crc(state.density ? CRC_A1A1A1 : 0xFFFF, static_cast<std::uint8_t>(mark));
    k.curbyte = p + step;
  }
  state.status |= ST_BUSY;
  trs_schedule_event(&trs_disk_firstdrq, bits, 64);
}

std::uint8_t write_dam(std::uint8_t cmd) {
  if (state.controller == DISK_WD1771) {
    switch (cmd & 3) {
      case 0: return 0xFB;
      case 1: return 0xFA;
      case 2: return 0xF9;
      default: return trs_disk_truedam ? 0xF8 : 0xFA;
    }
  }
  if (!(cmd & 1)) return 0xFB;
  if (state.density) return 0xF8;
  return trs_disk_truedam ? 0xF8 : 0xFA;
}

void cmd_write_sector(std::uint8_t cmd) {
  DiskState& d = cur();
  int drive = static_cast<int>(state.curdrive);
  state.status = 0;
  state.last_readadr = -1;
  int side = -1;
  bool non_ibm = false;
  if (state.controller == DISK_WD1771) {
    non_ibm = !(cmd & 0x08);
  } else if (cmd & 0x02) {
    side = (cmd >> 3) & 1;
  }
  if (trs_disk_debug_flags & DISKDEBUG_FDCCMD) {
    debug("write 0x%02x drv %d sid %d ptk %d tk %d sec %d %sden\n", cmd, state.curdrive,
          state.curside, d.phytrack, state.track, state.sector, state.density ? "d" : "s");
  }
  if (trs_disk_debug_flags & DISKDEBUG_VTOS3) {
    if (non_ibm) {
      debug("non-IBM write drv 0x%02x, sid %d, trk 0x%02x, sec 0x%02x\n", state.curdrive,
            state.curside, state.track, state.sector);
    } else if (state.controller == DISK_WD1771 && state.sector >= 0x7C) {
      debug("IBM write: drv 0x%02x, sid %d, trk 0x%02x, sec 0x%02x\n", state.curdrive,
            state.curside, state.track, state.sector);
    }
  }
  if (is_real(d)) {
    trs_disk_unimpl(cmd, non_ibm ? "non-IBM write on real floppy" : "write real floppy");
    return;
  }
  if (d.writeprot) {
    state.status = ST_WRITEPROT;
    return;
  }
  int id = search(state.sector, side);
  if (id < 0) {
    state.status |= ST_BUSY;
    trs_schedule_event(&trs_disk_done, 0, 512);
    return;
  }
  std::uint8_t dam = write_dam(cmd);
  if (d.emutype == DISK_JV1) {
    if (dam == 0xF9) {
      trs_disk_unimpl(cmd, "JV1 DAM cannot be F9");
      return;
    }
    bool deleted = dam == 0xF8 || dam == 0xFA;
    if (deleted != (d.phytrack == 17)) {
      trs_disk_unimpl(cmd, "JV1 directory must be track 17");
      return;
    }
    state.bytecount = 256;
    state.xfer_offset = 256L * id;
  } else if (d.emutype == DISK_JV3) {
    JV3State& j = d.u.jv3;
    SectorId& s = j.id[id];
    std::uint8_t bits = 0;
    if (!state.density) {
      bits = dam == 0xFA ? 0x20 : dam == 0xF9 ? 0x40 : dam == 0xF8 ? 0x60 : 0;
    } else if (dam == 0xF8) {
      bits = 0x20;
    }
    std::uint8_t nf = static_cast<std::uint8_t>((s.flags & 0x97) | bits);
    if (nf != s.flags) {
      s.flags = nf;
      jv3_write_id(drive, id);
    }
    if ((s.flags & 0x04) && s.sector + 1 <= 0x7F) {
      int last = non_ibm ? s.sector + 1 : 0x7F;
      int trk = s.track;
      int sd = s.flags & 0x10;
      for (int i = 0; i < JV3_SECSMAX; i++) {
        const SectorId& o = j.id[i];
        if (i != id && o.track == trk && (o.flags & 0x10) == sd && o.sector > s.sector &&
            o.sector <= last) {
          jv3_free_sector(drive, i);
        }
      }
    }
    state.bytecount = non_ibm ? 16 : jv3_used_size(s.flags);
    state.xfer_offset = j.offset[id];
  } else {  // DMK: rewrite the data field in place
    DMKState& k = d.u.dmk;
    int size = state.bytecount;
    state.bytecount = non_ibm ? (((size - 1) & 0xFF) + 1) * 16 : 128 << (size & 3);
    int step = dmk_step(k);
    int p = id + (state.density ? 22 : 11) * step;
    for (int n = 0; n < (state.density ? 12 : 6); n++) {
      for (int r = 0; r < step; r++) dmk_store(d, p++, 0);
    }
    if (state.density) {
      for (int n = 0; n < 3; n++) dmk_store(d, p++, 0xA1);
    }
    for (int r = 0; r < step; r++) dmk_store(d, p++, dam);
    state.crc = calc_crc(state.density ? CRC_A1A1A1 : 0xFFFF, dam);
    k.curbyte = p;
  }
  state.status = ST_BUSY | ST_DRQ;
  trs_disk_drq_interrupt(1);
  arm_lostdata();
}

void cmd_read_address(std::uint8_t cmd) {
  DiskState& d = cur();
  state.data = 0;
  state.crc = state.density ? CRC_A1A1A1FE : CRC_FE;
  if (trs_disk_debug_flags & DISKDEBUG_FDCCMD) {
    debug("readadr 0x%02x drv %d sid %d ptk %d tk %d last %d %sden\n", cmd, state.curdrive,
          state.curside, d.phytrack, state.track, state.last_readadr, state.density ? "d" : "s");
  }
  if (is_real(d)) {
    trs_disk_unimpl(cmd, "read address on real floppy");
    return;
  }
  double a = angle(d);
  double target = -1.0;  // JV1/JV3 angle of the ID found
  std::int64_t wait = -1;
  int drive = static_cast<int>(state.curdrive);
  if (d.file == nullptr || d.emutype == DISK_NONE) {
    // not found
  } else if (d.emutype == DISK_JV1) {
    if (state.curside == 0 && !state.density && d.phytrack >= 0 && d.phytrack < 255) {
      int i = static_cast<int>((a - 0.02) / 0.093 + 1.0);
      if (i < 10) {
        target = 0.02 + 0.093 * i;
      } else {
        i = 0;
        target = 0.02;
      }
      if (target < a) target += 1.0;
      state.last_readadr = d.phytrack * 10 + i;
      if (trs_disk_debug_flags & DISKDEBUG_READADR) {
        debug("readadr phytrack %d angle %f i %d ts %d\n", d.phytrack, a, i,
              static_cast<int>(us_to_t((target - a) * (d.inches == 8 ? 166667.0 : 200000.0))));
      }
    }
  } else if (d.emutype == DISK_JV3) {
    if (d.phytrack >= 0 && d.phytrack < 255 && state.curside < 2) {
      jv3_ensure_sorted(drive);
      JV3State& j = d.u.jv3;
      int first = j.track_start[d.phytrack][state.curside];
      if (first >= 0) {
        int last = first;
        double total = 0;
        bool any = false;
        for (; last < JV3_SECSMAX; last++) {
          const SectorId& s = j.id[j.sorted_id[last]];
          if (s.track != d.phytrack || ((s.flags & 0x10) ? 1 : 0) != state.curside) break;
          total += jv3_used_size(s.flags) * ((s.flags & 0x80) ? 1 : 2);
          if (((s.flags & 0x80) ? 1 : 0) == state.density) any = true;
        }
        if (any && total > 0) {
          double pos = 0;
          int wrap = -1;
          double wrap_angle = 0;
          for (int i = first; i < last; i++) {
            const SectorId& s = j.id[j.sorted_id[i]];
            double start = 0.02 + 0.93 * pos / total;
            pos += jv3_used_size(s.flags) * ((s.flags & 0x80) ? 1 : 2);
            if (((s.flags & 0x80) ? 1 : 0) != state.density) continue;
            if (wrap < 0) {
              wrap = i;
              wrap_angle = start + 1.0;
            }
            if (start > a) {
              state.last_readadr = i;
              target = start;
              break;
            }
          }
          if (target < 0) {
            state.last_readadr = wrap;
            target = wrap_angle;
          }
        }
      }
    }
  } else if (d.emutype == DISK_DMK) {
    dmk_get_track(d);
    DMKState& k = d.u.dmk;
    int rev = track_bytes(d);
    int head = static_cast<int>(a * rev);
    int step = dmk_step(k);
    for (int round = 0; round < 2 && wait < 0; round++) {
      int time = 0;
      int prevoff = DMK_TKHDR;
      int prevsd = -1;
      for (int i = 0; i < DMK_IDAMS; i++) {
        int e = dmk_idam(k, i);
        if (e == 0) break;
        int off = e & 0x3FFF;
        int sd = (e & 0x8000) ? 0 : 1;
        if (prevsd < 0) prevsd = sd;
        int dist = off - prevoff;
        time += (prevsd && (k.sden || k.ignden)) ? 2 * dist : dist;
        prevoff = off;
        prevsd = sd;
        int t = time + round * rev;
        if (t > head && (sd ? 0 : 1) == state.density && dmk_byte(k, off) == 0xFE) {
          state.crc = sd ? CRC_FE : CRC_A1A1A1FE;
          k.curbyte = off + step;
          state.last_readadr = 2 * i;
          wait = us_to_t((t - head) * (d.inches == 8 ? 16.0 : 32.0));
          break;
        }
      }
    }
  }
  if (target >= 0) {
    wait = us_to_t((target - a) * (d.inches == 8 ? 166667.0 : 200000.0));
  }
  if (wait >= 0) {
    state.status = ST_BUSY;
    state.bytecount = 6;
    trs_schedule_event(&trs_disk_firstdrq, 0, static_cast<int>(wait));
  } else {
    state.last_readadr = -1;
    state.status = ST_BUSY;
    state.bytecount = 0;
    trs_schedule_event(&trs_disk_done, ST_NOTFOUND, static_cast<int>(us_to_t(1000000.0)));
  }
}

void cmd_read_track(std::uint8_t cmd) {
  DiskState& d = cur();
  state.last_readadr = -1;
  if (trs_disk_debug_flags & DISKDEBUG_FDCCMD) {
    debug("readtrk 0x%02x drv %d sid %d ptk %d tk %d %sden\n", cmd, state.curdrive, state.curside,
          d.phytrack, state.track, state.density ? "d" : "s");
  }
  if (d.file == nullptr || d.emutype == DISK_NONE) {
    state.status = ST_BUSY;
    state.bytecount = 0;
    return;
  }
  if (is_real(d)) {
    trs_disk_unimpl(cmd, "read track on real floppy");
    return;
  }
  if (d.emutype != DISK_DMK) {
    trs_disk_unimpl(cmd, "read track");
    return;
  }
  dmk_get_track(d);
  d.u.dmk.curbyte = DMK_TKHDR;
  state.status = ST_BUSY | ST_DRQ;
  state.bytecount = track_bytes(d);
  trs_disk_drq_interrupt(1);
  arm_lostdata();
}

void cmd_write_track(std::uint8_t cmd) {
  DiskState& d = cur();
  int drive = static_cast<int>(state.curdrive);
  state.last_readadr = -1;
  if (trs_model == 1 && (cmd == 0xFE || cmd == 0xFF)) {
    state.currcommand = 0xD0;
    if (trs_disk_doubler & 1) {
      trs_disk_set_controller(cmd);
      state.density = state.controller == DISK_WD1791 ? 1 : 0;
    }
    return;
  }
  if (trs_disk_debug_flags & DISKDEBUG_FDCCMD) {
    debug("writetrk 0x%02x drv %d sid %d ptk %d tk %d %sden\n", cmd, state.curdrive, state.curside,
          d.phytrack, state.track, state.density ? "d" : "s");
  }
  if (d.file == nullptr || d.emutype == DISK_NONE) {
    state.status = ST_BUSY;
    state.bytecount = 0;
    return;
  }
  if (is_real(d)) {
    d.u.real.size_code = -1;
    d.u.real.fmt_nbytes = 0;
    trs_disk_unimpl(cmd, "write track on real floppy");
    return;
  }
  if (d.writeprot) {
    state.status = ST_WRITEPROT;
    return;
  }
  if (d.phytrack >= JV3_TRACKS) {
    // No image format holds a track here (JV3 reads track 255 as a free
    // slot, DMK counts its tracks in a byte): refused as a track without
    // an ID, before anything is written.
    state.status = ST_BUSY;
    trs_schedule_event(&trs_disk_done, ST_NOTFOUND, 512);
    return;
  }
  state.status = 0;
  if (d.emutype == DISK_JV3) {
    JV3State& j = d.u.jv3;
    for (int i = 0; i < JV3_SECSMAX; i++) {
      const SectorId& s = j.id[i];
      if (s.track == d.phytrack && ((s.flags & 0x10) ? 1 : 0) == state.curside) {
        jv3_free_sector(drive, i);
      }
    }
  } else if (d.emutype == DISK_DMK) {
    DMKState& k = d.u.dmk;
    if (state.density && k.sden) {
      error("DMK disk created as single density only");
      state.status |= ST_WRITEFLT;
    }
    if (state.curside == 1 && k.nsides == 1) {
      error("DMK disk created as single sided only");
      state.status |= ST_WRITEFLT;
    }
    std::memset(k.buf, 0, sizeof k.buf);
    k.curtrack = d.phytrack;
    k.curside = state.curside;
    k.curbyte = DMK_TKHDR;
    k.nextidam = 0;
  }
  state.status |= ST_BUSY | ST_DRQ;
  trs_disk_drq_interrupt(1);
  arm_lostdata();
  state.bytecount = track_bytes(d);
  state.format = FORMAT_LEADIN;
  state.format_gapcnt = 0;
  state.crc = 0xFFFF;
}

void cmd_force_interrupt(std::uint8_t cmd) {
  if (trs_disk_debug_flags & DISKDEBUG_FDCCMD) debug("forceint 0x%02x\n", cmd);
  if (our_event(trs_event_scheduled())) trs_cancel_event();
  state.status = 0;
  type1_status();
  if ((cmd & 0x07) == 0) {
    trs_disk_intrq_interrupt((cmd & 0x08) ? 1 : 0);
  } else {
    trs_disk_unimpl(cmd, "force interrupt with condition");
  }
}

}  // namespace

// --- events ---------------------------------------------------------------------------

void trs_disk_done(int bits) {
  state.status &= static_cast<std::uint8_t>(~ST_BUSY);
  state.status |= static_cast<std::uint8_t>(bits);
  trs_disk_intrq_interrupt(1);
}

void trs_disk_firstdrq(int bits) {
  state.status |= static_cast<std::uint8_t>(ST_DRQ | bits);
  trs_disk_drq_interrupt(1);
  arm_lostdata();
}

void trs_disk_lostdata(int cmd) {
  if (state.currcommand != cmd) return;
  state.bytecount = 0;
  state.status &= static_cast<std::uint8_t>(~ST_BUSY);
  state.status |= ST_LOSTDATA;
  trs_disk_intrq_interrupt(1);
}

// --- reset and registers --------------------------------------------------------------

void trs_disk_init(int poweron) {
  state.status = ST_NOTREADY | ST_TRACK0;
  state.track = state.sector = state.data = 0;
  state.currcommand = 0;
  state.lastdirection = 1;
  state.controller = trs_model == 1 ? DISK_WD1771 : DISK_WD1791;
  state.bytecount = state.format_bytecount = state.format_sec = 0;
  state.curside = 0;
  state.curdrive = 0;
  state.density = 0;
  state.format = FORMAT_DONE;
  state.last_readadr = -1;
  state.motor_timeout = 0;
  state.xfer_drive = 0;
  state.xfer_held = 0;
  state.xfer_offset = 0;
  if (poweron) {
    for (DiskState& d : disk) {
      d.phytrack = 0;
      if (d.file == nullptr) {
        d.emutype = DISK_NONE;
        d.filename[0] = '\0';
      }
      if (d.inches != 5 && d.inches != 8) d.inches = 5;
    }
  }
  trs_hard_init(poweron);
  stringy_init();
  trs_cancel_event();
  trs_disk_nocontroller = (trs_model != 5 && disk[0].file == nullptr) ? 1 : 0;
}

void trs_disk_set_controller(int c) {
  if (static_cast<std::uint8_t>(c) == state.controller) return;
  state.controller = static_cast<std::uint8_t>(c);
  std::swap(state.status, other_state.status);
  std::swap(state.track, other_state.track);
  std::swap(state.sector, other_state.sector);
  std::swap(state.data, other_state.data);
  std::swap(state.lastdirection, other_state.lastdirection);
}

void trs_disk_select_write(int value) {
  std::uint8_t data = static_cast<std::uint8_t>(value);
  if ((trs_disk_debug_flags & DISKDEBUG_FDCREG) && data != old_data) {
    debug("select_write(0x%02x) pc 0x%04x\n", data, z80_state.pc.word);
    old_data = data;
  }
  state.status &= static_cast<std::uint8_t>(~ST_NOTREADY);
  int bits;
  if (eg3200 || genie3s || (trs_model == 1 && speedup == 6)) {
    bits = data & 0x0F;
    state.curside = (data >> 4) & 1;
  } else if (trs_model == 1) {
    if ((data & 0x07) && (data & 0x08)) {
      state.curside = 1;
      bits = data & 0x07;
    } else {
      state.curside = 0;
      bits = data & 0x0F;
    }
  } else {
    bits = data & 0x0F;
    state.curside = (data >> 4) & 1;
    state.density = (data >> 7) & 1;
    if (data & 0x40) {
      trs_event_func f = trs_event_scheduled();
      if (f != nullptr && f != &trs_disk_lostdata) {
        if (z80_state.sched > z80_state.t_count) z80_state.t_count = z80_state.sched;
        trs_do_event();
      }
    }
  }
  static constexpr int drive_of[9] = {-1, 0, 1, 4, 2, 5, 6, 7, 3};
  if (bits == 0) {
    state.status |= ST_NOTREADY;
    return;
  }
  if (bits > 8) {
    trs_disk_unimpl(state.currcommand, "bogus drive select");
    state.status |= ST_NOTREADY;
    return;
  }
  state.curdrive = static_cast<std::uint32_t>(drive_of[bits]);
  state.motor_timeout = z80_state.t_count + static_cast<std::uint64_t>(us_to_t(2000000.0));
  trs_disk_motoroff_interrupt(0);
  if (is_real(cur())) trs_disk_unimpl(state.currcommand, "check for empty on real floppy");
}

int trs_disk_motoroff() {
  if (z80_state.t_count <= state.motor_timeout) return 0;
  state.status |= ST_NOTREADY;
  int t = cmd_type(state.currcommand);
  if ((t == 2 || t == 3) && (state.status & ST_DRQ)) {
    state.bytecount = 0;
    state.status &= static_cast<std::uint8_t>(~(ST_BUSY | ST_DRQ));
    state.status |= ST_NOTREADY | ST_LOSTDATA;
  }
  return 1;
}

int trs_disk_status_read() {
  if (trs_disk_nocontroller) return 0xFF;
  type1_status();
  if (!(state.status & ST_NOTREADY) && z80_state.t_count > state.motor_timeout) {
    state.status |= ST_NOTREADY;
  }
  if ((trs_disk_debug_flags & DISKDEBUG_FDCREG) && state.status != last_status) {
    debug("status_read() => 0x%02x pc 0x%04x\n", state.status, z80_state.pc.word);
    last_status = state.status;
  }
  trs_disk_intrq_interrupt(0);
  return state.status;
}

int trs_disk_track_read() {
  if (trs_disk_debug_flags & DISKDEBUG_FDCREG) {
    debug("track_read() => 0x%02x pc 0x%04x\n", state.track, z80_state.pc.word);
  }
  return state.track;
}

int trs_disk_sector_read() {
  if (trs_disk_debug_flags & DISKDEBUG_FDCREG) {
    debug("sector_read() => 0x%02x pc 0x%04x\n", state.sector, z80_state.pc.word);
  }
  return state.sector;
}

void trs_disk_track_write(int v) {
  if (trs_disk_debug_flags & DISKDEBUG_FDCREG) {
    debug("track_write(0x%02x) pc 0x%04x\n", v & 0xFF, z80_state.pc.word);
  }
  state.track = static_cast<std::uint8_t>(v);
}

void trs_disk_sector_write(int v) {
  if (trs_disk_debug_flags & DISKDEBUG_FDCREG) {
    debug("sector_write(0x%02x) pc 0x%04x\n", v & 0xFF, z80_state.pc.word);
  }
  std::uint8_t b = static_cast<std::uint8_t>(v);
  if (trs_model == 1 && (trs_disk_doubler & 2)) {
    if (b == 0x80) {
      trs_disk_set_controller(DISK_WD1791);
      state.density = 1;
    } else if (b == 0xA0) {
      trs_disk_set_controller(DISK_WD1771);
      state.density = 0;
    }
  }
  state.sector = b;
}

void trs_disk_command_write(int value) {
  std::uint8_t cmd = static_cast<std::uint8_t>(value);
  DiskState& d = cur();
  if (trs_disk_debug_flags & DISKDEBUG_FDCREG) {
    debug("command_write(0x%02x) pc 0x%04x\n", cmd, z80_state.pc.word);
  }
  // A DMK track write the guest cut short is completed first, on the
  // drive it was writing to.
  DiskState& was = bound();
  if (was.emutype == DISK_DMK && (state.currcommand & 0xF0) == 0xF0 &&
      state.format != FORMAT_DONE) {
    if (state.xfer_held && image_writable(was)) {
      dmk_partial_format();
    } else {
      // The image was protected or changed meanwhile: none of it is written.
      was.u.dmk.curtrack = was.u.dmk.curside = -1;
    }
  }
  // Nothing of an earlier track write reaches the new command (a refused
  // Write Track would otherwise end it).
  state.format = FORMAT_DONE;
  if (our_event(trs_event_scheduled())) trs_cancel_event();
  trs_disk_intrq_interrupt(0);
  state.bytecount = 0;
  state.currcommand = cmd;
  state.xfer_drive = static_cast<int>(state.curdrive & 7);
  state.xfer_held = 1;
  state.xfer_offset = 0;
  host_error_this_command = false;
  led();
  if (eg3200 && (cmd & 0xF8) == 0xF8) {
    state.density = cmd & 1;
    return;
  }
  if ((genie3s || (trs_model == 1 && speedup == 6)) && (cmd == 0xFE || cmd == 0xFF)) {
    state.density = cmd == 0xFF ? 1 : 0;
    return;
  }
  switch (cmd & 0xF0) {
    case 0x00:
      if (trs_disk_debug_flags & DISKDEBUG_FDCCMD) {
        debug("restore 0x%02x drv %d\n", cmd, state.curdrive);
      }
      state.last_readadr = -1;
      state.status = ST_BUSY | ST_TRACK0;
      state.track = 0;
      d.phytrack = 0;
      if (is_real(d)) {
        trs_disk_unimpl(cmd, "restore real floppy");
        return;
      }
      type1_end(cmd);
      break;
    case 0x10: {
      if (trs_disk_debug_flags & DISKDEBUG_FDCCMD) {
        debug("seek 0x%02x drv %d ptk %d otk %d ntk %d\n", cmd, state.curdrive, d.phytrack,
              state.track, state.data);
      }
      d.phytrack += state.data - state.track;
      state.track = state.data;
      state.last_readadr = -1;
      if (d.phytrack <= 0) {
        d.phytrack = 0;
        state.status = ST_BUSY | ST_TRACK0;
      } else {
        state.status = ST_BUSY;
      }
      if (is_real(d)) {
        trs_disk_unimpl(cmd, "seek real floppy");
        return;
      }
      type1_end(cmd);
      break;
    }
    case 0x20:
    case 0x30:
    case 0x40:
    case 0x50:
    case 0x60:
    case 0x70:
      if (cmd >= 0x60) {
        state.lastdirection = -1;
      } else if (cmd >= 0x40) {
        state.lastdirection = 1;
      }
      if (trs_disk_debug_flags & DISKDEBUG_FDCCMD) {
        debug("step%s %s 0x%02x drv %d ptk %d otk %d\n", (cmd & 0x10) ? "u" : "",
              state.lastdirection > 0 ? "in" : "out", cmd, state.curdrive, d.phytrack, state.track);
      }
      d.phytrack += state.lastdirection;
      if (cmd & 0x10) state.track = static_cast<std::uint8_t>(state.track + state.lastdirection);
      state.last_readadr = -1;
      if (d.phytrack < 1) {
        d.phytrack = 0;
        state.status = ST_BUSY | ST_TRACK0;
      } else {
        state.status = ST_BUSY;
      }
      if (is_real(d)) {
        trs_disk_unimpl(cmd, "seek real floppy");
        return;
      }
      type1_end(cmd);
      break;
    case 0x80: cmd_read_sector(cmd); break;
    case 0x90:
      state.last_readadr = -1;
      trs_disk_unimpl(cmd, "read multiple");
      break;
    case 0xA0: cmd_write_sector(cmd); break;
    case 0xB0:
      state.last_readadr = -1;
      if (d.writeprot) {
        state.status = ST_WRITEPROT;
      } else {
        trs_disk_unimpl(cmd, "write multiple");
      }
      break;
    case 0xC0: cmd_read_address(cmd); break;
    case 0xD0: cmd_force_interrupt(cmd); break;
    case 0xE0: cmd_read_track(cmd); break;
    default: cmd_write_track(cmd); break;
  }
}

int trs_disk_data_read() {
  DiskState& d = bound();
  led();
  int t = cmd_type(state.currcommand);
  std::uint8_t cmd = state.currcommand;
  if (t == 2 && cmd < 0xA0) {  // read sector
    if (state.bytecount > 0 && (state.status & ST_DRQ)) {
      int c = 0xE5;
      if (d.emutype == DISK_DMK) {
        DMKState& k = d.u.dmk;
        c = dmk_byte(k, k.curbyte);
        k.curbyte += dmk_step(k);
        state.crc = calc_crc(state.crc, static_cast<std::uint8_t>(c));
      } else if (d.emutype == DISK_JV1 || d.emutype == DISK_JV3) {
        c = read_byte(d, state.xfer_offset++);
        if (c < 0) {
          c = 0xE5;
          if (d.emutype == DISK_JV1) state.status &= static_cast<std::uint8_t>(~0x60);
        }
      }
      state.data = static_cast<std::uint8_t>(c);
      if (--state.bytecount <= 0) {
        if (d.emutype == DISK_DMK) {
          DMKState& k = d.u.dmk;
          int step = dmk_step(k);
          state.crc = calc_crc(state.crc, dmk_byte(k, k.curbyte));
          state.crc = calc_crc(state.crc, dmk_byte(k, k.curbyte + step));
          if (state.crc != 0) state.status |= ST_CRCERR;
        }
        transfer_done();
      }
    }
  } else if ((cmd & 0xF0) == 0xC0) {  // read address
    if (state.bytecount > 0 && (state.status & ST_DRQ)) {
      std::uint8_t c = state.data;
      int idx = 6 - state.bytecount;
      if (d.emutype == DISK_DMK) {
        DMKState& k = d.u.dmk;
        c = dmk_byte(k, k.curbyte);
        k.curbyte += dmk_step(k);
      } else if (d.emutype == DISK_JV1 && state.last_readadr >= 0) {
        switch (idx) {
          case 0: c = static_cast<std::uint8_t>(d.phytrack); break;
          case 1: c = 0; break;
          case 2: c = static_cast<std::uint8_t>(jv1_interleave[state.last_readadr % 10]); break;
          case 3: c = 1; break;
          default: c = static_cast<std::uint8_t>(state.crc >> 8); break;
        }
      } else if (d.emutype == DISK_JV3 && state.last_readadr >= 0 &&
                 state.last_readadr < JV3_SECSMAX) {
        const SectorId& s = d.u.jv3.id[d.u.jv3.sorted_id[state.last_readadr]];
        switch (idx) {
          case 0: c = s.track; break;
          case 1: c = (s.flags & 0x10) ? 1 : 0; break;
          case 2: c = s.sector; break;
          case 3: c = static_cast<std::uint8_t>(jv3_used_index(s.flags)); break;
          default: c = static_cast<std::uint8_t>(state.crc >> 8); break;
        }
      }
      state.crc = calc_crc(state.crc, c);
      if ((state.bytecount == 6 && state.controller == DISK_WD1791) ||
          (state.bytecount == 4 && state.controller == DISK_WD1771)) {
        state.sector = c;
      }
      state.data = c;
      if (--state.bytecount <= 0) {
        if (d.emutype == DISK_DMK && state.crc != 0) state.status |= ST_CRCERR;
        transfer_done();
      }
    }
  } else if ((cmd & 0xF0) == 0xE0) {  // read track
    if ((state.status & ST_DRQ) && d.emutype == DISK_DMK) {
      DMKState& k = d.u.dmk;
      if (k.curbyte >= k.tracklen) k.curbyte = DMK_TKHDR;
      state.data = dmk_byte(k, k.curbyte);
      k.curbyte += dmk_step(k);
      state.bytecount -= state.density ? 1 : 2;
      if (state.bytecount <= 0) transfer_done();
    }
  }
  if (trs_disk_debug_flags & DISKDEBUG_FDCREG) {
    debug("data_read() => 0x%02x pc 0x%04x\n", state.data, z80_state.pc.word);
  }
  return state.data;
}

void trs_disk_data_write(int value) {
  std::uint8_t v = static_cast<std::uint8_t>(value);
  DiskState& d = bound();
  if (trs_disk_debug_flags & DISKDEBUG_FDCREG) {
    debug("data_write(0x%02x) pc 0x%04x\n", v, z80_state.pc.word);
  }
  led();
  std::uint8_t cmd = state.currcommand;
  bool writing = ((cmd & 0xE0) == 0xA0 && state.bytecount > 0) ||
                 ((cmd & 0xF0) == 0xF0 && (state.format != FORMAT_DONE || state.bytecount > 0));
  if (writing && !(state.xfer_held && image_writable(d))) {
    refuse_transfer();
  } else if ((cmd & 0xE0) == 0xA0) {  // write sector
    if (state.bytecount > 0) {
      if (d.emutype == DISK_DMK) {
        DMKState& k = d.u.dmk;
        int step = dmk_step(k);
        for (int r = 0; r < step; r++) dmk_store(d, k.curbyte++, v);
        state.crc = calc_crc(state.crc, v);
      } else if (d.emutype == DISK_JV1 || d.emutype == DISK_JV3) {
        write_byte(d, state.xfer_offset++, v);
      }
      if (--state.bytecount <= 0) {
        if (d.emutype == DISK_DMK) {
          DMKState& k = d.u.dmk;
          int step = dmk_step(k);
          std::uint16_t crc = state.crc;
          for (int r = 0; r < step; r++)
            dmk_store(d, k.curbyte++, static_cast<std::uint8_t>(crc >> 8));
          for (int r = 0; r < step; r++) dmk_store(d, k.curbyte++, static_cast<std::uint8_t>(crc));
          // IDs the new data field ran over are gone.
          bool dropped = false;
          int i = k.nextidam / 2;
          while (i < DMK_IDAMS) {
            int e = dmk_idam(k, i);
            if (e == 0 || (e & 0x3FFF) == 0x3FFF || (e & 0x3FFF) >= k.curbyte) break;
            for (int n = i; n < DMK_IDAMS - 1; n++) dmk_set_idam(k, n, dmk_idam(k, n + 1));
            dmk_set_idam(k, DMK_IDAMS - 1, 0);
            dropped = true;
          }
          if (dropped && dmk_writable_track(d)) {
            write_at(d, dmk_track_offset(k, k.curtrack, k.curside), k.buf, DMK_TKHDR);
          }
        }
        transfer_done();
        flush(d);
      }
    }
  } else if ((cmd & 0xF0) == 0xF0) {  // write track
    if (state.format != FORMAT_DONE || state.bytecount > 0) {
      state.bytecount -= state.density ? 1 : 2;
      if (state.bytecount > 0) {
        if (d.emutype == DISK_DMK) {
          format_byte_dmk(v);
        } else {
          format_byte_std(v);
        }
      }
      if (state.bytecount <= 0 && state.format != FORMAT_DONE) {
        if (d.emutype == DISK_DMK) {
          format_end_dmk();
        } else {
          format_end_std();
        }
        state.bytecount = 0;
        trs_disk_drq_interrupt(0);
        state.status &= static_cast<std::uint8_t>(~ST_DRQ);
        cancel_lostdata();
        trs_schedule_event(&trs_disk_done, 0, 64);
      }
    }
  }
  state.data = v;
}

// --- media ------------------------------------------------------------------------------

namespace {

void close_image(DiskState& d) {
  int i = drive_index(d);
  if (i == state.xfer_drive) state.xfer_held = 0;
  io_dir[i] = IO_ANY;
  if (d.file) {
    if (std::fclose(d.file) != 0) host_fault(d, errno);
    d.file = nullptr;
  }
  host_error_shown[i] = false;
}

// Write protection the host file gives: not writable, or (for a program
// that may write anyway, running as root) its owner's write bit cleared.
bool host_protected(std::FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && st.st_uid == geteuid() && !(st.st_mode & S_IWUSR);
}

// Opens an image, read-write when the host file allows it, else read-only
// with writeprot set; nullptr (trs_file_error() says why) when neither.
std::FILE* open_image(const char* name, int& writeprot) {
  writeprot = 0;
  std::FILE* f = trs_fopen_regular(name, "rb+");
  if (f != nullptr && host_protected(f)) {
    std::fclose(f);
    f = nullptr;
  }
  if (f == nullptr) {
    f = trs_fopen_regular(name, "rb");
    writeprot = 1;
  }
  return f;
}

}  // namespace

void trs_disk_insert(int drive, const char* diskname) {
  if (drive < 0 || drive >= NDRIVES || diskname == nullptr) return;
  DiskState& d = disk[drive];
  close_image(d);
  d.emutype = DISK_NONE;
  d.writeprot = 0;
  d.filename[0] = '\0';
  int writeprot = 0;
  d.file = open_image(diskname, writeprot);
  if (d.file == nullptr) {
    error("failed to open disk image '%s': %s", diskname, trs_file_error());
    return;
  }
  d.writeprot = writeprot;
  std::snprintf(d.filename, sizeof d.filename, "%s", diskname);
  int b0 = read_byte(d, 0);
  int type = DISK_JV1;
  if (b0 == 0x00 || b0 == 0xFF) {
    std::uint8_t hdr[16];
    std::size_t n = read_at(d, 0, hdr, sizeof hdr);
    if (n >= 16) {
      int len = hdr[2] | (hdr[3] << 8);
      if (hdr[12] == 0 && hdr[13] == 0 && hdr[14] == 0 && hdr[15] == 0 && len >= 16 &&
          len <= DMK_TRACKLEN_MAX) {
        type = DISK_DMK;
      } else if (hdr[12] == 0x78 && hdr[13] == 0x56 && hdr[14] == 0x34 && hdr[15] == 0x12) {
        error("Real disk specifier file from DMK emulator not supported");
        close_image(d);
        d.writeprot = 0;
        d.filename[0] = '\0';
        return;
      } else if (b0 == 0x00 && hdr[1] == 0xFE) {
        type = DISK_JV1;
      } else {
        type = -1;  // decide by the JV3 write-protect byte
      }
    }
  } else if (b0 >= 0) {
    type = -1;
  }
  if (type == -1) {
    int wp = read_byte(d, 0x21FF);
    type = DISK_JV1;
    if (wp == 0xFF || wp == 0x00) {
      type = DISK_JV3;
      if (wp == 0x00) d.writeprot = 1;
    }
  }
  d.emutype = type;
  if (type == DISK_DMK) {
    std::uint8_t hdr[16];
    if (read_at(d, 0, hdr, sizeof hdr) != sizeof hdr) std::memset(hdr, 0, sizeof hdr);
    if (b0 == 0xFF) d.writeprot = 1;
    DMKState& k = d.u.dmk;
    k.ntracks = hdr[1];
    k.tracklen = hdr[2] | (hdr[3] << 8);
    k.nsides = (hdr[4] & 0x10) ? 1 : 2;
    k.sden = (hdr[4] & 0x40) ? 1 : 0;
    k.ignden = (hdr[4] & 0x80) ? 1 : 0;
    k.curtrack = k.curside = -1;
    k.curbyte = 0;
    k.nextidam = 0;
    if (trs_disk_debug_flags & DISKDEBUG_DMK) {
      debug("DMK drv=%d wp=%d #tk=%d tklen=0x%x nsides=%d sden=%d ignden=%d\n", drive, d.writeprot,
            k.ntracks, k.tracklen, k.nsides, k.sden, k.ignden);
    }
  } else if (type == DISK_JV3) {
    jv3_load(drive);
  }
}

void trs_disk_remove(int drive) {
  if (drive < 0 || drive >= NDRIVES) return;
  DiskState& d = disk[drive];
  close_image(d);
  d.filename[0] = '\0';
  d.emutype = DISK_NONE;
  d.writeprot = 0;
}

const char* trs_disk_getfilename(int unit) {
  return unit >= 0 && unit < NDRIVES ? disk[unit].filename : "";
}

int trs_disk_getdisktype(int unit) {
  return unit >= 0 && unit < NDRIVES ? disk[unit].emutype : DISK_NONE;
}

int trs_disk_getwriteprotect(int unit) {
  return unit >= 0 && unit < NDRIVES ? disk[unit].writeprot : 0;
}

void trs_disk_setsize(int unit, int value) {
  if (unit >= 0 && unit < NDRIVES) disk[unit].inches = value == 8 ? 8 : 5;
}

int trs_disk_getsize(int unit) {
  return unit >= 0 && unit < NDRIVES ? disk[unit].inches : 0;
}

const FDCState& trs_disk_fdc() {
  return state;
}
const DiskState& trs_disk_drive(int unit) {
  return disk[unit & 7];
}

// --- disk sets --------------------------------------------------------------------------

int trs_diskset_save(const char* filename) {
  std::FILE* f = trs_fopen_regular(filename, "w");
  if (f == nullptr) {
    error("failed to save Disk Set '%s': %s", filename, trs_file_error());
    return -1;
  }
  for (int i = 0; i < NDRIVES; i++) std::fprintf(f, "%s\n", disk[i].filename);
  for (int i = 0; i < 4; i++) {
    const char* n = trs_hard_getfilename(i);
    std::fprintf(f, "%s\n", n ? n : "");
  }
  for (int i = 0; i < 8; i++) {
    const char* n = stringy_get_name(i);
    std::fprintf(f, "%s\n", n ? n : "");
  }
  if (std::fclose(f) != 0) {
    error("failed to save Disk Set '%s': %s", filename, std::strerror(errno));
    return -1;
  }
  return 0;
}

namespace {

constexpr int DISKSET_LINES = 8 + 4 + 8;

// One line of a disk set into name, without its end of line. A line no
// file name fills (too long for one, or holding a NUL) makes the file no
// disk set: false, and nothing more of it is read.
bool diskset_line(std::FILE* f, char (&name)[TRS_PATH_MAX]) {
  char line[TRS_PATH_MAX + 1];  // a name and a carriage return
  std::size_t len = 0;
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
    if (c == '\0' || len == sizeof line) return false;
    line[len++] = static_cast<char>(c);
  }
  if (len > 0 && line[len - 1] == '\r') len--;
  if (len >= sizeof name) return false;
  std::memcpy(name, line, len);
  name[len] = '\0';
  return true;
}

}  // namespace

int trs_diskset_load(const char* filename) {
  std::FILE* f = trs_fopen_regular(filename, "r");
  if (f == nullptr) {
    error("failed to load Disk Set '%s': %s", filename, trs_file_error());
    return -1;
  }
  // The whole set is read and checked before any drive changes.
  char names[DISKSET_LINES][TRS_PATH_MAX];
  int lines = 0;
  for (; lines < DISKSET_LINES; lines++) {
    if (std::feof(f)) break;
    if (!diskset_line(f, names[lines])) {
      std::fclose(f);
      error("failed to load Disk Set '%s': line %d is not a file name", filename, lines + 1);
      return -1;
    }
  }
  std::fclose(f);
  for (int line = 0; line < lines; line++) {
    const char* name = names[line];
    if (name[0] == '\0') continue;
    if (line < 8) {
      trs_disk_insert(line, name);
    } else if (line < 12) {
      trs_hard_attach(line - 8, name);
    } else {
      stringy_insert(line - 12, name);
    }
  }
  return 0;
}

// --- state file -------------------------------------------------------------------------

namespace {

void save_fdc(std::FILE* f, const FDCState& s) {
  trs_save_uint8(f, &s.status, 1);
  trs_save_uint8(f, &s.track, 1);
  trs_save_uint8(f, &s.sector, 1);
  trs_save_uint8(f, &s.data, 1);
  trs_save_uint8(f, &s.currcommand, 1);
  trs_save_int(f, &s.lastdirection, 1);
  trs_save_int(f, &s.bytecount, 1);
  trs_save_int(f, &s.format, 1);
  trs_save_int(f, &s.format_bytecount, 1);
  trs_save_int(f, &s.format_sec, 1);
  trs_save_int(f, &s.format_gapcnt, 1);
  trs_save_int(f, s.format_gap, 5);
  trs_save_uint16(f, &s.crc, 1);
  trs_save_uint32(f, &s.curdrive, 1);
  trs_save_int(f, &s.curside, 1);
  trs_save_int(f, &s.density, 1);
  trs_save_uint8(f, &s.controller, 1);
  trs_save_int(f, &s.last_readadr, 1);
  trs_save_uint64(f, &s.motor_timeout, 1);
}

void load_fdc(std::FILE* f, FDCState& s) {
  trs_load_uint8(f, &s.status, 1);
  trs_load_uint8(f, &s.track, 1);
  trs_load_uint8(f, &s.sector, 1);
  trs_load_uint8(f, &s.data, 1);
  trs_load_uint8(f, &s.currcommand, 1);
  trs_load_int(f, &s.lastdirection, 1);
  trs_load_int(f, &s.bytecount, 1);
  trs_load_int(f, &s.format, 1);
  trs_load_int(f, &s.format_bytecount, 1);
  trs_load_int(f, &s.format_sec, 1);
  trs_load_int(f, &s.format_gapcnt, 1);
  trs_load_int(f, s.format_gap, 5);
  trs_load_uint16(f, &s.crc, 1);
  trs_load_uint32(f, &s.curdrive, 1);
  trs_load_int(f, &s.curside, 1);
  trs_load_int(f, &s.density, 1);
  trs_load_uint8(f, &s.controller, 1);
  trs_load_int(f, &s.last_readadr, 1);
  trs_load_uint64(f, &s.motor_timeout, 1);
  // Values a damaged file could carry that would index outside the tables.
  // A file this program wrote passes unchanged.
  s.curdrive &= 7;
  s.curside &= 1;
  s.density &= 1;
  s.lastdirection = std::clamp(s.lastdirection, -1, 1);
  s.bytecount = std::clamp(s.bytecount, -0x10000, 0x10000);
  s.format_bytecount = std::clamp(s.format_bytecount, -0x10000, 0x10000);
  if (s.format < 0 || s.format > FORMAT_DMK_SYNC_C2) s.format = FORMAT_DONE;
}

void sanitize_drive(DiskState& d) {
  if (d.emutype != DISK_JV1 && d.emutype != DISK_JV3 && d.emutype != DISK_DMK &&
      d.emutype != DISK_REAL) {
    d.emutype = DISK_NONE;
  }
  d.phytrack = std::clamp(d.phytrack, 0, 0xFFFF);
  if (d.emutype == DISK_JV3) {
    JV3State& j = d.u.jv3;
    for (int& f : j.free_id) f = std::clamp(f, 0, NO_FREE);
    j.last_used_id = std::clamp(j.last_used_id, -1, JV3_SECSMAX - 1);
    if (j.nblocks != 1 && j.nblocks != 2) j.nblocks = 1;
    for (int& o : j.offset) o = std::clamp(o, 0, 0x7FFF0000);
    bool sane = true;
    for (std::int16_t i : j.sorted_id) sane = sane && i >= 0 && i < JV3_IDS;
    for (auto& t : j.track_start) {
      sane = sane && t[0] >= -1 && t[0] < JV3_IDS && t[1] >= -1 && t[1] < JV3_IDS;
    }
    if (!sane) j.sorted_valid = 0;
  } else if (d.emutype == DISK_DMK) {
    DMKState& k = d.u.dmk;
    k.ntracks = std::clamp(k.ntracks, 0, 255);
    k.tracklen = std::clamp(k.tracklen, 0, DMK_TRACKLEN_MAX);
    if (k.nsides != 1 && k.nsides != 2) k.nsides = 2;
    k.curbyte = std::max(k.curbyte, 0);
    if (k.nextidam < 0 || k.nextidam > DMK_TKHDR || (k.nextidam & 1)) k.nextidam = 0;
  }
}

}  // namespace

void trs_disk_save(std::FILE* file) {
  trs_save_int(file, &trs_disk_nocontroller, 1);
  trs_save_int(file, &trs_disk_doubler, 1);
  trs_save_int(file, &trs_disk_truedam, 1);
  trs_save_int(file, &trs_disk_debug_flags, 1);
  save_fdc(file, state);
  save_fdc(file, other_state);
  for (DiskState& d : disk) {
    int open = d.file ? 1 : 0;
    trs_save_int(file, &d.writeprot, 1);
    trs_save_int(file, &d.phytrack, 1);
    trs_save_int(file, &d.emutype, 1);
    trs_save_int(file, &d.real_step, 1);
    trs_save_int(file, &open, 1);
    trs_save_filename(file, d.filename);
    if (d.emutype == DISK_JV3) {
      JV3State& j = d.u.jv3;
      trs_save_int(file, j.free_id, 4);
      trs_save_int(file, &j.last_used_id, 1);
      trs_save_int(file, &j.nblocks, 1);
      trs_save_int(file, &j.sorted_valid, 1);
      for (const SectorId& s : j.id) {
        trs_save_uint8(file, &s.track, 1);
        trs_save_uint8(file, &s.sector, 1);
        trs_save_uint8(file, &s.flags, 1);
      }
      trs_save_int(file, j.offset, JV3_IDS);
      trs_save_short(file, j.sorted_id, JV3_IDS);
      for (auto& t : j.track_start) trs_save_short(file, t, 2);
    } else if (d.emutype == DISK_REAL) {
      RealState& r = d.u.real;
      trs_save_int(file, &r.rps, 1);
      trs_save_int(file, &r.size_code, 1);
      trs_save_int(file, &r.empty, 1);
      trs_save_int(file, &r.empty_timeout, 1);
      trs_save_uint32(file, &r.fmt_nbytes, 1);
      trs_save_int(file, &r.fmt_fill, 1);
      trs_save_uint8(file, r.buf, 1024);
    } else {
      DMKState& k = d.u.dmk;
      trs_save_int(file, &k.ntracks, 1);
      trs_save_int(file, &k.tracklen, 1);
      trs_save_int(file, &k.nsides, 1);
      trs_save_int(file, &k.sden, 1);
      trs_save_int(file, &k.ignden, 1);
      trs_save_int(file, &k.curtrack, 1);
      trs_save_int(file, &k.curside, 1);
      trs_save_int(file, &k.curbyte, 1);
      trs_save_int(file, &k.nextidam, 1);
      trs_save_uint8(file, k.buf, DMK_TRACKLEN_MAX);
    }
  }
}

void trs_disk_load(std::FILE* file) {
  for (DiskState& d : disk) close_image(d);
  trs_load_int(file, &trs_disk_nocontroller, 1);
  trs_load_int(file, &trs_disk_doubler, 1);
  trs_load_int(file, &trs_disk_truedam, 1);
  trs_load_int(file, &trs_disk_debug_flags, 1);
  load_fdc(file, state);
  load_fdc(file, other_state);
  for (int i = 0; i < NDRIVES; i++) {
    DiskState& d = disk[i];
    int open = 0;
    trs_load_int(file, &d.writeprot, 1);
    trs_load_int(file, &d.phytrack, 1);
    trs_load_int(file, &d.emutype, 1);
    trs_load_int(file, &d.real_step, 1);
    trs_load_int(file, &open, 1);
    trs_load_filename(file, d.filename);
    d.filename[TRS_PATH_MAX - 1] = '\0';
    if (d.emutype == DISK_JV3) {
      JV3State& j = d.u.jv3;
      trs_load_int(file, j.free_id, 4);
      trs_load_int(file, &j.last_used_id, 1);
      trs_load_int(file, &j.nblocks, 1);
      trs_load_int(file, &j.sorted_valid, 1);
      for (SectorId& s : j.id) {
        trs_load_uint8(file, &s.track, 1);
        trs_load_uint8(file, &s.sector, 1);
        trs_load_uint8(file, &s.flags, 1);
      }
      trs_load_int(file, j.offset, JV3_IDS);
      trs_load_short(file, j.sorted_id, JV3_IDS);
      for (auto& t : j.track_start) trs_load_short(file, t, 2);
    } else if (d.emutype == DISK_REAL) {
      RealState& r = d.u.real;
      trs_load_int(file, &r.rps, 1);
      trs_load_int(file, &r.size_code, 1);
      trs_load_int(file, &r.empty, 1);
      trs_load_int(file, &r.empty_timeout, 1);
      trs_load_uint32(file, &r.fmt_nbytes, 1);
      trs_load_int(file, &r.fmt_fill, 1);
      trs_load_uint8(file, r.buf, 1024);
    } else {
      DMKState& k = d.u.dmk;
      trs_load_int(file, &k.ntracks, 1);
      trs_load_int(file, &k.tracklen, 1);
      trs_load_int(file, &k.nsides, 1);
      trs_load_int(file, &k.sden, 1);
      trs_load_int(file, &k.ignden, 1);
      trs_load_int(file, &k.curtrack, 1);
      trs_load_int(file, &k.curside, 1);
      trs_load_int(file, &k.curbyte, 1);
      trs_load_int(file, &k.nextidam, 1);
      trs_load_uint8(file, k.buf, DMK_TRACKLEN_MAX);
    }
    sanitize_drive(d);
    if (open && d.filename[0]) {
      d.file = std::fopen(d.filename, "rb+");
      if (d.file == nullptr) {
        d.file = std::fopen(d.filename, "rb");
        if (d.file) d.writeprot = 1;
      }
      if (d.file == nullptr) {
        error("failed to load disk%d: '%s': %s", i, d.filename, std::strerror(errno));
        d.emutype = DISK_NONE;
        d.writeprot = 0;
        d.filename[0] = '\0';
      }
    }
    if (d.file == nullptr) d.emutype = DISK_NONE;
  }
}

// --- debugger ---------------------------------------------------------------------------

void trs_disk_debug() {
  std::printf("Floppy disk controller state:\n");
  std::printf("  status 0x%02x, track %d (0x%02x), sector %d (0x%02x), data 0x%02x\n", state.status,
              state.track, state.track, state.sector, state.sector, state.data);
  std::printf("  currcommand 0x%02x, bytecount left %d, last step direction %d\n",
              state.currcommand, state.bytecount, state.lastdirection);
  std::printf("  curdrive %d, curside %d, density %d, controller %s\n", state.curdrive,
              state.curside, state.density,
              state.controller == DISK_WD1771 ? "WD1771" : "WD1791/93");
  long remain = state.motor_timeout > z80_state.t_count
                    ? static_cast<long>(state.motor_timeout - z80_state.t_count)
                    : 0;
  std::printf("  crc state 0x%04x, last_readadr %d, motor timeout %ld\n", state.crc,
              state.last_readadr, remain);
  std::printf("  last (non-DMK) format gaps %d %d %d %d %d\n", state.format_gap[0],
              state.format_gap[1], state.format_gap[2], state.format_gap[3], state.format_gap[4]);
  std::printf("  debug flags: %#x\n", trs_disk_debug_flags);
  for (int i = 0; i < NDRIVES; i++) {
    const DiskState& d = disk[i];
    std::printf("Drive %d state: writeprot %d, phytrack %d (0x%02x), inches %d, step %d, type ", i,
                d.writeprot, d.phytrack, d.phytrack & 0xFF, d.inches, d.real_step);
    switch (d.emutype) {
      case DISK_NONE: std::printf("EMPTY\n"); break;
      case DISK_JV1: std::printf("JV1\n"); break;
      case DISK_JV3:
        std::printf("JV3\n");
        std::printf("  last used id %d, id blocks %d\n", d.u.jv3.last_used_id, d.u.jv3.nblocks);
        break;
      case DISK_DMK:
        std::printf("DMK\n");
        std::printf("  ntracks %d (0x%02x), tracklen 0x%04x, nsides %d, sden %d, ignden %d\n",
                    d.u.dmk.ntracks, d.u.dmk.ntracks, d.u.dmk.tracklen, d.u.dmk.nsides,
                    d.u.dmk.sden, d.u.dmk.ignden);
        std::printf("  buffered track %d, side %d, curbyte %d, nextidam %d\n", d.u.dmk.curtrack,
                    d.u.dmk.curside, d.u.dmk.curbyte, d.u.dmk.nextidam);
        break;
      case DISK_REAL:
        std::printf("REAL\n");
        std::printf("  rpm %d, empty %d, last size code %d, last fmt fill 0x%02x\n",
                    d.u.real.rps * 60, d.u.real.empty, d.u.real.size_code, d.u.real.fmt_fill);
        break;
      default: std::printf("UNKNOWN\n"); break;
    }
  }
}
