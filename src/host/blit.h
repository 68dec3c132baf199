// One-bit image blitter: copies a 1 bit-per-pixel surface (bits most
// significant first) into the window, plainly or XOR-ed over what is there.
#pragma once

#include <SDL.h>

#include <cstdint>

// Window pixel value for each palette entry, at the window's bytes per
// pixel; built by TrsBlitMap.
struct TrsBlitMapType {
  int entries;          // palette entries mapped (2 for the graphics image)
  int bytes_per_pixel;  // 1, 2, 3 or 4
  std::uint32_t pixel[256];
};

extern TrsBlitMapType blitMap;

// A copy of w x h pixels from (sx, sy) of a src_w x src_h surface to (dx, dy)
// of a dst_w x dst_h one, cut to both; false when nothing is left.
struct TrsClip {
  int sx, sy, w, h, dx, dy;
};
bool TrsClipCopy(TrsClip& c, int src_w, int src_h, int dst_w, int dst_h);

// Releases the previous map and builds a new one for `format` from
// `palette`; called with two null pointers it only releases.
void TrsBlitMap(SDL_Palette* palette, SDL_PixelFormat* format);

// Copies `srcrect` of the one-bit `src` (from any pixel of a byte) to
// `dst` at dstrect (whose w and h are set from srcrect). Plain mode writes
// entry 0 or 1 for each bit; xor_mode touches only the pixels whose bit is
// 1: a pixel equal to entry 0 becomes entry 1, any other becomes entry 0.
// Returns 0, or the failed lock's result.
int TrsSoftBlit(SDL_Surface* src, SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect,
                int xor_mode);
