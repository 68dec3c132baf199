// Images are never damaged: reading every sector of real-shaped images
// leaves the files byte-for-byte unchanged, a sector write changes only
// the bytes of that sector, and malformed files mount and read without a
// crash or a read outside the file. Also the write-track interpreters.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/trs_interrupt.h"
#include "storage/disk_fixture.h"
#include "storage/trs_disk.h"
#include "trs.h"

using namespace disk_test;

namespace {

// Shared steps for the tests below, which build an image in memory, mount it, drive the emulated
// controller and compare the file's bytes afterwards. sel must come before any seek or transfer,
// as it picks the drive, side and density that the next commands act on. read_all then checks a
// list of sectors against sector_data, and format_track runs a complete Write Track. The expected
// contents come from the same Sec list that built the image, so list and image must stay in step.
class Images : public Disk {
 protected:
  // Select drive 0 with side and density (Model III latch).
  void sel(int side, bool dd) { select(0x01 | (side ? 0x10 : 0) | (dd ? 0x80 : 0)); }
  // Expects secs grouped by track: the head moves only when the track number changes, while side
  // and density are latched for each sector. The ASSERTs return from this helper alone, so a
  // caller carries on after a failure. With check_data false the sectors are read and the results
  // ignored.
  void read_all(const std::vector<Sec>& secs, bool check_data = true) {
    int track = -1;
    for (const Sec& s : secs) {
      sel(s.side, s.dd);
      if (s.track != track) {
        seek(s.track);
        track = s.track;
      }
      Bytes got;
      int st = read_sector(s.sector, &got);
      if (check_data) {
        // 0x1C covers record not found (0x10), CRC error (0x08) and lost data (0x04). The
        // deleted-mark bit 0x20 is outside the mask, so sectors with either kind of mark pass.
        ASSERT_EQ(st & 0x1C, 0) << "track " << s.track << " side " << s.side << " sector "
                                << s.sector;
        ASSERT_EQ(got, sector_data(s)) << "track " << s.track << " sector " << s.sector;
      }
    }
  }
  // Write track with these bytes, padded with gap bytes until the track ends.
  void format_track(const Bytes& stream, bool dd, int cmd = 0xF4) {
    command(cmd);
    int n = write_transfer(stream);
    // A short count means the command stopped taking bytes inside the stream, so no padding
    // follows. Otherwise 20000 gap bytes are offered, more than any track used here holds, so that
    // the command runs to the end of the track.
    if (n == static_cast<int>(stream.size())) write_transfer(Bytes(20000, dd ? 0x4E : 0xFF));
    run_events();
  }
};

// What a formatting program sends for one track.
Bytes track_stream(bool dd, int track, int side, const std::vector<int>& sectors, int size_code,
                   int mark = 0xFB, std::uint8_t fill = 0xE5) {
  // Double density sends 146 bytes before the first sector and 84 around each data field: five
  // 256-byte sectors give 146 + 5 * 340 = 1846 bytes. Single density sends 73 and 43, so ten such
  // sectors give 73 + 10 * 299 = 3063, which still fits the 3125 bytes of a track.
  Bytes b;
  auto rep = [&b](int n, int v) {
    b.insert(b.end(), static_cast<std::size_t>(n), static_cast<std::uint8_t>(v));
  };
  rep(dd ? 80 : 40, dd ? 0x4E : 0xFF);
  rep(dd ? 12 : 6, 0);
  // In double density the controller turns F6 into the C2 sync byte and F5 into A1. Single density
  // has no such sync bytes, so these runs are left out there.
  if (dd) rep(3, 0xF6);
  b.push_back(0xFC);
  rep(dd ? 50 : 26, dd ? 0x4E : 0xFF);
  for (int s : sectors) {
    rep(dd ? 12 : 6, 0);
    if (dd) rep(3, 0xF5);
    b.insert(b.end(), {0xFE, static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(side),
                       static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(size_code), 0xF7});
    rep(dd ? 22 : 11, dd ? 0x4E : 0xFF);
    rep(dd ? 12 : 6, 0);
    if (dd) rep(3, 0xF5);
    b.push_back(static_cast<std::uint8_t>(mark));
    // Size codes 0, 1, 2 and 3 give 128, 256, 512 and 1024 bytes.
    rep(128 << size_code, fill);
    // One F7 sent becomes two CRC bytes on the track, so each sector takes two bytes more there
    // than in this stream (one here, one after the id).
    b.push_back(0xF7);
    rep(dd ? 24 : 12, dd ? 0x4E : 0xFF);
  }
  return b;
}

// The second argument is a count, not an end: range(1, 9) gives 1 to 9, range(0, 10) gives 0 to 9.
std::vector<int> range(int first, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; i++) v.push_back(first + i);
  return v;
}

// One image layout together with the sectors it holds. kind both selects the builder and is the
// value trs_disk_getdisktype must report; geom matters only for the DMK shapes.
struct Shape {
  const char* name;
  int kind;
  DmkGeom geom;
  std::vector<Sec> secs;
};

std::vector<Shape> shapes() {
  std::vector<Shape> v;
  v.push_back({"jv1", 1, {}, uniform(35, 1, 10, 1, false)});
  // 3000 ids: two id blocks.
  v.push_back({"jv3_two_blocks", 3, {}, uniform(100, 2, 15, 1, true, 1)});
  // uniform's sector numbers start at 0 unless a last argument says otherwise, so this shape has
  // sectors 0 to 9 and the next one 1 to 18.
  v.push_back(
      {"dmk_single_sided_sd", 4, DmkGeom{35, 1, 0x1980, false}, uniform(35, 1, 10, 1, false)});
  v.push_back(
      {"dmk_double_sided_dd", 4, DmkGeom{40, 2, 0x1900, false}, uniform(40, 2, 18, 1, true, 1)});
  // The track length is half of the 0x1980 above because this layout stores each single-density
  // byte once instead of twice.
  v.push_back({"dmk_sden", 4, DmkGeom{10, 1, 0x0CC0, true}, uniform(10, 1, 10, 1, false)});
  return v;
}

