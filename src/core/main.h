// Start-up, reset, run-loop glue and exit.
#pragma once

// The whole start-up sequence; never returns normally.
int trs_main(int argc, char** argv);

// Resets the emulated machine: poweron 1 = power-on (cold), 0 = the reset
// button (warm; a Model 4/4P treats it as power-on).
void trs_reset(int poweron);

// Leaves the program; with confirm 1 it asks the user first and returns
// when the user declines (or when the question is already showing).
void trs_exit(int confirm);

// Registered with atexit: releases the display resources, shuts SDL down.
void trs_sdl_cleanup();
