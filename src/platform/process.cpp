/*
 * Finds programs and starts them in two ways: startProcess gives a child that the caller must reap
 * with waitProcess, while startDetached forks twice and leaves nothing to reap. Both clear the
 * signal mask and restore the default SIGPIPE action, because the new program would otherwise
 * inherit a blocked or ignored signal. Failures come back as system errors, mostly wrapped with
 * the program's name.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/testing.h"

extern char** environ;

namespace ostrel::platform {

using base::Error;
using base::Result;
using base::Status;

namespace {

// Guards exeOverride, where an empty string means that no override is set.
std::mutex exeMu;
std::string exeOverride;

// The pointers borrow the strings' memory, so args must outlive the result and stay unchanged. The
// null at the end marks the end of the list for exec.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
  std::vector<char*> v;
  v.reserve(args.size() + 1);
  for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Execute permission on a folder means it may be searched, so the file type is checked as well.
bool executableFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

void testing::overrideExecutable(std::string path) {
  std::lock_guard lock(exeMu);
  exeOverride = std::move(path);
}

Result<std::string> SelfExecutable() {
  {
    std::lock_guard lock(exeMu);
    if (!exeOverride.empty()) return exeOverride;
  }
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return std::unexpected(Error::wrap("finding the program's executable", Error::os(errno)));
  // readlink cuts a long path without an error, so a completely filled buffer may hold only part
  // of it and is refused.
  if (n == static_cast<ssize_t>(sizeof buf))
    return std::unexpected(Error::wrap("finding the program's executable", Error::os(ENAMETOOLONG)));
  return std::string(buf, static_cast<size_t>(n));
}

Result<std::string> findProgram(std::string_view name) {
  if (name.empty()) return std::unexpected(Error::os(ENOENT));
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    // An empty PATH element stands for the current directory: in "/bin::/usr/bin" the second
    // candidate is the bare name.
    std::string cand = dir.empty() ? std::string(name) : fmt::format("{}/{}", dir, name);
    if (executableFile(cand)) return cand;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::unexpected(Error::wrap(name, Error::os(ENOENT)));
}

Result<pid_t> startProcess(const std::string& program, const std::vector<std::string>& args,
                           const SpawnOptions& opts) {
  std::vector<char*> argv = argvOf(args);
  std::vector<char*> envp;
  if (opts.env != nullptr) envp = argvOf(*opts.env);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (opts.stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, opts.stdoutFd, STDOUT_FILENO);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(),
                         opts.env != nullptr ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return std::unexpected(Error::wrap(program, Error::os(rc)));
  return pid;
}

Result<int> waitProcess(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(Error::os(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL, signal 9, gives 137, as a shell would report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  // Everything the children touch is made here: between fork and exec only
  // async-signal-safe calls are allowed, and other threads may hold locks.
  std::vector<char*> argv = argvOf(args);
  const char* path = program.c_str();
  char** envp = environ;
  sigset_t none;
  sigemptyset(&none);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;

  int report[2];
  // Close-on-exec makes the pipe tell the outcome: a successful exec closes the write end and the
  // reader sees end of file, while a failed one leaves the descriptor open for sending errno.
  if (::pipe2(report, O_CLOEXEC) < 0) return std::unexpected(Error::os(errno));
  pid_t mid = ::fork();
  if (mid < 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(Error::os(e));
  }
  if (mid == 0) {
    ::close(report[0]);
    // The middle process exits right after this fork, so the grandchild is orphaned and this
    // process has only the short-lived middle one to wait for.
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::setsid();
      ::sigaction(SIGPIPE, &dfl, nullptr);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(path, argv.data(), envp);
      int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    // A failed second fork is reported through the same pipe as a failed exec.
    if (grandchild < 0) {
      int e = errno;
      (void)!::write(report[1], &e, sizeof e);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  (void)waitProcess(mid);
  int e = 0;
  ssize_t n;
  // The parent's own write end has to be closed by now, or this read would never see end of file.
  do {
    n = ::read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // A full int is the errno from the child; zero bytes mean that the exec succeeded.
  if (n == static_cast<ssize_t>(sizeof e)) return std::unexpected(Error::wrap(program, Error::os(e)));
  return {};
}

}  // namespace ostrel::platform
