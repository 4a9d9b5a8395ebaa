/*
 * Picks the settings folder from environment variables; the first that qualifies wins, and the
 * path is returned without being created or checked.
 */
#include "base/configdir.h"

#include <cstdlib>
#include <string_view>

namespace ostrel::base {

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

// Joins at one separator, as XDG_CONFIG_HOME=/x/y/ or HOME=/ would double it.
std::string join(std::string_view dir, std::string_view rest) {
  while (dir.ends_with('/')) dir.remove_suffix(1);
  // rest brings its own leading slash, so HOME=/ is stripped to nothing and gives /.config/Ostrel.
  return std::string(dir) + std::string(rest);
}

}  // namespace

Result<std::string> configDir() {
  // Used exactly as given, even when relative; nothing is appended.
  if (std::string_view dir = env("OSTREL_CONFIG_DIR"); !dir.empty()) return std::string(dir);
  if (std::string_view xdg = env("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') {
    return join(xdg, "/Ostrel");
  }
  if (std::string_view home = env("HOME"); !home.empty()) return join(home, "/.config/Ostrel");
  return fail("no configuration directory: neither $XDG_CONFIG_HOME nor $HOME is set");
}

}  // namespace ostrel::base
