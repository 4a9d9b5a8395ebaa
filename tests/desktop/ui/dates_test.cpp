/*
 * Checks dateText by running it in fresh copies of the test program, because locale and time zone
 * come from the environment a process starts with. The parent test forks and executes this binary
 * with a filter for the child test; the child prints the text between date=[ and ], and the parent
 * reads it back through a pipe.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "desktop/ui/theme.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

// 2026-03-04 05:06:07 UTC.
constexpr uint64_t kMoment = 1772600767;

// Runs this test program again with the child test and the given locale and
// zone, and returns what it printed.
std::string dateInChild(const char* lang, const char* tz) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::setenv("LANG", lang, 1);
    ::setenv("LC_ALL", lang, 1);
    ::setenv("TZ", tz, 1);
    ::setenv("OSTREL_DATE_CHILD", "1", 1);
    ::execl("/proc/self/exe", "desktop_tests", "--gtest_filter=DateText.PrintInChild", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  // Reads to end of file before reaping the child; the parent's own write end must be closed by
  // now, or this loop would never end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const size_t at = out.find("date=[");
  if (at == std::string::npos) return "no date in: " + out;
  return out.substr(at + 6, out.find(']', at) - at - 6);
}

TEST(DateText, PrintInChild) {
  if (std::getenv("OSTREL_DATE_CHILD") == nullptr) GTEST_SKIP() << "run by DateText.LocalesAndZones";
  testsupport::qtApp();
  std::printf("date=[%s]\n", dateText(kMoment).c_str());
}

TEST(DateText, LocalesAndZones) {
  EXPECT_EQ(dateText(0), "");
  struct Case {
    const char* lang;
    const char* tz;
    const char* text;
  };
  // Early March is winter time: 05:06 UTC is 00:06 in New York (UTC-5) and 06:06 in Berlin
  // (UTC+1).
  const Case cases[] = {
      {"C", "UTC", "2026-03-04 05:06"},
      {"C", "America/New_York", "2026-03-04 00:06"},
      {"de_DE.UTF-8", "Europe/Berlin", "04.03.26 06:06"},
      {"en_US.UTF-8", "America/New_York", "3/4/26 12:06 AM"},
  };
  for (const Case& c : cases) EXPECT_EQ(dateInChild(c.lang, c.tz), c.text) << c.lang << " " << c.tz;
}

}  // namespace
}  // namespace ostrel::desktop
