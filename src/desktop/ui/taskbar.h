#pragma once
// Progress on the launcher or dock entry: the LauncherEntry signal on the
// session bus that Plasma and the docks show.

#include <optional>

namespace ostrel::desktop {

// fraction in 0..1 shows a bar; nullopt asks for an indeterminate one, which
// the signal cannot express, so the bar is hidden. Sent only on a change, and
// only when a session bus is there.
void setTaskbarProgress(std::optional<double> fraction);
void clearTaskbarProgress();

}  // namespace ostrel::desktop
