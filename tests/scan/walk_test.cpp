/*
 * Runs the folder walk on real trees and compares its snapshots with sums from find and du, with
 * walks by other numbers of workers, and with copies saved and loaded again. Typically a test
 * fills a TempTree, calls scan, looks nodes up by path and checks flags and totals; others call
 * walk or enumerate directly to reach cancellation, batches and descriptors. The global
 * beforeOpenHook lets a test act just before a folder is opened. asUnprivileged runs a body in a
 * forked child, where permissions bind and limits can be lowered without touching the test
 * process.
 */
#include "scan/walk.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

#include "index/filter.h"
#include "index/snapshotfile.h"
#include "scan/enumerate.h"
#include "tree.h"

namespace ostrel::scan {
namespace {

using index::FlagDir;
using index::FlagHardLink;
using index::FlagIncomplete;
using index::FlagMount;
using index::FlagReparse;
using index::ID;
using index::NoID;
using testing::TempTree;

// Walks root with a handle that nothing cancels. The walk needs a Progress by reference, so a
// local one serves callers that pass none.
index::Snapshot scan(const std::string& root, int workers = 4, std::vector<std::string> exclude = {},
                     Progress* progress = nullptr) {
  Progress own;
  auto s = walk(base::Cancel{}, root, progress ? *progress : own, workers, exclude);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return std::move(*s);
}

// A tree with a bit of everything a folder can hold.
void fillMixed(const TempTree& t) {
  t.dir("a/b/c");
  t.dir("empty");
  t.file("a/zero", 0);
  t.file("a/one", 1);
  t.file("a/page", 4096);
  // One byte more than the page-sized file above, so the two fall on either side of a common block
  // size.
  t.file("a/b/odd", 4097);
  t.file("a/b/c/big", 100000);
  t.file("sparse", 0);
  // One MiB of size with no data written, so size and allocation differ widely and a mix-up of the
  // two shows in the totals.
  ASSERT_EQ(::truncate(t.at("sparse").c_str(), 1 << 20), 0);
  t.file("two", 5000);
  // "two" ends up with two names and "three" with three: five names for two inodes, hence the 3
  // hard links the tests expect.
  t.link("two", "a/two-again");
  t.file("three", 7000);
  t.link("three", "a/three-b");
  t.link("three", "a/b/three-c");
  // Links to a folder, to a file and to nothing: the walk treats the first unlike the other two.
  t.symlink("a", "dirlink");
  t.symlink("a/one", "filelink");
  t.symlink("nowhere", "dangling");
  ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0644), 0);
  t.file("name\xFF", 3);
}

TEST(DirWalk, TotalsMatchFindAndDu) {
  TempTree t;
  fillMixed(t);
  index::Snapshot s = scan(t.root());

  // The oracle: every entry once, hard-linked inodes counted once, folder
  // links as folders of size 0, folders' own blocks left out.
  std::istringstream lines(
      testing::capture("find '" + t.root() + "' -mindepth 1 -printf '%y %Y %i %s %b\\n'"));
  std::set<std::string> inodes;
  uint64_t files = 0, dirs = 0, size = 0, allocated = 0, dirBlocks = 0;
  std::string y, yy, ino;
  uint64_t sz, blocks;
  // For find, %y is the type of the entry itself and %Y the type behind a link, so "l d" is a link
  // to a folder; %b counts blocks of 512 bytes. Names are not printed, so odd bytes in them cannot
  // upset the parsing.
  while (lines >> y >> yy >> ino >> sz >> blocks) {
    if (y == "d") {
      ++dirs;
      dirBlocks += blocks * 512;
      continue;
    }
    if (y == "l" && yy == "d") {
      ++dirs;
      continue;
    }
    ++files;
    if (inodes.insert(ino).second) {
      size += sz;
      allocated += blocks * 512;
    }
  }
  // The listing above starts below the root, but du includes the root's own blocks, so they are
  // fetched separately and taken off too.
  const uint64_t rootBlocks = std::stoull(testing::capture("find '" + t.root() + "' -maxdepth 0 -printf '%b'")) * 512;
  const uint64_t du = std::stoull(testing::capture("du -B1 -s '" + t.root() + "'"));

  const index::Node& r = s.Nodes[0];
  EXPECT_EQ(r.Files, files);
  EXPECT_EQ(r.Dirs, dirs);
  EXPECT_EQ(r.Size, size);
  EXPECT_EQ(r.Allocated, allocated);
  EXPECT_EQ(r.Allocated, du - dirBlocks - rootBlocks);
  EXPECT_EQ(s.HardLinks, 3u);
  // Only the link to a folder counts as skipped; the links to a file and to nothing are counted as
  // files.
  EXPECT_EQ(s.SkippedLinks, 1u);
  EXPECT_EQ(s.Errors, 0u);
  EXPECT_FALSE(s.Cancelled);
  EXPECT_EQ(s.Engine, "Directory scan");
}

