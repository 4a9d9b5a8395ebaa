// A build without the desktop has no D-Bus client: the file manager service
// is never reachable, and reveals go to the default handler instead.

#include "platform/filemanager.h"

namespace ostrel::platform {

bool fileManagerAvailable() { return false; }

base::Status callFileManager(const char* method, const std::vector<std::string>&) {
  return base::fail(std::string(method) + ": no session bus in this build");
}

}  // namespace ostrel::platform
