// Costs of the service logger: a disabled debug call, and one info entry in
// each form encoded and written to /dev/null, with heap allocations counted
// per entry. The reference is a bare write(2) of a line of the same length
// to /dev/null, measured in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "internal/logger/logger.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using ambrel::logger::New;
using ambrel::logger::Output;
using ambrel::logger::ServiceLogger;

int DevNull() {
  static int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

// A clock that moves on a second every 100 entries, so that sampling keeps
// every production entry and the numbers show the encoder, not the sampler.
int64_t SpreadClock() {
  static std::atomic<int64_t> n{0};
  return 1700000000000000000 + (n.fetch_add(1) / 50) * 1000000000;
}

void Report(benchmark::State& state, uint64_t allocations_before) {
  state.counters["allocs_per_entry"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - allocations_before) /
                         static_cast<double>(state.iterations()));
}

void BM_Reference_WriteLine(benchmark::State& state) {
  const std::string line(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(DevNull(), line.data(), line.size()));
  }
}
// About the length of the entries below.
BENCHMARK(BM_Reference_WriteLine)->Arg(130);

void BM_DisabledDebug(benchmark::State& state) {
  ServiceLogger log = New("production", Output{DevNull(), nullptr});
  const std::string value = "a value that would need formatting";
  const uint64_t before = g_allocations.load();
  for (auto _ : state) log.Debugf("debug %v %d", value, 42);
  Report(state, before);
}
BENCHMARK(BM_DisabledDebug);

void Entry(benchmark::State& state, const char* env) {
  ServiceLogger log = New(env, Output{DevNull(), SpreadClock});
  log.Infof("OK   %s (%s)", "warm-up", "1ms");  // grows the reused buffers
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    log.Infof("OK   %s (%s)", "20260419141635_create_users_table.sql", "12.5ms");
  }
  Report(state, before);
}

void BM_InfoEntry_Production(benchmark::State& state) { Entry(state, "production"); }
void BM_InfoEntry_Development(benchmark::State& state) { Entry(state, "development"); }
BENCHMARK(BM_InfoEntry_Production);
BENCHMARK(BM_InfoEntry_Development);

// The plain call with one text, as the entry logs "Starting ambrel".
void BM_InfoPlain_Production(benchmark::State& state) {
  ServiceLogger log = New("production", Output{DevNull(), SpreadClock});
  log.Info("warm-up");
  const uint64_t before = g_allocations.load();
  for (auto _ : state) log.Info("successfully connected to database");
  Report(state, before);
}
BENCHMARK(BM_InfoPlain_Production);

}  // namespace

BENCHMARK_MAIN();
