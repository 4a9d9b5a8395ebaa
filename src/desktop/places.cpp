/*
 * Classifies paths by their text alone, without touching the disk.
 */
#include "desktop/places.h"

#include "base/unicode.h"
#include "index/path.h"

namespace ostrel::desktop {

bool isScanFile(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = path.substr(dot);
  // The last dot belongs to a folder, as in "/x.ostrel/file".
  if (ext.find_first_of("/\\") != std::string_view::npos) return false;
  const std::string lower = base::toLower(ext);
  return lower == ".ostrel" || lower == ".vornake";
}

std::optional<platform::Drive> driveOf(const std::vector<platform::Drive>& drives, std::string_view path) {
  const index::PathStyle style = index::styleOf(path);
  const platform::Drive* best = nullptr;
  for (const platform::Drive& d : drives) {
    // A path of the other style (a Windows scan opened here) lies on none of these drives.
    if (d.Total == 0 || d.Path.empty() || index::styleOf(d.Path) != style) continue;
    if (!index::pathHasPrefix(style, path, d.Path)) continue;
    // The longest mount point wins: with "/" and "/home" both listed, "/home/a" lies on "/home".
    if (best == nullptr || d.Path.size() > best->Path.size()) best = &d;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

const RE2& userFolderPattern() {
  // Compiled on the first call and shared by later ones; initialisation of a local static is
  // thread-safe.
  static const RE2 pattern(R"((\\(?i:Users|Documents and Settings)\\|/home/)([^\\/]+))");
  return pattern;
}

}  // namespace ostrel::desktop
