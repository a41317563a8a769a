#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "platform/sql/libpq.h"

namespace platform::sql::detail {
namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Waits until `fd` is ready for `events`, the Context ends or `limit`
// passes. The socket's revents when ready; 0 when the wait ended otherwise
// (ctx.Err() tells whether the Context did); -1 when poll itself failed.
int WaitSocket(const Context& ctx, int fd, short events,
               std::optional<PgConn::Clock::time_point> limit = std::nullopt) {
  pollfd fds[2] = {{fd, events, 0}, {ctx.WakeFd(), POLLIN, 0}};
  nfds_t n = fds[1].fd >= 0 ? 2 : 1;
  for (;;) {
    if (ctx.Err()) return 0;
    int timeout = ctx.PollTimeoutMs();
    if (limit) {
      auto now = PgConn::Clock::now();
      if (now >= *limit) return 0;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*limit - now).count();
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
    }
    int r = ::poll(fds, n, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r > 0 && fds[0].revents) return fds[0].revents;
  }
}

std::string Trimmed(const char* msg) {
  std::string s = msg ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// libpq's own messages may span lines (hints after a tab): one line.
std::string OneLine(const char* msg) {
  std::string s = Trimmed(msg);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      while (i + 1 < s.size() && (s[i + 1] == '\t' || s[i + 1] == ' ')) ++i;
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// "SEVERITY:  CODE: message" as libpq writes a server error in verbose mode.
bool ParseVerboseServerError(std::string_view line, std::string_view* severity,
                             std::string_view* code, std::string_view* message) {
  size_t sep = line.find(":  ");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view sev = line.substr(0, sep);
  if (sev.find(' ') != std::string_view::npos) return false;
  std::string_view rest = line.substr(sep + 3);
  if (rest.size() < 7 || rest.substr(5, 2) != ": ") return false;
  for (char c : rest.substr(0, 5))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  *severity = sev;
  *code = rest.substr(0, 5);
  *message = rest.substr(7);
  return true;
}

// An extra field line of a verbose server error ("DETAIL:  ...").
bool IsFieldLine(std::string_view line) {
  size_t sep = line.find(":  ");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (char c : line.substr(0, sep))
    if (c < 'A' || c > 'Z') return false;
  return true;
}

class PgRows final : public DriverRows {
 public:
  explicit PgRows(PgResult r)
      : r_(std::move(r)),
        rows_(r_ ? PQntuples(r_.get()) : 0),
        cols_(r_ ? PQnfields(r_.get()) : 0) {}
  int Columns() const override { return cols_; }
  std::string_view ColumnName(int c) const override {
    const char* n = PQfname(r_.get(), c);
    return n ? n : "";
  }
  bool Next() override {
    if (row_ + 1 >= rows_) {
      row_ = rows_;
      return false;
    }
    ++row_;
    return true;
  }
  std::optional<std::string_view> Text(int c) const override {
    if (PQgetisnull(r_.get(), row_, c)) return std::nullopt;
    return std::string_view(PQgetvalue(r_.get(), row_, c),
                            static_cast<size_t>(PQgetlength(r_.get(), row_, c)));
  }

 private:
  PgResult r_;
  int rows_;
  int cols_;
  int row_ = -1;
};

// The connect_timeout option (seconds; libpq raises 1 to 2), if any.
std::optional<std::chrono::seconds> ConnectTimeout(PGconn* c) {
  PQconninfoOption* opts = PQconninfo(c);
  std::optional<std::chrono::seconds> out;
  for (PQconninfoOption* o = opts; o && o->keyword; ++o) {
    if (std::strcmp(o->keyword, "connect_timeout") != 0 || !o->val) continue;
    int n = 0;
    std::string_view v = o->val;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && n > 0) out = std::chrono::seconds(n < 2 ? 2 : n);
  }
  PQconninfoFree(opts);
  return out;
}

}  // namespace

std::string FormatServerError(std::string_view severity, std::string_view message,
                              std::string_view sqlstate) {
  return Sprintf("%s: %s (SQLSTATE %s)", severity, message, sqlstate);
}

