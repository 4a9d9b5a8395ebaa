#pragma once
// What a path names for the desktop: a saved scan or a folder, the drive that
// holds it, and the part of it that names a person.

#include <optional>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "platform/drives.h"

namespace ostrel::desktop {

// The last extension, case ignored, is ".ostrel" or ".vornake".
bool isScanFile(std::string_view path);

// The drive with the longest mount point that holds path (at a component
// boundary) and has a size; none when no drive does.
std::optional<platform::Drive> driveOf(const std::vector<platform::Drive>& drives, std::string_view path);

// Group 1 the folder of the users ("\Users\", "/home/"), group 2 the user's
// name: Windows profiles with letter case ignored, POSIX homes as they are.
const RE2& userFolderPattern();

}  // namespace ostrel::desktop
