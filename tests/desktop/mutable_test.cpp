/*
 * Checks which entries of a scan may be changed, which are blocked with a reason, and which draw a
 * caution because they lie inside a system folder. Tables of rules go through checkRules, which
 * asks blocked and caution for an entry and then makes mutableSelection confirm the verdict inside
 * a larger selection. The rules depend on the snapshot's root, engine and flags and, for Windows
 * cautions, on environment variables, so the tests set these before asking. A final group covers
 * pathOf, whose empty result for a damaged entry leads to a block.
 */
#include "desktop/mutable.h"

#include <random>

#include <gtest/gtest.h>

#include "snapshots.h"
#include "support.h"

namespace ostrel::desktop {
namespace {

using index::FlagUnresolved;
using index::ID;
using testsupport::buildTree;
using testsupport::builtTree;
using testsupport::ScopedEnv;

// The braces take the folder that caution names. The text is kept here in full, so a changed
// wording in the code under test shows up as a failure.
constexpr const char* kPosixCaution = "Some items are inside {}. Removing them can break the system or installed programs.";
constexpr const char* kWindowsCaution =
    "Some items are inside {}. Removing them can break Windows or installed programs.";

// Paths are relative to the snapshot's root, and an empty blocked text means the entry may be
// changed. In the tables below a blocked row has no caution, because a warning is of use only
// where the change is possible.
struct rule {
  const char* path;
  const char* blocked;
  const char* caution;  // the folder named in the caution, or ""
};

// The row's own ID amid harmless entries, 63 or 64 of them in all, gives the
// row's verdict on both ways of the selection test.
void expectSelectionsAgree(const index::Snapshot& s, ID id, ID harmless, bool mayChange, const char* what) {
  for (size_t n : {63u, 64u}) {
    std::vector<ID> ids(n - 1, harmless);
    // For 63 and 64 alike n / 3 is 21, so the entry under test sits well inside the list and a
    // check of just the first or last ID would miss it.
    ids.insert(ids.begin() + long(n / 3), id);
    EXPECT_EQ(mutableSelection(s, ids), mayChange) << what << " among " << n;
  }
}

void checkRules(const builtTree& t, const std::vector<rule>& rules, const char* harmless, const char* text) {
  for (const rule& r : rules) {
    const ID id = t[r.path];
    EXPECT_EQ(blocked(t.snap, id), r.blocked) << "'" << r.path << "'";
    // The format text arrives as a parameter, and fmt checks formats at compile time unless they
    // are wrapped in fmt::runtime.
    const std::string want = *r.caution ? fmt::format(fmt::runtime(text), r.caution) : "";
    EXPECT_EQ(caution(t.snap, id), want) << "'" << r.path << "'";
    // Only a blocked reason stops a selection. A row with a caution still has to pass here.
    expectSelectionsAgree(t.snap, id, t[harmless], std::string(r.blocked).empty(), r.path);
  }
}

TEST(SafetyRules, PosixSnapshotOfTheSystemRoot) {
  // Several names are near misses: "usrlocal" begins like "usr", "ETC" differs in case, and
  // "home/ana/etc" is not directly below the root. "etc\x" is one name, as a backslash separates
  // nothing on POSIX.
  auto t = buildTree("/", {"etc/", "etc/passwd", "usr/", "usr/lib/", "usr/lib/x", "usrlocal/", "usrlocal/y", "home/",
                           "home/ana/", "home/ana/etc/", "ETC/", "etc\\x", "back\\slash", "var/", "var/log/",
                           "lost+found/", "tmp", "srv/", "srv/www", "[unresolved metadata]/",
                           "[unresolved metadata]/lost.bin"});
  // Only the folder is flagged here, yet lost.bin below it must get the same verdict, so the rule
  // has to look at the ancestors.
  t.snap.Nodes[t["[unresolved metadata]"]].Flags |= FlagUnresolved;
  checkRules(t,
             {
                 {"", "the scan root", ""},
                 {"etc", "a system location", ""},
                 {"etc/passwd", "", "/etc"},
                 {"usr", "a system location", ""},
                 {"usr/lib", "", "/usr"},
                 {"usr/lib/x", "", "/usr"},
                 {"usrlocal/y", "", ""},
                 {"home", "a system location", ""},
                 {"home/ana", "", ""},
                 {"home/ana/etc", "", ""},
                 {"ETC", "", ""},
                 {"etc\\x", "", ""},
                 {"back\\slash", "", ""},
                 {"var/log", "", "/var"},
                 {"lost+found", "a system location", ""},
                 {"tmp", "a system location", ""},
                 {"srv/www", "", "/srv"},
                 {"[unresolved metadata]", "NTFS filesystem metadata", ""},
                 {"[unresolved metadata]/lost.bin", "NTFS filesystem metadata", ""},
             },
             "home/ana", kPosixCaution);
}

// Below another root nothing is directly below "/", but system folders still caution.
TEST(SafetyRules, PosixSnapshotOfAFolder) {
  // With this root the entry's full path is "/home/etc", which is no system location, although its
  // relative path is the same as in the test above.
  auto home = buildTree("/home", {"etc/", "usr/", "usr/x"});
  EXPECT_EQ(blocked(home.snap, home["etc"]), "");
  EXPECT_EQ(blocked(home.snap, 0), "the scan root");
  EXPECT_EQ(caution(home.snap, home["usr/x"]), "");
  auto srv = buildTree("/srv", {"site/", "site/index.html"});
  // The caution folder can be the scan root itself. What lies below it is cautioned, while the
  // root is left to the block.
  EXPECT_EQ(caution(srv.snap, srv["site/index.html"]), fmt::format(kPosixCaution, "/srv"));
  EXPECT_EQ(caution(srv.snap, 0), "");  // the folder itself
  // A root written loosely still names /etc below it.
  auto loose = buildTree("/./", {"etc/", "data/"});
  EXPECT_EQ(blocked(loose.snap, loose["etc"]), "a system location");
  expectSelectionsAgree(loose.snap, loose["etc"], loose["data"], false, "/./etc");
}

TEST(SafetyRules, WindowsSnapshotKeepsTheWindowsRules) {
  // The caution folders come from these variables, so they are fixed here and the result does not
  // hang on the machine. The empty one must not act as a prefix of every path: "etc" below still
  // has no caution.
  ScopedEnv root("SystemRoot", "C:\\WINDOWS");
  ScopedEnv pf("ProgramFiles", "C:\\Program Files");
  ScopedEnv pf86("ProgramFiles(x86)", "");
  ScopedEnv data("ProgramData", "C:\\ProgramData");
  // The last argument is the text that the random-tree test further down stores in Engine.
  auto t = buildTree("C:\\",
                     {"WINDOWS/", "WINDOWS/notepad.exe", "pagefile.sys", "$Recycle.Bin/", "boot/", "Users/",
                      "Users/ana/", "Users/ana/Windows/", "Program Files/", "Program Files/app/", "Program Files/app/a.exe",
                      "ProgramData/", "ProgramData/x", "etc/", "$MFT", "$Extend/", "$Extend/$Quota"},
                     0, "NTFS \u00b7 direct MFT");
  // "WINDOWS" is blocked directly below the drive but not as "Users/ana/Windows". "Program Files"
  // itself has neither block nor caution, though the entries inside it are cautioned. The POSIX
  // name "etc" means nothing here.
  checkRules(t,
             {
                 {"", "the scan root", ""},
                 {"WINDOWS", "a Windows system location", ""},
                 {"WINDOWS/notepad.exe", "", "C:\\WINDOWS"},
                 {"pagefile.sys", "a Windows system location", ""},
                 {"$Recycle.Bin", "a Windows system location", ""},
                 {"boot", "a Windows system location", ""},
                 {"Users/ana/Windows", "", ""},
                 {"Program Files", "", ""},
                 {"Program Files/app", "", "C:\\Program Files"},
                 {"Program Files/app/a.exe", "", "C:\\Program Files"},
                 {"ProgramData/x", "", "C:\\ProgramData"},
                 {"etc", "", ""},
                 {"$MFT", "NTFS filesystem metadata", ""},
                 {"$Extend/$Quota", "NTFS filesystem metadata", ""},
             },
             "Users/ana", kWindowsCaution);
}

TEST(SafetyRules, WindowsCautionNeedsItsVariables) {
  ScopedEnv root("SystemRoot", nullptr);
  ScopedEnv pf("ProgramFiles", nullptr);
  ScopedEnv pf86("ProgramFiles(x86)", nullptr);
  ScopedEnv data("ProgramData", nullptr);
  // With none of the four variables set, there is no folder to compare with, and even a path
  // spelled "Program Files" draws no caution.
  auto t = buildTree("D:\\", {"Program Files/", "Program Files/a.exe"});
  EXPECT_EQ(caution(t.snap, t["Program Files/a.exe"]), "");
  EXPECT_TRUE(cautionFolders(t.snap).empty());
}

TEST(SafetyRules, SelectionsOfSixtyThreeAndSixtyFour) {
  auto t = buildTree("/", {"data/", "etc/"});
  // A selection is tested in one way up to 63 IDs and in another from 64, so both sizes must
  // agree.
  for (size_t n : {63u, 64u}) {
    std::vector<ID> ids(n, t["data"]);
    EXPECT_TRUE(mutableSelection(t.snap, ids)) << n;
    // The changed ID stands last, so a loop that stops one short would wrongly accept the list.
    ids[n - 1] = t["etc"];
    EXPECT_FALSE(mutableSelection(t.snap, ids)) << n;
    ids[n - 1] = 0;
    EXPECT_FALSE(mutableSelection(t.snap, ids)) << n;
    // NoID is no index into Nodes and has to be refused before a lookup.
    ids[n - 1] = index::NoID;
    EXPECT_FALSE(mutableSelection(t.snap, ids)) << n;
  }
  // An empty selection is refused although it holds no blocked entry, so callers need no separate
  // check for it.
  EXPECT_FALSE(mutableSelection(t.snap, {}));
}

TEST(SafetyRules, ProtectedNames) {
  // Drive names match in any letter case but only as a whole, so "boot.ini" and "windows2" are
  // free. The POSIX names further down must match exactly, down to a trailing blank.
  for (const char* name : {"boot", "Windows", "RECOVERY", "$WinREAgent", "$Recycle.Bin", "$Windows.~BT",
                           "hiberfil.sys", "PageFile.sys", "swapfile.sys", "System Volume Information"}) {
    EXPECT_TRUE(protectedDriveName(name)) << name;
  }
  for (const char* name : {"", "windows2", "Users", "boot.ini", "etc"}) EXPECT_FALSE(protectedDriveName(name)) << name;
  EXPECT_TRUE(protectedSystemName("etc"));
  EXPECT_TRUE(protectedSystemName("lib64"));
  for (const char* name : {"", "ETC", "etc ", "home2", "Windows"}) EXPECT_FALSE(protectedSystemName(name)) << name;
}

// The memoised walk over 64 or more IDs answers as the rules per ID do, on
// random trees whose names include protected, empty, dotted and separator ones.
TEST(SafetyRules, FastSelectionTestAgreesWithTheRules) {
  ScopedEnv pf("ProgramFiles", "C:\\Program Files");
  // A fixed seed gives the same trees on each run with the same library, so a failing round can be
  // repeated.
  std::mt19937 rng(11);
  const std::vector<std::string> names{"etc", "usr", "Windows", "pagefile.sys", "a", "b", "c\\d", "e/f", ".", "..",
                                       "",    "$MFT", "tmp",   "Program Files"};
  const char* roots[] = {"/", "/data", "/./", "C:\\", "c:\\", "C:\\Users", "C:/", "//"};
  // There are 8 roots, and the engine changes every 3rd and the flag every 5th round. As 8 * 3 * 5
  // = 120, each combination of the three turns up once.
  for (int round = 0; round < 120; ++round) {
    index::Snapshot s = testsupport::randomTree(rng, roots[round % std::size(roots)], 300, names);
    if (round % 3 == 0) s.Engine = "NTFS \u00b7 direct MFT";
    // Adding 1 to a remainder below size - 1 picks an entry other than the root.
    if (round % 5 == 0) s.Nodes[1 + rng() % (s.Nodes.size() - 1)].Flags |= FlagUnresolved;
    std::vector<ID> ids;
    // This gives 64 to 103 IDs, so the memoised walk is the one under test. An ID may occur twice.
    const size_t n = 64 + rng() % 40;
    while (ids.size() < n) ids.push_back(ID(1 + rng() % (s.Nodes.size() - 1)));
    bool want = true;
    // The expected answer asks blocked for each ID by itself, without anything remembered between
    // entries.
    for (ID id : ids) want = want && blocked(s, id).empty();
    EXPECT_EQ(mutableSelection(s, ids), want) << "round " << round << " root " << s.Root;
  }
}

TEST(SafetyRules, PathOfUnresolvedAndDamagedEntriesIsEmpty) {
  auto t = buildTree("/r", {"[unresolved metadata]/", "[unresolved metadata]/x", "a/", "a/b/"});
  t.snap.Nodes[t["[unresolved metadata]"]].Flags |= FlagUnresolved;
  EXPECT_EQ(pathOf(&t.snap, t["[unresolved metadata]/x"]), "");
  EXPECT_EQ(pathOf(&t.snap, t["a/b"]), "/r/a/b");
  EXPECT_EQ(pathOf(&t.snap, 0), "/r");
  EXPECT_EQ(pathOf(&t.snap, index::NoID), "");
  EXPECT_EQ(pathOf(nullptr, 0), "");
  // From here a and a/b are each other's parent, so no root can be reached and no path can be
  // built. The empty path must then count as a reason to block, since nothing tells where the
  // entry really lies.
  t.snap.Nodes[t["a"]].Parent = t["a/b"];  // a loop
  EXPECT_EQ(pathOf(&t.snap, t["a/b"]), "");
  EXPECT_EQ(blocked(t.snap, t["a/b"]), "an entry without a resolved path");
}

}  // namespace
}  // namespace ostrel::desktop
