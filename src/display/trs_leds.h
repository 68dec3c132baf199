// Indicator lights, as the devices see them: no media-layer types, so a
// device module can light its drive without depending on the window.
// Drawn by the text screen (display/trs_screen).
#pragma once

extern int trs_show_led;  // option showled

// (drive, 1) lights, (any, 0) counts down one tick, (-1, 0) redraws,
// (-1, -1) clears.
void trs_disk_led(int drive, int on_off);
void trs_hard_led(int drive, int on_off);
void trs_turbo_led();
