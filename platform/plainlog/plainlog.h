// The plain logger: one dated line on standard error per call.
//
// A line is the local date and time "YYYY/MM/DD HH:MM:SS", a blank and the
// message, with a line feed added unless the message already ends in one. It
// is written in a single write(2) under a process-wide lock. Fatal calls then
// end the process at once with status 1, running no destructors or exit
// handlers.
//
// Thread-safety: all calls may be made from any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/format/format.h"

namespace platform::plainlog {

// The line for `message` at local time `when`, line feed included.
std::string FormatLine(std::string_view message, std::time_t when);

// Writes the line for `message` now.
void Print(std::string_view message);
[[noreturn]] void Fatal(std::string_view message);

template <typename... Args>
void Printf(std::string_view format, const Args&... args) {
  Print(Sprintf(format, args...));
}

template <typename... Args>
[[noreturn]] void Fatalf(std::string_view format, const Args&... args) {
  Fatal(Sprintf(format, args...));
}

// Where lines go; standard error unless a test says otherwise.
void SetOutputFdForTesting(int fd);

}  // namespace platform::plainlog
