// The program on SDL: start-up, the host seams it fills, and the clean-up.
#pragma once

// The whole start-up sequence; never returns normally.
int trs_main(int argc, char** argv);

// Fills the host seams with the SDL clock, input and presenter.
void trs_sdl_host_init();

// Registered with atexit: releases the display resources, shuts SDL down.
void trs_sdl_cleanup();
