/*
 * Formats dated lines and writes them to one file descriptor. Print and Fatal build the line
 * before taking the mutex, then pass it to WriteAll. The same mutex guards output_fd, so a change
 * of descriptor can't fall in the middle of a line.
 */
#include "platform/plainlog/plainlog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace platform::plainlog {
namespace {

std::mutex& Lock() {
  static std::mutex mu;
  return mu;
}

int output_fd = STDERR_FILENO;

void WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n < 0) {
      // An interrupted call wrote nothing, so the same bytes are tried again; other errors drop
      // the rest of the line silently.
      if (errno == EINTR) continue;
      return;
    }
    off += static_cast<size_t>(n);
  }
}

}  // namespace

std::string FormatLine(std::string_view message, std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 3 print as 2026/04.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line(stamp);
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

void Print(std::string_view message) {
  std::string line = FormatLine(message, std::time(nullptr));
  std::lock_guard<std::mutex> lock(Lock());
  WriteAll(output_fd, line);
}

void Fatal(std::string_view message) {
  std::string line = FormatLine(message, std::time(nullptr));
  Lock().lock();  // held until the process ends: nothing is written after this line
  WriteAll(output_fd, line);
  _exit(1);
}

void SetOutputFdForTesting(int fd) {
  std::lock_guard<std::mutex> lock(Lock());
  output_fd = fd;
}

}  // namespace platform::plainlog
