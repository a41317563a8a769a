// Test support: environment variables changed for a scope.
//
//   platform::testkit::ScopedEnv env;
//   env.Set("PGPORT", "5999").Unset("PGHOST");
//   ...  // both are as they were once `env` goes
//
// Thread-safety: none. The environment is the process's; a test changes it
// while no other thread of its own reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::testkit {

// Puts every variable it changed back as it found it (set to its old value,
// or unset) when it goes. A variable changed more than once goes back to
// what it was before the first change. A change of TZ is followed by
// tzset(), here and when it is undone, so that the C library's idea of the
// local zone follows.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets one variable.
  ScopedEnv(std::string_view name, std::string_view value) { Set(name, value); }
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& Set(std::string_view name, std::string_view value);
  ScopedEnv& Unset(std::string_view name);

 private:
  void Save(const std::string& name);

  // In the order of their first change; nullopt: was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace platform::testkit
