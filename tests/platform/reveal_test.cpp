/*
 * Turns lists of paths into calls to a file manager and checks who was called, with what, and as
 * which user. Grouping is tested alone through planReveal; the rest runs end to end. There the
 * fixture puts a stub xdg-open first on PATH, so each folder opened becomes a "<uid> <args>" line
 * in a trace file. Tests that need a file manager run the helper under dbus-run-session beside a
 * fake one that records its calls. Others call ShowInExplorer in this process, with elevation,
 * executable and invoking user set by overrides and environment variables.
 */
#include "platform/reveal.h"

#include <unistd.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing.h"
#include "support.h"

namespace ostrel::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using test::ScopedEnv;
using test::TempDir;

// Groups follow the first appearance of their folder, and items keep their input order: /a/x.txt,
// /b/y.txt, /a/z.txt gives /a with x and z, then /b with y. A bare "/" has no parent to group
// under, so it goes to roots, while /top groups under "/".
TEST(PlanReveal, GroupsByParentInOrderOfFirstAppearance) {
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> roots;
    std::vector<RevealGroup> groups;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{"/a/x.txt", "/b/y.txt", "/a/z.txt"}, {}, {{"/a", {"/a/x.txt", "/a/z.txt"}}, {"/b", {"/b/y.txt"}}}},
      {{"/", "/a/x"}, {"/"}, {{"/a", {"/a/x"}}}},
      {{"/top", "/d/e/f"}, {}, {{"/", {"/top"}}, {"/d/e", {"/d/e/f"}}}},
      // Folders are told apart byte for byte, letter case included.
      {{"/A/x", "/a/y", "/A/z"}, {}, {{"/A", {"/A/x", "/A/z"}}, {"/a", {"/a/y"}}}},
  };
  for (const auto& c : cases) {
    RevealPlan plan = planReveal(c.paths);
    EXPECT_EQ(plan.roots, c.roots);
    // The loop below indexes plan.groups by the expected count, so a shorter plan has to end the
    // test here.
    ASSERT_EQ(plan.groups.size(), c.groups.size());
    for (size_t i = 0; i < c.groups.size(); ++i) {
      EXPECT_EQ(plan.groups[i].folder, c.groups[i].folder);
      EXPECT_EQ(plan.groups[i].items, c.groups[i].items);
    }
  }
}

// A folder tree, a stub xdg-open on PATH that writes down what it is given, and
// a trace that other users may write to (the helper drops to nobody).
class RevealTest : public ::testing::Test {
 protected:
  // mkdtemp makes a folder only its owner can enter; it is opened to 0755 so that a helper running
  // as another user can reach the files and the stub.
  void SetUp() override {
    ::chmod(dir.path().c_str(), 0755);
    // /c gets no files, which makes every path under it one that no longer exists.
    for (const char* d : {"/a", "/b", "/c", "/bin"}) ::mkdir((dir.path() + d).c_str(), 0755);
    for (const char* f : {"/a/x.txt", "/b/y.txt", "/a/z.txt"}) test::writeFile(dir.path() + f, "");
    // The trace must exist beforehand, because another user could not create it in a 0755 folder.
    // writeFile sets the mode by chmod, so the umask does not narrow 0666.
    test::writeFile(trace, "", 0666);
    test::writeStub(bin, "xdg-open", trace);
    // The old PATH stays behind the stub's folder, since the stub itself calls id.
    path.emplace("PATH", bin + ":" + std::string(::getenv("PATH")));
    // No bus listens at this address, so calls made in this process find no file manager.
    // dbus-run-session gives its child a bus address of its own.
    bus.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.path() + "/no-bus");
  }
  // The overrides live outside the fixture and would reach the next test; the environment
  // variables are put back by the ScopedEnv members.
  void TearDown() override {
    testing::overrideElevated(std::nullopt);
    testing::overrideExecutable("");
  }
  std::string p(const char* rel) const { return dir.path() + rel; }
  // May return more lines than asked for, or fewer once the wait runs out, so callers compare the
  // whole list.
  std::vector<std::string> opened(size_t count) { return test::waitForLines(trace, count); }
  // For uid 1000 and "/a" this is "1000 <dir>/a", just as the stub writes it.
  std::string as(uid_t uid, const char* rel) const { return fmt::format("{} {}", uid, p(rel)); }

  // dir comes first because bin and trace are built from it, and it is destroyed last, after PATH
  // has been put back.
  TempDir dir;
  std::string bin = dir / "bin";
  std::string trace = dir / "opened";
  std::optional<ScopedEnv> path, bus;
};