TEST(DirWalk, HardLinkNamesBeyondTheLowestPathAreAliases) {
  TempTree t;
  fillMixed(t);
  // The root's entries arrive first, so the lowest path is not the lowest ID;
  // repeated scans must agree whatever order the workers deliver in.
  std::optional<uint64_t> aSize;
  for (int run = 0; run < 5; ++run) {
    index::Snapshot s = scan(t.root(), 8);
    // The keeper is the lowest path in byte order: "a/b/three-c" comes before "a/three-b", and
    // that before "three". It carries all the bytes and its aliases carry none, so a sum over the
    // nodes counts each inode once.
    auto aliasesOf = [&](std::vector<std::string> names, uint64_t bytes) {  // the keeper first
      ASSERT_NE(testing::find(s, names[0]), NoID);
      const index::Node& keeper = s.Nodes[testing::find(s, names[0])];
      EXPECT_EQ(keeper.Flags & FlagHardLink, 0) << names[0];
      EXPECT_EQ(keeper.Size, bytes);
      for (size_t i = 1; i < names.size(); ++i) {
        const index::Node& alias = s.Nodes[testing::find(s, names[i])];
        EXPECT_NE(alias.Flags & FlagHardLink, 0) << names[i];
        EXPECT_EQ(alias.Size, 0u);
        EXPECT_EQ(alias.Allocated, 0u);
      }
    };
    aliasesOf({"a/two-again", "two"}, 5000);
    aliasesOf({"a/b/three-c", "a/three-b", "three"}, 7000);
    // A file with a single name is never an alias.
    EXPECT_EQ(s.Nodes[testing::find(s, "a/b/c/big")].Flags & FlagHardLink, 0);
    const uint64_t a = s.Nodes[testing::find(s, "a")].Size;
    // The size of folder a depends on which name keeps the bytes: were "two" the keeper in one
    // run, a would lose 5000 bytes. A choice that followed the order of arrival would show here.
    if (aSize) {
      EXPECT_EQ(a, *aSize) << "run " << run;
    }
    aSize = a;
  }
}

TEST(DirWalk, LinksFifosAndOddNames) {
  TempTree t;
  fillMixed(t);
  index::Snapshot s = scan(t.root());

  const ID dirlink = testing::find(s, "dirlink");
  ASSERT_NE(dirlink, NoID);
  // A link to a folder appears as a folder but is never entered, so it has no children.
  EXPECT_EQ(s.Nodes[dirlink].Flags, FlagDir | FlagReparse);
  EXPECT_EQ(s.Nodes[dirlink].FirstChild, NoID);

  for (const char* name : {"filelink", "dangling"}) {
    const ID id = testing::find(s, name);
    ASSERT_NE(id, NoID) << name;
    EXPECT_EQ(s.Nodes[id].Flags, FlagReparse) << name;
  }
  // The size of a link is the length of its target text, 5 bytes here, not the size of the file it
  // leads to.
  EXPECT_EQ(s.Nodes[testing::find(s, "filelink")].Size, std::string_view("a/one").size());

  const ID fifo = testing::find(s, "fifo");
  ASSERT_NE(fifo, NoID);
  // A fifo gets no flag at all and so looks like an ordinary file.
  EXPECT_EQ(s.Nodes[fifo].Flags, 0);

  const ID odd = testing::find(s, "name\xFF");
  ASSERT_NE(odd, NoID);
  EXPECT_EQ(s.NameView(odd), "name\xFF");
  EXPECT_EQ(s.Nodes[odd].Size, 3u);

  const ID empty = testing::find(s, "empty");
  ASSERT_NE(empty, NoID);
  EXPECT_EQ(s.Nodes[empty].Flags, FlagDir);
  EXPECT_EQ(s.Nodes[empty].FirstChild, NoID);
}

TEST(DirWalkParallel, OneAndManyWorkersAgree) {
  TempTree t;
  fillMixed(t);
  for (int i = 0; i < 30; ++i) {
    const std::string d = "wide/d" + std::to_string(i);
    t.dir(d + "/inner");
    for (int j = 0; j < 12; ++j) t.file(d + "/f" + std::to_string(j), size_t(i * j));
    t.file(d + "/inner/x", size_t(i));
  }
  index::Snapshot one = scan(t.root(), 1);
  index::Snapshot many = scan(t.root(), 64);
  // Node IDs follow the order in which listings arrive, so the trees are compared by path. The
  // flags include the hard link mark, so both walks must also choose the same aliases.
  EXPECT_EQ(testing::pathsOf(one), testing::pathsOf(many));
  for (const index::Snapshot* s : {&one, &many}) {
    EXPECT_EQ(s->Nodes[0].Size, one.Nodes[0].Size);
    EXPECT_EQ(s->Nodes[0].Allocated, one.Nodes[0].Allocated);
    EXPECT_EQ(s->Nodes[0].Files, one.Nodes[0].Files);
    EXPECT_EQ(s->Nodes[0].Dirs, one.Nodes[0].Dirs);
    EXPECT_EQ(s->HardLinks, 3u);
  }
}

