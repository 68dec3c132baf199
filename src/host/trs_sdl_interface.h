// The presenter: shows the screen model (display/trs_screen.h) in the SDL
// window. Glyphs are rendered once per (re)initialisation, in the window's
// own pixel format, for each colour pair and width; drawing a cell is a
// straight copy of its rows, and a flush pushes only what was drawn.
#pragma once

#include <SDL.h>

#include "core/trs_host.h"
#include "display/trs_screen.h"

// 0 normal, 1 double width, 2 inverse, 3 inverse double width, 4 menu
// colours, 5 menu colours inverted; in the window's pixel format.
extern SDL_Surface* trs_char[6][256];
// 2 x 3 block graphics: 0 normal width, 1 double width, 2 menu colours.
extern SDL_Surface* trs_box[3][64];
// The window surface.
extern SDL_Surface* screen;
// One-bit surface of the graphics image (palette 0 background, 1 foreground).
extern SDL_Surface* image;

// Rectangles drawn since the last flush; a full list means the whole window.
extern SDL_Rect drawnRects[TRS_MAX_RECTS];
extern int drawnRectCount;

// Draws the model's marked cells (after clearing the window when the model
// asks for it) into the window surface and records their rectangles.
void trs_sdl_draw();
// Draws, dims the scan lines and pushes the recorded rectangles to the
// display; nothing is pushed when nothing was drawn.
void trs_sdl_flush();

// Releases the blit map, glyph, block and image surfaces (program exit).
void trs_screen_cleanup();

// Screenshot of the window without the indicator strip as a PNG file; 0,
// or -1 after a message.
int trs_sdl_save_png(const char* filename);

// The presenter table for trs_host_screen.
extern const trs_presenter trs_sdl_presenter;
