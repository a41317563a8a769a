// Preloaded into the api binary by its tests (LD_PRELOAD): makes allocation
// number AMBREL_FAIL_NEW_AT by operator new after main has begun throw
// std::bad_alloc, and creates the file ".new-failed" in the working directory
// when it does. What runs before main is not counted. Test support only.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

using MainFn = int (*)(int, char**, char**);
using StartFn = int (*)(MainFn, int, char**, void (*)(), void (*)(), void (*)(), void*);

MainFn real_main = nullptr;
long fail_at = 0;             // 0: never
std::atomic<long> count{-1};  // negative before main

int CountingMain(int argc, char** argv, char** envp) {
  const char* at = std::getenv("AMBREL_FAIL_NEW_AT");
  fail_at = at != nullptr ? std::atol(at) : 0;
  count = 0;
  return real_main(argc, argv, envp);
}

}  // namespace

// The C library's own entry, interposed by its very name.
// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtld_fini)(), void* stack_end) {
  const auto real = reinterpret_cast<StartFn>(dlsym(RTLD_NEXT, "__libc_start_main"));
  real_main = main;
  return real(CountingMain, argc, argv, init, fini, rtld_fini, stack_end);
}

void* operator new(std::size_t size) {
  if (count.load() >= 0 && ++count == fail_at) {
    const int fd = open(".new-failed", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
