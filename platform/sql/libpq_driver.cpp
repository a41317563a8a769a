// Registers the libpq driver with the generic SQL handle before main runs.
#include "platform/sql/libpq.h"
#include "platform/sql/registry.h"

namespace platform::sql {
namespace {

class LibpqDriver final : public Driver {
 public:
  Result<std::unique_ptr<DriverConn>> Connect(const Context& ctx, const std::string& url) override {
    auto conn = detail::PgConn::Connect(ctx, url);
    if (!conn.ok()) return conn.error();
    return std::unique_ptr<DriverConn>(std::move(conn).value());
  }
};

}  // namespace

namespace detail {
bool LibpqDriverRegistered() {
  static const bool registered =
      !RegisterDriver(kPostgresDriverName, std::make_shared<LibpqDriver>());
  return registered;
}
}  // namespace detail

namespace {
[[maybe_unused]] const bool kRegisteredBeforeMain = detail::LibpqDriverRegistered();
}  // namespace

}  // namespace platform::sql