Bytes build(const Shape& s) {
  // The 35 tracks are fixed here and must match the uniform(35, ...) of the JV1 entry in shapes;
  // the other kinds are built from the shape's own list.
  if (s.kind == 1) return make_jv1(35);
  if (s.kind == 3) return make_jv3(s.secs);
  return make_dmk(s.geom, s.secs);
}

TEST_F(Images, ReadingEverySectorLeavesTheFileUnchanged) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    Bytes image = build(s);
    std::string p = mount(0, s.name, image);
    ASSERT_EQ(trs_disk_getdisktype(0), s.kind);
    if (s.kind == 3) {
      // Guards the point of the 3000-id shape: with a single id block the reads would never reach
      // ids beyond the first 2901.
      ASSERT_EQ(trs_disk_drive(0).u.jv3.nblocks, 2);
    }
    read_all(s.secs);
    // The drive is emptied before the comparison, so a write made on removal would show up as
    // well.
    trs_disk_remove(0);
    EXPECT_EQ(read_file(p), image);
  }
}

// Builds the expected file from the original image by patching just the bytes the format assigns
// to the sector, then compares the whole file. The patch differs by format: JV1 and JV3 hold bare
// data, while DMK also holds the CRC and may store each byte twice.
TEST_F(Images, SectorWriteChangesOnlyThatSector) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    Bytes image = build(s);
    std::string p = mount(0, s.name, image);
    // A sector in the middle (for the JV3 image, one in the second id block).
    const Sec& w = s.kind == 3 ? s.secs[2950] : s.secs[57];
    Bytes data(static_cast<std::size_t>(128 << w.size_code));
    // The pattern starts A5, A4, A7 and has no repeat within 256 bytes, so data stored shifted by
    // even one byte is noticed.
    for (std::size_t i = 0; i < data.size(); i++) data[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    sel(w.side, w.dd);
    seek(w.track);
    int st = write_sector(w.sector, data);
    // 0x5C adds write protect (0x40) to the read errors: record not found, CRC error and lost
    // data.
    EXPECT_EQ(st & 0x5C, 0);
    Bytes expect = image;
    if (s.kind == 1) {
      // JV1 has no header and ten 256-byte sectors per track. Entry 57 is track 5, sector 7, so
      // its data starts at (5 * 10 + 7) * 256 = 14592.
      std::copy(data.begin(), data.end(), expect.begin() + (w.track * 10 + w.sector) * 256);
    } else if (s.kind == 3) {
      // The subtraction gives the index only because w is a reference into s.secs; a copy of the
      // entry would make it meaningless.
      std::size_t idx = static_cast<std::size_t>(&w - s.secs.data());
      std::copy(data.begin(), data.end(), expect.begin() + jv3_data_offset(s.secs, idx));
    } else {
      // step is the number of file bytes per disk byte, filled in by dmk_data_offset along with
      // the position of the first data byte.
      int step = 1;
      long off = dmk_data_offset(s.geom, s.secs, w, &step);
      ASSERT_GT(off, 0);
      Bytes field;
      if (w.dd) field = {0xA1, 0xA1, 0xA1};
      field.push_back(0xFB);
      field.insert(field.end(), data.begin(), data.end());
      // The CRC covers the data mark and the data, and in double density also the three A1 bytes
      // before the mark. Leaving those out would give a different value from the one the
      // controller stores.
      std::uint16_t c = crc16(field.data(), field.size());
      Bytes tail = data;
      // The CRC goes high byte first. 256 data bytes make a tail of 258.
      tail.push_back(static_cast<std::uint8_t>(c >> 8));
      tail.push_back(static_cast<std::uint8_t>(c));
      for (std::size_t i = 0; i < tail.size(); i++) {
        // With step 2, byte 3 of the tail lands at off + 6 and off + 7; with step 1 just at off +
        // 3.
        for (int r = 0; r < step; r++) expect[off + static_cast<long>(i) * step + r] = tail[i];
      }
    }
    // Read while the image is still mounted, so the sector must already be in the file when the
    // write command has finished.
    Bytes after = read_file(p);
    // Equal sizes are required first, as the loop below indexes both buffers with the same i.
    ASSERT_EQ(after.size(), expect.size());
    for (std::size_t i = 0; i < after.size(); i++) {
      ASSERT_EQ(after[i], expect[i]) << "byte " << i;
    }
    // And it reads back.
    Bytes got;
    EXPECT_EQ(read_sector(w.sector, &got) & 0x1C, 0);
    EXPECT_EQ(got, data);
  }
}

TEST_F(Images, Jv3DeletedMarkWriteUpdatesOnlyTheFlags) {
  std::vector<Sec> secs = uniform(2, 1, 5, 1, true);
  Bytes image = make_jv3(secs);
  std::string p = mount(0, "a.jv3", image);
  sel(0, true);
  seek(1);
  Bytes data(256, 0x11);
  EXPECT_EQ(write_sector(2, data, 0xA1) & 0x5C, 0);  // WD179x, F8 mark
  Bytes expect = image;
  // Five ids belong to track 0, so sector 2 of track 1 is id 7. An id takes three bytes (track,
  // sector, flags), which puts its flags at byte 23.
  std::size_t idx = 5 + 2;
  expect[3 * idx + 2] = static_cast<std::uint8_t>(expect[3 * idx + 2] | 0x20);
  std::copy(data.begin(), data.end(), expect.begin() + jv3_data_offset(secs, idx));
  EXPECT_EQ(read_file(p), expect);
  Bytes got;
  // The stored flag comes back as the record-type bit 0x20 of the read status.
  EXPECT_EQ(read_sector(2, &got) & 0x20, 0x20);
}

