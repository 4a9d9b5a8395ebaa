// The detailed comparison of a saved scan with the scan shown now.

#include "desktop/ui/app.h"

namespace ostrel::desktop {

void App::compareWith(const std::string&, const std::string&) {
  notify("Compare with Saved Scan is not available yet.");
}

}  // namespace ostrel::desktop
