#pragma once
// Seams for the package's own tests. Nothing else calls these.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform::testing {

// Replaces the answer of Elevated(); nullopt restores the real one.
void overrideElevated(std::optional<bool> elevated);
// Replaces the path SelfExecutable() reports; empty restores the real one.
void overrideExecutable(std::string path);
// Replaces the MIME lookup behind FileTypeName; null restores the real one.
void overrideTypeNameLookup(std::function<std::string(std::string_view)> lookup);
// Replaces the uncached date formatter behind FormatDateTime; null restores it.
void overrideDateFormatter(std::function<std::string(long long unixSeconds)> format);

}  // namespace ostrel::platform::testing
