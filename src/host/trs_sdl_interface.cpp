// The presenter. Every character code is rendered once per
// (re)initialisation into small surfaces in the window's own pixel format,
// for each colour pair and width; a marked cell of the screen model is drawn
// by copying its glyph's rows into the window, and a flush pushes only the
// rectangles drawn since the last one.
#include "host/trs_sdl_interface.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/trs_file.h"
#include "display/trs_events.h"
#include "display/trs_hires.h"
#include "display/trs_screen.h"
#include "host/blit.h"
#include "trs.h"

SDL_Surface* trs_char[6][256];
SDL_Surface* trs_box[3][64];
SDL_Surface* screen = nullptr;
SDL_Surface* image = nullptr;
SDL_Rect drawnRects[TRS_MAX_RECTS];
int drawnRectCount = 0;

namespace {

// Window pixel values of the indicator colours (TRS_LIGHT_*), the background
// and the menu background.
std::uint32_t light_pixel[4];
std::uint32_t back_color, gui_back_color;

// The copy of the window kept while the quit question is asked.
SDL_Surface* saved_window = nullptr;

// Records a drawn rectangle, cut to the window (the 6845 cursor may reach
// below the last cell).
void add_rect(const SDL_Rect& r) {
  if (drawnRectCount >= TRS_MAX_RECTS || screen == nullptr) return;
  const int x0 = std::max<int>(r.x, 0), y0 = std::max<int>(r.y, 0);
  const int x1 = std::min<int>(r.x + r.w, screen->w), y1 = std::min<int>(r.y + r.h, screen->h);
  if (x1 <= x0 || y1 <= y0) return;
  drawnRects[drawnRectCount++] = {static_cast<Sint16>(x0), static_cast<Sint16>(y0),
                                  static_cast<Uint16>(x1 - x0), static_cast<Uint16>(y1 - y0)};
}

std::uint32_t map_rgb(int rgb) {
  return SDL_MapRGB(screen->format, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// --- Glyph and block surfaces -------------------------------------------------

void free_surface(SDL_Surface*& s) {
  if (s) SDL_FreeSurface(s);
  s = nullptr;
}

// A 32-bit picture made for the window: converted once into the window's
// pixel format (by SDL, as a blit of it would convert it), so that drawing
// it is a plain copy.
SDL_Surface* for_window(SDL_Surface* s) {
  if (screen == nullptr) return s;
  SDL_Surface* converted = SDL_ConvertSurface(s, screen->format, SDL_SWSURFACE);
  SDL_FreeSurface(s);
  if (converted == nullptr) fatal("CreateSurfaceFromDataScale: failed to allocate memory");
  return converted;
}

// A 32-bit surface of 8 * sx by 16 * sy pixels showing the 16 source rows.
SDL_Surface* CreateSurfaceFromDataScale(const std::uint8_t data[16], int set_rgb, int clear_rgb,
                                        int sx, int sy) {
  const int w = 8 * sx, h = 16 * sy;
  SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  if (s == nullptr) fatal("CreateSurfaceFromDataScale: failed to allocate memory");
  const std::uint32_t set = static_cast<std::uint32_t>(set_rgb) & 0xFFFFFF;
  const std::uint32_t clear = static_cast<std::uint32_t>(clear_rgb) & 0xFFFFFF;
  for (int y = 0; y < h; y++) {
    std::uint32_t* row =
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch);
    const std::uint8_t bits = data[y / sy];
    for (int x = 0; x < w; x++) row[x] = (bits >> (x / sx)) & 1 ? set : clear;
  }
  return for_window(s);
}

void build_glyph(int code) {
  std::uint8_t data[16];
  trs_glyph_source(code, trs_charset, data);
  for (int t = 0; t < 4; t++) free_surface(trs_char[t][code]);
  trs_char[0][code] = CreateSurfaceFromDataScale(data, foreground, background, scale, y_scale);
  trs_char[1][code] = CreateSurfaceFromDataScale(data, foreground, background, 2 * scale, y_scale);
  trs_char[2][code] = CreateSurfaceFromDataScale(data, background, foreground, scale, y_scale);
  trs_char[3][code] = CreateSurfaceFromDataScale(data, background, foreground, 2 * scale, y_scale);
  // The menus need real brackets and a backslash whatever set is shown.
  if (code >= 0x5B && code <= 0x5D) trs_glyph_source(code, 0, data);
  for (int t = 4; t < 6; t++) free_surface(trs_char[t][code]);
  trs_char[4][code] =
      CreateSurfaceFromDataScale(data, gui_foreground, gui_background, scale, y_scale);
  trs_char[5][code] =
      CreateSurfaceFromDataScale(data, gui_background, gui_foreground, scale, y_scale);
}

SDL_Surface* CreateBlock(int pattern, int set_rgb, int clear_rgb, int w, int h) {
  SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  if (s == nullptr) fatal("CreateSurfaceFromDataScale: failed to allocate memory");
  const std::uint32_t set = static_cast<std::uint32_t>(set_rgb) & 0xFFFFFF;
  const std::uint32_t clear = static_cast<std::uint32_t>(clear_rgb) & 0xFFFFFF;
  for (int y = 0; y < h; y++) {
    std::uint32_t* row =
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch);
    const int band = y < h / 3 ? 0 : (y < 2 * h / 3 ? 1 : 2);
    for (int x = 0; x < w; x++) {
      const int bit = band * 2 + (x < w / 2 ? 0 : 1);
      row[x] = (pattern >> bit) & 1 ? set : clear;
    }
  }
  return for_window(s);
}

void build_blocks() {
  for (int p = 0; p < 64; p++) {
    for (int t = 0; t < 3; t++) free_surface(trs_box[t][p]);
    trs_box[0][p] = CreateBlock(p, foreground, background, cur_char_width, cur_char_height);
    trs_box[1][p] = CreateBlock(p, foreground, background, 2 * cur_char_width, cur_char_height);
    trs_box[2][p] = CreateBlock(p, gui_foreground, gui_background, cur_char_width, cur_char_height);
  }
}

SDL_Surface* look_surface(std::uint16_t look) {
  const int table = trs_cell_table(look);
  if (look & TRS_CELL_BLOCK) return table < 3 ? trs_box[table][look & 0x3F] : nullptr;
  return table < 6 ? trs_char[table][look & TRS_CELL_CODE] : nullptr;
}

// --- The glyph copier -----------------------------------------------------------

// Copies w x h pixels from (sx, sy) of a surface in the window's format to
// (dx, dy) of the window, cut to both.
void copy_pixels(SDL_Surface* src, int sx, int sy, int w, int h, int dx, int dy) {
  if (src == nullptr) return;
  TrsClip c{sx, sy, w, h, dx, dy};
  if (!TrsClipCopy(c, src->w, src->h, screen->w, screen->h)) return;
  sx = c.sx;
  sy = c.sy;
  w = c.w;
  h = c.h;
  dx = c.dx;
  dy = c.dy;
  const int bpp = screen->format->BytesPerPixel;
  const std::uint8_t* s =
      static_cast<const std::uint8_t*>(src->pixels) + sy * src->pitch + sx * bpp;
  std::uint8_t* d = static_cast<std::uint8_t*>(screen->pixels) + dy * screen->pitch + dx * bpp;
  const std::size_t bytes = static_cast<std::size_t>(w) * bpp;
  for (int row = 0; row < h; row++, s += src->pitch, d += screen->pitch) std::memcpy(d, s, bytes);
}

// Holds the window locked while its pixels are written, where it needs it.
class WindowLock {
 public:
  WindowLock() : locked_(SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) == 0) {}
  ~WindowLock() {
    if (locked_) SDL_UnlockSurface(screen);
  }
  WindowLock(const WindowLock&) = delete;
  WindowLock& operator=(const WindowLock&) = delete;
  bool ready() const { return locked_ || !SDL_MUSTLOCK(screen); }

