#include "base/configdir.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace ostrel::base {

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

// Lexical clean, so that "/x/y/" or a HOME of "/" give no "//" in the result.
std::string clean(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t end = std::min(path.find('/'), path.size());
    std::string_view part = path.substr(0, end);
    path.remove_prefix(std::min(end + 1, path.size()));
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part != ".." || !absolute) {
      parts.push_back(part);
    }
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace

Result<std::string> configDir() {
  if (std::string_view dir = env("OSTREL_CONFIG_DIR"); !dir.empty()) return clean(dir);
  if (std::string_view xdg = env("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') {
    return clean(std::string(xdg) + "/Ostrel");
  }
  if (std::string_view home = env("HOME"); !home.empty()) return clean(std::string(home) + "/.config/Ostrel");
  return fail("no configuration directory: neither $XDG_CONFIG_HOME nor $HOME is set");
}

}  // namespace ostrel::base
