// The IBM track layout read for the sector images. FDCState::format is the
// reader's state; format_gapcnt counts the bytes of the gap being read and
// format_gap records the gaps for the trace (gap 0 before the index mark,
// 1 before the first ID, 2 between ID and data, 3 between sectors, 4 at
// the end).
#include "storage/trs_disk_ibm.h"

#include "storage/trs_disk_format.h"

namespace {

bool accept(IbmRules rules, FDCState& f, DiskState& d, IbmField field, std::uint8_t c) {
  return rules == nullptr || rules(f, d, field, c);
}

// A mark ends the gap being counted: it is recorded as gap `gap`.
void mark(FDCState& f, int gap, int next) {
  f.format_gap[gap] = f.format_gapcnt;
  f.format_gapcnt = 0;
  f.format = next;
}

// In a gap before an ID: its mark ends the gap, any other byte is counted.
void gap_to_id(FDCState& f, std::uint8_t c, int gap) {
  if (c == 0xFE) {
    mark(f, gap, FORMAT_ID_TRACK);
  } else {
    f.format_gapcnt++;
  }
}

void fail(FDCState& f, const char* msg) {
  trs_disk_unimpl(f.currcommand, msg);
}

}  // namespace

void trs_disk_ibm_byte(FDCState& f, DiskState& d, std::uint8_t c, IbmRules rules) {
  switch (f.format) {
    case FORMAT_LEADIN:
      if (c == 0xFC) {
        mark(f, 0, FORMAT_AFTER_INDEX);
      } else {
        if (c == 0xFE) f.format_gap[0] = 0;  // no index mark
        gap_to_id(f, c, 1);
      }
      break;
    case FORMAT_AFTER_INDEX: gap_to_id(f, c, 1); break;
    case FORMAT_ID_TRACK:
      if (c != d.phytrack) {
        fail(f, "false track number");
        return;
      }
      f.format = FORMAT_ID_SIDE;
      break;
    case FORMAT_ID_SIDE:
      if (!accept(rules, f, d, IbmField::side, c)) return;
      f.format = FORMAT_ID_SECTOR;
      break;
    case FORMAT_ID_SECTOR:
      if (!accept(rules, f, d, IbmField::sector, c)) return;
      f.format_sec = c;
      f.format = FORMAT_ID_SIZE;
      break;
    case FORMAT_ID_SIZE:
      if (c > 3) {
        fail(f, "invalid sector size");
        return;
      }
      if (!accept(rules, f, d, IbmField::size, c)) return;
      f.format = FORMAT_AWAIT_DAM;
      break;
    case FORMAT_AWAIT_DAM:
      if (c >= 0xF8 && c <= 0xFB) {
        if (!accept(rules, f, d, IbmField::data_mark, c)) return;
        mark(f, 2, FORMAT_DATA);
      } else {
        if (c == 0xFE) accept(rules, f, d, IbmField::no_data, c);
        gap_to_id(f, c, 3);
      }
      break;
    case FORMAT_DATA:
      if (c == 0xFE) {
        if (!accept(rules, f, d, IbmField::non_ibm, c)) return;
        mark(f, 1, FORMAT_ID_TRACK);
      } else {
        accept(rules, f, d, IbmField::data, c);
        if (--f.format_bytecount <= 0) f.format = FORMAT_DATA_CRC;
      }
      break;
    case FORMAT_DATA_CRC:
      if (c == 0xF7) {
        f.bytecount--;  // the second CRC byte takes one more byte-time
        accept(rules, f, d, IbmField::crc_ok, c);
      } else if (!accept(rules, f, d, IbmField::crc_bad, c)) {
        return;
      }
      f.format = FORMAT_AFTER_DATA;
      break;
    case FORMAT_AFTER_DATA: gap_to_id(f, c, 3); break;
    case FORMAT_DONE: break;
    default: fail(f, "error in format state machine"); break;
  }
}

void trs_disk_ibm_end(FDCState& f, DiskState& d, IbmRules rules) {
  if (f.format == FORMAT_AWAIT_DAM) {
    accept(rules, f, d, IbmField::no_data, 0);
  } else if (f.format == FORMAT_DATA || f.format == FORMAT_DATA_CRC) {
    accept(rules, f, d, IbmField::incomplete, 0);
  }
  f.format_gap[4] = f.format == FORMAT_AFTER_DATA ? f.format_gapcnt : 0;
  if (trs_disk_debug_flags & DISKDEBUG_GAPS) {
    debug("trk %d side %d gap0 %d gap1 %d gap2 %d gap3 %d gap4 %d\n", d.phytrack, f.curside,
          f.format_gap[0], f.format_gap[1], f.format_gap[2], f.format_gap[3], f.format_gap[4]);
  }
  f.status &= static_cast<std::uint8_t>(~ST_DRQ);
  f.format = FORMAT_DONE;
  trs_disk_flush(d);
}
