#pragma once
// Seams for the package's own tests. Nothing else calls these.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct statvfs;

namespace ostrel::platform::testing {

// Replaces the answer of Elevated(); nullopt restores the real one.
void overrideElevated(std::optional<bool> elevated);
// Replaces the path SelfExecutable() reports; empty restores the real one.
void overrideExecutable(std::string path);
// Replaces the MIME lookup behind FileTypeName; null restores the real one.
void overrideTypeNameLookup(std::function<std::string(std::string_view)> lookup);
// Replaces the uncached date formatter behind FormatDateTime; null restores it.
void overrideDateFormatter(std::function<std::string(long long unixSeconds)> format);

// Replaces the statvfs call behind drive sizes (same contract); null restores it.
void overrideStatvfs(std::function<int(const char* path, struct statvfs* out)> call);

// Where trash, permanent delete and the way down from the scanned folder learn
// which mount an item is on.
enum MountIdSource : unsigned { kStatxMountId = 1, kHandleMountId = 2, kFdinfoMountId = 4 };
// Makes the named sources give no mount ID, as statx gives none before Linux
// 5.8; 0 restores them all.
void withholdMountIds(unsigned sources);

}  // namespace ostrel::platform::testing
