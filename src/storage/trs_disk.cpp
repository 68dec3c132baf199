// Floppy disk controller: WD1771 and WD1791/93 with the Model I density
// doublers and eight drives; the image formats (JV1, JV3, DMK) are reached
// through their tables (trs_disk_format.h). Also the media, disk sets and
// the controller's part of the state file.
//
// Timing is in Z80 T-states; n microseconds are n * clockMHz T-states.
// Every byte the guest writes goes to the image at once and the image is
// flushed at the end of each command; nothing else in a mounted file is
// ever rewritten.
#include "storage/trs_disk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/trs_file.h"
#include "core/trs_interrupt.h"
#include "display/trs_screen.h"
#include "state/trs_state_save.h"
#include "storage/trs_disk_format.h"
#include "storage/trs_disk_ibm.h"
#include "storage/trs_disk_jv1.h"
#include "storage/trs_hard.h"
#include "storage/trs_stringy.h"

// Guest writes to the select, track, sector, data and command registers work on one controller
// state, and a scheduled event carries most commands from start to end. A command write drops the
// pending event of an earlier command, ties the transfer to the selected drive, then either raises
// DRQ or schedules the completion. The data register moves bytes through the drive's format table
// while the byte count lasts; at zero, the done event clears busy and raises the interrupt. A
// separate timer ends a transfer the guest leaves unfinished. Image access goes through positioned
// read and write helpers that report host errors in the status register.
int trs_disk_doubler = 3;
// Nonzero makes write_dam use F8 for the deleted data mark in single density; zero substitutes FA
// there. Double density uses F8 either way.
int trs_disk_truedam = 0;
// While set, status reads return FF and do nothing else. trs_disk_init works the value out again
// at each reset.
int trs_disk_nocontroller = 0;
int trs_disk_debug_flags = 0;

namespace {

FDCState state;
// Registers of the controller chip that is not switched in. Just status, track, sector, data and
// step direction are exchanged with state; drive, side, density and transfer counters are shared
// by both chips.
FDCState other_state;
DiskState disk[NDRIVES];

// Drives are 5-inch until the size setting says otherwise.
[[maybe_unused]] const bool sizes_set = [] {
  // Static storage starts at zero, which is no valid size, so the initialiser runs this loop for
  // its side effect.
  for (DiskState& d : disk) d.inches = 5;
  return true;
}();

// A register value is 0 to 255, so -1 never matches and the first value is always traced.
int old_data = -1;     // last select value traced
int last_status = -1;  // last status value traced

// --- small helpers ---------------------------------------------------------

int cmd_type(std::uint8_t cmd) {
  // Sorts by numeric range, with D0-DF taken out of the type 3 range: 0x1C gives 1, 0xA8 gives 2,
  // 0xD8 gives 4, and 0xC4 or 0xE4 gives 3.
  if (cmd < 0x80) return 1;
  if (cmd < 0xC0) return 2;
  if ((cmd & 0xF0) == 0xD0) return 4;
  return 3;
}

// The drive selected now. Data transfers use bound() instead, because the guest may select another
// drive while one is running.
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
  // The size picks the period: at 2 MHz a 5-inch turn is 200000 * 2 = 400000 T-states. The floor
  // of 1 keeps angle() from dividing by zero.
  std::int64_t p = trs_disk_us_to_t(d.inches == 8 ? us8 : us5);
  return p > 0 ? static_cast<std::uint64_t>(p) : 1;
}

// Position within the turn, from 0 up to but not including 1, taken straight from the CPU's
// T-state counter, so drives of one size turn in step. At 2 MHz, count 500000 leaves 100000 of
// 400000, which is 0.25.
double angle(const DiskState& d) {
  std::uint64_t p = period(d);
  return static_cast<double>(z80_state.t_count % p) / static_cast<double>(p);
}

// Pointer subtraction, so d has to be an element of disk[] and not a copy.
int drive_index(const DiskState& d) {
  return static_cast<int>(&d - disk);
}

// The drive of the transfer in progress (see FDCState::xfer_drive).
DiskState& bound() {
  // Set by the command write and not by the drive select, so bytes keep going to the image the
  // command started on.
  return disk[state.xfer_drive & 7];
}

// --- image formats -------------------------------------------------------------------

// Drives without an image format (empty, or a host floppy, which is
// recognised and refused): nothing is found, reads give E5, writes go
// nowhere, and a track write is read as an IBM layout that nothing keeps.
int none_find(FDCState&, DiskState&, int, int) {
  return -1;
}
int none_read_sector(FDCState&, DiskState&, int, bool) {
  return -1;
}
bool none_write_sector(FDCState&, DiskState&, int, std::uint8_t, bool) {
  return true;
}
std::uint8_t none_read_byte(FDCState&, DiskState&, bool) {
  return 0xE5;
}
void none_write_byte(FDCState&, DiskState&, std::uint8_t, bool) {}
double none_read_address(FDCState&, DiskState&, double) {
  return -1;
}
std::uint8_t none_id_byte(FDCState&, DiskState&, int, std::uint8_t c) {
  return c;
}
void none_format_byte(FDCState& f, DiskState& d, std::uint8_t c) {
  trs_disk_ibm_byte<nullptr>(f, d, c);
}
void none_format_end(FDCState& f, DiskState& d) {
  trs_disk_ibm_end(f, d, nullptr);
}

// Members left out here are null. Callers test optional ones such as cut_short, read_track and
// format_start before calling them.
constexpr DiskFormat no_format = {
    .name = "",
    .emutype = DISK_NONE,
    .tracks = 0,
    .recorded_crc = false,
    .mount = nullptr,
    .find = none_find,
    .read_sector = none_read_sector,
    .write_sector = none_write_sector,
    .read_byte = none_read_byte,
    .write_byte = none_write_byte,
    .read_address = none_read_address,
    .id_byte = none_id_byte,
    .format_byte = none_format_byte,
    .format_end = none_format_end,
};

