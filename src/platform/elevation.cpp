#include "platform/elevation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/process.h"

namespace ostrel::platform {

using base::Error;
using base::Status;

namespace {

// pkexec keeps almost nothing of the environment, but a desktop needs these.
constexpr const char* kPassed[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                   "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM"};

constexpr unsigned long kExitingFlag = 0x4;  // PF_EXITING

// Read from /proc/<pid>/stat, whose flags field anyone may read, also of a
// process that runs as root.
bool exiting(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  if (paren == std::string::npos) return true;
  std::istringstream fields(text.substr(paren + 1));
  std::string field;
  for (int i = 0; i < 7; ++i) {
    if (!(fields >> field)) return true;
  }
  unsigned long flags = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), flags);
  return ec != std::errc() || (flags & kExitingFlag) != 0;
}

}  // namespace

Status RelaunchElevated(const std::string& path) {
  auto exe = SelfExecutable();
  if (!exe) return std::unexpected(exe.error());
  auto pkexec = findProgram("pkexec");
  if (!pkexec) return std::unexpected(pkexec.error());

  std::vector<std::string> args{"pkexec"};
  std::vector<std::string> vars;
  for (const char* name : kPassed) {
    if (const char* v = std::getenv(name); v != nullptr && *v != 0) vars.push_back(fmt::format("{}={}", name, v));
  }
  if (!vars.empty()) {
    auto env = findProgram("env");
    if (!env) return std::unexpected(env.error());
    args.push_back(*env);
    args.insert(args.end(), vars.begin(), vars.end());
  }
  // After "--" a path that begins with "-" is still a path, never an option.
  args.push_back(*exe);
  if (!path.empty()) args.insert(args.end(), {"--", path});

  // pkexec marks every inherited descriptor but the standard three close-on-exec,
  // so the end of this pipe tells when it has either started the program or
  // ended; what the process then is tells which.
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) < 0) return std::unexpected(Error::os(errno));
  int inherited = ::fcntl(gate[1], F_DUPFD, 3);
  ::close(gate[1]);
  if (inherited < 0) {
    int e = errno;
    ::close(gate[0]);
    return std::unexpected(Error::os(e));
  }
  auto pid = startProcess(*pkexec, args);
  ::close(inherited);
  if (!pid) {
    ::close(gate[0]);
    return std::unexpected(pid.error());
  }
  char byte;
  ssize_t n;
  do {
    n = ::read(gate[0], &byte, 1);
  } while (n < 0 && errno == EINTR);
  ::close(gate[0]);

  // An exec closes the pipe before the process has its new name, so what
  // tells the two apart is whether the process is on its way out.
  if (!exiting(*pid)) return {};
  auto code = waitProcess(*pid);
  if (!code) return std::unexpected(code.error());
  if (*code == 0) return {};
  if (*code == 126 || *code == 127) return base::fail("root rights were not granted");
  return base::failf("pkexec exited with code {}", *code);
}

bool AttachParentConsole() { return ::fcntl(STDOUT_FILENO, F_GETFD) != -1; }

}  // namespace ostrel::platform
