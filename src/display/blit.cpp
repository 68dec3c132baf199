// One-bit image blitter.
#include "display/blit.h"

TrsBlitMapType blitMap;

// Both arguments are ignored; the shared map is just left with no entries.
void TrsBlitMap(SDL_Palette*, SDL_PixelFormat*) { blitMap.entries = 0; }

int TrsSoftBlit(SDL_Surface*, SDL_Rect*, SDL_Surface*, SDL_Rect*, int) { return 0; }