// Workers hand each other the folders they find while the coordinator
// still has to name them: every entry must still land under its own folder,
// and an excluded folder must never be entered, whoever lists what.
TEST(DirWalkParallel, FoldersFoundByWorkersLandUnderTheirOwnParents) {
  TempTree t;
  // With the 300 folders made below, this folder has 600 entries, more than two full batches of
  // 256, so its subfolders can be spread over several batches.
  for (int i = 0; i < 300; ++i) t.file("big/f" + std::to_string(i), 1);
  for (int i = 0; i < 300; ++i) {
    const std::string d = "big/" + std::string(i % 7 == 0 ? "skip" : "d") + std::to_string(i);
    t.dir(d + "/deeper");
    t.file(d + "/own" + std::to_string(i), size_t(i));
    t.file(d + "/deeper/leaf", 3);
  }
  const std::vector<std::string> exclude = {"skip*"};
  index::Snapshot one = scan(t.root(), 1, exclude);
  // The multiples of 7 from 0 to 294 are 43 numbers. Each skipped folder counts once, and what
  // lies inside it is not counted because it is never listed.
  EXPECT_EQ(one.Excluded, 43u);
  for (int workers : {2, 8, 64}) {
    index::Snapshot many = scan(t.root(), workers, exclude);
    EXPECT_EQ(testing::pathsOf(many), testing::pathsOf(one)) << workers;
    EXPECT_EQ(many.Excluded, one.Excluded) << workers;
    EXPECT_EQ(many.Nodes[0].Size, one.Nodes[0].Size) << workers;
    EXPECT_EQ(many.Nodes[0].Files, one.Nodes[0].Files) << workers;
    // Samples 1, 38, 75 and so on up to 297; 112 is a multiple of 7 and was excluded. The number
    // is in the folder's name, the file's name and the file's size, so a file placed under the
    // wrong parent is not found.
    for (int i = 1; i < 300; i += 37) {
      if (i % 7 == 0) continue;
      const ID own = testing::find(many, "big/d" + std::to_string(i) + "/own" + std::to_string(i));
      ASSERT_NE(own, NoID) << workers << " " << i;
      EXPECT_EQ(many.Nodes[own].Size, uint64_t(i));
    }
  }
}

// Every folder's totals, against sums over the entries below it read from
// the snapshot itself: with hard links in the tree and without, since a
// hard link changes a file after it was added.
TEST(DirWalkParallel, EveryFolderHoldsWhatItsSubtreeHolds) {
  for (const bool linked : {false, true}) {
    TempTree t;
    for (int i = 0; i < 40; ++i) {
      const std::string d = "t" + std::to_string(i % 5) + "/d" + std::to_string(i);
      t.dir(d + "/x/y");
      t.file(d + "/f", size_t(i * 100 + 1));
      t.file(d + "/x/g", size_t(i + 7));
      t.file(d + "/x/y/h", 4097);
    }
    t.dir("t0/empty");
    // The target is resolved from the folder that holds the link, so this leads to t1 beside t2.
    t.symlink("../t1", "t2/folderlink");
    t.symlink("../t1/d1/f", "t3/filelink");
    // The second name sorts after "t0/d0/f", so it becomes the alias, in a different top folder
    // from its keeper.
    if (linked) t.link("t0/d0/f", "t4/d4/again");
    for (int workers : {1, 8, 64}) {
      index::Snapshot s = scan(t.root(), workers);
      const size_t n = s.Nodes.size();
      std::vector<uint64_t> size(n, 0), allocated(n, 0), files(n, 0), dirs(n, 0);
      for (size_t i = 1; i < n; ++i) {
        const index::Node& e = s.Nodes[i];
        // Adds the entry to each folder above it up to the root. Hard link aliases need no special
        // case: their sizes are already 0, while they still count as files.
        for (ID p = e.Parent; p != NoID; p = s.Nodes[p].Parent) {
          if (e.IsDir()) {
            ++dirs[p];
            continue;
          }
          size[p] += e.Size;
          allocated[p] += e.Allocated;
          ++files[p];
        }
      }
      EXPECT_EQ(s.HardLinks, linked ? 1u : 0u);
      // Three files in each of 40 folders make 120, the link to a file makes 121, and the second
      // name of the hard link adds one.
      EXPECT_EQ(files[0], 121u + (linked ? 1 : 0)) << workers;
      // Five top folders, three levels in each of the 40, then the empty folder and the link to a
      // folder: 127.
      EXPECT_EQ(dirs[0], 5u + 40 * 3 + 2) << workers;
      for (size_t i = 0; i < n; ++i) {
        const index::Node& f = s.Nodes[i];
        if (!f.IsDir()) {
          EXPECT_EQ(f.Files, 1u);
          continue;
        }
        EXPECT_EQ(f.Size, size[i]) << linked << " " << workers << " " << i;
        EXPECT_EQ(f.Allocated, allocated[i]) << linked << " " << workers << " " << i;
        EXPECT_EQ(f.Files, files[i]) << linked << " " << workers << " " << i;
        EXPECT_EQ(f.Dirs, dirs[i]) << linked << " " << workers << " " << i;
      }
    }
  }
}

TEST(DirWalk, ProgressCountsWhatWasAdded) {
  TempTree t;
  fillMixed(t);
  Progress p;
  index::Snapshot s = scan(t.root(), 3, {}, &p);
  // The root's totals leave out the root itself, and so do the progress counters.
  EXPECT_EQ(p.Files.load(), s.Nodes[0].Files);
  EXPECT_EQ(p.Folders.load(), s.Nodes[0].Dirs);
  EXPECT_EQ(p.Errors.load(), 0u);
  EXPECT_EQ(p.TotalRecords.load(), 0u);
  EXPECT_EQ(p.Phase.get(), "Aggregating sizes");
}

