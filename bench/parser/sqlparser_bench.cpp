// Parses generated 64 MiB migration files (one-line statements; one block),
// in both directions, with substitution off and on, and compares each parse
// with a plain line count (read(2) into a 4 MiB buffer, memchr for line
// feeds) of the same file in the same run.
//
// Every measurement runs in a fresh child process, so its peak resident size
// (VmHWM) belongs to that parse alone. Prints one row per case, then checks
// the targets: at least 400 MiB/s on one-line statements, within 8x of the
// line count, peak memory at most twice the file plus 16 MiB, and no new scan
// buffer per file while one is idle. Exits 1 when a target is missed.
//
//   sqlparser-bench [--mib N] [--reps N] [--dir DIR]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "vorrel/internal/sqlparser/internal.h"
#include "vorrel/internal/sqlparser/parser.h"

namespace {

using vorrel::sqlparser::Direction;

class FdReader : public platform::fs::Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  platform::Result<size_t> Read(char* buf, size_t n) override {
    while (true) {
      const ssize_t k = ::read(fd_, buf, n);
      if (k >= 0) return static_cast<size_t>(k);
      if (errno != EINTR) return platform::New(strerror(errno));
    }
  }

 private:
  int fd_;
};

constexpr double kMiB = 1024.0 * 1024.0;

long statusKiB(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  const size_t len = strlen(field);
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, field, len) == 0) v = strtol(line + len, nullptr, 10);
  }
  fclose(f);
  return v;
}

void resetPeak() {
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (f) {
    fputs("5", f);
    fclose(f);
  }
}

struct Measure {
  double seconds = 0;
  long peakKiB = 0;      // VmHWM over the measured call
  long baseKiB = 0;      // VmRSS before it
  uint64_t lines = 0;    // line count, or statements
  uint64_t buffers = 0;  // scan buffers made
  bool ok = true;
};

// Runs `fn` in a child and gives back what it measured.
template <typename Fn>
Measure inChild(Fn fn) {
  int fds[2];
  if (pipe(fds) != 0) abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Measure m = fn();
    if (write(fds[1], &m, sizeof m) != sizeof m) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  Measure m;
  if (read(fds[0], &m, sizeof m) != sizeof m) m.ok = false;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) m.ok = false;
  return m;
}

