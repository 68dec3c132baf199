// The text screen, checked pixel by pixel against the glyph table: window
// geometry, the character paths of each model and mode, the 6845 hooks,
// lights, caption, menu primitives, the flush and the screenshot.
#include "host/trs_sdl_interface.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asm/interface_bank_show.h"
#include "core/main.h"
#include "core/odd_files.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_hires.h"
#include "display/trs_options.h"
#include "host/blit.h"
#include "host/trs_sdl_events.h"
#include "host/window_test.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "state/trs_state_save.h"
#include "support/support.h"
#include "trs.h"

extern int trs_sound;

namespace {

std::string temp_dir() {
  char tmpl[] = "/tmp/pelion_screen_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

class ScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    trs_host_screen = trs_sdl_presenter;
  }
  static void TearDownTestSuite() { trs_host_screen = trs_null_presenter; }

  void SetUp() override {
    eg3200 = genie3s = 0;
    speedup = 0;
    scale = window_scale = 1;
    fullscreen = 0;
    window_border_width = 2;
    resize3 = 1;
    resize4 = 0;
    trs_show_led = 1;
    scanlines = 0;
    scanshade = 0x7F;
    foreground = 0xE0E0FF;
    background = 0x000000;
    gui_foreground = 0xE0E0FF;
    gui_background = 0x344843;
    trs_charset1 = 3;
    trs_charset3 = 4;
    trs_charset4 = 8;
    grafyx_enable = grafyx_overlay = 0;
    hrg_enable = 0;
    timer_hz = 30;
    timer_overclock = 0;
    cpu_panel = trs_paused = 0;
    trs_sound = 1;
    cursor_pos = start_addr = cursor_csr = cursor_cer = cursor_vis = 0;
  }

  void start(int model) {
    trs_model = model;
    trs_screen_reset();
    trs_screen_init(1);
  }

  // The window pixel as 0xRRGGBB, once the marked cells are drawn.
  static int pixel(int x, int y) {
    trs_sdl_draw();
    return window_test::window_pixel(x, y);
  }

  // What a colour looks like after a trip through the window's format.
  static int shown(int rgb) { return window_test::window_shown(rgb); }

  // Compares the cell at (row, col) with a glyph of the table; returns the
  // first mismatch as text, or an empty string.
  static std::string cell_vs_glyph(int row, int col, int set, int code, int set_rgb, int clear_rgb,
                                   int cells_wide = 1) {
    const int x0 = col * cur_char_width + left_margin;
    const int y0 = row * cur_char_height + top_margin;
    const int px = scale * cells_wide;
    for (int y = 0; y < cur_char_height; y++) {
      const int bits = trs_char_data[set][code][y / y_scale];
      for (int x = 0; x < cur_char_width * cells_wide; x++) {
        const int want = (bits >> (x / px)) & 1 ? shown(set_rgb) : shown(clear_rgb);
        const int got = pixel(x0 + x, y0 + y);
        if (got != want) {
          char msg[128];
          std::snprintf(msg, sizeof msg, "cell (%d,%d) pixel (%d,%d): %06X, glyph says %06X", row,
                        col, x, y, got, want);
          return msg;
        }
      }
    }
    return "";
  }

  // Compares a cell with the 2 x 3 block pattern.
  static std::string cell_vs_block(int row, int col, int pattern, int cells_wide = 1) {
    const int x0 = col * cur_char_width + left_margin;
    const int y0 = row * cur_char_height + top_margin;
    const int w = cur_char_width * cells_wide, h = cur_char_height;
    for (int y = 0; y < h; y++) {
      const int band = y < h / 3 ? 0 : (y < 2 * h / 3 ? 1 : 2);
      for (int x = 0; x < w; x++) {
        const int lit = (pattern >> (band * 2 + (x < w / 2 ? 0 : 1))) & 1;
        const int want = lit ? shown(foreground) : shown(background);
        if (pixel(x0 + x, y0 + y) != want) {
          char msg[96];
          std::snprintf(msg, sizeof msg, "block cell (%d,%d) pixel (%d,%d) wrong", row, col, x, y);
          return msg;
        }
      }
    }
    return "";
  }
};

// --- Geometry ------------------------------------------------------------------

struct GeometryCase {
  int model, charset1, resize, scale, border, show_led, text80;
  int char_w, char_h, width, height, left, top;
};

TEST_F(ScreenTest, WindowGeometryPerModelModeScaleAndBorder) {
  const GeometryCase cases[] = {
      // Model I, 6-pixel set: 64 x 6 + 2 x 2 wide, 16 x 24 + 4 + strip 8.
      {1, 1, 0, 1, 2, 1, 0, 6, 24, 388, 396, 2, 2},
      {1, 3, 0, 1, 2, 1, 0, 8, 24, 516, 396, 2, 2},
      {1, 3, 0, 2, 0, 0, 0, 16, 48, 1024, 768, 0, 0},
      // Model III fits the text (resize3 on).
      {3, 3, 1, 1, 2, 1, 0, 8, 24, 516, 396, 2, 2},
      {3, 3, 1, 1, 2, 1, 1, 8, 20, 644, 492, 2, 2},
      // Model III with resize3 off: always 640 x 240 emulated, text centred.
      {3, 3, 0, 1, 2, 1, 0, 8, 24, 644, 492, 2 + 64, 2 + (480 - 384) / 2},
      {3, 3, 0, 1, 2, 1, 1, 8, 20, 644, 492, 2, 2},
      // Model 4 (resize4 off by default), scale 3: 12-line cells are 72 high.
      {4, 3, 0, 3, 5, 1, 0, 24, 72, 1930, 1474, 5 + 192, 5 + (1440 - 1152) / 2},
      {4, 3, 1, 4, 50, 0, 1, 32, 80, 2660, 2020, 50, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " scale " << c.scale << " 80x24 "
                                    << c.text80 << " resize " << c.resize);
    trs_model = c.model;
    trs_charset1 = c.charset1;
    resize3 = resize4 = c.resize;
    scale = c.scale;
    window_border_width = c.border;
    trs_show_led = c.show_led;
    trs_screen_reset();
    trs_screen_init(1);
    if (c.text80) trs_screen_80x24(1);
    EXPECT_EQ(cur_char_width, c.char_w);
    EXPECT_EQ(cur_char_height, c.char_h);
    EXPECT_EQ(OrigWidth, c.width);
    EXPECT_EQ(OrigHeight, c.height);
    EXPECT_EQ(left_margin, c.left);
    EXPECT_EQ(top_margin, c.top);
    EXPECT_EQ(screen->w, OrigWidth);
    EXPECT_EQ(screen->h, OrigHeight);
    EXPECT_EQ(screen_height, OrigHeight - (c.show_led ? 8 * c.scale : 0));
  }
}

TEST_F(ScreenTest, FullScreenDropsTheBorderAndRestoresTheScale) {
  scale = window_scale = 2;
  start(4);
  trs_flip_fullscreen();
  EXPECT_EQ(fullscreen, 1);
  EXPECT_EQ(scale, 1);
  EXPECT_EQ(border_width, 0);
  trs_flip_fullscreen();
  EXPECT_EQ(fullscreen, 0);
  EXPECT_EQ(scale, 2);
  EXPECT_EQ(border_width, 2);
}

