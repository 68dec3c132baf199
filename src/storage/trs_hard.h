// Hard-disk controller (WD1010 interface, ports 0xC0-0xCF).
// Not fitted yet: every port reads 0xFF and writes are ignored.
#pragma once

#include <cstdio>

int trs_hard_init(int poweron);
int trs_hard_attach(int drive, const char* diskname);
void trs_hard_remove(int drive);
const char* trs_hard_getfilename(int unit);
int trs_hard_getwriteprotect(int unit);
int trs_hard_in(int port);
void trs_hard_out(int port, int value);
void trs_hard_save(FILE* file);
void trs_hard_load(FILE* file);
