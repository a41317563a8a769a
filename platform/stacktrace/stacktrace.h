// Stack traces of the calling thread, with demangled function names, full
// source paths and line numbers (from the program's debug information).
//
// Layout: one frame per call level, innermost first; each frame is the
// function's name, a line feed, a TAB, the source path, ":" and the line.
// Frames are separated by line feeds, with none after the last. Frames
// outside the program's own code where the thread began (the C library's
// start-up below `main`, the thread trampoline) are left out.
//
// Thread-safety: safe to call from any thread.
#pragma once

#include <string>

namespace platform::stacktrace {

// The trace starting `skip` levels above the caller of Current: skip 0 makes
// the caller's own frame the first.
std::string Current(int skip = 0);

}  // namespace platform::stacktrace
