// Files for the fuzz targets that live in memory only: nothing is left in
// /tmp when a run ends, crashes or is killed. Each is a memfd, reached by the
// code under test through its /proc/self/fd name like any regular file.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/support.h"

namespace fuzz_files {

// A new empty in-memory file; aborts when the host has none.
inline int create(const char* name) {
  const int fd = memfd_create(name, 0);
  if (fd < 0) std::abort();
  return fd;
}

inline std::string path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Makes the file hold exactly the bytes given, then (when `length` is larger)
// grows it to `length` bytes with a hole: a file of gigabytes of zeros that
// takes no memory.
inline void fill(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t length = 0) {
  if (ftruncate(fd, 0) != 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  if (length > size && ftruncate(fd, static_cast<off_t>(length)) != 0) std::abort();
}

using pelion_support::bytes_read;

}  // namespace fuzz_files