 private:
  bool locked_;
};

// --- Graphics image (the boards' picture) ---------------------------------------

void build_image() {
  for (int y = 0; y < G_YSIZE; y++) {
    for (int x = 0; x < G_XSIZE; x++) grafyx_rescale(y, x, grafyx_unscaled[y][x]);
  }
  free_surface(image);
  const int side = 1024 * scale;
  image = SDL_CreateRGBSurfaceFrom(grafyx, side, side, 1, side / 8, 0, 0, 0, 0);
  if (image == nullptr) fatal("CreateSurfaceFromDataScale: failed to allocate memory");
  SDL_Color colors[2];
  colors[0] = {static_cast<Uint8>((background >> 16) & 0xFF),
               static_cast<Uint8>((background >> 8) & 0xFF), static_cast<Uint8>(background & 0xFF),
               0};
  colors[1] = {static_cast<Uint8>((foreground >> 16) & 0xFF),
               static_cast<Uint8>((foreground >> 8) & 0xFF), static_cast<Uint8>(foreground & 0xFF),
               0};
  SDL_SetColors(image, colors, 0, 2);
  TrsBlitMap(image->format->palette, screen->format);
}

// Full-screen graphics: the part of the image under the text area, wrapping
// round the image's right and bottom edges.
void draw_graphics_image() {
  if (image == nullptr) return;
  const int side = 1024 * scale;
  const int width = row_chars * cur_char_width;
  const int height = cur_char_height * col_chars;
  const int x0 = (grafyx_xoffset * cur_char_width) % side;
  const int y0 = (grafyx_yoffset * 2 * scale) % side;
  for (int part_y = 0; part_y < height;) {
    const int sy = (y0 + part_y) % side;
    const int h = std::min(height - part_y, side - sy);
    for (int part_x = 0; part_x < width;) {
      const int sx = (x0 + part_x) % side;
      const int w = std::min(width - part_x, side - sx);
      SDL_Rect src = {static_cast<Sint16>(sx), static_cast<Sint16>(sy), static_cast<Uint16>(w),
                      static_cast<Uint16>(h)};
      SDL_Rect dst = {static_cast<Sint16>(left_margin + part_x),
                      static_cast<Sint16>(top_margin + part_y), 0, 0};
      TrsSoftBlit(image, &src, screen, &dst, 0);
      add_rect(dst);
      part_x += w;
    }
    part_y += h;
  }
}

