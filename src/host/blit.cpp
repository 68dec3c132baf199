// One-bit image blitter: the graphics boards keep their picture as a
// 1 bit-per-pixel image and draw it into the window of whatever format
// the host gave us, plainly or XOR-ed over the text.
#include "host/blit.h"

#include <algorithm>
#include <cstring>

// Draws one-bit pictures by swapping each source bit for one of two ready-made host pixels.
// TrsBlitMap has to run first with a palette and the destination's format, because TrsSoftBlit
// draws nothing unless blitMap holds at least two entries of the destination's pixel size. A blit
// then trims its rectangles with TrsClipCopy, locks the target if SDL requires it, and takes a
// fast path for plain four-byte pixels or a pixel-by-pixel loop for everything else, XOR included.
TrsBlitMapType blitMap;

void TrsBlitMap(SDL_Palette* palette, SDL_PixelFormat* format) {
  // Emptied before the null check, so a call without a palette or format leaves a map that makes
  // later blits return early.
  blitMap.entries = 0;
  blitMap.bytes_per_pixel = 0;
  if (palette == nullptr || format == nullptr) return;
  const int n = std::min(palette->ncolors, 256);
  for (int i = 0; i < n; i++) {
    const SDL_Color& c = palette->colors[i];
    // Where the format has alpha, pixels are made fully opaque.
    blitMap.pixel[i] =
        format->Amask ? SDL_MapRGBA(format, c.r, c.g, c.b, 255) : SDL_MapRGB(format, c.r, c.g, c.b);
  }
  blitMap.entries = n;
  blitMap.bytes_per_pixel = format->BytesPerPixel;
}