// In the order in which a new image is recognised; a file none of them
// claims is JV1.
const DiskFormat* const formats[] = {&trs_disk_dmk, &trs_disk_jv1, &trs_disk_jv3};

// The format of a drive's image (none for an empty drive or a host floppy,
// and for a type no format has), looked up once per command and data byte.
const DiskFormat* format_of_type(int emutype) {
  switch (emutype) {
    case DISK_JV1: return &trs_disk_jv1;
    case DISK_JV3: return &trs_disk_jv3;
    case DISK_DMK: return &trs_disk_dmk;
    default: return nullptr;
  }
}

// Gives a usable table for whatever type the drive holds, so callers can call the required members
// without a null test.
const DiskFormat& format(const DiskState& d) {
  const DiskFormat* f = format_of_type(d.emutype);
  return f ? *f : no_format;
}

// --- image access ----------------------------------------------------------------------

// The host refused a write: the guest sees a write fault and the user is
// told once, until a later command on that drive writes without error.
bool host_error_shown[NDRIVES];
// Cleared by each command write. It stops a successful flush at the end of a command from
// re-arming the message when an earlier write of that same command failed.
bool host_error_this_command;

// Only the status bit and the message are handled here; the command goes on and ends by its usual
// path. An err of 0 is reported as EIO, since some stdio failures leave errno unset.
void host_fault(DiskState& d, int err) {
  state.status |= ST_WRITEFLT;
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
// Starts as IO_ANY, which matches neither direction, so the first access to a stream always seeks.
int io_dir[NDRIVES];

bool position(DiskState& d, long pos, int dir) {
  if (pos < 0) {
    errno = EINVAL;
    return false;
  }
  int i = drive_index(d);
  // Consecutive bytes in one direction take this path, which spares a seek for every byte of a
  // sector.
  if (io_dir[i] == dir && std::ftell(d.file) == pos) return true;
  // Forgotten before the seek, so that a failed seek cannot leave a direction that lets the next
  // access skip its own.
  io_dir[i] = IO_ANY;
  if (std::fseek(d.file, pos, SEEK_SET) != 0) return false;
  io_dir[i] = dir;
  return true;
}

bool image_writable(const DiskState& d) {
  return d.file != nullptr && !d.writeprot;
}

// Events of ours that a new command makes stale.
bool our_event(trs_event_func f) {
  // Events that belong to other devices or purposes are left alone by callers that test this
  // first.
  return f == &trs_disk_done || f == &trs_disk_lostdata || f == &trs_disk_firstdrq ||
         f == &trs_disk_intrq_interrupt;
}

void cancel_lostdata() {
  // Tested first so that some other pending event is not cancelled by mistake.
  if (trs_event_scheduled() == &trs_disk_lostdata) trs_cancel_event();
}

}  // namespace

std::int64_t trs_disk_us_to_t(double us) {
  // The fraction is cut off: half a second at 2 MHz is 500000 * 2 = 1000000 T-states.
  return static_cast<std::int64_t>(us * static_cast<double>(z80_state.clockMHz));
}

int trs_disk_track_bytes(const DiskState& d) {
  // Capacity of one turn in double density: 250000 bits/s for 0.2 s is 50000 bits, or 6250 bytes;
  // an 8-inch disk at 500000 bits/s for a sixth of a second gives 10416. Single density uses the
  // same count but takes two off per byte.
  return d.inches == 8 ? 10416 : 6250;
}

double trs_disk_revolution_us(const DiskState& d) {
  return d.inches == 8 ? 166667.0 : 200000.0;
}

// Returns false with the reason already in the status register: write protect for a closed or
// protected image, write fault for a host error. Success may mean just that stdio has buffered the
// bytes, so a full disk can first show up in trs_disk_flush.
bool trs_disk_write_at(DiskState& d, long pos, const std::uint8_t* p, std::size_t n) {
  if (!image_writable(d)) {
    state.status |= ST_WRITEPROT;
    return false;
  }
  if (!position(d, pos, IO_WRITE) || std::fwrite(p, 1, n, d.file) != n) {
    host_fault(d, errno);
    // After a short write the stream's position is not known, so the next access has to seek.
    io_dir[drive_index(d)] = IO_ANY;
    return false;
  }
  return true;
}

bool trs_disk_write_byte_at(DiskState& d, long pos, std::uint8_t b) {
  return trs_disk_write_at(d, pos, &b, 1);
}

// Returns the number of bytes got, which is short at the end of the file and 0 for a closed image
// or a bad position. The caller has to check it, since the rest of p is not filled.
std::size_t trs_disk_read_at(DiskState& d, long pos, std::uint8_t* p, std::size_t n) {
  if (d.file == nullptr || !position(d, pos, IO_READ)) return 0;
  std::size_t got = std::fread(p, 1, n, d.file);
  if (got < n) {
    // Reading past the end is normal for a short image, so the end-of-file mark is cleared and the
    // next access seeks afresh.
    std::clearerr(d.file);
    io_dir[drive_index(d)] = IO_ANY;
  }
  return got;
}

// The result is 0 to 255, or -1 when no byte lies there; keep it in an int, or FF and -1 become
// the same.
int trs_disk_read_byte_at(DiskState& d, long pos) {
  std::uint8_t b;
  return trs_disk_read_at(d, pos, &b, 1) == 1 ? b : -1;
}

void trs_disk_flush(DiskState& d) {
  if (d.file == nullptr) return;
  if (std::fflush(d.file) != 0) {
    host_fault(d, errno);
  } else if (!host_error_this_command) {
    // A clean flush re-arms the message for the drive, so a later failure is reported again.
    host_error_shown[drive_index(d)] = false;
  }
}

