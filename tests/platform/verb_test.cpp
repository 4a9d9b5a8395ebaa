/*
 * Checks that a desktop entry can be written, recognised as belonging to the running executable,
 * and removed. One test sends awkward arguments through desktopExecArgument and back through
 * parseDesktopExec. The others point XDG_DATA_HOME at a temporary folder, so the entry lands
 * there, and choose the executable path by override.
 */
#include "platform/verb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing.h"
#include "support.h"

namespace ostrel::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;
using ::testing::ElementsAre;

TEST(DesktopExec, ArgumentsSurviveQuotingAndEscaping) {
  struct Case {
    std::string arg, written;
  };
  const Case cases[] = {
      {"/usr/bin/ostrel", "/usr/bin/ostrel"},
      {"/opt/my app/ostrel", "\"/opt/my app/ostrel\""},
      {"/opt/100%/ostrel", "/opt/100%%/ostrel"},
      {"/opt/\"q\"/ostrel", "\"/opt/\\\\\"q\\\\\"/ostrel\""},
      {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},  // four backslashes in the file for one
      {"/opt/$HOME/`x`", "\"/opt/\\\\$HOME/\\\\`x\\\\`\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktopExecArgument(c.arg), c.written) << c.arg;
    // The added %f shows where the argument ends: the parser must return exactly two, turning %%
    // into one percent sign but leaving the field code alone.
    auto back = parseDesktopExec(desktopExecArgument(c.arg) + " %f");
    ASSERT_TRUE(back) << c.arg;
    EXPECT_THAT(*back, ElementsAre(c.arg, "%f"));
  }
  EXPECT_FALSE(parseDesktopExec("\"/unterminated"));
}

class VerbTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::overrideExecutable(""); }
  // Declared before xdg, which takes its value from this folder's path.
  TempDir data;
  ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
};

TEST_F(VerbTest, RoundTripWithAnAwkwardExecutablePath) {
  const std::string exe = data / "my \"odd\" 100% build/ostrel";
  testing::overrideExecutable(exe);
  EXPECT_FALSE(ExplorerVerbInstalled());
  ASSERT_TRUE(InstallExplorerVerb());
  EXPECT_TRUE(ExplorerVerbInstalled());

  const std::string file = data / "applications/ostrel-analyze.desktop";
  EXPECT_EQ(ExplorerVerbPath(), file);
  auto entry = test::lines(test::readFile(file));
  EXPECT_THAT(entry, ::testing::Contains("Name=Analyze with Ostrel"));
  EXPECT_THAT(entry, ::testing::Contains("MimeType=inode/directory;"));
  auto exec = std::find_if(entry.begin(), entry.end(), [](const std::string& l) { return l.starts_with("Exec="); });
  ASSERT_NE(exec, entry.end());
  // Skips the five characters of "Exec=".
  auto args = parseDesktopExec(exec->substr(5));
  ASSERT_TRUE(args);
  EXPECT_THAT(*args, ElementsAre(exe, "%f"));

  ASSERT_TRUE(RemoveExplorerVerb());
  EXPECT_FALSE(ExplorerVerbInstalled());
  // Removing an entry that is already gone counts as success.
  EXPECT_TRUE(RemoveExplorerVerb());
}

TEST_F(VerbTest, EntryOfAnotherCopyIsNotOurs) {
  testing::overrideExecutable("/opt/other/ostrel");
  ASSERT_TRUE(InstallExplorerVerb());
  testing::overrideExecutable("/usr/bin/ostrel");
  EXPECT_FALSE(ExplorerVerbInstalled());
  // Differs from the installed path only in one capital letter, so paths are compared with case.
  testing::overrideExecutable("/opt/other/Ostrel");
  EXPECT_FALSE(ExplorerVerbInstalled());
}

}  // namespace
}  // namespace ostrel::platform
