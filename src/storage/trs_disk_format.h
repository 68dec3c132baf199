// The floppy controller and its image formats: the table through which the
// controller reaches a format (one per format, used once per command and
// once per data byte), and what the controller lends the formats: image
// access through its write-protect binding, the CRC, the status bits and
// its reports.
//
// Each handler gets the controller's registers and the drive the command
// works on: the selected drive when a command starts, the drive bound to
// the transfer for its data bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "state/trs_state_save.h"
#include "storage/trs_disk.h"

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

// CRC-16/CCITT, polynomial 0x1021, MSB first.
inline constexpr std::array<std::uint16_t, 256> crc16_table = [] {
  std::array<std::uint16_t, 256> t{};
  for (int i = 0; i < 256; i++) {
    std::uint16_t c = static_cast<std::uint16_t>(i << 8);
    for (int b = 0; b < 8; b++) {
      c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    }
    t[i] = c;
  }
  return t;
}();

constexpr std::uint16_t trs_disk_crc(std::uint16_t crc, std::uint8_t b) {
  return static_cast<std::uint16_t>((crc << 8) ^ crc16_table[(crc >> 8) ^ b]);
}

constexpr std::uint16_t CRC_A1A1A1 = 0xCDB4;
constexpr std::uint16_t CRC_FE = 0xEF21;
constexpr std::uint16_t CRC_A1A1A1FE = 0xB230;
static_assert(trs_disk_crc(trs_disk_crc(trs_disk_crc(0xFFFF, 0xA1), 0xA1), 0xA1) == CRC_A1A1A1);
static_assert(trs_disk_crc(0xFFFF, 0xFE) == CRC_FE);
static_assert(trs_disk_crc(CRC_A1A1A1, 0xFE) == CRC_A1A1A1FE);

struct DiskFormat {
  const char* name;  // for the debugger
  int emutype;       // DiskState::emutype
  int tracks;        // tracks an image can hold
  // The image holds each ID's CRC as it was written: Read Address checks it.
  bool recorded_crc;

  // Mount: whether the file's first bytes (n of them, at most 16) mark it as
  // this format; if so, what the format keeps in memory is read.
  bool (*mount)(DiskState& d, int drive, const std::uint8_t* header, std::size_t n);

  // The ID of `sector` (any when -1) on the head's side of the current
  // track, with `side` its side field (any when -1), in the current
  // density and with the track register's number: a handle for the sector
  // calls, or -1.
  int (*find)(FDCState& f, DiskState& d, int sector, int side);

  // Read Sector and Write Sector of a found sector: bytecount and the
  // format's position set up. Read returns the status bits of the first
  // data request (the data mark), or -1 when the sector has no data field;
  // write returns false when the format refused the data mark (the command
  // is over).
  int (*read_sector)(FDCState& f, DiskState& d, int id, bool non_ibm);
  bool (*write_sector)(FDCState& f, DiskState& d, int id, std::uint8_t dam, bool non_ibm);
  // The next data byte, and the last of the sector (whose data CRC follows).
  std::uint8_t (*read_byte)(FDCState& f, DiskState& d, bool last);
  void (*write_byte)(FDCState& f, DiskState& d, std::uint8_t v, bool last);

  // Read Address: microseconds until the next ID of the current track and
  // density passes the head at `angle` (a fraction of a revolution), or -1;
  // then the six bytes of that ID one by one (`c` what the data register
  // holds).
  double (*read_address)(FDCState& f, DiskState& d, double angle);
  std::uint8_t (*id_byte)(FDCState& f, DiskState& d, int index, std::uint8_t c);

  // Read Track (none: not implemented for the format) and its bytes.
  void (*read_track)(FDCState& f, DiskState& d) = nullptr;
  std::uint8_t (*track_byte)(FDCState& f, DiskState& d) = nullptr;

  // Write Track: the start (optional), each byte the guest writes and the
  // end of the track.
  void (*format_start)(FDCState& f, DiskState& d) = nullptr;
  void (*format_byte)(FDCState& f, DiskState& d, std::uint8_t c);
  void (*format_end)(FDCState& f, DiskState& d);
  // Optional: a write transfer ended before its time, by a new command
  // (keep: a track write keeps what the guest wrote of it) or refused
  // (nothing more of it reaches the image).
  void (*cut_short)(FDCState& f, DiskState& d, bool keep) = nullptr;

  // Optional: the format's part of the drive's record in the state file
  // (`mounted`: the drive holds such an image, so the values are checked),
  // and its lines of the debugger's drive dump.
  void (*fields)(state_io& io, DiskState& d, bool mounted) = nullptr;
  void (*dump)(const DiskState& d) = nullptr;
};

// --- What the controller lends the formats --------------------------------------

// Bytes of the image at pos (fewer at the end of the file); the byte at
// pos, or -1 beyond the end.
std::size_t trs_disk_read_at(DiskState& d, long pos, std::uint8_t* p, std::size_t n);
int trs_disk_read_byte_at(DiskState& d, long pos);
// Every byte that reaches an image passes here: none reaches a
// write-protected one (status bit 0x40), and a host failure is the guest's
// write fault (and the user's message).
bool trs_disk_write_at(DiskState& d, long pos, const std::uint8_t* p, std::size_t n);
bool trs_disk_write_byte_at(DiskState& d, long pos, std::uint8_t b);
void trs_disk_flush(DiskState& d);
// Cuts the image at `end`.
void trs_disk_truncate(DiskState& d, long end);

// Ends the command with "trs_disk_command(0x%02x) not implemented - %s".
void trs_disk_unimpl(std::uint8_t cmd, const char* msg);

std::int64_t trs_disk_us_to_t(double us);
// Byte-times of a track (6250 on a 5-inch drive, 10416 on an 8-inch one).
int trs_disk_track_bytes(const DiskState& d);
// Microseconds of a revolution as the sector images lay out their IDs.
double trs_disk_revolution_us(const DiskState& d);