TEST(DirWalk, ExcludedEntriesAreNeitherAddedNorEntered) {
  TempTree t;
  t.dir("keep/node_modules/deep");
  t.file("keep/node_modules/deep/x", 10);
  t.dir("keep/node_modules.old");
  t.dir("skip/me/too");
  t.file("skip/me/too/y", 10);
  t.dir("SKIP/me");  // a folder of its own: folder paths are byte-exact here
  t.file("SKIP/me/z", 3);
  t.file("keep/Node_Modules", 5);  // a file named like the word
  t.file("keep/plain", 7);
  // A bare name is trimmed and matches files and folders at any depth without regard to case. An
  // absolute path matches one place, byte for byte, and may end in a slash.
  index::Snapshot s = scan(t.root(), 2, {" node_modules ", t.root() + "/skip/me/"});
  EXPECT_EQ(testing::find(s, "keep/node_modules"), NoID);
  EXPECT_EQ(testing::find(s, "keep/Node_Modules"), NoID);
  EXPECT_NE(testing::find(s, "keep/node_modules.old"), NoID);
  EXPECT_NE(testing::find(s, "skip"), NoID);
  EXPECT_EQ(testing::find(s, "skip/me"), NoID);
  EXPECT_NE(testing::find(s, "SKIP/me/z"), NoID);
  // keep/node_modules, keep/Node_Modules and skip/me. What is left is SKIP/me/z with 3 bytes and
  // keep/plain with 7, the 10 bytes checked next.
  EXPECT_EQ(s.Excluded, 3u);
  EXPECT_EQ(s.Nodes[0].Size, 10u);
  EXPECT_EQ(s.Exclusions, (std::vector<std::string>{"node_modules", t.root() + "/skip/me/"}));
}

// Saves a snapshot, loads it back and compares the nodes by position, so the order of the nodes
// must survive as well as their totals and flags.
void expectLoadsBackAlike(const index::Snapshot& s, const std::string& file, const std::string& what) {
  ASSERT_TRUE(s.Save({}, file)) << what;
  base::Result<index::Snapshot> back = index::LoadSnapshot({}, file);
  ASSERT_TRUE(back) << what << ": " << back.error().message();
  // Removed nodes are not expected back from the file, so a snapshot that has some is compared
  // with its compacted copy.
  const index::Snapshot written = s.hasRemoved() ? s.Compact() : s.Clone();
  ASSERT_EQ(back->Nodes.size(), written.Nodes.size()) << what;
  for (size_t i = 0; i < written.Nodes.size(); ++i) {
    const index::Node &a = written.Nodes[i], &b = back->Nodes[i];
    EXPECT_TRUE(a.Size == b.Size && a.Allocated == b.Allocated && a.Files == b.Files && a.Dirs == b.Dirs &&
                a.Flags == b.Flags)
        << what << " node " << i;
  }
}

TEST(DirWalk, SavedScansAndTheirFilteredCopiesLoadAgain) {
  TempTree t;
  fillMixed(t);
  // Holds folders only, so the filtered copy below has a whole branch to drop as empty.
  t.dir("hollow/inside/deeper");
  t.dir("keep/node_modules");
  t.file("keep/node_modules/x", 10);
  t.file("keep/y", 20);
  // Saved files go to a tree of their own, apart from the one scanned.
  TempTree out;
  const index::Snapshot s = scan(t.root(), 4, {"node_modules"});
  // Makes sure that alias nodes, with their flag and zero sizes, take part in the round trip.
  ASSERT_GT(s.HardLinks, 0u);
  expectLoadsBackAlike(s, out.at("scan.ostrel"), "scan");
  // Only files of 4 KiB or more, without the folders left empty.
  auto filtered = index::Filtered(
      s, {}, [&](ID id) { return s.Nodes[id].Size >= 4096; }, {}, true);
  ASSERT_TRUE(filtered);
  expectLoadsBackAlike(filtered->Snap, out.at("filtered.ostrel"), "filtered");
}

TEST(DirWalk, SparseFilesBeyondWhatATotalCountsAreCutBack) {
  TempTree t;
  // Only file systems that take files of 2^63 - 1 bytes (tmpfs) can hold three.
  const std::string dir = "/dev/shm";
  std::string tmpl = dir + "/ostrel-sparse-XXXXXX";
  // mkdtemp replaces the X characters in place, so from here on tmpl is the real folder name.
  if (!std::filesystem::is_directory(dir) || ::mkdtemp(tmpl.data()) == nullptr) GTEST_SKIP() << "no " << dir;
  // Removes the folder on every way out, including the skip and the assertions below that return
  // early.
  struct Remove {
    std::string p;
    ~Remove() { std::filesystem::remove_all(p); }
  } remove{tmpl};
  // Two such files add up to 2^64 - 2, which a 64-bit total still holds; the third passes the
  // limit, so exactly one file has to be cut back.
  constexpr off_t most = std::numeric_limits<off_t>::max();
  for (const char* name : {"/a", "/b", "/c"}) {
    const std::string p = tmpl + name;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const bool grown = ::ftruncate(fd, most) == 0;
    ::close(fd);
    if (!grown) GTEST_SKIP() << "no files of 2^63 - 1 bytes in " << dir;
  }
  const index::Snapshot s = scan(tmpl);
  const index::Node& root = s.Nodes[0];
  EXPECT_EQ(root.Size, UINT64_MAX);
  uint64_t cut = 0;
  for (ID c = root.FirstChild; c != NoID; c = s.Nodes[c].NextSibling) {
    EXPECT_LE(s.Nodes[c].Size, root.Size);
    cut += (s.Nodes[c].Flags & FlagIncomplete) ? 1 : 0;
  }
  // The cut file is marked incomplete, and the root's total stays at the largest value instead of
  // wrapping round to a small one.
  EXPECT_EQ(cut, 1u);
  ASSERT_FALSE(s.Issues.empty());
  EXPECT_EQ(s.Issues.back().Message, "1 files claim more bytes than a total can count; their sizes are cut back");
  expectLoadsBackAlike(s, t.at("sparse.ostrel"), "sparse");
}

