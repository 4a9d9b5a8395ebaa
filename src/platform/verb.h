#pragma once
// The "Analyze with Ostrel" entry of the file manager's menu for folders: a
// desktop entry for inode/directory in the user's applications folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrel::platform {

inline constexpr std::string_view kVerbFileName = "ostrel-analyze.desktop";

// $XDG_DATA_HOME/applications/ostrel-analyze.desktop (XDG_DATA_HOME defaults
// to ~/.local/share).
std::string ExplorerVerbPath();
// Whether the entry exists and starts this program's executable.
bool ExplorerVerbInstalled();
base::Status InstallExplorerVerb();
// Removing an entry that is not there succeeds.
base::Status RemoveExplorerVerb();

// One argument of an Exec line, quoted and escaped by the Desktop Entry rules
// (the string escapes of the file included).
std::string desktopExecArgument(std::string_view arg);
// An Exec value read from a file split back into its arguments; field codes
// such as %f stay as they are. None when the value is malformed.
std::optional<std::vector<std::string>> parseDesktopExec(std::string_view value);

}  // namespace ostrel::platform