TEST_F(ScreenTest, ResetReturnsToThePowerOnScreen) {
  start(4);
  trs_screen_80x24(1);
  trs_screen_write_char(1900, 'x');
  currentmode = EXPANDED | INVERSE;
  genie3s = 1;
  hrg_enable = 2;
  char_ram[10][0] = 0x55;   // codes 0-63 are cleared
  char_ram[200][0] = 0x66;  // the rest of the generator keeps its contents
  grafyx_unscaled[3][4] = 0x77;
  hrg_screen[5] = 0x88;
  trs_screen_reset();
  EXPECT_EQ(currentmode, 0);
  EXPECT_EQ(genie3s, 0);
  EXPECT_EQ(hrg_enable, 0);
  EXPECT_EQ(screen_chars, 1024);
  EXPECT_EQ(row_chars, 64);
  EXPECT_EQ(col_chars, 16);
  EXPECT_EQ(text80x24, 0);
  EXPECT_EQ(screen640x240, 0);
  EXPECT_EQ(m6845_raster, 12);
  EXPECT_EQ(scale_factor, 2);
  EXPECT_EQ(trs_screen[1900], 0x20);
  EXPECT_EQ(char_ram[10][0], 0);
  EXPECT_EQ(char_ram[200][0], 0x66);
  EXPECT_EQ(grafyx_unscaled[3][4], 0);
  EXPECT_EQ(hrg_screen[5], 0);
  char_ram[200][0] = 0;
}

// While graphics replace the text, the machine's 80 x 24 request is only
// recorded; the layout follows it when the graphics go.
TEST_F(ScreenTest, EightyColumnRequestWaitsWhileGraphicsHideTheText) {
  start(4);
  grafyx_enable = 1;
  grafyx_overlay = 0;
  trs_screen_80x24(1);
  EXPECT_EQ(text80x24, 1);
  EXPECT_EQ(screen640x240, 0);
  EXPECT_EQ(row_chars, 64);
  grafyx_enable = 0;
  trs_screen_80x24(1);
  EXPECT_EQ(screen640x240, 1);
  EXPECT_EQ(row_chars, 80);
  EXPECT_EQ(cur_char_height, 10 * y_scale);
}

// --- Characters -----------------------------------------------------------------

TEST_F(ScreenTest, CharacterCellsMatchTheGlyphTable) {
  start(3);
  trs_screen_write_char(0, 'A');
  trs_screen_write_char(1023, 'g');  // row 15, column 63
  EXPECT_EQ(cell_vs_glyph(0, 0, 4, 'A', foreground, background), "");
  EXPECT_EQ(cell_vs_glyph(15, 63, 4, 'g', foreground, background), "");
  // Position 1024 lies outside the 64 x 16 screen.
  const std::uint64_t before = trs_screen_writes;
  trs_screen_write_char(1024, 'X');
  EXPECT_EQ(trs_screen[1024], 0x20);
  EXPECT_EQ(trs_screen_writes, before);
}

TEST_F(ScreenTest, EightyByTwentyFourLastPositionIsRow23Column79) {
  start(4);
  trs_screen_80x24(1);
  EXPECT_EQ(screen_chars, 1920);
  trs_screen_write_char(1919, 'Z');
  EXPECT_EQ(cell_vs_glyph(23, 79, 8, 'Z', foreground, background), "");
}

// A screen that has never been in the other text mode, as a state load
// leaves it.
void start_in_text_mode(int model, int text80) {
  trs_model = model;
  trs_screen_reset();
  screen640x240 = text80x24 = text80;
  row_chars = text80 ? 80 : 64;
  col_chars = text80 ? 24 : 16;
  screen_chars = row_chars * col_chars;
  trs_screen_init(1);
}

// Every pixel of the window, as the window stores it.
std::vector<int> window_pixels() {
  trs_sdl_draw();
  std::vector<int> v;
  if (SDL_MUSTLOCK(screen)) SDL_LockSurface(screen);
  const int bpp = screen->format->BytesPerPixel;
  for (int y = 0; y < screen->h; y++) {
    for (int x = 0; x < screen->w; x++) {
      std::uint32_t p = 0;
      std::memcpy(&p, static_cast<std::uint8_t*>(screen->pixels) + y * screen->pitch + x * bpp,
                  bpp);
      v.push_back(static_cast<int>(p));
    }
  }
  if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
  return v;
}

TEST_F(ScreenTest, TextModeSwitchDrawsLikeAScreenStartedInThatMode) {
  struct Case {
    int model;
    int resize;  // resize3 / resize4
    int scale;
    int to_80x24;
  };
  const Case cases[] = {
      {4, 0, 1, 1}, {4, 0, 1, 0}, {4, 0, 2, 1}, {5, 0, 1, 0}, {3, 0, 1, 1}, {4, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " resize " << c.resize << " scale "
                                    << c.scale << " to 80x24 " << c.to_80x24);
    resize3 = resize4 = c.resize;
    scale = window_scale = c.scale;
    start_in_text_mode(c.model, !c.to_80x24);
    // All 64 block patterns and some text, spread over the screen.
    for (int i = 0; i < 64; i++) trs_screen_write_char(i * 13, 0x80 + i);
    for (int i = 0; i < 26; i++) trs_screen_write_char(900 + i, 'A' + i);
    trs_screen_80x24(c.to_80x24);
    EXPECT_EQ(cell_vs_block(0, 0, 0), "");
    EXPECT_EQ(cell_vs_block(13 / row_chars, 13 % row_chars, 1), "");
    EXPECT_EQ(cell_vs_block(63 * 13 / row_chars, 63 * 13 % row_chars, 63), "");
    const std::vector<int> switched = window_pixels();
    std::vector<std::uint8_t> text(trs_screen, trs_screen + TRS_SCREEN_SIZE);

    start_in_text_mode(c.model, c.to_80x24);
    for (int i = 0; i < screen_chars; i++) trs_screen_write_char(i, text[i]);
    EXPECT_TRUE(window_pixels() == switched) << "the switched screen draws other pixels";
  }
  resize3 = 1;
  resize4 = 0;
}

