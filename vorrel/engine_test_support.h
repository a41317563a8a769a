// Helpers for the engine's tests: a logger that keeps its lines, a handle
// that records what reaches the real database through it, a temporary
// directory of migration files, and a fixture with all of them that restores
// the settings.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/sql/sql.h"
#include "platform/testing/pgtest.h"
#include "platform/testing/process.h"
#include "vorrel/dialect.h"
#include "vorrel/log_test_support.h"
#include "vorrel/migrate.h"
#include "vorrel/settings_test_support.h"

namespace vorrel::testkit {

// Everything sent through the handle, in order: "begin", "commit",
// "rollback", "exec: <text>", "query: <text>", and "tx exec: <text>" /
// "tx query: <text>" inside a transaction.
class RecordingDB final : public platform::sql::DatabaseHandle {
 public:
  explicit RecordingDB(std::shared_ptr<platform::sql::DatabaseHandle> inner)
      : inner_(std::move(inner)) {}

  using platform::sql::DatabaseHandle::Exec;
  using platform::sql::DatabaseHandle::Query;
  platform::Error Exec(const platform::Context& ctx, std::string_view text,
                       std::span<const platform::sql::Value> values = {}) override {
    log.push_back("exec: " + std::string(text));
    return inner_->Exec(ctx, text, values);
  }
  platform::Result<std::unique_ptr<platform::sql::Rows>> Query(
      const platform::Context& ctx, std::string_view text,
      std::span<const platform::sql::Value> values = {}) override {
    log.push_back("query: " + std::string(text));
    return inner_->Query(ctx, text, values);
  }
  platform::Result<std::unique_ptr<platform::sql::Transaction>> BeginTx(
      const platform::Context& ctx) override {
    log.push_back("begin");
    auto tx = inner_->BeginTx(ctx);
    if (!tx.ok()) return tx.error();
    return std::unique_ptr<platform::sql::Transaction>(new RecordingTx(std::move(tx.value()), log));
  }
  platform::Error Close() override { return inner_->Close(); }

  std::vector<std::string> log;

 private:
  class RecordingTx final : public platform::sql::Transaction {
   public:
    RecordingTx(std::unique_ptr<platform::sql::Transaction> inner, std::vector<std::string>& log)
        : inner_(std::move(inner)), log_(log) {}
    using platform::sql::Transaction::Exec;
    using platform::sql::Transaction::Query;
    platform::Error Exec(const platform::Context& ctx, std::string_view text,
                         std::span<const platform::sql::Value> values = {}) override {
      log_.push_back("tx exec: " + std::string(text));
      return inner_->Exec(ctx, text, values);
    }
    platform::Result<std::unique_ptr<platform::sql::Rows>> Query(
        const platform::Context& ctx, std::string_view text,
        std::span<const platform::sql::Value> values = {}) override {
      log_.push_back("tx query: " + std::string(text));
      return inner_->Query(ctx, text, values);
    }
    platform::Error Commit() override {
      log_.push_back("commit");
      return inner_->Commit();
    }
    platform::Error Rollback() override {
      log_.push_back("rollback");
      return inner_->Rollback();
    }

   private:
    std::unique_ptr<platform::sql::Transaction> inner_;
    std::vector<std::string>& log_;
  };

  std::shared_ptr<platform::sql::DatabaseHandle> inner_;
};

// A temporary directory, for migration files.
using platform::testkit::TempDir;

// A fresh database on the PostgreSQL 18 of the test run, a recording handle
// on it, a temporary migration directory and a capturing logger installed as
// the engine's; the settings are put back after the test.
class DBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogger(logger);
    pg_ = platform::testkit::Pg18();
    ASSERT_TRUE(pg_) << "needs the pg18 fixture";
    db_ = std::make_unique<platform::testkit::TestDatabase>(*pg_, "vorrel");
    auto h = platform::sql::DatabaseHandle::Open(platform::sql::kPostgresDriverName, db_->url());
    ASSERT_TRUE(h.ok()) << h.error().Message();
    db = std::make_shared<RecordingDB>(h.value());
  }
  void TearDown() override {
    if (db) db->Close().IgnoreError();  // teardown: the test has had its say
  }

  // Forgets what was logged and sent so far.
  void reset() {
    logger->lines.clear();
    db->log.clear();
  }
  // Version-table rows in insertion order, "version applied".
  std::vector<std::string> versions() {
    std::vector<std::string> out;
    for (auto& r : platform::testkit::QueryRows(
             *pg_, db_->name(), "SELECT version_id, is_applied FROM vorrel_db_version ORDER BY id"))
      out.push_back(r[0] + " " + r[1]);
    return out;
  }
  bool exists(std::string_view relation) {
    return platform::testkit::RelationExists(*pg_, db_->name(), relation);
  }
  void sql(std::string_view text) { platform::testkit::Exec(*pg_, db_->name(), text); }
  std::optional<std::string> scalar(std::string_view text) {
    return platform::testkit::QueryScalar(*pg_, db_->name(), text);
  }

  SettingsGuard saved;
  std::shared_ptr<CaptureLogger> logger = std::make_shared<CaptureLogger>();
  TempDir dir;
  std::shared_ptr<RecordingDB> db;

 private:
  std::optional<platform::testkit::PgServer> pg_;
  std::unique_ptr<platform::testkit::TestDatabase> db_;
};

}  // namespace vorrel::testkit
