#include "platform/testing/env.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>

namespace platform::testkit {
namespace {

void Apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
  if (name == "TZ") tzset();
}

}  // namespace

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
}

void ScopedEnv::Save(const std::string& name) {
  if (std::any_of(saved_.begin(), saved_.end(), [&](const auto& s) { return s.first == name; })) {
    return;
  }
  const char* old = getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

ScopedEnv& ScopedEnv::Set(std::string_view name, std::string_view value) {
  std::string n(name);
  Save(n);
  Apply(n, std::string(value));
  return *this;
}

ScopedEnv& ScopedEnv::Unset(std::string_view name) {
  std::string n(name);
  Save(n);
  Apply(n, std::nullopt);
  return *this;
}

}  // namespace platform::testkit
