/*
 * Checks the adapter that carries the migration engine's messages to the service's logger, reading
 * entries from an in-memory file or, for the fatal call, from a child process's standard error.
 * Calls through vorrel::Logger& take the engine's path, and their entries must name the adapter's
 * source file as caller.
 */
#include "internal/logger/vorrel_logger.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/output.h"

namespace ambrel::logger {
namespace {

int64_t FixedClock() { return 1700000000000000000; }

TEST(VorrelLogger, PrintfLogsAtInfoNamingTheAdapter) {
  platform::testkit::MemoryFile file;
  VorrelLogger adapter(New("production", Output{file.fd(), FixedClock}));
  vorrel::Logger& engine = adapter;
  engine.Printf("OK   %s (%s)", "20260419141635_create_users_table.sql", "12.5ms");
  adapter.Print("plain", 1, 2);
  const std::string out = file.Take();
  const std::string prefix =
      "{\"level\":\"info\",\"ts\":1700000000,\"caller\":\"logger/vorrel_logger.cpp:";
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
  EXPECT_NE(out.find("\",\"msg\":\"OK   20260419141635_create_users_table.sql (12.5ms)\"}\n"),
            std::string::npos)
      << out;
  // No blank follows the text; the one blank stands between the numbers.
  EXPECT_NE(out.find("\"msg\":\"plain1 2\"}\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("vorrel_logger_test"), std::string::npos) << out;
}

TEST(VorrelLogger, SharesTheHeldLogger) {
  platform::testkit::MemoryFile file;
  ServiceLogger log = New("development", Output{file.fd(), FixedClock});
  VorrelLogger adapter(log);
  // The adapter's copy of log shares its Core, so the entry reaches the same file. Logged without
  // the adapter's own methods, it names this file as caller.
  adapter.Service().Info("through the held logger");
  EXPECT_FALSE(adapter.Sync());  // a memory file syncs
  EXPECT_NE(file.Take().find("\tINFO\tlogger/vorrel_logger_test.cpp:"), std::string::npos);
}

TEST(VorrelLogger, FatalfEndsTheProcess) {
  EXPECT_EXIT(
      {
        VorrelLogger adapter(New("production"));
        vorrel::Logger& engine = adapter;
        engine.Fatalf("stop %d", 3);
      },
      testing::ExitedWithCode(1),
      "\"level\":\"fatal\".*\"msg\":\"stop "
      "3\",\"stacktrace\":\"ambrel::logger::VorrelLogger::Fatalf");
}

}  // namespace
}  // namespace ambrel::logger
