// The graphics boards drawn in the window (SDL's dummy video driver): a
// guest program draws a figure of lines, a filled rectangle and a
// checkerboard through each board's own ports or memory window, and the
// window's pixels must equal the figure, at scale 1 and 2, over the text and
// (the Grafyx) instead of it. Each picture is also saved as a PNG and
// compared with the reference in docs/screenshots; PELION_UPDATE_SCREENSHOTS=1
// writes the references instead.
#include "asm/graphics_draw.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "asm/eg3200_test_rom.h"
#include "asm/genie3s_test_rom.h"
#include "core/main.h"
#include "core/trs_host.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "display/trs_hires.h"
#include "display/trs_options.h"
#include "display/trs_screen.h"
#include "host/trs_sdl_interface.h"
#include "host/window_test.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "support/support.h"
#include "trs.h"

namespace {

// The guest (graphics_draw.asm) carries out a list of records at 6000h:
// 1, port, value: OUT; 2, address (low, high), value: a memory write; 0 ends.
constexpr auto& guest_draw = guest_graphics_draw::bytes;
constexpr int GUEST = guest_graphics_draw::START, GUEST_DONE = guest_graphics_draw::DONE,
              RECORDS = 0x6000;

// The figure in the board's own pixels, 48 wide and 24 high: a line along
// the top, one down the left, a diagonal, a filled rectangle and a
// checkerboard.
constexpr int FIG_W = 48, FIG_H = 24;
bool figure(int x, int y) {
  if (x < 0 || y < 0 || x >= FIG_W || y >= FIG_H) return false;
  if (y == 0 || x == 0 || x == y) return true;
  if (y >= 4 && y <= 11 && x >= 24 && x <= 35) return true;
  if (y >= 14 && y <= 21 && x >= 24 && x <= 45) return ((x + y) & 1) != 0;
  return false;
}

struct Records {
  std::vector<std::uint8_t> bytes;
  void out(int port, int value) {
    bytes.insert(bytes.end(),
                 {1, static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(value)});
  }
  void store(int address, int value) {
    bytes.insert(bytes.end(),
                 {2, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(value)});
  }
};

// Eight pixels to a byte, leftmost in bit 7 (Grafyx, Micro-Labs) or bit 0
// (Genie III s).
int byte8(int column, int y, bool leftmost_bit0) {
  int v = 0;
  for (int i = 0; i < 8; i++) {
    if (figure(column * 8 + i, y)) v |= leftmost_bit0 ? (1 << i) : (0x80 >> i);
  }
  return v;
}

// Six pixels to a byte: the HRG has its leftmost pixel in bit 0, the LE18
// in bit 5.
int byte6(int column, int y, bool leftmost_bit0) {
  int v = 0;
  for (int i = 0; i < 6; i++) {
    if (figure(column * 6 + i, y)) v |= leftmost_bit0 ? (1 << i) : (0x20 >> i);
  }
  return v;
}

// The board pixel each of the eight screen pixels of a six-pixel byte shows:
// the HRG doubles its third and sixth pixels (bits 2 and 5 from the left),
// the LE18 its first and fourth (bits 5 and 2, bit 5 the leftmost).
constexpr int hrg_pixels[8] = {0, 1, 2, 2, 3, 4, 5, 5};
constexpr int le18_pixels[8] = {0, 0, 1, 2, 3, 3, 4, 5};

struct Board {
  const char* name;  // also the screenshot's name
  int model;
  const int* six_pixels;  // six-pixel bytes: the screen pixels' board pixels
  // Options and ports before the guest runs (as the user's settings and the
  // program's own set-up would leave them), then the guest's records.
  void (*prepare)();
  void (*records)(Records& r);
};

void grafyx_bytes(Records& r) {
  for (int y = 0; y < FIG_H; y++) {
    for (int c = 0; c < FIG_W / 8; c++) {
      const int v = byte8(c, y, false);
      if (v == 0) continue;
      r.out(0x80, c);
      r.out(0x81, y);
      r.out(0x82, v);
    }
  }
}

void hrg_address_bytes(Records& r, bool memory_mapped) {
  for (int y = 0; y < FIG_H; y++) {
    for (int c = 0; c < FIG_W / 6; c++) {
      const int v = byte6(c, y, true);
      if (v == 0) continue;
      const int address = c | ((y / 12) << 6) | ((y % 12) << 10);
      if (memory_mapped) {
        r.store(address, v);
      } else {
        r.out(0x02, address & 0xFF);
        r.out(0x03, address >> 8);
        r.out(0x05, v);
      }
    }
  }
}

const Board boards[] = {
    {"grafyx-model4-full", 4, nullptr, [] {},
     [](Records& r) {
       r.out(0x83, 0xC1);  // shown instead of the text; x and y held
       grafyx_bytes(r);
     }},
    {"grafyx-model4-overlay", 4, nullptr, [] {},
     [](Records& r) {
       r.out(0x8E, 1);
       r.out(0x83, 0xC1);
       grafyx_bytes(r);
     }},
    {"grafyx-model3-full", 3, nullptr, [] {},
     [](Records& r) {
       r.out(0x83, 0xC1);  // the Model III has no overlay port
       grafyx_bytes(r);
     }},
    {"eg3200-grafyx", 1, nullptr, [] { trs_rom_size = 0x1000; },
     [](Records& r) {
       r.out(0xFA, 0x01);  // becomes an EG 3200 (its ROM switched off)
       r.out(0x83, 0xC1);  // shown over the text
       grafyx_bytes(r);
     }},
    {"microlabs-model3", 3, nullptr, [] { grafyx_microlabs = 1; },
     [](Records& r) {
       for (int y = 0; y < FIG_H; y++) {
         // The mode byte gives the first row; the window reaches rows of 12.
         r.out(0xFF, 0xE0 | ((y % 12) << 1));
         for (int c = 0; c < FIG_W / 8; c++)
           r.store(0x3C00 + c + 64 * (y / 12), byte8(c, y, false));
       }
     }},
    {"le18-model1", 1, le18_pixels, [] { lowe_le18 = 1; },
     [](Records& r) {
       r.out(0xEF, 1);
       for (int y = 0; y < FIG_H; y++) {
         for (int c = 0; c < FIG_W / 6; c++) {
           r.out(0xED, c);
           r.out(0xEE, y);
           r.out(0xEC, byte6(c, y, false));
         }
       }
     }},
    {"hrg-model1", 1, hrg_pixels, [] {},
     [](Records& r) {
       r.out(0x01, 0);  // on
       hrg_address_bytes(r, false);
     }},
    {"lnw80-hrg", 1, hrg_pixels, [] { speedup = 5; },
     [](Records& r) {
       r.out(0xFE, 0x0A);  // graphics in the first 16 KB, 80-column mode
       hrg_address_bytes(r, true);
     }},
    {"tcs-speedmaster-hrg", 1, hrg_pixels, [] { speedup = 6; },
     [](Records& r) {
       r.out(0xFE, 0x0A);
       hrg_address_bytes(r, true);
     }},
    {"genie3s-graphics", 1, nullptr, [] { trs_rom_size = 0x1000; },
     [](Records& r) {
       r.out(0xF9, 0x00);  // becomes a Genie III s
       r.out(0xFA, 0x0A);  // graphics shown, their memory at 8000h
       for (int y = 0; y < FIG_H; y++) {
         for (int c = 0; c < FIG_W / 8; c++) {
           const int position = ((y % 12) << 11) | ((y / 12) * 64 + c);
           r.store(0x8000 + position, byte8(c, y, true));
         }
       }
     }},
};

constexpr auto& shown = window_test::window_shown;
constexpr auto& pixel = window_test::window_pixel;

using pelion_support::have_program;

class GraphicsDraw : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    trs_host_screen = trs_sdl_presenter;
  }
  static void TearDownTestSuite() { trs_host_screen = trs_null_presenter; }
  void SetUp() override { defaults(); }
  void TearDown() override {
    defaults();
    trs_model = 1;
    trs_reset(1);
  }
  static void defaults() {
    romfile[0] = romfile3[0] = romfile4p[0] = '\0';
    eg3200 = genie3s = 0;
    speedup = 0;
    lowe_le18 = grafyx_microlabs = 0;
    grafyx_xoffset = grafyx_yoffset = 0;  // a reset keeps the scroll registers
    selector = lubomir = supermem = 0;
    scale = window_scale = 1;
    fullscreen = 0;
    window_border_width = 2;
    trs_show_led = 0;
    scanlines = 0;
    foreground = 0xE0E0FF;
    background = 0x000000;
    trs_charset1 = 3;
  }

  // Power-on of the board's machine, then the guest run to its end.
  static void draw(const Board& b) {
    trs_model = b.model;
    trs_reset(1);
    b.prepare();
    Records r;
    b.records(r);
    r.bytes.push_back(0);
    ASSERT_LT(r.bytes.size(), 0x2000u);
    for (std::size_t i = 0; i < sizeof guest_draw; i++) memory[GUEST + i] = guest_draw[i];
    for (std::size_t i = 0; i < r.bytes.size(); i++) memory[RECORDS + i] = r.bytes[i];
    z80_state.pc.word = GUEST;
    for (int guard = 0; z80_state.pc.word != GUEST_DONE; guard++) {
      ASSERT_LT(guard, 200000) << "the guest did not finish";
      z80_run(-1);
    }
    trs_screen_update();
  }

  // Every window pixel of the figure's area and a margin around it, against
  // the figure. A cell of the eight-pixel character sets shows a six-pixel
  // byte stretched, one of the six-pixel sets each of its pixels once.
  static std::string compare_with_figure(const Board& b) {
    const int fg = shown(foreground), bg = shown(background);
    const int cell = cur_char_width / scale;
    const bool stretched = b.six_pixels && cell == 8;
    const int columns = (b.six_pixels ? FIG_W / 6 : FIG_W / 8) + 2;
    for (int y = 0; y < FIG_H + 4; y++) {
      for (int sx = 0; sx < columns * cell; sx++) {
        const int board_x = stretched ? (sx / 8) * 6 + b.six_pixels[sx % 8] : sx;
        const bool lit = stretched && sx / 8 >= FIG_W / 6 ? false : figure(board_x, y);
        for (int dy = 0; dy < y_scale; dy++) {
          for (int dx = 0; dx < scale; dx++) {
            const int wx = left_margin + sx * scale + dx, wy = top_margin + y * y_scale + dy;
            const int got = pixel(wx, wy);
            if (got != (lit ? fg : bg)) {
              char msg[160];
              std::snprintf(msg, sizeof msg,
                            "figure pixel (%d, %d), window (%d, %d): %06X, the figure says %s", sx,
                            y, wx, wy, got, lit ? "lit" : "dark");
              return msg;
            }
          }
        }
      }
    }
    return "";
  }
};