void trs_disk_truncate(DiskState& d, long end) {
  if (!image_writable(d)) {
    state.status |= ST_WRITEPROT;
    return;
  }
  // Buffered bytes must reach the file before it is cut through its descriptor; flushed
  // afterwards, they could make it grow again.
  trs_disk_flush(d);
  io_dir[drive_index(d)] = IO_ANY;
  if (ftruncate(fileno(d.file), end) != 0) host_fault(d, errno);
}

// Ends a command that is not emulated: three error bits are set together, and the cleared count
// and format state make later data register accesses move nothing. The done event is due at once,
// so the guest still gets its interrupt.
void trs_disk_unimpl(std::uint8_t cmd, const char* msg) {
  state.status = ST_NOTREADY | ST_WRITEFLT | ST_NOTFOUND;
  state.format_bytecount = 0;
  state.bytecount = 0;
  state.format = FORMAT_DONE;
  trs_disk_drq_interrupt(0);
  trs_schedule_event(&trs_disk_done, 0, 0);
  error("trs_disk_command(0x%02x) not implemented - %s", cmd, msg);
}

namespace {

// --- ID search ----------------------------------------------------------------

int search(int sector, int side) {
  // Returns the format's own id for the sector, or -1 with the not-found bit set. The id has
  // meaning only to the format that gave it and is handed back to that format's read_sector or
  // write_sector.
  DiskState& d = cur();
  int id = -1;
  if (d.file != nullptr && d.emutype != DISK_NONE) id = format(d).find(state, d, sector, side);
  if (id < 0) state.status |= ST_NOTFOUND;
  return id;
}

void verify() {
  // The id is thrown away; the result of a verify is the not-found bit that search() may set.
  if (!is_real(cur())) search(-1, -1);
}

// --- status rules ---------------------------------------------------------------

void type1_status() {
  // Several status bits mean different things by command type: index and DRQ share one, as do
  // track 0 and lost data. Recomputing them during a read or write would therefore destroy
  // transfer status, so this acts only after type 1 and type 4 commands.
  int t = cmd_type(state.currcommand);
  if (t != 1 && t != 4) return;
  DiskState& d = cur();
  if (d.file == nullptr || (is_real(d) && d.u.real.empty)) {
    // An empty drive shows a constant index signal, and its write-protect bit is left as it was.
    state.status |= ST_INDEX;
  } else {
    // The index pulse lasts one hundredth of a turn, 2 ms of the 200 ms of a 5-inch disk.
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
  // Error bits gathered so far survive, because the done event clears busy and adds none of its
  // own. The lost-data timer is cancelled before the done event is scheduled, so a finished
  // transfer cannot be timed out.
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
  // A track being formatted in a buffer is dropped.
  const DiskFormat& fmt = format(d);
  if (fmt.cut_short) fmt.cut_short(state, d, false);
  // With the format state at rest and the count cleared in transfer_done, the next data write no
  // longer counts as part of a transfer.
  state.format = FORMAT_DONE;
  transfer_done();
}

// One half-second limit covers the whole transfer: it is armed when DRQ first rises and not again
// for each byte. The command code goes along so that the event can tell whether its command is
// still the current one.
void arm_lostdata() {
  trs_schedule_event(&trs_disk_lostdata, state.currcommand,
                     static_cast<int>(trs_disk_us_to_t(500000.0)));
}

// --- commands -------------------------------------------------------------------------

void type1_end(std::uint8_t cmd) {
  // Bit 2 asks for a verify. The search runs at once, but busy hides its result until the done
  // event, a fixed 2000 T-states later whatever distance the head moved.
  if (cmd & 0x04) verify();
  trs_schedule_event(&trs_disk_done, 0, 2000);
}

// The end of a Seek or Step: the head stops at track 0.
void head_moved(DiskState& d, std::uint8_t cmd) {
  // The ID last returned by Read Address belonged to the old track, so the next one starts afresh.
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
}

// The start of Read and Write Sector: the side to compare (WD179x, -1:
// none), whether the WD1771's sector length is the non-IBM one, and the
// trace. False when the command is over already (a host floppy).
bool start_sector(std::uint8_t cmd, bool write, int& side, bool& non_ibm) {
  // Bits 1 and 3 depend on the chip. The WD1771 reads bit 3 as the IBM length flag, so 0x80 is
  // non-IBM and 0x88 is IBM. The WD179x compares sides when bit 1 is set and takes the side from
  // bit 3: 0x82 gives 0, 0x8A gives 1, and 0x88 leaves -1.
  state.status = 0;
  state.last_readadr = -1;
  side = -1;
  non_ibm = false;
  if (state.controller == DISK_WD1771) {
    non_ibm = !(cmd & 0x08);
  } else if (cmd & 0x02) {
    side = (cmd >> 3) & 1;
  }
  const char* what = write ? "write" : "read";
  if (trs_disk_debug_flags & DISKDEBUG_FDCCMD) {
    debug("%s 0x%02x drv %d sid %d ptk %d tk %d sec %d %sden\n", what, cmd, state.curdrive,
          state.curside, cur().phytrack, state.track, state.sector, state.density ? "d" : "s");
  }
  if (trs_disk_debug_flags & DISKDEBUG_VTOS3) {
    if (non_ibm) {
      debug("non-IBM %s drv 0x%02x, sid %d, trk 0x%02x, sec 0x%02x\n",
            write ? "write" : "read:", state.curdrive, state.curside, state.track, state.sector);
    } else if (state.controller == DISK_WD1771 && state.sector >= 0x7C) {
      debug("IBM %s: drv 0x%02x, sid %d, trk 0x%02x, sec 0x%02x\n", what, state.curdrive,
            state.curside, state.track, state.sector);
    }
  }
  if (!is_real(cur())) return true;
  if (write) {
    trs_disk_unimpl(cmd, non_ibm ? "non-IBM write on real floppy" : "write real floppy");
  } else {
    trs_disk_unimpl(cmd, non_ibm ? "non-IBM read on real floppy" : "read real floppy");
  }
  return false;
}

// The ID of a Read or Write Sector: -1 when it is not found (the command
// then ends a little later).
int find_sector(int side) {
  // On failure the whole ending is arranged here: busy now, with not-found already set by
  // search(), and the done event after 512 T-states. Callers simply return.
  int id = search(state.sector, side);
  if (id < 0) {
    state.status |= ST_BUSY;
    trs_schedule_event(&trs_disk_done, 0, 512);
  }
  return id;
}

void cmd_read_sector(std::uint8_t cmd) {
  DiskState& d = cur();
  int side;
  bool non_ibm;
  if (!start_sector(cmd, false, side, non_ibm)) return;
  int id = find_sector(side);
  if (id < 0) return;
  // The format positions itself on the data field and sets the byte count, which was cleared by
  // the command write and is not set here. A result of 0 or more holds status bits, passed to the
  // first-DRQ event.
  int bits = format(d).read_sector(state, d, id, non_ibm);
  if (bits < 0) {  // an ID without its data field
    state.status |= ST_BUSY;
    state.bytecount = 0;
    // The not-found bit travels with the event, so it appears as busy drops and not before.
    trs_schedule_event(&trs_disk_done, ST_NOTFOUND, 512);
    return;
  }
  state.status |= ST_BUSY;
  trs_schedule_event(&trs_disk_firstdrq, bits, 64);
}

// Chooses the data address mark from the low command bits: two of them on the WD1771, one on the
// WD179x. For example 0xA9 on the WD1771 gives FA, and 0xA1 on a WD179x in double density gives
// F8.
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
  int side;
  bool non_ibm;
  if (!start_sector(cmd, true, side, non_ibm)) return;
  // Tested before the ID search, so a protected disk reports write protect alone and not a missing
  // sector.
  if (d.writeprot) {
    state.status = ST_WRITEPROT;
    return;
  }
  int id = find_sector(side);
  if (id < 0) return;
  // On false the command stops with whatever status the format has left.
  if (!format(d).write_sector(state, d, id, write_dam(cmd), non_ibm)) return;
  // DRQ rises at once, since the guest has to supply the first byte. A read waits for the
  // first-DRQ event instead.
  state.status = ST_BUSY | ST_DRQ;
  trs_disk_drq_interrupt(1);
  arm_lostdata();
}

void cmd_read_address(std::uint8_t cmd) {
  DiskState& d = cur();
  state.data = 0;
  // The CRC covers the address mark too, and in double density the three A1 sync bytes before it.
  // Starting from their precomputed value means that just the six bytes the guest reads have to be
  // added.
  state.crc = state.density ? CRC_A1A1A1FE : CRC_FE;
  if (trs_disk_debug_flags & DISKDEBUG_FDCCMD) {
    debug("readadr 0x%02x drv %d sid %d ptk %d tk %d last %d %sden\n", cmd, state.curdrive,
          state.curside, d.phytrack, state.track, state.last_readadr, state.density ? "d" : "s");
  }
  if (is_real(d)) {
    trs_disk_unimpl(cmd, "read address on real floppy");
    return;
  }
  double us = -1;
  // The format gets the disk's present angle and returns the microseconds until the next ID passes
  // the head; a negative result means the track has none.
  if (d.file != nullptr && d.emutype != DISK_NONE) us = format(d).read_address(state, d, angle(d));
  if (us >= 0) {
    state.status = ST_BUSY;
    // Track, side, sector, length code and two CRC bytes.
    state.bytecount = 6;
    trs_schedule_event(&trs_disk_firstdrq, 0, static_cast<int>(trs_disk_us_to_t(us)));
  } else {
    state.last_readadr = -1;
    state.status = ST_BUSY;
    state.bytecount = 0;
    // Without an ID the search lasts one second, which is five turns of a 5-inch disk.
    trs_schedule_event(&trs_disk_done, ST_NOTFOUND, static_cast<int>(trs_disk_us_to_t(1000000.0)));
  }
}

// The start of Read and Write Track: the trace, and false when the command
// is over already (no image, or a host floppy).
bool start_track(std::uint8_t cmd, bool write) {
  DiskState& d = cur();
  if (trs_disk_debug_flags & DISKDEBUG_FDCCMD) {
    debug("%s 0x%02x drv %d sid %d ptk %d tk %d %sden\n", write ? "writetrk" : "readtrk", cmd,
          state.curdrive, state.curside, d.phytrack, state.track, state.density ? "d" : "s");
  }
  if (d.file == nullptr || d.emutype == DISK_NONE) {
    // With no disk no index hole comes round, so the command stays busy and no end event is
    // scheduled; a new command takes over from it.
    state.status = ST_BUSY;
    state.bytecount = 0;
    return false;
  }
  if (!is_real(d)) return true;
  if (write) {
    d.u.real.size_code = -1;
    d.u.real.fmt_nbytes = 0;
    trs_disk_unimpl(cmd, "write track on real floppy");
  } else {
    trs_disk_unimpl(cmd, "read track on real floppy");
  }
  return false;
}

void cmd_read_track(std::uint8_t cmd) {
  DiskState& d = cur();
  state.last_readadr = -1;
  if (!start_track(cmd, false)) return;
  const DiskFormat& fmt = format(d);
  // read_track is optional in the table, and a format without it has the command refused as not
  // implemented.
  if (fmt.read_track == nullptr) {
    trs_disk_unimpl(cmd, "read track");
    return;
  }
  fmt.read_track(state, d);
  state.status = ST_BUSY | ST_DRQ;
  // Counted in double-density bytes; trs_disk_data_read takes two off per byte in single density.
  state.bytecount = trs_disk_track_bytes(d);
  trs_disk_drq_interrupt(1);
  arm_lostdata();
}

void cmd_write_track(std::uint8_t cmd) {
  DiskState& d = cur();
  state.last_readadr = -1;
  if (trs_model == 1 && (cmd == 0xFE || cmd == 0xFF)) {
    // On the Model I, FE and FF switch the density and write no track. Posing as a finished Force
    // Interrupt keeps the data register from treating later bytes as track data and lets status
    // reads show type 1 bits.
    state.currcommand = 0xD0;
    if (trs_disk_doubler & 1) {
      // The command byte itself becomes the controller number, so this depends on the DISK_WD
      // constants having the same values as the two commands.
      trs_disk_set_controller(cmd);
      state.density = state.controller == DISK_WD1791 ? 1 : 0;
    }
    return;
  }
  if (!start_track(cmd, true)) return;
  if (d.writeprot) {
    state.status = ST_WRITEPROT;
    return;
  }
  const DiskFormat& fmt = format(d);
  if (d.phytrack >= fmt.tracks) {
    // No track of the image lies here: refused as a track without an ID,
    // before anything is written.
    state.status = ST_BUSY;
    trs_schedule_event(&trs_disk_done, ST_NOTFOUND, 512);
    return;
  }
  // Cleared before format_start, and busy and DRQ are added with |= afterwards, so an error bit
  // the format sets while preparing is kept.
  state.status = 0;
  if (fmt.format_start) fmt.format_start(state, d);
  state.status |= ST_BUSY | ST_DRQ;
  trs_disk_drq_interrupt(1);
  arm_lostdata();
  state.bytecount = trs_disk_track_bytes(d);
  state.format = FORMAT_LEADIN;
  state.format_gapcnt = 0;
  state.crc = 0xFFFF;
}

void cmd_force_interrupt(std::uint8_t cmd) {
  if (trs_disk_debug_flags & DISKDEBUG_FDCCMD) debug("forceint 0x%02x\n", cmd);
  if (our_event(trs_event_scheduled())) trs_cancel_event();
  // Busy and old errors go, then type1_status rebuilds the rest; it can do so because currcommand
  // is already the D0-DF command.
  state.status = 0;
  type1_status();
  // The low three bits ask for an interrupt on a condition, which is not emulated. Without them
  // bit 3 decides: D0 leaves the interrupt line low and D8 raises it at once.
  if ((cmd & 0x07) == 0) {
    trs_disk_intrq_interrupt((cmd & 0x08) ? 1 : 0);
  } else {
    trs_disk_unimpl(cmd, "force interrupt with condition");
  }
}

}  // namespace

