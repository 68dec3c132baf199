// Emulator traps: the extra ED instructions through which guest programs
// reach the host's files, directories, clock and mouse, and the tables of
// directories and disk images that guest programs have open.
#pragma once

#include <cstdio>

#include "state/trs_state_save.h"
#include "trs.h"

// Safe mode: the traps that could harm the host (running a command,
// changing folders, opening for anything but reading, writing, truncating)
// are refused while it is on.
extern int trs_emtsafe;
// Option emtroot: when not empty, every path a trap opens, lists or changes
// to must lie in this folder, and host commands are refused.
extern char trs_emt_root[TRS_PATH_MAX];
// Set by every use of the mouse trap; a reset clears it.
extern int trs_emu_mouse;

// The trap routines work on z80_state: success is Z set and A = 0, failure
// Z clear and A = an error number.
void do_emt_system();
void do_emt_mouse();
void do_emt_getddir();
void do_emt_setddir();
void do_emt_open();
void do_emt_close();
void do_emt_read();
void do_emt_write();
void do_emt_lseek();
void do_emt_strerror();
void do_emt_time();
void do_emt_opendir();
void do_emt_closedir();
void do_emt_readdir();
void do_emt_chdir();
void do_emt_getcwd();
void do_emt_misc();
void do_emt_ftruncate();
void do_emt_opendisk();
void do_emt_closedisk();

// Returns trs_emtsafe; when on, reports the refusal and fails the trap
// with A = 13 (EACCES).
int emt_block(const char* name);
// Closes every disk record opened by guest programs; called on reset.
void do_emt_resetdisk();
// Closes disk record index; returns the host close result.
int do_emt_closefd(int index);
// Hard-drive changes made by the user, so that open handles follow them.
void trs_impexp_arvohard_attach(int drive);
void trs_impexp_arvohard_remove(int drive);

// The last section of the state file.
constexpr auto trs_imp_exp_save = trs_state_part_save<STATE_PART_IMP_EXP>;
constexpr auto trs_imp_exp_load = trs_state_part_load<STATE_PART_IMP_EXP>;
extern const state_section trs_imp_exp_state;
