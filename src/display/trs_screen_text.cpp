// The emulated screen as text. The tables follow the glyph descriptions of
// the built-in character sets (src/display/glyphs): each set is ASCII with
// its own replacements, and the upper half holds blocks, katakana, accented
// letters or special characters.
#include "display/trs_screen_text.h"

#include <algorithm>
#include <array>

#include "display/trs_screen.h"
#include "trs.h"

namespace {

constexpr std::uint32_t UNKNOWN = 0xFFFD;

// Half-width katakana in the order of the Japanese 8-bit code's 0xA0-0xDF:
// 0x80 is blank, 0x81-0xBF are U+FF61-U+FF9F.
constexpr std::uint32_t katakana(int code) {
  return code == 0x80 ? 0x20 : 0xFF61 + static_cast<std::uint32_t>(code - 0x81);
}

// Accented letters and European signs of the international sets, 0x80-0xBF.
constexpr std::array<std::uint32_t, 64> international{
    0xC4, 0xD6, 0xDC, 0xE4, 0xF6, 0xFC, 0xDF, 0xE0, 0xE1, 0xE2, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED,
    0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF9, 0xFA, 0xFB, 0xFF, 0xE7, 0xC7, 0xF1, 0xD1, 0xE5, 0xC5, 0xE6,
    0xC6, 0xF8, 0xD8, 0xC9, 0xBF, 0xA1, 0xA3, 0xA5, 0xA2, 0xA7, 0xB0, 0xAB, 0xBB, 0xAA, 0xBA, 0xB5,
    0xE3, 0xF5, 0xC3, 0xD5, 0xC0, 0xC1, 0xC8, 0xD2, 0xD3, 0xDA, 0xCC, 0xCD, 0xCA, 0xD4, 0xDB, 0xA4};

// Special characters of the Model III/4 sets, 0xC0-0xFF: suits, faces and
// notes, arrows, triangles, Greek letters, mathematical signs, currency and
// typography, shapes, fractions.
constexpr std::array<std::uint32_t, 64> special{
    0x2660, 0x2665, 0x2666, 0x2663, 0x263A, 0x263B, 0x266A, 0x266B, 0x2190, 0x2192, 0x2191,
    0x2193, 0x2194, 0x2195, 0x25C0, 0x25B6, 0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B5, 0x03B8,
    0x03BB, 0x03BC, 0x03C0, 0x03C3, 0x03C4, 0x03C6, 0x03C9, 0x03A3, 0x03A9, 0x0394, 0x00B1,
    0x00F7, 0x00D7, 0x2260, 0x2264, 0x2265, 0x2248, 0x221A, 0x221E, 0x00B0, 0x00A2, 0x00A3,
    0x00A5, 0x00A7, 0x00B6, 0x00A9, 0x2713, 0x25A0, 0x25A1, 0x25CF, 0x25CB, 0x25B2, 0x25BC,
    0x25CA, 0x2302, 0x237E, 0x263C, 0x2605, 0x271D, 0x00BC, 0x00BD, 0x00BE};

// The HT-1080Z's Hungarian letters at 0x00-0x11: a e i o o-diaeresis
// o-double-acute u u-diaeresis u-double-acute, then the capitals.
constexpr std::array<std::uint32_t, 18> hungarian{0xE1, 0xE9, 0xED,  0xF3, 0xF6, 0x151,
                                                  0xFA, 0xFC, 0x171, 0xC1, 0xC9, 0xCD,
                                                  0xD3, 0xD6, 0x150, 0xDA, 0xDC, 0x170};

// The German variant: umlauts and sharp s in place of [ \ ] { | } ~.
std::uint32_t german(int code) {
  switch (code) {
    case 0x5B: return 0xC4;
    case 0x5C: return 0xD6;
    case 0x5D: return 0xDC;
    case 0x7B: return 0xE4;
    case 0x7C: return 0xF6;
    case 0x7D: return 0xFC;
    case 0x7E: return 0xDF;
    default: return static_cast<std::uint32_t>(code);
  }
}

// The Model I and Model III arrows in place of [ \ ] ^.
std::uint32_t arrow(int code) {
  constexpr std::uint32_t arrows[] = {0x2191, 0x2193, 0x2190, 0x2192};
  return (code >= 0x5B && code <= 0x5E) ? arrows[code - 0x5B] : static_cast<std::uint32_t>(code);
}

// 0x20-0x7F of a set; 0x7F, the rubout, is a checked box.
std::uint32_t lower_half(int set, int code) {
  if (code == 0x7F && set != 0) return 0x2592;
  switch (set) {
    case 0:
      return static_cast<std::uint32_t>(code >= 0x60 ? code - 0x20 : code);  // upper case only
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return arrow(code);
    case 12:
    case 14: return german(code);
    default: return static_cast<std::uint32_t>(code);
  }
}

}  // namespace