TEST_F(ScreenTest, UpperCodesFollowTheModelAndMode) {
  struct Case {
    int model, alternate, inverse, code;
    int glyph;    // glyph shown, or -1 for a block
    int pattern;  // block pattern
    bool inverted;
  };
  const Case cases[] = {
      {3, 0, 0, 0xC1, 0x81, 0, false},  // katakana half of the set
      {3, 1, 0, 0xC1, 0xC1, 0, false},  // alternate set: the special character
      {3, 0, 0, 0x95, -1, 0x15, false},
      {4, 0, 0, 0xBF, -1, 0x3F, false},
      {1, 0, 0, 0xC5, -1, 0x05, false},  // Model I: 0xC0-0xFF are blocks too
      {1, 0, 0, 0x41, 0x41, 0, false},
      {4, 0, 1, 0xC1, 0x41, 0, true},  // inverse: bit 7 selects inverted video
      {4, 0, 1, 0x41, 0x41, 0, false},
      {4, 0, 1, 0x95, 0x15, 0, true},  // no blocks in inverse mode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " code 0x" << std::hex << c.code);
    start(c.model);
    trs_screen_alternate(c.alternate);
    trs_screen_inverse(c.inverse);
    trs_screen_write_char(65, c.code);  // row 1, column 1
    if (c.glyph < 0) {
      EXPECT_EQ(cell_vs_block(1, 1, c.pattern), "");
    } else if (c.inverted) {
      EXPECT_EQ(cell_vs_glyph(1, 1, trs_charset, c.glyph, background, foreground), "");
    } else {
      EXPECT_EQ(cell_vs_glyph(1, 1, trs_charset, c.glyph, foreground, background), "");
    }
  }
}

TEST_F(ScreenTest, ModeSwitchesRedrawCharactersAlreadyOnTheScreen) {
  start(4);
  trs_screen_write_char(10, 0xC1);
  trs_screen_write_char(11, 0xC2);
  trs_screen_alternate(1);
  EXPECT_EQ(cell_vs_glyph(0, 10, 8, 0xC1, foreground, background), "");
  EXPECT_EQ(cell_vs_glyph(0, 11, 8, 0xC2, foreground, background), "");
  trs_screen_inverse(1);
  EXPECT_EQ(cell_vs_glyph(0, 10, 8, 0x41, background, foreground), "");
  trs_screen_inverse(0);
  trs_screen_alternate(0);
  EXPECT_EQ(cell_vs_glyph(0, 10, 8, 0x81, foreground, background), "");
}

TEST_F(ScreenTest, WideModeDrawsEvenPositionsDoubleWidth) {
  start(3);
  trs_screen_write_char(0, 'W');
  trs_screen_expanded(1);
  EXPECT_EQ(cell_vs_glyph(0, 0, 4, 'W', foreground, background, 2), "");
  trs_sdl_flush();
  // An odd position is stored but not drawn.
  trs_screen_write_char(3, 'M');
  EXPECT_EQ(trs_screen[3], 'M');
  trs_sdl_draw();
  EXPECT_EQ(drawnRectCount, 0);
  EXPECT_EQ(cell_vs_glyph(0, 2, 4, ' ', foreground, background, 2), "");
  // Leaving wide mode shows it.
  trs_screen_expanded(0);
  EXPECT_EQ(cell_vs_glyph(0, 3, 4, 'M', foreground, background), "");
  EXPECT_EQ(cell_vs_glyph(0, 0, 4, 'W', foreground, background), "");
}

TEST_F(ScreenTest, ModelIDrawsWithTheSixPixelSetItWasGiven) {
  trs_charset1 = 2;
  start(1);
  EXPECT_EQ(trs_charset, 2);
  trs_screen_write_char(64 * 5 + 7, 'y');
  EXPECT_EQ(cell_vs_glyph(5, 7, 2, 'y', foreground, background), "");
}

// --- 6845 -----------------------------------------------------------------------

TEST_F(ScreenTest, CursorInvertsItsRasterLinesOnly) {
  window_border_width = 0;  // the last row of cells ends at the window's edge
  trs_show_led = 0;
  start(1);
  eg3200 = 0;
  // The cell at row 1, column `col` shows `code` with raster lines
  // `first`-`last` inverted.
  const auto expect_cursor = [](int col, int code, int first, int last) {
    const int x0 = col * cur_char_width + left_margin, y0 = cur_char_height + top_margin;
    for (int y = 0; y < cur_char_height; y++) {
      const bool in_cursor = y >= first * y_scale && y <= last * y_scale + y_scale - 1;
      const int bits = trs_char_data[trs_charset][code][y / y_scale];
      for (int x = 0; x < cur_char_width; x++) {
        const bool lit = ((bits >> (x / scale)) & 1) != in_cursor;
        ASSERT_EQ(pixel(x0 + x, y0 + y), lit ? shown(foreground) : shown(background))
            << col << ": " << x << "," << y;
      }
    }
  };
  trs_screen_write_char(70, 'E');  // row 1, column 6
  m6845_cursor(70, 9, 11, 1);
  expect_cursor(6, 'E', 9, 11);
  // A byte stored in video memory as plain storage (the screen has not
  // looked yet) is the character the cursor inverts, and stays under it.
  m6845_cursor(70, 0, 0, 0);
  video[71] = 'F';
  m6845_cursor(71, 1, 4, 1);
  expect_cursor(7, 'F', 1, 4);
  m6845_cursor(71, 0, 0, 0);
  // Hiding the cursor redraws the plain character.
  m6845_cursor(70, 0, 0, 0);
  EXPECT_EQ(cell_vs_glyph(1, 6, trs_charset, 'E', foreground, background), "");
  // A cursor reaching below the last cell is recorded only inside the window.
  drawnRectCount = 0;
  m6845_cursor(screen_chars - 1, 10, 15, 1);
  ASSERT_EQ(drawnRectCount, 1);
  EXPECT_LE(drawnRects[0].y + drawnRects[0].h, screen->h);
  EXPECT_EQ(drawnRects[0].y, (col_chars - 1) * cur_char_height + top_margin + 10 * y_scale);
  // Positions past the screen are ignored.
  drawnRectCount = 0;
  m6845_cursor(screen_chars, 0, 11, 1);
  EXPECT_EQ(drawnRectCount, 0);
}

TEST_F(ScreenTest, CrtcScreenChangesOnlyWhenAValueChanges) {
  start(1);
  trs_screen[1500] = 'Q';
  const int w = OrigWidth;
  m6845_screen(64, 0, 0, 0);
  EXPECT_EQ(trs_screen[1500], 'Q');
  EXPECT_EQ(OrigWidth, w);
  m6845_screen(80, 24, 10, 0);
  EXPECT_EQ(row_chars, 80);
  EXPECT_EQ(col_chars, 24);
  EXPECT_EQ(screen_chars, 1920);
  EXPECT_EQ(trs_screen[1500], 0x20);  // cleared beyond the old screen
  EXPECT_EQ(OrigWidth, 80 * cur_char_width + 2 * border_width);
  // The Genie III s takes its cell height from the raster count.
  genie3s = 1;
  m6845_screen(0, 0, 8, 0);
  EXPECT_EQ(cur_char_height, 8 * y_scale);
  genie3s = 0;
}

TEST_F(ScreenTest, ProgrammableCharactersOfTheEg3200AreBitReversed) {
  start(1);
  eg3200 = 1;
  trs_screen_init(1);
  for (int line = 0; line < 12; line++) genie3s_char(0xC3, line, line == 4 ? 0x80 : 0x00);
  EXPECT_EQ(char_ram[0xC3][4], 0x01);
  trs_screen_write_char(2, 0xC3);
  const int x0 = 2 * cur_char_width + left_margin, y0 = top_margin;
  EXPECT_EQ(pixel(x0, y0 + 4 * y_scale), shown(foreground));
  EXPECT_EQ(pixel(x0 + scale, y0 + 4 * y_scale), shown(background));
  EXPECT_EQ(pixel(x0, y0 + 3 * y_scale), shown(background));
  eg3200 = 0;
}

