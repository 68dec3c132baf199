// What the host tests read back from the window: a pixel, a colour after a
// trip through the window's format, and imagemagick's compare of two
// pictures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/trs_sdl_interface.h"

namespace window_test {

// The window pixel as 0xRRGGBB, as it stands (nothing is drawn first).
inline int window_pixel(int x, int y) {
  if (SDL_MUSTLOCK(screen)) SDL_LockSurface(screen);
  const int bpp = screen->format->BytesPerPixel;
  const std::uint8_t* p = static_cast<std::uint8_t*>(screen->pixels) + y * screen->pitch + x * bpp;
  std::uint32_t v = 0;
  std::memcpy(&v, p, bpp);
  if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
  Uint8 r, g, b;
  SDL_GetRGB(v, screen->format, &r, &g, &b);
  return (r << 16) | (g << 8) | b;
}

// What a colour 0xRRGGBB looks like after a trip through the window's format.
inline int window_shown(int rgb) {
  Uint8 r, g, b;
  SDL_GetRGB(SDL_MapRGB(screen->format, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF), screen->format,
             &r, &g, &b);
  return (r << 16) | (g << 8) | b;
}

// compare -metric AE on two pictures, its messages included: the stream of
// its answer, null when it cannot be started.
inline FILE* compare_images(const std::string& ref, const std::string& made) {
  const std::string cmd = "compare -metric AE '" + ref + "' '" + made + "' null: 2>&1";
  return popen(cmd.c_str(), "r");
}

// compare's answer (the number of pixels that differ, "0" for none, or its
// message); closes the stream.
inline void compare_answer(FILE* p, char (&answer)[256]) {
  const std::size_t n = std::fread(answer, 1, sizeof answer - 1, p);
  answer[n] = '\0';
  pclose(p);
}

}  // namespace window_test
