#include "platform/testing/output.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

namespace platform::testkit {

std::string PlainMessage(const std::string& line) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  if (!std::regex_search(line, stamp)) return "<no time stamp> " + line;
  return line.substr(20);
}

std::string LastPlainMessage(const std::string& s) {
  auto lines = Lines(s);
  return lines.empty() ? std::string() : PlainMessage(lines.back());
}

MemoryFile::MemoryFile() : fd_(memfd_create("platform-testkit", MFD_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error(std::string("memfd_create: ") + strerror(errno));
}

MemoryFile::~MemoryFile() { close(fd_); }

std::string MemoryFile::Take() {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = pread(fd_, buf, sizeof buf, static_cast<off_t>(taken_ + out.size()))) > 0) {
    out.append(buf, static_cast<size_t>(n));
  }
  taken_ += out.size();
  return out;
}

}  // namespace platform::testkit
