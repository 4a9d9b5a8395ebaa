/*
 * Checks how a scan request is carried out, from the target path to the finished snapshot: the
 * worker count, the refusal of files and symbolic links, and the choice between reading an NTFS
 * table and walking folders. FakeMFT supplies the two functions RunWith takes, one that recognises
 * a volume root and one that reads it, so failure, cancellation and success can be provoked on an
 * ordinary folder. The last test uses a real mounted volume where the machine allows it.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "base/cpu.h"
#include "scan/scan.h"
#include "tree.h"

namespace ostrel::scan {
namespace {

using testing::TempTree;

TEST(Run, WorkerCounts) {
  // A request of zero or less takes the processor count held between 2 and 8: 1 gives 2, 5 stays
  // 5, 16 gives 8. A positive request ignores the processors and is capped at 64, so 12 on 2
  // processors stays 12.
  struct {
    int requested, processors, want;
  } cases[] = {{0, 1, 2}, {0, 16, 8}, {0, 5, 5}, {-3, 15, 8}, {100, 4, 64}, {64, 4, 64}, {1, 16, 1}, {12, 2, 12}};
  for (const auto& c : cases) EXPECT_EQ(workerCount(c.requested, c.processors), c.want) << c.requested;
}

TEST(Run, TargetChecks) {
  TempTree t;
  t.dir("real");
  t.file("file", 3);
  t.symlink("real", "link");
  t.symlink("file", "filelink");
  struct {
    std::string path, err;
  } cases[] = {
      {t.at("file"), "choose a folder or drive"},
      {t.at("filelink"), "choose a folder or drive"},
      {t.at("link"), "choose the real folder, rather than a symbolic link"},
      {t.at("missing"), t.at("missing") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    // Progress is optional here: a null pointer is passed.
    auto s = scan::Run(base::Cancel{}, c.path, nullptr, {});
    ASSERT_FALSE(s) << c.path;
    EXPECT_EQ(s.error().message(), c.err) << c.path;
  }
  auto ok = scan::Run(base::Cancel{}, t.at("link") + "/", nullptr, {});  // the folder it names
  EXPECT_FALSE(ok) << "a trailing slash is cleaned away, so the link is still refused";
}

TEST(Run, RelativeTargetsBecomeAbsolute) {
  TempTree t;
  t.dir("sub/inner");
  t.file("sub/inner/f", 9);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(t.root().c_str()), 0);
  auto s = scan::Run(base::Cancel{}, "./sub/../sub", nullptr, {});
  // The working folder belongs to the whole process, so it is restored before any check on the
  // result can end the test inside a tree about to be removed.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Root, t.at("sub"));
  EXPECT_EQ(s->Nodes[0].Size, 9u);
  EXPECT_EQ(s->Fallback, "");
  EXPECT_EQ(s->Engine, "Directory scan");
}

// A fake NTFS volume at one path, with a reader that behaves as told.
struct FakeMFT {
  std::string volumeRoot;
  std::function<base::Result<index::Snapshot>(const base::Cancel&, const std::string&, Progress&)> read;
  int calls = 0;

  // Both functions capture this, so the fake must outlive the engines made from it. The read
  // member is looked up at each call, so a test may replace it between runs.
  Engines engines() {
    return Engines{[this](const std::string& root) { return root == volumeRoot; },
                   [this](const base::Cancel& c, const std::string& root, Progress& p) {
                     ++calls;
                     return read(c, root, p);
                   }};
  }
};

TEST(Run, AFailedMFTReadFallsBackToTheWalkWithFreshCounters) {
  TempTree t;
  t.file("a", 10);
  t.file("b", 20);
  FakeMFT fake{t.root(), [](const base::Cancel&, const std::string&, Progress& p) -> base::Result<index::Snapshot> {
                 // Values that a walk of two small files cannot produce, so anything left over
                 // from the failed read shows in the checks below.
                 p.Files = 1000;
                 p.Records = 5;
                 p.TotalRecords = 9;
                 p.Errors = 3;
                 return base::fail("NTFS root record missing");
               }};
  Progress p;
  Options o;
  o.AllowFallback = true;
  auto s = RunWith(base::Cancel{}, t.root(), &p, o, fake.engines());
  ASSERT_TRUE(s);
  EXPECT_EQ(fake.calls, 1);
  EXPECT_EQ(s->Fallback, "NTFS root record missing");
  EXPECT_EQ(s->Engine, "Directory scan");
  // Two files of 10 + 20 bytes: the walk's own counts, with nothing of the 1000 files and 3 errors
  // reported before it.
  EXPECT_EQ(p.Files.load(), 2u);
  EXPECT_EQ(p.Bytes.load(), 30u);
  EXPECT_EQ(p.Records.load(), 0u);
  EXPECT_EQ(p.TotalRecords.load(), 0u);
  EXPECT_EQ(p.Errors.load(), 0u);

  o.AllowFallback = false;
  const base::Error cause("NTFS root record missing");
  fake.read = [&](const base::Cancel&, const std::string&, Progress&) -> base::Result<index::Snapshot> {
    return std::unexpected(cause);
  };
  // Without leave to fall back, the reader's error is returned under a prefix, and is() must still
  // find the cause beneath it.
  auto refused = RunWith(base::Cancel{}, t.root(), nullptr, o, fake.engines());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "MFT scan unavailable: NTFS root record missing");
  EXPECT_TRUE(refused.error().is(cause));
}

TEST(Run, CancellingTheMFTReadNeverFallsBack) {
  TempTree t;
  base::CancelSource source;
  FakeMFT fake{t.root(), [&](const base::Cancel& c, const std::string&, Progress&) -> base::Result<index::Snapshot> {
                 // Cancelling from inside the reader guarantees that the cancel arrives during the
                 // read. Fallback is allowed below, so only the cancellation can keep the walk
                 // from starting.
                 source.cancel();
                 return std::unexpected(base::Error::wrap("MFT read", c.err()));
               }};
  Options o;
  o.AllowFallback = true;
  auto s = RunWith(source.handle(), t.root(), nullptr, o, fake.engines());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(base::Cancelled()));
}

TEST(Run, TheMFTIsReadOnlyForVolumeRootsAndNotWhenForcedToWalk) {
  TempTree t;
  t.dir("below");
  FakeMFT fake{t.root(), [](const base::Cancel&, const std::string& root, Progress&) -> base::Result<index::Snapshot> {
                 index::Snapshot s = index::New(root);
                 s.Engine = std::string(EngineMFT);
                 s.Finalize();
                 return s;
               }};
  // This folder is not the path the fake recognises, so the reader must not be called.
  auto below = RunWith(base::Cancel{}, t.at("below"), nullptr, {}, fake.engines());
  ASSERT_TRUE(below);
  EXPECT_EQ(fake.calls, 0);
  Options forced;
  // Forcing the walk wins even though the target is the volume root.
  forced.ForceWalk = true;
  auto walked = RunWith(base::Cancel{}, t.root(), nullptr, forced, fake.engines());
  ASSERT_TRUE(walked);
  EXPECT_EQ(fake.calls, 0);
  EXPECT_EQ(walked->Engine, "Directory scan");

  Progress p;
  auto read = RunWith(base::Cancel{}, t.root(), &p, {}, fake.engines());
  ASSERT_TRUE(read);
  EXPECT_EQ(fake.calls, 1);
  EXPECT_EQ(read->Engine, "NTFS \u00b7 direct MFT");
  EXPECT_TRUE(read->Exclusions.empty());
  EXPECT_EQ(p.Phase.get(), "Reading NTFS metadata");  // no pattern: no exclusion phase
}

TEST(Run, ExclusionsPruneAnMFTSnapshot) {
  TempTree t;
  FakeMFT fake{t.root(), [](const base::Cancel&, const std::string& root, Progress&) -> base::Result<index::Snapshot> {
                 index::Snapshot s = index::New(root);
                 // The root is node 0, so this folder becomes node 1, which the flag check below
                 // relies on.
                 const index::ID d = *s.Add(0, "node_modules", 0, 0, 0, index::FlagDir);
                 (void)s.Add(d, "x", 50, 50, 0, 0);
                 (void)s.Add(0, "kept", 5, 5, 0, 0);
                 s.Finalize();
                 return s;
               }};
  Progress p;
  Options o;
  // The blanks around the name are trimmed and the empty pattern is dropped, as the recorded list
  // shows.
  o.Exclude = {" node_modules ", ""};
  auto s = RunWith(base::Cancel{}, t.root(), &p, o, fake.engines());
  ASSERT_TRUE(s);
  // The folder counts once, without its file x. It keeps its slot in the node array and is only
  // flagged, while its 50 bytes leave the root's total of 55.
  EXPECT_EQ(s->Excluded, 1u);
  EXPECT_NE(s->Nodes[1].Flags & index::FlagRemoved, 0);
  EXPECT_EQ(s->Nodes[0].Size, 5u);
  EXPECT_EQ(s->Exclusions, std::vector<std::string>{"node_modules"});
  EXPECT_EQ(p.Phase.get(), "Applying exclusions");
}

TEST(Run, AnNTFSMountIsReadThroughItsTable) {
  TempTree t;
  if (::geteuid() != 0 || ::system("command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null") != 0) {
    GTEST_SKIP() << "needs root, mkntfs and ntfs-3g";
  }
  t.dir("mnt");
  const std::string img = t.at("vol.img");
  // The -F option lets mkntfs format a plain file instead of a block device.
  ASSERT_EQ(::system(("truncate -s 8M '" + img + "' && mkntfs -q -F -f '" + img + "' >/dev/null 2>&1").c_str()), 0);
  if (::system(("ntfs-3g '" + img + "' '" + t.at("mnt") + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot mount with ntfs-3g";
  }
  t.file("mnt/hello", 11);
  t.dir("mnt/sub");
  t.dir("bound");
  // A folder of the volume mounted on its own is no volume root: its table
  // holds the whole volume.
  const bool bound = ::mount(t.at("mnt/sub").c_str(), t.at("bound").c_str(), nullptr, MS_BIND, nullptr) == 0;
  const bool subfolder = bound && isNTFSRoot(t.at("bound"));
  if (bound) ::umount2(t.at("bound").c_str(), MNT_DETACH);
  // Results are gathered in variables and checked after both unmounts, because a failing assertion
  // returns at once and would leave the volume mounted inside the tree being removed.
  const bool volume = isNTFSRoot(t.at("mnt"));
  const bool notVolume = isNTFSRoot(t.root());
  Progress p;
  auto s = scan::Run(base::Cancel{}, t.at("mnt"), &p, {});
  ::umount2(t.at("mnt").c_str(), MNT_DETACH);
  EXPECT_TRUE(bound);
  EXPECT_FALSE(subfolder);
  EXPECT_TRUE(volume);
  EXPECT_FALSE(notVolume);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Engine, "NTFS \u00b7 direct MFT");
  EXPECT_EQ(s->Fallback, "");
  const index::ID hello = testing::find(*s, "hello");
  ASSERT_NE(hello, index::NoID);
  EXPECT_EQ(s->Nodes[hello].Size, 11u);
}

}  // namespace
}  // namespace ostrel::scan
