// Hard-disk controller: a WD1010 interface with up to four drives on ports
// 0xC0-0xCF, each drive an image file of a 256-byte header followed by
// 256-byte sectors (cylinder, head, sector order, 32 sectors per track).
#pragma once

#include <cstdint>
#include <cstdio>

#include "state/trs_state_save.h"

constexpr int TRS_HARD_DRIVES = 4;
constexpr int TRS_HARD_HEADER = 256;
constexpr int TRS_HARD_SECSIZE = 256;

// Header fields the controller reads.
constexpr std::uint8_t TRS_HARD_ID1 = 0x56;
constexpr std::uint8_t TRS_HARD_ID2 = 0xCB;
constexpr int TRS_HARD_VERSION_LIMIT = 0x20;  // versions below are accepted
constexpr int TRS_HARD_FLAG1 = 7;             // bit 7: write protected
constexpr int TRS_HARD_CYL = 28;              // cylinders, 0 = 256
constexpr int TRS_HARD_SEC = 29;              // sectors per cylinder, 0 = 256
constexpr int TRS_HARD_DCYL = 31;             // directory cylinder

// Reset: registers cleared; poweron also re-examines every drive.
int trs_hard_init(int poweron);
// Names the drive's image and examines it; an unusable image is removed
// again (-1).
int trs_hard_attach(int drive, const char* diskname);
void trs_hard_remove(int drive);
const char* trs_hard_getfilename(int unit);
// Examines the drive's image again and tells whether it is write-protected
// (host file read-only or header flag set).
int trs_hard_getwriteprotect(int unit);
int trs_hard_in(int port);
void trs_hard_out(int port, int value);
constexpr auto trs_hard_save = trs_state_part_save<STATE_PART_HARD>;
constexpr auto trs_hard_load = trs_state_part_load<STATE_PART_HARD>;
// The hard-disk section of the state file.
extern const state_section trs_hard_state;