TEST_F(GraphicsDraw, EveryBoardDrawsTheFigureAtScaleOneAndTwo) {
  for (const Board& b : boards) {
    for (int s : {1, 2}) {
      SCOPED_TRACE(std::string(b.name) + " at scale " + std::to_string(s));
      defaults();
      scale = window_scale = s;
      draw(b);
      ASSERT_TRUE(grafyx_enable) << "the board's graphics are not shown";
      EXPECT_EQ(compare_with_figure(b), "");
    }
  }
}

// The Model I's own six-pixel character sets: a cell shows the six pixels of
// the HRG's or the LE18's byte, every one of them.
TEST_F(GraphicsDraw, SixPixelBoardsDrawEveryPixelWithTheSixPixelCharacterSets) {
  for (const Board& b : boards) {
    if (b.six_pixels == nullptr) continue;
    for (int set : {0, 1, 2}) {
      for (int s : {1, 2}) {
        SCOPED_TRACE(std::string(b.name) + " with character set " + std::to_string(set) +
                     " at scale " + std::to_string(s));
        defaults();
        trs_charset1 = set;
        scale = window_scale = s;
        draw(b);
        ASSERT_EQ(cur_char_width, 6 * s);
        ASSERT_TRUE(grafyx_enable) << "the board's graphics are not shown";
        EXPECT_EQ(compare_with_figure(b), "");
      }
    }
  }
}

