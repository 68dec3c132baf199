/*
 * Feeds hand-built CMD modules and Intel hex text to the loaders and checks results, stored bytes,
 * entry addresses and messages. Small builders produce single records, cat joins them into a
 * module, and run_load passes it through load_cmd into a guarded 64 KB image, collecting the
 * listing as well. The TrsLoadCmd tests go one level up: they write real files, load them into the
 * emulator's global memory and look at the program counter. The hex tests collect stored bytes
 * through a callback into an array that run_hex resets before a load. Sparse files and random
 * bytes check that reading ends.
 */
#include "core/load_cmd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "core/odd_files.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "machine/trs_memory.h"
#include "support/support.h"
#include "trs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An anonymous temporary file holding `bytes`, positioned at the start.
std::FILE* file_of(const Bytes& bytes) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  // An empty vector may hand out a null data pointer, so the write is left out for it.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  // The stream was just written, and C requires a reposition before the same stream is read; this
  // does that and also puts the reader at offset 0.
  std::rewind(f);
  return f;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Record builders.
Bytes load_block(int address, const Bytes& data) {
  // The length byte counts the two address bytes as well and is cut to 8 bits. Three data bytes at
  // 0x6000 give 01 05 00 60 and then the data; 254 data bytes give length 0x00 and 256 give 0x02.
  // More than 256 data bytes cannot be expressed in one record.
  Bytes r{0x01, static_cast<std::uint8_t>(data.size() + 2), static_cast<std::uint8_t>(address),
          static_cast<std::uint8_t>(address >> 8)};
  for (std::uint8_t b : data) r.push_back(b);
  return r;
}
Bytes transfer(int address) {
  // The address goes low byte first: 0x5200 becomes 02 02 00 52.
  return {0x02, 0x02, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8)};
}
Bytes text_record(int type, const std::string& text) {
  Bytes r{static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(text.size())};
  for (char c : text) r.push_back(static_cast<std::uint8_t>(c));
  return r;
}
// A 3-byte file position: record number low, high, then offset in record.
Bytes position(long pos) {
  // The low byte of the position comes last, not first: 0x10203 is record 0x0102, offset 0x03, and
  // is stored as 02 01 03.
  return {static_cast<std::uint8_t>(pos >> 8), static_cast<std::uint8_t>(pos >> 16),
          static_cast<std::uint8_t>(pos)};
}
Bytes isam_entry(int entry, int xfer, long seek) {
  // An entry takes 8 bytes in the file: type, length 6, the entry number, the transfer address low
  // byte first, and the 3-byte position. isam_library relies on this size when it works out where
  // its members start.
  return cat({{0x08, 0x06, static_cast<std::uint8_t>(entry), static_cast<std::uint8_t>(xfer),
               static_cast<std::uint8_t>(xfer >> 8)},
              position(seek)});
}
Bytes pds_entry(const char (&name)[9], int isam, int flag1, int flag2) {
  Bytes r{0x0C, 0x0B};
  // The parameter type admits exactly eight characters plus the terminating zero, so a short name
  // must be padded with blanks by the caller. The eight characters without the zero and the three
  // values make up the length 0x0B, 13 bytes with the header.
  r.insert(r.end(), name, name + 8);
  r.push_back(static_cast<std::uint8_t>(isam));
  r.push_back(static_cast<std::uint8_t>(flag1));
  r.push_back(static_cast<std::uint8_t>(flag2));
  return r;
}

// The destination image, with guard bytes on each side that no load may
// touch.
struct Image {
  static constexpr int kGuard = 64;
  // Address 0 lies at index 64 and address 0xFFFF at index 65599, so a store one byte past the top
  // lands in the rear guard. Guards and image share the fill 0xE5, which the tests also take to
  // mean that an address was not loaded; test data therefore has to use other values.
  std::array<std::uint8_t, 0x10000 + 2 * kGuard> bytes;
  Image() { bytes.fill(0xE5); }
  std::uint8_t* data() { return bytes.data() + kGuard; }
  std::uint8_t at(int address) const { return bytes[kGuard + address]; }
  bool guards_intact() const {
    // One pass covers both sides: i counts up from the front while the mirrored index counts down
    // from the last byte.
    for (int i = 0; i < kGuard; ++i) {
      if (bytes[i] != 0xE5 || bytes[bytes.size() - 1 - i] != 0xE5) return false;
    }
    return true;
  }
};

// What one load_cmd call left behind: its return value, the transfer address it reported and the
// text it wrote to the listing stream.
struct Outcome {
  int result;
  int xfer;
  std::string listing;
};

// The defaults describe a plain load: silent, no ISAM or PDS member selected, no stop at a
// transfer record and no load map. The image belongs to the caller, so a test can look at it
// afterwards or load into it twice.
Outcome run_load(const Bytes& file, Image& image, int verbosity = 0, int isam = -1,
                 const char* pds = nullptr, int stopxfer = 0, std::uint8_t* loadmap = nullptr) {
  std::FILE* f = file_of(file);
  std::FILE* out = std::tmpfile();
  Outcome o{};
  // The preset is a value that load_cmd has to overwrite. A test that expects -1 thus proves that
  // a module without a transfer record reports -1 and does not just leave the variable alone.
  o.xfer = 12345;
  o.result = load_cmd(f, image.data(), loadmap, verbosity, out, isam, pds, &o.xfer, stopxfer);
  std::rewind(out);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) o.listing.append(buffer, n);
  std::fclose(out);
  std::fclose(f);
  return o;
}

// One module and what loading it must give. An xfer of -1 means that no transfer address was
// found, and a memory value of 0xE5 means that the address must not have been written.
struct RecordCase {
  const char* name;
  Bytes file;
  int result;
  int xfer;
  std::vector<std::pair<int, int>> memory;  // address, expected byte
};