namespace {

// The 2- and 4-byte cases go through memcpy, so p needs no particular alignment.
std::uint32_t get_pixel(const std::uint8_t* p, int bpp) {
  switch (bpp) {
    case 1: return *p;
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 3:
      // SDL keeps 3-byte pixels in the host's byte order.
      if (SDL_BYTEORDER == SDL_LIL_ENDIAN) return p[0] | (p[1] << 8) | (p[2] << 16);
      return (p[0] << 16) | (p[1] << 8) | p[2];
    default: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

void put_pixel(std::uint8_t* p, int bpp, std::uint32_t v) {
  switch (bpp) {
    case 1: *p = static_cast<std::uint8_t>(v); break;
    case 2: {
      const std::uint16_t w = static_cast<std::uint16_t>(v);
      std::memcpy(p, &w, 2);
      break;
    }
    case 3:
      if (SDL_BYTEORDER == SDL_LIL_ENDIAN) {
        p[0] = v & 0xFF;
        p[1] = (v >> 8) & 0xFF;
        p[2] = (v >> 16) & 0xFF;
      } else {
        p[0] = (v >> 16) & 0xFF;
        p[1] = (v >> 8) & 0xFF;
        p[2] = v & 0xFF;
      }
      break;
    default: std::memcpy(p, &v, 4); break;
  }
}

}  // namespace

// Moving one origin up to 0 shifts the other by the same amount and shrinks the size: dx = -3, sx
// = 0, w = 10 becomes dx = 0, sx = 3, w = 7. The result is false when nothing is left, and c is
// changed even then.
bool TrsClipCopy(TrsClip& c, int src_w, int src_h, int dst_w, int dst_h) {
  if (c.dx < 0) {
    c.sx -= c.dx;
    c.w += c.dx;
    c.dx = 0;
  }
  if (c.dy < 0) {
    c.sy -= c.dy;
    c.h += c.dy;
    c.dy = 0;
  }
  if (c.sx < 0) {
    c.dx -= c.sx;
    c.w += c.sx;
    c.sx = 0;
  }
  if (c.sy < 0) {
    c.dy -= c.sy;
    c.h += c.sy;
    c.sy = 0;
  }
  // Comes last because the room to the right and below depends on the final origins; the size may
  // turn out negative here.
  c.w = std::min({c.w, dst_w - c.dx, src_w - c.sx});
  c.h = std::min({c.h, dst_h - c.dy, src_h - c.sy});
  return c.w > 0 && c.h > 0;
}

int TrsSoftBlit(SDL_Surface* src, SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect,
                int xor_mode) {
  if (src == nullptr || dst == nullptr || srcrect == nullptr || dstrect == nullptr) return 0;
  if (blitMap.entries < 2) return 0;
  // The caller gets back the requested size, not the clipped one.
  dstrect->w = srcrect->w;
  dstrect->h = srcrect->h;
  const int bpp = dst->format->BytesPerPixel;
  if (bpp != blitMap.bytes_per_pixel) return 0;

  // Clip against both surfaces; a clipped-off part is simply not drawn.
  TrsClip c{srcrect->x, srcrect->y, srcrect->w, srcrect->h, dstrect->x, dstrect->y};
  if (!TrsClipCopy(c, src->w, src->h, dst->w, dst->h)) return 0;
  const int sx = c.sx, sy = c.sy, w = c.w, h = c.h, dx = c.dx, dy = c.dy;

  const bool lock = SDL_MUSTLOCK(dst);
  if (lock) {
    const int r = SDL_LockSurface(dst);
    if (r < 0) return r;
  }
  const std::uint32_t on = blitMap.pixel[1];
  const std::uint32_t off = blitMap.pixel[0];
  if (!xor_mode && bpp == 4) {
    // The usual window format: whole pixels, eight to a source byte. The
    // bytes of a row go eight pixels at a time, chosen without a branch, as
    // a changing picture is all unpredictable bits.
    const std::uint32_t diff = on ^ off;
    // Bit 7 is the leftmost pixel. Subtracting the bit from 0u gives a mask of all ones or zero,
    // so a set bit yields off ^ diff, which is on, and a clear bit leaves off.
    const auto pixel_of = [off, diff](unsigned byte, int bit) {
      return off ^ (diff & (0u - ((byte >> (7 - bit)) & 1u)));
    };
    for (int row = 0; row < h; row++) {
      const std::uint8_t* s =
          static_cast<const std::uint8_t*>(src->pixels) + (sy + row) * src->pitch;
      std::uint8_t* d = static_cast<std::uint8_t*>(dst->pixels) + (dy + row) * dst->pitch + dx * 4;
      for (int bitpos = sx, end = sx + w; bitpos < end;) {
        // Whole bytes only when aligned and fully inside the row: sx = 5, w = 20 draws bits 5-7
        // singly, 8-15 and 16-23 as bytes, then 24 singly.
        if ((bitpos & 7) == 0 && end - bitpos >= 8) {
          const unsigned byte = s[bitpos >> 3];
          std::uint32_t eight[8];
          for (int k = 0; k < 8; k++) eight[k] = pixel_of(byte, k);
          std::memcpy(d, eight, sizeof eight);
          bitpos += 8;
          d += 32;
        } else {
          const std::uint32_t v = pixel_of(s[bitpos >> 3], bitpos & 7);
          std::memcpy(d, &v, 4);
          bitpos++;
          d += 4;
        }
      }
    }
    if (lock) SDL_UnlockSurface(dst);
    return 0;
  }
  for (int row = 0; row < h; row++) {
    const std::uint8_t* s = static_cast<const std::uint8_t*>(src->pixels) + (sy + row) * src->pitch;
    std::uint8_t* d = static_cast<std::uint8_t*>(dst->pixels) + (dy + row) * dst->pitch + dx * bpp;
    for (int col = 0; col < w; col++, d += bpp) {
      const int bitpos = sx + col;
      const int bit = (s[bitpos >> 3] >> (7 - (bitpos & 7))) & 1;
      if (xor_mode) {
        // A set bit turns off into on and any other colour into off; a clear bit leaves the pixel
        // alone.
        if (bit) put_pixel(d, bpp, get_pixel(d, bpp) == off ? on : off);
      } else {
        put_pixel(d, bpp, bit ? on : off);
      }
    }
  }
  if (lock) SDL_UnlockSurface(dst);
  return 0;
}