// A picture drawn at one scale is rebuilt for the next (the user's scale
// keys): full screen and over the text.
TEST_F(GraphicsDraw, PictureFollowsAScaleChange) {
  for (int i : {0, 1, 6}) {
    const Board& b = boards[i];
    SCOPED_TRACE(b.name);
    defaults();
    draw(b);
    for (int s : {2, 3, 1}) {
      scale = window_scale = s;
      trs_screen_init(1);
      trs_screen_update();
      EXPECT_EQ(compare_with_figure(b), "") << "at scale " << s;
    }
  }
}

TEST_F(GraphicsDraw, OverlayIsXoredOverTheText) {
  // A row of full blocks under the figure's top line: XOR-ed, the line is
  // dark where the blocks are lit.
  const Board& b = boards[1];  // Grafyx over the Model 4's text
  draw(b);
  for (int c = 0; c < 8; c++) mem_write(0x3C00 + c, 0xBF);
  trs_screen_update();
  const int fg = shown(foreground), bg = shown(background);
  for (int sx = 0; sx < 64; sx++) {
    const bool want = !figure(sx, 0);  // the blocks are lit
    EXPECT_EQ(pixel(left_margin + sx, top_margin), want ? fg : bg) << sx;
  }
  // Graphics off: the blocks alone.
  z80_out(0x83, 0);
  trs_screen_update();
  EXPECT_EQ(pixel(left_margin + 1, top_margin), fg);
}

