#pragma once
// Lexical handling of POSIX paths, and their file: URIs. Nothing here touches
// the file system.

#include <string>
#include <string_view>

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
// Every byte outside the unreserved set and "/" as %XX.
std::string percentEncodePath(std::string_view p);
// file:// URI of an absolute path.
std::string fileUri(std::string_view absPath);

}  // namespace ostrel::platform
