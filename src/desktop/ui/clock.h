#pragma once
// The clock of frames, timers and debounces on the UI thread.

#include <chrono>

namespace ostrel::desktop {

using uiClock = std::chrono::steady_clock;

}  // namespace ostrel::desktop
