// For the engine's tests: a logger that keeps the lines the engine logs.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format/format.h"
#include "vorrel/log.h"

namespace vorrel::testkit {

// Keeps each Printf line, formatted, in `lines`; a Fatalf fails the running
// test (the engine calls it on no road a test takes) and returns.
class CaptureLogger final : public Logger {
 public:
  using Logger::Fatalf;
  using Logger::Printf;
  void Fatalf(std::string_view format, std::span<const platform::fmt::Arg> args) override {
    ADD_FAILURE() << "Fatalf: " << platform::fmt::Format(format, args);
  }
  void Printf(std::string_view format, std::span<const platform::fmt::Arg> args) override {
    lines.push_back(platform::fmt::Format(format, args));
  }
  std::vector<std::string> lines;
};

}  // namespace vorrel::testkit
