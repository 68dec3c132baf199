// Temporary definitions until the port map lands (delete each one when its
// real definition appears).
#include <cstdio>

int trs_io_debug_flags = 0;
int z80_in(int) { return 0xFF; }
void z80_out(int, int) {}
void trs_io_save(FILE*) {}
void trs_io_load(FILE*) {}
