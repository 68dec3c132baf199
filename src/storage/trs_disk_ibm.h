// Write Track on a sector image: the IBM track layout the guest writes
// (gaps, index and ID marks, ID fields, data marks, data and CRC tokens)
// read field by field, the sector image's rules deciding what each field
// means for the image.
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
// image cannot hold it; trs_disk_unimpl has said why).
using IbmRules = bool (*)(FDCState& f, DiskState& d, IbmField field, std::uint8_t c);

// One byte of the track, and the end of the track (its byte-times used
// up). Without rules the layout is read and nothing is kept.
void trs_disk_ibm_byte(FDCState& f, DiskState& d, std::uint8_t c, IbmRules rules);
void trs_disk_ibm_end(FDCState& f, DiskState& d, IbmRules rules);
