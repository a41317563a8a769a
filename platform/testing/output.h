// Test support: reading what a program or a logger wrote.
//
//   platform::testkit::MemoryFile out;
//   platform::plainlog::SetOutputFdForTesting(out.fd());
//   ...
//   for (const auto& line : platform::testkit::Lines(out.Take()))
//     EXPECT_EQ(platform::testkit::PlainMessage(line), "...");
//
// Thread-safety: the functions may be called from several threads at once;
// a MemoryFile belongs to one owner.
#pragma once

#include <string>
#include <vector>

namespace platform::testkit {

// The lines of a captured output, without their line feeds; a last line
// without one counts too.
inline std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t lf = s.find('\n', start);
    if (lf == std::string::npos) lf = s.size();
    out.push_back(s.substr(start, lf - start));
    start = lf + 1;
  }
  return out;
}

// The message of a plain-logger line: what follows its "YYYY/MM/DD HH:MM:SS ".
// A line without that stamp comes back whole behind "<no time stamp> ", so
// that it equals no message.
std::string PlainMessage(const std::string& line);

// The message of the last line of `s`, read as a plain-logger line; empty
// when `s` has no line.
std::string LastPlainMessage(const std::string& s);

// A file in memory (memfd_create) to hand to code that writes to a file
// descriptor; closed when it goes. Throws std::runtime_error when the system
// cannot make one.
class MemoryFile {
 public:
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return fd_; }
  // Everything written since the last call (since the start, at first).
  std::string Take();

 private:
  int fd_ = -1;
  size_t taken_ = 0;
};

}  // namespace platform::testkit
