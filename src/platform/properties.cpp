/*
 * Asks the file manager for a properties view of the whole selection when it shares one folder,
 * and otherwise, or when that call fails, of the first item. An empty selection succeeds without a
 * call.
 */
#include "platform/filemanager.h"
#include "platform/items.h"
#include "platform/pathtext.h"

namespace ostrel::platform {

base::Status ShowProperties(WindowHandle, std::span<const std::string> paths) {
  if (paths.empty()) return {};
  const std::string folder = parentPath(paths.front());
  // False for a single item, so the same request is not sent twice.
  bool oneFolder = paths.size() >= 2;
  for (const auto& p : paths) {
    if (parentPath(p) != folder) oneFolder = false;
  }
  const bool bus = fileManagerAvailable();
  if (bus && oneFolder &&
      callFileManager("ShowItemProperties", std::vector<std::string>(paths.begin(), paths.end())))
    return {};
  if (bus && callFileManager("ShowItemProperties", {paths.front()})) return {};
  return base::failf("Properties are unavailable for {}", paths.front());
}

}  // namespace ostrel::platform
