/*
 * Runs the programs and scripts of the fault tests as child processes and manages a throwaway
 * PostgreSQL cluster. Constructing a SandboxCluster makes its directory, starts the server and
 * loads the connection data into server_, where Kill() finds the path of pg_ctl. After Kill(),
 * Start() brings the server back on the same directory and reloads that data. The cluster's
 * methods report failure as text, with an empty string for success.
 */
#include "tests/faults/faults_support.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>

namespace ambrel::faults {

using platform::testkit::PgServer;
using platform::testkit::RunProgram;
using platform::testkit::RunResult;

std::map<std::string, std::string> ToolEnv() {
  return platform::testkit::InheritEnv({"PATH", "HOME", "TMPDIR", "PG18_BINDIR", "PG15_BINDIR"});
}

RunResult RunVorrelUp(const std::string& url, const std::string& dir, const std::string& cwd,
                      const std::vector<std::string>& flags) {
  std::vector<std::string> args = flags;
  args.push_back(dir);
  return RunProgram(kVorrelUp, args, {{"VORREL_DB_URL", url}}, cwd, kRunTimeout);
}

RunResult RunUnprivileged(const std::string& binary, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& cwd) {
  if (geteuid() != 0) return RunProgram(binary, args, env, cwd, kRunTimeout);
  // --clear-groups drops root's supplementary groups, which could otherwise still grant access to
  // files; "--" ends setpriv's own options, so that arguments starting with a dash reach the
  // binary.
  std::vector<std::string> wrapped = {"--reuid=postgres", "--regid=postgres", "--clear-groups",
                                      "--", binary};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/setpriv", wrapped, env, cwd, kRunTimeout);
}

namespace {

// KEY=VALUE lines, VALUE plain or in single quotes ('\'' for a quote).
std::map<std::string, std::string> ReadConnFile(const std::string& path) {
  std::map<std::string, std::string> kv;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first "=", so a value may itself contain one: "K=a=b" gives K the value "a=b".
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      // Takes off the outer quotes, then turns each four-character run '\'' back into one quote:
      // 'it'\''s' becomes it's.
      value = std::regex_replace(value.substr(1, value.size() - 2), std::regex(R"('\\'')"), "'");
    }
    kv[line.substr(0, eq)] = value;
  }
  return kv;
}

std::string Describe(const std::string& what, const RunResult& r) {
  return what + " failed (status " + std::to_string(r.exit_code) + "): " + r.start_error + r.err +
         r.out;
}

}  // namespace

std::optional<PgServer> Superuser(const PgServer& pg) {
  auto kv = ReadConnFile(pg.conf_path);
  // Indexing the map yields an empty string for an absent key, so a file that cannot be opened, a
  // missing key and an empty value all end in nullopt.
  if (kv["PG_SOCKETDIR"].empty()) return std::nullopt;
  PgServer su = pg;
  su.host = kv["PG_SOCKETDIR"];
  su.user = kv["PG_SUPERUSER"].empty() ? "postgres" : kv["PG_SUPERUSER"];
  su.password.clear();
  return su;
}

SandboxCluster::SandboxCluster() {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test processes apart and the counter the clusters within one, as
  // in cluster-4711-0 and cluster-4711-1.
  dir_ = kScratchDir + "/cluster-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  std::filesystem::create_directories(dir_, ec);
  if (ec) {
    error_ = "cannot make " + dir_ + ": " + ec.message();
    return;
  }
  auto r = RunProgram(kPgSandbox, {"start", dir_, "--version", "18", "--fresh"}, ToolEnv(), dir_,
                      std::chrono::seconds(180));
  if (r.exit_code != 0) {
    error_ = Describe("pg-sandbox start", r);
    return;
  }
  // Runs the script a second time, now without --fresh, since Start() is what reads conn.env into
  // server_. error_ is set only during construction; later calls of Start() and Kill() report
  // through their return value.
  error_ = Start();
}

SandboxCluster::~SandboxCluster() {
  // Stops the server before its files are removed. The working directory is the parent, because
  // dir_ may not exist if the constructor failed early.
  RunProgram(kPgSandbox, {"stop", dir_}, ToolEnv(), kScratchDir, std::chrono::seconds(120));
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string SandboxCluster::Kill() {
  const std::string data = dir_ + "/data";
  const std::string pg_ctl = server_.bindir + "/pg_ctl";
  std::vector<std::string> args = {"-D", data, "stop", "-m", "immediate", "-w"};
  // pg_ctl refuses to run as root, so root goes through runuser to the postgres user. With -w the
  // call waits for the shutdown, so that a following Start() does not meet a server still
  // stopping.
  RunResult r = geteuid() == 0
                    ? RunProgram(
                          "/usr/sbin/runuser",
                          [&] {
                            std::vector<std::string> a = {"-u", "postgres", "--", pg_ctl};
                            a.insert(a.end(), args.begin(), args.end());
                            return a;
                          }(),
                          ToolEnv(), dir_, std::chrono::seconds(60))
                    : RunProgram(pg_ctl, args, ToolEnv(), dir_, std::chrono::seconds(60));
  return r.exit_code == 0 ? std::string() : Describe("pg_ctl stop -m immediate", r);
}

std::string SandboxCluster::Start() {
  auto r = RunProgram(kPgSandbox, {"start", dir_, "--version", "18"}, ToolEnv(), dir_,
                      std::chrono::seconds(180));
  if (r.exit_code != 0) return Describe("pg-sandbox start", r);
  std::string why;
  auto server = platform::testkit::LoadPgServer(dir_ + "/conn.env", &why);
  if (!server) return "cannot read the connection file: " + why;
  server_ = *server;
  return {};
}

}  // namespace ambrel::faults