// Cells drawn when the frame is shown look as if they had been drawn when
// they were written: a cell written before the programmable generator
// changes keeps the old glyph, one written after shows the new.
TEST_F(ScreenTest, CellsWrittenBeforeAGlyphChangeKeepTheOldGlyph) {
  trs_show_led = 0;
  start(1);
  genie3s = 1;
  m6845_raster = 12;
  trs_screen_init(1);
  for (int line = 0; line < 12; line++) genie3s_char(0x41, line, 0xFF);
  trs_sdl_flush();
  trs_screen_write_char(0, 0x41);
  for (int line = 0; line < 12; line++) genie3s_char(0x41, line, 0x00);
  trs_screen_write_char(1, 0x41);
  trs_sdl_flush();
  const int y = top_margin + 2 * y_scale;
  EXPECT_EQ(pixel(left_margin + 1, y), shown(foreground)) << "the earlier cell lost its glyph";
  EXPECT_EQ(pixel(left_margin + cur_char_width + 1, y), shown(background));
  genie3s = 0;
  std::memset(char_ram, 0, sizeof char_ram);
}

// --- Flush, scan lines, lights ---------------------------------------------------

TEST_F(ScreenTest, StaticScreenRecordsNothingToFlush) {
  start(4);
  EXPECT_EQ(drawnRectCount, 0);  // the refresh flushed
  for (int tick = 0; tick < 100; tick++) {
    trs_disk_led(0, 0);
    trs_hard_led(0, 0);
    trs_sdl_flush();
    ASSERT_EQ(drawnRectCount, 0) << tick;
  }
}

TEST_F(ScreenTest, RectangleListOverflowMeansTheWholeWindow) {
  start(4);
  trs_screen_80x24(1);
  for (int i = 0; i < 2049; i++) trs_screen_write_char(i % 1920, 'A' + (i / 1920));
  EXPECT_GE(trs_screen_writes, static_cast<std::uint64_t>(TRS_MAX_RECTS));
  trs_sdl_draw();
  EXPECT_EQ(drawnRectCount, TRS_MAX_RECTS);
  trs_sdl_flush();
  EXPECT_EQ(drawnRectCount, 0);
  trs_screen_write_char(5, 'x');
  trs_sdl_draw();
  ASSERT_EQ(drawnRectCount, 1);
  EXPECT_EQ(drawnRects[0].x, 5 * cur_char_width + left_margin);
  EXPECT_EQ(drawnRects[0].w, cur_char_width);
  EXPECT_EQ(drawnRects[0].h, cur_char_height);
}

TEST_F(ScreenTest, ScanLinesDarkenTheUpperHalfOfEachRasterLine) {
  scale = 2;
  scanlines = 1;
  scanshade = 0;
  start(3);
  for (int i = 0; i < 64; i++) trs_screen_write_char(i, 0xBF);  // lit blocks on row 0
  trs_sdl_flush();
  const int x = left_margin + 3;
  for (int y = top_margin; y < top_margin + cur_char_height; y++) {
    const bool dark_row = y % (2 * scale) < scale;
    EXPECT_EQ(pixel(x, y), dark_row ? 0 : shown(foreground)) << y;
  }
}

TEST_F(ScreenTest, DriveLightStaysOnTwoSecondsOfTicks) {
  start(4);  // timer_hz 30
  const int y = OrigHeight - 4 * scale;
  const int x = border_width + 24 * scale * 2;
  EXPECT_EQ(pixel(x, y), shown(0x400000));
  trs_disk_led(2, 1);
  EXPECT_EQ(pixel(x, y), shown(0xFF0000));
  for (int t = 0; t < 2 * timer_hz - 1; t++) trs_disk_led(0, 0);
  EXPECT_EQ(pixel(x, y), shown(0xFF0000));
  trs_disk_led(0, 0);
  EXPECT_EQ(pixel(x, y), shown(0x400000));
  // Hard drive lights count timer_hz / 2 ticks; (-1, -1) puts them out.
  const int hx = OrigWidth - border_width - 88 * scale + 24 * scale * 1;
  trs_hard_led(1, 1);
  EXPECT_EQ(pixel(hx, y), shown(0xFF0000));
  trs_hard_led(-1, -1);
  EXPECT_EQ(pixel(hx, y), shown(0x400000));
  trs_hard_led(1, 1);
  for (int t = 0; t < timer_hz / 2; t++) trs_hard_led(0, 0);
  EXPECT_EQ(pixel(hx, y), shown(0x400000));
}

TEST_F(ScreenTest, TurboLightFollowsTheTurboMode) {
  start(1);
  const int x = (OrigWidth - border_width) / 2 - 8 * scale, y = OrigHeight - 1;
  EXPECT_EQ(pixel(x, y), shown(0x402800));
  timer_overclock = 1;
  trs_turbo_led();
  EXPECT_EQ(pixel(x, y), shown(0xFFA000));
}

// --- Graphics image ----------------------------------------------------------------

TEST_F(ScreenTest, GraphicsInsteadOfTextAndXoredOverIt) {
  start(4);
  trs_screen_write_char(0, 'A');
  // The scaled one-bit image: bit 7 of a byte is its leftmost pixel.
  const int row_bytes = 128 * scale;
  for (int y = 0; y < cur_char_height; y++) grafyx[y * row_bytes] = 0xFF;  // cell (0, 0)
  grafyx[1] = 0x01;  // the 16th pixel of image row 0

  grafyx_enable = 1;
  grafyx_overlay = 0;
  trs_screen_refresh();
  EXPECT_EQ(pixel(left_margin, top_margin), shown(foreground));
  EXPECT_EQ(pixel(left_margin + 14, top_margin), shown(background));
  EXPECT_EQ(pixel(left_margin + 15, top_margin), shown(foreground));
  EXPECT_EQ(pixel(left_margin + 15, top_margin + 1), shown(background));
  // No text is drawn while the graphics hide it, but it is still stored.
  trs_screen_write_char(2, 'B');
  EXPECT_EQ(trs_screen[2], 'B');
  trs_sdl_draw();
  EXPECT_EQ(drawnRectCount, 0);

  // Overlay: the text with the graphics XOR-ed over it.
  grafyx_overlay = 1;
  trs_screen_refresh();
  EXPECT_EQ(cell_vs_glyph(0, 0, 8, 'A', background, foreground), "");
  EXPECT_EQ(cell_vs_glyph(0, 2, 8, 'B', foreground, background), "");
  grafyx_enable = grafyx_overlay = 0;
  std::memset(grafyx, 0, sizeof grafyx);
}

// --- Caption ----------------------------------------------------------------------

