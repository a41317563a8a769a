// Stack traces of the calling thread, with demangled function names, full
// source paths and line numbers (from the program's debug information).
//
// Layout: one frame per call level, innermost first; each frame is the
// function's name, a line feed, a TAB, the source path, ":" and the line.
// Frames are separated by line feeds, with none after the last. A frame of
// code without debug information keeps its name from the symbol table, with
// "??:0" for the source; a frame known by neither is left out. The trace ends
// at `main`, or above the code where the thread began (the C library's
// start-up, the thread trampoline), which is left out.
//
// Thread-safety: safe to call from any thread.
#pragma once

#include <string>

namespace platform::stacktrace {

// The trace starting `skip` levels above the caller of Current: skip 0 makes
// the caller's own frame the first.
std::string Current(int skip = 0);

}  // namespace platform::stacktrace
