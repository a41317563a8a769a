/*
 * Keeps a process-wide map of named drivers and implements the handle, transactions and row
 * cursors on top of whichever driver a caller opens. A statement run on the handle borrows a
 * connection for one call and then gives it back, to be kept idle or closed. A transaction holds
 * one connection from "begin" until it ends, and shares ownership of the handle so that there is
 * somewhere to return it. Idle connections and the closed flag share one mutex, which is not held
 * while connecting, running a statement or closing a connection.
 */
#include "platform/sql/sql.h"

#include <charconv>
#include <map>
#include <utility>

#include "platform/base/mutex.h"
#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "platform/sql/driver.h"
#include "platform/sql/idle.h"
#include "platform/sql/registry.h"

namespace platform::sql {
namespace {

struct Registry {
  Mutex mu;
  // std::less<> lets Open look a name up by string_view without building a string.
  std::map<std::string, std::shared_ptr<Driver>, std::less<>> drivers GUARDED_BY(mu);
};

// Built on first use, so a static initialiser in another source file can register a driver
// whatever the initialisation order.
Registry& Drivers() {
  static Registry* r = new Registry;  // never destroyed: drivers outlive static teardown
  return *r;
}

const Error& ErrTxDone() {
  static const Error e = New("sql: transaction has already been committed or rolled back");
  return e;
}

const Error& ErrHandleClosed() {
  static const Error e = New("sql: database is closed");
  return e;
}

// How long a dropped transaction's rollback may take.
constexpr auto kRollbackBound = std::chrono::seconds(5);

class GenericHandle;

// Reads a result set that the driver already holds in full; the connection
// went back to the handle when the cursor was made.
class GenericRows final : public Rows {
 public:
  explicit GenericRows(std::unique_ptr<DriverRows> rows) : rows_(std::move(rows)) {}

  bool Next() override {
    if (!rows_) return false;
    on_row_ = rows_->Next();
    return on_row_;
  }

  // Targets are filled from left to right and the first failure stops the scan: if column 1 does
  // not convert, the target of column 0 has already been written.
  Error Scan(std::initializer_list<ScanTarget> targets) override {
    if (!rows_) return New("sql: Rows are closed");
    if (!on_row_) return New("sql: Scan called without calling Next");
    const int columns = rows_->Columns();
    if (static_cast<int>(targets.size()) != columns)
      return Errorf("sql: expected %d destination arguments in Scan, not %d", columns,
                    targets.size());
    int i = 0;
    for (const ScanTarget& t : targets) {
      if (Error e = ScanOne(i, t)) return e;
      ++i;
    }
    return {};
  }

  // The rows are already in memory, so iteration has no read that can fail; a failed statement is
  // reported by Query instead.
  Error Err() override { return {}; }

  Error Close() override {
    rows_.reset();
    on_row_ = false;
    return {};
  }

 private:
  Error ScanOne(int column, const ScanTarget& target) {
    std::optional<std::string_view> v = rows_->Text(column);
    const char* kind = std::holds_alternative<int64_t*>(target) ? "int64"
                       : std::holds_alternative<bool*>(target)  ? "bool"
                                                                : "string";
    // NULL is refused for string targets too, so it cannot be mistaken for an empty string.
    if (!v)
      return Errorf("sql: Scan error on column index %d, name %q: cannot scan NULL into %s", column,
                    rows_->ColumnName(column), kind);
    if (auto* p = std::get_if<int64_t*>(&target)) {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
      // The whole text must be consumed: "12" gives 12, while "12.5" stops at the point and
      // "9223372036854775808" is out of range. Both end in the conversion error below, with the
      // target left untouched.
      if (ec == std::errc() && end == v->data() + v->size() && !v->empty()) {
        **p = n;
        return {};
      }
    } else if (auto* b = std::get_if<bool*>(&target)) {
      if (*v == "t" || *v == "true") {
        **b = true;
        return {};
      }
      if (*v == "f" || *v == "false") {
        **b = false;
        return {};
      }
    } else {
      std::get<std::string*>(target)->assign(*v);
      return {};
    }
    return Errorf("sql: Scan error on column index %d, name %q: cannot convert %q into %s", column,
                  rows_->ColumnName(column), *v, kind);
  }

  std::unique_ptr<DriverRows> rows_;
  bool on_row_ = false;
};

// Must be owned by a shared_ptr, as Open arranges, because BeginTx calls shared_from_this.
class GenericHandle final : public DatabaseHandle,
                            public std::enable_shared_from_this<GenericHandle> {
 public:
  GenericHandle(std::shared_ptr<Driver> driver, std::string url)
      : driver_(std::move(driver)), url_(std::move(url)) {}

  ~GenericHandle() override { Close().IgnoreError(); }  // a destructor has no one to tell

  Result<std::unique_ptr<DriverConn>> Acquire(const Context& ctx) EXCLUDES(mu_) {
    {
      MutexLock lock(&mu_);
      if (closed_) return ErrHandleClosed();
      if (auto c = idle_.Take()) return c;
    }
    // Connecting happens outside the lock, so a slow server does not hold up other threads. If the
    // handle is closed meanwhile, Release sees closed_ and closes this connection when it comes
    // back.
    return driver_->Connect(ctx, url_);
  }

  // Keeps a reusable connection for the next caller; closes any other.
  void Release(std::unique_ptr<DriverConn> conn) EXCLUDES(mu_) {
    if (!conn) return;
    if (conn->Reusable()) {
      const auto now = IdleConnections::Clock::now();
      MutexLock lock(&mu_);
      // Checked under the same lock as Put: otherwise a connection could enter the idle list after
      // Close had emptied it.
      if (!closed_) {
        idle_.Put(std::move(conn), now);
        return;
      }
    }
    conn->Close();
  }

  Error Exec(const Context& ctx, std::string_view text, std::span<const Value> values) override {
    auto conn = Acquire(ctx);
    if (!conn.ok()) return conn.error();
    Error e = conn.value()->Exec(ctx, text, values);
    // Given back after a failure as well; Reusable decides whether it is kept.
    Release(std::move(conn).value());
    return e;
  }

  Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view text,
                                      std::span<const Value> values) override {
    auto conn = Acquire(ctx);
    if (!conn.ok()) return conn.error();
    auto rows = conn.value()->Query(ctx, text, values);
    Release(std::move(conn).value());
    if (!rows.ok()) return rows.error();
    return std::unique_ptr<Rows>(new GenericRows(std::move(rows).value()));
  }

