#include "internal/logger/logger.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/stacktrace/stacktrace.h"
#include "platform/text/utf8.h"

namespace ambrel::logger {
namespace {

// Must stay a power of two: Sampled picks the slot by masking with this value minus one.
constexpr int kCountersPerLevel = 4096;
constexpr int64_t kSecondNs = 1000000000;
// With these two values, entries 1 to 100 of a window pass, then 200, 300 and so on.
constexpr uint64_t kFirst = 100;
constexpr uint64_t kThereafter = 100;

// One sampling counter: the count within the window that ends at reset_at.
struct Counter {
  // Zero lies before any present-day time, so the first entry opens a window.
  std::atomic<int64_t> reset_at{0};
  std::atomic<uint64_t> count{0};

  // The number of this entry within its window.
  uint64_t Next(int64_t now) {
    // Relaxed order is enough, as no other data is published through these counters.
    int64_t reset = reset_at.load(std::memory_order_relaxed);
    if (reset > now) return count.fetch_add(1, std::memory_order_relaxed) + 1;
    count.store(1, std::memory_order_relaxed);
    // Of several threads that find the window expired, one exchange succeeds and that thread's
    // entry is number 1.
    if (!reset_at.compare_exchange_strong(reset, now + kSecondNs, std::memory_order_relaxed)) {
      // Another thread opened the window at the same moment; count on in it.
      return count.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    return 1;
  }
};

int64_t RealTimeNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kSecondNs + ts.tv_nsec;
}

// The lock of descriptor `fd`: one of 64, chosen by the descriptor's number.
std::mutex& StreamLock(int fd) {
  // Static, so loggers that write to the same descriptor share its lock. Descriptors 2 and 66
  // share one too, which costs only waiting.
  static std::mutex locks[64];
  return locks[static_cast<unsigned>(fd) % 64];
}

// A write may take only part of the bytes, so the loop goes on from where it stopped. An
// interrupted call is repeated; any other error drops the rest of the entry, as a logger has
// nowhere to report it.
void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

platform::Error SyncFd(int fd) {
  if (::fsync(fd) == 0) return {};
  // Saved at once, because building the strings below may change errno.
  const int err = errno;
  std::string name = fd == STDERR_FILENO ? "/dev/stderr" : "fd " + std::to_string(fd);
  return platform::Error::Make("sync " + name + ": " + std::strerror(err));
}

// Whether a caller text holds a byte that JSON must escape.
bool NeedsEscaping(std::string_view s) {
  // Read as unsigned, so that bytes from 0x80 up do not turn negative and pass for control
  // characters.
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return true;
  }
  return false;
}

bool IsText(const platform::fmt::Arg& a) { return a.kind() == platform::fmt::Arg::Kind::kText; }

void AppendPlain(std::string& out, const platform::fmt::Arg& a) {
  if (IsText(a)) {
    out += a.Text();
    return;
  }
  platform::fmt::AppendFormat(out, "%v", std::span<const platform::fmt::Arg>(&a, 1));
}

constexpr std::string_view kLevelTexts[kLevelCount] = {"debug",  "info",  "warn", "error",
                                                       "dpanic", "panic", "fatal"};
constexpr std::string_view kLevelCapitalTexts[kLevelCount] = {"DEBUG",  "INFO",  "WARN", "ERROR",
                                                              "DPANIC", "PANIC", "FATAL"};

// Reused per thread, so writing an entry allocates nothing once they have
// grown to the size of the entries.
struct Buffers {
  std::string message;
  std::string line;
};

Buffers& ThreadBuffers() {
  thread_local Buffers b;
  return b;
}

// Writes the last two digits with a leading zero: 7 gives "07". `v` must not be negative.
void AppendTwo(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

struct ServiceLogger::Core {
  bool production = false;
  Level stack_level = Level::kWarn;
  int fd = STDERR_FILENO;
  int64_t (*now_ns)() = RealTimeNs;
  // Production only: the sampling counters, per level.
  std::unique_ptr<Counter[]> counters;

  // Repeats are recognised by level and the hash of the finished message, so one format with
  // different values usually counts separately. Messages that fall into the same slot share a
  // count. Level index 1 with slot 5 uses counter 4096 + 5 = 4101. Call it only in production,
  // where the counters exist.
  bool Sampled(Level level, std::string_view message, int64_t now) const {
    const uint32_t slot = detail::Fnv1a32(message) & (kCountersPerLevel - 1);
    Counter& c = counters[static_cast<int>(level) * kCountersPerLevel + slot];
    const uint64_t n = c.Next(now);
    return n <= kFirst || (n - kFirst) % kThereafter == 0;
  }
};

std::string_view LevelText(Level level) { return kLevelTexts[static_cast<int>(level)]; }
std::string_view LevelCapitalText(Level level) {
  return kLevelCapitalTexts[static_cast<int>(level)];
}

namespace detail {

// Without values the format is copied as it stands, so a "%" in it is not interpreted. With an
// empty format the values are joined, with a blank only between two neighbours that are both not
// text: 1, 2, "a", 3 gives "1 2a3".
void AppendMessage(std::string& out, std::string_view format,
                   std::span<const platform::fmt::Arg> values) {
  if (values.empty()) {
    out += format;
    return;
  }
  if (!format.empty()) {
    platform::fmt::AppendFormat(out, format, values);
    return;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0 && !IsText(values[i - 1]) && !IsText(values[i])) out += ' ';
    AppendPlain(out, values[i]);
  }
}

void AppendCaller(std::string& out, Site site) {
  std::string_view path = site.file ? site.file : "";
  size_t last = path.rfind('/');
  // Keeps the last directory and the file name: "/src/db/up.cpp" becomes "db/up.cpp". The test for
  // `last > 0` prevents `last - 1` from wrapping around when the only slash comes first.
  if (last != std::string_view::npos && last > 0) {
    size_t before = path.rfind('/', last - 1);
    if (before != std::string_view::npos) path.remove_prefix(before + 1);
  }
  out += path;
  out += ':';
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, site.line);
  out.append(buf, r.ptr);
}

void AppendJsonEscaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Runs of bytes that need nothing are copied at once.
    size_t start = i;
    while (i < n && p[i] >= 0x20 && p[i] < 0x80 && p[i] != '"' && p[i] != '\\') ++i;
    out.append(text.data() + start, i - start);
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
      }
      ++i;
      continue;
    }
    const platform::text::DecodedCodePoint d = platform::text::DecodeUtf8(text, i);
    if (!d.valid()) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    out.append(text.data() + i, d.width);
    i += d.width;
  }
}

