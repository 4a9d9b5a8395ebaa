/*
 * Runs RelaunchElevated against a script named pkexec that stands first in PATH, then reads back
 * the arguments the script wrote down. The fixture fixes the path of the program to be started,
 * and each test chooses how the script ends, which decides whether the relaunch counts as granted.
 * One test lets the script start a real process, and the last one checks AttachParentConsole with
 * standard output open and closed.
 */
#include "platform/elevation.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing.h"
#include "support.h"

namespace ostrel::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

class RelaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::overrideExecutable("/opt/ostrel/ostrel");
    // The temporary folder goes first so that its pkexec wins over an installed one; the old PATH
    // stays behind it because env and sleep must still be found. PATH has to be set, as a null
    // pointer can't become a string.
    path.emplace("PATH", dir.path() + ":" + std::string(::getenv("PATH")));
  }
  void TearDown() override { testing::overrideExecutable(""); }
  // A stand-in pkexec that writes its arguments one a line.
  void stub(const std::string& tail) { stubWith("#!/bin/sh\n", tail); }
  // The arguments are written before the tail runs, so they are on record whatever exit code the
  // tail gives.
  void stubWith(const std::string& shebang, const std::string& tail) {
    test::writeFile(dir / "pkexec", shebang + "printf '%s\\n' \"$@\" > '" + trace + "'\n" + tail, 0755);
  }
  // trace is built from dir, so dir must stay declared before it.
  TempDir dir;
  std::string trace = dir / "args";
  std::optional<ScopedEnv> path;
};

// Only DISPLAY has a value, so env receives exactly one assignment. The space and the quotes in
// the path must arrive unchanged within one argument, which shows as one line.
TEST_F(RelaunchTest, PassesTheTargetAsOneArgumentAndTheDisplay) {
  stub("exit 0\n");
  ScopedEnv display("DISPLAY", ":7");
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv xauth("XAUTHORITY", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv qpa("QT_QPA_PLATFORM", std::nullopt);
  ASSERT_TRUE(RelaunchElevated("/data/my \"files\""));
  auto env = findProgram("env");
  ASSERT_TRUE(env);
  EXPECT_THAT(test::lines(test::readFile(trace)),
              ::testing::ElementsAre(*env, "DISPLAY=:7", "/opt/ostrel/ostrel", "--", "/data/my \"files\""));
}

// A folder named like an option reaches the new instance as a folder.
TEST_F(RelaunchTest, PathAfterTheEndOfOptions) {
  // With none of these variables set, env is left out and the program itself comes first.
  stub("exit 0\n");
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv xauth("XAUTHORITY", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv qpa("QT_QPA_PLATFORM", std::nullopt);
  ASSERT_TRUE(RelaunchElevated("-csv out"));
  EXPECT_THAT(test::lines(test::readFile(trace)), ::testing::ElementsAre("/opt/ostrel/ostrel", "--", "-csv out"));
}

TEST_F(RelaunchTest, DeclinedPromptIsAnError) {
  stub("exit 126\n");
  auto st = RelaunchElevated("/");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "root rights were not granted");
}

TEST_F(RelaunchTest, WithoutPkexec) {
  // PATH now holds just the temporary folder, where no stub has been written.
  ScopedEnv noPath("PATH", dir.path());
  auto st = RelaunchElevated("/");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "pkexec: No such file or directory");
}

// pkexec closes what it inherited when it starts the program, which then runs on.
TEST_F(RelaunchTest, ReturnsWhileTheNewInstanceRuns) {
  const std::string pidFile = dir / "pid";
  // exec keeps the process id, so the number written by the shell is also that of sleep.
  test::writeFile(dir / "instance", "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 600\n", 0755);
  testing::overrideExecutable(dir / "instance");
  // Closes every descriptor above 2, which needs bash because a plain sh may accept only
  // single-digit numbers there. The shift keeps the last three arguments, the program, "--" and
  // the path: of five, the first two go.
  stubWith("#!/bin/bash\n", "for f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] && eval \"exec $n>&-\"; done\n"
       "shift $(($# - 3)); exec \"$@\"\n");
  auto st = RelaunchElevated("/");
  ASSERT_TRUE(st) << st.error().message();
  // The call can return before the instance has written its id, so wait for the line.
  auto pid = test::waitForLines(pidFile, 1);
  ASSERT_EQ(pid.size(), 1u);
  ::kill(std::stoi(pid[0]), SIGKILL);
  // Death by signal is reported as 128 plus its number, here 137. A failed wait turns into 0 and
  // so fails the check.
  EXPECT_EQ(waitProcess(std::stoi(pid[0])).value_or(0), 128 + SIGKILL);
}

TEST(AttachParentConsole, ReportsWhetherStandardOutputIsOpen) {
  EXPECT_TRUE(AttachParentConsole());
  // The copy keeps the old standard output open, so it can be put back for the tests that follow.
  int saved = ::dup(STDOUT_FILENO);
  ::close(STDOUT_FILENO);
  EXPECT_FALSE(AttachParentConsole());
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
}

}  // namespace
}  // namespace ostrel::platform
