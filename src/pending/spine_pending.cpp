// Temporary definitions until the owning modules land (delete each one
// when its real definition appears).

// Cassette callbacks that may be pending in the event slot.
void assert_state_void(int) {}
void transition_out(int) {}
