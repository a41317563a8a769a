// The pool of scan buffers.
#include "vorrel/internal/sqlparser/internal.h"

namespace vorrel::sqlparser {

BufferPool& bufferPool() {
  static auto* pool = new BufferPool();  // outlives every thread that parses
  return *pool;
}

BufferPool::Buffer BufferPool::Get() {
  {
    platform::MutexLock lock(&mu_);
    if (!idle_.empty()) {
      Buffer b = std::move(idle_.back());
      idle_.pop_back();
      return b;
    }
  }
  made_.fetch_add(1, std::memory_order_relaxed);
  // Left uninitialised: pages are committed only as reads fill them.
  return Buffer(new char[kScanBufferSize]);
}

void BufferPool::Put(Buffer b) {
  if (!b) return;
  platform::MutexLock lock(&mu_);
  idle_.push_back(std::move(b));
}

}  // namespace vorrel::sqlparser
