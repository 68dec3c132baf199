// The graphics boards without a window: each board's registers and address
// arithmetic against the stored byte it reaches, the scaled image, the text
// mode switch of the Grafyx and what a changed byte leaves for the presenter.
#include "display/trs_hires.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "display/trs_screen.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "trs.h"

namespace {

// The boards keep their state in globals, so the fixture turns each special board off before a
// test and again after it, then restarts the screen on the model it found. A test that sets
// another board global must also see that it is put back.
class Hires : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before start(3) below overwrites trs_model; TearDown restarts with this value.
    saved_model_ = trs_model;
    eg3200 = genie3s = 0;
    speedup = 1;
    selector = 0;
    grafyx_microlabs = 0;
    lowe_le18 = 0;
    le18_on = 0;
    scale = window_scale = 1;
    start(3);
  }
  void TearDown() override {
    eg3200 = genie3s = 0;
    speedup = 1;
    grafyx_microlabs = lowe_le18 = le18_on = 0;
    grafyx_x = grafyx_y = grafyx_xoffset = grafyx_yoffset = 0;
    hrg_addr = 0;
    scale = window_scale = 1;
    start(saved_model_);
  }
  // The model goes in first, so that the screen reset and init run with it. Nothing here clears
  // grafyx_unscaled directly, yet the tests compare the whole store after a start and rely on the
  // screen calls to leave it zero.
  static void start(int model) {
    trs_model = model;
    trs_screen_reset();
    trs_screen_init(1);
    grafyx_x = grafyx_y = grafyx_xoffset = grafyx_yoffset = 0;
    hrg_addr = 0;
    std::memset(hrg_screen, 0, sizeof hrg_screen);
  }
  // Every stored byte that is not zero, as (x, y, byte).
  struct Stored {
    int x, y, byte;
    // Memberwise comparison, which lets EXPECT_EQ compare whole vectors of Stored.
    bool operator==(const Stored&) const = default;
  };
  // Rows form the outer loop, so the result is ordered by y and then by x; an expected list must
  // be sorted the same way.
  static std::vector<Stored> stored() {
    std::vector<Stored> v;
    for (int y = 0; y < G_YSIZE; y++) {
      for (int x = 0; x < G_XSIZE; x++) {
        // A stored zero looks the same as a byte never written, so tests that use this list write
        // values other than 0.
        if (grafyx_unscaled[y][x]) v.push_back({x, y, grafyx_unscaled[y][x]});
      }
    }
    return v;
  }
  // Whether the screen, when it next looks, finds anything to draw.
  static bool anything_marked() {
    // Must come before the words are read: writes may still be waiting to be turned into marks.
    trs_screen_fix_looks();
    for (std::uint64_t w : trs_cell_dirty) {
      if (w) return true;
    }
    for (std::uint64_t w : trs_graphics_dirty) {
      if (w) return true;
    }
    return false;
  }
  static void clear_marks() {
    // Settles what earlier writes left pending before the marks are zeroed; otherwise it could
    // show up later as the work of the next write.
    trs_screen_fix_looks();
    std::memset(trs_cell_dirty, 0, sizeof trs_cell_dirty);
    std::memset(trs_graphics_dirty, 0, sizeof trs_graphics_dirty);
    trs_screen_writes = 0;
  }
  int saved_model_ = 1;
};

// --- Grafyx ------------------------------------------------------------------

