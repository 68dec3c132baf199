// The host clipboard on X: the CLIPBOARD and PRIMARY selections through
// Xlib, on a connection of its own to the display SDL's window is on.
#pragma once

#include "core/trs_host.h"

extern const trs_host_clipboard_table trs_sdl_clipboard;

// Answers other programs' requests for the text we own; called from the
// event poll.
void trs_sdl_clipboard_serve();