Measure lineCount(const std::string& path) {
  return inChild([&] {
    Measure m;
    std::vector<char> buf(vorrel::sqlparser::kScanBufferSize);
    const int fd = open(path.c_str(), O_RDONLY);
    FdReader r(fd);
    m.baseKiB = statusKiB("VmRSS:");
    resetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t lines = 0;
    while (true) {
      auto got = r.Read(buf.data(), buf.size());
      if (!got.ok() || got.value() == 0) break;
      const char* p = buf.data();
      const char* end = p + got.value();
      while ((p = static_cast<const char*>(memchr(p, '\n', end - p))) != nullptr) {
        lines++;
        p++;
      }
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.peakKiB = statusKiB("VmHWM:");
    m.lines = lines;
    close(fd);
    return m;
  });
}

Measure parseFile(const std::string& path, Direction d) {
  return inChild([&] {
    Measure m;
    const int fd = open(path.c_str(), O_RDONLY);
    FdReader r(fd);
    m.baseKiB = statusKiB("VmRSS:");
    resetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    auto got = vorrel::sqlparser::ParseSQLMigration(r, d, false);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.peakKiB = statusKiB("VmHWM:");
    m.ok = got.ok();
    if (!got.ok()) fprintf(stderr, "%s: %s\n", path.c_str(), got.error().Message().c_str());
    m.lines = got.ok() ? got.value().stmts.size() : 0;
    m.buffers = vorrel::sqlparser::bufferPool().Made();
    close(fd);
    return m;
  });
}

// Writes a migration file of about `bytes` bytes and gives its size.
size_t writeFile(const std::string& path, size_t bytes, bool block, bool envsub) {
  std::string out;
  out.reserve(bytes + 4096);
  if (envsub) out += "-- +vorrel ENVSUB ON\n";
  out += "-- +vorrel Up\n";
  if (block) out += "-- +vorrel StatementBegin\n";
  char line[160];
  for (uint64_t i = 0; out.size() < bytes; i++) {
    const int n =
        block ? snprintf(line, sizeof line,
                         "  INSERT INTO ${BENCH_SCHEMA}.items VALUES (%llu, 'item %llu');\n",
                         (unsigned long long)i, (unsigned long long)i * 7)
              : snprintf(line, sizeof line,
                         "INSERT INTO ${BENCH_SCHEMA}.items (id, name, qty) VALUES "
                         "(%llu, 'item %llu', %llu);\n",
                         (unsigned long long)i, (unsigned long long)i * 7,
                         (unsigned long long)(i % 1000));
    out.append(line, n);
  }
  if (block) out += "-- +vorrel StatementEnd\n";
  out += "\n-- +vorrel Down\nDROP TABLE ${BENCH_SCHEMA}.items;\n";
  FILE* f = fopen(path.c_str(), "w");
  if (!f || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0) {
    perror(path.c_str());
    exit(1);
  }
  return out.size();
}

Measure best(const std::vector<Measure>& ms) {
  Measure b = ms.front();
  for (const auto& m : ms) {
    if (m.seconds < b.seconds) {
      const long peak = std::max(b.peakKiB, m.peakKiB);
      b = m;
      b.peakKiB = peak;
    } else {
      b.peakKiB = std::max(b.peakKiB, m.peakKiB);
    }
    b.ok = b.ok && m.ok;
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 64;
  int reps = 5;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--mib")) mib = strtoul(argv[i + 1], nullptr, 10);
    if (!strcmp(argv[i], "--reps")) reps = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  if (dir.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sqlparser-bench.XXXXXX";
    if (!mkdtemp(pattern.data())) {
      perror("mkdtemp");
      return 1;
    }
    dir = pattern;
  }
  setenv("BENCH_SCHEMA", "bench", 1);

  struct File {
    const char* name;
    bool block, envsub;
    std::string path;
    size_t size;
  } files[] = {
      {"one-line statements", false, false, "", 0},
      {"one-line statements, ENVSUB ON", false, true, "", 0},
      {"one block", true, false, "", 0},
      {"one block, ENVSUB ON", true, true, "", 0},
  };
  for (auto& f : files) {
    f.path = dir + "/" + (f.block ? "block" : "lines") + (f.envsub ? "-envsub" : "") + ".sql";
    f.size = writeFile(f.path, mib << 20, f.block, f.envsub);
  }

  bool pass = true;
  printf("%-34s %-4s %10s %10s %8s %10s %10s %8s %8s\n", "file", "dir", "MiB/s", "count MiB/s",
         "ratio", "peak MiB", "limit MiB", "stmts", "buffers");
  for (const auto& f : files) {
    std::vector<Measure> counts;
    for (int i = 0; i < reps; i++) counts.push_back(lineCount(f.path));
    const Measure count = best(counts);
    for (const Direction d : {Direction::Up, Direction::Down}) {
      std::vector<Measure> parses;
      for (int i = 0; i < reps; i++) parses.push_back(parseFile(f.path, d));
      const Measure p = best(parses);
      const double fileMiB = static_cast<double>(f.size) / kMiB;
      const double speed = fileMiB / p.seconds;
      const double countSpeed = fileMiB / count.seconds;
      const double ratio = p.seconds / count.seconds;
      const double peak = static_cast<double>(p.peakKiB) / 1024.0;
      const double limit = 2 * fileMiB + 16;
      printf("%-34s %-4s %10.0f %10.0f %7.2fx %10.1f %10.1f %8llu %8llu\n", f.name,
             d == Direction::Up ? "up" : "down", speed, countSpeed, ratio, peak, limit,
             (unsigned long long)p.lines, (unsigned long long)p.buffers);
      const bool lineTarget = f.block || f.envsub || speed >= 400;
      if (!p.ok || !lineTarget || ratio > 8 || peak > limit || p.buffers > 2) pass = false;
    }
  }

  // Many files in one process: the idle buffers are taken again.
  const auto& small = files[0];
  const std::string smallPath = dir + "/small.sql";
  writeFile(smallPath, 4096, false, false);
  uint64_t before = 0, after = 0;
  for (int i = 0; i < 1000; i++) {
    const int fd = open(smallPath.c_str(), O_RDONLY);
    FdReader r(fd);
    if (!vorrel::sqlparser::ParseSQLMigration(r, i % 2 ? Direction::Up : Direction::Down, false)
             .ok()) {
      pass = false;
    }
    close(fd);
    if (i == 0) before = vorrel::sqlparser::bufferPool().Made();
  }
  after = vorrel::sqlparser::bufferPool().Made();
  printf(
      "1000 small files in one process: %llu scan buffers made after the first, %llu after "
      "the last\n",
      (unsigned long long)before, (unsigned long long)after);
  if (after != before) pass = false;
  (void)small;

  for (const auto& f : files) unlink(f.path.c_str());
  unlink(smallPath.c_str());
  rmdir(dir.c_str());
  printf("targets: %s\n", pass ? "met" : "MISSED");
  return pass ? 0 : 1;
}
