// Write Track on a sector image: the IBM track layout the guest writes
// (gaps, index and ID marks, ID fields, data marks, data and CRC tokens)
// read field by field, the sector image's rules deciding what each field
// means for the image.
//
// FDCState::format is the reader's state; format_gapcnt counts the bytes of
// the gap being read and format_gap records the gaps for the trace (gap 0
// before the index mark, 1 before the first ID, 2 between ID and data, 3
// between sectors, 4 at the end).
#pragma once

#include <cstdint>

#include "storage/trs_disk.h"

// What the reader hands a sector image's rules, as it comes.
enum class IbmField {
  side,        // the ID's side byte
  sector,      // its sector number (FDCState::format_sec holds it afterwards)
  size,        // its size code (0..3)
  data_mark,   // F8-FB after an ID
  data,        // a byte of the data field
  crc_ok,      // F7 after the data
  crc_bad,     // anything else after the data
  non_ibm,     // an ID mark inside the data field
  no_data,     // an ID with no data mark before the next ID or the end
  incomplete,  // the track ended inside a data field
};

// A sector image's rules: false when the field ended the track write (the
// image cannot hold it; trs_disk_unimpl has said why). Without rules the
// layout is read and nothing is kept.
using IbmRules = bool (*)(FDCState& f, DiskState& d, IbmField field, std::uint8_t c);

// The end of the track (its byte-times used up).
void trs_disk_ibm_end(FDCState& f, DiskState& d, IbmRules rules);

// Ends the track write with the reason (through trs_disk_unimpl).
void trs_disk_ibm_fail(FDCState& f, const char* msg);

namespace trs_disk_ibm {

template <IbmRules rules>
bool accept(FDCState& f, DiskState& d, IbmField field, std::uint8_t c) {
  if constexpr (rules == nullptr) {
    return true;
  } else {
    return rules(f, d, field, c);
  }
}

// A mark ends the gap being counted: it is recorded as gap `gap`.
inline void mark(FDCState& f, int gap, int next) {
  f.format_gap[gap] = f.format_gapcnt;
  f.format_gapcnt = 0;
  f.format = next;
}

// In a gap before an ID: its mark ends the gap, any other byte is counted.
inline void gap_to_id(FDCState& f, std::uint8_t c, int gap) {
  if (c == 0xFE) {
    mark(f, gap, FORMAT_ID_TRACK);
  } else {
    f.format_gapcnt++;
  }
}

}  // namespace trs_disk_ibm

// One byte of the track. A template on the rules, so that each sector
// image's byte handler is one function with its rules in it.
template <IbmRules rules>
void trs_disk_ibm_byte(FDCState& f, DiskState& d, std::uint8_t c) {
  using trs_disk_ibm::accept;
  using trs_disk_ibm::gap_to_id;
  using trs_disk_ibm::mark;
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
        trs_disk_ibm_fail(f, "false track number");
        return;
      }
      f.format = FORMAT_ID_SIDE;
      break;
    case FORMAT_ID_SIDE:
      if (!accept<rules>(f, d, IbmField::side, c)) return;
      f.format = FORMAT_ID_SECTOR;
      break;
    case FORMAT_ID_SECTOR:
      if (!accept<rules>(f, d, IbmField::sector, c)) return;
      f.format_sec = c;
      f.format = FORMAT_ID_SIZE;
      break;
    case FORMAT_ID_SIZE:
      if (c > 3) {
        trs_disk_ibm_fail(f, "invalid sector size");
        return;
      }
      if (!accept<rules>(f, d, IbmField::size, c)) return;
      f.format = FORMAT_AWAIT_DAM;
      break;
    case FORMAT_AWAIT_DAM:
      if (c >= 0xF8 && c <= 0xFB) {
        if (!accept<rules>(f, d, IbmField::data_mark, c)) return;
        mark(f, 2, FORMAT_DATA);
      } else {
        if (c == 0xFE) accept<rules>(f, d, IbmField::no_data, c);
        gap_to_id(f, c, 3);
      }
      break;
    case FORMAT_DATA:
      if (c == 0xFE) {
        if (!accept<rules>(f, d, IbmField::non_ibm, c)) return;
        mark(f, 1, FORMAT_ID_TRACK);
      } else {
        accept<rules>(f, d, IbmField::data, c);
        if (--f.format_bytecount <= 0) f.format = FORMAT_DATA_CRC;
      }
      break;
    case FORMAT_DATA_CRC:
      if (c == 0xF7) {
        f.bytecount--;  // the second CRC byte takes one more byte-time
        accept<rules>(f, d, IbmField::crc_ok, c);
      } else if (!accept<rules>(f, d, IbmField::crc_bad, c)) {
        return;
      }
      f.format = FORMAT_AFTER_DATA;
      break;
    case FORMAT_AFTER_DATA: gap_to_id(f, c, 3); break;
    case FORMAT_DONE: break;
    default: trs_disk_ibm_fail(f, "error in format state machine"); break;
  }
}
