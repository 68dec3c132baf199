// The screen as text: the character sets against their own glyphs, the
// block graphics against the Unicode names of the sextants, and rectangles
// of a screen written here.
#include "display/trs_screen_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "display/trs_hires.h"
#include "display/trs_screen.h"
#include "trs.h"

namespace {

std::string utf8(std::uint32_t cp) {
  std::string s;
  trs_utf8_append(&s, cp);
  return s;
}

TEST(ScreenText, Utf8EncodingOfEachLength) {
  EXPECT_EQ(utf8('A'), "A");
  EXPECT_EQ(utf8(0xE4), "\xC3\xA4");
  EXPECT_EQ(utf8(0x2588), "\xE2\x96\x88");
  EXPECT_EQ(utf8(0x1FB00), "\xF0\x9F\xAC\x80");
}

// Block patterns: bit 0 top left, bit 1 top right, ... bit 5 bottom right,
// which are the sextant numbers 1-6 of the Unicode names.
TEST(ScreenText, BlocksAreTheSextantsTheUnicodeNamesDescribe) {
  struct Case {
    std::uint32_t cp;
    const char* cells;  // the digits of "BLOCK SEXTANT-..."
  };
  const Case named[] = {{0x1FB00, "1"},   {0x1FB01, "2"},    {0x1FB13, "35"},   {0x1FB14, "235"},
                        {0x1FB27, "146"}, {0x1FB28, "1246"}, {0x1FB3B, "23456"}};
  for (const Case& c : named) {
    int pattern = 0;
    for (const char* p = c.cells; *p; p++) pattern |= 1 << (*p - '1');
    EXPECT_EQ(trs_block_unicode(pattern), c.cp) << c.cells;
  }
  EXPECT_EQ(trs_block_unicode(0x00), 0x20u);
  EXPECT_EQ(trs_block_unicode(0x3F), 0x2588u);
  EXPECT_EQ(trs_block_unicode(0x15), 0x258Cu);  // left column
  EXPECT_EQ(trs_block_unicode(0x2A), 0x2590u);  // right column
  std::set<std::uint32_t> all;
  for (int p = 0; p < 64; p++) {
    std::uint32_t cp = trs_block_unicode(p);
    all.insert(cp);
    if (p != 0 && p != 0x3F && p != 0x15 && p != 0x2A) {
      EXPECT_TRUE(cp >= 0x1FB00 && cp <= 0x1FB3B) << p;
    }
  }
  EXPECT_EQ(all.size(), 64u);
}

bool blank(int set, int code) {
  for (int r = 0; r < 12; r++) {
    if (trs_char_data[set][code][r]) return false;
  }
  return true;
}

// The glyphs decide: in each 8-pixel set (bold ones aside) a code mapped to
// printable ASCII draws the ASCII set's glyph of that character, and codes
// that draw the same glyph map to the same character across all the sets,
// but for three pairs that look alike and are not the same character.
bool lookalike(std::uint32_t a, std::uint32_t b) {
  const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
      {'-', 0xFF70},     // katakana long vowel mark
      {0xFF9B, 0x25A1},  // katakana ro, open square
      {0x03BC, 0x00B5},  // Greek mu, micro sign
  };
  for (auto [x, y] : pairs) {
    if ((a == x && b == y) || (a == y && b == x)) return true;
  }
  return false;
}
TEST(ScreenText, CodesMapToTheCharactersTheirGlyphsDraw) {
  constexpr int ascii_set = 10;  // the genie set: plain ASCII at 0x20-0x7E
  const int sets[] = {3, 4, 5, 7, 8, 10, 11, 12, 13, 14};
  std::map<std::string, std::uint32_t> by_glyph;
  for (int set : sets) {
    for (int code = 0; code < 256; code++) {
      if (blank(set, code)) continue;
      // Block graphics are tested above.
      bool blocks = !(set >= 4 && set <= 9) && code >= 0x80 && (code < 0xC0 || set < 13);
      if (blocks) continue;
      std::uint32_t cp = trs_charset_unicode(set, code);
      if (cp > 0x20 && cp < 0x7F) {
        EXPECT_EQ(0, std::memcmp(trs_char_data[set][code], trs_char_data[ascii_set][cp], 12))
            << "set " << set << " code 0x" << std::hex << code << " as '" << char(cp) << "'";
      }
      std::string glyph(reinterpret_cast<const char*>(trs_char_data[set][code]), 12);
      auto [it, fresh] = by_glyph.emplace(glyph, cp);
      EXPECT_TRUE(it->second == cp || lookalike(it->second, cp))
          << "U+" << std::hex << it->second << " and U+" << cp << ": set " << set << " code 0x"
          << std::hex << code;
    }
  }
}

