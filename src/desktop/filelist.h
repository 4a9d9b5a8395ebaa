#pragma once
// Files handed to other programs, by drag or clipboard, in the formats file
// managers read: file URIs with every byte that needs it percent-encoded, so
// that a name that is not valid UTF-8 still names the same file.

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::desktop {

// "file://" and the path; bytes outside the unreserved set and "/" are
// written as %XX. A Windows path becomes file:///C:/... .
std::string fileURI(std::string_view path);

// text/uri-list: one URI per line, each line ended by CR LF.
std::string uriList(const std::vector<std::string>& paths);
// x-special/gnome-copied-files: "copy" or "cut", then one URI per line.
std::string gnomeCopiedFiles(const std::vector<std::string>& paths, bool cut);
// text/plain: the paths joined with CR LF.
std::string plainPaths(const std::vector<std::string>& paths);

}  // namespace ostrel::desktop
