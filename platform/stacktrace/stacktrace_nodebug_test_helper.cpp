// Built without debug information (see CMakeLists.txt): a frame that the
// trace knows only by its symbol.
#include <string>

namespace stacktrace_test {

__attribute__((noinline)) std::string CallWithoutDebugInfo(std::string (*f)()) {
  std::string s = f();
  asm volatile("");  // keep the call out of tail position
  return s;
}

}  // namespace stacktrace_test