std::string DescribeConnectFailure(std::string_view msg, const Secrets& secrets) {
  std::string out;
  bool after_server_error = false;
  size_t pos = 0;
  while (pos < msg.size()) {
    size_t nl = msg.find('\n', pos);
    std::string_view line = msg.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? msg.size() : nl + 1;
    if (line.empty() || line[0] == '\t') continue;
    std::string where;
    std::string_view cause = line;
    constexpr std::string_view kAt = "connection to server at \"";
    constexpr std::string_view kSocket = "connection to server on socket \"";
    if (StartsWith(line, kAt)) {
      std::string_view rest = line.substr(kAt.size());
      size_t q = rest.find('"');
      std::string_view host = rest.substr(0, q), addr = host;
      rest = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
      if (StartsWith(rest, " (")) {
        size_t close = rest.find(')');
        addr = rest.substr(2, close == std::string_view::npos ? close : close - 2);
        rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
      }
      std::string_view port;
      if (StartsWith(rest, ", port ")) {
        rest = rest.substr(7);
        size_t sp = rest.find(' ');
        port = rest.substr(0, sp);
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp);
      }
      if (StartsWith(rest, " failed: ")) rest = rest.substr(9);
      where = Sprintf("%s:%s (%s)", secrets.Shown(addr), secrets.Shown(port), secrets.Shown(host));
      cause = rest;
    } else if (StartsWith(line, kSocket)) {
      std::string_view rest = line.substr(kSocket.size());
      size_t q = rest.find("\" failed: ");
      where = std::string(secrets.Shown(rest.substr(0, q)));
      cause = q == std::string_view::npos ? std::string_view() : rest.substr(q + 10);
    } else if (after_server_error && IsFieldLine(line)) {
      continue;  // LOCATION, DETAIL, ... of the error just read
    }
    std::string_view severity, code, message;
    std::string text;
    after_server_error = ParseVerboseServerError(cause, &severity, &code, &message);
    if (after_server_error)
      text = "server error: " + FormatServerError(severity, message, code);
    else
      text = std::string(cause);
    if (!out.empty()) out += "; ";
    out += where;
    if (!where.empty() && !text.empty()) out += ": ";
    out += text;
  }
  return out;
}

PgConn::PgConn(PGconn* conn, Secrets secrets)
    : conn_(conn), secrets_(std::move(secrets)), created_(Clock::now()) {}

PgConn::~PgConn() { Close(); }

Result<std::unique_ptr<PgConn>> PgConn::Connect(const Context& ctx, const std::string& url) {
  auto cs = ParseConnString(url);
  if (!cs.ok()) return cs.error();
  return Connect(ctx, cs.value());
}

namespace {

// One connection being opened on a thread of its own, so that the caller can
// leave at its deadline even while libpq blocks in name resolution (it
// resolves host names synchronously, in PQconnectStartParams and when it
// moves on to the next host).
struct ConnectJob {
  ConnectJob() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ConnectJob() {
    if (fd >= 0) ::close(fd);
  }
  const int fd;
  std::mutex mu;
  bool done = false;
  bool abandoned = false;
  Result<std::unique_ptr<PgConn>> result = New("connect: not finished");  // read once done
};

}  // namespace

Result<std::unique_ptr<PgConn>> PgConn::Connect(const Context& ctx, const ConnString& cs) {
  return cs.secrets.Redact(ConnectOffThread(ctx, cs));
}

Result<std::unique_ptr<PgConn>> PgConn::ConnectOffThread(const Context& ctx, const ConnString& cs) {
  if (Error e = ctx.Err()) return e;
  auto job = std::make_shared<ConnectJob>();
  if (job->fd < 0) return ConnectHere(ctx, cs);
  try {
    std::thread([job, ctx, cs] {
      auto r = ConnectHere(ctx, cs);
      std::lock_guard lock(job->mu);
      if (job->abandoned) return;  // r closes the connection
      job->result = std::move(r);
      job->done = true;
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(job->fd, &one, sizeof one);
    }).detach();
  } catch (...) {
    return ConnectHere(ctx, cs);
  }
  for (;;) {
    int r = WaitSocket(ctx, job->fd, POLLIN);
    std::lock_guard lock(job->mu);
    if (job->done) return std::move(job->result);
    if (r == 0) {
      job->abandoned = true;
      return ctx.Err();
    }
    if (r < 0) {  // poll itself failed: waiting on would spin
      job->abandoned = true;
      return Errorf("poll: %s", std::strerror(errno));
    }
  }
}

