// Shared by the fault tests: the programs under test, a cluster of a test's
// own that it may kill, the cluster superuser, and small output helpers.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cmd/api/api_test_support.h"
#include "platform/testing/pgtest.h"
#include "platform/testing/process.h"

namespace ambrel::faults {

using apitest::kApi;
inline const std::string kVorrelUp = AMBREL_VORREL_UP_BINARY;
inline const std::string kPgSandbox = AMBREL_PG_SANDBOX_SCRIPT;
inline const std::string kScratchDir = AMBREL_FAULTS_SCRATCH_DIR;

inline constexpr std::chrono::seconds kRunTimeout{120};

// The lines of a text, without their line feeds, and the messages of
// plain-logger lines.
using platform::testkit::LastPlainMessage;
using platform::testkit::Lines;
using platform::testkit::PlainMessage;

// The environment the helper scripts need from this process.
std::map<std::string, std::string> ToolEnv();

// The api command's database settings for `db` on `pg`.
using apitest::EnvFor;

// Whether a table exists in a database.
using platform::testkit::RelationExists;

// vorrel-up over `dir` (relative to `cwd`, or absolute) on `url`.
platform::testkit::RunResult RunVorrelUp(const std::string& url, const std::string& dir,
                                         const std::string& cwd,
                                         const std::vector<std::string>& flags = {});

// Runs `binary` with `args` as the unprivileged user `postgres` when this
// process is root (so file modes bind it), otherwise as it is.
platform::testkit::RunResult RunUnprivileged(const std::string& binary,
                                             const std::vector<std::string>& args,
                                             const std::map<std::string, std::string>& env,
                                             const std::string& cwd);

// The cluster's superuser over its private unix socket (trust), from the
// connection file the server was read from; nullopt when the file names no
// socket directory.
std::optional<platform::testkit::PgServer> Superuser(const platform::testkit::PgServer& pg);

// A PostgreSQL 18 cluster of one test, in a directory of its own in the
// build tree: started on construction, stopped and removed on destruction
// whatever happened in between.
class SandboxCluster {
 public:
  SandboxCluster();
  ~SandboxCluster();
  SandboxCluster(const SandboxCluster&) = delete;
  SandboxCluster& operator=(const SandboxCluster&) = delete;

  // Empty when the cluster runs; otherwise why it does not.
  const std::string& error() const { return error_; }
  // The running server (its port changes on every start).
  const platform::testkit::PgServer& server() const { return server_; }

  // Stops the server at once, without a shutdown checkpoint, as a crash
  // would (pg_ctl stop -m immediate). Returns the error, empty on success.
  std::string Kill();
  // Starts the server again on the same data directory.
  std::string Start();

 private:
  std::string dir_;
  std::string error_;
  platform::testkit::PgServer server_;
};

}  // namespace ambrel::faults