TEST_F(ScreenTest, CaptionNamesTheMachineAndItsState) {
  struct Case {
    int model, eg, kit, turbo, paused, sound;
    const char* title;
  };
  const Case cases[] = {
      {1, 0, 0, 0, 0, 1, " TRS-80 Model I (1.77 MHz) "},
      {3, 0, 0, 1, 1, 0, "Turbo  TRS-80 Model III (1.77 MHz) PAUSED (Mute)"},
      {5, 0, 0, 0, 0, 1, " TRS-80 Model 4P (1.77 MHz) "},
      {1, 0, 5, 0, 0, 1, " LNW80 (1.77 MHz) "},
      {1, 1, 0, 0, 0, 1, " EACA EG 3200 Genie III (1.77 MHz) "},
  };
  z80_state.clockMHz = 1.77408f;
  for (const auto& c : cases) {
    trs_model = c.model;
    eg3200 = c.eg;
    speedup = c.kit;
    timer_overclock = c.turbo;
    trs_paused = c.paused;
    trs_sound = c.sound;
    trs_screen_caption();
    char* title = nullptr;
    SDL_WM_GetCaption(&title, nullptr);
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, c.title);
  }
  eg3200 = 0;
  cpu_panel = 1;
  z80_state.af.word = 0x1234;
  z80_state.pc.word = 0xBEEF;
  trs_screen_caption();
  char* title = nullptr;
  SDL_WM_GetCaption(&title, nullptr);
  EXPECT_EQ(std::string(title).substr(0, 8), "AF:1234 ");
  EXPECT_NE(std::string(title).find("PC/SP:BEEF/"), std::string::npos);
}

// --- Menu primitives -----------------------------------------------------------------

TEST_F(ScreenTest, MenuGridIsCentredOnTheEightyColumnScreen) {
  start(4);
  trs_screen_80x24(1);
  trs_gui_write_char(0, 0, '[', 0);
  // Menus take the bracket from set 0 whatever set is shown; the 6-pixel
  // design sits in the left of the 8-pixel cell.
  EXPECT_EQ(cell_vs_glyph(4, 8, 0, '[', gui_foreground, gui_background), "");
  trs_gui_write_char(1, 0, 'K', 1);
  EXPECT_EQ(cell_vs_glyph(4, 9, 8, 'K', gui_background, gui_foreground), "");
  trs_gui_clear_rect(2, 0, 3, 2);
  for (const auto& [col, row] : {std::pair{10, 4}, std::pair{12, 5}}) {
    EXPECT_EQ(pixel(col * cur_char_width + left_margin + 1, row * cur_char_height + top_margin + 1),
              shown(gui_background));
  }
  EXPECT_EQ(pixel(13 * cur_char_width + left_margin + 1, 4 * cur_char_height + top_margin + 1),
            shown(background));
}

TEST_F(ScreenTest, MenuBlocksUseTheMenuColours) {
  start(3);
  trs_gui_write_char(5, 3, 0x80 + 0x01, 1);  // top-left part only; invert is ignored
  const int x0 = 5 * cur_char_width + left_margin, y0 = 3 * cur_char_height + top_margin;
  EXPECT_EQ(pixel(x0, y0), shown(gui_foreground));
  EXPECT_EQ(pixel(x0 + cur_char_width - 1, y0), shown(gui_background));
  EXPECT_EQ(pixel(x0, y0 + cur_char_height - 1), shown(gui_background));
}

// --- Screenshot ------------------------------------------------------------------------

TEST_F(ScreenTest, ScreenshotLeavesOutTheIndicatorStrip) {
  start(3);
  trs_screen_write_char(64 + 2, 'S');
  const std::string dir = temp_dir();
  const std::string file = dir + "/shot.bmp";
  ASSERT_EQ(trs_sdl_savebmp(file.c_str()), 0);
  SDL_Surface* shot = SDL_LoadBMP(file.c_str());
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->w, OrigWidth);
  EXPECT_EQ(shot->h, screen_height);
  EXPECT_LT(shot->h, OrigHeight);
  // The picture is the window's: compare every pixel of the 'S' cell.
  SDL_Surface* rgb =
      SDL_CreateRGBSurface(SDL_SWSURFACE, shot->w, shot->h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  SDL_BlitSurface(shot, nullptr, rgb, nullptr);
  const int x0 = 2 * cur_char_width + left_margin, y0 = cur_char_height + top_margin;
  int mismatches = 0;
  for (int y = 0; y < cur_char_height; y++) {
    for (int x = 0; x < cur_char_width; x++) {
      const std::uint32_t v =
          static_cast<std::uint32_t*>(rgb->pixels)[(y0 + y) * rgb->pitch / 4 + x0 + x];
      if (static_cast<int>(v & 0xFFFFFF) != pixel(x0 + x, y0 + y)) mismatches++;
    }
  }
  EXPECT_EQ(mismatches, 0);
  SDL_FreeSurface(rgb);
  SDL_FreeSurface(shot);
  std::remove(file.c_str());
  rmdir(dir.c_str());
}