// The first image pixel row under text row `row`, at the window's scale.
int image_row(int row) {
  return ((row * cur_char_height / y_scale + grafyx_yoffset) % G_YSIZE) * y_scale;
}

// The graphics of `bytes` store columns from `column`, image rows from `gy`,
// `h` high, to (x, y): each byte's eight image pixels in cells of eight, the
// board's six pixels in cells of six.
void blit_graphics(int column, int gy, int h, int bytes, int x, int y, int xor_mode) {
  const int runs = cur_char_width == 6 * scale ? 2 : 1;
  const int width = cur_char_width / runs;
  for (int b = 0; b < bytes; b++) {
    const int gx = ((column + b) % G_XSIZE) * 8 * scale;
    for (int r = 0; r < runs; r++) {
      const int from = runs == 1 ? 0 : grafyx_six_pixel_run(r) * scale;
      SDL_Rect src = {static_cast<Sint16>(gx + from), static_cast<Sint16>(gy),
                      static_cast<Uint16>(width), static_cast<Uint16>(h)};
      SDL_Rect dst = {static_cast<Sint16>(x + b * cur_char_width + r * width),
                      static_cast<Sint16>(y), 0, 0};
      TrsSoftBlit(image, &src, screen, &dst, xor_mode);
    }
  }
}

// The graphics cells marked by the screen model, drawn plainly from the
// image: a byte column wide and a text cell high.
void draw_graphics_cells() {
  if (image == nullptr) {
    for (std::uint64_t& word : trs_graphics_dirty) word = 0;
    return;
  }
  const int side = 1024 * scale;
  constexpr int WORDS = TRS_GRAPHICS_COLUMNS * TRS_GRAPHICS_ROWS / 64;
  for (int w = 0; w < WORDS; w++) {
    std::uint64_t bits = trs_graphics_dirty[w];
    if (bits == 0) continue;
    trs_graphics_dirty[w] = 0;
    while (bits != 0) {
      const int bit = w * 64 + __builtin_ctzll(bits);
      bits &= bits - 1;
      const int row = bit / TRS_GRAPHICS_COLUMNS, col = bit % TRS_GRAPHICS_COLUMNS;
      const int gy = image_row(row);
      // A cell that runs past the image's bottom edge continues at its top.
      for (int part = 0; part < cur_char_height;) {
        const int sy = (gy + part) % side;
        const int h = std::min(cur_char_height - part, side - sy);
        const int x = col * cur_char_width + left_margin;
        const int y = row * cur_char_height + top_margin + part;
        blit_graphics(col + grafyx_xoffset, sy, h, 1, x, y, 0);
        add_rect({static_cast<Sint16>(x), static_cast<Sint16>(y),
                  static_cast<Uint16>(cur_char_width), static_cast<Uint16>(h)});
        part += h;
      }
    }
  }
}