TEST_F(Images, MalformedFilesMountAndReadSafely) {
  // The fixed seed makes every run use the same bytes. All the random files draw from this one
  // sequence, so adding a draw in the middle changes the contents of the files after it.
  std::mt19937 rng(12345);
  auto random_bytes = [&rng](std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  };
  std::vector<std::pair<std::string, Bytes>> files;
  Bytes jv3 = make_jv3(uniform(4, 2, 10, 1, true));
  // The 3000 bytes after the id block hold eleven whole 256-byte sectors and 184 bytes of the
  // twelfth, so one sector is cut and the later ids point past the end of the file.
  files.push_back({"jv3_truncated", Bytes(jv3.begin(), jv3.begin() + 0x2200 + 3000)});
  files.push_back({"jv3_header_only", Bytes(jv3.begin(), jv3.begin() + 0x2200)});
  Bytes dmk = make_dmk(DmkGeom{4, 2, 0x1900, false}, uniform(4, 2, 18, 1, true));
  // Header, the whole first track, and 300 bytes of the next one.
  files.push_back({"dmk_truncated", Bytes(dmk.begin(), dmk.begin() + 16 + 0x1900 + 300)});
  Bytes big = dmk;
  big.resize(200);
  big[1] = 0xFF;
  big[2] = 0x00;
  big[3] = 0x40;  // 255 tracks of 0x4000 bytes claimed, 200 bytes present
  files.push_back({"dmk_oversized_header", big});
  Bytes tiny = dmk;
  tiny[2] = 16;
  tiny[3] = 0;  // tracks shorter than their own IDAM table
  files.push_back({"dmk_tracklen_16", tiny});
  Bytes wild = dmk;
  for (int i = 0; i < 64; i++) {  // IDAMs pointing anywhere
    // Setting 0x3F00 puts the 14-bit offset at 0x3F00 or above, well past the 0x1900 bytes of a
    // track. The low byte and the two top bits stay random. The 64 two-byte entries fill the table
    // right after the 16-byte header.
    std::uint16_t e = static_cast<std::uint16_t>(rng() | 0x3F00);
    wild[16 + 2 * i] = static_cast<std::uint8_t>(e);
    wild[17 + 2 * i] = static_cast<std::uint8_t>(e >> 8);
  }
  files.push_back({"dmk_wild_idams", wild});
  Bytes jv3ids = jv3;
  // 2901 * 3 = 0x21FF, so the loop stops just before the write-protect byte that ends the block.
  for (int i = 0; i < 2901 * 3; i++) jv3ids[i] = static_cast<std::uint8_t>(rng());
  jv3ids.resize(0x2200 + 5000);
  files.push_back({"jv3_random_ids", jv3ids});
  // The sizes sit around the limits of the formats: one byte below and above the 16-byte DMK
  // header, and exactly one JV3 id block, then one byte more.
  for (std::size_t n : {1u, 15u, 17u, 300u, 0x2200u, 0x2201u, 40000u}) {
    Bytes r = random_bytes(n);
    files.push_back({"random_" + std::to_string(n), r});
    r[0] = 0x00;  // the DMK and JV3 paths
    if (n > 0x21FF) r[0x21FF] = 0xFF;
    files.push_back({"random0_" + std::to_string(n), r});
  }
  testing::internal::CaptureStderr();  // the unsupported read-track messages
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    std::string p = mount(0, name, bytes);
    // Even the one-byte file must be accepted as some image type; otherwise the reads below would
    // run on an empty drive and test nothing.
    ASSERT_NE(trs_disk_getdisktype(0), DISK_NONE);
    for (int dd = 0; dd < 2; dd++) {
      for (int side = 0; side < 2; side++) {
        // Most of the built images have four tracks, so 3 is their last and 200 lies far outside.
        for (int track : {0, 1, 3, 200}) {
          sel(side, dd);
          seek(track);
          // Read Address returns whichever id comes by next, so three in a row go on past the
          // first id found.
          for (int n = 0; n < 3; n++) {
            command(0xC0);
            read_transfer(6);
            run_events();
          }
          // No status is checked: errors are expected from these files, and the test is that each
          // command comes to an end.
          for (int sector : {0, 1, 2, 17, 255}) read_sector(sector, nullptr);
          command(0xE4);
          read_transfer(20000);
          run_events();
        }
      }
    }
    trs_disk_remove(0);
    EXPECT_EQ(read_file(p), bytes) << "reads never change the file";
  }
  // Drops the captured text. GoogleTest allows one stderr capture at a time, so this one has to
  // end before another test starts its own.
  testing::internal::GetCapturedStderr();
}

