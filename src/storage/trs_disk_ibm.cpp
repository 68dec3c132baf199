/*
 * Closes a Write Track once its byte-times run out. The rules first hear of a field that the
 * track's end cut off, and the flush comes last so that it covers whatever they write.
 */
#include "storage/trs_disk_ibm.h"

#include "storage/trs_disk_format.h"

void trs_disk_ibm_fail(FDCState& f, const char* msg) {
  trs_disk_unimpl(f.currcommand, msg);
}

void trs_disk_ibm_end(FDCState& f, DiskState& d, IbmRules rules) {
  if (rules != nullptr) {
    if (f.format == FORMAT_AWAIT_DAM) {
      rules(f, d, IbmField::no_data, 0);
    } else if (f.format == FORMAT_DATA || f.format == FORMAT_DATA_CRC) {
      rules(f, d, IbmField::incomplete, 0);
    }
  }
  // Gap 4 is the run of bytes after a finished data field.
  f.format_gap[4] = f.format == FORMAT_AFTER_DATA ? f.format_gapcnt : 0;
  if (trs_disk_debug_flags & DISKDEBUG_GAPS) {
    debug("trk %d side %d gap0 %d gap1 %d gap2 %d gap3 %d gap4 %d\n", d.phytrack, f.curside,
          f.format_gap[0], f.format_gap[1], f.format_gap[2], f.format_gap[3], f.format_gap[4]);
  }
  f.status &= static_cast<std::uint8_t>(~ST_DRQ);
  f.format = FORMAT_DONE;
  trs_disk_flush(d);
}
