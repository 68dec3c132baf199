// Outside files that are not what they seem, for the tests of every reader:
// FIFOs, huge sparse files, and a way to run a reader that might block or
// read forever without holding up the tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "support/support.h"

namespace odd_files {

constexpr std::uint64_t FIVE_GB = 5ull << 30;

inline bool make_fifo(const std::string& path) {
  return mkfifo(path.c_str(), 0600) == 0;
}

// A file that starts with `head` and goes on with zeros (a hole, taking no
// disk space) to `length` bytes.
inline bool make_sparse(const std::string& path, const std::string& head, std::uint64_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
  ok = ok && ::ftruncate(fd, static_cast<off_t>(length)) == 0;
  return ::close(fd) == 0 && ok;
}

using pelion_support::bytes_read;

constexpr const char* STILL_RUNNING = "still running";

// Runs body in a child process and returns the text it returned, or
// STILL_RUNNING when it had not finished after `ms` milliseconds (the child
// is killed then). A reader that blocks or reads forever fails its test
// instead of holding it up.
inline std::string in_child(int ms, const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "no child";
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = body();
    const ssize_t written = ::write(fds[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  bool done = false;
  for (int waited = 0; !done && waited <= ms; waited += 5) {
    done = waitpid(pid, nullptr, WNOHANG) == pid;
    if (!done) usleep(5000);
  }
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ::close(fds[0]);
    return STILL_RUNNING;
  }
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, buffer + got);
  ::close(fds[0]);
  return text;
}

}  // namespace odd_files
