// Temporary definitions until the memory map lands (delete each one when its
// real definition appears).
int trs_rom_size = 0;
void rom_write(int, int) {}
void mem_refresh_map() {}
