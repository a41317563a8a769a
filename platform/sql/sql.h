// The generic SQL interface: a handle on a database that opens connections
// through a registered driver, hands out transactions and runs statements.
//
//   auto db = DatabaseHandle::Open("libpq", url);      // sends nothing
//   Error err = db.value()->Exec(ctx, "create table t (x int)");
//   err = db.value()->Exec(ctx, "insert into t values ($1)", {Value(int64_t{5})});
//   std::vector<Value> values = ...;                    // built at run time
//   err = db.value()->Exec(ctx, "insert into t values ($1), ($2)", values);
//   auto rows = db.value()->Query(ctx, "select x, true from t");
//   while (rows.value()->Next()) rows.value()->Scan({&x, &flag});
//
// A text executed without values is sent unchanged as one simple query and may
// hold several commands. Values are bound to $1, $2, ... and never spliced into
// the text; the callee reads them during the call and keeps none. A text or a
// text value holding a NUL byte is refused before anything is sent. Exec drops
// the rows that its commands return as they arrive, so its memory does not
// grow with them; Query keeps the last result that has rows. Every call
// honours its Context (deadline and cancel).
//
// Thread-safety: a DatabaseHandle may be used from several threads; a
// Transaction and a Rows cursor by one thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace platform::sql {

// The name under which the libpq driver is registered with the handle.
inline constexpr std::string_view kPostgresDriverName = "libpq";

// A value bound to a positional parameter.
class Value {
 public:
  explicit Value(int64_t v) : v_(v) {}
  explicit Value(bool v) : v_(v) {}
  explicit Value(std::string v) : v_(std::move(v)) {}
  const std::variant<int64_t, bool, std::string>& get() const { return v_; }

 private:
  std::variant<int64_t, bool, std::string> v_;
};

// Where Scan puts one column.
using ScanTarget = std::variant<int64_t*, bool*, std::string*>;

class Rows {
 public:
  virtual ~Rows() = default;
  // Moves to the next row (the first on the first call); false at the end or
  // when reading failed (see Err).
  virtual bool Next() = 0;
  // Copies the current row's columns, in select-list order, into `targets`.
  // Fails when the counts differ or a value (NULL included) does not convert.
  virtual Error Scan(std::initializer_list<ScanTarget> targets) = 0;
  // The error that ended the iteration; empty after a normal end.
  virtual Error Err() = 0;
  // Releases the cursor and its connection; safe to call more than once.
  virtual Error Close() = 0;
};

// What a handle and a transaction both do: run statements and queries.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual Error Exec(const Context& ctx, std::string_view text,
                     std::span<const Value> values = {}) = 0;
  virtual Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view text,
                                              std::span<const Value> values = {}) = 0;
  // The same with the values written out at the call: {Value(a), Value(b)}.
  // An implementation overrides the span forms; `using Base::Exec` keeps
  // these visible on it.
  Error Exec(const Context& ctx, std::string_view text, std::initializer_list<Value> values) {
    return Exec(ctx, text, std::span<const Value>(values.begin(), values.size()));
  }
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view text,
                                      std::initializer_list<Value> values) {
    return Query(ctx, text, std::span<const Value>(values.begin(), values.size()));
  }
};

class Transaction : public Executor {
 public:
  // A transaction dropped while still open is rolled back.
  ~Transaction() override = default;
  virtual Error Commit() = 0;
  virtual Error Rollback() = 0;
};

class DatabaseHandle : public Executor {
 public:
  // A handle through the driver registered as `driver`. Sends nothing and
  // does not read `url`; every connection opened later reads it anew.
  static Result<std::shared_ptr<DatabaseHandle>> Open(std::string_view driver, std::string url);

  // A transaction with default options on one connection.
  virtual Result<std::unique_ptr<Transaction>> BeginTx(const Context& ctx) = 0;
  // Closes the idle connections; later calls fail.
  virtual Error Close() = 0;
};

}  // namespace platform::sql
