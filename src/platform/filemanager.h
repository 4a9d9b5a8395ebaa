#pragma once
// The session's org.freedesktop.FileManager1 service.

#include <string>
#include <vector>

#include "base/error.h"

namespace ostrel::platform {

// Whether the session bus is reachable and the file manager service is running
// or can be started by the bus.
bool fileManagerAvailable();
// Calls `method` (ShowItems, ShowFolders or ShowItemProperties) with the paths'
// URIs; a D-Bus error comes back as its error name.
base::Status callFileManager(const char* method, const std::vector<std::string>& paths);

}  // namespace ostrel::platform
