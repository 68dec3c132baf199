// Opening outside files safely: only regular files are read or written, so a
// FIFO, a device or a directory named as an image, a ROM, a program or a
// state file is refused at once instead of blocking or reading forever.
#pragma once

#include <cstdio>

// fopen for a regular file only. A FIFO or device is opened without waiting
// for a peer, looked at and closed again. On failure returns nullptr and
// trs_file_error() tells why. "wx" creates a new file only (EEXIST when the
// name is taken, a symbolic link included).
std::FILE* trs_fopen_regular(const char* path, const char* mode);

// The reason the last trs_fopen_regular call failed: the host's error text,
// "is a directory" or "is not a regular file".
const char* trs_file_error();

// open(2) for a regular file only, with the same checks as
// trs_fopen_regular; flags are the host's (O_CREAT, O_TRUNC, ... allowed).
// Returns the descriptor (close-on-exec), or -1 with errno set: EISDIR for a
// directory, EINVAL for anything else that is not a regular file.
int trs_open_regular(const char* path, int flags, int mode);

// An image's host write protection for a program that may write it all the
// same (running as root): its owner's write bit is cleared.
bool trs_file_owner_protected(std::FILE* f);

// Opens an image read-write when the host file allows it (and its owner's
// write bit is set), else read-only with writeprot set; nullptr
// (trs_file_error() says why) when neither.
std::FILE* trs_fopen_image(const char* name, int& writeprot);