// Writes one sector with each data-mark command and checks both what the JV3 id stores and what a
// read reports. The two differ when the WD1793 writes F8 with truedam set: 0x60 is stored, yet the
// read shows 0x20, as that chip reports a single record-type bit.
TEST_F(Images, WriteMarksByControllerDensityAndTruedam) {
  struct Case {
    int model;  // 1: WD1771, 3: WD1793
    bool dd;
    int truedam;
    int cmd;
    int jv3_bits;   // data-mark bits stored in the id
    int read_bits;  // record type seen reading it back
  };
  const Case cases[] = {
      {1, false, 0, 0xA8, 0x00, 0x00}, {1, false, 0, 0xA9, 0x20, 0x20},
      {1, false, 0, 0xAA, 0x40, 0x40}, {1, false, 0, 0xAB, 0x20, 0x20},
      {1, false, 1, 0xAB, 0x60, 0x60}, {3, false, 0, 0xA0, 0x00, 0x00},
      {3, false, 0, 0xA1, 0x20, 0x20}, {3, false, 1, 0xA1, 0x60, 0x20},
      {3, true, 0, 0xA1, 0x20, 0x20},  {3, true, 0, 0xA0, 0x00, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " cmd 0x" << std::hex << c.cmd
                                    << " truedam " << c.truedam);
    trs_model = c.model;
    trs_disk_truedam = c.truedam;
    // Sector 0 starts out with a deleted mark, so the rows that write a normal mark must clear the
    // old bits and not merely leave them alone.
    std::vector<Sec> secs = {Sec{0, 0, 0, 1, c.dd, 0xF8}, Sec{0, 0, 1, 1, c.dd}};
    Bytes image = make_jv3(secs);
    image[2] |= 0x08;  // a CRC error the write clears
    std::string p = mount(0, "m.jv3", image);
    select(c.model == 1 ? 0x01 : (c.dd ? 0x81 : 0x01));
    EXPECT_EQ(write_sector(0, Bytes(256, 0x99), c.cmd) & 0x5C, 0);
    Bytes f = read_file(p);
    // 0x97 drops the mark bits 0x60 and the CRC bit 0x08 and keeps density, side and size. A
    // double-density F8 sector thus leaves 0x80, and command A1 without truedam makes it 0xA0.
    EXPECT_EQ(f[2], (jv3_flags(secs[0]) & 0x97) | c.jv3_bits);
    Bytes got;
    // 0x68 takes in the CRC bit with the record type, so the read also shows that the error set
    // above is gone.
    EXPECT_EQ(read_sector(0, &got, c.model == 1 ? 0x88 : 0x80) & 0x68, c.read_bits);
    EXPECT_EQ(got, Bytes(256, 0x99));
  }
}

TEST_F(Images, Wd1771NonIbmSectors) {
  trs_model = 1;
  // DMK: the length comes from the size byte times 16.
  std::vector<Sec> secs = uniform(1, 1, 4, 1, false);
  DmkGeom g{1, 1, 0x1980, false};
  mount(0, "a.dmk", make_dmk(g, secs));
  select(0x01);
  Bytes got;
  read_sector(2, &got, 0x80);  // bit 3 clear: non-IBM
  // The size byte is 1, and 1 * 16 = 16. With bit 3 of the command set, the same byte means 256 in
  // the read further down.
  EXPECT_EQ(got.size(), 16u);
  Bytes want = sector_data(secs[2]);
  EXPECT_EQ(got, Bytes(want.begin(), want.begin() + 16));
  read_sector(2, &got, 0x88);
  EXPECT_EQ(got.size(), 256u);
  // JV3: a non-IBM write releases the following sector's id.
  std::vector<Sec> j = uniform(1, 1, 4, 1, false);
  Bytes image = make_jv3(j);
  image[3 * 1 + 2] |= 0x04;  // sector 1 is non-IBM
  std::string p = mount(0, "a.jv3", image);
  select(0x01);
  EXPECT_EQ(write_sector(1, Bytes(16, 0x42), 0xA0) & 0x5C, 0);
  // Ids are three bytes each: sector 2 sits at bytes 6 to 8 and sector 3 at 9 to 11.
  Bytes f = read_file(p);
  EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 9), (Bytes{0xFF, 0xFF, 0xFF})) << "sector 2 released";
  EXPECT_EQ(Bytes(f.begin() + 9, f.begin() + 12), (Bytes{0, 3, jv3_flags(j[3])}))
      << "sector 3 kept";
  EXPECT_EQ(Bytes(f.begin() + jv3_data_offset(j, 1), f.begin() + jv3_data_offset(j, 1) + 16),
            Bytes(16, 0x42));
  EXPECT_EQ(read_sector(2, &got, 0x88) & 0x10, 0x10);
}

TEST_F(Images, DmkReadTrackDeliversTheRawTrack) {
  std::vector<Sec> secs = uniform(1, 1, 3, 1, true, 1);
  DmkGeom g{1, 1, 0x1900, false};
  Bytes image = make_dmk(g, secs);
  mount(0, "a.dmk", image);
  sel(0, true);
  command(0xE4);
  Bytes got = read_transfer(20000);
  run_events();
  // A revolution passes 6250 double-density bytes, fewer than the 0x1900 - 0x80 = 6272 the record
  // has room for, so its last 22 bytes are not delivered.
  ASSERT_EQ(got.size(), 6250u);
  // The track data starts after the 16-byte file header and the 0x80-byte IDAM table, neither of
  // which the guest may see.
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 200),
            Bytes(image.begin() + 16 + 0x80, image.begin() + 16 + 0x80 + 200));
  sel(0, false);
  command(0xE4);
  EXPECT_EQ(read_transfer(20000).size(), 3125u) << "a single-density byte takes two byte-times";
}

// --- write track ---------------------------------------------------------------

