// Reader of TRS-80 load modules ("CMD" files), including the directory
// records of ISAM and PDS libraries, and of Intel hex ROM images.
#pragma once

#include <cstdint>
#include <cstdio>

// Results of load_cmd. A positive result is the type byte of the record
// that was not accepted.
constexpr int LOAD_CMD_OK = 0;          // loaded
constexpr int LOAD_CMD_EOF = -1;        // the file ended inside a record
constexpr int LOAD_CMD_NOT_FOUND = -2;  // the wanted ISAM or PDS member is not in the file
constexpr int LOAD_CMD_ISAM = -3;       // loaded; the file had an ISAM directory
constexpr int LOAD_CMD_PDS = -4;        // loaded; the file had a PDS directory

// The most of a file each reader looks at. A load module's directory reaches
// 16 MB (three-byte file positions); one that goes on past that ends, as far
// as the reader is concerned, inside a record (LOAD_CMD_EOF). 64 KB of Intel
// hex in one-byte records take less than 1 MB; a longer hex file is refused.
constexpr long LOAD_CMD_MAX_BYTES = 0x1000000;
constexpr long LOAD_HEX_MAX_BYTES = 0x100000;

// Reads the load module at f into the 64 KB image `memory` (indexed by the
// 16-bit load address). `loadmap` (64 KB, may be null) is cleared and counts
// the loads of each address. `verbosity` 0 is silent, 1 lists the text
// records, 2 also the loaded ranges and directory records, 3 one line per
// load block; the listing goes to `outf`. `isam` selects an ISAM member (-1
// none), `pds` a PDS member by its 8-byte name (null none). `xferaddr` (may
// be null) receives the transfer address, -1 when there is none. With
// `stopxfer` set, loading ends at the first transfer record.
int load_cmd(std::FILE* f, std::uint8_t* memory, std::uint8_t* loadmap, int verbosity,
             std::FILE* outf, int isam, const char* pds, int* xferaddr, int stopxfer);

// Loads a program file (a regular file only) into the emulated RAM and sets
// the processor's PC to its entry point. 0 on success, -1 (after a message)
// on failure.
int trs_load_cmd(const char* filename);

// Reads an Intel hex ROM image from the start of f up to its end-of-file
// record and passes every data byte to store(address, value) at once.
// Returns the size of the image (the highest address + length of any record,
// 0 with no data), or -1 when a record's checksum does not match or the file
// goes on past LOAD_HEX_MAX_BYTES without an end record; bytes stored before
// that stay stored.
int load_hex(std::FILE* f, void (*store)(int address, int value));