Result<std::unique_ptr<PgConn>> PgConn::ConnectHere(const Context& ctx, const ConnString& cs) {
  const char* keywords[] = {"dbname", nullptr};
  const char* values[] = {cs.conninfo.c_str(), nullptr};
  PGconn* c = PQconnectStartParams(keywords, values, 1);
  if (!c) return New("failed to connect: out of memory");
  auto failed = [&](std::string cause) -> Error {
    const char* user = PQuser(c);
    const char* db = PQdb(c);
    Error e = Errorf("failed to connect to `user=%s database=%s`: %s",
                     cs.secrets.Shown(user ? user : ""), cs.secrets.Shown(db ? db : ""), cause);
    PQfinish(c);
    return e;
  };
  if (PQstatus(c) == CONNECTION_BAD)
    return failed(DescribeConnectFailure(PQerrorMessage(c), cs.secrets));
  // Verbose fields put the SQLSTATE of a server's refusal into the message,
  // and of an error the server sends as it ends a session later on.
  PQsetErrorVerbosity(c, PQERRORS_VERBOSE);
  // The server's notices (NOTICE, WARNING) are not ours to print: libpq's
  // default would write them to standard error between the log lines.
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  std::optional<Clock::time_point> limit;
  if (auto t = ConnectTimeout(c)) limit = Clock::now() + *t;

  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED)
      return failed(DescribeConnectFailure(PQerrorMessage(c), cs.secrets));
    short events = st == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    int r = WaitSocket(ctx, PQsocket(c), events, limit);
    if (r == 0) {
      if (Error e = ctx.Err()) {
        PQfinish(c);
        return e;
      }
      // libpq has begun the entry of the address it waits for and left its
      // cause open ("connection to server at ... failed: "); the timeout is
      // that cause, as in libpq's own blocking connect.
      return failed(
          DescribeConnectFailure(std::string(PQerrorMessage(c)) + "timeout expired", cs.secrets));
    }
    if (r < 0) return failed(Sprintf("poll: %s", std::strerror(errno)));
    st = PQconnectPoll(c);
  }
  if (PQsetnonblocking(c, 1) != 0) return failed(OneLine(PQerrorMessage(c)));
  return std::unique_ptr<PgConn>(new PgConn(c, cs.secrets));
}

void PgConn::Close() {
  if (!conn_) return;
  // Non-blocking: the Terminate message goes out if the socket takes it at
  // once (an idle connection's always does); PQfinish never waits.
  PQfinish(conn_);
  conn_ = nullptr;
}

bool PgConn::Reusable() const {
  return conn_ && !broken_ && PQstatus(conn_) == CONNECTION_OK &&
         PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

Error PgConn::Broken(std::string_view what) {
  broken_ = true;
  if (!conn_) return Errorf("%s: connection is closed", what);
  return Errorf("%s: %s", what, OneLine(PQerrorMessage(conn_)));
}

Error PgConn::Interrupted(const Context& ctx, std::string_view what) {
  broken_ = true;
  if (PGcancel* cancel = PQgetCancel(conn_)) {
    // PQcancel blocks (it connects and writes); the caller must not wait.
    try {
      std::thread([cancel] {
        char buf[256];
        PQcancel(cancel, buf, sizeof buf);
        PQfreeCancel(cancel);
      }).detach();
    } catch (...) {
      PQfreeCancel(cancel);
    }
  }
  return Errorf("%s: %w", what, ctx.Err());
}

Error PgConn::ServerError(const PGresult* r) const {
  const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  if (code && *code) {
    const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY);
    const char* msg = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    return New(FormatServerError(sev ? sev : "ERROR", msg ? msg : "", code));
  }
  return New(OneLine(PQresultErrorMessage(r)));
}

