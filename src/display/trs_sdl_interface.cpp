// The text screen (stub bodies while the real drawing lands).
#include "display/trs_sdl_interface.h"

#include "display/blit.h"
#include "trs.h"

std::uint8_t trs_screen[TRS_SCREEN_SIZE];
int screen_chars = 1024;
int row_chars = 64;
int col_chars = 16;
int currentmode = 0;
int text80x24 = 0;
int screen640x240 = 0;
int m6845_raster = 12;
int scale_factor = 2;

int scale = 1;
int window_scale = 1;
int y_scale = 2;
int cur_char_width = 8;
int cur_char_height = 24;
int border_width = 2;
int left_margin = 2;
int top_margin = 2;
int OrigWidth = 0;
int OrigHeight = 0;
int screen_height = 0;
int trs_resize = 0;

int fullscreen = 0;
int window_border_width = 2;
int resize3 = 1;
int resize4 = 0;
int scanlines = 0;
int scanshade = 0x7F;
int trs_show_led = 1;

int foreground = 0xE0E0FF;
int background = 0x000000;
int gui_foreground = 0xE0E0FF;
int gui_background = 0x344843;

int trs_charset = 3;
int trs_charset1 = 3;
int trs_charset3 = 4;
int trs_charset4 = 8;

const std::uint8_t trs_char_data[TRS_CHARSETS][256][12] = {};
std::uint8_t char_ram[256][16];
SDL_Surface* trs_char[6][256];
SDL_Surface* trs_box[3][64];
SDL_Surface* screen = nullptr;
SDL_Surface* image = nullptr;
SDL_Rect drawnRects[TRS_MAX_RECTS];
int drawnRectCount = 0;

void trs_screen_init(int) {}
void trs_screen_reset() {}
void trs_screen_write_char(int position, int char_index) {
  if (position >= 0 && position < screen_chars) trs_screen[position] = char_index;
}
void trs_screen_refresh() {}
void trs_screen_expanded(int) {}
void trs_screen_inverse(int) {}
void trs_screen_alternate(int) {}
void trs_screen_80x24(int) {}
void m6845_screen(int, int, int, int) {}
void m6845_cursor(int, int, int, int) {}
void genie3s_char(int, int, int) {}
void trs_screen_caption() {}
void trs_sdl_flush() {}
void trs_screen_update() {}
void trs_flip_fullscreen() {}
void trs_disk_led(int, int) {}
void trs_hard_led(int, int) {}
void trs_turbo_led() {}
void trs_gui_write_char(int, int, int, int) {}
void trs_gui_clear_rect(int, int, int, int) {}
int trs_sdl_savebmp(const char*) { return -1; }
void trs_screen_cleanup() {}
void trs_main_save(FILE*) {}
void trs_main_load(FILE*) {}
