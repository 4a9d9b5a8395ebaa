/*
 * Gives Run a body that opens no window: it ignores the path and fails at once.
 */
#include "desktop/run.h"

namespace ostrel::desktop {

base::Status Run(std::string_view) {
  return base::fail("the desktop application is not part of this build; use -scan <folder>");
}

}  // namespace ostrel::desktop
