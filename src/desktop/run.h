#pragma once

#include <string_view>

#include "base/error.h"

namespace ostrel::desktop {

// The desktop entry: owns the calling thread until the main window closes.
base::Status Run(std::string_view startPath);

}  // namespace ostrel::desktop