class LoadCmdRecords : public testing::TestWithParam<RecordCase> {};

TEST_P(LoadCmdRecords, ResultTransferAndMemory) {
  const RecordCase& c = GetParam();
  Image image;
  const Outcome o = run_load(c.file, image);
  EXPECT_EQ(o.result, c.result);
  EXPECT_EQ(o.xfer, c.xfer);
  for (auto [address, value] : c.memory) {
    EXPECT_EQ(image.at(address), value) << "address 0x" << std::hex << address;
  }
  EXPECT_TRUE(image.guards_intact());
}

const Bytes kLoad = load_block(0x5000, {0x11, 0x22});  // a good record to put around others

// The result tells how loading ended: 0 for a normal end, -1 when the data stops inside a record,
// -3 or -4 once an ISAM or PDS entry was met, with PDS winning over ISAM, and otherwise the type
// of the record that was unknown or had a bad length. Such an error replaces -3, as type 9 after
// an ISAM entry shows. Bytes stored before a failure stay: EndInsideLoadData returns -1 with 0xAA
// already at 0x6000.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadCmdRecords,
    testing::Values(
        RecordCase{"EmptyFile", {}, 0, -1, {}},
        RecordCase{"LoadBlock",
                   load_block(0x6000, {1, 2, 3}),
                   0,
                   -1,
                   {{0x6000, 1}, {0x6001, 2}, {0x6002, 3}, {0x6003, 0xE5}, {0x5FFF, 0xE5}}},
        RecordCase{"LoadWrapsAtTop",
                   load_block(0xFFFE, {7, 8, 9}),
                   0,
                   -1,
                   {{0xFFFE, 7}, {0xFFFF, 8}, {0x0000, 9}, {0x0001, 0xE5}}},
        RecordCase{"Transfer", cat({kLoad, transfer(0x5000)}), 0, 0x5000, {{0x5001, 0x22}}},
        RecordCase{"TransferBadLength", {0x02, 0x03, 0x00, 0x50, 0x00}, 2, -1, {}},
        RecordCase{"TransferLengthZero", {0x02, 0x00}, 2, -1, {}},
        RecordCase{"EndStopsLoading", cat({{0x03, 0x01, 0x00}, kLoad}), 0, -1, {{0x5000, 0xE5}}},
        RecordCase{"EndWithoutLengthByte", cat({kLoad, {0x03}}), 0, -1, {{0x5000, 0x11}}},
        RecordCase{"SkipBlock", cat({{0x00, 0x02, 0x01, 0x02}, kLoad}), 0, -1, {{0x5000, 0x11}}},
        RecordCase{"SkipBlockLengthZeroIs256",
                   cat({Bytes{0x00, 0x00}, Bytes(256, 0x01), kLoad}),
                   0,
                   -1,
                   {{0x5000, 0x11}}},
        RecordCase{"TextRecords",
                   cat({text_record(0x05, "HDR"), text_record(0x06, "PDS"),
                        text_record(0x07, "PATCH"), text_record(0x1F, "(C)"), kLoad}),
                   0,
                   -1,
                   {{0x5000, 0x11}}},
        RecordCase{"MemberEndWithoutSelectionGoesOn",
                   cat({{0x04, 0x00}, Bytes(256, 0), kLoad}),
                   0,
                   -1,
                   {{0x5000, 0x11}}},
        RecordCase{"YankedBlockNotLoaded",
                   cat({{0x10, 0x04, 0x00, 0x60, 1, 2}, kLoad}),
                   0,
                   -1,
                   {{0x6000, 0xE5}, {0x6001, 0xE5}, {0x5000, 0x11}}},
        RecordCase{"IsamEntryLength6",
                   cat({isam_entry(1, 0x5000, 0x100), kLoad}),
                   -3,
                   -1,
                   {{0x5000, 0x11}}},
        RecordCase{"IsamEntryLength9",
                   cat({{0x08, 0x09, 0x01, 0x00, 0x50}, position(0x100), position(0x80), kLoad}),
                   -3,
                   -1,
                   {{0x5000, 0x11}}},
        RecordCase{"IsamEntryBadLength", {0x08, 0x07, 1, 2, 3, 4, 5, 6, 7}, 8, -1, {}},
        RecordCase{"IsamEntryLengthZero", {0x08, 0x00}, 8, -1, {}},
        RecordCase{"IsamDirectoryEndWithoutSelection",
                   cat({{0x0A, 0x01, 0x00}, kLoad}),
                   0,
                   -1,
                   {{0x5000, 0x11}}},
        RecordCase{
            "PdsEntry", cat({pds_entry("MEMBER  ", 1, 0, 0), kLoad}), -4, -1, {{0x5000, 0x11}}},
        RecordCase{"PdsEntryAfterIsamEntry",
                   cat({isam_entry(1, 0, 0x100), pds_entry("MEMBER  ", 1, 0, 0)}),
                   -4,
                   -1,
                   {}},
        RecordCase{"PdsEntryBadLength", {0x0C, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12, -1, {}},
        RecordCase{"PdsEntryLengthZero", {0x0C, 0x00}, 12, -1, {}},
        RecordCase{"PdsDirectoryEndWithoutName",
                   cat({{0x0E, 0x01, 0x00}, kLoad}),
                   0,
                   -1,
                   {{0x5000, 0x11}}},
        RecordCase{
            "UnknownTypeAfterIsamEntry", cat({isam_entry(1, 0, 0x100), {0x09, 0x00}}), 9, -1, {}},
        RecordCase{"EndAtLengthByte", cat({kLoad, {0x01}}), -1, -1, {{0x5000, 0x11}}},
        RecordCase{"EndInsideLoadAddress", {0x01, 0x05, 0x00}, -1, -1, {}},
        RecordCase{"EndInsideLoadData", {0x01, 0x05, 0x00, 0x60, 0xAA}, -1, -1, {{0x6000, 0xAA}}},
        RecordCase{"EndInsideTransfer", {0x02, 0x02, 0x00}, -1, -1, {}},
        RecordCase{"EndInsideSkipBody", {0x00, 0x05, 1, 2}, -1, -1, {}},
        RecordCase{"EndInsideText", {0x05, 0x05, 'a'}, -1, -1, {}},
        RecordCase{"EndInsideIsamEntry", {0x08, 0x06, 1, 2}, -1, -1, {}},
        RecordCase{"EndInsidePdsEntry", {0x0C, 0x0B, 'A', 'B'}, -1, -1, {}},
        RecordCase{"EndInsideYanked", {0x10, 0x05, 0x00, 0x60, 1}, -1, -1, {}}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// Every type value outside the table ends loading with that value.
TEST(LoadCmd, UnknownTypesEndLoadingWithTheType) {
  // The types the reader knows. A type added to the reader must be added here too, or the loop
  // below expects it to end the load.
  const int valid[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                       0x07, 0x08, 0x0A, 0x0C, 0x0E, 0x10, 0x1F};
  for (int type = 0; type < 256; ++type) {
    if (std::find(std::begin(valid), std::end(valid), type) != std::end(valid)) continue;
    Image image;
    // The bytes after the type form a well-formed record of length 2, with kLoad behind it. A
    // reader that wrongly accepted the type would step over them and store 0x11 at 0x5000, which
    // the second check would catch.
    const Outcome o =
        run_load(cat({{static_cast<std::uint8_t>(type), 0x02, 0, 0x60}, kLoad}), image);
    EXPECT_EQ(o.result, type);
    EXPECT_EQ(image.at(0x5000), 0xE5) << "loading went on after type " << type;
  }
}

// The length byte of a load block counts the two address bytes: 0, 1 and 2
// give 254, 255 and 256 data bytes, and the next record is read after them.
TEST(LoadCmd, LoadBlockLengthBytesZeroOneTwo) {
  const struct {
    int length_byte;
    int data_count;
  } cases[] = {{0x00, 254}, {0x01, 255}, {0x02, 256}, {0x03, 1}, {0xFF, 253}};
  for (const auto& c : cases) {
    Bytes file{0x01, static_cast<std::uint8_t>(c.length_byte), 0x00, 0x70};
    for (int i = 0; i < c.data_count; ++i) file.push_back(static_cast<std::uint8_t>(i + 1));
    // The transfer record directly behind the data shows that the reader took exactly the right
    // number of bytes: one too many or too few and it would not find the type 0x02 here.
    file = cat({file, transfer(0x7000)});
    Image image;
    const Outcome o = run_load(file, image);
    EXPECT_EQ(o.result, 0) << "length byte " << c.length_byte;
    EXPECT_EQ(o.xfer, 0x7000) << "length byte " << c.length_byte;
    // Data byte i holds i + 1 cut to 8 bits, so the last one equals the count modulo 256. For
    // length byte 0x02 that is 0x00 at 0x70FF, while 0x7100 must still hold the fill.
    EXPECT_EQ(image.at(0x7000 + c.data_count - 1), static_cast<std::uint8_t>(c.data_count));
    EXPECT_EQ(image.at(0x7000 + c.data_count), 0xE5);
  }
}

TEST(LoadCmd, LoadMapIsClearedAndCountsEveryLoad) {
  std::array<std::uint8_t, 0x10000> map;
  // A fill other than zero shows that load_cmd clears the map itself; address 0x1234, which no
  // block touches, has to come back as 0.
  map.fill(0x33);
  Image image;
  const Bytes file = cat({load_block(0x8000, {1, 2, 3}), load_block(0x8001, {4}),
                          load_block(0x8001, {5}), load_block(0xFFFF, {6, 7})});
  EXPECT_EQ(run_load(file, image, 0, -1, nullptr, 0, map.data()).result, 0);
  EXPECT_EQ(map[0x8000], 1);
  // Three blocks reach 0x8001: the second byte of the first one and the two single-byte blocks.
  // The map counts all three, while the image keeps the last value, 5. The block at 0xFFFF wraps,
  // so its second byte is counted at address 0.
  EXPECT_EQ(map[0x8001], 3);
  EXPECT_EQ(map[0x8002], 1);
  EXPECT_EQ(map[0xFFFF], 1);
  EXPECT_EQ(map[0x0000], 1);
  EXPECT_EQ(map[0x1234], 0);
  EXPECT_EQ(image.at(0x8001), 5);
}

TEST(LoadCmd, StopAtTransferEndsAtTheFirstTransferRecord) {
  // With the stop flag the first address, 0x5200, is final and the block behind it is not loaded.
  // Without it reading goes on and a later transfer record replaces the earlier one, giving
  // 0x5300.
  const Bytes file = cat({transfer(0x5200), load_block(0x6000, {0xAB}), transfer(0x5300)});
  Image stopped;
  Outcome o = run_load(file, stopped, 0, -1, nullptr, 1);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.xfer, 0x5200);
  EXPECT_EQ(stopped.at(0x6000), 0xE5);

  Image full;
  o = run_load(file, full, 0, -1, nullptr, 0);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.xfer, 0x5300);
  EXPECT_EQ(full.at(0x6000), 0xAB);
}