// --- events ---------------------------------------------------------------------------

void trs_disk_done(int bits) {
  // Common end of commands. The bits argument adds errors that had to stay hidden while busy was
  // set; 0 keeps the status as gathered.
  state.status &= static_cast<std::uint8_t>(~ST_BUSY);
  state.status |= static_cast<std::uint8_t>(bits);
  trs_disk_intrq_interrupt(1);
}

void trs_disk_firstdrq(int bits) {
  // The bits argument is what the format's read_sector returned, made visible together with the
  // first DRQ. The lost-data limit starts here and not at the command, so search time does not
  // count against the guest.
  state.status |= static_cast<std::uint8_t>(ST_DRQ | bits);
  trs_disk_drq_interrupt(1);
  arm_lostdata();
}

void trs_disk_lostdata(int cmd) {
  // A timer from a command that has since been replaced must not end the new one.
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
    // Power-on returns the heads to track 0 but keeps mounted images; names and types are cleared
    // for drives without a file. A plain reset leaves the head positions alone.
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
  // Outside Model 5, an empty drive 0 at reset makes the machine appear to have no controller.
  // trs_disk_insert does not change the flag, so mounting a disk there later has no effect on it
  // until the next reset.
  trs_disk_nocontroller = (trs_model != 5 && disk[0].file == nullptr) ? 1 : 0;
}

