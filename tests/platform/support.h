#pragma once
// Small helpers shared by the platform tests.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace ostrel::platform::test