Error PgConn::Send(const Context& ctx, std::string_view text, std::span<const Value> values,
                   bool single_rows) {
  if (!conn_ || broken_) return New("sql: connection is unusable");
  if (Error e = ctx.Err()) return e;
  // libpq takes the text as a C string: a NUL would end it there, and the
  // server would run what comes before it as if that were all.
  if (size_t at = text.find('\0'); at != std::string_view::npos)
    return Errorf("sql: the statement holds a NUL byte (at offset %d) and was not sent", at);
  text_.assign(text);
  int ok;
  if (values.size() == 0) {
    ok = PQsendQuery(conn_, text_.c_str());
  } else {
    const size_t n = values.size();
    std::vector<const char*> params(n);
    std::vector<std::array<char, 24>> numbers(n);
    size_t i = 0;
    for (const Value& v : values) {
      if (auto* p = std::get_if<int64_t>(&v.get())) {
        auto [end, ec] = std::to_chars(numbers[i].data(), numbers[i].data() + 23, *p);
        *end = '\0';
        params[i] = numbers[i].data();
      } else if (auto* b = std::get_if<bool>(&v.get())) {
        params[i] = *b ? "true" : "false";
      } else {
        const std::string& s = std::get<std::string>(v.get());
        if (s.find('\0') != std::string::npos)
          return Errorf("sql: value $%d holds a NUL byte, which a text cannot", i + 1);
        params[i] = s.c_str();
      }
      ++i;
    }
    ok = PQsendQueryParams(conn_, text_.c_str(), static_cast<int>(n), nullptr, params.data(),
                           nullptr, nullptr, 0);
  }
  if (!ok) return Broken("failed to send the query");
  // Must follow the send at once, before any result is read. It holds for
  // the whole query: every command of a simple query hands its rows over one
  // at a time. Should libpq refuse, the results come whole, as without it.
  if (single_rows) PQsetSingleRowMode(conn_);
  for (;;) {
    int f = PQflush(conn_);
    if (f == 0) return {};
    if (f < 0) return Broken("failed to send the query");
    int r = WaitSocket(ctx, PQsocket(conn_), POLLIN | POLLOUT);
    if (r == 0) return Interrupted(ctx, "failed to send the query");
    if (r < 0) return Broken("failed to send the query");
    if ((r & POLLIN) && !PQconsumeInput(conn_)) return Broken("failed to send the query");
  }
}

Error PgConn::AwaitResult(const Context& ctx) {
  while (PQisBusy(conn_)) {
    int r = WaitSocket(ctx, PQsocket(conn_), POLLIN);
    if (r == 0) return Interrupted(ctx, "failed to read the server's answer");
    if (r < 0) return Broken("failed to read the server's answer");
    if (!PQconsumeInput(conn_)) return LostWhileReading();
  }
  return {};
}

Error PgConn::LostWhileReading() {
  // A server that ends a session (an administrator's terminate, a shutdown)
  // sends its error before it closes the socket; libpq keeps it at the head
  // of its message. Report that error in the server's own form.
  std::string_view msg = conn_ ? PQerrorMessage(conn_) : "";
  std::string_view first = msg.substr(0, msg.find('\n'));
  std::string_view severity, code, message;
  if (ParseVerboseServerError(first, &severity, &code, &message)) {
    broken_ = true;
    return New(FormatServerError(severity, message, code));
  }
  return Broken("failed to read the server's answer");
}

Error PgConn::Run(const Context& ctx, std::string_view text, std::span<const Value> values,
                  PgResult* keep) {
  // Rows that nobody keeps are read one by one and dropped as they come, so
  // a statement returning millions of them runs in flat memory.
  if (Error e = Send(ctx, text, values, keep == nullptr)) return e;
  Error first;
  for (;;) {
    if (Error e = AwaitResult(ctx)) return e;
    PgResult r(PQgetResult(conn_));
    if (!r) break;
    switch (PQresultStatus(r.get())) {
      case PGRES_SINGLE_TUPLE:
        break;  // one row of a result nobody reads; the command's tag comes after the last
      case PGRES_TUPLES_OK:
        last_tag_ = PQcmdStatus(r.get());
        if (keep) *keep = std::move(r);
        break;
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        last_tag_ = PQcmdStatus(r.get());
        break;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        // Nothing here feeds or reads a copy; the connection cannot go on.
        broken_ = true;
        return first ? first : New("sql: COPY is not supported");
      default:
        if (!first) first = ServerError(r.get());
        break;
    }
  }
  if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
  return first;
}

Error PgConn::Exec(const Context& ctx, std::string_view text, std::span<const Value> values) {
  return secrets_.Redact(Run(ctx, text, values, nullptr));
}

Result<std::unique_ptr<DriverRows>> PgConn::Query(const Context& ctx, std::string_view text,
                                                  std::span<const Value> values) {
  PgResult rows;
  if (Error e = secrets_.Redact(Run(ctx, text, values, &rows))) return e;
  return std::unique_ptr<DriverRows>(new PgRows(std::move(rows)));
}

}  // namespace platform::sql::detail