// --- Cells ------------------------------------------------------------------------

SDL_Rect cell_rect(int row, int col, int cells_wide) {
  SDL_Rect r;
  r.x = static_cast<Sint16>(col * cur_char_width + left_margin);
  r.y = static_cast<Sint16>(row * cur_char_height + top_margin);
  r.w = static_cast<Uint16>(cur_char_width * cells_wide);
  r.h = static_cast<Uint16>(cur_char_height);
  return r;
}

void draw_cell(int position, std::uint16_t look) {
  const int row = position / row_chars;
  const int col = position % row_chars;
  const SDL_Rect cell = cell_rect(row, col, trs_cell_wide(look) ? 2 : 1);
  copy_pixels(look_surface(look), 0, 0, cell.w, cell.h, cell.x, cell.y);
  add_rect(cell);

  if ((look & TRS_CELL_GRAPHICS) && image != nullptr) {
    // The graphics bytes under this cell, XOR-ed over the text.
    const int side = 1024 * scale;
    const int gy = image_row(row);
    blit_graphics(col + grafyx_xoffset, gy, std::min<int>(cell.h, side - gy),
                  trs_cell_wide(look) ? 2 : 1, cell.x, cell.y, 1);
  }
}

// --- Scan lines ---------------------------------------------------------------

void dim_rows(int y_begin, int y_end, int x_begin, int x_end) {
  const int bpp = screen->format->BytesPerPixel;
  const std::uint8_t shade = static_cast<std::uint8_t>(scanshade);
  const int band = 2 * scale;
  for (int y = y_begin; y < y_end; y++) {
    if (y % band >= scale) continue;
    std::uint8_t* p =
        static_cast<std::uint8_t*>(screen->pixels) + y * screen->pitch + x_begin * bpp;
    for (int i = 0, n = (x_end - x_begin) * bpp; i < n; i++) p[i] &= shade;
  }
}

void apply_scanlines() {
  const WindowLock lock;
  if (!lock.ready()) return;
  const int bottom = std::min(screen_height, static_cast<int>(screen->h));
  if (drawnRectCount >= TRS_MAX_RECTS) {
    dim_rows(0, bottom, 0, screen->w);
  } else {
    // The AND is idempotent and everything drawn is recorded, so dimming the
    // recorded rectangles gives the same picture as dimming the window.
    for (int i = 0; i < drawnRectCount; i++) {
      const SDL_Rect& r = drawnRects[i];
      const int x0 = std::max<int>(r.x, 0), x1 = std::min<int>(r.x + r.w, screen->w);
      const int y0 = std::max<int>(r.y, 0), y1 = std::min<int>(r.y + r.h, bottom);
      if (x0 < x1 && y0 < y1) dim_rows(y0, y1, x0, x1);
    }
  }
}

// --- The presenter's operations -----------------------------------------------------

void sdl_init(int resize) {
  if (resize || screen == nullptr) {
    Uint32 flags = SDL_ANYFORMAT | (fullscreen ? SDL_FULLSCREEN : 0);
    screen = SDL_SetVideoMode(OrigWidth, OrigHeight, 0, flags);
    if (screen == nullptr) fatal("failed to set video mode: %s", SDL_GetError());
    SDL_WarpMouse(static_cast<Uint16>(OrigWidth / 2), static_cast<Uint16>(OrigHeight / 2));
  }
  SDL_ShowCursor(mousepointer ? SDL_ENABLE : SDL_DISABLE);

  build_image();

  light_pixel[TRS_LIGHT_RED] = SDL_MapRGB(screen->format, 0x40, 0x00, 0x00);
  light_pixel[TRS_LIGHT_RED_ON] = SDL_MapRGB(screen->format, 0xFF, 0x00, 0x00);
  light_pixel[TRS_LIGHT_ORANGE] = SDL_MapRGB(screen->format, 0x40, 0x28, 0x00);
  light_pixel[TRS_LIGHT_ORANGE_ON] = SDL_MapRGB(screen->format, 0xFF, 0xA0, 0x00);
  back_color = map_rgb(background);
  gui_back_color = map_rgb(gui_background);

  for (int code = 0; code < 256; code++) build_glyph(code);
  build_blocks();
}