TEST(LoadCmd, NullTransferPointerAndNullListingStream) {
  std::FILE* f = file_of(cat({text_record(0x05, "X"), transfer(0x5000), kLoad}));
  Image image;
  // Verbosity 3 asks for the fullest listing while the stream is null, and the module has a
  // transfer record while the pointer for its address is null. Neither may keep the block behind
  // them from loading.
  EXPECT_EQ(load_cmd(f, image.data(), nullptr, 3, nullptr, -1, nullptr, nullptr, 0), 0);
  EXPECT_EQ(image.at(0x5000), 0x11);
  std::fclose(f);
}

// A library of two members: an ISAM directory gives each member's transfer
// address and file position; each member ends with a type 0x04 record.
struct Library {
  Bytes file;
  // Offsets from the start of the file to each member's first record, the same values that the
  // ISAM directory holds.
  long member1 = 0;
  long member2 = 0;
};

Library isam_library(bool with_pds) {
  Library lib;
  Bytes pds = with_pds ? cat({text_record(0x06, "LIB"),
                              pds_entry("ALPHA   ", 1, 0x00, 0x01),
                              pds_entry("BETA    ", 2, 0x80, 0x02),
                              {0x0E, 0x01, 0x00}})
                       : Bytes{};
  // A load block ahead of the directory: skipped while a PDS name is sought.
  Bytes lead = load_block(0x5F00, {0x99});
  // Two ISAM entries of 8 bytes and the 3-byte directory end. The positions have to be known
  // before the entries are built, so the size is computed by hand and must follow any change to
  // the directory.
  const std::size_t dir_size = 2 * 8 + 3;
  // Without the PDS part the lead block takes 5 bytes and the directory 19, so member 1 starts at
  // 24; it is 9 bytes long, so member 2 starts at 33. The PDS part adds 34 bytes and moves them to
  // 58 and 67.
  lib.member1 = static_cast<long>(lead.size() + pds.size() + dir_size);
  Bytes m1 = cat({load_block(0x6000, {0xA1, 0xA2}), {0x04, 0x01, 0x00}});
  lib.member2 = lib.member1 + static_cast<long>(m1.size());
  // The transfer address 0x7777 differs from the 0x7000 in this member's directory entry, so a
  // test can tell which of the two was reported.
  Bytes m2 = cat({load_block(0x7000, {0xB1}), transfer(0x7777), {0x04, 0x01, 0x00}});
  lib.file = cat({lead,
                  pds,
                  isam_entry(1, 0x6000, lib.member1),
                  isam_entry(2, 0x7000, lib.member2),
                  {0x0A, 0x01, 0x00},
                  m1,
                  m2});
  return lib;
}