TEST_F(GraphicsDraw, ScrollOffsetsMoveTheFullScreenPicture) {
  draw(boards[0]);
  z80_out(0x8C, 1);  // one byte column to the left
  z80_out(0x8D, 2);  // two rows up
  trs_screen_update();
  const int fg = shown(foreground), bg = shown(background);
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 32; x++) {
      EXPECT_EQ(pixel(left_margin + x, top_margin + y * y_scale), figure(x + 8, y + 2) ? fg : bg)
          << x << ", " << y;
    }
  }
}

// --- The clones' own screens -------------------------------------------------------

// How many pixels of text row `row` differ from `text` drawn with the glyph
// rows that rows(code, line) gives (bit 0 the leftmost pixel).
int row_mismatches(int row, const std::string& text, int (*rows)(int code, int line)) {
  const int fg = shown(foreground), bg = shown(background);
  int bad = 0;
  for (std::size_t c = 0; c < text.size(); c++) {
    const int code = static_cast<std::uint8_t>(text[c]);
    for (int y = 0; y < cur_char_height; y++) {
      const int bits = rows(code, y / y_scale);
      for (int x = 0; x < cur_char_width; x++) {
        const int want = ((bits >> (x / scale)) & 1) ? fg : bg;
        const int wx = left_margin + static_cast<int>(c) * cur_char_width + x;
        if (pixel(wx, top_margin + row * cur_char_height + y) != want) bad++;
      }
    }
  }
  return bad;
}

int glyph_set = 0;
int table_rows(int code, int line) {
  return trs_char_data[glyph_set][code][line];
}

// Runs the processor from the reset until pc reaches `until`, or for at most
// `limit` instructions when until is -1.
void run_until(int until, int limit) {
  for (int i = 0; i < limit; i++) {
    if (until >= 0 && z80_state.pc.word == until) return;
    z80_run(-1);
  }
  ASSERT_EQ(until, -1) << "the program did not reach its end";
}

TEST_F(GraphicsDraw, SpeedUpKitsShowTheBuiltInRomMessageAtTheModelIGeometry) {
  for (int kit : {5, 6}) {
    SCOPED_TRACE(kit == 5 ? "LNW80" : "TCS SpeedMaster");
    defaults();
    trs_model = 1;
    trs_reset(1);
    const int width = OrigWidth, height = OrigHeight;
    speedup = kit;
    trs_reset(1);
    run_until(-1, 300000);
    trs_screen_update();
    EXPECT_EQ(OrigWidth, width);
    EXPECT_EQ(OrigHeight, height);
    glyph_set = trs_charset;
    EXPECT_EQ(row_mismatches(7, "You do not have a ROM image installed for Model 1", table_rows),
              0);
  }
}