void trs_disk_set_controller(int c) {
  // Needed because the exchange below is symmetric: a second switch to the same chip would bring
  // back the other chip's registers.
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
  // These machines use bit 4 for the side, which leaves all four low bits to select drives.
  if (eg3200_mode() || genie3s || (trs_model == 1 && speedup == KIT_TCS)) {
    bits = data & 0x0F;
    state.curside = (data >> 4) & 1;
  } else if (trs_model == 1) {
    // Bit 3 has two uses on the Model I: along with another drive bit it selects side 1, and alone
    // it selects the fourth drive. So 0x09 is drive 0, side 1, and 0x08 is drive 3, side 0.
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
    // Bit 6 makes the CPU wait for the controller. The clock jumps forward to the pending event,
    // which runs at once. The lost-data timer is exempt: it is pending while DRQ is already up,
    // and running it would end the transfer the guest is about to serve.
    if (data & 0x40) {
      trs_event_func f = trs_event_scheduled();
      if (f != nullptr && f != &trs_disk_lostdata) {
        if (z80_state.sched > z80_state.t_count) z80_state.t_count = z80_state.sched;
        trs_do_event();
      }
    }
  }
  // Single bits 1, 2, 4 and 8 select drives 0 to 3; the combinations 3, 5, 6 and 7 reach drives 4
  // to 7.
  static constexpr int drive_of[9] = {-1, 0, 1, 4, 2, 5, 6, 7, 3};
  // Deselecting leaves curdrive and the motor timeout as they were.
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
  // Each select keeps the motor running for two more seconds of emulated time.
  state.motor_timeout = z80_state.t_count + static_cast<std::uint64_t>(trs_disk_us_to_t(2000000.0));
  trs_disk_motoroff_interrupt(0);
  if (is_real(cur())) trs_disk_unimpl(state.currcommand, "check for empty on real floppy");
}

