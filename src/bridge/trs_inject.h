// Handing a program file to LS-DOS 6 at its prompt: the program is loaded
// into memory at its own addresses, gets a command line as if it had been
// typed, and runs; when it returns, LS-DOS shows its prompt again. This is
// how the guest utilities reach a disk that does not hold them yet.
#pragma once

// True when LS-DOS 6 (Model 4 or 4P) waits at its "LS-DOS Ready" prompt at
// an instruction boundary where it can be interrupted: in its command
// interpreter, interrupts enabled, not in its task processor, all RAM
// mapped.
bool trs_inject_ready();

// Loads the load module, puts "NAME ARGS" (NAME the file's name without its
// extension, in capitals) into LS-DOS's command line buffer and NAME/EXT
// into the command's file control block, and starts the program at its
// transfer address with HL pointing past NAME, BC at the buffer, DE at the
// FCB and its return address leading to LS-DOS's exit. 0 when the
// program was started; -1 after a message when it was not (the DOS not
// ready, the file unreadable or not a plain program, a load address outside
// the program area, a command line longer than LS-DOS takes). Nothing in
// the machine changes unless it starts.
int trs_inject_cmd(const char* filename, const char* args);