TEST(DirWalk, AFullFolderArrivesInBatchesOf256) {
  TempTree t;
  t.dir("many");
  for (int i = 0; i < 600; ++i) t.file("many/f" + std::to_string(i), 1);
  BatchPool pool;
  Lister lister;
  lister.pool = &pool;
  lister.scanDevice = os::deviceOf(t.root()).value();
  Task task;
  task.id = 1;
  task.path = t.at("many");
  std::vector<size_t> sizes;
  std::set<std::string> names;
  // The callback takes over each batch and must give it back to the pool, so the names are copied
  // out before the release.
  Listed listed = enumerate(base::Cancel{}, task, lister, [&](DirBatch* b) -> Status {
    sizes.push_back(b->entries.size());
    for (const Entry& e : b->entries) names.insert(std::string(b->name(e)));
    EXPECT_NE(b->dir, nullptr);
    pool.release(b);
    return {};
  });
  EXPECT_FALSE(listed.err.has_value());
  EXPECT_EQ(listed.dir, nullptr);  // no subfolder needs it
  // 600 entries make two full batches and a rest of 88, which must be handed over as well.
  EXPECT_EQ(sizes, (std::vector<size_t>{256, 256, 88}));
  EXPECT_EQ(names.size(), 600u);
}

TEST(DirWalk, AListingKeepsItsDescriptorOnlyForFoldersToEnter) {
  TempTree t;
  t.dir("only-links/real");
  t.symlink("real", "only-links/link");
  t.dir("with-child/sub");
  t.dir("nothing");
  BatchPool pool;
  Lister lister;
  lister.pool = &pool;
  lister.scanDevice = os::deviceOf(t.root()).value();
  // Lists one folder, releases its batches at once and returns the result with their number, so a
  // descriptor still held afterwards is held by the listing alone.
  auto list = [&](const std::string& rel) {
    Task task;
    task.id = 1;
    task.path = t.at(rel);
    int batches = 0;
    Listed l = enumerate(base::Cancel{}, task, lister, [&](DirBatch* b) -> Status {
      ++batches;
      pool.release(b);
      return {};
    });
    return std::pair(l, batches);
  };
  auto [nothing, none] = list("nothing");
  EXPECT_EQ(nothing.dir, nullptr);
  // An empty folder delivers no batch at all, not an empty one.
  EXPECT_EQ(none, 0);
  auto [child, one] = list("with-child");
  ASSERT_NE(child.dir, nullptr);
  // The batch dropped its reference when it was released. The one left belongs to the listing's
  // result, and the caller has to release it.
  EXPECT_EQ(child.dir->refs(), 1);
  EXPECT_EQ(one, 1);
  child.dir->release();
  auto [links, _] = list("only-links");
  ASSERT_NE(links.dir, nullptr);  // "real" will be entered
  links.dir->release();
}

// Sets the global hook for one scope. Clearing it in the destructor also covers assertions that
// return early; otherwise a later walk would call a function whose captured locals are gone. The
// guard must exist before the walk starts, since the walk calls the hook.
struct HookGuard {
  explicit HookGuard(std::function<void(const Task&)> f) { beforeOpenHook = std::move(f); }
  ~HookGuard() { beforeOpenHook = nullptr; }
};

TEST(DirWalkConcurrent, CancelledMidwayReturnsAPartialSnapshot) {
  TempTree t;
  for (int i = 0; i < 400; ++i) {
    t.dir("d" + std::to_string(i) + "/sub");
    for (int j = 0; j < 5; ++j) t.file("d" + std::to_string(i) + "/sub/f" + std::to_string(j), 1);
  }
  const auto before = testing::openDescriptors();
  base::CancelSource source;
  Progress p;
  // One worker stops before its 200th folder until the cancel, so the walk
  // cannot end first however the threads are scheduled; the others go on.
  std::atomic<int> opened{0};
  std::atomic<bool> held{false};
  HookGuard hook([&](const Task&) {
    // fetch_add returns the old value, so exactly one call sees 200 however the threads
    // interleave, and only that worker is held.
    if (opened.fetch_add(1) + 1 != 200) return;
    held = true;
    held.notify_all();
    while (!source.handle().cancelled()) std::this_thread::yield();
  });
  std::jthread watcher([&] {
    // Sleeps until the one worker is held, then waits for 50 files, so the partial snapshot is
    // sure to have contents when the cancel comes.
    held.wait(false);
    while (p.Files.load() < 50) std::this_thread::yield();
    source.cancel();
  });
  auto s = walk(source.handle(), t.root(), p, 4, {});
  watcher.join();
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->Cancelled);
  EXPECT_EQ(p.Phase.get(), "Finalizing partial scan");
  // A full walk would give 1 + 800 + 2000 = 2801 nodes.
  EXPECT_LT(s->Nodes.size(), 1u + 400 * 2 + 400 * 5);
  // Totals cover exactly what was added, and nothing was marked unreadable.
  uint64_t files = 0;
  for (ID id = 1; id < s->Nodes.size(); ++id) {
    files += !s->Nodes[id].IsDir();
    EXPECT_EQ(s->Nodes[id].Flags & FlagIncomplete, 0);
  }
  EXPECT_EQ(s->Nodes[0].Files, files);
  // Each file holds one byte, so the size must equal the number of files.
  EXPECT_EQ(s->Nodes[0].Size, files);
  EXPECT_EQ(s->Errors, 0u);
  // Listings and batches dropped by the cancel must have closed their folders too.
  EXPECT_EQ(testing::openDescriptors(), before);
}