TEST_F(Hires, GrafyxDataWritesMoveByTheModeBits) {
  struct Case {
    const char* what;
    int mode, x, y;
    std::vector<Stored> want;  // writes of 1, 2, 3, 4 in turn
  };
  // The lists are in the order of the writes. With bit 2, x runs 1, 0, 127, 126 while y still
  // climbs from 5 to 8; with bits 6 and 7 all four writes hit one byte, so only the last value, 4,
  // remains.
  const Case cases[] = {
      {"mode 0: x wraps at 128, y follows every write",
       0x00,
       126,
       10,
       {{126, 10, 1}, {127, 11, 2}, {0, 12, 3}, {1, 13, 4}}},
      {"bit 2: x backwards", 0x04, 1, 5, {{1, 5, 1}, {0, 6, 2}, {127, 7, 3}, {126, 8, 4}}},
      {"bit 3: y backwards, from row 0 to 511",
       0x08,
       3,
       1,
       {{3, 1, 1}, {4, 0, 2}, {5, 511, 3}, {6, 510, 4}}},
      {"bit 6: x held", 0x40, 9, 20, {{9, 20, 1}, {9, 21, 2}, {9, 22, 3}, {9, 23, 4}}},
      {"bit 7: y held", 0x80, 9, 20, {{9, 20, 1}, {10, 20, 2}, {11, 20, 3}, {12, 20, 4}}},
      {"bits 6 and 7: the same place", 0xC0, 9, 20, {{9, 20, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the store for each case; bytes of the case before would otherwise appear in
    // stored().
    start(3);
    grafyx_write_mode(c.mode & 0xFE);  // graphics off: only the store changes
    grafyx_write_x(c.x);
    grafyx_write_y(c.y);
    for (int v = 1; v <= 4; v++) grafyx_write_data(v);
    std::vector<Stored> want = c.want;
    // Puts the writes into the order of stored(): the rows 1, 0, 511, 510 of the bit 3 case become
    // 0, 1, 510, 511.
    std::sort(want.begin(), want.end(),
              [](const Stored& a, const Stored& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    EXPECT_EQ(stored(), want);
  }
}

TEST_F(Hires, GrafyxReadsBackAndMovesByTheirOwnBits) {
  start(3);
  // Four different bytes in a 2 x 2 block, so the second value read tells which way the address
  // moved from (5, 7): 0x42 is both ways, 0x18 is y only, 0x24 is x only and 0x81 is not at all.
  grafyx_write_byte(5, 7, 0x81);
  grafyx_write_byte(6, 8, 0x42);
  grafyx_write_byte(6, 7, 0x24);
  grafyx_write_byte(5, 8, 0x18);
  struct Case {
    int mode, second;  // the byte the second read finds
  };
  const Case cases[] = {{0x00, 0x42}, {0x10, 0x18}, {0x20, 0x24}, {0x30, 0x81}};
  for (const Case& c : cases) {
    // Set directly instead of through grafyx_write_mode, as only the stepping after a read is
    // wanted here: bit 4 holds x and bit 5 holds y.
    grafyx_mode = c.mode;
    grafyx_write_x(5);
    grafyx_write_y(7);
    EXPECT_EQ(grafyx_read_data(), 0x81) << "mode " << c.mode;
    EXPECT_EQ(grafyx_read_data(), c.second) << "mode " << c.mode;
  }
}

TEST_F(Hires, Eg3200RowRegisterReachesTheUpperHalfWithXBit7) {
  start(1);
  eg3200 = 1;
  // Bit 7 of x supplies bit 8 of the row and the low bits the column: 0x83 and 0x10 give column 3
  // and row 0x100 + 0x10 = 0x110.
  grafyx_write_x(0x83);
  grafyx_write_y(0x10);
  grafyx_write_data(0x5A);
  EXPECT_EQ(grafyx_unscaled[0x110][3], 0x5A);
  EXPECT_EQ(grafyx_read_mode(), 0);
  grafyx_write_mode(0x01);
  EXPECT_EQ(grafyx_overlay, 1) << "the EG 3200 overlays its graphics";
  grafyx_write_mode(0x00);
  EXPECT_EQ(grafyx_overlay, 0);
  eg3200 = 0;
}

TEST_F(Hires, Model4GraphicsWithoutOverlaySwitchTo640x240AndBack) {
  start(4);
  ASSERT_EQ(row_chars, 64);
  // Graphics on without overlay take the whole screen: 24 rows of 10 lines make the 240 of the
  // picture, where the text layout has 16 rows of 12, or 192.
  grafyx_write_mode(0x01);
  EXPECT_EQ(row_chars, 80);
  EXPECT_EQ(col_chars, 24);
  EXPECT_EQ(cur_char_height, 10 * y_scale);
  EXPECT_TRUE(trs_screen_text_hidden());
  grafyx_write_overlay(1);
  EXPECT_EQ(row_chars, 64) << "over the text, the text keeps its layout";
  EXPECT_FALSE(trs_screen_text_hidden());
  grafyx_write_overlay(0);
  EXPECT_EQ(row_chars, 80);
  grafyx_write_mode(0x00);
  EXPECT_EQ(row_chars, 64);
  EXPECT_EQ(cur_char_height, 12 * y_scale);
}

TEST_F(Hires, UnchangedByteMarksNothingAndAChangedOneItsCell) {
  start(4);
  grafyx_write_mode(0x01);  // the full-screen picture, 640 x 240
  grafyx_write_byte(3, 25, 0x77);
  trs_screen_fix_looks();
  const int bit = (25 / 10) * TRS_GRAPHICS_COLUMNS + 3;
  EXPECT_TRUE(trs_graphics_dirty[bit >> 6] & (std::uint64_t{1} << (bit & 63)));
  clear_marks();
  grafyx_write_byte(3, 25, 0x77);
  EXPECT_FALSE(anything_marked());
  EXPECT_EQ(trs_screen_writes, 0u);
  // Beyond the screen (column 80 and up, row 240 and up): stored, not marked.
  grafyx_write_byte(80, 0, 0x11);
  grafyx_write_byte(0, 240, 0x11);
  EXPECT_FALSE(anything_marked());
  EXPECT_EQ(grafyx_unscaled[0][80], 0x11);
  // Scrolled: the byte at (x, y) shows at (x - xoffset, y - yoffset).
  grafyx_write_xoffset(100);
  grafyx_write_yoffset(200);
  // After the offset writes, so that marks made by the scrolling are not taken for those of the
  // byte.
  clear_marks();
  grafyx_write_byte(101, 215, 0x01);
  trs_screen_fix_looks();
  // Byte (101, 215) less the offsets (100, 200) shows at (1, 15), which is cell row 1, column 1.
  const int scrolled = (15 / 10) * TRS_GRAPHICS_COLUMNS + 1;
  EXPECT_TRUE(trs_graphics_dirty[scrolled >> 6] & (std::uint64_t{1} << (scrolled & 63)));

  // Over the text: the text cell under the byte is drawn again.
  grafyx_write_xoffset(0);
  grafyx_write_yoffset(0);
  grafyx_write_overlay(1);
  clear_marks();
  grafyx_write_byte(5, 13, 0x3C);  // 64 x 16 text, 12-row cells: row 1
  trs_screen_fix_looks();
  const int position = 1 * 64 + 5;
  EXPECT_TRUE(trs_cell_dirty[position >> 6] & (std::uint64_t{1} << (position & 63)));
  EXPECT_TRUE(trs_cell[position] & TRS_CELL_GRAPHICS);
  grafyx_write_mode(0);
}

TEST_F(Hires, RescaleWidensPixelsAndRepeatsRows) {
  for (int s : {1, 2, 3}) {
    SCOPED_TRACE(s);
    // Set before start, so that the screen is initialised with this scale.
    scale = s;
    start(3);
    grafyx_write_byte(2, 3, 0xA5);
    trs_screen_fix_looks();  // the image follows when the screen looks
    // Each pixel of 1010 0101 becomes s pixels; rows 3 * y_scale on.
    const int row_bytes = 128 * s;
    for (int px = 0; px < 8 * s; px++) {
      // At scale 2, pixels 2 and 3 both come from bit 6 of 0xA5, which is 0, and pixels 4 and 5
      // from bit 5, which is 1.
      const int want = (0xA5 >> (7 - px / s)) & 1;
      for (int r = 0; r < y_scale; r++) {
        // Bit offset from the start of the image; the leftmost pixel of a byte is its top bit,
        // hence 7 - bit_at % 8 below.
        const int bit_at = (3 * y_scale + r) * row_bytes * 8 + 2 * 8 * s + px;
        EXPECT_EQ((grafyx[bit_at / 8] >> (7 - bit_at % 8)) & 1, want) << "pixel " << px;
      }
    }
    // First image row of stored row 4, under the byte written; it must be blank, or row 3 was
    // repeated too often.
    const int below = (4 * y_scale) * row_bytes + 2 * s;
    EXPECT_EQ(grafyx[below], 0) << "the next stored row is its own";
  }
}

// --- Micro-Labs -------------------------------------------------------------------

TEST_F(Hires, MicroLabsWindowAddressesRowsOfTwelveFromTheModeRow) {
  start(3);
  grafyx_set_microlabs(1);
  EXPECT_EQ(grafyx_m3_write_byte(0, 0x11), 0) << "mode bit 7 clear: video memory";
  grafyx_m3_write_mode(0x80 | 0x40 | (5 << 1));  // window on, shown, row 5
  EXPECT_EQ(grafyx_y, 5);
  EXPECT_EQ(grafyx_enable, 1);
  EXPECT_EQ(grafyx_overlay, 1);
  struct Case {
    int position, x, y;
  };
  for (const Case& c : {Case{0, 0, 5}, Case{63, 63, 5}, Case{64, 0, 17}, Case{1023, 63, 185}}) {
    // A result of 1 means that the board took the byte, 0 that it belongs to video memory.
    EXPECT_EQ(grafyx_m3_write_byte(c.position, 0xC3), 1);
    EXPECT_EQ(grafyx_unscaled[c.y][c.x], 0xC3) << c.position;
    EXPECT_EQ(grafyx_m3_read_byte(c.position), 0xC3);
  }
  trs_screen[7] = 'Q';
  grafyx_m3_write_mode(0x20);
  EXPECT_EQ(grafyx_m3_read_byte(7), 'Q') << "window off: the screen's character";
  grafyx_m3_write_mode(0xC0);
  grafyx_m3_reset();
  EXPECT_EQ(grafyx_enable, 0);
  EXPECT_EQ(grafyx_mode, 0);
  EXPECT_EQ(grafyx_y, 0);
  grafyx_set_microlabs(0);
}

// --- Lowe LE18 --------------------------------------------------------------------

TEST_F(Hires, Le18StretchesSixPixelsAndReadsThemBack) {
  start(1);
  lowe_le18 = 1;
  struct Case {
    int data, stored;
  };
  // Bits 2 and 5 are doubled to fill eight pixels: 0x04 becomes 0x0C, 0x20 becomes 0xC0, and 0x12
  // (bits 1 and 4) becomes 0x22. Bits 6 and 7 of the data are dropped.
  const Case cases[] = {{0x3F, 0xFF}, {0x01, 0x01}, {0x20, 0xC0}, {0x04, 0x0C},
                        {0x08, 0x10}, {0x12, 0x22}, {0xC0, 0x00}};
  for (const Case& c : cases) {
    lowe_le18_write_x(0x40 + 7);  // x has 6 bits
    lowe_le18_write_y(200);
    lowe_le18_write_data(c.data);
    EXPECT_EQ(grafyx_unscaled[200][7], c.stored) << std::hex << c.data;
    // The read right after the write finds the same byte, so writing data does not move the
    // address.
    EXPECT_EQ(lowe_le18_read(), 0x80 | (c.data & 0x3F)) << "display off";
  }
  lowe_le18_write_control(1);
  EXPECT_EQ(grafyx_enable, 1);
  EXPECT_EQ(grafyx_overlay, 1);
  EXPECT_EQ(lowe_le18_read() & 0xC0, 0xC0) << "bit 6: display on";
  lowe_le18 = 0;
  EXPECT_EQ(lowe_le18_read(), 0xFF);
}

// --- Model I HRG -----------------------------------------------------------------------

TEST_F(Hires, HrgAddressDecodeAndBitOrder) {
  start(1);
  z80_out(0x01, 0);  // on
  ASSERT_EQ(hrg_enable, 1);
  struct Case {
    int addr, data, x, y, stored;
  };
  const Case cases[] = {
      {0x0440, 0x01, 0, 13, 0x80},    // text row 1, raster line 1; leftmost pixel
      {0x0000, 0x3F, 0, 0, 0xFF},     // six pixels, stretched
      {0x003F, 0x20, 63, 0, 0x03},    // bit 5 doubled, at the right
      {0x2BC5, 0x04, 5, 190, 0x30},   // line 10, text row 15
      {0x3FFF, 0x02, 63, 195, 0x40},  // raster line 15 is stored, below the 12 shown
  };
  for (const Case& c : cases) {
    z80_out(0x02, c.addr & 0xFF);
    z80_out(0x03, c.addr >> 8);
    EXPECT_EQ(hrg_addr, c.addr);
    z80_out(0x05, c.data);
    EXPECT_EQ(grafyx_unscaled[c.y][c.x], c.stored) << std::hex << c.addr;
    // Port 4 gives back the six bits as written, not the stretched byte of the store.
    EXPECT_EQ(z80_in(0x04), c.data);
  }
  z80_out(0x02, 0x12);
  z80_out(0x03, 0xFF);
  EXPECT_EQ(hrg_addr, 0x3F12) << "the high register has 6 bits";
  z80_out(0x02, 0xFF);
  EXPECT_EQ(hrg_read_data(), 0x02) << "the last byte of the HRG memory";
  z80_out(0x00, 0);
  z80_out(0x02, 0x00);
  z80_out(0x03, 0x00);
  z80_out(0x05, 0x01);
  EXPECT_EQ(hrg_screen[0], 0x01) << "the memory takes the byte while off";
  // Still the 0xFF that the case at address 0 left there.
  EXPECT_EQ(grafyx_unscaled[0][0], 0xFF) << "the store keeps the last picture";
}

TEST_F(Hires, HrgEightyColumnModeHoldsColumns64To79AtTheTop) {
  start(1);
  speedup = 5;
  sys_byte_out(0x02 | 0x08);  // LNW80 80-column graphics, its window on
  ASSERT_EQ(hrg_enable, 2);
  struct Case {
    int addr, x, y;
  };
  // column 64 + bits 0-3; row 12 * bits 6-9 + bits 10-11 + bits 2-3 of the low nibble pair
  const Case cases[] = {{0x3000, 64, 0},  {0x300F, 79, 0}, {0x3010, 64, 4},
                        {0x3040, 64, 12}, {0x3400, 64, 1}, {0x3FFF, 79, 195}};
  // Address 0x3FFF: column 64 + 15 = 79, and row 12 * 15 + 3 from bits 10-11 + 4 * 3 from bits 4-5
  // = 195.
  for (const Case& c : cases) {
    mem_write(c.addr, 0x01);
    EXPECT_EQ(grafyx_unscaled[c.y][c.x], 0x80) << std::hex << c.addr;
    EXPECT_EQ(mem_read(c.addr), 0x01);
    grafyx_write_byte(c.x, c.y, 0);
  }
  selector = 1;  // with the Selector all 8 bits are pixels
  mem_write(0x0001, 0x81);
  EXPECT_EQ(grafyx_unscaled[0][1], 0x81);
  // 0x81 reads the same in both directions, so this second value is needed to show the mirroring:
  // bit 6 lands on bit 1.
  mem_write(0x0002, 0x40);
  EXPECT_EQ(grafyx_unscaled[0][2], 0x02);
  selector = 0;
  // A refresh stores columns 64-79 again from the HRG memory.
  hrg_screen[0x3001] = 0x3F;
  // The byte was put straight into hrg_screen, past mem_write, so only the refresh can bring it
  // into the store.
  trs_screen_refresh();
  EXPECT_EQ(grafyx_unscaled[0][65], 0xFF);
  speedup = 1;
}

// --- Genie III s --------------------------------------------------------------------------

TEST_F(Hires, Genie3sPositionsByTextRowAndRasterLine) {
  start(1);
  genie3s = 0x100;
  struct Case {
    int chars, position, x, y;
  };
  // raster line = position >> 11; the rest is the text position
  const Case cases[] = {{1024, 0x0000, 0, 0},    {1024, 0x0041, 1, 12}, {1024, 0x0841, 1, 13},
                        {1024, 0x7BFF, 63, 195}, {1920, 0x0050, 0, 12}, {1920, 0x0877, 39, 13}};
  for (const Case& c : cases) {
    m6845_screen(c.chars == 1920 ? 80 : 64, c.chars == 1920 ? 24 : 16, 12, 0);
    genie3s_hrg_write(c.position, 0x01);
    EXPECT_EQ(grafyx_unscaled[c.y][c.x], 0x80) << std::hex << c.position;
    EXPECT_EQ(genie3s_hrg_read(c.position), 0x01);
    grafyx_write_byte(c.x, c.y, 0);
  }
  genie3s = 0;
}

}  // namespace