// Test ROMs of our own (eg3200_test_rom.asm, genie3s_test_rom.asm) that turn
// a Model I into the clone, as the clone's ROM does, and write a line on
// row 7.
constexpr auto& eg3200_test_rom = guest_eg3200_test_rom::bytes;
constexpr int EG3200_DONE = guest_eg3200_test_rom::DONE;
constexpr auto& genie3s_test_rom = guest_genie3s_test_rom::bytes;
constexpr int GENIE3S_DONE = guest_genie3s_test_rom::DONE;

int programmed_rows(int code, int line) {
  return (code + 16 * line) & 0xFF;
}

std::string write_rom(const std::uint8_t* bytes, std::size_t n) {
  char tmpl[] = "/tmp/pelion_rom_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return "";
  const bool ok = write(fd, bytes, n) == static_cast<ssize_t>(n);
  close(fd);
  return ok ? tmpl : "";
}

TEST_F(GraphicsDraw, CloneTestRomsTurnTheModelIIntoTheClone) {
  const std::string eg = write_rom(eg3200_test_rom, sizeof eg3200_test_rom);
  const std::string g3 = write_rom(genie3s_test_rom, sizeof genie3s_test_rom);
  ASSERT_FALSE(eg.empty());
  ASSERT_FALSE(g3.empty());

  std::snprintf(romfile, sizeof romfile, "%s", eg.c_str());
  trs_model = 1;
  trs_reset(1);
  run_until(EG3200_DONE, 10000);
  trs_screen_update();
  EXPECT_EQ(eg3200, 0x0C);
  EXPECT_EQ(memory_map, 35);
  EXPECT_EQ(cur_char_width, 8 * scale) << "the EG 3200's own eight-pixel set";
  glyph_set = trs_charset;
  EXPECT_EQ(glyph_set, 13) << "the set of the EG 3200 with a 2 KB ROM";
  EXPECT_EQ(row_mismatches(7, "EG 3200 TEST ROM", table_rows), 0);

  defaults();
  std::snprintf(romfile, sizeof romfile, "%s", g3.c_str());
  trs_reset(1);
  run_until(GENIE3S_DONE, 10000);
  trs_screen_update();
  EXPECT_EQ(genie3s, 0x100);
  EXPECT_EQ(memory_map, 36);
  EXPECT_EQ(row_mismatches(7, "GENIE", programmed_rows), 0)
      << "the characters as the program made them";
  romfile[0] = '\0';
  std::remove(eg.c_str());
  std::remove(g3.c_str());
}

// The pictures of docs/screenshots: each board's figure at scale 1, saved by
// the screenshot function and converted to PNG.
TEST_F(GraphicsDraw, ScreenshotsMatchTheReferencePictures) {
  for (const char* tool : {"convert", "compare"}) {
    if (!have_program(tool)) GTEST_SKIP() << tool << " (imagemagick) is not installed";
  }
  const bool update = std::getenv("PELION_UPDATE_SCREENSHOTS") != nullptr;
  char tmpl[] = "/tmp/pelion_graphics_XXXXXX";
  const char* made = mkdtemp(tmpl);
  ASSERT_NE(made, nullptr);
  const std::string dir = made;
  for (const Board& b : boards) {
    SCOPED_TRACE(b.name);
    defaults();
    draw(b);
    const std::string bmp = dir + "/" + b.name + ".bmp";
    const std::string png = dir + "/" + b.name + ".png";
    const std::string ref = std::string(PELION_SOURCE_DIR) + "/docs/screenshots/" + b.name + ".png";
    ASSERT_EQ(trs_sdl_savebmp(bmp.c_str()), 0);
    ASSERT_EQ(std::system(("convert '" + bmp + "' '" + png + "'").c_str()), 0);
    if (update) {
      ASSERT_EQ(std::system(("cp '" + png + "' '" + ref + "'").c_str()), 0);
    } else {
      FILE* p = window_test::compare_images(ref, png);
      ASSERT_NE(p, nullptr);
      char answer[256] = "";
      window_test::compare_answer(p, answer);
      EXPECT_STREQ(answer, "0") << "pixels that differ from " << ref;
    }
    std::remove(bmp.c_str());
    std::remove(png.c_str());
  }
  rmdir(dir.c_str());
}

}  // namespace
