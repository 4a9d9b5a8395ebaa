#pragma once
// Small helpers shared by the platform tests.

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process.h"

namespace ostrel::platform::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ostrel-platform-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) a variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Programs started in the background write their trace a little later; this
// waits for `count` lines, giving up after a generous while so that a broken
// start fails the test instead of hanging it.
inline std::vector<std::string> waitForLines(const std::string& path, size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    auto got = lines(readFile(path));
    if (got.size() >= count || std::chrono::steady_clock::now() > deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A stand-in for a program on PATH that appends "<uid> <args>" to `trace`.
inline void writeStub(const std::string& dir, const std::string& name, const std::string& trace,
                      const std::string& extra = "") {
  writeFile(dir + "/" + name,
            "#!/bin/sh\nprintf '%s %s\\n' \"$(id -u)\" \"$*\" >> '" + trace + "'\n" + extra, 0755);
}

struct Run {
  int code = -1;
  std::string out;
};

// Runs a program to its end and collects its standard output.
inline Run run(const std::vector<std::string>& args) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return {};
  SpawnOptions opts;
  opts.stdoutFd = pipefd[1];
  auto program = findProgram(args.front());
  auto pid = program ? startProcess(*program, args, opts) : std::unexpected(program.error());
  ::close(pipefd[1]);
  Run r;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  if (pid) r.code = waitProcess(*pid).value_or(-1);
  return r;
}

inline const std::string kHelper = OSTREL_PLATFORM_HELPER;

// The pipe on which a child in its own mount namespace says why it skips.
inline int namespaceSkipFd = -1;

// Ends the child of inMountNamespace: the calling test is skipped with `why`.
[[noreturn]] inline void skipInNamespace(const std::string& why) {
  if (::write(namespaceSkipFd, why.data(), why.size()) < 0) {
  }
  std::fflush(stdout);
  ::_exit(77);
}

// Mounts in the child of inMountNamespace, skipping the test when the system
// refuses; empty `from` mounts a fresh tmpfs.
inline void mountInNamespace(const std::string& from, const std::string& to) {
  const int r = from.empty() ? ::mount("tmpfs", to.c_str(), "tmpfs", 0, "size=64m")
                             : ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr);
  if (r != 0) skipInNamespace(fmt::format("cannot mount on {}: {}", to, std::strerror(errno)));
}

// Runs `body` in a forked child with a mount namespace of its own, its mounts
// private, so that whatever it mounts goes when it ends. Gives the reason when
// that cannot be done here; failed checks in the body fail the calling test.
inline std::optional<std::string> inMountNamespace(const std::function<void()>& body) {
  if (::geteuid() != 0) return "needs root to mount";
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return "no pipe";
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) return "cannot fork";
  if (pid == 0) {
    ::close(pipefd[0]);
    namespaceSkipFd = pipefd[1];
    if (::unshare(CLONE_NEWNS) != 0)
      skipInNamespace(fmt::format("no mount namespace of its own: {}", std::strerror(errno)));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      skipInNamespace(fmt::format("mounts cannot be made private: {}", std::strerror(errno)));
    body();
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ::close(pipefd[1]);
  std::string why;
  char buf[512];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return why;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the checks in the mount namespace failed (above)";
  return std::nullopt;
}

}  // namespace ostrel::platform::test
