#pragma once
// Acting on the items the user selected: properties, trash or delete, rename.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::platform {

// A window of the desktop; the file manager and the trash do not use it here.
using WindowHandle = std::uintptr_t;

// The file manager's properties for the items: one view for several items of
// one folder, else for the first item alone.
base::Status ShowProperties(WindowHandle owner, std::span<const std::string> paths);

// Moves the items to the Trash (by the freedesktop Trash rules) or deletes them
// for good, in order, stopping at the first failure. `root` is the scanned
// folder the items lie in (or are): its own path is taken as the system
// resolves it, links and all, as it was when it was scanned; below it no
// folder on the way to an item is followed when it is a link, and one that is
// fails as having changed type since the scan; one that is the root of another
// mount now is not passed through either. Paths and the root must be
// absolute and free of "." and ".." elements, and the paths inside the root;
// a path that is not stops the list before it starts. A permanent delete never
// follows a symbolic link and never enters another mount; a mount point, or a
// folder that holds one, is not trashed; a failed trash is an error, never a
// permanent delete. The value is whether the user cancelled, which nothing
// here asks, so it is false.
base::Result<bool> DeleteItems(WindowHandle owner, const std::string& root, std::span<const std::string> paths,
                               bool recycle);

// None when the name is acceptable, else a sentence saying what is wrong.
base::Status ValidateName(std::string_view name);

// Renames the item within its folder and returns the new path. The root and
// the path are taken as DeleteItems takes them. Never replaces another item; a
// change of letter case alone is allowed where both names are the same file.
base::Result<std::string> RenameItem(const std::string& root, const std::string& path, std::string_view newName);

}  // namespace ostrel::platform
