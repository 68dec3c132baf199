// Draws all 256 codes of one character set through the screen module and
// writes the program's own BMP screenshot; used for the reference pictures
// in docs/screenshots (see tools/screenshots.sh).
//
// Usage: pelion_charset_sheet MODEL SET ALTERNATE SCALE OUT.bmp "caption line"
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host/trs_sdl_interface.h"
#include "trs.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s MODEL SET ALTERNATE SCALE OUT.bmp CAPTION\n", argv[0]);
    return 2;
  }
  const int model = std::atoi(argv[1]), set = std::atoi(argv[2]);
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  trs_host_screen = trs_sdl_presenter;
  trs_model = model;
  scale = window_scale = std::atoi(argv[4]);
  trs_show_led = 0;
  resize3 = resize4 = 1;
  if (model == 1) {
    trs_charset1 = set;
  } else if (model == 3) {
    trs_charset3 = set;
  } else {
    trs_charset4 = set;
  }
  trs_screen_reset();
  trs_screen_init(1);
  trs_screen_alternate(std::atoi(argv[3]));
  // 32 codes per row with a blank between them; a blank row before the
  // upper half.
  for (int c = 0; c < 256; c++) {
    const int row = c / 32;
    trs_screen_write_char(64 * (row + (row >= 4 ? 2 : 1)) + (c % 32) * 2, c);
  }
  for (int i = 0; argv[6][i] && i < 64; i++) trs_screen_write_char(64 * 14 + i, argv[6][i]);
  const int result = trs_sdl_savebmp(argv[5]);
  trs_screen_cleanup();
  SDL_Quit();
  return result == 0 ? 0 : 1;
}
