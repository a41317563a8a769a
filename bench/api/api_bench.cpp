// Runs two commands in turn, many times, and compares their wall time and
// peak resident memory:
//
//   api-bench RUNS WARMUP -- COMMAND... -- REFERENCE...
//
// Each run starts the command with posix_spawn (so the child's peak memory is
// its own, not a copy of this driver's), sends its output to /dev/null and
// waits for it with wait4, which gives the child's own resource use. The two
// commands alternate, so drift in the machine's load hits both alike. Any run
// that does not exit 0 fails the benchmark.
//
// Output, one line each:
//   <name> median_ms=<x> min_ms=<x> max_ms=<x> peak_kib=<n>
// for the command and the reference (names: their programs' base names), then
//   ratio=<command median / reference median>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::vector<char*> argv;  // null-terminated
  std::vector<double> ms;
  long peakKib = 0;

  std::string Name() const {
    const char* s = strrchr(argv[0], '/');
    return s ? s + 1 : argv[0];
  }
};

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One run; false (with a message) when the command cannot start or fails.
bool RunOnce(Command& c, bool record) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const double t0 = NowMs();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, c.argv[0], &fa, nullptr, c.argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    fprintf(stderr, "api-bench: cannot start %s: %s\n", c.argv[0], strerror(rc));
    return false;
  }
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      perror("api-bench: wait4");
      return false;
    }
  }
  const double t1 = NowMs();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "api-bench: %s failed (status %d); run it by hand to see why\n", c.argv[0],
            status);
    return false;
  }
  if (record) {
    c.ms.push_back(t1 - t0);
    c.peakKib = std::max(c.peakKib, ru.ru_maxrss);
  }
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Report(const Command& c) {
  const auto [lo, hi] = std::minmax_element(c.ms.begin(), c.ms.end());
  printf("%s median_ms=%.3f min_ms=%.3f max_ms=%.3f peak_kib=%ld\n", c.Name().c_str(), Median(c.ms),
         *lo, *hi, c.peakKib);
}

}  // namespace

int main(int argc, char** argv) {
  auto usage = [] {
    fprintf(stderr, "usage: api-bench RUNS WARMUP -- COMMAND... -- REFERENCE...\n");
    return 2;
  };
  if (argc < 7 || strcmp(argv[3], "--") != 0) return usage();
  const int runs = atoi(argv[1]);
  const int warmup = atoi(argv[2]);
  if (runs < 1 || warmup < 0) return usage();
  Command cmd, ref;
  Command* cur = &cmd;
  for (int i = 4; i < argc; ++i) {
    if (cur == &cmd && strcmp(argv[i], "--") == 0) {
      cur = &ref;
      continue;
    }
    cur->argv.push_back(argv[i]);
  }
  if (cmd.argv.empty() || ref.argv.empty()) return usage();
  cmd.argv.push_back(nullptr);
  ref.argv.push_back(nullptr);

  for (int i = 0; i < warmup + runs; ++i) {
    const bool record = i >= warmup;
    // Alternate which goes first, so neither always follows the other.
    Command& a = i % 2 ? ref : cmd;
    Command& b = i % 2 ? cmd : ref;
    if (!RunOnce(a, record) || !RunOnce(b, record)) return 1;
  }
  Report(cmd);
  Report(ref);
  printf("ratio=%.3f\n", Median(cmd.ms) / Median(ref.ms));
  return 0;
}