TEST(DirWalk, CancelledBeforeStartHoldsOnlyTheRoot) {
  TempTree t;
  t.dir("a/b");
  base::CancelSource source;
  source.cancel();
  Progress p;
  auto s = walk(source.handle(), t.root(), p, 2, {});
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->Cancelled);
  EXPECT_EQ(s->Nodes.size(), 1u);
  // The root is not marked incomplete: a cancelled walk is reported by Cancelled and not as an
  // unreadable folder.
  EXPECT_EQ(s->Nodes[0].Flags, FlagDir);
}

TEST(DirWalk, NoDescriptorOutlivesAWalk) {
  TempTree t;
  fillMixed(t);
  for (int i = 0; i < 50; ++i) t.dir("deep/" + std::string(size_t(i + 1), 'x') + "/y/z");
  t.dir("locked/inner");
  ::chmod(t.at("locked").c_str(), 0);
  // Each item pairs a descriptor's number with its target, so a number reused for something else
  // shows as well as one left open.
  const auto before = testing::openDescriptors();
  for (int workers : {1, 8, 64}) (void)scan(t.root(), workers);
  (void)scan(t.at("missing"), 2);  // the root itself fails
  EXPECT_EQ(testing::openDescriptors(), before);
}

TEST(DirWalk, AnUnlistableRootGivesTheRootAndOneIssue) {
  TempTree t;
  Progress p;
  // The walk still returns a snapshot when the root cannot be listed; the failure becomes an
  // issue, a flag on the root and one error in both counters.
  index::Snapshot s = scan(t.at("missing"), 2, {}, &p);
  ASSERT_EQ(s.Nodes.size(), 1u);
  EXPECT_EQ(s.Nodes[0].Flags, FlagDir | FlagIncomplete);
  ASSERT_EQ(s.Issues.size(), 1u);
  EXPECT_EQ(s.Issues[0].Path, t.at("missing"));
  EXPECT_EQ(s.Issues[0].Message, "No such file or directory");
  EXPECT_EQ(s.Errors, 1u);
  EXPECT_EQ(p.Errors.load(), 1u);
}

// Runs body in a child process as the unprivileged user when this process
// is root (permissions do not bind root). The body returns the text of the
// check that failed, empty when all held; the child's exit code reports and
// the text comes back through a pipe for the failure message.
template <typename Body>
void asUnprivileged(Body body) {
  int pipefd[2];
  // The pipe is made before the fork so that both processes hold its ends.
  ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipefd[0]);
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Exit code 77 tells the parent to skip the test.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(77);
    const std::string failed = body();
    // _exit runs no destructors, so the child does not delete the temporary tree that the parent
    // still uses.
    if (failed.empty()) ::_exit(0);
    if (::write(pipefd[1], failed.data(), failed.size()) < 0) {
    }
    ::_exit(1);
  }
  ::close(pipefd[1]);
  std::string failed;
  char buf[512];
  // Ends when the child exits, which works only because the parent has closed its own writing end.
  // Reading before waiting keeps a child with a long text from blocking on a full pipe.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) failed.append(buf, size_t(n));
  ::close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code and fails here.
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  if (code == 77) GTEST_SKIP() << "cannot become an unprivileged user";
  EXPECT_EQ(code, 0) << "failed in the child: " << failed;
}

