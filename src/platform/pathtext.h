#pragma once
// Lexical handling of POSIX paths, and their file: URIs. Nothing here touches
// the file system.

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::platform {

// "." and ".." resolved, separators collapsed, no trailing "/" (except "/");
// an empty path is ".".
std::string cleanPath(std::string_view p);
// The path without its last element, cleaned: "/a/b" gives "/a", "/a" gives
// "/", "a" gives "."; "/" and "." are their own parents.
std::string parentPath(std::string_view p);
// The last element; "/" for "/".
std::string baseName(std::string_view p);
// dir and name joined with "/" and cleaned.
std::string joinPath(std::string_view dir, std::string_view name);
// The path of an item that is to be changed: absolute, without a "." or ".."
// element (with a link on the way, resolving them as text names another item
// than the system would) and without a zero byte. Doubled and trailing
// slashes are dropped.
base::Result<std::string> exactPath(std::string_view p);
// Every byte outside the unreserved set and "/" as %XX.
std::string percentEncodePath(std::string_view p);
// file:// URI of an absolute path.
std::string fileUri(std::string_view absPath);

}  // namespace ostrel::platform
