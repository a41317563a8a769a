// A scope guard: runs a callable once, when the scope that holds it ends,
// on every way out (return, exception, end of block).
//
//   DIR* dir = ::opendir(path);
//   if (dir == nullptr) return ...;
//   platform::Cleanup closer([dir] { ::closedir(dir); });
//
// Guards in one scope run in reverse order of construction, like any local.
// Cancel() drops the callable without running it. A guard may be moved (into
// a function's result, into a container): the moved-to guard runs the
// callable, the moved-from one does nothing. The callable takes no arguments;
// whatever it returns is ignored, so a callable that returns an error should
// say with IgnoreError() that the error is of no use there.
//
// Thread-safety: none; one guard belongs to one thread at a time.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

template <typename F>
class [[nodiscard]] Cleanup {
  static_assert(std::is_invocable_v<F&&>, "a cleanup callable takes no arguments");

 public:
  explicit Cleanup(F f) : f_(std::move(f)) {}
  Cleanup(Cleanup&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
      : f_(std::move(other.f_)) {
    other.f_.reset();
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  Cleanup& operator=(Cleanup&&) = delete;
  ~Cleanup() {
    if (f_) std::move (*f_)();
  }

  // The callable will not run.
  void Cancel() { f_.reset(); }

 private:
  std::optional<F> f_;
};

template <typename F>
Cleanup(F) -> Cleanup<F>;

}  // namespace platform
