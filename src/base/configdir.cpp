#include "base/configdir.h"

#include <cstdlib>
#include <string_view>

namespace ostrel::base {

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

Result<std::string> configDir() {
  if (std::string_view dir = env("OSTREL_CONFIG_DIR"); !dir.empty()) return std::string(dir);
  if (std::string_view xdg = env("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') {
    return std::string(xdg) + "/Ostrel";
  }
  if (std::string_view home = env("HOME"); !home.empty()) return std::string(home) + "/.config/Ostrel";
  return fail("no configuration directory: neither $XDG_CONFIG_HOME nor $HOME is set");
}

}  // namespace ostrel::base