void sdl_glyph(int code) {
  if (screen == nullptr) return;
  // Cells written before the change show the old glyph, as they would have
  // had they been drawn at once.
  trs_sdl_draw();
  build_glyph(code & 0xFF);
}

void sdl_blocks() {
  if (screen != nullptr) build_blocks();
}

void sdl_update() {
  if (screen == nullptr) return;
  trs_sdl_draw();
  SDL_UpdateRect(screen, 0, 0, 0, 0);
}

void sdl_light(int x, int colour) {
  if (screen == nullptr) return;
  trs_sdl_draw();
  SDL_Rect r = {static_cast<Sint16>(x), static_cast<Sint16>(OrigHeight - 4 * scale),
                static_cast<Uint16>(16 * scale), static_cast<Uint16>(4 * scale)};
  SDL_FillRect(screen, &r, light_pixel[colour & 3]);
  add_rect(r);
}

void sdl_cursor(int position, std::uint16_t look, int start, int end) {
  if (screen == nullptr) return;
  trs_sdl_draw();
  const SDL_Rect cell =
      cell_rect(position / row_chars, position % row_chars, trs_cell_wide(look) ? 2 : 1);
  const int sy = start * y_scale, h = (end - start + 1) * y_scale;
  {
    const WindowLock lock;
    if (lock.ready()) copy_pixels(look_surface(look), 0, sy, cell.w, h, cell.x, cell.y + sy);
  }
  add_rect({cell.x, static_cast<Sint16>(cell.y + sy), cell.w, static_cast<Uint16>(h)});
}

void sdl_gui_char(int col, int row, std::uint16_t look) {
  if (screen == nullptr) return;
  trs_sdl_draw();
  const SDL_Rect cell = cell_rect(row, col, 1);
  const WindowLock lock;
  if (lock.ready()) copy_pixels(look_surface(look), 0, 0, cell.w, cell.h, cell.x, cell.y);
}

void sdl_gui_clear(int col, int row, int w, int h) {
  if (screen == nullptr) return;
  trs_sdl_draw();
  SDL_Rect r = cell_rect(row, col, 1);
  r.w = static_cast<Uint16>(w * cur_char_width);
  r.h = static_cast<Uint16>(h * cur_char_height);
  SDL_FillRect(screen, &r, gui_back_color);
}

void sdl_caption(const char* title) {
  SDL_WM_SetCaption(title, nullptr);
}

