// Z80 disassembler: one instruction per call, read through the memory map.
#pragma once

#include <cstddef>
#include <cstdint>

// Prints the instruction at pc (taken modulo 0x10000) as one line on
// standard output; returns the address of the next instruction, modulo
// 0x10000.
int disassemble(int pc);

// The same line, without its newline, into buf (always terminated when
// size > 0); returns the address of the next instruction. The debugger and
// the tests use it where a string is handier than standard output.
int disassemble_line(int pc, char* buf, std::size_t size);