TEST_F(Images, Jv3FormatAppendsToBlankImageAndReadsBack) {
  // A blank JV3 image is one id block of FF: every slot is free, and the last byte, FF, leaves the
  // disk writable.
  std::string p = mount(0, "blank.jv3", Bytes(0x2200, 0xFF));
  sel(0, true);
  format_track(track_stream(true, 0, 0, {1, 2, 3, 4, 5}, 1, 0xFB, 0x6D), true);
  EXPECT_EQ(status() & 0x5C, 0);
  Bytes f = read_file(p);
  ASSERT_EQ(f.size(), 0x2200u + 5 * 256);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(f[3 * i], 0);
    EXPECT_EQ(f[3 * i + 1], i + 1);
    EXPECT_EQ(f[3 * i + 2], 0x80) << "double density, 256 bytes, FB";
  }
  // The sixth id is still free, so the format took exactly five slots.
  EXPECT_EQ(f[15], 0xFF);
  EXPECT_EQ(f[0x21FF], 0xFF);
  EXPECT_EQ(Bytes(f.begin() + 0x2200, f.end()), Bytes(5 * 256, 0x6D));
  Bytes got;
  EXPECT_EQ(read_sector(3, &got) & 0x1C, 0);
  EXPECT_EQ(got, Bytes(256, 0x6D));
  // Side 1 in single density with a deleted mark and 128-byte sectors.
  sel(1, false);
  format_track(track_stream(false, 0, 1, {0, 1}, 0, 0xF8, 0x22), false);
  f = read_file(p);
  ASSERT_EQ(f.size(), 0x2200u + 5 * 256 + 2 * 128);
  // JV3 stores the size of a used sector as the controller's size code with the low bit flipped:
  // code 0 (128 bytes) becomes 1, code 1 becomes 0 and code 2 becomes 3.
  EXPECT_EQ(f[3 * 5 + 2], 0x10 | 0x20 | 0x01) << "side 1, F8 as FA without truedam, 128 bytes";
  // Reformatting track 0 side 0 with nothing releases its ids and shrinks the file.
  sel(0, true);
  format_track(Bytes(100, 0x4E), true);
  f = read_file(p);
  EXPECT_EQ(f.size(), 0x2200u + 5 * 256 + 2 * 128) << "side 1's sectors are still last";
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 15), Bytes(15, 0xFF)) << "released 256-byte slots";
  sel(1, false);
  format_track(Bytes(100, 0xFF), false);
  // Once the last used id is gone the file shrinks back over all free slots at its end, including
  // the five that side 1's sectors had kept in place.
  EXPECT_EQ(read_file(p).size(), 0x2200u) << "no used id left";
}

// No format holds track 255 (JV3 marks free slots with it, DMK counts
// tracks in a byte): formatting it is refused like a missing record and
// the image stays as it was.
TEST_F(Images, FormattingTrack255IsRefusedAsRecordNotFound) {
  std::vector<Sec> secs = uniform(2, 1, 10, 1, false);
  struct Case {
    const char* name;
    Bytes image;
  };
  const Case cases[] = {{"jv1", make_jv1(2)},
                        {"jv3", make_jv3(secs)},
                        {"blank jv3", Bytes(0x2200, 0xFF)},
                        {"dmk", make_dmk(DmkGeom{2, 1, 0x1980, false}, secs)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = mount(0, "a.img", c.image);
    sel(0, false);
    seek(255);
    ASSERT_EQ(trs_disk_drive(0).phytrack, 255);
    // Cleared after the seek, so that an interrupt left over from it cannot pass for the end of
    // Write Track.
    nmi_latch = 0;
    command(0xF4);
    EXPECT_EQ(write_transfer(track_stream(false, 255, 0, range(0, 10), 1)), 0) << "no data request";
    run_events();
    EXPECT_TRUE(intrq());
    // The value must be exactly 0x10: the refusal carries no write-protect, write-fault or
    // data-request bit.
    EXPECT_EQ(status() & 0x7F, 0x10);
    EXPECT_EQ(read_file(p), c.image);
    Bytes got;
    EXPECT_EQ(read_sector(0, &got) & 0x10, 0x10) << "nothing to read there";
    trs_disk_remove(0);
  }
}

// A track write cut short leaves nothing behind for the next command: a
// Write Track refused on a protected drive takes no byte into its image.
TEST_F(Images, InterruptedFormatLeavesNothingForAProtectedDrive) {
  std::vector<Sec> secs = uniform(2, 1, 10, 1, false);
  mount(0, "open.jv3", make_jv3(secs));
  // The second argument is the write-protect byte of the id block; 0 makes the image read-only.
  Bytes image = make_jv3(secs, 0x00);
  std::string p = mount(1, "closed.jv3", image);
  ASSERT_EQ(trs_disk_getwriteprotect(1), 1);
  sel(0, false);
  command(0xF4);
  Bytes stream = track_stream(false, 0, 0, range(0, 10), 1);
  // The first data field starts after 73 + 30 = 103 bytes, so 97 of its 256 bytes have been sent
  // when the command is broken off.
  write_transfer(Bytes(stream.begin(), stream.begin() + 200));  // into the first data field
  command(0xD0);
  select(0x02);
  command(0xF4);
  EXPECT_EQ(trs_disk_fdc().status, 0x40);
  // These bytes would continue the earlier format if its state had survived the Force Interrupt
  // and the change of drive.
  trs_disk_data_write(0x4E);
  trs_disk_data_write(0x4E);
  run_events();
  EXPECT_EQ(read_file(p), image);
}

TEST_F(Images, Jv3ReformatReusesFreeSlotsBeforeAppending) {
  std::vector<Sec> secs = uniform(2, 1, 9, 2, true, 1);  // nine 512-byte sectors per track
  Bytes image = make_jv3(secs);
  std::string p = mount(0, "a.jv3", image);
  sel(0, true);
  format_track(track_stream(true, 0, 0, range(1, 9), 2, 0xFB, 0x77), true);
  Bytes f = read_file(p);
  ASSERT_EQ(f.size(), image.size()) << "slots reused, nothing appended";
  // Flags 0x83 are double density (0x80) and 512 bytes (3). The ids must appear in the order the
  // sectors were sent, as the freed slots are filled from the front.
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(Bytes(f.begin() + 3 * i, f.begin() + 3 * i + 3),
              (Bytes{0, static_cast<std::uint8_t>(i + 1), 0x83}));
  }
  EXPECT_EQ(Bytes(f.begin() + 0x2200, f.begin() + 0x2200 + 9 * 512), Bytes(9 * 512, 0x77));
  EXPECT_EQ(Bytes(f.begin() + 0x2200 + 9 * 512, f.end()),
            Bytes(image.begin() + 0x2200 + 9 * 512, image.end()))
      << "track 1 untouched";
  // Ten sectors: the tenth needs a new slot at the end.
  format_track(track_stream(true, 0, 0, range(1, 10), 2, 0xFB, 0x78), true);
  f = read_file(p);
  ASSERT_EQ(f.size(), image.size() + 512);
  // Ids 0 to 17 belong to the two original tracks, so the added sector is id 18.
  EXPECT_EQ(f[3 * 18 + 1], 10);
}

