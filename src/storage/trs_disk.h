// Floppy disk controller (WD1771 / WD1791/93 and the Model I density
// doublers) with eight drives, their media and disk sets. The image
// formats JV1, JV3 and DMK are modules of their own (trs_disk_jv1,
// trs_disk_jv3, trs_disk_dmk), reached through trs_disk_format.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state/trs_state_save.h"
#include "storage/trs_disk_dmk.h"
#include "storage/trs_disk_jv3.h"
#include "trs.h"

constexpr int NDRIVES = 8;

// DiskState::emutype
constexpr int DISK_NONE = 0;
constexpr int DISK_JV1 = 1;
constexpr int DISK_JV3 = 3;
constexpr int DISK_DMK = 4;
constexpr int DISK_REAL = 100;  // host-floppy specifier (recognised, refused)

// FDCState::controller
constexpr std::uint8_t DISK_WD1771 = 0xFE;
constexpr std::uint8_t DISK_WD1791 = 0xFF;

// Write-track interpreter states (FDCState::format).
constexpr int FORMAT_LEADIN = 0;
constexpr int FORMAT_AFTER_INDEX = 2;
constexpr int FORMAT_ID_TRACK = 4;
constexpr int FORMAT_ID_SIDE = 5;
constexpr int FORMAT_ID_SECTOR = 6;
constexpr int FORMAT_ID_SIZE = 7;
constexpr int FORMAT_AWAIT_DAM = 9;
constexpr int FORMAT_DATA = 11;
constexpr int FORMAT_DATA_CRC = 12;
constexpr int FORMAT_AFTER_DATA = 13;
constexpr int FORMAT_DONE = 15;
constexpr int FORMAT_DMK_SYNC = 16;
constexpr int FORMAT_DMK_SYNC_C2 = 17;

// trs_disk_debug_flags bits
constexpr int DISKDEBUG_FDCREG = 0x01;
constexpr int DISKDEBUG_FDCCMD = 0x02;
constexpr int DISKDEBUG_VTOS3 = 0x04;
constexpr int DISKDEBUG_GAPS = 0x08;
constexpr int DISKDEBUG_REALSIZE = 0x10;
constexpr int DISKDEBUG_READADR = 0x20;
constexpr int DISKDEBUG_DMK = 0x40;

struct FDCState {
  std::uint8_t status;
  std::uint8_t track;
  std::uint8_t sector;
  std::uint8_t data;
  std::uint8_t currcommand;
  int lastdirection;
  int bytecount;
  int format;
  int format_bytecount;
  int format_sec;
  int format_gapcnt;
  int format_gap[5];
  std::uint16_t crc;
  std::uint32_t curdrive;
  int curside;
  int density;
  std::uint8_t controller;
  int last_readadr;
  std::uint64_t motor_timeout;
  // The transfer of the current command stays with the drive selected when
  // the command started, whatever the guest selects later: xfer_drive, the
  // file offset of its next JV1/JV3 byte, and whether that drive's image is
  // still the one it started on (cleared when the image is closed; writes
  // need it).
  int xfer_drive;
  int xfer_held;
  long xfer_offset;
};

struct RealState {
  int rps;
  int size_code;
  int empty;
  int empty_timeout;
  std::uint32_t fmt_nbytes;
  int fmt_fill;
  std::uint8_t buf[1024];
};

struct DiskState {
  int writeprot;
  int phytrack;
  int emutype;
  int inches;
  int real_step;
  std::FILE* file;
  char filename[TRS_PATH_MAX];
  union {
    JV3State jv3;
    DMKState dmk;
    RealState real;
  } u;
};

// Settings (options in trs_options).
extern int trs_disk_doubler;       // 0 none, 1 Percom, 2 Tandy, 3 both
extern int trs_disk_truedam;       // single-density F8 stays F8 on a WD179x
extern int trs_disk_nocontroller;  // status reads 0xFF
extern int trs_disk_debug_flags;

// Reset; poweron also rewinds the heads and resets hard disk and stringy.
void trs_disk_init(int poweron);

// Register access (memory-mapped on the Model I, ports elsewhere).
void trs_disk_select_write(int data);
void trs_disk_command_write(int cmd);
int trs_disk_status_read();
int trs_disk_track_read();
int trs_disk_sector_read();
void trs_disk_track_write(int v);
void trs_disk_sector_write(int v);
int trs_disk_data_read();
void trs_disk_data_write(int v);

// Timer poll: 1 when the drive motor has just timed out.
int trs_disk_motoroff();

// Console dump for the debugger.
void trs_disk_debug();

// Scheduled events.
void trs_disk_done(int bits);
void trs_disk_firstdrq(int bits);
void trs_disk_lostdata(int cmd);

// Swap to the other controller of a Model I doubler (0xFE / 0xFF).
void trs_disk_set_controller(int c);

// Media.
void trs_disk_insert(int drive, const char* diskname);
void trs_disk_remove(int drive);
const char* trs_disk_getfilename(int unit);
int trs_disk_getdisktype(int unit);
int trs_disk_getwriteprotect(int unit);
void trs_disk_setsize(int unit, int value);
int trs_disk_getsize(int unit);

// Disk sets: 0 on success, -1 after a message.
int trs_diskset_save(const char* filename);
int trs_diskset_load(const char* filename);

// State file section.
constexpr auto trs_disk_save = trs_state_part_save<STATE_PART_DISK>;
constexpr auto trs_disk_load = trs_state_part_load<STATE_PART_DISK>;
extern const state_section trs_disk_state;

// Read-only views for the debugger and tests.
const FDCState& trs_disk_fdc();
const DiskState& trs_disk_drive(int unit);