TEST(LoadCmd, IsamSelectionLoadsOnlyThatMember) {
  const Library lib = isam_library(false);
  Image image;
  const Outcome o = run_load(lib.file, image, 0, 2);
  EXPECT_EQ(o.result, -3);
  EXPECT_EQ(image.at(0x7000), 0xB1);
  EXPECT_EQ(image.at(0x6000), 0xE5);
  // The member's own transfer record (no stop) replaces the directory's.
  EXPECT_EQ(o.xfer, 0x7777);

  Image first;
  // Member 1 has no transfer record of its own, so the address from its directory entry stands.
  // The stop flag does not act on that address: the member's data is still loaded.
  const Outcome o1 = run_load(lib.file, first, 0, 1, nullptr, 1);
  EXPECT_EQ(o1.result, -3);
  EXPECT_EQ(o1.xfer, 0x6000);
  EXPECT_EQ(first.at(0x6001), 0xA2);
  EXPECT_EQ(first.at(0x7000), 0xE5);
}

TEST(LoadCmd, IsamMemberMissingGivesNotFound) {
  Image image;
  // The directory lists entries 1 and 2. Asking for 3 gives -2, which tells a missing member from
  // a damaged file.
  EXPECT_EQ(run_load(isam_library(false).file, image, 0, 3).result, -2);
}

TEST(LoadCmd, IsamLibraryWithoutSelectionLoadsEverything) {
  Image image;
  // With nothing selected the directory is not followed: the file is read from front to back, past
  // the member end records, and the lead block and both members are stored. The result is still
  // -3, so a caller can tell a library from a plain module.
  const Outcome o = run_load(isam_library(false).file, image);
  EXPECT_EQ(o.result, -3);
  EXPECT_EQ(image.at(0x5F00), 0x99);
  EXPECT_EQ(image.at(0x6000), 0xA1);
  EXPECT_EQ(image.at(0x7000), 0xB1);
}

TEST(LoadCmd, PdsSelectionByExactName) {
  const Library lib = isam_library(true);
  Image image;
  // The selection takes two steps: the name BETA leads to ISAM number 2 in the PDS entry, and that
  // number to the file position in the ISAM directory. The result is -4, although ISAM entries
  // were read too.
  const Outcome o = run_load(lib.file, image, 0, -1, "BETA    ");
  EXPECT_EQ(o.result, -4);
  EXPECT_EQ(image.at(0x7000), 0xB1);
  EXPECT_EQ(image.at(0x6000), 0xE5);
  EXPECT_EQ(image.at(0x5F00), 0xE5) << "bytes ahead of the directory were stored";
  EXPECT_EQ(o.xfer, 0x7777);

  // Trailing blanks are part of the stored name.
  Image other;
  EXPECT_EQ(run_load(lib.file, other, 0, -1, "BETA").result, -2);
  EXPECT_EQ(other.at(0x7000), 0xE5);
}

