#include "platform/stacktrace/stacktrace.h"

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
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
  bool reached_main = false;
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

bool IsThreadStart(const char* function) {
  return std::strncmp(function, "__libc_start", 12) == 0 || std::strcmp(function, "start_thread") == 0 ||
         std::strcmp(function, "clone") == 0 || std::strcmp(function, "clone3") == 0 ||
         std::strcmp(function, "_start") == 0;
}

int OnFrame(void* data, uintptr_t pc, const char* filename, int lineno, const char* function) {
  auto* c = static_cast<Collected*>(data);
  if (function != nullptr && IsThreadStart(function)) return 1;  // where the thread began
  if (filename == nullptr) return 0;  // code without debug information
  c->frames.push_back(Frame{QualifiedName(pc, function), filename, lineno});
  if (function != nullptr && std::strcmp(function, "main") == 0) {
    c->reached_main = true;
    return 1;  // stop: nothing of ours lies below main
  }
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
    out += f.file;
    out += ':';
    out += std::to_string(f.line);
  }
  return out;
}

}  // namespace platform::stacktrace
