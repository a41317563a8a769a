// Annotations for clang's thread-safety analysis (-Wthread-safety): which
// mutex guards a member, which a function needs held or must not hold, and
// which functions take and give back a lock. Under clang each macro becomes
// the attribute of the same meaning; other compilers see nothing.
//
//   class Queue {
//    public:
//     void Push(int v) EXCLUDES(mu_) { MutexLock lock(&mu_); items_.push_back(v); }
//    private:
//     void DropAllLocked() REQUIRES(mu_) { items_.clear(); }
//     Mutex mu_;
//     std::vector<int> items_ GUARDED_BY(mu_);
//   };
//
// The analysis is local to each function and checks only what is declared:
// a member without GUARDED_BY is not checked at all.
#pragma once

#if defined(__clang__)
#define PLATFORM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PLATFORM_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks (a mutex).
#define CAPABILITY(name) PLATFORM_THREAD_ANNOTATION(capability(name))
#define LOCKABLE CAPABILITY("mutex")
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY PLATFORM_THREAD_ANNOTATION(scoped_lockable)

// A member read or written only while `mu` is held.
#define GUARDED_BY(mu) PLATFORM_THREAD_ANNOTATION(guarded_by(mu))
// A pointer member whose pointee is read or written only while `mu` is held.
#define PT_GUARDED_BY(mu) PLATFORM_THREAD_ANNOTATION(pt_guarded_by(mu))

// The function is called with these locks held, and returns with them held.
#define REQUIRES(...) PLATFORM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function is called without these locks held (it takes them itself).
#define EXCLUDES(...) PLATFORM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes these locks (its own object when none is named) and
// returns holding them.
#define ACQUIRE(...) PLATFORM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives back these locks (its own object when none is named).
#define RELEASE(...) PLATFORM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function checks at run time that the lock is held; afterwards the
// analysis takes it as held.
#define ASSERT_CAPABILITY(x) PLATFORM_THREAD_ANNOTATION(assert_capability(x))

// Turns the analysis off for one function, for locking it cannot follow.
// Say why wherever it is used.
#define NO_THREAD_SAFETY_ANALYSIS PLATFORM_THREAD_ANNOTATION(no_thread_safety_analysis)
