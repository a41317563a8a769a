// The PostgreSQL driver over libpq, and the connection that both the generic
// SQL handle and the connection pool use.
//
// All I/O is asynchronous (non-blocking socket, poll(2) on it and on the
// Context's wake descriptor), so every call returns by its Context's deadline.
// A statement interrupted by the deadline or a cancel is cancelled on the
// server from a detached thread, and its connection is discarded.
//
// Server errors read "SEVERITY: message (SQLSTATE code)". libpq 15 keeps no
// result for an error that the server sends while a connection is being
// opened (a wrong password, an unknown database), only its message; the
// connection attempt therefore runs with verbose error fields, whose message
// carries the SQLSTATE ("FATAL:  28P01: password authentication failed ..."),
// and that message is read back into the same form.
//
// Thread-safety: a PgConn is used by one thread at a time.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/sql/connstring.h"
#include "platform/sql/driver.h"
#include "platform/sql/sql.h"

namespace platform::sql {
namespace detail {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

class PgConn final : public DriverConn {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens a connection. While it is being opened, the Context's own error is
  // returned unchanged ("context deadline exceeded", "context canceled").
  // Connect, Exec and Query are where errors leave the connection: each
  // passes its error through the ConnString's Secrets::Redact.
  static Result<std::unique_ptr<PgConn>> Connect(const Context& ctx, const ConnString& cs);
  // Parses `url` and connects; the handle's driver path.
  static Result<std::unique_ptr<PgConn>> Connect(const Context& ctx, const std::string& url);

  ~PgConn() override;
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  Error Exec(const Context& ctx, std::string_view text, std::span<const Value> values) override;
  Result<std::unique_ptr<DriverRows>> Query(const Context& ctx, std::string_view text,
                                            std::span<const Value> values) override;
  bool Reusable() const override;
  void Close() override;

  std::string_view LastCommandTag() const override { return last_tag_; }
  Clock::time_point created() const override { return created_; }

 private:
  PgConn(PGconn* conn, Secrets secrets);
  // Connect's work, on a thread of its own when one can be started; its
  // errors are not yet redacted.
  static Result<std::unique_ptr<PgConn>> ConnectOffThread(const Context& ctx, const ConnString& cs);
  // The same on the calling thread.
  static Result<std::unique_ptr<PgConn>> ConnectHere(const Context& ctx, const ConnString& cs);

  // Sends the text (with values bound when there are any) and reads every
  // result. The first error wins, not yet redacted; `keep` receives the last
  // result that has rows when not null. Without `keep`, rows are read in
  // single-row mode and dropped one by one.
  Error Run(const Context& ctx, std::string_view text, std::span<const Value> values,
            PgResult* keep);
  // Refuses a text or a bound value holding a NUL byte before sending
  // anything. `single_rows` puts the query into libpq's single-row mode.
  Error Send(const Context& ctx, std::string_view text, std::span<const Value> values,
             bool single_rows);
  // Waits until a whole result can be read.
  Error AwaitResult(const Context& ctx);
  // After the deadline or a cancel: asks the server to stop, gives up the
  // connection and returns `what: <context error>`.
  Error Interrupted(const Context& ctx, std::string_view what);
  Error Broken(std::string_view what);
  // The connection was lost while an answer was awaited.
  Error LostWhileReading();
  Error ServerError(const PGresult* r) const;

  PGconn* conn_;
  Secrets secrets_;
  Clock::time_point created_;
  bool broken_ = false;
  std::string last_tag_;
  std::string text_;  // NUL-terminated copy of the text being sent
};

// "SEVERITY: message (SQLSTATE code)" from the fields of a server error.
std::string FormatServerError(std::string_view severity, std::string_view message,
                              std::string_view sqlstate);

// The causes of a failed connection attempt, one per address tried, from
// libpq's message (written with verbose error fields), joined by "; ". Each
// address is written as `Secrets::Shown` shows its parts.
std::string DescribeConnectFailure(std::string_view libpq_message, const Secrets& secrets);

}  // namespace detail
}  // namespace platform::sql
