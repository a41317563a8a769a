#include "platform/testing/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace platform::testkit {
namespace {

std::string ErrnoText(const std::string& what, int err) { return what + ": " + strerror(err); }

// A path for execve: `binary` itself when it names a path, else the first
// executable of that name in the PATH of `env`.
std::string Resolve(const std::string& binary, const std::map<std::string, std::string>& env) {
  if (binary.find('/') != std::string::npos) return binary;
  auto it = env.find("PATH");
  if (it == env.end()) return binary;
  std::string_view path = it->second;
  while (true) {
    size_t colon = path.find(':');
    std::string dir(path.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + binary;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return binary;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& cwd,
                     std::chrono::milliseconds timeout) {
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  // Everything the child needs is made before fork: after it, the child only
  // makes system calls.
  std::string path = Resolve(binary, env);
  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envp_s;
  for (const auto& [k, v] : env) envp_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envp_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(exec_pipe, O_CLOEXEC) != 0) {
    result.start_error = ErrnoText("pipe", errno);
    for (int* p : {out_pipe, err_pipe, exec_pipe}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
    return result;
  }
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_t pid = fork();
  if (pid == 0) {
    // The child: its own process group, so that a timeout ends all of it.
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int step = 0;
    if ((devnull >= 0 && dup2(devnull, 0) < 0) || dup2(out_pipe[1], 1) < 0 ||
        dup2(err_pipe[1], 2) < 0) {
      step = 1;
    } else if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
      step = 2;
    } else {
      execve(path.c_str(), argv.data(), envp.data());
      step = 3;
    }
    int report[2] = {step, errno};
    ssize_t ignored = write(exec_pipe[1], report, sizeof report);
    (void)ignored;
    _exit(127);
  }
  CloseFd(devnull);
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  CloseFd(exec_pipe[1]);
  if (pid < 0) {
    result.start_error = ErrnoText("fork", errno);
    CloseFd(out_pipe[0]);
    CloseFd(err_pipe[0]);
    CloseFd(exec_pipe[0]);
    return result;
  }
  // Also set here, so that a kill right after fork finds the group.
  setpgid(pid, pid);

  // execve closed the report pipe (close-on-exec) or the child wrote why it failed.
  int report[2] = {0, 0};
  ssize_t got;
  do {
    got = read(exec_pipe[0], report, sizeof report);
  } while (got < 0 && errno == EINTR);
  CloseFd(exec_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof report)) {
    std::string what = report[0] == 2   ? "chdir " + cwd
                       : report[0] == 3 ? "execve " + path
                                        : std::string("redirecting");
    result.start_error = ErrnoText(what, report[1]);
  }

  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  char buf[65536];
  while (fds[0] >= 0 || fds[1] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    pollfd pfds[2];
    nfds_t n = 0;
    int index[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      pfds[n] = {fds[i], POLLIN, 0};
      index[n++] = i;
    }
    int ready = poll(pfds, n, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      result.start_error = ErrnoText("poll", errno);
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (pfds[k].revents == 0) continue;
      int i = index[k];
      ssize_t r = read(fds[i], buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseFd(fds[i]);
      }
    }
  }
  CloseFd(fds[0]);
  CloseFd(fds[1]);

  // The outputs are closed; the program may still run (it closed them
  // itself), so its end is awaited within the same deadline.
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      result.start_error = ErrnoText("waitpid", errno);
      return result;
    }
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
      } else {
        usleep(2000);
      }
    }
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

std::map<std::string, std::string> InheritEnv(std::initializer_list<std::string_view> names) {
  std::map<std::string, std::string> env;
  for (std::string_view name : names) {
    std::string key(name);
    if (const char* v = std::getenv(key.c_str())) env[key] = v;
  }
  return env;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ambrel-test.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error(ErrnoText("mkdtemp " + tmpl, errno));
  path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

std::string TempDir::Write(std::string_view relative, std::string_view content) const {
  std::filesystem::path full = std::filesystem::path(path_) / std::filesystem::path(relative);
  std::error_code ec;
  std::filesystem::create_directories(full.parent_path(), ec);
  if (ec) throw std::runtime_error("creating " + full.parent_path().string() + ": " + ec.message());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("writing " + full.string());
  return full.string();
}

}  // namespace platform::testkit