TEST_F(RevealTest, FileManagerGetsOneCallPerFolderInOrder) {
  const std::string record = dir / "calls";
  auto r = test::run({"dbus-run-session", "--", test::kHelper, "--with-fake-file-manager", record, "--",
                      test::kHelper, "--show", p("/a/x.txt"), p("/b/y.txt"), p("/a/z.txt")});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(test::lines(test::readFile(record)),
              ElementsAre("ShowItems\tfile://" + p("/a/x.txt") + "\tfile://" + p("/a/z.txt"),
                          "ShowItems\tfile://" + p("/b/y.txt")));
}

// Both paths under /c are gone, so /c itself is opened through xdg-open while /a still goes to the
// file manager. Only the first missing path is reported.
TEST_F(RevealTest, FolderWithoutItemsLeftFallsBackToItsFolder) {
  const std::string record = dir / "calls";
  auto r = test::run({"dbus-run-session", "--", test::kHelper, "--with-fake-file-manager", record, "--",
                      test::kHelper, "--show", p("/c/gone1"), p("/a/x.txt"), p("/c/gone2")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, p("/c/gone1") + " no longer exists\n");
  EXPECT_THAT(test::lines(test::readFile(record)), ElementsAre("ShowItems\tfile://" + p("/a/x.txt")));
  EXPECT_THAT(opened(1), ElementsAre(as(::geteuid(), "/c")));
}

TEST_F(RevealTest, ItemUrisAreEncoded) {
  test::writeFile(p("/a/50% of q #1.txt"), "");
  const std::string record = dir / "calls";
  auto r = test::run({"dbus-run-session", "--", test::kHelper, "--with-fake-file-manager", record, "--",
                      test::kHelper, "--show", p("/a/50% of q #1.txt")});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(test::lines(test::readFile(record)),
              ElementsAre("ShowItems\tfile://" + p("/a/50%25%20of%20q%20%231.txt")));
}

TEST_F(RevealTest, PropertiesOfOneFolderShareOneViewElseTheFirstItemAlone) {
  const std::string record = dir / "calls";
  // Each call has a bus session of its own, but all share one record file, so the lines add up in
  // call order.
  auto props = [&](std::vector<std::string> paths) {
    std::vector<std::string> args{"dbus-run-session", "--", test::kHelper, "--with-fake-file-manager", record, "--",
                                  test::kHelper, "--properties"};
    args.insert(args.end(), paths.begin(), paths.end());
    return test::run(args);
  };
  EXPECT_EQ(props({p("/a/x.txt"), p("/a/z.txt")}).code, 0);
  EXPECT_EQ(props({p("/a/x.txt"), p("/b/y.txt")}).code, 0);
  EXPECT_THAT(test::lines(test::readFile(record)),
              ElementsAre("ShowItemProperties\tfile://" + p("/a/x.txt") + "\tfile://" + p("/a/z.txt"),
                          "ShowItemProperties\tfile://" + p("/a/x.txt")));
  // No file manager at all.
  auto r = test::run({"dbus-run-session", "--", test::kHelper, "--properties", p("/b/y.txt")});
  EXPECT_EQ(r.code, 1);
  // Unlike --show, properties have no fallback through xdg-open; the caller gets a message and
  // exit code 1.
  EXPECT_EQ(r.out, "Properties are unavailable for " + p("/b/y.txt") + "\n");
}

TEST_F(RevealTest, WithoutFileManagerTheDefaultHandlerGetsEachFolder) {
  auto r = test::run({"dbus-run-session", "--", test::kHelper, "--show", p("/a/x.txt"), p("/b/y.txt"),
                      p("/a/z.txt")});
  EXPECT_EQ(r.code, 0) << r.out;
  // The openers run in the background and may write in either order.
  EXPECT_THAT(opened(2), UnorderedElementsAre(as(::geteuid(), "/a"), as(::geteuid(), "/b")));
}

TEST_F(RevealTest, DriveRootOpensAloneAndItsFailureStopsTheRest) {
  // Keeps the direct route even when the tests run as root.
  testing::overrideElevated(false);
  EXPECT_TRUE(ShowInExplorer(std::vector<std::string>{"/"}));
  EXPECT_THAT(opened(1), ElementsAre(fmt::format("{} /", ::geteuid())));

  // /a holds only text files, so xdg-open cannot be found. The error has to come from opening "/",
  // before the file's folder is tried.
  ScopedEnv noHandler("PATH", dir.path() + "/a");
  auto st = ShowInExplorer(std::vector<std::string>{"/", p("/a/x.txt")});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "the file manager could not be started: xdg-open: No such file or directory");
}