TEST_F(ScreenTest, ScreenshotToAnUnwritablePlaceFails) {
  start(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_sdl_savebmp("/nonexistent-dir/x/shot.bmp"), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed to save Screenshot '/nonexistent-dir/x/shot.bmp'"), std::string::npos)
      << err;
}

TEST_F(ScreenTest, ScreenshotRefusesAFifo) {
  start(1);
  const std::string dir = temp_dir();
  const std::string fifo = dir + "/shot.bmp";
  ASSERT_TRUE(odd_files::make_fifo(fifo));
  testing::internal::CaptureStderr();
  // No reader: a plain open for writing would wait for one.
  const std::string result =
      odd_files::in_child(3000, [&] { return std::to_string(trs_sdl_savebmp(fifo.c_str())); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, "-1");
  EXPECT_NE(err.find("failed to save Screenshot '" + fifo + "': is not a regular file"),
            std::string::npos)
      << err;
  std::remove(fifo.c_str());
  rmdir(dir.c_str());
}

// --- One-bit blitter -------------------------------------------------------------------

TEST_F(ScreenTest, SoftBlitPlainAndXor) {
  start(4);
  // A 16 x 2 one-bit image: row 0 = 0xF0 0x0F, row 1 = 0xAA 0x55.
  std::uint8_t bits[4] = {0xF0, 0x0F, 0xAA, 0x55};
  SDL_Surface* img = SDL_CreateRGBSurfaceFrom(bits, 16, 2, 1, 2, 0, 0, 0, 0);
  ASSERT_NE(img, nullptr);
  SDL_Color colors[2] = {{0x00, 0x00, 0x00, 0}, {0xE0, 0xE0, 0xFF, 0}};
  SDL_SetColors(img, colors, 0, 2);
  TrsBlitMap(img->format->palette, screen->format);
  SDL_Rect src = {0, 0, 16, 2};
  SDL_Rect dst = {100, 100, 0, 0};
  ASSERT_EQ(TrsSoftBlit(img, &src, screen, &dst, 0), 0);
  EXPECT_EQ(dst.w, 16);
  EXPECT_EQ(dst.h, 2);
  for (int x = 0; x < 16; x++) {
    const bool lit = (bits[x / 8] >> (7 - x % 8)) & 1;
    EXPECT_EQ(pixel(100 + x, 100), lit ? shown(0xE0E0FF) : 0) << x;
  }
  // XOR the second row over the first row's picture: only set bits act.
  SDL_Rect src2 = {0, 1, 16, 1};
  SDL_Rect dst2 = {100, 100, 0, 0};
  ASSERT_EQ(TrsSoftBlit(img, &src2, screen, &dst2, 1), 0);
  for (int x = 0; x < 16; x++) {
    const bool a = (bits[x / 8] >> (7 - x % 8)) & 1;
    const bool b = (bits[2 + x / 8] >> (7 - x % 8)) & 1;
    EXPECT_EQ(pixel(100 + x, 100), (a != b) ? shown(0xE0E0FF) : 0) << x;
  }
  // Clipped at the window edge without writing outside it.
  SDL_Rect edge = {static_cast<Sint16>(screen->w - 4), 0, 0, 0};
  EXPECT_EQ(TrsSoftBlit(img, &src, screen, &edge, 0), 0);
  SDL_FreeSurface(img);
  TrsBlitMap(image->format->palette, screen->format);
}

// A plain copy from any starting bit, of any width, to any window column:
// the partial bytes at both ends and the whole bytes between them.
TEST_F(ScreenTest, SoftBlitCopiesEveryBitFromAnyOffset) {
  start(4);
  std::uint8_t bits[2 * 6];
  std::uint32_t seed = 0x2545F491;
  for (std::uint8_t& b : bits) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  SDL_Surface* img = SDL_CreateRGBSurfaceFrom(bits, 48, 2, 1, 6, 0, 0, 0, 0);
  ASSERT_NE(img, nullptr);
  SDL_Color colors[2] = {{0x10, 0x20, 0x30, 0}, {0xE0, 0xE0, 0xFF, 0}};
  SDL_SetColors(img, colors, 0, 2);
  TrsBlitMap(img->format->palette, screen->format);
  struct Case {
    int sx, w, dx;
  };
  constexpr Case cases[] = {{0, 48, 40}, {3, 5, 41},  {3, 13, 57}, {5, 30, 90}, {8, 16, 33},
                            {15, 1, 60}, {1, 47, 71}, {9, 7, 100}, {0, 9, 44},  {2, 40, 20}};
  for (const Case& c : cases) {
    SDL_Rect clear = {0, 120, static_cast<Uint16>(screen->w), 2};
    SDL_FillRect(screen, &clear, 0);
    SDL_Rect src = {static_cast<Sint16>(c.sx), 0, static_cast<Uint16>(c.w), 2};
    SDL_Rect dst = {static_cast<Sint16>(c.dx), 120, 0, 0};
    ASSERT_EQ(TrsSoftBlit(img, &src, screen, &dst, 0), 0);
    int wrong = 0;
    for (int row = 0; row < 2; row++) {
      for (int x = c.dx - 2; x < c.dx + c.w + 2; x++) {
        const int bit = c.sx + x - c.dx;
        int want = 0;
        if (x >= c.dx && x < c.dx + c.w) {
          const bool lit = (bits[row * 6 + bit / 8] >> (7 - bit % 8)) & 1;
          want = lit ? shown(0xE0E0FF) : shown(0x102030);
        }
        if (pixel(x, 120 + row) != want) wrong++;
      }
    }
    EXPECT_EQ(wrong, 0) << "from bit " << c.sx << ", " << c.w << " wide, to x " << c.dx;
  }
  SDL_FreeSurface(img);
  TrsBlitMap(image->format->palette, screen->format);
}

// --- State -----------------------------------------------------------------------------

TEST_F(ScreenTest, StateSectionRoundTripsAndRefusesImpossibleGeometry) {
  start(4);
  trs_screen_80x24(1);
  trs_screen_write_char(1900, 'k');
  char_ram[7][3] = 0x5A;
  const std::string dir = temp_dir();
  const std::string file = dir + "/main.state";
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  trs_main_save(f);
  std::fclose(f);

  trs_model = 1;
  trs_screen_reset();
  char_ram[7][3] = 0;
  f = std::fopen(file.c_str(), "rb");
  trs_main_load(f);
  std::fclose(f);
  EXPECT_EQ(trs_model, 4);
  EXPECT_EQ(trs_screen[1900], 'k');
  EXPECT_EQ(screen_chars, 1920);
  EXPECT_EQ(row_chars, 80);
  EXPECT_EQ(text80x24, 1);
  EXPECT_EQ(char_ram[7][3], 0x5A);
  trs_screen_init(1);
  EXPECT_EQ(cell_vs_glyph(23, 60, 8, 'k', foreground, background), "");

  // A section with zero columns and an absurd character set is refused and
  // leaves the screen as it was.
  const std::string bad = dir + "/bad.state";
  const int good_rows = row_chars, good_cols = col_chars, good_chars = screen_chars;
  const int good_charset = trs_charset, good_raster = m6845_raster;
  row_chars = 0;
  col_chars = -3;
  screen_chars = 99999;
  trs_charset = 200;
  m6845_raster = 0;
  key_queue_head = 1000;
  key_queue_entries = -7;
  f = std::fopen(bad.c_str(), "wb");
  trs_main_save(f);
  std::fclose(f);
  f = std::fopen(file.c_str(), "rb");
  trs_state_load_failed = 0;
  trs_main_load(f);
  std::fclose(f);
  ASSERT_EQ(trs_state_load_failed, 0);
  f = std::fopen(bad.c_str(), "rb");
  trs_main_load(f);
  std::fclose(f);
  EXPECT_EQ(trs_state_load_failed, 1);
  trs_state_load_failed = 0;
  EXPECT_EQ(row_chars, good_rows);
  EXPECT_EQ(col_chars, good_cols);
  EXPECT_EQ(screen_chars, good_chars);
  EXPECT_EQ(trs_charset, good_charset);
  EXPECT_EQ(m6845_raster, good_raster);
  EXPECT_GE(key_queue_head, 0);
  EXPECT_LT(key_queue_head, KEY_QUEUE_SIZE);
  EXPECT_GE(key_queue_entries, 0);
  std::remove(bad.c_str());
  key_queue_head = key_queue_entries = 0;
  trs_screen_init(1);
  trs_screen_write_char(0, 'A');
  std::remove(file.c_str());
  rmdir(dir.c_str());
}

// --- Real windows under an X server -------------------------------------------------

// An X window dump as written by xwd: a big-endian header, the colour map,
// then the pixels in the server's byte order.
struct XwdImage {
  int width = 0, height = 0;
  std::vector<int> rgb;  // 0xRRGGBB per pixel
};

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

bool read_xwd(const std::string& path, XwdImage* out) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
  if (b.size() < 100) return false;
  const std::uint32_t header_size = be32(b, 0), format = be32(b, 8);
  const int width = be32(b, 16), height = be32(b, 20);
  const std::uint32_t byte_order = be32(b, 28), bpp = be32(b, 44), bytes_per_line = be32(b, 48);
  const std::uint32_t masks[3] = {be32(b, 56), be32(b, 60), be32(b, 64)};
  const std::uint32_t ncolors = be32(b, 76);
  if (format != 2 || (bpp != 8 && bpp != 16 && bpp != 32)) return false;
  std::vector<int> palette(256, 0);
  std::size_t at = header_size;
  for (std::uint32_t i = 0; i < ncolors; i++, at += 12) {
    if (at + 12 > b.size()) return false;
    const std::uint32_t pix = be32(b, at);
    if (pix < 256) palette[pix] = (b[at + 4] << 16) | (b[at + 6] << 8) | b[at + 8];
  }
  if (at + std::size_t{bytes_per_line} * height > b.size()) return false;
  out->width = width;
  out->height = height;
  out->rgb.assign(std::size_t(width) * height, 0);
  for (int y = 0; y < height; y++) {
    const std::uint8_t* row = &b[at + std::size_t{bytes_per_line} * y];
    for (int x = 0; x < width; x++) {
      std::uint32_t v = 0;
      const int n = bpp / 8;
      for (int k = 0; k < n; k++) {
        const int shift = byte_order == 0 ? 8 * k : 8 * (n - 1 - k);
        v |= std::uint32_t{row[x * n + k]} << shift;
      }
      int rgb = 0;
      if (bpp == 8) {
        rgb = palette[v & 0xFF];
      } else {
        for (int c = 0; c < 3; c++) {
          const std::uint32_t m = masks[c];
          if (m == 0) continue;
          const int low = __builtin_ctz(m);
          const std::uint32_t maxv = m >> low;
          rgb |= static_cast<int>(((v & m) >> low) * 255 / maxv) << (16 - 8 * c);
        }
      }
      out->rgb[std::size_t(y) * width + x] = rgb;
    }
  }
  return true;
}

bool bright(int rgb) {
  return ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF) > 3 * 0x60;
}

