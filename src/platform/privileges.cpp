/*
 * Finds the user who started a root process through pkexec or sudo and gives up root for that
 * user's IDs. dropToInvokingUser settles the user and group first, changes the IDs, reads them
 * back, and only then adjusts the environment and working directory. A false return can come after
 * some IDs have already changed, so the caller must not carry on as if nothing had happened.
 */
#include "platform/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace ostrel::platform {

namespace {

std::optional<unsigned long> decimalEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == 0) return std::nullopt;
  std::string_view s(v);
  unsigned long n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole value must be digits: "1000x" stops the parse before the end and counts as unset.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// The user's own session bus, when it runs where systemd puts it.
void pointSessionAt(uid_t uid, const passwd* pw) {
  if (pw != nullptr) {
    ::setenv("HOME", pw->pw_dir, 1);
    ::setenv("USER", pw->pw_name, 1);
    ::setenv("LOGNAME", pw->pw_name, 1);
  }
  std::string runtime = fmt::format("/run/user/{}", uid);
  struct stat st;
  if (::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string bus = runtime + "/bus";
    if (::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
    }
  }
}

}  // namespace

std::optional<uid_t> invokingUser() {
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    auto n = decimalEnv(name);
    if (!n) continue;
    // The highest uid_t value, -1, means "leave unchanged" to setresuid, so it cannot name a user.
    // A number refused here ends the search; SUDO_UID is not tried after a bad PKEXEC_UID.
    if (*n == 0 || *n >= static_cast<unsigned long>(static_cast<uid_t>(-1))) return std::nullopt;
    return static_cast<uid_t>(*n);
  }
  return std::nullopt;
}

bool dropToInvokingUser() {
  auto user = invokingUser();
  if (!user) return false;
  const uid_t uid = *user;

  std::vector<char> buf(16384);
  passwd pwd{};
  passwd* pw = nullptr;
  ::getpwuid_r(uid, &pwd, buf.data(), buf.size(), &pw);
  gid_t gid;
  // A user without a passwd entry can still be served when sudo passed on the group.
  if (pw != nullptr) {
    gid = pw->pw_gid;
  } else if (auto g = decimalEnv("SUDO_GID"); g && *g != 0) {
    gid = static_cast<gid_t>(*g);
  } else {
    return false;
  }
  if (gid == 0) return false;

  // Groups come before the user ID, since changing them needs the rights that setresuid gives up.
  // Without a user name the supplementary list shrinks to the one group.
  int groupsSet = pw != nullptr ? ::initgroups(pw->pw_name, gid) : ::setgroups(1, &gid);
  if (groupsSet != 0) return false;
  if (::setresgid(gid, gid, gid) != 0) return false;
  if (::setresuid(uid, uid, uid) != 0) return false;

  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  if (::getresuid(&ru, &eu, &su) != 0 || ru != uid || eu != uid || su != uid) return false;
  if (::getresgid(&rg, &eg, &sg) != 0 || rg != gid || eg != gid || sg != gid) return false;
  // Root must be out of reach for good.
  if (::setuid(0) == 0 || ::seteuid(0) == 0) return false;
  pointSessionAt(uid, pw);
  if (::chdir(pw != nullptr ? pw->pw_dir : "/") != 0) (void)!::chdir("/");
  return true;
}

}  // namespace ostrel::platform
