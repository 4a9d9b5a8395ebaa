#pragma once
// The help pages other than the command line: the keyboard shortcuts (built
// from the command table), the search syntax and the About text.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/help.h"

namespace ostrel::desktop {

// The commands on the shortcut page, in its order.
std::span<const std::string_view> shortcutHelpIds();

// The shortcut page: one row per id of shortcutHelpIds with its keys text and
// its label without a trailing "…", then the tree and mouse section.
// keysAndLabel gives a command's keys text and label.
std::vector<helpSection> shortcutSections(
    const std::function<std::pair<std::string, std::string>(std::string_view id)>& keysAndLabel);

std::vector<helpSection> syntaxSections();

// "Ostrel <version>" and what the program does, ending with where the
// settings are kept.
std::string aboutText(std::string_view version, std::string_view settingsDir);

// A label without its trailing "…".
std::string_view withoutEllipsis(std::string_view label);

}  // namespace ostrel::desktop
