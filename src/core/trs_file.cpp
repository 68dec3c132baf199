#include "core/trs_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char* last_error = "";

int open_flags(const char* mode) {
  const bool plus = std::strchr(mode, '+') != nullptr;
  // "x" with "w": a new file only; an existing name fails with EEXIST.
  const int exclusive = std::strchr(mode, 'x') != nullptr ? O_EXCL : 0;
  switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | exclusive;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return -1;
  }
}

}  // namespace

namespace {

// open(2) of a regular file only; -1 with errno set and *why the text for
// trs_file_error().
int open_regular(const char* path, int flags, mode_t mode, const char** why) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. O_TRUNC is
  // held back until the file is known to be regular.
  const int fd = ::open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    // Opened for writing, a FIFO without a reader gives ENXIO and a folder
    // EISDIR: say what the name is instead.
    const int open_errno = errno;
    struct stat st {};
    if ((open_errno == ENXIO || open_errno == EISDIR) && ::stat(path, &st) == 0 &&
        !S_ISREG(st.st_mode)) {
      *why = S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
    } else {
      *why = std::strerror(open_errno);
    }
    errno = open_errno;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    *why = dir ? "is a directory" : "is not a regular file";
    errno = dir ? EISDIR : EINVAL;
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    *why = std::strerror(err);
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

std::FILE* trs_fopen_regular(const char* path, const char* mode) {
  const int flags = open_flags(mode);
  if (flags < 0) {
    last_error = std::strerror(EINVAL);
    return nullptr;
  }
  const int fd = open_regular(path, flags, 0666, &last_error);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    last_error = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

const char* trs_file_error() {
  return last_error;
}

int trs_open_regular(const char* path, int flags, int mode) {
  const char* why = nullptr;
  return open_regular(path, flags, static_cast<mode_t>(mode), &why);
}

bool trs_file_owner_protected(std::FILE* f) {
  struct stat st {};
  return fstat(fileno(f), &st) == 0 && st.st_uid == geteuid() && !(st.st_mode & S_IWUSR);
}

std::FILE* trs_fopen_image(const char* name, int& writeprot) {
  writeprot = 0;
  std::FILE* f = trs_fopen_regular(name, "rb+");
  if (f != nullptr && trs_file_owner_protected(f)) {
    std::fclose(f);
    f = nullptr;
  }
  if (f == nullptr) {
    f = trs_fopen_regular(name, "rb");
    writeprot = 1;
  }
  return f;
}
