#pragma once
// Starting other programs. Always with an argument vector, never through a shell.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrel::platform {

// The running program's own executable (tests may point it elsewhere, see testing.h).
base::Result<std::string> SelfExecutable();

// The program `name` found on PATH; a name holding "/" is taken as it is.
base::Result<std::string> findProgram(std::string_view name);

struct SpawnOptions {
  const std::vector<std::string>* env = nullptr;  // "NAME=value" entries; null inherits
  int stdoutFd = -1;                              // becomes the child's standard output
};

// Starts `program` with `args` (program name first). The caller must waitProcess it.
base::Result<pid_t> startProcess(const std::string& program, const std::vector<std::string>& args,
                                 const SpawnOptions& opts = {});
// Waits for a started process: its exit code, or 128 + the signal that ended it.
base::Result<int> waitProcess(pid_t pid);

// Starts a program that nobody waits for. It is handed to init at once, so it
// leaves no zombie behind and outlives this process; an exec failure is reported.
base::Status startDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace ostrel::platform