int trs_disk_motoroff() {
  // 0 means the motor is still within its time and has to be checked again later; 1 means it has
  // stopped.
  if (z80_state.t_count <= state.motor_timeout) return 0;
  state.status |= ST_NOTREADY;
  int t = cmd_type(state.currcommand);
  // A transfer still waiting for the guest when the motor stops is ended as lost data.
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
  // Reading the status acknowledges the interrupt, so a polling guest also clears it.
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
  // Bit 1 of the doubler setting enables switching by sector number: 0x80 picks the WD1791 and
  // double density, 0xA0 the WD1771 and single density.
  if (trs_model == 1 && (trs_disk_doubler & 2)) {
    if (b == 0x80) {
      trs_disk_set_controller(DISK_WD1791);
      state.density = 1;
    } else if (b == 0xA0) {
      trs_disk_set_controller(DISK_WD1771);
      state.density = 0;
    }
  }
  // Stored after a possible switch, so the value lands in the register of the chip now active and
  // is not swapped away.
  state.sector = b;
}

void trs_disk_command_write(int value) {
  std::uint8_t cmd = static_cast<std::uint8_t>(value);
  DiskState& d = cur();
  if (trs_disk_debug_flags & DISKDEBUG_FDCREG) {
    debug("command_write(0x%02x) pc 0x%04x\n", cmd, z80_state.pc.word);
  }
  // A track write the guest cut short is completed first, on the drive it
  // was writing to, unless the image was protected or changed meanwhile.
  DiskState& was = bound();
  const DiskFormat& fmt = format(was);
  // Has to run before currcommand and the xfer fields are overwritten below, since they tell which
  // command was under way and on which drive.
  if (fmt.cut_short && (state.currcommand & 0xF0) == 0xF0 && state.format != FORMAT_DONE) {
    fmt.cut_short(state, was, state.xfer_held && image_writable(was));
  }
  // Nothing of an earlier track write reaches the new command (a refused
  // Write Track would otherwise end it).
  state.format = FORMAT_DONE;
  if (our_event(trs_event_scheduled())) trs_cancel_event();
  trs_disk_intrq_interrupt(0);
  state.bytecount = 0;
  state.currcommand = cmd;
  // From here on the data register follows this drive, whatever is selected later.
  state.xfer_drive = static_cast<int>(state.curdrive & 7);
  // Stays 1 until close_image takes the image out of this drive; write transfers are then refused,
  // even if another image has been inserted.
  state.xfer_held = 1;
  state.xfer_offset = 0;
  host_error_this_command = false;
  led();
  // In this mode F8 to FF set the density from bit 0 and do nothing else, so FE is single and FF
  // double. Status is left as it was.
  if (eg3200_mode() && (cmd & 0xF8) == 0xF8) {
    state.density = cmd & 1;
    return;
  }
  if ((genie3s || (trs_model == 1 && speedup == KIT_TCS)) && (cmd == 0xFE || cmd == 0xFF)) {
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
      // The head moves by the difference between the registers, as the chip steps it, and not to
      // an absolute track. With the head on 10, track register 5 and data 8, it goes to 13.
      d.phytrack += state.data - state.track;
      state.track = state.data;
      head_moved(d, cmd);
      break;
    }
    case 0x20:
    case 0x30:
    case 0x40:
    case 0x50:
    case 0x60:
    case 0x70:
      // 40-5F step in and 60-7F step out. 20-3F match neither test and repeat the last direction,
      // which is why it is kept between commands.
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
      // Bit 4 asks for the track register to follow. It is updated before head_moved, which may
      // verify. The register wraps at eight bits, so stepping out from 0 gives 255 while the head
      // stays at 0.
      if (cmd & 0x10) state.track = static_cast<std::uint8_t>(state.track + state.lastdirection);
      head_moved(d, cmd);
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
  const DiskFormat& fmt = format(d);
  led();
  int t = cmd_type(state.currcommand);
  std::uint8_t cmd = state.currcommand;
  if (t == 2 && cmd < 0xA0) {  // read sector
    // Without DRQ or bytes left, nothing moves and the guest gets the previous value of the data
    // register again.
    if (state.bytecount > 0 && (state.status & ST_DRQ)) {
      // The last argument tells the format that this is the final byte, so it is worked out before
      // the count goes down.
      state.data = fmt.read_byte(state, d, state.bytecount <= 1);
      if (--state.bytecount <= 0) transfer_done();
    }
  } else if ((cmd & 0xF0) == 0xC0) {  // read address
    if (state.bytecount > 0 && (state.status & ST_DRQ)) {
      std::uint8_t c = fmt.id_byte(state, d, 6 - state.bytecount, state.data);
      state.crc = trs_disk_crc(state.crc, c);
      // The chips differ here: the WD179x copies the first ID byte, the track, into its sector
      // register, and the WD1771 the third, the sector number. Counts 6 and 4 correspond to byte
      // positions 0 and 2.
      if ((state.bytecount == 6 && state.controller == DISK_WD1791) ||
          (state.bytecount == 4 && state.controller == DISK_WD1771)) {
        state.sector = c;
      }
      state.data = c;
      if (--state.bytecount <= 0) {
        // A CRC run over data and its own CRC bytes comes to zero, so any remainder is an error.
        // It is checked only for formats that store the CRC found on the disk.
        if (fmt.recorded_crc && state.crc != 0) state.status |= ST_CRCERR;
        transfer_done();
      }
    }
  } else if ((cmd & 0xF0) == 0xE0) {  // read track
    if ((state.status & ST_DRQ) && fmt.track_byte) {
      state.data = fmt.track_byte(state, d);
      // A single-density byte takes twice as long to pass the head, so 6250 gives 3125 bytes.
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
  const DiskFormat& fmt = format(d);
  if (trs_disk_debug_flags & DISKDEBUG_FDCREG) {
    debug("data_write(0x%02x) pc 0x%04x\n", v, z80_state.pc.word);
  }
  led();
  std::uint8_t cmd = state.currcommand;
  // True while a sector or track write can still take bytes. Checked on every byte, because the
  // user may protect or change the disk in mid-transfer.
  bool writing = ((cmd & 0xE0) == 0xA0 && state.bytecount > 0) ||
                 ((cmd & 0xF0) == 0xF0 && (state.format != FORMAT_DONE || state.bytecount > 0));
  if (writing && !(state.xfer_held && image_writable(d))) {
    refuse_transfer();
  } else if ((cmd & 0xE0) == 0xA0) {  // write sector
    if (state.bytecount > 0) {
      fmt.write_byte(state, d, v, state.bytecount <= 1);
      if (--state.bytecount <= 0) {
        transfer_done();
        // Busy is still set until the done event, so a write fault found by the flush reaches the
        // status before the guest sees the command end.
        trs_disk_flush(d);
      }
    }
  } else if ((cmd & 0xF0) == 0xF0) {  // write track
    if (state.format != FORMAT_DONE || state.bytecount > 0) {
      state.bytecount -= state.density ? 1 : 2;
      // The byte that uses up the count marks the end of the turn and is not passed on. In single
      // density 6250 falls by two each time, so the 3125th byte goes to format_end instead.
      if (state.bytecount > 0) fmt.format_byte(state, d, v);
      if (state.bytecount <= 0 && state.format != FORMAT_DONE) {
        fmt.format_end(state, d);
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
  // A write transfer running on this drive must not continue into the next image put there.
  if (i == state.xfer_drive) state.xfer_held = 0;
  io_dir[i] = IO_ANY;
  if (d.file) {
    // Closing writes out what is still buffered, so it can fail like a write. The message uses the
    // drive's file name, so callers clear that after this call.
    if (std::fclose(d.file) != 0) host_fault(d, errno);
    d.file = nullptr;
  }
  host_error_shown[i] = false;
}

}  // namespace

void trs_disk_insert(int drive, const char* diskname) {
  if (drive < 0 || drive >= NDRIVES || diskname == nullptr) return;
  DiskState& d = disk[drive];
  // The old image goes first, so the drive ends up empty if the new file cannot be opened.
  close_image(d);
  d.emutype = DISK_NONE;
  d.writeprot = 0;
  d.filename[0] = '\0';
  int writeprot = 0;
  d.file = trs_fopen_image(diskname, writeprot);
  if (d.file == nullptr) {
    error("failed to open disk image '%s': %s", diskname, trs_file_error());
    return;
  }
  d.writeprot = writeprot;
  std::snprintf(d.filename, sizeof d.filename, "%s", diskname);
  std::uint8_t header[16];
  const std::size_t n = trs_disk_read_at(d, 0, header, sizeof header);
  // Bytes 12 to 15 hold 0x12345678 in little-endian order. Such a file stands for a physical drive
  // and contains no disk data, so it is turned away before a format can take it for its own.
  if (n == sizeof header && (header[0] == 0x00 || header[0] == 0xFF) && header[12] == 0x78 &&
      header[13] == 0x56 && header[14] == 0x34 && header[15] == 0x12) {
    error("Real disk specifier file from DMK emulator not supported");
    close_image(d);
    d.writeprot = 0;
    d.filename[0] = '\0';
    return;
  }
  d.emutype = DISK_JV1;  // unless a format knows the file for its own
  // The first format whose mount accepts the file wins, so the order of the table matters. The
  // header may be shorter than 16 bytes; n gives its true length.
  for (const DiskFormat* f : formats) {
    if (f->mount(d, drive, header, n)) {
      d.emutype = f->emutype;
      break;
    }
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
  // Any value other than 8 counts as 5, so the timing functions see just the two sizes.
  if (unit >= 0 && unit < NDRIVES) disk[unit].inches = value == 8 ? 8 : 5;
}

int trs_disk_getsize(int unit) {
  return unit >= 0 && unit < NDRIVES ? disk[unit].inches : 0;
}

const FDCState& trs_disk_fdc() {
  return state;
}
const DiskState& trs_disk_drive(int unit) {
  // The number wraps and is not refused: 8 gives drive 0.
  return disk[unit & 7];
}

// --- disk sets --------------------------------------------------------------------------

int trs_diskset_save(const char* filename) {
  std::FILE* f = trs_fopen_regular(filename, "w");
  if (f == nullptr) {
    error("failed to save Disk Set '%s': %s", filename, trs_file_error());
    return -1;
  }
  // The position of a line tells its drive: eight floppies, four hard disks and eight stringy
  // units. An empty one still has to write its blank line, or later names would move to the wrong
  // drive.
  for (int i = 0; i < NDRIVES; i++) std::fprintf(f, "%s\n", disk[i].filename);
  for (int i = 0; i < 4; i++) {
    const char* n = trs_hard_getfilename(i);
    std::fprintf(f, "%s\n", n ? n : "");
  }
  for (int i = 0; i < 8; i++) {
    const char* n = stringy_get_name(i);
    std::fprintf(f, "%s\n", n ? n : "");
  }
  // Buffered text may first reach the disk here, so a failed close means the set was not saved.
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
    // The buffer has one place more than name, for a carriage return before the newline; the
    // length is checked again once that is removed.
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
    // The end of the file shows only after a read has met it, so a final newline gives one extra
    // empty name, which is skipped later. A set may be shorter than 20 lines.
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
    // A blank line leaves its drive as it is and does not eject the mounted image.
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

// What the commit needs besides the fields: whether each drive's image was
// open.
int loaded_open[NDRIVES];

// Used for both the active and the switched-out chip, so the two records share one layout, which
// follows the order of these calls.
void fdc_fields(state_io& io, FDCState& s) {
  state_field(io, "status", &s.status);
  state_field(io, "track", &s.track);
  state_field(io, "sector", &s.sector);
  state_field(io, "data", &s.data);
  state_field(io, "currcommand", &s.currcommand);
  state_field(io, "lastdirection", &s.lastdirection, 1, {-1, 1});
  // Bytes left of a transfer: at most a track's worth.
  state_field(io, "bytecount", &s.bytecount, 1, {-0x10000, 0x10000});
  state_field(io, "format", &s.format, 1, {0, FORMAT_DMK_SYNC_C2});
  state_field(io, "format_bytecount", &s.format_bytecount, 1, {-0x10000, 0x10000});
  // The sector number of a track being written, or the JV3 id it was given.
  state_field(io, "format_sec", &s.format_sec, 1, {0, JV3_SECSMAX - 1});
  state_field(io, "format_gapcnt", &s.format_gapcnt);
  state_field(io, "format_gap", s.format_gap, 5);
  state_field(io, "crc", &s.crc);
  // Limited because it is used as an index into disk[].
  state_field(io, "curdrive", &s.curdrive, 1, {0, NDRIVES - 1});
  state_field(io, "curside", &s.curside, 1, {0, 1});
  state_field(io, "density", &s.density, 1, {0, 1});
  state_field(io, "controller", &s.controller);
  // A JV1 sector number, a JV3 position in the sorted ids or a DMK IDAM.
  state_field(io, "last_readadr", &s.last_readadr, 1, {-1, JV3_SECSMAX - 1});
  state_field(io, "motor_timeout", &s.motor_timeout);
  // The transfer under way: its drive, whether that drive still holds the
  // image it started on, and where in a JV1 or JV3 image its next byte is.
  state_field(io, "xfer_drive", &s.xfer_drive, 1, {0, NDRIVES - 1}, {4, 0});
  state_field(io, "xfer_held", &s.xfer_held, 1, {0, 1}, {4, 0});
  state_field(io, "xfer_offset", &s.xfer_offset, 1, {0, std::max(JV3_IMAGE_MAX, JV1_IMAGE_MAX)},
              {4, 0});
}

void real_fields(state_io& io, RealState& r) {
  state_field(io, "rps", &r.rps);
  state_field(io, "size_code", &r.size_code);
  state_field(io, "empty", &r.empty);
  state_field(io, "empty_timeout", &r.empty_timeout);
  state_field(io, "fmt_nbytes", &r.fmt_nbytes);
  state_field(io, "fmt_fill", &r.fmt_fill);
  state_field(io, "buf", r.buf, sizeof r.buf);
}

void drive_fields(state_io& io, int drive) {
  DiskState& d = disk[drive];
  state_field(io, "writeprot", &d.writeprot);
  state_field(io, "phytrack", &d.phytrack, 1, {0, 0xFFFF});
  const int type = state_field(io, "emutype", &d.emutype, 1, {DISK_NONE, DISK_REAL});
  // The type decides which format part is handled below, so the accepted types are named one by
  // one and not just held between two ends.
  state_check(io,
              type == DISK_NONE || type == DISK_JV1 || type == DISK_JV3 || type == DISK_DMK ||
                  type == DISK_REAL,
              "emutype");
  state_field(io, "real_step", &d.real_step);
  // A stream cannot be stored, so just the fact that one was open goes into the file, and
  // disk_commit opens it again by name.
  state_value(io, "open", &loaded_open[drive], d.file != nullptr, {0, 1});
  state_name(io, "filename", d.filename);
  // The record ends with the image format's part. A drive of no format
  // with a part of its own (empty, JV1) carries the DMK part, unchecked: so
  // the file has always laid it out.
  const DiskFormat* f = format_of_type(type);
  if (type == DISK_REAL) {
    real_fields(io, d.u.real);
  } else if (f != nullptr && f->fields != nullptr) {
    f->fields(io, d, true);
  } else {
    trs_disk_dmk.fields(io, d, false);
  }
}

void disk_fields(state_io& io) {
  state_field(io, "nocontroller", &trs_disk_nocontroller);
  state_field(io, "doubler", &trs_disk_doubler);
  state_field(io, "truedam", &trs_disk_truedam);
  state_field(io, "debug_flags", &trs_disk_debug_flags);
  fdc_fields(io, state);
  fdc_fields(io, other_state);
  for (int i = 0; i < NDRIVES; i++) drive_fields(io, i);
}

// The images named in the loaded state replace the mounted ones.
void disk_commit() {
  for (int i = 0; i < NDRIVES; i++) {
    DiskState& d = disk[i];
    // Closed directly and not through close_image, which would clear the loaded xfer_held and
    // would report a failure under the newly loaded name.
    if (d.file) std::fclose(d.file);
    d.file = nullptr;
    io_dir[i] = IO_ANY;
    host_error_shown[i] = false;
    if (loaded_open[i] && d.filename[0]) {
      int host_protect = 0;
      d.file = trs_fopen_image(d.filename, host_protect);
      if (d.file == nullptr) {
        error("failed to load disk%d: '%s': %s", i, d.filename, trs_file_error());
        d.writeprot = 0;
        d.filename[0] = '\0';
        // A transfer under way has lost its image.
        if (i == state.xfer_drive) state.xfer_held = 0;
      } else if (host_protect) {
        // The host can add protection but not remove it: an image saved as protected stays so even
        // if its file is writable now.
        d.writeprot = 1;
      }
    }
    // A type without a stream would lead format() to a real image format, so the drive is made
    // empty.
    if (d.file == nullptr) d.emutype = DISK_NONE;
  }
}

}  // namespace

const state_section trs_disk_state = {"floppy", disk_fields, nullptr, disk_commit};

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
  // Held at 0 once the motor time has passed, since the unsigned subtraction would wrap round to a
  // huge number.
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
    const DiskFormat* f = format_of_type(d.emutype);
    if (f != nullptr) {
      std::printf("%s\n", f->name);
      // dump is optional; a format without it prints its name alone.
      if (f->dump) f->dump(d);
      continue;
    }
    switch (d.emutype) {
      case DISK_NONE: std::printf("EMPTY\n"); break;
      case DISK_REAL:
        std::printf("REAL\n");
        std::printf("  rpm %d, empty %d, last size code %d, last fmt fill 0x%02x\n",
                    d.u.real.rps * 60, d.u.real.empty, d.u.real.size_code, d.u.real.fmt_fill);
        break;
      default: std::printf("UNKNOWN\n"); break;
    }
  }
}