// Runs a program with arguments, waits, and returns its exit status.
int run_program(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using pelion_support::have_program;

// How many pixels of one text row of an X window dump disagree with the
// glyphs of `text` (lit versus dark; the X server may have fewer colours).
int row_mismatches(const XwdImage& img, int row, const std::string& text, int set) {
  int bad = 0;
  for (std::size_t c = 0; c < text.size(); c++) {
    const int x0 = static_cast<int>(c) * cur_char_width + left_margin;
    const int y0 = row * cur_char_height + top_margin;
    for (int y = 0; y < cur_char_height; y++) {
      const int bits = trs_char_data[set][static_cast<std::uint8_t>(text[c])][y / y_scale];
      for (int x = 0; x < cur_char_width; x++) {
        const int px = x0 + x, py = y0 + y;
        if (px >= img.width || py >= img.height) {
          bad++;
          continue;
        }
        if (bright(img.rgb[std::size_t(py) * img.width + px]) != (((bits >> (x / scale)) & 1) != 0))
          bad++;
      }
    }
  }
  return bad;
}

// A PNG file as 0xRRGGBB pixels, read with libpng.
bool read_png(const std::string& path, XwdImage* out) {
  png_image picture{};
  picture.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&picture, path.c_str())) return false;
  picture.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(picture));
  if (!png_image_finish_read(&picture, nullptr, rgb.data(), 0, nullptr)) return false;
  out->width = static_cast<int>(picture.width);
  out->height = static_cast<int>(picture.height);
  out->rgb.clear();
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    out->rgb.push_back((rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
  }
  return true;
}

// pelion started with no ROM file shows the built-in ROM's message on row 7;
// its headless screenshot (drawn by the window's presenter) must show exactly
// those glyphs, at the window's size without the indicator strip.
TEST_F(ScreenTest, BuiltInRomMessageInAHeadlessShotMatchesTheGlyphs) {
  if (access(PELION_BINARY, X_OK) != 0) GTEST_SKIP() << "pelion is not built: " << PELION_BINARY;
  struct Case {
    int model;
    const char* option;
    const char* digit;
  };
  const Case cases[] = {{1, "-m1", "1"}, {3, "-m3", "3"}, {4, "-m4", "4"}};
  const std::string dir = temp_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // The geometry the program's default settings give, worked out here.
    start(c.model);
    const int set = trs_charset;
    const std::string message =
        std::string("You do not have a ROM image installed for Model ") + c.digit;
    const std::string shot = dir + "/shot.png";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("HOME", dir.c_str(), 1);
      unsetenv("DISPLAY");
      unsetenv("SDL_VIDEODRIVER");
      const std::string log = dir + "/pelion.log";
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(PELION_BINARY, "pelion", "-headless", c.option, "-nosound", "-run", "2", "-shot",
            shot.c_str(), "-exit", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    XwdImage img;
    ASSERT_TRUE(read_png(shot, &img));
    EXPECT_EQ(img.width, OrigWidth);
    EXPECT_EQ(img.height, screen_height);
    EXPECT_EQ(row_mismatches(img, 7, message, set), 0) << "pixels of row 7 that differ";
    if (c.model == 4) {
      EXPECT_EQ(row_mismatches(img, 8, "(Model 4 mode requires a Model 3 ROM image)", set), 0);
    }
    std::remove(shot.c_str());
  }
  std::remove((dir + "/pelion.log").c_str());
  std::remove((dir + "/.pelion.t8c").c_str());
  rmdir(dir.c_str());
}