TEST(LoadCmd, DirectoryListingAtVerbosityTwo) {
  const Library lib = isam_library(true);
  Image image;
  const Outcome o = run_load(lib.file, image, 2, -1, "ALPHA   ");
  EXPECT_EQ(o.result, -4);
  char expected[1024];
  // The listing follows the reader's path. The lead block is listed although a PDS selection does
  // not store it, and ISAM entry 2 is missing because the reader jumps to the member as soon as
  // entry 1 matches. After the member's end record nothing more is read. With the PDS part in
  // place member1 is 58, printed as 0x00003a.
  std::snprintf(expected, sizeof expected,
                "loaded 0x5f00 - 0x5f00\n"
                "PDS header = \"LIB\"\n"
                "PDS entry \"ALPHA   \", ISAM 0x01, flags 0x00 0x01\n"
                "PDS entry \"BETA    \", ISAM 0x02, flags 0x80 0x02\n"
                "end of PDS directory\n"
                "ISAM entry 0x01, transfer 0x6000, seek ptr 0x%06lx\n"
                "loaded 0x6000 - 0x6001\n"
                "end of ISAM/PDS member\n",
                lib.member1);
  EXPECT_EQ(o.listing, expected);
  EXPECT_EQ(image.at(0x6000), 0xA1);
}

TEST(LoadCmd, MemberEndListsSeekPointerWhenNothingIsSelected) {
  Image image;
  // The ISAM entry fills offsets 0 to 10 and the member end record 11 to 13, so the seek pointer
  // listed after it is 14, or 0x00000e: the place where the next record starts. The directory end
  // with length byte 0 has a 256-byte body.
  const Bytes file = cat({{0x08, 0x09, 0x05, 0x34, 0x12},
                          position(0x10203),
                          position(0x0405),
                          {0x04, 0x01, 0x00},
                          {0x0A, 0x00},
                          Bytes(256, 0)});
  const Outcome o = run_load(file, image, 2);
  EXPECT_EQ(o.result, -3);
  EXPECT_EQ(o.listing,
            "ISAM entry 0x05, transfer 0x1234, seek ptr 0x010203, length 0x000405\n"
            "end of ISAM/PDS member\n"
            "seek ptr = 0x00000e\n"
            "end of ISAM directory\n");
}

// A damaged directory that points back at itself must not loop forever.
TEST(LoadCmd, SelfReferencingIsamEntryTerminates) {
  Image image;
  // Position 0 is the entry itself, so following it leads straight back. The reader must not
  // follow it again without end; here it has to get past the entry and load the block at offset 8.
  // That the file then ends without a member end record does not change the result.
  const Bytes file = cat({isam_entry(1, 0x5000, 0), kLoad});
  const Outcome o = run_load(file, image, 0, 1);
  EXPECT_EQ(o.result, -3);
  EXPECT_EQ(image.at(0x5000), 0x11);
}

// One file with every listed record kind; adjacent load blocks merge at
// verbosity 2 only.
Bytes listing_file() {
  // The blocks at 0x5200 and 0x5202 touch, the one at 0x6000 stands apart. The yanked block covers
  // 0x7000 and 0x7001, which must keep their fill.
  return cat({text_record(0x05, "PROG"),
              text_record(0x1F, "(c) 1981"),
              load_block(0x5200, {1, 2}),
              load_block(0x5202, {3}),
              load_block(0x6000, {4}),
              {0x10, 0x04, 0x00, 0x70, 9, 9},
              {0x00, 0x03, 0, 0, 0},
              text_record(0x07, "FIX"),
              transfer(0x5200)});
}

// Level 0 lists nothing and level 1 the records that carry text. Level 2 adds load ranges, yanked
// and skipped blocks and the transfer address, and level 3 gives one line per load block in place
// of merged ranges. Higher values act like 3.
TEST(LoadCmd, ListingAtEachVerbosity) {
  const char* quiet = "";
  const char* texts =
      "module header = \"PROG\"\n"
      "====copyright block====\n(c) 1981\n=======================\n"
      "patch name = \"FIX\"\n";
  const char* ranges =
      "module header = \"PROG\"\n"
      "====copyright block====\n(c) 1981\n=======================\n"
      "loaded 0x5200 - 0x5202\n"
      "loaded 0x6000 - 0x6000\n"
      "yanked load block 0x7000 - 0x7001\n"
      "skip block, 3 bytes\n"
      "patch name = \"FIX\"\n"
      "transfer address = 0x5200\n";
  const char* blocks =
      "module header = \"PROG\"\n"
      "====copyright block====\n(c) 1981\n=======================\n"
      "loaded 0x5200 - 0x5201\n"
      "loaded 0x5202 - 0x5202\n"
      "loaded 0x6000 - 0x6000\n"
      "yanked load block 0x7000 - 0x7001\n"
      "skip block, 3 bytes\n"
      "patch name = \"FIX\"\n"
      "transfer address = 0x5200\n";
  const struct {
    int verbosity;
    const char* listing;
  } cases[] = {{0, quiet}, {1, texts}, {2, ranges}, {3, blocks}, {7, blocks}};
  for (const auto& c : cases) {
    Image image;
    const Outcome o = run_load(listing_file(), image, c.verbosity);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.listing, c.listing) << "verbosity " << c.verbosity;
    // What is stored must not depend on the verbosity, so these two checks are repeated at each
    // level.
    EXPECT_EQ(image.at(0x5202), 3);
    EXPECT_EQ(image.at(0x7000), 0xE5);
  }
}

TEST(LoadCmd, PendingRangeIsListedAtEndOfFileAndBeforeErrors) {
  Image image;
  // To merge adjacent blocks the reader holds a range back until it knows what follows, so it must
  // still write the last one when the file ends or an unknown type stops it. The block at 0xFFFF
  // also shows the end address wrapping to 0x0000.
  Outcome o = run_load(load_block(0xFFFF, {1, 2}), image, 2);
  EXPECT_EQ(o.listing, "loaded 0xffff - 0x0000\n");
  o = run_load(cat({load_block(0x5000, {1}), {0x42, 0x00}}), image, 2);
  EXPECT_EQ(o.result, 0x42);
  EXPECT_EQ(o.listing, "loaded 0x5000 - 0x5000\n");
}

