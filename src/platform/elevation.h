#pragma once
// Running again as root, and the console of the command line.

#include <string>

#include "base/error.h"

namespace ostrel::platform {

// Starts this program again as root through pkexec with "--" and `path`,
// passing the display variables on. Returns once the new instance runs (pkexec
// has started the program), or with an error when pkexec cannot be started or
// ends without starting it, as when the user declines.
base::Status RelaunchElevated(const std::string& path);

// Nothing is attached on Linux: a program started from a terminal already
// writes to it. True when standard output is open.
bool AttachParentConsole();

}  // namespace ostrel::platform
