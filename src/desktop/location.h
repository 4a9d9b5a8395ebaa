#pragma once
// Paths typed into the location bar and the breadcrumbs of the current
// location. Identity follows the snapshot's path style: letter case is ignored
// for Windows paths, POSIX names match byte for byte.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/snapshot.h"

namespace ostrel::desktop {

// The entry at path in s; (NoID, false) when the path does not lead to one.
std::pair<index::ID, bool> findPath(const index::Snapshot& s, std::string_view path);

// A typed location as it is looked up: white space and surrounding double
// quotes removed; a bare Windows drive ("C:") gets its root separator.
std::string typedLocation(std::string_view text);

// The IDs from the root down to id; only id when its chain does not reach the
// root within the walk bound.
std::vector<index::ID> crumbChain(const index::Snapshot& s, index::ID id);
// The text of one crumb: the root's path or the entry's name, without one
// trailing separator ("C:\" reads "C:"); the POSIX root "/" stays "/".
std::string crumbText(const index::Snapshot& s, index::ID id);

}  // namespace ostrel::desktop