  Result<std::unique_ptr<Transaction>> BeginTx(const Context& ctx) override;

  // Connections on loan are not touched here; Release closes them on return. A second call finds
  // an empty list.
  Error Close() override EXCLUDES(mu_) {
    IdleConnections idle;
    {
      MutexLock lock(&mu_);
      closed_ = true;
      // Moved out under the lock and closed after it, so other threads do not wait while
      // connections shut down.
      idle = std::exchange(idle_, IdleConnections());
    }
    idle.CloseAll();
    return {};
  }

 private:
  std::shared_ptr<Driver> driver_;
  const std::string url_;
  Mutex mu_;
  IdleConnections idle_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// A non-null conn_ means the transaction is still open.
class GenericTx final : public Transaction {
 public:
  GenericTx(std::shared_ptr<GenericHandle> handle, std::unique_ptr<DriverConn> conn)
      : handle_(std::move(handle)), conn_(std::move(conn)) {}

  ~GenericTx() override {
    if (conn_) {
      auto [ctx, cancel] = WithTimeout(Context::Background(), kRollbackBound);
      // An abandoned transaction: no one is left to hear how its rollback went.
      End(ctx, "rollback").IgnoreError();
      cancel();
    }
  }

  Error Exec(const Context& ctx, std::string_view text, std::span<const Value> values) override {
    if (!conn_) return ErrTxDone();
    return conn_->Exec(ctx, text, values);
  }

  Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view text,
                                      std::span<const Value> values) override {
    if (!conn_) return ErrTxDone();
    auto rows = conn_->Query(ctx, text, values);
    if (!rows.ok()) return rows.error();
    return std::unique_ptr<Rows>(new GenericRows(std::move(rows).value()));
  }

  Error Commit() override {
    if (!conn_) return ErrTxDone();
    return End(Context::Background(), "commit");
  }

  Error Rollback() override {
    if (!conn_) return ErrTxDone();
    return End(Context::Background(), "rollback");
  }

 private:
  // Ends the transaction whatever the outcome: moving conn_ out leaves it null, so later calls get
  // ErrTxDone and the destructor does nothing. A failed commit therefore cannot be retried. The
  // command tag has to be read before the connection is given away.
  Error End(const Context& ctx, std::string_view command) {
    Error e = conn_->Exec(ctx, command, {});
    // A commit of a transaction that a failed statement aborted is answered
    // with ROLLBACK and no error: that is a failure all the same.
    if (!e && command == "commit" && conn_->LastCommandTag() == "ROLLBACK")
      e = New("sql: commit unexpectedly resulted in rollback");
    handle_->Release(std::move(conn_));
    return e;
  }

  std::shared_ptr<GenericHandle> handle_;
  std::unique_ptr<DriverConn> conn_;
};

Result<std::unique_ptr<Transaction>> GenericHandle::BeginTx(const Context& ctx) {
  auto conn = Acquire(ctx);
  if (!conn.ok()) return conn.error();
  // No transaction object exists yet, so the connection must be released here if "begin" fails.
  if (Error e = conn.value()->Exec(ctx, "begin", {})) {
    Release(std::move(conn).value());
    return e;
  }
  return std::unique_ptr<Transaction>(new GenericTx(shared_from_this(), std::move(conn).value()));
}

}  // namespace

Error RegisterDriver(std::string_view name, std::shared_ptr<Driver> driver) {
  if (name.empty()) return New("sql: RegisterDriver with an empty name");
  if (!driver) return New("sql: RegisterDriver with a null driver");
  Registry& r = Drivers();
  MutexLock lock(&r.mu);
  // emplace does not replace an entry, so the first driver registered under a name stays.
  if (!r.drivers.emplace(std::string(name), std::move(driver)).second)
    return Errorf("sql: RegisterDriver called twice for driver %s", name);
  return {};
}

Result<std::shared_ptr<DatabaseHandle>> DatabaseHandle::Open(std::string_view driver,
                                                             std::string url) {
  // Must run before the lock below, since registration takes the same mutex.
  static const bool builtins = detail::LibpqDriverRegistered();
  (void)builtins;
  std::shared_ptr<Driver> d;
  {
    Registry& r = Drivers();
    MutexLock lock(&r.mu);
    auto it = r.drivers.find(driver);
    if (it == r.drivers.end()) return Errorf("sql: unknown driver %q", driver);
    d = it->second;
  }
  // The url is not checked here, so a bad one first shows when a statement or BeginTx has to
  // connect.
  return std::shared_ptr<DatabaseHandle>(std::make_shared<GenericHandle>(d, std::move(url)));
}

}  // namespace platform::sql
