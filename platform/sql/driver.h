// What a driver gives the generic SQL handle: connections that run
// statements and result sets that the handle's row cursor reads.
//
// Thread-safety: a Driver may be used from several threads; a DriverConn and
// its DriverRows by one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/sql/sql.h"

namespace platform::sql {

// A result set, read row by row; values are in the text format.
class DriverRows {
 public:
  virtual ~DriverRows() = default;
  virtual int Columns() const = 0;
  virtual std::string_view ColumnName(int column) const = 0;
  // Moves to the next row; false at the end.
  virtual bool Next() = 0;
  // The current row's value of `column`; nullopt for NULL.
  virtual std::optional<std::string_view> Text(int column) const = 0;
};

class DriverConn {
 public:
  using Clock = std::chrono::steady_clock;

  // Closes the connection (see Close).
  virtual ~DriverConn() = default;
  virtual Error Exec(const Context& ctx, std::string_view text, std::span<const Value> values) = 0;
  virtual Result<std::unique_ptr<DriverRows>> Query(const Context& ctx, std::string_view text,
                                                    std::span<const Value> values) = 0;
  // False when the connection broke or is inside a transaction: it must not
  // be handed out again.
  virtual bool Reusable() const = 0;
  // The command tag of the last command that Exec ran ("COMMIT",
  // "ROLLBACK", "INSERT 0 1").
  virtual std::string_view LastCommandTag() const = 0;
  // When the connection was opened; a pool's maximum lifetime counts from it.
  virtual Clock::time_point created() const = 0;
  // Tells the server the session ends and closes the connection.
  virtual void Close() = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Opens a connection, reading `url` (and whatever the driver's
  // environment adds to it) anew.
  virtual Result<std::unique_ptr<DriverConn>> Connect(const Context& ctx,
                                                      const std::string& url) = 0;
};

// Makes `driver` available to DatabaseHandle::Open under `name`. Fails for an
// empty name, a null driver or a name already taken.
Error RegisterDriver(std::string_view name, std::shared_ptr<Driver> driver);

}  // namespace platform::sql
