#include "storage/trs_disk.h"

#include <cstring>

int trs_disk_doubler = 3;
int trs_disk_truedam = 0;
int trs_disk_nocontroller = 0;
int trs_disk_debug_flags = 0;

namespace {
FDCState state;
FDCState other_state;
DiskState disk[NDRIVES];
}  // namespace

void trs_disk_init(int) { state.status = 0x84; }
void trs_disk_select_write(int) {}
void trs_disk_command_write(int) {}
int trs_disk_status_read() { return 0xFF; }
int trs_disk_track_read() { return state.track; }
int trs_disk_sector_read() { return state.sector; }
void trs_disk_track_write(int v) { state.track = static_cast<std::uint8_t>(v); }
void trs_disk_sector_write(int v) { state.sector = static_cast<std::uint8_t>(v); }
int trs_disk_data_read() { return state.data; }
void trs_disk_data_write(int v) { state.data = static_cast<std::uint8_t>(v); }
int trs_disk_motoroff() { return 0; }
void trs_disk_debug() {}
void trs_disk_done(int) {}
void trs_disk_firstdrq(int) {}
void trs_disk_lostdata(int) {}
void trs_disk_set_controller(int) {}
void trs_disk_insert(int, const char*) {}
void trs_disk_remove(int) {}
const char* trs_disk_getfilename(int unit) {
  return unit >= 0 && unit < NDRIVES ? disk[unit].filename : "";
}
int trs_disk_getdisktype(int) { return 0; }
int trs_disk_getwriteprotect(int) { return 0; }
void trs_disk_setsize(int, int) {}
int trs_disk_getsize(int) { return 5; }
int trs_diskset_save(const char*) { return -1; }
int trs_diskset_load(const char*) { return -1; }
void trs_disk_save(std::FILE*) {}
void trs_disk_load(std::FILE*) {}
const FDCState& trs_disk_fdc() { return state; }
const DiskState& trs_disk_drive(int unit) { return disk[unit & 7]; }
