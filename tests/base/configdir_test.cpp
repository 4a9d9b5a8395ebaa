/*
 * Checks how configDir() picks a folder from three environment variables. Each table row sets or
 * clears all three through EnvVar guards, calls configDir(), and compares the path or, where the
 * wanted path is null, expects a failure. The guards put the earlier environment back at the end
 * of each pass, so no row sees another's values.
 */
#include "base/configdir.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

// Sets or clears one variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // Copied at once, because the setenv or unsetenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  // Empty means the variable was unset before, which is not the same as set to "".
  std::optional<std::string> old_;
};

TEST(ConfigDir, Precedence) {
  struct Case {
    const char *own, *xdg, *home, *want;
  } cases[] = {
      {"/cfg/here", "/xdg", "/home/u", "/cfg/here"},
      {"", "/xdg", "/home/u", "/xdg/Ostrel"},
      {nullptr, "/xdg", "/home/u", "/xdg/Ostrel"},
      {nullptr, "relative/xdg", "/home/u", "/home/u/.config/Ostrel"},
      {nullptr, "", "/home/u", "/home/u/.config/Ostrel"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/Ostrel"},
      {nullptr, nullptr, nullptr, nullptr},
      // One separator where the parts meet.
      {nullptr, "/x/y/", "/home/u", "/x/y/Ostrel"},
      {nullptr, "/x/y//", "/home/u", "/x/y/Ostrel"},
      {nullptr, nullptr, "/", "/.config/Ostrel"},
      {nullptr, nullptr, "/home/u/", "/home/u/.config/Ostrel"},
      {nullptr, "/", "/home/u", "/Ostrel"},
  };
  for (const auto& c : cases) {
    EnvVar own("OSTREL_CONFIG_DIR", c.own), xdg("XDG_CONFIG_HOME", c.xdg), home("HOME", c.home);
    Result<std::string> dir = configDir();
    if (c.want) {
      ASSERT_TRUE(dir) << dir.error().message();
      EXPECT_EQ(*dir, c.want);
    } else {
      EXPECT_FALSE(dir);
    }
  }
}

}  // namespace
}  // namespace ostrel::base
