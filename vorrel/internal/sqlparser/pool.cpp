// The pool of scan buffers.
#include <mutex>

#include "vorrel/internal/sqlparser/internal.h"

namespace vorrel::sqlparser {

namespace {

// Idle buffers beyond the one each thread keeps at hand.
constexpr size_t kMaxSharedIdle = 8;

struct sharedList {
  std::mutex mu;
  std::vector<BufferPool::Buffer> idle;
};

sharedList& shared() {
  static auto* list = new sharedList();  // outlives every thread's slot
  return *list;
}

}  // namespace

// The idle buffer a thread keeps; given to the shared list when the thread ends.
struct localBufferSlot {
  BufferPool::Buffer buf;
  ~localBufferSlot() {
    if (buf) bufferPool().putShared(std::move(buf));
  }
};

namespace {
thread_local localBufferSlot slot;
}  // namespace

BufferPool& bufferPool() {
  static auto* pool = new BufferPool();
  return *pool;
}

BufferPool::Buffer BufferPool::Get() {
  if (slot.buf) return std::move(slot.buf);
  {
    sharedList& list = shared();
    std::lock_guard<std::mutex> lock(list.mu);
    if (!list.idle.empty()) {
      Buffer b = std::move(list.idle.back());
      list.idle.pop_back();
      return b;
    }
  }
  made_.fetch_add(1, std::memory_order_relaxed);
  // Left uninitialised: pages are committed only as reads fill them.
  return Buffer(new char[kScanBufferSize]);
}

void BufferPool::Put(Buffer b) {
  if (!b) return;
  if (!slot.buf) {
    slot.buf = std::move(b);
    return;
  }
  putShared(std::move(b));
}

void BufferPool::putShared(Buffer b) {
  sharedList& list = shared();
  std::lock_guard<std::mutex> lock(list.mu);
  if (list.idle.size() < kMaxSharedIdle) list.idle.push_back(std::move(b));
}

}  // namespace vorrel::sqlparser