// For the bodies of asUnprivileged: the first check that fails ends the body
// with its own text.
#define CHILD_CHECK(cond)                   \
  do {                                      \
    if (!(cond)) return std::string(#cond); \
  } while (false)

TEST(DirWalk, UnreadableFoldersKeep100IssuesAndCountAll) {
  TempTree t;
  for (int i = 0; i < 150; ++i) {
    const std::string d = "locked" + std::to_string(i);
    t.dir(d + "/hidden");
    ::chmod(t.at(d).c_str(), 0);
  }
  t.file("readable", 10);
  // The body reports through its return value, since a gtest failure recorded in the child would
  // not reach the parent.
  asUnprivileged([&]() -> std::string {
    Progress p;
    auto s = walk(base::Cancel{}, t.root(), p, 8, {});
    if (!s) return "walk failed: " + s.error().message();
    // The list of issues stops at 100, while both error counters go on to 150.
    CHILD_CHECK(s->Issues.size() == 100);
    CHILD_CHECK(s->Errors == 150);
    CHILD_CHECK(p.Errors.load() == 150);
    for (const index::Issue& issue : s->Issues) CHILD_CHECK(issue.Message == "Permission denied");
    const ID locked = testing::find(*s, "locked7");
    CHILD_CHECK(locked != NoID);
    CHILD_CHECK(s->Nodes[locked].Flags == (FlagDir | FlagIncomplete));
    CHILD_CHECK(s->Nodes[0].Files == 1);
    // Only the locked folders themselves are counted; the folder hidden in each is never seen, or
    // there would be 300.
    CHILD_CHECK(s->Nodes[0].Dirs == 150);
    return {};
  });
}

TEST(DirWalk, EntriesWhoseStatusFailsAreKeptIncomplete) {
  // A folder that may be listed but not searched: names, no status.
  TempTree t;
  t.dir("listonly/sub");
  t.file("listonly/f", 10);
  ::chmod(t.at("listonly").c_str(), 0444);
  t.file("after", 3);
  asUnprivileged([&]() -> std::string {
    Progress p;
    auto s = walk(base::Cancel{}, t.root(), p, 2, {});
    if (!s) return "walk failed: " + s.error().message();
    const ID f = testing::find(*s, "listonly/f");
    const ID sub = testing::find(*s, "listonly/sub");
    CHILD_CHECK(f != NoID);
    CHILD_CHECK(sub != NoID);
    CHILD_CHECK(testing::find(*s, "after") != NoID);
    // The type comes from the listing, so even without a status the subfolder is still known as a
    // folder and the file as a file.
    CHILD_CHECK(s->Nodes[f].Flags == FlagIncomplete);
    CHILD_CHECK(s->Nodes[sub].Flags == (FlagDir | FlagIncomplete));
    // One error for each of the two entries. Finding "after" above shows that the walk went on
    // past them.
    CHILD_CHECK(s->Errors == 2);
    CHILD_CHECK(p.Errors.load() == 2);
    for (const index::Issue& issue : s->Issues) CHILD_CHECK(issue.Message == "allocation metadata unavailable");
    return {};
  });
}

// Runs under ThreadSanitizer too (by its name): the undefined-behaviour
// checker cannot work without spare descriptors.
TEST(DirWalkConcurrent, RunningOutOfDescriptorsIsAnIssueNotAFailure) {
#ifdef OSTREL_UBSAN
  GTEST_SKIP() << "the undefined-behaviour checker needs descriptors of its own";
#endif
  TempTree t;
  t.dir("a/b");
  asUnprivileged([&]() -> std::string {
    // No descriptor number is left below the limit.
    int lowest = 0;
    while (::fcntl(lowest, F_GETFD) != -1) ++lowest;
    struct rlimit lim;
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // New descriptors must be numbered below the soft limit, and all numbers below lowest are
    // taken, so the next open fails. The limit belongs to the child alone.
    lim.rlim_cur = rlim_t(lowest);
    CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &lim) == 0);
    Progress p;
    auto s = walk(base::Cancel{}, t.root(), p, 2, {});
    if (!s) return "walk failed: " + s.error().message();
    // Only the root is left: it could not be opened, which is reported as its issue.
    CHILD_CHECK(s->Nodes.size() == 1);
    CHILD_CHECK(s->Issues.size() == 1);
    CHILD_CHECK(s->Issues[0].Message == "Too many open files");
    // Only the soft limit was lowered, so it can be raised to the hard one again without special
    // rights.
    if (auto r = os::raiseOpenFileLimit(); !r) return "raising the limit failed: " + r.error().message();
    ::getrlimit(RLIMIT_NOFILE, &lim);
    CHILD_CHECK(lim.rlim_cur == lim.rlim_max);
    return {};
  });
}

TEST(DirWalk, FoldersOnOtherMountsAreSkippedLinks) {
  TempTree t;
  t.dir("tmpfs");
  t.dir("bound");
  t.dir("source/inside");
  t.file("source/inside/x", 5);
  if (::mount("none", t.at("tmpfs").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount";
  t.file("tmpfs/hidden", 100);
  // A bind mount within one file system keeps the same device number, so comparing devices alone
  // would not reveal it.
  const bool bound = ::mount(t.at("source").c_str(), t.at("bound").c_str(), nullptr, MS_BIND, nullptr) == 0;
  // The scan runs while both mounts are in place. They are detached before the checks, so an
  // assertion that returns early leaves nothing mounted in the tree.
  index::Snapshot s = scan(t.root());
  ::umount2(t.at("tmpfs").c_str(), MNT_DETACH);
  if (bound) ::umount2(t.at("bound").c_str(), MNT_DETACH);

  const ID mnt = testing::find(s, "tmpfs");
  ASSERT_NE(mnt, NoID);
  EXPECT_EQ(s.Nodes[mnt].Flags, FlagDir | FlagReparse | FlagMount);
  EXPECT_EQ(s.Nodes[mnt].FirstChild, NoID);
  if (bound) {
    const ID b = testing::find(s, "bound");
    EXPECT_EQ(s.Nodes[b].Flags, FlagDir | FlagReparse | FlagMount);
    EXPECT_EQ(s.Nodes[b].FirstChild, NoID);
  }
  EXPECT_EQ(s.SkippedLinks, bound ? 2u : 1u);
  // Only source/inside/x counts: neither the 100 bytes on the tmpfs nor a second copy of x seen
  // through the bind mount.
  EXPECT_EQ(s.Nodes[0].Size, 5u);
}

}  // namespace
}  // namespace ostrel::scan

