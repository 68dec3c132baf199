// Blank media images and the write-protect toggle.
#pragma once

// Each returns 0, or -1 after reporting the cause. The file is replaced.
int trs_create_blank_jv1(const char* fname);
int trs_create_blank_jv3(const char* fname);
// sides 1 = single-sided; density 1 = single density only; eight != 0 = 8".
int trs_create_blank_dmk(const char* fname, int sides, int density, int eight, int ignden);
int trs_create_blank_hard(const char* fname, int cyl, int sec, int gran, int dir);

// Media types for trs_write_protect.
constexpr int TRS_WP_FLOPPY = 3;
constexpr int TRS_WP_HARD = 4;
constexpr int TRS_WP_STRINGY = 5;
constexpr int TRS_WP_CASSETTE = 6;

// Toggle host and in-image write protection of a mounted medium.
void trs_write_protect(int type, int drive);