// The sorted index lists the ids by track, then side, then position in
// the file (the order in which they pass under the head), free slots last;
// track_start gives the first of each track and side.
TEST_F(Images, Jv3SortedIndexOrdersByTrackSideAndPosition) {
  std::vector<Sec> secs;
  for (int i = 0; i < 3000; i++)
    secs.push_back(Sec{(i * 37) % 40, (i * 11 / 3) % 2, i % 30, 1, true});
  Bytes image = make_jv3(secs);
  auto id_at = [](std::size_t i) {
    // The second id block follows the data of the first 2901 sectors. This holds because all slots
    // here, the freed ones included, are 256 bytes: id 2901 is at 0x2200 + 2901 * 256.
    return i < 2901 ? 3 * i : 0x2200 + 2901 * 256 + 3 * (i - 2901);
  };
  for (std::size_t i = 0; i < secs.size(); i += 7) {
    for (int k = 0; k < 3; k++) image[id_at(i) + k] = 0xFF;  // a free 256-byte slot
  }
  mount(0, "mixed.jv3", image);
  ASSERT_EQ(trs_disk_getdisktype(0), DISK_JV3);
  auto key = [&](std::size_t i) {
    // Flags of FF have the side bit set as well, so free slots sort as track FF, side 1, after
    // every used id.
    if (i >= secs.size()) return std::make_pair(0xFF, 1);  // unused entries: free slots, flags FF
    if (i % 7 == 0) return std::make_pair(0xFF, 1);
    return std::make_pair(secs[i].track, secs[i].side);
  };
  std::vector<int> want(JV3_SECSMAX);
  for (int i = 0; i < JV3_SECSMAX; i++) want[i] = i;
  // The sort must be stable: ids with the same track and side have equal keys, and only stability
  // keeps them in file order.
  std::stable_sort(want.begin(), want.end(), [&](int a, int b) { return key(a) < key(b); });
  const JV3State& j = trs_disk_drive(0).u.jv3;
  for (int i = 0; i < JV3_SECSMAX; i++) ASSERT_EQ(j.sorted_id[i], want[i]) << "position " << i;
  // One entry past the last holds JV3_SECSMAX itself, an index no sector can have, which marks the
  // end of the list.
  EXPECT_EQ(j.sorted_id[JV3_SECSMAX], JV3_SECSMAX);
  for (int t = 0; t < JV3_TRACKS; t++) {
    for (int side = 0; side < 2; side++) {
      auto first = std::find_if(want.begin(), want.end(),
                                [&](int i) { return key(i) == std::make_pair(t, side); });
      // A track and side without any id must have -1. The ids above use tracks 0 to 39, so the
      // higher tracks test this.
      int pos = first == want.end() ? -1 : static_cast<int>(first - want.begin());
      EXPECT_EQ(j.track_start[t][side], pos) << "track " << t << " side " << side;
    }
  }
}

TEST_F(Images, Jv3SecondIdBlockIsWrittenForId2901) {
  std::vector<Sec> secs = uniform(145, 2, 10, 0, false);  // 2900 ids
  secs.push_back(Sec{250, 0, 0, 0, false});               // 2901: first block full
  Bytes image = make_jv3(secs);
  std::string p = mount(0, "full.jv3", image);
  // All 2901 ids are used but no second block exists yet, so the format below has to create one.
  ASSERT_EQ(trs_disk_drive(0).u.jv3.nblocks, 1);
  sel(0, false);
  seek(251);
  format_track(track_stream(false, 251, 0, {4}, 1, 0xFB, 0x3C), false);
  EXPECT_EQ(status() & 0x5C, 0);
  Bytes f = read_file(p);
  // Growth is one new id block plus the one 256-byte sector, although the sectors already there
  // are 128 bytes long.
  ASSERT_EQ(f.size(), image.size() + 0x2200 + 256);
  Bytes block(f.begin() + static_cast<long>(image.size()),
              f.begin() + static_cast<long>(image.size()) + 0x2200);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 3), (Bytes{251, 4, 0x00}));
  EXPECT_EQ(Bytes(block.begin() + 3, block.end()), Bytes(0x2200 - 3, 0xFF));
  EXPECT_EQ(Bytes(f.end() - 256, f.end()), Bytes(256, 0x3C));
  EXPECT_EQ(trs_disk_drive(0).u.jv3.nblocks, 2);
  // Mounting the file again makes the drive find the second block from the file's contents, not
  // from state kept since the format.
  trs_disk_remove(0);
  trs_disk_insert(0, p.c_str());
  sel(0, false);
  seek(251);
  Bytes got;
  EXPECT_EQ(read_sector(4, &got) & 0x1C, 0);
  EXPECT_EQ(got, Bytes(256, 0x3C));
  // Releasing it again drops the second block with its data.
  format_track(Bytes(50, 0xFF), false);
  EXPECT_EQ(read_file(p).size(), image.size());
}

