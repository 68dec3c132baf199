// Temporary definitions until the owning modules land (delete each one
// when its real definition appears).
#include <cstdint>

std::uint8_t memory[0x410001];
void assert_state_void(int) {}
void transition_out(int) {}
void trs_cassette_kickoff(int) {}
void orch90_flush(int) {}
void trs_cassette_update(int) {}
void trs_uart_set_avail(int) {}
void trs_uart_set_empty(int) {}