void AppendEpochSeconds(std::string& out, int64_t ns) {
  const double seconds = static_cast<double>(ns) / 1e9;
  char buf[400];  // fixed notation of any double fits
  // Without a precision, to_chars writes the shortest digits that read back as the same double:
  // 1500000000 ns gives "1.5".
  auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void AppendLocalIsoTime(std::string& out, int64_t ns) {
  int64_t secs = ns / kSecondNs;
  int64_t frac = ns % kSecondNs;
  // Division rounds toward zero, so times before the epoch need a borrow: -1 ns becomes second -1
  // with 999999999 ns.
  if (frac < 0) {
    frac += kSecondNs;
    --secs;
  }
  // The broken-down time of the last second seen, per thread: the zone rules
  // are read once per second, not once per entry.
  struct Cache {
    // No nanosecond count divided by a billion reaches this value, so the first call on a thread
    // fills the cache.
    int64_t secs = INT64_MIN;
    char text[40];
    size_t len = 0;
    char zone[8];
    size_t zone_len = 0;
  };
  thread_local Cache cache;
  if (cache.secs != secs) {
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::to_chars_result r = std::to_chars(cache.text, cache.text + 12, tm.tm_year + 1900);
    size_t len = static_cast<size_t>(r.ptr - cache.text);
    auto two = [&](char sep, int v) {
      cache.text[len++] = sep;
      cache.text[len++] = static_cast<char>('0' + v / 10 % 10);
      cache.text[len++] = static_cast<char>('0' + v % 10);
    };
    two('-', tm.tm_mon + 1);
    two('-', tm.tm_mday);
    two('T', tm.tm_hour);
    two(':', tm.tm_min);
    two(':', tm.tm_sec);
    cache.len = len;
    long off = tm.tm_gmtoff;
    if (off == 0) {
      cache.zone[0] = 'Z';
      cache.zone_len = 1;
    } else {
      cache.zone[0] = off < 0 ? '-' : '+';
      // The sign is already written, and the digits need a positive number: -12600 seconds gives 3
      // hours and 30 minutes, "-0330".
      if (off < 0) off = -off;
      const int hours = static_cast<int>(off / 3600);
      const int minutes = static_cast<int>(off % 3600 / 60);
      cache.zone[1] = static_cast<char>('0' + hours / 10 % 10);
      cache.zone[2] = static_cast<char>('0' + hours % 10);
      cache.zone[3] = static_cast<char>('0' + minutes / 10);
      cache.zone[4] = static_cast<char>('0' + minutes % 10);
      cache.zone_len = 5;
    }
    cache.secs = secs;
  }
  out.append(cache.text, cache.len);
  out += '.';
  // Cut off, not rounded, so the fraction never carries into the cached second: 45999999 ns gives
  // ".045".
  const int ms = static_cast<int>(frac / 1000000);
  out += static_cast<char>('0' + ms / 100);
  AppendTwo(out, ms % 100);
  out.append(cache.zone, cache.zone_len);
}

uint32_t Fnv1a32(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    // Xor comes before the multiplication, as FNV-1a defines it; the product wraps modulo 2^32,
    // which is well defined for unsigned values.
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace detail

bool ServiceLogger::Production() const { return core_->production; }

void ServiceLogger::Write(Level level, Site site, std::string_view format,
                          std::span<const platform::fmt::Arg> values) const {
  const Core& core = *core_;
  // One reading serves both the sampling window and the printed time.
  const int64_t now = core.now_ns();
  Buffers& b = ThreadBuffers();
  b.message.clear();
  detail::AppendMessage(b.message, format, values);

  // The message has to be complete by now, since its text selects the counter.
  if (core.production && !core.Sampled(level, b.message, now)) {
    if (level == Level::kFatal) _exit(1);
    return;
  }

  std::string trace;
  // Taken after sampling, so a dropped entry does not pay for a stack walk, and before the lock,
  // so other threads do not wait for it.
  if (level >= core.stack_level) trace = platform::stacktrace::Current(2);

  std::string& line = b.line;
  line.clear();
  if (core.production) {
    line += "{\"level\":\"";
    line += LevelText(level);
    line += "\",\"ts\":";
    detail::AppendEpochSeconds(line, now);
    line += ",\"caller\":\"";
    // The caller is appended straight into the line and checked there, which avoids a temporary
    // string for ordinary paths.
    const size_t caller_at = line.size();
    detail::AppendCaller(line, site);
    if (NeedsEscaping(std::string_view(line).substr(caller_at))) {
      // Rare: a path that needs escaping.
      std::string caller = line.substr(caller_at);
      line.resize(caller_at);
      detail::AppendJsonEscaped(line, caller);
    }
    line += "\",\"msg\":\"";
    detail::AppendJsonEscaped(line, b.message);
    line += '"';
    if (!trace.empty()) {
      line += ",\"stacktrace\":\"";
      detail::AppendJsonEscaped(line, trace);
      line += '"';
    }
    line += "}\n";
  } else {
    detail::AppendLocalIsoTime(line, now);
    line += '\t';
    line += LevelCapitalText(level);
    line += '\t';
    detail::AppendCaller(line, site);
    line += '\t';
    line += b.message;
    if (!trace.empty()) {
      line += '\n';
      line += trace;
    }
    line += '\n';
  }

  std::mutex& mu = StreamLock(core.fd);
  if (level == Level::kFatal) {
    mu.lock();  // held until the process ends: nothing is written after this entry
    WriteAll(core.fd, line.data(), line.size());
    SyncFd(core.fd).IgnoreError();  // the process ends either way
    // Ends the process without running destructors or exit handlers, which could otherwise log and
    // block on the lock held here.
    _exit(1);
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    WriteAll(core.fd, line.data(), line.size());
  }
  // A terminal or a pipe cannot be synced; the entry is written all the same.
  if (level > Level::kError) SyncFd(core.fd).IgnoreError();
}

void ServiceLogger::Logf(Level level, Fmt format,
                         std::span<const platform::fmt::Arg> values) const {
  // A fatal call passes even when its level is disabled, because the caller relies on it not
  // returning.
  if (!Enabled(level) && level != Level::kFatal) return;
  Write(level, format.site, format.text, values);
  if (level == Level::kFatal) _exit(1);
  // With a statement after it, the call to Write cannot become a tail call, so this function's
  // frame is still on the stack when the trace is taken.
  asm volatile("" ::: "memory");
}

void ServiceLogger::Log(Level level, Site site, std::span<const platform::fmt::Arg> values) const {
  if (!Enabled(level) && level != Level::kFatal) return;
  // The empty format makes AppendMessage join the values instead of formatting them.
  Write(level, site, std::string_view(), values);
  if (level == Level::kFatal) _exit(1);
  asm volatile("" ::: "memory");
}

platform::Error ServiceLogger::Sync() const { return SyncFd(core_->fd); }

ServiceLogger New(std::string_view env, const Output& out) {
  auto core = std::make_shared<ServiceLogger::Core>();
  // An exact comparison: "Production" or "production " selects the development form.
  core->production = env == "production";
  core->stack_level = core->production ? Level::kError : Level::kWarn;
  core->fd = out.fd;
  if (out.now_ns != nullptr) core->now_ns = out.now_ns;
  if (core->production) {
    // Value-initialised, so every window starts expired. Development has no counters, and Write
    // does not call Sampled there.
    core->counters = std::make_unique<Counter[]>(size_t{kLevelCount} * kCountersPerLevel);
  }
  const Level min = core->production ? Level::kInfo : Level::kDebug;
  return ServiceLogger(std::move(core), min);
}

}  // namespace ambrel::logger