// Random bytes, read at every verbosity and selection: loading always ends,
// and nothing outside the 64 KB image is written.
TEST(LoadCmd, RandomFilesStayInsideTheImage) {
  // The fixed seed gives the same files on each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; ++round) {
    Bytes file(rng() % 700);
    for (auto& b : file) b = static_cast<std::uint8_t>(rng());
    // Bias towards valid record types so the reader gets deep into files.
    for (std::size_t i = 0; i + 1 < file.size(); i += 1 + rng() % 40) {
      // Type 0x03 is not in this list, as it would end the load on the spot.
      static const std::uint8_t types[] = {0x00, 0x01, 0x02, 0x04, 0x05, 0x08,
                                           0x0A, 0x0C, 0x0E, 0x10, 0x1F};
      file[i] = types[rng() % std::size(types)];
    }
    Image image;
    std::array<std::uint8_t, 0x10000> map;
    // The remainders by 3, 4 and 5 vary independently, so the options run through 60 combinations
    // before they repeat. Round 7, for example, has no PDS name, verbosity 3, ISAM entry 1 and the
    // stop flag set.
    const char* pds = (round % 3 == 0) ? "ALPHA   " : nullptr;
    const Outcome o = run_load(file, image, round % 4, round % 5 - 1, pds, round & 1, map.data());
    // The result is either one of the codes from -4 to 0 or a record type, which fits in a byte.
    EXPECT_GE(o.result, -4);
    EXPECT_LE(o.result, 255);
    EXPECT_TRUE(image.guards_intact()) << "round " << round;
  }
}

// --- trs_load_cmd --------------------------------------------------------

class TrsLoadCmd : public testing::Test {
 protected:
  void SetUp() override {
    set_program_name("pelion");
    // The process id and the test name keep the directories apart when several tests run at the
    // same time.
    dir_ = std::filesystem::temp_directory_path() /
           ("pelion_load_cmd_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    saved_pc_ = z80_state.pc.word;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    // Of the global machine state only the program counter is put back here. Guest memory keeps
    // what a test loaded, so a test must set for itself those bytes whose old value matters to it.
    z80_state.pc.word = saved_pc_;
  }
  std::string write(const char* name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  std::filesystem::path dir_;
  std::uint16_t saved_pc_ = 0;
};

TEST_F(TrsLoadCmd, LoadsIntoRamAndStartsAtTheEntryPoint) {
  const std::string path = write("prog.cmd", cat({load_block(0x5200, {0x3E, 0x42, 0x18, 0xFE}),
                                                  transfer(0x5200), load_block(0x5300, {0x77})}));
  // Set to a known value first: the module would store 0x77 here if loading did not stop at the
  // transfer record ahead of that block.
  memory[0x5300] = 0x00;
  z80_state.pc.word = 0x1234;
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_load_cmd(path.c_str()), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "pelion debug: entry point of '" + path + "': 0x5200 (20992) ...\n");
  EXPECT_EQ(z80_state.pc.word, 0x5200);
  EXPECT_EQ(memory[0x5200], 0x3E);
  EXPECT_EQ(memory[0x5203], 0xFE);
  EXPECT_EQ(memory[0x5300], 0x00) << "loading went on past the transfer record";
}

// The loaded program runs from its entry point on the processor, in RAM of
// a Model III.
TEST_F(TrsLoadCmd, ProgramRunsFromItsEntryPoint) {
  const int saved_model = trs_model;
  trs_model = 3;
  mem_reset();
  mem_clear(1);
  mem_remap();
  // ld a,42h / ld (6000h),a / jr $, entered at 5202h; 5200h would store 0.
  const std::string path = write(
      "run.cmd", cat({load_block(0x5200, {0xAF, 0x00, 0x3E, 0x42, 0x32, 0x00, 0x60, 0x18, 0xFE}),
                      transfer(0x5202)}));
  testing::internal::CaptureStderr();
  ASSERT_EQ(trs_load_cmd(path.c_str()), 0);
  testing::internal::GetCapturedStderr();
  // cycles_per_timer is shared by the whole program, so it is saved before the change and put back
  // after the run.
  const std::uint32_t saved_period = cycles_per_timer;
  cycles_per_timer = 0xFFFFFFFF;
  // From 5202h the two-byte load and the three-byte store lead to 5207h, where jr $ jumps to
  // itself. Once the store is done, further calls leave both the program counter and the byte at
  // 6000h as they are.
  for (int i = 0; i < 5; ++i) {
    last_t_count = z80_state.t_count;
    z80_run(-1);
  }
  cycles_per_timer = saved_period;
  EXPECT_EQ(memory[0x6000], 0x42);
  EXPECT_EQ(z80_state.pc.word, 0x5207);
  trs_model = saved_model;
}

TEST_F(TrsLoadCmd, NoTransferRecordLeavesPcAlone) {
  const std::string path = write("data.cmd", load_block(0x5400, {0x01}));
  z80_state.pc.word = 0x1234;
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_load_cmd(path.c_str()), 0);
  // The missing address shows up in the message as -1, but it is not put into the program counter.
  // The load still counts as a success, and the data is in memory.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelion debug: entry point of '" + path + "': 0xffffffff (-1) ...\n");
  EXPECT_EQ(z80_state.pc.word, 0x1234);
  EXPECT_EQ(memory[0x5400], 0x01);
}

