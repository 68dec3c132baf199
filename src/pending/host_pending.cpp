// Temporary definitions until the owning modules land (delete each one
// when its real definition appears).
int trs_sound = 1;
int cassette_default_sample_rate = 44100;
