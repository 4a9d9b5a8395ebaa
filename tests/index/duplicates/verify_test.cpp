/*
 * Runs the content-based duplicate search and the recheck before deletion against real files. A
 * test writes a tree, takes a snapshot, often changes the disk behind it, then searches and
 * compares groups, issues, counters and progress with what the disk should give. Two ContentReader
 * wrappers pass calls on to the system reader: one adds hooks and byte counts, the other fixes the
 * descriptor choices. Snapshots must be taken before the changes, since the search compares the
 * disk with what the scan recorded.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "disk.h"
#include "index/duplicates/duplicates.h"
#include "index/duplicates/verify.h"

namespace ostrel::index {
namespace {

using testing::findPath;
using testing::snapshotOf;
using testing::TempDir;
using testing::writeFile;

using PathSets = std::set<std::set<std::string>>;

// Sets drop the order of groups and members, so this compares membership only; tests that care
// about order check it separately.
PathSets pathSets(const Snapshot& s, const std::vector<DuplicateGroup>& groups) {
  PathSets out;
  for (const DuplicateGroup& g : groups) {
    std::set<std::string> paths;
    for (ID id : g.IDs) paths.insert(s.Path(id));
    out.insert(paths);
  }
  return out;
}

// The caller's generator supplies the bytes, so a fixed seed gives the same content on every run.
std::string randomBytes(std::mt19937_64& rng, size_t n) {
  std::string b(n, '\0');
  for (char& c : b) c = char(rng());
  return b;
}

// Hashes the whole file in one go, with none of the sampling of the search, so that it can serve
// as an independent yardstick.
std::string sha256Of(const std::string& path) {
  std::string content;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) content.append(buf, n);
    std::fclose(f);
  }
  unsigned char md[32];
  unsigned len = 0;
  EVP_Digest(content.data(), content.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// The groups a plain full-content hash of every regular file gives, one name
// per file on disk.
PathSets referenceGroups(const Snapshot& s, uint64_t minSize) {
  // Outer key: size and content hash. Inner key: device and inode. try_emplace keeps the first
  // path met for each inode, so hard links count as one file under the name with the lowest ID.
  std::map<std::pair<uint64_t, std::string>, std::map<std::pair<dev_t, ino_t>, std::string>> by;
  for (ID id = 0; id < s.Nodes.size(); ++id) {
    const std::string p = s.Path(id);
    struct stat st;
    // This looks at the disk as it is now, so it has to run before a test changes any files. lstat
    // keeps links out instead of following them.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) < minSize) continue;
    by[{uint64_t(st.st_size), sha256Of(p)}].try_emplace({st.st_dev, st.st_ino}, p);
  }
  PathSets out;
  for (auto& [k, files] : by) {
    if (files.size() < 2) continue;
    std::set<std::string> g;
    for (auto& [ident, p] : files) g.insert(p);
    out.insert(g);
  }
  return out;
}

// The system reader with hooks before opens and after reads, and a count of
// the bytes read per path.
class HookReader : public ContentReader {
 public:
  // Both hooks run with mu_ released, so a hook may call bytesOf without deadlock. Set them before
  // the search starts, as they are read without the lock.
  std::function<void(const std::string&)> beforeOpen;
  std::function<void(const std::string&)> afterRead;

  base::Result<FileInfo> statPath(const std::string& p) const override { return sys().statPath(p); }
  base::Result<int> open(const std::string& p) const override {
    if (beforeOpen) beforeOpen(p);
    auto fd = sys().open(p);
    if (fd) {
      std::lock_guard lock(mu_);
      // Descriptor numbers are reused after a close; assigning here replaces the path of the
      // earlier file.
      paths_[*fd] = p;
    }
    return fd;
  }
  base::Result<FileInfo> statOpen(int fd) const override { return sys().statOpen(fd); }
  base::Result<size_t> readAt(int fd, uint64_t off, char* buf, size_t n) const override {
    auto got = sys().readAt(fd, off, buf, n);
    std::string p;
    {
      std::lock_guard lock(mu_);
      p = paths_[fd];
      // Only successful reads count, and a short read counts what it returned. Bytes add up per
      // path over all opens of a file.
      if (got) bytes_[p] += *got;
    }
    if (afterRead) afterRead(p);
    return got;
  }
  void close(int fd) const override { sys().close(fd); }
  base::Result<int> openFolderFd(const std::string& p) const override {
    auto fd = sys().openFolderFd(p);
    if (fd) {
      std::lock_guard lock(mu_);
      folders_[*fd] = p;
    }
    return fd;
  }
  base::Result<FileInfo> statAt(int folder, const char* name) const override { return sys().statAt(folder, name); }
  base::Result<int> openAt(int folder, const char* name) const override {
    std::string p;
    {
      std::lock_guard lock(mu_);
      // Joins the remembered folder path with the name, so hooks and byte counts see the same full
      // path whether a file is opened by path or through its folder.
      p = folders_[folder] + "/" + name;
    }
    if (beforeOpen) beforeOpen(p);
    auto fd = sys().openAt(folder, name);
    if (fd) {
      std::lock_guard lock(mu_);
      paths_[*fd] = p;
    }
    return fd;
  }
  size_t folderLimit() const override { return sys().folderLimit(); }

  uint64_t bytesOf(const std::string& p) const {
    std::lock_guard lock(mu_);
    auto it = bytes_.find(p);
    return it == bytes_.end() ? 0 : it->second;
  }

 private:
  static const ContentReader& sys() { return systemContentReader(); }
  mutable std::mutex mu_;
  // Keyed by descriptor number, which identifies a file only while the readers share one
  // descriptor table. The maps are mutable because the reader interface is const.
  mutable std::map<int, std::string> paths_;
  mutable std::map<int, std::string> folders_;
  mutable std::map<std::string, uint64_t> bytes_;
};

// Files counts settled files only, while Bytes must reach TotalBytes even when files were skipped,
// so a file that fails leaves no gap in the progress.
void expectBalanced(const DuplicateResult& r, const DuplicateProgress& p) {
  EXPECT_EQ(p.Files.load(), r.Checked);
  EXPECT_EQ(p.Bytes.load(), p.TotalBytes.load());
}

TEST(DuplicateVerification, ConcurrentReadersMatchAFullContentHash) {
  TempDir dir;
  std::mt19937_64 rng(42);
  auto put = [&](const std::string& rel, const std::string& content) { writeFile(dir / rel, content); };
  // The sizes sit on and around 4 KiB and 64 KiB, where the way a file is read changes or samples
  // begin to meet.
  const size_t sizes[] = {1, 100, 4095, 4096, 65535, 65536, 65537, 200000, 1 << 20};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string c = randomBytes(rng, sizes[i]);
    put("orig/f" + std::to_string(i), c);
    put("copy/other name " + std::to_string(i), c);
    // Indexes 0, 3 and 6 get a third copy, that is sizes 1, 4096 and 65537, so groups of three
    // occur on both sides of 64 KiB.
    if (i % 3 == 0) put("copy/deep/third" + std::to_string(i), c);
    // A file of the same size but other bytes, so that size alone cannot form the groups.
    put("unique/u" + std::to_string(i), randomBytes(rng, sizes[i]));
  }
  for (size_t n : {size_t(100), size_t(1) << 20}) {
    std::string a = randomBytes(rng, n), b = a;
    // Only the final byte differs, which a read that stops short of the end would miss.
    b.back() ^= 1;
    put("last/a" + std::to_string(n), a);
    put("last/b" + std::to_string(n), b);
  }
  // Equal head, middle and tail: only the full read tells them apart.
  std::string gapA = randomBytes(rng, 1 << 20), gapB = gapA;
  // Offset 100,000 lies beyond the 4 KiB head and well before the middle at 524,288, so no sample
  // covers it.
  gapB[100000] ^= 1;
  put("gap/a", gapA);
  put("gap/b", gapB);
  put("empty/one", "");
  put("empty/two", "");
  // Equal names never make a group when the contents differ.
  put("x/same.txt", randomBytes(rng, 300));
  put("y/same.txt", randomBytes(rng, 300));

  Snapshot s = snapshotOf(dir.path());
  // The second minimum, one byte above 64 KiB, leaves out every file of 65,536 bytes or less.
  for (uint64_t minSize : {uint64_t(0), uint64_t(65537)}) {
    SCOPED_TRACE(minSize);
    DuplicateProgress progress;
    DuplicateResult r;
    Status st = FindDuplicatesOver(s, {}, 0, minSize, &progress, r);
    ASSERT_TRUE(st) << st.error().message();
    const PathSets want = referenceGroups(s, minSize);
    EXPECT_EQ(pathSets(s, r.Groups), want);
    EXPECT_EQ(r.Skipped, 0u);
    EXPECT_TRUE(r.Issues.empty());
    // Every file that shares its size with another is settled once.
    std::map<uint64_t, int> bySize;
    // Counts files whose size occurs at least twice. For size 1 these are orig/f0, its two copies
    // and unique/u0: 4 files and 4 bytes.
    uint64_t shared = 0, sharedBytes = 0;
    for (ID id = 0; id < s.Nodes.size(); ++id) {
      if (!s.Nodes[id].IsDir() && s.Nodes[id].Size >= minSize) ++bySize[s.Nodes[id].Size];
    }
    for (auto [size, n] : bySize) {
      if (n >= 2) shared += n, sharedBytes += size * n;
    }
    EXPECT_EQ(r.Checked, shared);
    EXPECT_EQ(progress.TotalBytes.load(), sharedBytes);
    expectBalanced(r, progress);
    for (size_t i = 1; i < r.Groups.size(); ++i) {
      const DuplicateGroup &a = r.Groups[i - 1], &b = r.Groups[i];
      // Strict order: larger sizes first, and for equal sizes the lower first ID. Two groups may
      // not tie.
      EXPECT_TRUE(a.Size > b.Size || (a.Size == b.Size && a.IDs[0] < b.IDs[0]));
    }
  }
}

// Files over 64 KiB cost three 4 KiB samples unless the samples meet.
TEST(DuplicateVerification, ReadsSamplesAbove64KiB) {
  TempDir dir;
  std::mt19937_64 rng(3);
  struct Case {
    size_t size;
    bool equal;
    // Expected bytes read from each file of the pair. Three samples are 3 * 4,096 = 12,288 bytes;
    // the equal pair of 65,538 bytes is then also read in full, 77,826 bytes each.
    uint64_t wantBytes;
  };
  // Up to 64 KiB a file is read whole once, and again only when another
  // file of its size has the same quick digest.
  const Case cases[] = {
      {4000, false, 4000},  {4001, true, 2 * 4001},  {65535, true, 2 * 65535},
      {65536, false, 65536}, {65537, false, 12288}, {65538, true, 12288 + 65538},
  };
  // Each size occurs in one pair only, so a file's reads depend on its twin and on nothing else.
  for (const Case& c : cases) {
    const std::string a = randomBytes(rng, c.size);
    writeFile(dir / ("a" + std::to_string(c.size)), a);
    writeFile(dir / ("b" + std::to_string(c.size)), c.equal ? a : randomBytes(rng, c.size));
  }
  Snapshot s = snapshotOf(dir.path());
  HookReader reader;
  DuplicateProgress progress;
  DuplicateResult r;
  ASSERT_TRUE(findDuplicatesWith(s, reader, {}, 0, 0, &progress, r));
  for (const Case& c : cases) {
    for (const char* p : {"a", "b"}) {
      EXPECT_EQ(reader.bytesOf(dir / (p + std::to_string(c.size))), c.wantBytes) << c.size;
    }
  }
  ASSERT_EQ(r.Groups.size(), 3u);
  EXPECT_EQ(r.Groups[0].Size, 65538u);
  EXPECT_EQ(r.Groups[1].Size, 65535u);
  EXPECT_EQ(r.Groups[2].Size, 4001u);
  // All six pairs are settled, including the three whose contents turn out to differ.
  EXPECT_EQ(r.Checked, 12u);
  expectBalanced(r, progress);
}

// Both texts are 10 bytes long, so all names in this test share one size and none is ruled out by
// size alone. What must keep hard links apart from duplicates is the identity of the file on disk.
TEST(DuplicateVerification, OneFileNeverGroupsWithItself) {
  TempDir dir;
  writeFile(dir / "a/file", "same bytes");
  ASSERT_EQ(::link((dir / "a/file").c_str(), (dir / "a/hardlink").c_str()), 0);
  writeFile(dir / "lone/file", "lone bytes");
  ASSERT_EQ(::link((dir / "lone/file").c_str(), (dir / "lone/hardlink").c_str()), 0);
  {
    Snapshot s = snapshotOf(dir.path());
    DuplicateResult r;
    ASSERT_TRUE(FindDuplicatesOver(s, {}, 0, 0, nullptr, r));
    EXPECT_TRUE(r.Groups.empty());
    // Both names are settled, once each.
    EXPECT_EQ(r.Checked, 4u);
  }
  writeFile(dir / "b/copy", "same bytes");
  // b/copy was written after the first snapshot, so a new one is needed to find it.
  Snapshot s = snapshotOf(dir.path());
  DuplicateResult r;
  ASSERT_TRUE(FindDuplicatesOver(s, {}, 0, 0, nullptr, r));
  ASSERT_EQ(r.Groups.size(), 1u);
  // Two, not three: the copy and just one of the two hard-linked names.
  EXPECT_EQ(r.Groups[0].IDs.size(), 2u);
  EXPECT_TRUE(pathSets(s, r.Groups).begin()->contains(dir / "b/copy"));
  EXPECT_EQ(r.Checked, 5u);

  const ID keep = findPath(s, dir / "a/file");
  const ID link = findPath(s, dir / "a/hardlink");
  const ID remove[] = {link};
  // The contents match, of course, so the refusal has to come from comparing file identity and not
  // bytes.
  Status st = RecheckDuplicates(s, {}, keep, remove, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), dir / "a/hardlink" + " is the same file as " + dir / "a/file");
}

TEST(DuplicateVerification, BindMountSeenTwiceIsOneFile) {
  TempDir dir;
  writeFile(dir / "real/file", "bound bytes");
  std::filesystem::create_directories(dir / "view");
  // Without the right to mount, the test is skipped and not failed.
  if (::mount((dir / "real").c_str(), (dir / "view").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mounts need root: " << std::strerror(errno);
  }
  // Destroyed before dir, because locals go in reverse order, so the folder is cleaned up without
  // the view mounted in it. It also runs when a failing ASSERT returns early.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{dir / "view"};
  Snapshot s = snapshotOf(dir.path());
  // Proves that the walk entered the view; otherwise an empty group list would show nothing.
  ASSERT_NE(findPath(s, dir / "view/file"), NoID);
  DuplicateResult r;
  ASSERT_TRUE(FindDuplicatesOver(s, {}, 0, 0, nullptr, r));
  EXPECT_TRUE(r.Groups.empty());
  EXPECT_EQ(r.Checked, 2u);
  const ID remove[] = {findPath(s, dir / "view/file")};
  Status st = RecheckDuplicates(s, {}, findPath(s, dir / "real/file"), remove, nullptr);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find(" is the same file as "), std::string::npos);
}

// Each case changes "f" (which has a twin of equal content) after the scan,
// or while it is read, and expects one issue in its place.
TEST(DuplicateVerification, ChangedFilesBecomeIssues) {
  // With both flags false the change is made right after the scan, before the search begins.
  struct Case {
    const char* what;
    std::function<void(const std::string& f)> afterScan;
    bool duringOpen;  // run the change just before f is opened
    bool duringRead;  // run it after f's first read
    std::string message;
  };
  // A plain open of a FIFO for reading waits for a writer, so a search that opened it that way
  // would hang here.
  auto swapFifo = [](const std::string& f) {
    ::unlink(f.c_str());
    ::mkfifo(f.c_str(), 0644);
  };
  // The link leads to the twin with equal bytes, so following it would produce a false group.
  auto swapLink = [](const std::string& f) {
    ::unlink(f.c_str());
    ::symlink((f + "-twin").c_str(), f.c_str());
  };
  auto setTime = [](const std::string& f) {
    // Size and bytes stay as scanned; the modification time alone gives the change away.
    struct timespec ts[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, f.c_str(), ts, 0);
  };
  // 70,000 bytes is above 64 KiB, so the first read of f is a sample and a change after it falls
  // in the middle of the work on the file.
  const std::string content(70000, 'q');
  const std::vector<Case> cases = {
      {"FIFO after the scan", swapFifo, false, false, "not a regular file"},
      {"link after the scan", swapLink, false, false, "not a regular file"},
      // The open is the first look at the file, so a change just before it
      // is one after the scan.
      {"FIFO just before the open", swapFifo, true, false, "not a regular file"},
      {"link just before the open", swapLink, true, false, "not a regular file"},
      {"truncated", [](const std::string& f) { (void)::truncate(f.c_str(), 10); }, false, false,
       "file changed since the scan; rescan to include it"},
      {"modified in place", setTime, false, false, "file changed since the scan; rescan to include it"},
      {"deleted", [](const std::string& f) { ::unlink(f.c_str()); }, false, false, std::strerror(ENOENT)},
      {"grows while read", [](const std::string& f) { (void)::truncate(f.c_str(), 80000); }, false, true,
       "file changed during duplicate verification"},
      {"replaced while read",
       [&](const std::string& f) {
         // Written aside and renamed into place, so the path names a different file with equal
         // bytes and size.
         writeFile(f + ".new", content);
         ::rename((f + ".new").c_str(), f.c_str());
       },
       false, true, "file was replaced during duplicate verification"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string f = dir / "f";
    writeFile(f, content);
    writeFile(f + "-twin", content);
    Snapshot s = snapshotOf(dir.path());
    HookReader reader;
    std::once_flag once;
    auto fire = [&](const std::string& p) {
      // The hooks fire for the twin too and may fire several times for f; the path test and
      // call_once make the change happen once, to f only.
      if (p == f) std::call_once(once, c.afterScan, f);
    };
    if (c.duringOpen) reader.beforeOpen = fire;
    if (c.duringRead) reader.afterRead = fire;
    if (!c.duringOpen && !c.duringRead) c.afterScan(f);
    DuplicateProgress progress;
    DuplicateResult r;
    ASSERT_TRUE(findDuplicatesWith(s, reader, {}, 0, 0, &progress, r));
    EXPECT_TRUE(r.Groups.empty());
    ASSERT_EQ(r.Issues.size(), 1u);
    EXPECT_EQ(r.Issues[0].Path, f);
    EXPECT_EQ(r.Issues[0].Message, c.message);
    EXPECT_EQ(r.Skipped, 1u);
    // The twin is still settled, as a file without a partner; f is counted as skipped instead.
    EXPECT_EQ(r.Checked, 1u);
    expectBalanced(r, progress);
  }
}

// The system reader with the choices of the search's readers fixed: whether
// each reader gets a descriptor table of its own, and how many folders a
// search may hold open.
class TableReader : public ContentReader {
 public:
  TableReader(bool own, size_t folders) : own_(own), folders_(folders) {}
  base::Result<FileInfo> statPath(const std::string& p) const override { return sys().statPath(p); }
  base::Result<int> open(const std::string& p) const override { return sys().open(p); }
  base::Result<FileInfo> statOpen(int fd) const override { return sys().statOpen(fd); }
  base::Result<size_t> readAt(int fd, uint64_t off, char* buf, size_t n) const override {
    return sys().readAt(fd, off, buf, n);
  }
  void close(int fd) const override { sys().close(fd); }
  base::Result<int> openFolderFd(const std::string& p) const override { return sys().openFolderFd(p); }
  base::Result<FileInfo> statAt(int folder, const char* name) const override { return sys().statAt(folder, name); }
  base::Result<int> openAt(int folder, const char* name) const override { return sys().openAt(folder, name); }
  size_t folderLimit() const override { return folders_; }
  // own_ can only turn separate tables off. Where the system reader does not offer them, the cases
  // that ask for them run with the shared table.
  bool ownDescriptors() const override { return own_ && sys().ownDescriptors(); }

 private:
  static const ContentReader& sys() { return systemContentReader(); }
  bool own_;
  size_t folders_;
};

// The iterator's own descriptor is counted as well, but equally in each call, so comparing two
// counts still works.
size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Readers with tables of their own, readers sharing the process's table, and
// readers that may hold few folders open find the same groups and issues,
// leave no descriptor open, and never wait on a FIFO swapped in after the
// scan.
TEST(DuplicateReadersParallel, EveryDescriptorChoiceGivesTheSameResult) {
  TempDir dir;
  std::mt19937_64 rng(11);
  auto put = [&](const std::string& rel, const std::string& content) { writeFile(dir / rel, content); };
  const size_t sizes[] = {1, 700, 4096, 65536, 65537, 300000};
  for (int d = 0; d < 24; ++d) {
    for (size_t i = 0; i < std::size(sizes); ++i) {
      // Each size: copies across folders, and unique files of that size.
      const int group = d % 6;
      // Seeded by group and size index, so folders with the same d % 6 get equal bytes: d0, d6,
      // d12 and d18 hold four copies of each size.
      std::mt19937_64 same(uint64_t(group * 100 + int(i)));
      put(fmt::format("d{}/copy{}_{}", d, group, i), randomBytes(same, sizes[i]));
      put(fmt::format("d{}/u{}", d, i), randomBytes(rng, sizes[i]));
    }
    put(fmt::format("d{}/empty", d), "");
  }
  std::string a = randomBytes(rng, 300000), b = a;
  b.back() ^= 1;
  put("d3/last-a", a);
  put("d9/last-b", b);
  b = a;
  // Offset 162,288 is more than 4 KiB past the middle of 300,000 bytes and far from both ends, so
  // only a full read finds it.
  b[150000 + 4096 * 3] ^= 1;
  put("d4/gap-b", b);
  put("d5/gap-a", a);
  // A second name for one copy. The reference keeps the name with the lower ID, and the search
  // must pick the same one for the path sets to match.
  ASSERT_EQ(::link((dir / "d1/copy1_2").c_str(), (dir / "d2/hardlink").c_str()), 0);
  const std::set<std::string> changed = {dir / "d7/fifo", dir / "d7/link", dir / "d7/gone", dir / "d7/shrunk"};
  for (const std::string& f : changed) writeFile(f, std::string(700, 'f'));
  put("d8/twin", std::string(700, 'f'));

  Snapshot s = snapshotOf(dir.path());
  PathSets want;
  // The reference is taken while the files to be changed still equal d8/twin. Removing them leaves
  // the twin alone, so that group drops out.
  for (std::set<std::string> g : referenceGroups(s, 0)) {
    std::erase_if(g, [&](const std::string& p) { return changed.contains(p); });
    if (g.size() >= 2) want.insert(g);
  }
  ::unlink((dir / "d7/fifo").c_str());
  ASSERT_EQ(::mkfifo((dir / "d7/fifo").c_str(), 0644), 0);
  ::unlink((dir / "d7/link").c_str());
  ASSERT_EQ(::symlink("twin", (dir / "d7/link").c_str()), 0);
  ::unlink((dir / "d7/gone").c_str());
  ASSERT_EQ(::truncate((dir / "d7/shrunk").c_str(), 10), 0);
  const std::set<std::pair<std::string, std::string>> wantIssues = {
      {dir / "d7/fifo", "not a regular file"},
      {dir / "d7/link", "not a regular file"},
      {dir / "d7/gone", std::strerror(ENOENT)},
      {dir / "d7/shrunk", "file changed since the scan; rescan to include it"},
  };

  struct Case {
    const char* what;
    bool own;
    size_t folders;
  };
  // The limits of 2 and 0 are far below the number of folders in the tree, so the search has to
  // cope with folders it may not hold open.
  const Case cases[] = {{"own tables", true, 1000}, {"shared table", false, 1000}, {"few folders, own", true, 2},
                        {"few folders, shared", false, 2}, {"no folders", true, 0}};
  std::optional<DuplicateResult> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableReader reader(c.own, c.folders);
    const size_t before = openDescriptors();
    DuplicateProgress progress;
    DuplicateResult r;
    ASSERT_TRUE(findDuplicatesWith(s, reader, {}, 0, 0, &progress, r));
    // Every file and folder the search opened in this process's table must be closed again by the
    // time it returns.
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(pathSets(s, r.Groups), want);
    std::set<std::pair<std::string, std::string>> issues;
    for (const Issue& i : r.Issues) issues.emplace(i.Path, i.Message);
    EXPECT_EQ(issues, wantIssues);
    EXPECT_EQ(r.Skipped, 4u);
    expectBalanced(r, progress);
    // The first case becomes the yardstick. Later ones must match it in the order of groups, IDs
    // and issues, which the sets above do not show.
    if (!first) {
      first = std::move(r);
      continue;
    }
    ASSERT_EQ(r.Groups.size(), first->Groups.size());
    for (size_t g = 0; g < r.Groups.size(); ++g) EXPECT_EQ(r.Groups[g].IDs, first->Groups[g].IDs);
    ASSERT_EQ(r.Issues.size(), first->Issues.size());
    for (size_t i = 0; i < r.Issues.size(); ++i) EXPECT_EQ(r.Issues[i].Path, first->Issues[i].Path);
    EXPECT_EQ(r.Checked, first->Checked);
  }
}

TEST(DuplicateVerification, IssuesAreCappedButAllCounted) {
  TempDir dir;
  for (int i = 0; i < 150; ++i) writeFile(dir / ("gone" + std::to_string(i)), "12345");
  Snapshot s = snapshotOf(dir.path());
  for (int i = 0; i < 150; ++i) ::unlink((dir / ("gone" + std::to_string(i))).c_str());
  DuplicateProgress progress;
  DuplicateResult r;
  ASSERT_TRUE(FindDuplicatesOver(s, {}, 0, 0, &progress, r));
  // The list of issues stops at 100 while Skipped goes on to 150, so the true number of failures
  // is not lost.
  EXPECT_EQ(r.Issues.size(), 100u);
  EXPECT_EQ(r.Skipped, 150u);
  EXPECT_EQ(r.Checked, 0u);
  expectBalanced(r, progress);
}

TEST(DuplicateVerification, CancelledMidwayKeepsWhatWasGathered) {
  TempDir dir;
  // 4,100 files of 8 bytes in pairs fill the first batch; the 16-byte ones
  // come in the next, whose first open cancels.
  for (int i = 0; i < 4100; ++i) writeFile(dir / ("s/" + std::to_string(i)), fmt::format("{:08}", i / 2));
  // Halving i gives neighbours the same text: files 0 and 1 both hold sixteen zeros, 2 and 3 end
  // in 1. The 8-byte files are paired the same way, which makes 2,050 groups.
  for (int i = 0; i < 4; ++i) writeFile(dir / ("l/" + std::to_string(i)), fmt::format("{:016}", i / 2));
  Snapshot s = snapshotOf(dir.path());
  base::CancelSource src;
  HookReader reader;
  reader.beforeOpen = [&](const std::string& p) {
    // Runs inside the open of a 16-byte file, so the cancel arrives after the first batch is
    // complete.
    if (p.find("/l/") != std::string::npos) src.cancel(Error("stopped by the user"));
  };
  DuplicateProgress progress;
  DuplicateResult r;
  // The result is filled through a reference, so what was gathered survives although the call
  // returns an error.
  Status st = findDuplicatesWith(s, reader, src.handle(), 0, 0, &progress, r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stopped by the user");
  EXPECT_EQ(r.Groups.size(), 2050u);
  // Just the first batch; none of the four files in l counts as checked.
  EXPECT_EQ(r.Checked, 4100u);
  for (const DuplicateGroup& g : r.Groups) EXPECT_EQ(g.Size, 8u);
}

// The full reads go largest first, so a cancel there leaves files of every
// place in the batch unread; those are neither skipped nor issues.
TEST(DuplicateVerification, CancelledFullReadsCountNothingUnread) {
  TempDir dir;
  std::mt19937_64 rng(5);
  for (int i = 0; i < 40; ++i) {
    // Sizes run from 1,000 to 4,900 in steps of 100, so each pair has a size of its own and a/39
    // is among the largest files.
    const std::string c = randomBytes(rng, 1000 + 100 * size_t(i));
    writeFile(dir / ("a/" + std::to_string(i)), c);
    writeFile(dir / ("b/" + std::to_string(i)), c);
  }
  Snapshot s = snapshotOf(dir.path());
  base::CancelSource src;
  HookReader reader;
  // Atomic because the hook can be called from several reader threads.
  std::atomic<int> opens{0};
  reader.beforeOpen = [&](const std::string& p) {
    // The second open of the largest file is the first full read.
    if (p == dir / "a/39" && opens.fetch_add(1) == 1) src.cancel(Error("stopped by the user"));
  };
  DuplicateProgress progress;
  DuplicateResult r;
  Status st = findDuplicatesWith(s, reader, src.handle(), 0, 0, &progress, r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stopped by the user");
  EXPECT_EQ(r.Skipped, 0u);
  EXPECT_TRUE(r.Issues.empty());
  // All pairs are equal, yet matching quick digests alone must not be reported as a group; that
  // takes the full read.
  EXPECT_TRUE(r.Groups.empty());
}

TEST(DuplicateVerification, ScopeErrors) {
  TempDir dir;
  writeFile(dir / "f", "x");
  Snapshot s = snapshotOf(dir.path());
  // NoID and the first ID past the end must both be refused as a scope.
  for (ID bad : {NoID, ID(s.Nodes.size())}) {
    DuplicateResult r;
    Status st = FindDuplicatesOver(s, {}, bad, 0, nullptr, r);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "invalid scope");
  }
}

TEST(DuplicateRecheck, RefusesWhatNoLongerMatches) {
  TempDir dir;
  const std::string body(5000, 'k');
  writeFile(dir / "keep", body);
  writeFile(dir / "copy", body);
  writeFile(dir / "edited", body);
  writeFile(dir / "shrunk", body);
  writeFile(dir / "other size", body + "!");
  writeFile(dir / "gone", body);
  writeFile(dir / "folder/inner", body);
  Snapshot s = snapshotOf(dir.path());
  auto id = [&](const char* rel) { return findPath(s, dir / rel); };
  // Gives the folder the recorded size of keep, so a size mismatch cannot reject it first and the
  // check for folders has to.
  s.Nodes[id("folder")].Size = body.size();
  {
    // Same size and same time as scanned, other bytes.
    struct stat st;
    ::stat((dir / "edited").c_str(), &st);
    // Same length as before, and the old times are put back below, so neither size nor time
    // betrays the edit and the contents must be read.
    writeFile(dir / "edited", std::string(5000, 'e'));
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, (dir / "edited").c_str(), ts, 0);
  }
  (void)::truncate((dir / "shrunk").c_str(), 100);
  ::unlink((dir / "gone").c_str());

  struct Case {
    const char* keep;
    std::vector<const char*> remove;
    std::string want;  // "" for success
  };
  const std::string p = dir.path() + "/";
  const std::vector<Case> cases = {
      {"keep", {"copy"}, ""},
      {"keep", {"copy", "keep"}, p + "keep is both kept and deleted"},
      {"keep", {"other size"}, p + "other size is not the same size as " + p + "keep"},
      {"keep", {"edited"}, p + "edited no longer has the same contents as " + p + "keep"},
      {"keep", {"shrunk"}, p + "shrunk: file changed since the scan; rescan to include it"},
      {"keep", {"folder"}, p + "folder is a folder"},
      {"gone", {"copy"}, "the copy to keep cannot be confirmed: " + p + "gone: " + std::strerror(ENOENT)},
  };
  // The cases share one tree. The first succeeds on copy and the next names copy again, so a
  // recheck must leave the files in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::vector<ID> remove;
    for (const char* r : c.remove) remove.push_back(id(r));
    Status st = RecheckDuplicates(s, {}, id(c.keep), remove, nullptr);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
  // IDs from elsewhere are refused, not read.
  const ID outside = ID(s.Nodes.size());
  const ID one[] = {id("copy")}, bad[] = {outside};
  // An ID past the end and NoID are tried as the file to keep, then a bad ID in the list to remove
  // with a valid one to keep.
  EXPECT_FALSE(RecheckDuplicates(s, {}, outside, one, nullptr));
  EXPECT_FALSE(RecheckDuplicates(s, {}, NoID, one, nullptr));
  EXPECT_FALSE(RecheckDuplicates(s, {}, id("keep"), bad, nullptr));
}

}  // namespace
}  // namespace ostrel::index
