// For the engine's tests: a guard that puts the engine's settings back.
#pragma once

#include "vorrel/migrate.h"

namespace vorrel::testkit {

// Copies the whole settings object when made and puts the copy back when
// destroyed, so a test may change any setting. Stores, loggers and trees are
// shared with the copy, not copied.
class SettingsGuard {
 public:
  SettingsGuard() = default;
  ~SettingsGuard() { settings() = saved_; }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  Settings saved_ = settings();
};

}  // namespace vorrel::testkit