namespace ostrel::scan {
namespace {

// Tells whether a descriptor number is in use: fcntl returns -1 for a closed one.
bool open(os::Handle h) { return ::fcntl(h, F_GETFD) != -1; }

TEST(DirWalk, ABatchInFlightKeepsItsFolderOpen) {
  testing::TempTree t;
  t.dir("files");
  t.file("files/a", 1);
  t.file("files/b", 2);
  BatchPool pool;
  Lister lister;
  lister.pool = &pool;
  lister.scanDevice = os::deviceOf(t.root()).value();
  Task task;
  task.id = 1;
  task.path = t.at("files");
  DirBatch* kept = nullptr;
  Listed listed = enumerate(base::Cancel{}, task, lister, [&](DirBatch* b) -> Status {
    // Keeping the batch instead of releasing it imitates one that still waits to be processed
    // after the listing has returned.
    kept = b;
    return {};
  });
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(listed.dir, nullptr);  // the listing itself no longer needs it
  ASSERT_NE(kept->dir, nullptr);
  // The number is copied out because the batch must not be used once it is back in the pool.
  const os::Handle h = kept->dir->handle();
  EXPECT_TRUE(open(h));
  pool.release(kept);
  // The batch held the last reference, so its release closed the folder.
  EXPECT_FALSE(open(h));
}

TEST(DirWalk, AnEntryGoneBeforeItsStatusIsSkipped) {
  testing::TempTree t;
  t.file("here", 4);
  auto dir = os::openDirectory(t.root());
  ASSERT_TRUE(dir);
  os::EntryStatus st;
  // The name was never there, which looks the same as an entry deleted after it was listed. The
  // outcome is separate from a failed status, so the caller can pass over it quietly.
  EXPECT_EQ(os::statEntry(*dir, os::Record{"gone", os::typeUnknown}, os::unknownDevice, st),
            os::StatOutcome::Vanished);
  EXPECT_EQ(os::statEntry(*dir, os::Record{"here", os::typeUnknown}, os::unknownDevice, st),
            os::StatOutcome::Listed);
  EXPECT_EQ(st.size, 4u);
  EXPECT_EQ(st.fileID, 0u);  // one name: nothing to compare
  // openDirectory returned a bare handle, which nothing else closes.
  os::closeHandle(*dir);
}

// A folder swapped while the walk waits to open it: the walk must list the
// folder it found, or report it, and never what a path now leads to.
TEST(DirWalk, AFolderSwappedBeforeItsOpenIsAnIssueNotAWayOut) {
  struct Case {
    const char* name;
    // Run just before scan/a/b is opened.
    std::function<void(const TempTree&)> swap;
    std::string message;
  } cases[] = {
      {"parent swapped for a link",
       [](const TempTree& t) {
         // The held parent no longer has b; its old path leads outside.
         ASSERT_EQ(::rename(t.at("scan/a").c_str(), t.at("moved").c_str()), 0);
         ASSERT_EQ(::rename(t.at("moved/b").c_str(), t.at("moved-b").c_str()), 0);
         ASSERT_EQ(::symlink(t.at("outside").c_str(), t.at("scan/a").c_str()), 0);
       },
       Error::os(ENOENT).message()},
      {"folder swapped for a link",
       [](const TempTree& t) {
         ASSERT_EQ(::rename(t.at("scan/a/b").c_str(), t.at("moved-b").c_str()), 0);
         // The folder is opened without following a link in its place, so the link itself is
         // refused as not being a folder.
         ASSERT_EQ(::symlink(t.at("outside/b").c_str(), t.at("scan/a/b").c_str()), 0);
       },
       Error::os(ENOTDIR).message()},
      {"folder swapped for another folder",
       [](const TempTree& t) {
         ASSERT_EQ(::rename(t.at("scan/a/b").c_str(), t.at("moved-b").c_str()), 0);
         // The replacement is a real folder and opens without error, so only a comparison with the
         // folder found earlier can tell them apart.
         ASSERT_EQ(::rename(t.at("outside/b").c_str(), t.at("scan/a/b").c_str()), 0);
       },
       std::string(ErrFolderReplaced)},
  };
  for (const Case& c : cases) {
    TempTree t;
    t.dir("scan/a/b");
    t.file("scan/a/b/inside", 1);
    t.file("scan/a/kept", 2);
    t.dir("outside/b");
    // Twenty files of 100 bytes, so a walk that strayed outside would show clearly in the counts
    // and sizes below.
    for (int i = 0; i < 20; ++i) t.file("outside/b/secret" + std::to_string(i), 100);
    const std::string target = t.at("scan/a/b");
    HookGuard hook([&](const Task& task) {
      // The hook is called for other folders too, so the swap waits for this path, by which time
      // its parent has been listed and b is known.
      if (task.path == target) c.swap(t);
    });
    index::Snapshot s = scan(t.at("scan"), 1);
    EXPECT_EQ(s.Nodes[0].Files, 1u) << c.name;  // only scan/a/kept
    EXPECT_EQ(s.Nodes[0].Size, 2u) << c.name;
    ASSERT_EQ(s.Issues.size(), 1u) << c.name;
    EXPECT_EQ(s.Issues[0].Path, target) << c.name;
    EXPECT_EQ(s.Issues[0].Message, c.message) << c.name;
    EXPECT_EQ(s.Errors, 1u) << c.name;
    // The folder stays in the snapshot as an incomplete node without children, and nothing of the
    // replacement is put under its name.
    const ID b = testing::find(s, "a/b");
    ASSERT_NE(b, NoID) << c.name;
    EXPECT_NE(s.Nodes[b].Flags & FlagIncomplete, 0) << c.name;
    EXPECT_EQ(s.Nodes[b].FirstChild, NoID) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::scan
