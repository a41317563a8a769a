#include "platform/stacktrace/stacktrace.h"

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::stacktrace {
namespace {

struct Frame {
  std::string function;
  std::string file;
  int line = 0;
};

struct Collected {
  std::vector<Frame> frames;
};

void IgnoreError(void*, const char*, int) {}

backtrace_state* State() {
  static backtrace_state* state = backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
  return state;
}

std::string Demangle(const char* name) {
  if (name == nullptr) return "";
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status == 0 && out != nullptr) {
    std::string s(out);
    std::free(out);
    return s;
  }
  return name;
}

void OnSymbol(void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
  if (symname != nullptr) *static_cast<std::string*>(data) = Demangle(symname);
}

// The debug information names a member function without its class; the
// symbol table has the qualified name. Take that when it ends in the same
// function (an inlined frame keeps its own name).
std::string QualifiedName(uintptr_t pc, const char* function) {
  std::string name = Demangle(function);
  if (function == nullptr || name.find("::") != std::string::npos) return name;
  std::string symbol;
  backtrace_syminfo(State(), pc, OnSymbol, IgnoreError, &symbol);
  const std::string tail = "::" + name + "(";
  if (symbol.find(tail) != std::string::npos || symbol.rfind(name + "(", 0) == 0) return symbol;
  return name;
}

bool IsThreadStart(const std::string& function) {
  return function.rfind("__libc_start", 0) == 0 || function == "start_thread" ||
         function == "clone" || function == "clone3" || function == "_start";
}

// A frame's name: from the debug information where there is one, else from
// the symbol table (code built without debug information, libraries).
std::string FrameName(uintptr_t pc, const char* function) {
  if (function != nullptr) return QualifiedName(pc, function);
  std::string symbol;
  backtrace_syminfo(State(), pc, OnSymbol, IgnoreError, &symbol);
  return symbol;
}

int OnFrame(void* data, uintptr_t pc, const char* filename, int lineno, const char* function) {
  auto* c = static_cast<Collected*>(data);
  std::string name = FrameName(pc, function);
  if (IsThreadStart(name)) return 1;  // where the thread began
  // A frame known neither by its source nor by a symbol tells nothing.
  if (filename == nullptr && name.empty()) return 0;
  const bool is_main = name == "main";
  c->frames.push_back(Frame{std::move(name), filename != nullptr ? filename : "", lineno});
  if (is_main) return 1;  // stop: nothing of ours lies below main
  return 0;
}

}  // namespace

__attribute__((noinline)) std::string Current(int skip) {
  Collected c;
  // Skip this function itself, plus what the caller asked for.
  backtrace_full(State(), skip + 1, OnFrame, IgnoreError, &c);
  std::string out;
  for (size_t i = 0; i < c.frames.size(); ++i) {
    const Frame& f = c.frames[i];
    if (i > 0) out += '\n';
    out += f.function.empty() ? std::string("???") : f.function;
    out += "\n\t";
    // Without debug information the source is unknown: "??:0", as addr2line
    // writes it.
    out += f.file.empty() ? std::string("??") : f.file;
    out += ':';
    out += std::to_string(f.line);
  }
  return out;
}

}  // namespace platform::stacktrace
