#pragma once
// Where the system keeps its settings and history.

#include <string>

#include "base/error.h"

namespace ostrel::base {

// OSTREL_CONFIG_DIR when set, else $XDG_CONFIG_HOME/Ostrel, else
// $HOME/.config/Ostrel. A relative XDG_CONFIG_HOME is ignored, as the XDG
// rules ask; the parts meet at one "/". Fails when none of them gives a
// directory.
Result<std::string> configDir();

}  // namespace ostrel::base
