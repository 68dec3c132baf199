// Hard-disk controller (WD1010 interface, ports 0xC0-0xCF).
// Not fitted yet: every port reads 0xFF and writes are ignored.
#pragma once

#include <cstdio>

#include "state/trs_state_save.h"

int trs_hard_init(int poweron);
int trs_hard_attach(int drive, const char* diskname);
void trs_hard_remove(int drive);
const char* trs_hard_getfilename(int unit);
int trs_hard_getwriteprotect(int unit);
int trs_hard_in(int port);
void trs_hard_out(int port, int value);
constexpr auto trs_hard_save = trs_state_part_save<STATE_PART_HARD>;
constexpr auto trs_hard_load = trs_state_part_load<STATE_PART_HARD>;