TEST_F(RevealTest, EmptyRequestDoesNothing) { EXPECT_TRUE(ShowInExplorer({})); }

TEST_F(RevealTest, ElevatedHelperFailureFallsBackPerFolder) {
  testing::overrideElevated(true);
  const std::string helperArgs = dir / "helper-args";
  // The stub logs its arguments first and then exits with 2, so the call can be checked although
  // it fails.
  test::writeStub(bin, "fake-helper", helperArgs, "exit 2\n");
  testing::overrideExecutable(bin + "/fake-helper");
  ScopedEnv pk("PKEXEC_UID", std::nullopt);
  ScopedEnv sudo("SUDO_UID", "65534");

  auto st = ShowInExplorer(std::vector<std::string>{p("/a/x.txt"), p("/b/y.txt"), p("/a/z.txt")});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "the file manager helper exited with code 2");
  // One helper for everything, grouped by folder.
  EXPECT_EQ(test::readFile(helperArgs), fmt::format("{} --reveal-in-explorer {} {} {}\n", ::geteuid(),
                                                    p("/a/x.txt"), p("/a/z.txt"), p("/b/y.txt")));
  // The folders are still opened, as the current user, although the helper's error is what the
  // caller gets.
  EXPECT_THAT(opened(2), UnorderedElementsAre(as(::geteuid(), "/a"), as(::geteuid(), "/b")));
}

TEST_F(RevealTest, ElevatedWithoutInvokingUserFallsBack) {
  testing::overrideElevated(true);
  ScopedEnv pk("PKEXEC_UID", std::nullopt);
  ScopedEnv sudo("SUDO_UID", std::nullopt);
  auto st = ShowInExplorer(std::vector<std::string>{p("/a/x.txt")});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "the desktop shell is unavailable");
  EXPECT_THAT(opened(1), ElementsAre(as(::geteuid(), "/a")));
}

constexpr uid_t kNobody = 65534;

TEST_F(RevealTest, RootInstanceRevealsThroughHelperAsInvokingUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  testing::overrideExecutable(test::kHelper);
  ScopedEnv pk("PKEXEC_UID", std::nullopt);
  ScopedEnv sudo("SUDO_UID", std::to_string(kNobody));
  EXPECT_TRUE(ShowInExplorer(std::vector<std::string>{p("/a/x.txt"), p("/b/y.txt")}));
  EXPECT_THAT(opened(2), UnorderedElementsAre(as(kNobody, "/a"), as(kNobody, "/b")));
}

TEST_F(RevealTest, HelperModeExitCodes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  struct Case {
    std::optional<std::string> pkexecUid, sudoUid;
    std::vector<std::string> paths;
    int code;
  };
  const Case cases[] = {
      {std::nullopt, std::to_string(kNobody), {p("/a/x.txt")}, 0},
      {std::to_string(kNobody), std::nullopt, {p("/a/x.txt")}, 0},
      {std::nullopt, std::to_string(kNobody), {}, 2},   // no paths
      {std::nullopt, std::nullopt, {p("/a/x.txt")}, 2},  // nobody to drop to
      {std::nullopt, "0", {p("/a/x.txt")}, 2},           // "dropping" to root
      {"x1", std::nullopt, {p("/a/x.txt")}, 2},
  };
  size_t revealed = 0;
  for (const auto& c : cases) {
    // Both variables are set or unset in each round, so values from the surrounding environment
    // cannot decide a case.
    ScopedEnv pk("PKEXEC_UID", c.pkexecUid);
    ScopedEnv sudo("SUDO_UID", c.sudoUid);
    std::vector<std::string> args{test::kHelper, "--reveal-in-explorer"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    EXPECT_EQ(test::run(args).code, c.code) << c.sudoUid.value_or("-") << " " << c.paths.size();
    if (c.code == 0) ++revealed;
  }
  // Each successful helper revealed as nobody, never as root.
  auto got = opened(revealed);
  // Two of the six cases succeed, so two lines are due; a further line would mean that a refused
  // case opened something.
  ASSERT_EQ(got.size(), revealed);
  for (const auto& line : got) EXPECT_EQ(line, as(kNobody, "/a"));
}

}  // namespace
}  // namespace ostrel::platform
