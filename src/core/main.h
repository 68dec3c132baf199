// Start-up, reset, run-loop glue and exit.
#pragma once

#include <csignal>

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

// Termination signals. SIGTERM, and SIGINT outside a debugger run, end the
// program: the media layer turns them into a quit event for the event loop,
// the debugger leaves its prompt, and if that has not ended the process
// within half a second it is ended by the signal. SIGINT while a debugger
// command runs the machine stops the run and returns to the prompt. A signal
// the parent process ignores stays ignored. Called once the media layer is up.
void trs_signals_init();
// The signal that asked the program to end; 0 while none has.
extern volatile std::sig_atomic_t trs_quit_signal;
// Nonzero while a debugger command runs the machine.
extern volatile std::sig_atomic_t trs_debugger_running;