std::uint32_t trs_block_unicode(int pattern) {
  pattern &= 0x3F;
  switch (pattern) {
    case 0x00: return 0x20;
    case 0x3F: return 0x2588;
    case 0x15: return 0x258C;  // left column
    case 0x2A: return 0x2590;  // right column
    default:
      // The sextants run in the order of the pattern's value, leaving out
      // the two columns.
      return 0x1FB00 + static_cast<std::uint32_t>(pattern - 1 - (pattern > 0x15 ? 1 : 0) -
                                                  (pattern > 0x2A ? 1 : 0));
  }
}

std::uint32_t trs_charset_unicode(int set, int code) {
  code &= 0xFF;
  const bool model3 = set >= 4 && set <= 9;
  if (code >= 0x80) {
    if (!model3)
      return (code >= 0xC0 && (set == 13 || set == 14)) ? UNKNOWN : trs_block_unicode(code);
    if (code >= 0xC0) return special[code - 0xC0];
    return (set == 4 || set == 7) ? katakana(code) : international[code - 0x80];
  }
  if (code < 0x20) {
    if (model3) return special[code];
    if (set == 11) return code < 0x12 ? hungarian[code] : static_cast<std::uint32_t>(code + 0x40);
    return lower_half(set, code + 0x40);
  }
  return lower_half(set, code);
}

std::uint32_t trs_screen_unicode(int position) {
  if (position < 0 || position >= screen_chars) return 0x20;
  // Cells that show nothing keep the look they had; the window was cleared.
  if ((currentmode & EXPANDED) && (position & 1)) return 0x20;
  if (trs_screen_text_hidden()) return 0x20;
  std::uint16_t cell = trs_cell[position];
  if (cell == TRS_CELL_NONE) return 0x20;
  if (cell & TRS_CELL_BLOCK) return trs_block_unicode(cell & TRS_CELL_CODE);
  int code = cell & TRS_CELL_CODE;
  if (genie3s && code >= 0x80) return UNKNOWN;  // the programmable generator
  return trs_charset_unicode(trs_charset, code);
}

void trs_utf8_append(std::string* out, std::uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string trs_screen_text(int col, int row, int width, int height, bool trim) {
  trs_screen_fix_looks();
  const int rows = row_chars > 0 ? std::min(col_chars, screen_chars / row_chars) : 0;
  const int c0 = std::max(col, 0), r0 = std::max(row, 0);
  const int c1 = std::min(col + width, row_chars), r1 = std::min(row + height, rows);
  std::string out;
  if (c0 >= c1) return out;
  for (int r = r0; r < r1; r++) {
    std::size_t line_start = out.size();
    std::size_t keep = line_start;
    for (int c = c0; c < c1; c++) {
      std::uint32_t cp = trs_screen_unicode(r * row_chars + c);
      trs_utf8_append(&out, cp);
      if (cp != 0x20) keep = out.size();
    }
    if (trim) out.resize(keep);
    out.push_back('\n');
  }
  return out;
}

std::string trs_screen_text_all() {
  return trs_screen_text(0, 0, row_chars, col_chars, true);
}