// A Genie III s with graphics over its text and RAM banked at 4000h is saved;
// pelion started on the state file in a new process shows the same window,
// pixel for pixel (lit or dark). A loop in the bank shows the byte at 4000h
// on row 8 (interface_bank_show.asm), so the picture also tells which bank
// the new process maps.
TEST_F(ScreenTest, XvfbStateWithGraphicsAndABankedMapLoadsInANewProcess) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X server (DISPLAY is unset)";
  if (!have_program("xwd")) GTEST_SKIP() << "xwd (x11-apps) is not installed";
  if (access(PELION_BINARY, X_OK) != 0) GTEST_SKIP() << "pelion is not built: " << PELION_BINARY;
  constexpr auto& show = guest_interface_bank_show::bytes;
  romfile[0] = '\0';
  trs_model = 1;
  trs_reset(1);
  trs_rom_size = 0x1000;  // a clone's small ROM
  z80_out(0xF9, 0x00);    // a Genie III s
  z80_out(0xFA, 0x0A);    // graphics over the text, their memory at 8000h
  ASSERT_EQ(memory_map, 36);
  // Its characters as a program would make them: B and X look different.
  for (int line = 0; line < 16; line++) {
    genie3s_char('B', line, 0x3C);
    genie3s_char('X', line, line & 1 ? 0xC3 : 0x18);
    genie3s_char('S', line, 0x81);
  }
  for (int i = 0; i < 5; i++) mem_write(0x3C00 + 2 * 64 + 3 + i, 'S');
  // A checkerboard and a frame in the graphics.
  for (int y = 0; y < 36; y++) {
    for (int c = 0; c < 10; c++) {
      const int v = (y == 0 || y == 35) ? 0xFF : (c < 5 ? ((y & 1) ? 0xAA : 0x55) : 0x01);
      mem_write(0x8000 + (((y % 12) << 11) | ((y / 12) * 64 + c)), v);
    }
  }
  memory[0x4000] = 'X';
  memory[0x14000] = 'B';
  for (std::size_t i = 0; i < sizeof show; i++) memory[0x15100 + i] = show[i];
  z80_out(0xF9, 0x40);  // bank 1 at 4000h-DFFFh
  ASSERT_EQ(bank_base, 0x10000u);
  z80_state.pc.word = 0x5100;
  for (int i = 0; i < 300; i++) z80_run(-1);
  ASSERT_EQ(video[0x200], 'B') << "the loop runs in bank 1";
  trs_screen_update();
  std::vector<bool> lit(std::size_t(OrigWidth) * screen_height);
  for (int y = 0; y < screen_height; y++) {
    for (int x = 0; x < OrigWidth; x++) lit[std::size_t(y) * OrigWidth + x] = bright(pixel(x, y));
  }
  char title[128];
  std::snprintf(title, sizeof title, " TCS Genie IIIs (%.2f MHz) (Mute)",
                static_cast<double>(z80_state.clockMHz));
  const std::string dir = temp_dir();
  const std::string state = dir + "/genie.t8s";
  ASSERT_EQ(trs_state_save(state.c_str()), 0);
  const int width = OrigWidth, height = screen_height;
  trs_model = 1;
  speedup = 0;
  trs_reset(1);  // this process is a Model I again; the state lives in the file

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("HOME", dir.c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const int fd = open((dir + "/pelion.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(PELION_BINARY, "pelion", "-nosound", state.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string dump = dir + "/window.xwd";
  XwdImage img;
  int bad = -1;
  for (int attempt = 0; attempt < 100 && bad != 0; attempt++) {
    usleep(150 * 1000);
    if (run_program({"xwd", "-silent", "-name", title, "-out", dump}) != 0) continue;
    if (!read_xwd(dump, &img) || img.width != width || img.height < height) continue;
    bad = 0;
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        if (bright(img.rgb[std::size_t(y) * img.width + x]) != lit[std::size_t(y) * width + x])
          bad++;
      }
    }
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  ASSERT_GE(bad, 0) << "no window titled '" << title << "' of " << width << " x " << height;
  EXPECT_EQ(bad, 0) << "pixels that differ from the window that was saved";
  for (const char* name : {"/window.xwd", "/pelion.log", "/genie.t8s", "/.pelion.t8c"}) {
    std::remove((dir + name).c_str());
  }
  rmdir(dir.c_str());
}

// The same drawing through the real X11 video driver in this process: the
// program's own BMP writer and an X dump of the window agree with the glyphs.
TEST_F(ScreenTest, XvfbOwnWindowScreenshotAndXDumpMatchTheGlyphs) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X server (DISPLAY is unset)";
  if (!have_program("xwd")) GTEST_SKIP() << "xwd (x11-apps) is not installed";
  const std::string saved_driver =
      std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "";
  trs_screen_cleanup();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    setenv("SDL_VIDEODRIVER", saved_driver.c_str(), 1);
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    GTEST_SKIP() << "the X11 video driver is not available: " << SDL_GetError();
  }
  start(4);
  const std::string text = "Model 4: ~ {pelion} 0123 g|y";
  for (std::size_t i = 0; i < text.size(); i++) trs_screen_write_char(64 * 3 + i, text[i]);
  trs_sdl_flush();
  const std::string title = "pelion screen test " + std::to_string(getpid());
  SDL_WM_SetCaption(title.c_str(), nullptr);
  SDL_PumpEvents();

  const std::string dir = temp_dir();
  const std::string bmp = dir + "/own.bmp", dump = dir + "/own.xwd";
  ASSERT_EQ(trs_sdl_savebmp(bmp.c_str()), 0);
  SDL_Surface* shot = SDL_LoadBMP(bmp.c_str());
  ASSERT_NE(shot, nullptr);
  SDL_Surface* rgb =
      SDL_CreateRGBSurface(SDL_SWSURFACE, shot->w, shot->h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  SDL_BlitSurface(shot, nullptr, rgb, nullptr);
  XwdImage from_bmp;
  from_bmp.width = rgb->w;
  from_bmp.height = rgb->h;
  for (int y = 0; y < rgb->h; y++) {
    for (int x = 0; x < rgb->w; x++) {
      from_bmp.rgb.push_back(static_cast<int>(
          static_cast<std::uint32_t*>(rgb->pixels)[y * rgb->pitch / 4 + x] & 0xFFFFFF));
    }
  }
  EXPECT_EQ(from_bmp.height, screen_height);
  EXPECT_EQ(row_mismatches(from_bmp, 3, text, 8), 0);
  SDL_FreeSurface(rgb);
  SDL_FreeSurface(shot);

  XwdImage from_x;
  bool dumped = false;
  for (int attempt = 0; attempt < 20 && !dumped; attempt++) {
    SDL_PumpEvents();
    trs_screen_update();
    dumped = run_program({"xwd", "-silent", "-name", title, "-out", dump}) == 0 &&
             read_xwd(dump, &from_x) && row_mismatches(from_x, 3, text, 8) == 0;
    if (!dumped) usleep(100 * 1000);
  }
  EXPECT_TRUE(dumped) << "the X window does not show the text";
  EXPECT_EQ(from_x.width, OrigWidth);
  EXPECT_EQ(from_x.height, OrigHeight);

  std::remove(bmp.c_str());
  std::remove(dump.c_str());
  rmdir(dir.c_str());
  trs_screen_cleanup();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  setenv("SDL_VIDEODRIVER", saved_driver.empty() ? "dummy" : saved_driver.c_str(), 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
}

// The reference pictures of docs/screenshots, made again by the script that
// made them from the programs as built, must not differ in a single pixel.
// The menu pictures come from a real window on an X server of the script's
// own.
TEST(Screenshots, MatchTheReferencePictures) {
  for (const char* tool : {"convert", "compare", "xvfb-run", "xwd", "xdotool"}) {
    if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  std::string build = PELION_BINARY;
  build.erase(build.rfind('/'));
  const std::string dir = temp_dir();
  const std::string script = std::string(PELION_SOURCE_DIR) + "/tools/screenshots.sh";
  ASSERT_EQ(run_program({"bash", script, build, dir}), 0) << "the script failed";
  for (const char* name :
       {"model1-no-rom.png", "model3-no-rom.png", "model4-no-rom.png", "charset-model1-stock.png",
        "charset-model3-katakana.png", "charset-model4-alternate.png", "menu-main.png",
        "menu-browser.png", "menu-settings.png", "menu-keyboard.png"}) {
    SCOPED_TRACE(name);
    const std::string made = dir + "/" + name;
    const std::string ref = std::string(PELION_SOURCE_DIR) + "/docs/screenshots/" + name;
    FILE* p = window_test::compare_images(ref, made);
    ASSERT_NE(p, nullptr);
    char answer[256] = "";
    window_test::compare_answer(p, answer);
    EXPECT_STREQ(answer, "0") << "pixels that differ from the reference";
    std::remove(made.c_str());
  }
  rmdir(dir.c_str());
}

}  // namespace