TEST(ScreenText, SetsAndTheirOwnCharacters) {
  struct Case {
    int set;
    int code;
    std::uint32_t cp;
  };
  const Case cases[] = {
      {1, 0x5B, 0x2191},  {1, 0x1B, 0x2191}, {1, 0x61, 'a'},    {0, 0x61, 'A'},
      {0, 0x5B, '['},     {3, 0x5E, 0x2192}, {8, 0x5B, '['},    {5, 0x5B, 0x2191},
      {4, 0x81, 0xFF61},  {4, 0xBF, 0xFF9F}, {4, 0x80, 0x20},   {5, 0x80, 0xC4},
      {5, 0xBF, 0xA4},    {8, 0xC0, 0x2660}, {8, 0xFE, 0xBD},   {8, 0x00, 0x2660},
      {12, 0x7E, 0xDF},   {12, 0x1B, 0xC4},  {11, 0x05, 0x151}, {11, 0x12, 'R'},
      {13, 0xC5, 0xFFFD}, {1, 0x7F, 0x2592}, {1, 0x95, 0x258C},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trs_charset_unicode(c.set, c.code), c.cp)
        << "set " << c.set << " code 0x" << std::hex << c.code;
  }
}

class ScreenRect : public ::testing::Test {
 protected:
  void SetUp() override {
    eg3200 = genie3s = 0;
    grafyx_enable = grafyx_overlay = 0;
    trs_model = 1;
    trs_charset = 3;
    trs_screen_reset();
    trs_screen_init(1);
  }
  void TearDown() override {
    trs_screen_expanded(0);
    trs_screen_80x24(0);
    trs_model = 1;
    trs_charset = 3;
  }
  static void put(int position, const char* s) {
    for (; *s; s++) trs_screen_write_char(position++, static_cast<unsigned char>(*s));
  }
};

TEST_F(ScreenRect, RectanglesAreClippedAndLinesTrimmedOnRequest) {
  put(0, "READY");
  put(64 + 2, ">X");
  trs_screen_write_char(64 + 5, 0x80 | 0x15);  // left column block
  trs_screen_write_char(15 * 64 + 63, 'Z');
  EXPECT_EQ(trs_screen_text(0, 0, 8, 2), "READY   \n  >X \xE2\x96\x8C  \n");
  EXPECT_EQ(trs_screen_text(0, 0, 8, 2, true), "READY\n  >X \xE2\x96\x8C\n");
  EXPECT_EQ(trs_screen_text(1, 0, 3, 1), "EAD\n");
  // Beyond the right and bottom edges, and from a negative corner.
  EXPECT_EQ(trs_screen_text(62, 14, 10, 10), "  \n Z\n");
  EXPECT_EQ(trs_screen_text(-2, -1, 4, 2), "RE\n");
  EXPECT_EQ(trs_screen_text(70, 0, 4, 4), "");
  std::string all = trs_screen_text_all();
  EXPECT_EQ(all.substr(0, 15), "READY\n  >X \xE2\x96\x8C\n");
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 16);
  EXPECT_EQ(all.substr(all.size() - 67), "\n\n" + std::string(63, ' ') + "Z\n");
}

TEST_F(ScreenRect, ModelFourModesAndTheEightyColumnScreen) {
  trs_model = 4;
  trs_charset = 8;
  trs_screen_reset();
  trs_screen_init(1);
  trs_screen_80x24(1);
  put(23 * 80 + 75, "Free=");
  trs_screen_write_char(0, 0xC0);  // katakana/international half without the alternate set
  EXPECT_EQ(trs_screen_text(75, 23, 5, 1), "Free=\n");
  EXPECT_EQ(trs_screen_text(0, 0, 1, 1), utf8(0xC4) + "\n");
  trs_screen_alternate(1);
  trs_screen_write_char(0, 0xC0);
  EXPECT_EQ(trs_screen_text(0, 0, 1, 1), utf8(0x2660) + "\n");
  trs_screen_alternate(0);
  // Inverse video shows the character itself.
  trs_screen_inverse(1);
  trs_screen_write_char(1, 0x80 | 'K');
  EXPECT_EQ(trs_screen_text(1, 0, 1, 1), "K\n");
  trs_screen_inverse(0);
}

TEST_F(ScreenRect, WideCharactersFillTheirCellAndTheNextIsASpace) {
  put(0, "ABCD");
  trs_screen_expanded(1);
  EXPECT_EQ(trs_screen_text(0, 0, 4, 1), "A C \n");
}

}  // namespace
