// The pool of scan buffers.
#include <sys/single_threaded.h>

#include "vorrel/internal/sqlparser/internal.h"

namespace vorrel::sqlparser {

BufferPool& bufferPool() {
  static auto* pool = new BufferPool();  // outlives every thread that parses
  return *pool;
}

// While the process has one thread, nothing can race for first_: plain loads
// and stores do, as they cost no locked instruction. A thread that the
// process starts later sees what they wrote.
char* BufferPool::takeFirst() {
  if (__libc_single_threaded) {
    char* b = first_.load(std::memory_order_relaxed);
    first_.store(nullptr, std::memory_order_relaxed);
    return b;
  }
  return first_.exchange(nullptr, std::memory_order_acquire);
}

bool BufferPool::putFirst(char* b) {
  char* expected = nullptr;
  if (__libc_single_threaded) {
    if (first_.load(std::memory_order_relaxed) != expected) return false;
    first_.store(b, std::memory_order_relaxed);
    return true;
  }
  return first_.compare_exchange_strong(expected, b, std::memory_order_release,
                                        std::memory_order_relaxed);
}

BufferPool::Buffer BufferPool::Get() {
  if (char* b = takeFirst()) return Buffer(b);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      Buffer b = std::move(idle_.back());
      idle_.pop_back();
      return b;
    }
    // Looked at again while the list cannot change: a buffer is made only
    // when neither first_ nor the list holds one.
    if (char* b = takeFirst()) return Buffer(b);
  }
  made_.fetch_add(1, std::memory_order_relaxed);
  // Left uninitialised: pages are committed only as reads fill them.
  return Buffer(new char[kScanBufferSize]);
}

void BufferPool::Put(Buffer b) {
  if (!b) return;
  if (putFirst(b.get())) {
    b.release();
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(std::move(b));
}

}  // namespace vorrel::sqlparser
