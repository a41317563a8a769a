// Test support: running a built program and temporary directories.
//
//   platform::testkit::TempDir dir;
//   dir.Write(".env", "DB_PORT=5432\n");
//   auto r = platform::testkit::RunProgram(api_path, {}, {{"PATH", "/usr/bin:/bin"}}, dir.path(),
//                                   std::chrono::seconds(30));
//   EXPECT_EQ(r.exit_code, 1);
//   EXPECT_EQ(r.err, "...");
//
// Thread-safety: RunProgram may be called from several threads at once; a TempDir
// belongs to one owner.
#pragma once

#include <chrono>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/output.h"

namespace platform::testkit {

struct RunResult {
  // The exit status when the program ended by exit(); -1 otherwise.
  int exit_code = -1;
  // The signal that ended the program, 0 when it exited.
  int term_signal = 0;
  // The program outlived its time and was killed (with its process group).
  bool timed_out = false;
  // Everything written to standard output and standard error.
  std::string out;
  std::string err;
  // Why the program could not be started (empty when it was).
  std::string start_error;
};

// Runs `binary` (a path; a name without '/' is looked up in env's PATH) with
// argv[0] = binary and then `args`, in directory `cwd`, with exactly the
// environment `env` (nothing is inherited; see InheritEnv), standard input
// from /dev/null. Reads both outputs as they come, so large outputs do not
// block. After `timeout` the program and its process group are killed with
// SIGKILL.
RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& cwd,
                     std::chrono::milliseconds timeout);

// The named variables of this process's environment that are set, for
// passing some of it on: RunProgram(bin, {}, InheritEnv({"PATH", "HOME"}), ...).
std::map<std::string, std::string> InheritEnv(std::initializer_list<std::string_view> names);

// A new directory under /tmp (or $TMPDIR), removed with everything in it when
// the TempDir goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/relative.
  std::string operator/(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
  }
  // Writes `content` to path()/relative, making missing directories; returns
  // the full path. Throws std::runtime_error when it cannot.
  std::string Write(std::string_view relative, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace platform::testkit