TEST_F(Images, Jv3FalseIdIsRecordedAsCrcError) {
  std::string p = mount(0, "blank.jv3", Bytes(0x2200, 0xFF));
  sel(0, true);
  // A complete id for sector 7 with no data field: the next thing in the stream that matters is
  // the id of sector 8.
  Bytes stream = {0x4E, 0x4E, 0xF5, 0xF5, 0xF5, 0xFE, 0, 0, 7, 1, 0xF7, 0x4E, 0x4E};
  Bytes good = track_stream(true, 0, 0, {8}, 1);
  stream.insert(stream.end(), good.begin(), good.end());
  testing::internal::CaptureStderr();
  format_track(stream, true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("warning: recording false sector ID as CRC error"), std::string::npos) << err;
  Bytes f = read_file(p);
  // 0x88 is double density plus the CRC-error bit; sector 8, which has its data, gets plain 0x80.
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{0, 7, 0x88, 0, 8, 0x80}));
  Bytes got;
  EXPECT_EQ(read_sector(7, &got) & 0x08, 0x08);
  EXPECT_EQ(read_sector(8, &got) & 0x08, 0x00);
}

TEST_F(Images, Jv1TrackWriteChecksGeometryOnly) {
  Bytes image = make_jv1(20);
  std::string p = mount(0, "a.dsk", image);
  sel(0, false);
  seek(3);
  format_track(track_stream(false, 3, 0, {0, 5, 1, 6, 2, 7, 3, 8, 4, 9}, 1), false);
  EXPECT_EQ(status() & 0xFC, 0);
  EXPECT_EQ(read_file(p), image) << "a JV1 track write changes nothing";
  struct Case {
    int track;
    std::vector<int> sectors;
    int size;
    int mark;
    bool dd;
    const char* message;
  };
  // Each row breaks one rule of the format, and the message shows which check caught it.
  const Case cases[] = {
      {3, {0, 10}, 1, 0xFB, false, "JV1 sector number >= 10"},
      {3, {0}, 2, 0xFB, false, "sector size != 256"},
      {3, {0}, 1, 0xF8, false, "JV1 directory track must be 17"},
      {3, {0}, 1, 0xFB, true, "JV1 double density"},
      {17, {0}, 1, 0xF9, false, "JV1 DAM cannot be F9"},
      {4, {0}, 1, 0xFB, false, "false track number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    sel(0, c.dd);
    // For the last row the head stays on track 3 while the ids in the stream say 4, which is the
    // mismatch it tests.
    seek(c.track == 4 ? 3 : c.track);
    testing::internal::CaptureStderr();
    command(0xF4);
    write_transfer(track_stream(c.dd, c.track, 0, c.sectors, c.size, c.mark));
    std::string err = testing::internal::GetCapturedStderr();
    run_events();
    EXPECT_NE(err.find(std::string("trs_disk_command(0xf4) not implemented - ") + c.message),
              std::string::npos)
        << err;
    EXPECT_EQ(trs_disk_fdc().status & 0xB0, 0xB0);
  }
  EXPECT_EQ(read_file(p), image);
}

TEST_F(Images, DmkFormatStoresRawTrackWithIdamTable) {
  for (bool dd : {true, false}) {
    SCOPED_TRACE(dd ? "double density" : "single density, bytes doubled");
    // Zero tracks leave just the 16-byte header. With two sides, track 2 side 0 is record 2 * 2 +
    // 0 = 4, so four records must come before it in the file.
    Bytes hdr = make_dmk(DmkGeom{0, 2, 0x1900, false}, {});
    std::string p = mount(0, "a.dmk", hdr);
    sel(0, dd);
    seek(2);
    format_track(track_stream(dd, 2, 0, {1, 2, 3}, 1, 0xFB, 0x5A), dd);
    EXPECT_EQ(status() & 0x5C, 0);
    Bytes f = read_file(p);
    ASSERT_EQ(f.size(), 16u + 5u * 0x1900) << "track 2 side 0 is the fifth record";
    EXPECT_EQ(f[1], 3) << "track count grows";
    EXPECT_EQ(Bytes(f.begin() + 2, f.begin() + 16), Bytes(hdr.begin() + 2, hdr.end()));
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 16 + 4 * 0x1900), Bytes(4 * 0x1900, 0))
        << "tracks before it read as unformatted";
    const std::uint8_t* t = f.data() + 16 + 4 * 0x1900;
    int step = dd ? 1 : 2;
    for (int i = 0; i < 3; i++) {
      // A table entry is stored low byte first. Bit 15 marks double density, and the low 14 bits
      // are the offset of the FE from the start of the track record, table included.
      int e = t[2 * i] | (t[2 * i + 1] << 8);
      EXPECT_EQ((e & 0x8000) != 0, dd);
      int off = e & 0x3FFF;
      ASSERT_LT(off + 400 * step, 0x1900);
      Bytes id;
      if (dd) id = {0xA1, 0xA1, 0xA1};
      for (int k = 0; k < 7; k++) id.push_back(t[off + k * step]);
      EXPECT_EQ(Bytes(id.end() - 7, id.end() - 2),
                (Bytes{0xFE, 2, 0, static_cast<std::uint8_t>(i + 1), 1}));
      // Running the CRC over the bytes together with their own stored CRC gives 0 when the two
      // agree.
      EXPECT_EQ(crc16(id.data(), id.size()), 0) << "ID CRC from F7";
      if (dd) {
        EXPECT_EQ(Bytes(t + off - 3, t + off), (Bytes{0xA1, 0xA1, 0xA1})) << "F5 stored as A1";
      } else {
        EXPECT_EQ(t[off + 1], 0xFE) << "single-density bytes stored twice";
      }
      // The search starts after the seven id bytes. The FB follows 37 bytes later in double
      // density and 17 in single, so a limit of 60 from the FE is enough.
      int m = off + 7 * step;
      while (t[m] != 0xFB && m < off + 60 * step) m += step;
      ASSERT_EQ(t[m], 0xFB);
      Bytes field;
      if (dd) field = {0xA1, 0xA1, 0xA1};
      for (int k = 0; k < 1 + 256 + 2; k++) field.push_back(t[m + k * step]);
      EXPECT_EQ(field[dd ? 4 : 1], 0x5A);
      EXPECT_EQ(crc16(field.data(), field.size()), 0) << "data CRC from F7";
    }
    EXPECT_EQ(t[3 * 2], 0) << "table ends after three entries";
    if (dd) {
      const std::uint8_t idx[] = {0xC2, 0xC2, 0xC2, 0xFC};
      EXPECT_NE(std::search(t + 0x80, t + 0x200, idx, idx + 4), t + 0x200) << "F6 stored as C2";
    }
    Bytes got;
    for (int s = 1; s <= 3; s++) {
      EXPECT_EQ(read_sector(s, &got) & 0x1C, 0);
      EXPECT_EQ(got, Bytes(256, 0x5A));
    }
  }
}