// A 32-bit copy of the window without the LED strip, freshly drawn; nullptr
// when there is no window or no memory for the copy.
SDL_Surface* window_shot() {
  if (screen == nullptr) return nullptr;
  SDL_Surface* shot =
      SDL_CreateRGBSurface(SDL_SWSURFACE, OrigWidth, screen_height, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  if (shot == nullptr) return nullptr;
  trs_screen_refresh();
  SDL_Rect r = {0, 0, static_cast<Uint16>(OrigWidth), static_cast<Uint16>(screen_height)};
  SDL_BlitSurface(screen, &r, shot, nullptr);
  return shot;
}

int sdl_screenshot(const char* filename) {
  SDL_Surface* shot = window_shot();
  if (!shot) return -1;
  int result = 0;
  // Opened here rather than by name in SDL, so that a FIFO or a folder is
  // refused instead of blocking.
  std::FILE* f = trs_fopen_regular(filename, "wb");
  if (f == nullptr) {
    error("failed to save Screenshot '%s': %s", filename, trs_file_error());
    result = -1;
  } else if (SDL_RWops* out = SDL_RWFromFP(f, 1); out == nullptr) {
    std::fclose(f);
    error("failed to save Screenshot '%s': %s", filename, SDL_GetError());
    result = -1;
  } else {
    errno = 0;
    // Closes the file as well.
    if (SDL_SaveBMP_RW(shot, out, 1) != 0) {
      error("failed to save Screenshot '%s': %s", filename,
            errno ? std::strerror(errno) : SDL_GetError());
      result = -1;
    }
  }
  SDL_FreeSurface(shot);
  return result;
}

// Writes rows of 8-bit RGB as a PNG; libpng reports a failure through
// longjmp, so nothing with a destructor lives inside it.
bool write_png(std::FILE* f, const std::uint8_t* rgb, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; y++) {
    png_write_row(png, rgb + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool sdl_save() {
  free_surface(saved_window);
  if (screen == nullptr) return false;
  trs_sdl_draw();
  saved_window = SDL_ConvertSurface(screen, screen->format, SDL_SWSURFACE);
  return saved_window != nullptr;
}

void sdl_restore() {
  if (saved_window == nullptr || screen == nullptr) return;
  SDL_BlitSurface(saved_window, nullptr, screen, nullptr);
  free_surface(saved_window);
  sdl_update();
}

}  // namespace

int trs_sdl_save_png(const char* filename) {
  SDL_Surface* shot = window_shot();
  if (!shot) return -1;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(shot->w) * shot->h * 3);
  SDL_LockSurface(shot);
  for (int y = 0; y < shot->h; y++) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        static_cast<const std::uint8_t*>(shot->pixels) + y * shot->pitch);
    for (int x = 0; x < shot->w; x++) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * shot->w + x) * 3];
      p[0] = static_cast<std::uint8_t>(row[x] >> 16);
      p[1] = static_cast<std::uint8_t>(row[x] >> 8);
      p[2] = static_cast<std::uint8_t>(row[x]);
    }
  }
  SDL_UnlockSurface(shot);
  const int width = shot->w, height = shot->h;
  SDL_FreeSurface(shot);
  std::FILE* f = trs_fopen_regular(filename, "wb");
  if (f == nullptr) {
    error("failed to save Screenshot '%s': %s", filename, trs_file_error());
    return -1;
  }
  bool ok = write_png(f, rgb.data(), width, height);
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    error("failed to save Screenshot '%s'", filename);
    return -1;
  }
  return 0;
}

const trs_presenter trs_sdl_presenter = {
    sdl_init,     sdl_glyph,     sdl_blocks,  trs_sdl_flush,  sdl_update, sdl_light,  sdl_cursor,
    sdl_gui_char, sdl_gui_clear, sdl_caption, sdl_screenshot, sdl_save,   sdl_restore};

void trs_sdl_draw() {
  if (screen == nullptr) return;
  trs_screen_fix_looks();
  if (trs_screen_clear) {
    trs_screen_clear = false;
    SDL_FillRect(screen, nullptr, back_color);
    if (trs_screen_text_hidden()) draw_graphics_image();
  }
  if (trs_screen_writes >= static_cast<std::uint64_t>(TRS_MAX_RECTS))
    drawnRectCount = TRS_MAX_RECTS;
  draw_graphics_cells();
  bool marked = false;
  for (const std::uint64_t word : trs_cell_dirty) marked |= word != 0;
  if (!marked) return;
  const WindowLock lock;
  if (!lock.ready()) return;
  constexpr int WORDS = TRS_SCREEN_SIZE / 64;
  for (int w = 0; w < WORDS; w++) {
    std::uint64_t bits = trs_cell_dirty[w];
    if (bits == 0) continue;
    trs_cell_dirty[w] = 0;
    while (bits != 0) {
      const int position = w * 64 + __builtin_ctzll(bits);
      bits &= bits - 1;
      if (position < screen_chars) draw_cell(position, trs_cell[position]);
    }
  }
}

void trs_sdl_flush() {
  trs_sdl_draw();
  trs_screen_writes = 0;
  if (drawnRectCount == 0 || screen == nullptr) return;
  if (scanlines) apply_scanlines();
  if (drawnRectCount >= TRS_MAX_RECTS) {
    SDL_UpdateRect(screen, 0, 0, 0, 0);
  } else {
    SDL_UpdateRects(screen, drawnRectCount, drawnRects);
  }
  drawnRectCount = 0;
}

void trs_screen_cleanup() {
  TrsBlitMap(nullptr, nullptr);
  for (auto& table : trs_char) {
    for (auto& s : table) free_surface(s);
  }
  for (auto& table : trs_box) {
    for (auto& s : table) free_surface(s);
  }
  free_surface(image);
  free_surface(saved_window);
  screen = nullptr;
}
