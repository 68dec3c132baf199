// The screen model without a window (the null presenter): the glyph table
// the presenter draws from, and what a write leaves for the presenter.
#include "display/trs_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "display/trs_hires.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "trs.h"

namespace {

// --- The glyph table ---------------------------------------------------------

TEST(GlyphTable, StockCapitalAIsTheFiveBySevenDesign) {
  const std::uint8_t want[12] = {0x00, 0x04, 0x0A, 0x11, 0x11, 0x1F, 0x11, 0x11, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(trs_char_data[1][+'A'], want, 12));
}

TEST(GlyphTable, EveryPrintableCharacterOfEverySetIsDrawn) {
  for (int set = 0; set < TRS_CHARSETS; set++) {
    for (int code = 0x21; code <= 0x7E; code++) {
      int lit = 0;
      for (int r = 0; r < 12; r++) lit |= trs_char_data[set][code][r];
      EXPECT_NE(lit, 0) << "set " << set << " code 0x" << std::hex << code;
    }
  }
}

TEST(GlyphTable, ModelISixPixelSetsStayInsideTheirCell) {
  for (int set = 0; set <= 2; set++) {
    for (int code = 0; code < 0x80; code++) {
      for (int r = 0; r < 12; r++) {
        EXPECT_EQ(trs_char_data[set][code][r] & 0xC0, 0)
            << "set " << set << " code 0x" << std::hex << code << " row " << r;
      }
    }
  }
}

// The 80 x 24 screen shows 10 raster rows per cell, so the 8-pixel sets
// must keep their characters (descenders included) in rows 0-9.
TEST(GlyphTable, EightPixelTextFitsTheTenRowCell) {
  for (int set = 3; set < TRS_CHARSETS; set++) {
    const int last = (set >= 4 && set <= 9) ? 0xFF : 0x7F;  // clone sets have blocks above
    for (int code = 0; code <= last; code++) {
      EXPECT_EQ(trs_char_data[set][code][10] | trs_char_data[set][code][11], 0)
          << "set " << set << " code 0x" << std::hex << code;
    }
  }
}

TEST(GlyphTable, MenuBracketsOfSetZeroDifferFromTheModelIArrows) {
  for (int code = 0x5B; code <= 0x5D; code++) {
    EXPECT_NE(0, std::memcmp(trs_char_data[0][code], trs_char_data[1][code], 12)) << code;
  }
  // '[' opens to the right: its top row spans more than its middle rows.
  EXPECT_GT(__builtin_popcount(trs_char_data[0][+'['][1]),
            __builtin_popcount(trs_char_data[0][+'['][3]));
}

TEST(GlyphTable, ModelIBlockCodesCarryTheirPattern) {
  // Pattern 0x15: top-left, middle-left and bottom-left parts lit.
  for (int r = 0; r < 12; r++) {
    EXPECT_EQ(trs_char_data[1][0x95][r], 0x07) << r;  // left 3 of 6 columns
    EXPECT_EQ(trs_char_data[3][0x95][r], 0x0F) << r;  // left 4 of 8 columns
  }
  EXPECT_EQ(0, std::memcmp(trs_char_data[1][0xC5], trs_char_data[1][0x85], 12));
}

TEST(GlyphTable, BoldSetsAreWiderThanTheirPlainSets) {
  for (const auto& [plain, bold] : {std::pair{5, 6}, std::pair{8, 9}}) {
    int plain_bits = 0, bold_bits = 0;
    for (int r = 0; r < 12; r++) {
      plain_bits += __builtin_popcount(trs_char_data[plain][+'H'][r]);
      bold_bits += __builtin_popcount(trs_char_data[bold][+'H'][r]);
    }
    EXPECT_GT(bold_bits, plain_bits) << bold;
  }
}

// --- What a write leaves for the presenter -------------------------------------

bool marked(int position) {
  return (trs_cell_dirty[position >> 6] >> (position & 63)) & 1;
}

// The presenter's view: looks fixed, then the marks it would draw.
void look() {
  trs_screen_fix_looks();
}

void clear_marks() {
  look();
  for (std::uint64_t& w : trs_cell_dirty) w = 0;
  trs_screen_writes = 0;
}

class ScreenModel : public ::testing::Test {
 protected:
  void SetUp() override {
    eg3200 = genie3s = 0;
    grafyx_enable = grafyx_overlay = 0;
    trs_model = 3;
    trs_screen_reset();
    trs_screen_init(1);
    clear_marks();
  }
  void TearDown() override { trs_model = 1; }
};

TEST_F(ScreenModel, AWriteMarksItsCellWithTheLookOfTheCode) {
  trs_screen_write_char(65, 'A');
  trs_screen_write_char(66, 0x95);  // block pattern 0x15
  trs_screen_write_char(67, 0xC1);  // the set's character 0x81 without the alternate set
  EXPECT_EQ(trs_screen_writes, 3u);
  look();
  EXPECT_TRUE(marked(65) && marked(66) && marked(67));
  EXPECT_FALSE(marked(64));
  EXPECT_EQ(trs_cell[65], trs_cell_glyph(0, 'A'));
  EXPECT_EQ(trs_cell[66], trs_cell_block(0, 0x15));
  EXPECT_EQ(trs_cell[67], trs_cell_glyph(0, 0x81));
  // Outside the screen in use nothing is stored or marked.
  trs_screen_write_char(1024, 'X');
  look();
  EXPECT_EQ(trs_screen[1024], 0x20);
  EXPECT_FALSE(marked(1024));
  EXPECT_EQ(trs_screen_writes, 3u);
}

TEST_F(ScreenModel, ALookIsFixedBeforeTheFlagsThatDecideItChange) {
  // The EG 3200 shows 0xC1 as its own glyph, a Model I as a block; the
  // EG 3200 mode switched off through its port does not change a cell
  // written before.
  trs_model = 1;
  eg3200 = 1;
  trs_screen_init(1);
  clear_marks();
  trs_screen_write_char(0, 0xC1);
  z80_out(0xFA, 0);
  ASSERT_EQ(eg3200, 0);
  trs_screen_write_char(1, 0xC1);
  look();
  EXPECT_EQ(trs_cell[0], trs_cell_glyph(0, 0xC1));
  EXPECT_EQ(trs_cell[1], trs_cell_block(0, 0x01));
  // Inverse video: a code written before the switch keeps its plain look
  // until it is written again (the switch rewrites every code from 0x80).
  trs_model = 4;
  trs_screen_init(1);
  clear_marks();
  trs_screen_write_char(2, 0x41);
  trs_screen_inverse(1);
  trs_screen_write_char(3, 0xC1);
  look();
  EXPECT_EQ(trs_cell[2], trs_cell_glyph(0, 0x41));
  EXPECT_EQ(trs_cell[3], trs_cell_glyph(2, 0x41));
  trs_screen_inverse(0);
}

TEST_F(ScreenModel, WideModeMarksEvenPositionsDoubleWidthOnly) {
  trs_screen_expanded(1);
  clear_marks();
  trs_screen_write_char(4, 'W');
  trs_screen_write_char(5, 'M');
  look();
  EXPECT_TRUE(marked(4));
  EXPECT_FALSE(marked(5));
  EXPECT_EQ(trs_screen[5], 'M');
  EXPECT_TRUE(trs_cell_wide(trs_cell[4]));
  trs_screen_inverse(1);
  trs_screen_write_char(6, 0xC1);
  look();
  EXPECT_EQ(trs_cell[6], trs_cell_glyph(3, 0x41));  // inverse double width
}

TEST_F(ScreenModel, RewritesBetweenFramesAreCountedButMarkTheCellOnce) {
  for (int i = 0; i < 3000; i++) trs_screen_write_char(7, 'a' + i % 26);
  EXPECT_GE(trs_screen_writes, static_cast<std::uint64_t>(TRS_MAX_RECTS));
  look();
  EXPECT_EQ(trs_cell[7], trs_cell_glyph(0, 'a' + 2999 % 26));
  int cells = 0;
  for (int p = 0; p < TRS_SCREEN_SIZE; p++) cells += marked(p);
  EXPECT_EQ(cells, 1);
}

TEST_F(ScreenModel, RefreshMarksEveryCellAndAsksForTheClear) {
  trs_screen_clear = false;
  trs_screen_refresh();
  look();
  EXPECT_TRUE(trs_screen_clear);
  for (int p = 0; p < screen_chars; p++) ASSERT_TRUE(marked(p)) << p;
  EXPECT_FALSE(marked(screen_chars));
  EXPECT_GE(trs_screen_writes, static_cast<std::uint64_t>(TRS_MAX_RECTS));
  // With the text hidden by the graphics nothing is marked: the clear draws
  // the picture.
  clear_marks();
  grafyx_enable = 1;
  trs_screen_refresh();
  trs_screen_write_char(3, 'B');
  look();
  for (int p = 0; p < screen_chars; p++) ASSERT_FALSE(marked(p)) << p;
  EXPECT_EQ(trs_screen[3], 'B');
  grafyx_enable = 0;
}

// Video memory written as plain storage (the Model 4's video pages) reaches
// the screen when it looks; a byte beyond the screen in use is not shown,
// and stays unshown when the screen grows, as a write to it always was.
TEST_F(ScreenModel, PlainVideoWritesAreTakenWhenTheScreenLooks) {
  trs_model = 4;
  mem_reset();
  mem_remap();
  mem_map(0);
  mem_video_clear();
  trs_screen_reset();
  trs_screen_init(1);
  clear_marks();
  mem_write(0x3C00 + 70, 'Q');
  mem_write(0x3C00 + 71, ' ');  // as it was: not a change
  look();
  EXPECT_EQ(trs_screen[70], 'Q');
  EXPECT_TRUE(marked(70));
  EXPECT_FALSE(marked(71));
  // Beyond the 64 x 16 screen: unseen now and after the 80 x 24 switch.
  video[1500] = 'Z';
  look();
  trs_screen_80x24(1);
  look();
  EXPECT_EQ(trs_screen[1500], 0x20);
  trs_screen_80x24(0);
}

}  // namespace
