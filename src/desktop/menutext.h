#pragma once
// Texts from the user or the system (paths, volume labels) on their way into
// a menu label, where "&" marks an access key and a tab starts the shortcut
// column.

#include <string>
#include <string_view>

#include "platform/drives.h"

namespace ostrel::desktop {

// displayedName with "&" doubled, so the text shows as itself and nothing
// else (a tab, shown as its picture, never starts the shortcut column).
std::string menuText(std::string_view s);

// "/mnt/data  Data  (1.5 GiB free of 10.0 GiB)"; the name only when there is
// one, the sizes only when the total is known.
std::string driveLabel(const platform::Drive& d, bool decimalUnits);

}  // namespace ostrel::desktop