TEST_F(TrsLoadCmd, RejectedFilesChangeNoRegister) {
  // Three different load_cmd results lead to the same -1 and message: an unknown type, a block
  // that promises three data bytes and has none, and an ISAM library. The last one even has a
  // transfer record, which must not reach the program counter.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {{"unknown.cmd", {0x20, 0x01, 0x00}},
               {"truncated.cmd", {0x01, 0x05, 0x00, 0x54}},
               {"isam.cmd", cat({isam_entry(1, 0x5000, 0), transfer(0x5000)})}};
  for (const auto& c : cases) {
    const std::string path = write(c.name, c.bytes);
    z80_state.pc.word = 0x1234;
    testing::internal::CaptureStderr();
    EXPECT_EQ(trs_load_cmd(path.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pelion ERROR: unknown CMD format: '" + path + "'\n");
    EXPECT_EQ(z80_state.pc.word, 0x1234) << c.name;
  }
}

TEST_F(TrsLoadCmd, DirectoryIsAReadFailureNotAnEmptyProgram) {
  // On Linux a directory can be opened for reading, and the reads then fail. A loader that took
  // this for the end of the file would see an empty module, which load_cmd accepts with 0.
  const std::string path = dir_.string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_load_cmd(path.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelion ERROR: failed to load CMD file '" + path + "': is a directory\n");
}

TEST_F(TrsLoadCmd, OnlyRegularFilesArePrograms) {
  const std::string fifo = (dir_ / "fifo.cmd").string();
  ASSERT_TRUE(odd_files::make_fifo(fifo));
  // Opening a FIFO for reading waits for a writer, and there is none. /dev/zero does not end, and
  // its zeros read as one skip block after another.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    // In a child process: a loader that blocks or reads forever must not
    // hold the test up.
    const std::string result = odd_files::in_child(5000, [&] {
      // The capture has to begin and end inside the child, whose memory the parent does not share;
      // the returned string carries both the result and the message back.
      testing::internal::CaptureStderr();
      const int r = trs_load_cmd(path.c_str());
      return std::to_string(r) + " " + testing::internal::GetCapturedStderr();
    });
    EXPECT_EQ(result,
              "-1 pelion ERROR: failed to load CMD file '" + path + "': is not a regular file\n");
  }
}

// A load block, then a hole of zeros to 5 GB: skip records, as far as the
// reader is concerned, until its 16 MB are used up.
TEST_F(TrsLoadCmd, HugeFileIsReadNoFurtherThan16MB) {
  const Bytes head = load_block(0x5000, {0xAB, 0xCD});
  const std::string path = (dir_ / "huge.cmd").string();
  ASSERT_TRUE(
      odd_files::make_sparse(path, std::string(head.begin(), head.end()), odd_files::FIVE_GB));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  static std::uint8_t image[0x10000];
  // Each 258 zeros form one skip block: type 0, length byte 0 for 256, and the body. Running into
  // the limit gives the same result as a file that ends early, and the block at the front has been
  // stored by then.
  EXPECT_EQ(load_cmd(f, image, nullptr, 0, nullptr, -1, nullptr, nullptr, 0), LOAD_CMD_EOF);
  // The bound allows 4096 bytes beyond the limit, so the test does not fix the exact place where
  // the reader stops.
  EXPECT_LE(std::ftell(f), LOAD_CMD_MAX_BYTES + 0x1000);
  EXPECT_EQ(image[0x5001], 0xCD);
  std::fclose(f);

  z80_state.pc.word = 0x1234;
  // The second half goes through trs_load_cmd, which opens the file itself, so there is no stream
  // to ask for its position. The growth of the read counter across the call is checked instead.
  const std::uint64_t before = odd_files::bytes_read();
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_load_cmd(path.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelion ERROR: unknown CMD format: '" + path + "'\n");
  EXPECT_LE(odd_files::bytes_read() - before, LOAD_CMD_MAX_BYTES + 0x10000);
  EXPECT_EQ(z80_state.pc.word, 0x1234);
}

// Just under the reader's limit a module loads as it always did.
TEST(LoadCmd, ModuleEndingJustBeforeTheLimitLoads) {
  // Skip records of 258 bytes up to just below 16 MB, then a transfer record.
  Bytes file;
  const Bytes skip = cat({{0x00, 0x00}, Bytes(256, 0x00)});
  // The 4 keeps room for the transfer record. The finished file is within the limit and fewer than
  // 258 bytes short of it, so a limit applied too early would lose the entry address.
  while (file.size() + skip.size() + 4 <= static_cast<std::size_t>(LOAD_CMD_MAX_BYTES)) {
    file.insert(file.end(), skip.begin(), skip.end());
  }
  const Bytes xfer = transfer(0x6789);
  file.insert(file.end(), xfer.begin(), xfer.end());
  std::FILE* f = file_of(file);
  ASSERT_NE(f, nullptr);
  static std::uint8_t image[0x10000];
  int entry = 0;
  EXPECT_EQ(load_cmd(f, image, nullptr, 0, nullptr, -1, nullptr, &entry, 0), LOAD_CMD_OK);
  EXPECT_EQ(entry, 0x6789);
  std::fclose(f);
}

TEST_F(TrsLoadCmd, MissingFileIsReported) {
  const std::string path = (dir_ / "absent.cmd").string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_load_cmd(path.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelion ERROR: failed to load CMD file '" + path + "': No such file or directory\n");
}

// --- Intel hex -------------------------------------------------------------

std::array<int, 0x10100> hex_store;
// The callback that load_hex calls for each byte. A failed ASSERT returns from the function, so an
// address outside the array is reported and not written. The array goes 256 entries past 64 KB,
// enough for a record of 255 bytes that starts at 0xFFFF.
void capture_store(int address, int value) {
  ASSERT_GE(address, 0);
  ASSERT_LT(address, static_cast<int>(hex_store.size()));
  hex_store[address] = value;
}

// One record as an Intel hex writer makes it: the checksum covers the type
// too, so only type 00 agrees with the reader's sum.
using pelion_support::hex_record;

int run_hex(const std::string& text) {
  // -1 marks an address that was not stored; no byte value can equal it.
  hex_store.fill(-1);
  std::FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  std::fseek(f, 5, SEEK_SET);  // the reader starts from the beginning itself
  const int size = load_hex(f, capture_store);
  std::fclose(f);
  return size;
}

TEST(LoadHex, StoresRecordsAndReportsTheSize) {
  const std::string text = "comment line\n" + hex_record(0x0000, 0, {0xF3, 0xC3}) +
                           hex_record(0x1FFE, 0, {0x01, 0x02}) + hex_record(0x0100, 0, {0x55}) +
                           ":00000001FF\n";
  // The size is the highest stored address plus one, not the number of bytes: 0x1FFE plus two
  // bytes gives 0x2000, and the later record at 0x0100 does not lower it. The first line has no
  // colon and is passed over.
  EXPECT_EQ(run_hex(text), 0x2000);
  EXPECT_EQ(hex_store[0x0000], 0xF3);
  EXPECT_EQ(hex_store[0x0001], 0xC3);
  EXPECT_EQ(hex_store[0x0100], 0x55);
  EXPECT_EQ(hex_store[0x1FFF], 0x02);
  EXPECT_EQ(hex_store[0x0002], -1);
}

TEST(LoadHex, LowerCaseDigitsAndCrLfLines) {
  std::string text = hex_record(0x0010, 0, {0x12, 0xAB});
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Takes off the record's newline so that the line can end in CR and LF instead.
  text.pop_back();
  text += "\r\n";
  EXPECT_EQ(run_hex(text + ":00000001ff\r\n"), 0x12);
  EXPECT_EQ(hex_store[0x10], 0x12);
  EXPECT_EQ(hex_store[0x11], 0xAB);
}

TEST(LoadHex, BadRecordsRejectTheFile) {
  const std::string good = hex_record(0x0020, 0, {0xAA});
  std::string bad_sum = hex_record(0x0010, 0, {0x01, 0x02});
  // The last character is the newline, so this changes the final checksum digit. The sum byte goes
  // from EB to EC: still hexadecimal, so the record can fail on its checksum alone.
  bad_sum[bad_sum.size() - 2] ^= 1;
  // Each text starts with a good record, so the bad one is met after something has been stored. In
  // the type 4 record the bytes without the type, 02, 01 and the checksum F9, add up to FC where
  // 00 is needed.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"checksum", good + bad_sum},
      // The type byte is not summed, so records of any type but 00 that
      // carry data fail the checksum.
      {"extended linear address", good + hex_record(0x0000, 4, {0x00, 0x01})},
      {"extended segment address", good + hex_record(0x0000, 2, {0x10, 0x00})},
      {"not hexadecimal", good + ":02001000zz0000\n"},
      {"line ends inside the data", good + ":0400100001\n"},
      {"record longer than a line", good + ":7F0100" + std::string(300, '0') + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_hex(c.text), -1) << c.name;
    // Bytes are handed over while the file is being read and are not taken back. A caller that
    // gets -1 must expect part of the data to be in place.
    EXPECT_EQ(hex_store[0x0020], 0xAA) << c.name << ": bytes before the bad record stay";
  }
}

TEST(LoadHex, RecordsAfterTheEndRecordAreIgnored) {
  std::string bad = hex_record(0x0040, 0, {0x01});
  bad[bad.size() - 2] ^= 1;
  const std::string text =
      hex_record(0x0000, 0, {0x11, 0x22}) + ":00000001FF\n" + hex_record(0x3000, 0, {0x99}) + bad;
  // The size stays 2 because the record at 0x3000 lies behind the end record. The damaged record
  // after it does no harm for the same reason.
  EXPECT_EQ(run_hex(text), 2);
  EXPECT_EQ(hex_store[0x0001], 0x22);
  EXPECT_EQ(hex_store[0x3000], -1);
  // An empty record of another type is skipped, as before.
  EXPECT_EQ(run_hex(":00000005FB\n" + hex_record(0x0010, 0, {0x33})), 0x11);
}

TEST(LoadHex, FileLongerThanTheLimitWithoutAnEndRecordIsRejected) {
  const std::string record = hex_record(0x0000, 0, {0x42});
  std::string text;
  while (text.size() <= static_cast<std::size_t>(LOAD_HEX_MAX_BYTES)) text += record;
  // The text is just over the limit and has no end record, so it is rejected although each record
  // in it is good. The next check rounds the limit down to whole records, so none is cut in two;
  // the size is 1, since they all store to address 0.
  EXPECT_EQ(run_hex(text), -1);
  // Within the limit, or ended by its end record, the same records load.
  EXPECT_EQ(run_hex(text.substr(
                0, static_cast<std::size_t>(LOAD_HEX_MAX_BYTES) / record.size() * record.size())),
            1);
  // Here the whole text is longer than the limit too, but the end record comes first and the rest
  // does not count.
  EXPECT_EQ(run_hex(record + ":00000001FF\n" + text), 1);
}

TEST(LoadHex, HugeFileIsReadNoFurtherThanItsLimit) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("pelion_hex_" + std::to_string(::getpid()) + ".hex");
  ASSERT_TRUE(
      odd_files::make_sparse(path.string(), hex_record(0x0000, 0, {0x42}), odd_files::FIVE_GB));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  hex_store.fill(-1);
  // After the one record the file holds zeros without a newline or an end record, so only the
  // limit can end the reading.
  EXPECT_EQ(load_hex(f, capture_store), -1);
  EXPECT_LE(std::ftell(f), LOAD_HEX_MAX_BYTES + 0x1000);
  std::fclose(f);
  std::filesystem::remove(path);
}

TEST(LoadHex, OnlyEmptyRecordsGiveSizeZero) {
  // A file without data is not an error: both an end record alone and an empty file give 0, which
  // a caller can tell from the -1 of a rejected file.
  EXPECT_EQ(run_hex(":00000001FF\n"), 0);
  EXPECT_EQ(run_hex(""), 0);
}

}  // namespace
