// The program on SDL: start-up, the host seams it fills, and the clean-up.
#pragma once

// The whole start-up sequence; never returns normally.
int trs_main(int argc, char** argv);

// Sets the SDL hints the program runs with (a software framebuffer for the
// window) where the environment does not; before SDL_Init.
void trs_sdl_hints();

// Fills the host seams with the SDL clock, input and presenter.
void trs_sdl_host_init();

// Registered with atexit: releases the display resources, shuts SDL down.
void trs_sdl_cleanup();