TEST_F(Images, DmkAddressMarkRules) {
  Bytes hdr = make_dmk(DmkGeom{0, 1, 0x4000, false}, {});
  std::string p = mount(0, "a.dmk", hdr);
  sel(0, true);
  // An FE not preceded by F5 gets no table entry; 70 proper ones overflow the table.
  Bytes stream = {0x4E, 0xFE, 0, 0, 9, 1, 0xF7, 0x4E};
  for (int i = 0; i < 70; i++) {
    stream.insert(stream.end(),
                  {0xF5, 0xF5, 0xF5, 0xFE, 0, 0, static_cast<std::uint8_t>(i), 0, 0xF7});
    stream.insert(stream.end(), 20, 0x4E);
  }
  testing::internal::CaptureStderr();
  format_track(stream, true, 0xF0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("DMK formatting too many address marks on track"), std::string::npos) << err;
  Bytes f = read_file(p);
  const std::uint8_t* t = f.data() + 16;
  int first = (t[0] | (t[1] << 8)) & 0x3FFF;
  // Offset 3 from the FE is the sector number, after track and side. The unsynced id says 9, so a
  // 0 shows that it was passed over.
  EXPECT_EQ(t[first + 3], 0) << "the first entry is sector 0, not the unsynced FE";
  // The 0x80-byte table has room for 64 two-byte entries; bytes 126 and 127 are the last one.
  int last = (t[126] | (t[127] << 8)) & 0x3FFF;
  EXPECT_EQ(t[last + 3], 63) << "64 entries, the rest dropped";
}

TEST_F(Images, DmkPartialFormatKeepsTheUnwrittenRest) {
  std::vector<Sec> secs = uniform(1, 1, 16, 1, true, 1);
  DmkGeom g{1, 1, 0x1900, false};
  Bytes image = make_dmk(g, secs);
  std::string p = mount(0, "a.dmk", image);
  sel(0, true);
  Bytes part = track_stream(true, 0, 0, {101, 102}, 1, 0xFB, 0x44);
  command(0xF0);
  // All bytes are taken and no padding follows, so the command is still waiting for data when it
  // is interrupted below.
  ASSERT_EQ(write_transfer(part), static_cast<int>(part.size()));
  testing::internal::CaptureStderr();
  // Turned on just around the interrupting command, whose message is then looked for in the
  // captured text.
  trs_disk_debug_flags = 0x40;
  command(0xD0);  // the guest stops half-way
  trs_disk_debug_flags = 0;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("partial track format dens 1 tk 0 side 0"), std::string::npos) << err;
  Bytes f = read_file(p);
  ASSERT_EQ(f.size(), image.size());
  // The new sectors and the old ones beyond the written part all read.
  Bytes got;
  EXPECT_EQ(read_sector(101, &got) & 0x1C, 0);
  EXPECT_EQ(got, Bytes(256, 0x44));
  EXPECT_EQ(read_sector(102, &got) & 0x1C, 0);
  EXPECT_EQ(read_sector(1, &got) & 0x10, 0x10) << "overwritten by the new sectors";
  EXPECT_EQ(read_sector(16, &got) & 0x1C, 0);
  EXPECT_EQ(got, sector_data(secs[15]));
  // Bytes past the written part are the old track's.
  // Each F7 became two CRC bytes.
  long cut = 16 + 0x80 + static_cast<long>(part.size()) + 4;
  EXPECT_NE(f[cut - 1], image[cut - 1]);
  EXPECT_EQ(Bytes(f.begin() + cut, f.end()), Bytes(image.begin() + cut, image.end()));
}

TEST_F(Images, DmkCreatedSingleSidedRefusesSideOne) {
  Bytes hdr = make_dmk(DmkGeom{0, 1, 0x1900, false}, {});
  hdr[4] |= 0x40;  // and single density only
  std::string p = mount(0, "a.dmk", hdr);
  struct Case {
    int side;
    bool dd;
    const char* message;
  };
  for (const Case& c : {Case{1, false, "DMK disk created as single sided only"},
                        Case{0, true, "DMK disk created as single density only"}}) {
    SCOPED_TRACE(c.message);
    sel(c.side, c.dd);
    testing::internal::CaptureStderr();
    command(0xF0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Read straight after the command, before any data byte is offered.
    EXPECT_EQ(status() & 0x20, 0x20);
    write_transfer(Bytes(20000, 0x4E));
    run_events();
  }
  Bytes f = read_file(p);
  EXPECT_EQ(f.size(), 16u + 0x1900) << "only the side 0 track was written";
}

}  // namespace
