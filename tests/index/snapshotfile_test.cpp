/*
 * Checks that snapshots come back unchanged from saving and loading, and that damaged or
 * inconsistent files are refused with a fixed error. Files are made in two ways: Save validates
 * the snapshot first, while streamOf and compressed lay out the stream by hand and can therefore
 * also produce what Save would refuse. The uncompressed stream is a 20-byte header, a JSON
 * information block, 52-byte records and the name bytes, in that order. The table tests pass such
 * streams through loadError, which turns success and failure alike into one string to compare.
 */
#include "index/snapshotfile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "base/json.h"
#include "gzip_fixtures.h"
#include "index/gzmembers.h"

namespace ostrel::index {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using fixtures::storedMembers;
using fixtures::zlibMembers;

// A folder for one test, deleted with its contents when the object goes out of scope. Tests that
// need an exact directory listing rely on nothing else writing there.
struct TempDir {
  fs::path dir;
  TempDir() {
    // The counter separates several folders of one process, and the process ID separates test
    // programs running at the same time.
    static int n = 0;
    dir = fs::temp_directory_path() / fmt::format("ostrel-snapfile-{}-{}", ::getpid(), n++);
    fs::create_directories(dir);
  }
  ~TempDir() { fs::remove_all(dir); }
  std::string path(std::string_view name) const { return (dir / name).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // directory_iterator gives entries in no fixed order, so they are sorted to be comparable with
    // a literal list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string& path, std::string_view bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file can be read right after the call.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Compares the trees record by record, links and name offsets included, so two trees with the same
// content but a different record order count as different. A failed ASSERT leaves only this
// helper; the calling test goes on.
void expectSameNodes(const Snapshot& a, const Snapshot& b) {
  // Must stop here on a mismatch, because the loop indexes b with a's size.
  ASSERT_EQ(a.Nodes.size(), b.Nodes.size());
  for (size_t i = 0; i < a.Nodes.size(); ++i) {
    const Node &x = a.Nodes[i], &y = b.Nodes[i];
    // One assertion for the whole record ends the loop at the first difference, so a shifted file
    // gives one message and not one for each of 200,000 nodes.
    ASSERT_TRUE(x.Size == y.Size && x.Allocated == y.Allocated && x.Modified == y.Modified && x.Parent == y.Parent &&
                x.FirstChild == y.FirstChild && x.NextSibling == y.NextSibling && x.NameOffset == y.NameOffset &&
                x.NameLength == y.NameLength && x.Flags == y.Flags && x.Files == y.Files && x.Dirs == y.Dirs)
        << "node " << i;
  }
  // EXPECT_TRUE on the comparison reports a mismatch without printing both name arenas, which may
  // be megabytes of arbitrary bytes.
  EXPECT_TRUE(a.Names.view() == b.Names.view());
}

// Adds the fields that travel in the information block to the node comparison. A new field in that
// block needs a line here, or its loss in a round trip goes unnoticed.
void expectSameSnapshot(const Snapshot& a, const Snapshot& b) {
  expectSameNodes(a, b);
  EXPECT_EQ(a.Root, b.Root);
  ASSERT_EQ(a.Issues.size(), b.Issues.size());
  for (size_t i = 0; i < a.Issues.size(); ++i) {
    EXPECT_EQ(a.Issues[i].Path, b.Issues[i].Path);
    EXPECT_EQ(a.Issues[i].Message, b.Issues[i].Message);
  }
  EXPECT_EQ(a.Errors, b.Errors);
  EXPECT_EQ(a.SkippedLinks, b.SkippedLinks);
  EXPECT_EQ(a.HardLinks, b.HardLinks);
  EXPECT_EQ(a.Unresolved, b.Unresolved);
  EXPECT_EQ(a.Engine, b.Engine);
  EXPECT_EQ(a.Fallback, b.Fallback);
  EXPECT_EQ(a.Started, b.Started);
  EXPECT_EQ(a.Elapsed, b.Elapsed);
  EXPECT_EQ(a.Cancelled, b.Cancelled);
  EXPECT_EQ(a.Exclusions, b.Exclusions);
  EXPECT_EQ(a.Excluded, b.Excluded);
}

// The decompressed stream of s, written without Save's checks.
std::string streamOf(const Snapshot& s, std::optional<std::string> info = std::nullopt) {
  // A given info replaces the encoded block as it stands. The header below takes its length from
  // the replacement, so even malformed JSON sits in a correctly measured stream and only the JSON
  // reader can object.
  const std::string meta = info ? *info : encodeSnapshotInfo(snapshotInfoOf(s));
  std::string out(snapshotHeaderBytes, '\0');
  std::memcpy(out.data(), snapshotMagic.data(), 8);
  // The three counts fill bytes 8 to 19, straight after the 8-byte magic: records, name bytes,
  // metadata bytes. They are taken from the snapshot as it is, with no limit applied.
  const uint32_t h[3] = {uint32_t(s.Nodes.size()), uint32_t(s.Names.size()), uint32_t(meta.size())};
  std::memcpy(out.data() + 8, h, 12);
  out += meta;
  char rec[snapshotRecordBytes];
  for (const Node& n : s.Nodes) {
    encodeNode(rec, n);
    out.append(rec, sizeof rec);
  }
  out += s.Names.view();
  return out;
}

// Builds a header whose counts need not match anything that follows, so limits of 128 MiB can be
// tested with a stream of a few bytes. The magic has to be 8 bytes long for the counts to land at
// their offsets.
std::string headerOnly(uint32_t records, uint32_t names, uint32_t metadata, std::string_view magic = "VORNAKE\x01") {
  std::string out(magic);
  out.append(reinterpret_cast<const char*>(&records), 4);
  out.append(reinterpret_cast<const char*>(&names), 4);
  out.append(reinterpret_cast<const char*>(&metadata), 4);
  return out;
}

std::string compressed(std::string_view stream) {
  // Declared before the writer, so it outlives the writer whose callback appends to it.
  std::string out;
  ParallelGzip gz([&](std::span<const char> b) {
    out.append(b.data(), b.size());
    return Status{};
  });
  gz.Write(stream);
  // Closed before out is returned, so the result does not depend on what the writer's destructor
  // does.
  EXPECT_TRUE(gz.Close());
  return out;
}

Result<Snapshot> loadBytes(std::string_view file) { return loadSnapshotBytes({}, file); }

// Success becomes the word "loaded", so a table can hold one expected string for cases that load
// and cases that fail.
std::string loadError(std::string_view file) {
  Result<Snapshot> s = loadBytes(file);
  return s ? std::string("loaded") : s.error().message();
}

Snapshot sampleSnapshot() {
  Snapshot s = New("/data/scans");
  const ID docs = *s.Add(0, "docs", 0, 0, 1700000000, FlagDir);
  (void)*s.Add(docs, "a.txt", 10, 4096, 1700000001, 0);
  (void)*s.Add(docs, "b<&>.bin", 2000, 4096, 0, FlagIncomplete);
  (void)*s.Add(0, "link", 0, 0, 5, FlagReparse | FlagDir);
  (void)*s.Add(0, "mnt", 0, 0, 6, FlagReparse | FlagDir | FlagMount);
  s.Finalize();
  s.Engine = "Directory scan";
  s.Fallback = "not NTFS";
  // This is 2024-03-09 14:05:07.123456789 UTC. With all nine fractional digits in use, rounding to
  // milliseconds or microseconds would fail the comparison.
  s.Started = system_clock::time_point{} + nanoseconds{1709993107123456789};
  s.Elapsed = nanoseconds{1234567891};
  s.Cancelled = true;
  s.Errors = 3;
  s.SkippedLinks = 1;
  s.HardLinks = 2;
  s.Unresolved = 4;
  s.AddIssue("/data/scans/x", Error("permission denied"));
  s.Exclusions = {"*.tmp", "node_modules"};
  s.Excluded = 9;
  return s;
}

// A random tree of n nodes with names of every byte (none empty).
Snapshot randomSnapshot(size_t n, uint32_t seed) {
  // A fixed seed gives the same tree in each run; only Started, taken from the clock, differs.
  std::mt19937 rng(seed);
  Snapshot s = New("/random");
  std::vector<ID> dirs{0};
  std::string name;
  while (s.Nodes.size() < n) {
    // Parents come from the folders made so far, so a parent's ID is lower than its child's.
    const ID parent = dirs[rng() % dirs.size()];
    const bool dir = rng() % 5 == 0;
    name.assign(1 + rng() % 24, '\0');
    // About a quarter of the characters are arbitrary bytes, so names hold NULs and invalid UTF-8
    // and have to be carried by length, not as text.
    for (char& c : name) c = char(rng() % 4 == 0 ? rng() : 'a' + rng() % 26);
    int64_t modified = int64_t(rng());
    if (rng() % 50 == 0) modified = 0;
    const uint16_t flags = uint16_t((dir ? FlagDir : 0) | (rng() % 17 == 0 ? FlagIncomplete : 0) |
                                    (rng() % 19 == 0 ? FlagCloud : 0) | (!dir && rng() % 23 == 0 ? FlagHardLink : 0));
    // At most 2^45 bytes each, so that no total of 300,000 nodes wraps, as no scanner's does.
    const uint64_t size = dir ? 0 : (uint64_t(rng()) << (rng() % 14));
    // Sizes stay below 2^45 and 300,000 is below 2^19, so a sum of sizes stays below 2^64. Folders
    // are added with Size 0 but up to 4095 Allocated bytes of their own, which makes their totals
    // larger than the sum of their children.
    const ID id = *s.Add(parent, name, size, size + rng() % 4096, modified, flags);
    if (dir) dirs.push_back(id);
  }
  s.Finalize();
  s.Engine = "NTFS · direct MFT";
  s.Started = system_clock::now();
  s.Elapsed = nanoseconds{rng()};
  for (int i = 0; i < 150; ++i) s.AddIssue(fmt::format("/random/{}", i), Error("unreadable \xc3\xa9"));
  return s;
}

// Fixes the format byte by byte for the smallest snapshot. A change of field order, field width or
// JSON key order fails here even when Save and LoadSnapshot still agree with each other.
TEST(SnapshotFile, RootOnlyRoundTripsWithTheExactLayout) {
  // The expected block has the time with a Z suffix, so the zone is set before Save formats it.
  setenv("TZ", "UTC", 1);
  tzset();
  TempDir d;
  Snapshot s = New("/");
  s.Nodes[0].Size = 77;
  s.Started = sys_days{year{2024} / 3 / 9} + hours{14} + nanoseconds{120000000};
  s.Elapsed = nanoseconds{42};
  const std::string path = d.path("root.ostrel");
  ASSERT_TRUE(s.Save({}, path));

  const std::string file = slurp(path);
  // 18 bytes are the least a gzip member can have around its data: a 10-byte header and an 8-byte
  // trailer.
  ASSERT_GE(file.size(), 18u);
  // Gzip signature, deflate, no flags, no time stamp, then the extra-flags byte 4 and the system
  // byte 255 for unknown. With no time in it, the header is the same for each save. The explicit
  // length is needed because the literal contains NULs.
  EXPECT_EQ(file.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\x04\xff", 10));
  Result<std::unique_ptr<GzipReader>> g = GzipReader::Open(file);
  ASSERT_TRUE(g);
  const std::string stream = fixtures::readAll(**g, 1 << 16);
  // Total repeats the root record: 4294967295 is NoID for the absent parent, child and sibling.
  // The fraction .12 comes from 120000000 nanoseconds with trailing zeros dropped, and empty lists
  // are written as null.
  const std::string info =
      R"({"Path":"","Root":"/","Engine":"","Fallback":"","Started":"2024-03-09T14:00:00.12Z","Elapsed":42,)"
      R"("Cancelled":false,"Errors":0,"SkippedLinks":0,"HardLinks":0,"Unresolved":0,"Issues":null,)"
      R"("Exclusions":null,"Excluded":0,"Total":{"Size":77,"Allocated":0,"Modified":0,"Parent":4294967295,)"
      R"("FirstChild":4294967295,"NextSibling":4294967295,"NameOffset":0,"NameLength":1,"Flags":1,"Files":0,)"
      R"("Dirs":0}})";
  std::string want = headerOnly(1, 1, uint32_t(info.size())) + info;
  // The record begins with three 8-byte fields, lowest byte first: Size 77 as 0x4d, then Allocated
  // and Modified, both 0.
  want += std::string("\x4d\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0", 24);
  // Parent, FirstChild and NextSibling are NoID, NameOffset is 0, and NameLength and Flags take
  // two bytes each. With the two 4-byte counts on the next line, the record comes to 24 + 20 + 8 =
  // 52 bytes.
  want += std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff" "\0\0\0\0" "\x01\0" "\x01\0", 20);
  want += std::string(8, '\0');
  want += "/";
  EXPECT_EQ(stream, want);

  Result<Snapshot> back = LoadSnapshot({}, path);
  ASSERT_TRUE(back) << back.error().message();
  expectSameSnapshot(s, *back);
  // The only entry is the target, so a temporary file left beside it would fail the test.
  EXPECT_EQ(d.names(), std::vector<std::string>{"root.ostrel"});
}

TEST(SnapshotFile, InformationBlockRoundTripsEveryField) {
  TempDir d;
  const Snapshot s = sampleSnapshot();
  ASSERT_TRUE(s.Save({}, d.path("s.ostrel")));
  Result<Snapshot> back = LoadSnapshot({}, d.path("s.ostrel"));
  ASSERT_TRUE(back) << back.error().message();
  expectSameSnapshot(s, *back);

  // Text in the block is shown with U+FFFD for invalid bytes; names keep their bytes.
  Snapshot odd = New("/x\xff");
  (void)*odd.Add(0, "n\xfe", 0, 0, 0, 0);
  odd.AddIssue("/x\xff/n\xfe", Error("bad"));
  ASSERT_TRUE(odd.Save({}, d.path("odd.ostrel")));
  Result<Snapshot> oddBack = LoadSnapshot({}, d.path("odd.ostrel"));
  ASSERT_TRUE(oddBack);
  EXPECT_EQ(oddBack->Root, "/x\xef\xbf\xbd");
  EXPECT_EQ(oddBack->Issues[0].Path, "/x\xef\xbf\xbd/n\xef\xbf\xbd");
  // The root's record holds the last part of the path with its raw byte, while Root above comes
  // from the JSON block, where the same byte has become the three bytes of U+FFFD.
  EXPECT_EQ(oddBack->NameView(0), "x\xff");
  EXPECT_EQ(oddBack->NameView(1), "n\xfe");
}

TEST(SnapshotFile, ParallelRoundTripOfALargeRandomTree) {
  TempDir d;
  const Snapshot s = randomSnapshot(200000, 7);
  const std::string path = d.path("big.ostrel");
  // Saving and loading are repeated with two processor counts, and the file has to meet the same
  // expectations under both.
  for (int procs : {2, 15}) {
    base::ProcessorsForTesting pin(procs);
    ASSERT_TRUE(s.Save({}, path));
    const std::string file = slurp(path);
    const size_t streamBytes = streamOf(s).size();
    // Rounds up: a stream of two full members plus one byte needs three. Fewer starts would mean
    // that a member boundary is not recognised, more that one was found inside compressed data.
    EXPECT_EQ(gzipMemberStarts(file).size(), (streamBytes + gzipMemberInput - 1) / gzipMemberInput);
    Result<Snapshot> parallel = decodeSnapshot({}, file, true);
    ASSERT_TRUE(parallel) << parallel.error().message();
    expectSameSnapshot(s, *parallel);
    // The sequential pass reads the same file, so both decoders are held to one result and not
    // merely to accepting the file.
    Result<Snapshot> sequential = decodeSnapshot({}, file, false);
    ASSERT_TRUE(sequential) << sequential.error().message();
    expectSameNodes(s, *sequential);
  }
}

TEST(SnapshotFile, DetachedRecordsAreSavedCompactedAndTheSourceIsKept) {
  TempDir d;
  Snapshot s = sampleSnapshot();
  const ID docs = 1;
  const ID extra = *s.Add(docs, "c.txt", 5, 5, 0, 0);
  // c.txt is added after Finalize, so its five bytes and one file are added by hand to docs and
  // the root. A folder with totals smaller than its children's sum is refused by Save.
  for (ID a : {docs, ID(0)}) s.Nodes[a].Size += 5, s.Nodes[a].Allocated += 5, s.Nodes[a].Files += 1;
  s.Remove(std::vector<ID>{2});
  // A record detached only by its missing parent, as a nameless MFT record leaves.
  const ID orphan = *s.Add(NoID, "orphan", 1, 1, 0, 0);
  (void)orphan;
  // Compared with s after Save, this copy shows that compaction leaves the caller's records, and
  // so the caller's IDs, as they were.
  const Snapshot before = s.Clone();
  ASSERT_TRUE(s.hasRemoved());

  ASSERT_TRUE(s.Save({}, d.path("c.ostrel")));
  expectSameNodes(before, s);
  Result<Snapshot> back = LoadSnapshot({}, d.path("c.ostrel"));
  ASSERT_TRUE(back) << back.error().message();
  expectSameSnapshot(s.Compact(), *back);
  // In memory there are eight records: six from the sample, c.txt and the orphan. The file leaves
  // out the removed a.txt and the orphan, which makes six.
  EXPECT_EQ(back->Nodes.size(), s.Nodes.size() - 2);
  for (const Node& n : back->Nodes) EXPECT_FALSE(n.Flags & FlagRemoved);
  (void)extra;

  // Only an orphan: compaction happens too.
  Snapshot o = New("/o");
  (void)*o.Add(0, "kept", 1, 1, 0, 0);
  (void)*o.Add(NoID, "", 1, 1, 0, 0);
  o.Finalize();
  // Nothing carries the removed mark here, so Save has to notice the record without a parent by
  // itself. Root and "kept" remain.
  ASSERT_FALSE(o.hasRemoved());
  ASSERT_TRUE(o.Save({}, d.path("o.ostrel")));
  Result<Snapshot> ob = LoadSnapshot({}, d.path("o.ostrel"));
  ASSERT_TRUE(ob) << ob.error().message();
  EXPECT_EQ(ob->Nodes.size(), 2u);
}

TEST(SnapshotFile, SaveRefusesWhatCouldNotBeOpenedAgain) {
  TempDir d;
  const std::string path = d.path("x.ostrel");
  Snapshot s = New("/e");
  const ID dir = *s.Add(0, "d", 0, 0, 0, FlagDir);
  (void)*s.Add(dir, "f", 1, 1, 0, 0);
  // Clearing the folder flag after the child is attached leaves a tree that contradicts itself.
  // Save has to find this before it creates a file, hence the empty folder below.
  s.Nodes[dir].Flags = 0;
  Status st = s.Save({}, path);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "file has snapshot children");
  EXPECT_TRUE(d.names().empty());

  // A snapshot without even a root gets the same message as one that is too large, since the check
  // on the record count covers both ends.
  Snapshot none;
  EXPECT_EQ(none.Save({}, path).error().message(), "snapshot exceeds the 128 MiB uncompressed history limit");

  Snapshot big = New("/big");
  // One record takes 52 bytes, and the bytes already in the arena are subtracted, so records and
  // names together come to exactly one byte over the limit.
  big.Names.append(std::string(maxSnapshotBytes - 52 - big.Names.size() + 1, 'n'));
  EXPECT_TRUE(big.Save({}, path).error().is(ErrSnapshotTooLarge()));

  Snapshot meta = New("/m");
  // The string alone has the length of the limit; the JSON around it takes the block over.
  meta.Exclusions.assign(1, std::string(maxSnapshotMetadata, 'x'));
  EXPECT_EQ(meta.Save({}, path).error().message(), "snapshot metadata too large");
  EXPECT_TRUE(d.names().empty());
}

TEST(SnapshotFile, SavedFileHasTheNormalModeAndReplacesTheOldOne) {
  TempDir d;
  // A new file should get 0666 less the umask, and a fixed umask of 022 makes that 0644 on any
  // machine. The umask belongs to the whole process, so it is put back before the first ASSERT,
  // which could leave the test early.
  const mode_t old = ::umask(022);
  const std::string path = d.path("m.ostrel");
  const Snapshot s = sampleSnapshot();
  Status st = s.Save({}, path);
  ::umask(old);
  ASSERT_TRUE(st);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  // Replacing a file keeps the mode it had: 0640 must survive, where a fresh file would have got
  // 0644.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const Snapshot r = New("/replaced");
  ASSERT_TRUE(r.Save({}, path));
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(LoadSnapshot({}, path)->Root, "/replaced");
  EXPECT_EQ(d.names(), std::vector<std::string>{"m.ostrel"});
}

// Covers four ways for a save to fail. In each the target keeps its content and the folder listing
// shows no extra entry.
TEST(SnapshotFile, ConcurrentCancelOrFailureOfSaveLeavesTheTargetAndNoTemporaryFile) {
  TempDir d;
  const std::string path = d.path("keep.ostrel");
  spit(path, "old content");
  const Snapshot s = randomSnapshot(300000, 3);

  // Cancelled before it starts.
  base::CancelSource early;
  early.cancel();
  EXPECT_TRUE(s.Save(early.handle(), path).error().is(base::Cancelled()));

  // Cancelled half-way: after the first member reached the temporary file.
  base::CancelSource mid;
  std::vector<std::string> during;
  int writes = 0;
  // The callback runs on progress of the write, and its first call lists the folder and then
  // cancels, so the save is stopped at a known point and not by timing.
  Status st = saveSnapshot(s, mid.handle(), path, [&] {
    if (writes++ == 0) {
      during = d.names();
      mid.cancel(Error("stop now"));
    }
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stop now");
  // The partial file has no name yet, so nothing beside the target shows it.
  EXPECT_EQ(during, std::vector<std::string>{"keep.ostrel"});
  // Even if each call is counted as a full member, the amount stays below the 300,000 * 52 =
  // 15,600,000 bytes of records, so the save stopped before the whole stream was written.
  EXPECT_LT(writes * gzipMemberInput, s.Nodes.size() * snapshotRecordBytes);
  EXPECT_EQ(slurp(path), "old content");
  EXPECT_EQ(d.names(), std::vector<std::string>{"keep.ostrel"});

  // The rename fails: the target is a folder with something in it.
  fs::create_directories(d.dir / "folder.ostrel" / "inside");
  // A file cannot be renamed over a folder, so this save gets through its writing and fails at the
  // last step. The temporary data must be gone all the same.
  EXPECT_FALSE(s.Save({}, d.path("folder.ostrel")));
  EXPECT_TRUE(fs::exists(d.dir / "folder.ostrel" / "inside"));
  EXPECT_EQ(d.names(), (std::vector<std::string>{"folder.ostrel", "keep.ostrel"}));

  // A folder that does not exist: the error of the temporary file, unchanged.
  Status missing = s.Save({}, d.path("no/such.ostrel"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ENOENT);
}

// The path does not exist, so the order of the checks is visible in the error: a cancelled handle
// gives Cancelled, and the same path without one gives ENOENT.
TEST(SnapshotFile, CancelledLoadOpensNothing) {
  base::CancelSource c;
  c.cancel();
  Result<Snapshot> s = LoadSnapshot(c.handle(), "/nonexistent/never/opened.ostrel");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(base::Cancelled()));

  Result<Snapshot> missing = LoadSnapshot({}, "/nonexistent/never/opened.ostrel");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ENOENT);
}

// A header that passes is told from one that is refused by the error that follows: an accepted one
// runs on into a stream that is too short. No case needs the memory its counts announce.
TEST(SnapshotFile, HeaderLimits) {
  const uint32_t info = 2;  // "{}"
  struct Case {
    std::string name;
    std::string stream;
    bool passes;  // the header check; the stream then ends early
  };
  // 128 MiB are 134,217,728 bytes, which hold 2,581,110 records of 52 bytes with 8 bytes left for
  // names. Names of 8 bytes therefore pass and 9 fail. Header and metadata do not count towards
  // this limit.
  const uint32_t most = uint32_t(maxSnapshotBytes / 52);
  const uint32_t rest = uint32_t(maxSnapshotBytes - uint64_t(most) * 52);
  const Case cases[] = {
      {"records and names at the limit", headerOnly(most, rest, info) + "{}", true},
      {"one byte past", headerOnly(most, rest + 1, info) + "{}", false},
      {"one record, names at the limit", headerOnly(1, uint32_t(maxSnapshotBytes - 52), info) + "{}", true},
      {"names one past", headerOnly(1, uint32_t(maxSnapshotBytes - 51), info) + "{}", false},
      {"records overflowing 32 bits", headerOnly(0xFFFFFFFF, 0, info) + "{}", false},
      {"no records", headerOnly(0, 0, info) + "{}", false},
      {"metadata at its limit", headerOnly(1, 0, maxSnapshotMetadata), true},
      {"metadata one past", headerOnly(1, 0, maxSnapshotMetadata + 1), false},
      {"wrong magic", headerOnly(1, 0, info, "VORNAKE\x02") + "{}", false},
      {"old magic", headerOnly(1, 0, info, "OSTREL\x01\x01") + "{}", false},
  };
  for (const Case& c : cases) {
    Result<Snapshot> s = loadBytes(compressed(c.stream));
    ASSERT_FALSE(s) << c.name;
    if (c.passes) {
      EXPECT_TRUE(s.error().is(ErrUnexpectedEnd())) << c.name << ": " << s.error().message();
    } else {
      EXPECT_EQ(s.error().message(), "unsupported or oversized Ostrel snapshot") << c.name;
    }
  }
  // The literal converts to a view that ends at its first NUL, so the stream is nine bytes long: a
  // valid magic and one byte of the counts. A header cut short is an early end, not an unsupported
  // file.
  EXPECT_TRUE(loadBytes(compressed("VORNAKE\x01\x01\0\0")).error().is(ErrUnexpectedEnd()));
}

// root -> {a (folder) -> {b}, c}; IDs 0..3, child lists c, a.
Snapshot structureBase() {
  // Finalize makes the totals a{1} and root{3}. The tests that change single records depend on
  // these numbers and on the IDs a = 1, b = 2, c = 3.
  Snapshot s = New("/t");
  const ID a = *s.Add(0, "a", 0, 0, 0, FlagDir);
  (void)*s.Add(a, "b", 1, 1, 0, 0);
  (void)*s.Add(0, "c", 2, 2, 0, 0);
  s.Finalize();
  return s;
}

// Each case spoils one thing in a valid tree and writes it with streamOf, because Save would
// refuse it. The expected text also fixes which check answers.
TEST(SnapshotFile, StructureErrors) {
  struct Case {
    std::string name;
    std::function<void(Snapshot&)> breakIt;
    std::string want;
  };
  // Root lists c, then a, so a sibling link from a back to c closes a loop. With four records, 4
  // is the first ID out of range, and NoID - 1 is the largest value that does not mean "none". An
  // offset of 0xFFFFFFFF plus a length of 1 is 0 in 32 bits, so the end of a name has to be
  // computed in a wider type.
  const Case cases[] = {
      {"root is a file", [](Snapshot& s) { s.Nodes[0].Flags = 0; }, "invalid snapshot root"},
      {"root has a parent", [](Snapshot& s) { s.Nodes[0].Parent = 1; }, "invalid snapshot root"},
      {"root has a sibling", [](Snapshot& s) { s.Nodes[0].NextSibling = 2; }, "invalid snapshot root"},
      {"child list loops back", [](Snapshot& s) { s.Nodes[1].NextSibling = 3; }, "invalid snapshot child graph"},
      {"node is its own child", [](Snapshot& s) { s.Nodes[1].FirstChild = 1; }, "invalid snapshot child graph"},
      {"child out of range", [](Snapshot& s) { s.Nodes[1].FirstChild = 4; }, "invalid snapshot child graph"},
      {"NoID-1 child", [](Snapshot& s) { s.Nodes[3].NextSibling = NoID - 1; }, "invalid snapshot child graph"},
      {"wrong parent", [](Snapshot& s) { s.Nodes[2].Parent = 0; }, "invalid snapshot parent"},
      {"name past the arena", [](Snapshot& s) { s.Nodes[3].NameOffset = uint32_t(s.Names.size()); },
       "invalid snapshot name"},
      {"name offset near 2^32", [](Snapshot& s) { s.Nodes[3].NameOffset = 0xFFFFFFFF; }, "invalid snapshot name"},
      {"file with a child", [](Snapshot& s) { s.Nodes[1].Flags = 0; }, "file has snapshot children"},
      {"record nobody links", [](Snapshot& s) { (void)*s.Add(NoID, "lost", 0, 0, 0, 0); },
       "unreachable snapshot record"},
      {"record linked from a detached one",
       [](Snapshot& s) {
         // "below" has a parent that links to it, yet neither can be reached from the root.
         // Counting incoming links would miss it; only a walk from the root finds it.
         const ID lost = *s.Add(NoID, "lost", 0, 0, 0, FlagDir);
         (void)*s.Add(lost, "below", 0, 0, 0, 0);
       },
       "unreachable snapshot record"},
  };
  {
    // The unspoiled tree has to load first, so that a failure in the table can be put down to the
    // change made there.
    const Snapshot ok = structureBase();
    ASSERT_EQ(loadError(compressed(streamOf(ok))), "loaded");
    Snapshot emptyRoot = structureBase();
    emptyRoot.Nodes[0].NameLength = 0;  // the root alone may be nameless
    EXPECT_EQ(loadError(compressed(streamOf(emptyRoot))), "loaded");
  }
  for (const Case& c : cases) {
    Snapshot s = structureBase();
    c.breakIt(s);
    EXPECT_EQ(loadError(compressed(streamOf(s))), c.want) << c.name;
  }
}

TEST(SnapshotFile, TotalsSmallerThanTheChildrenAreRefused) {
  // structureBase: root{3} holds a{1} and c{2}; a holds b{1}.
  constexpr uint64_t half = uint64_t(1) << 63;
  struct Case {
    std::string name;
    std::function<void(Snapshot&)> change;
    bool loads;
  };
  // Size and Allocated of a folder may exceed the sum of its children or equal it, but not fall
  // below it. The first three cases fall short by a plain comparison, the others turn on overflow
  // or on a surplus.
  const Case cases[] = {
      {"a 16 EiB file in a 1-byte folder", [](Snapshot& s) { s.Nodes[2].Size = UINT64_MAX; }, false},
      {"a file allocating more than its folder", [](Snapshot& s) { s.Nodes[2].Allocated = 2; }, false},
      {"children adding up to more than the folder", [](Snapshot& s) { s.Nodes[0].Size = 2; }, false},
      {"children whose sum wraps",
       [](Snapshot& s) {
         // a and c are 2^63 each, and their sum of 2^64 is 0 in 64 bits. Comparing that wrapped
         // sum with the root's total would accept the tree, so the overflow itself has to be
         // noticed.
         s.Nodes[0].Size = UINT64_MAX;
         s.Nodes[1].Size = s.Nodes[2].Size = half;
         s.Nodes[3].Size = half;
       },
       false},
      {"a folder with bytes of its own", [](Snapshot& s) { s.Nodes[0].Size = 100; }, true},
      {"children adding up to 2^64 - 1 exactly",
       [](Snapshot& s) {
         // a holds 2^64 - 3 and c holds 2, together 2^64 - 1, the largest total that still fits.
         // The overflow check must not refuse it.
         s.Nodes[0].Size = s.Nodes[0].Allocated = UINT64_MAX;
         s.Nodes[1].Size = s.Nodes[2].Size = UINT64_MAX - 2;
         s.Nodes[1].Allocated = s.Nodes[2].Allocated = UINT64_MAX - 2;
       },
       true},
  };
  TempDir d;
  for (const Case& c : cases) {
    Snapshot s = structureBase();
    c.change(s);
    EXPECT_EQ(loadError(compressed(streamOf(s))), c.loads ? "loaded" : "invalid snapshot totals") << c.name;
    // Save writes nothing that would be refused on opening.
    const Status saved = s.Save({}, d.path("t.ostrel"));
    EXPECT_EQ(saved.has_value(), c.loads) << c.name;
    // The cases share one folder, and one that loads leaves t.ostrel in it. The listing is empty
    // here only because the refused cases come first in the table; new ones belong before those
    // that load.
    if (!c.loads) {
      EXPECT_TRUE(d.names().empty()) << c.name;
    }
  }
}

TEST(SnapshotFile, EmptyNamesFromOtherWritersLoadAndSaveAgain) {
  TempDir d;
  Snapshot other = structureBase();
  // Only the length changes. The letter stays in the arena, so the offsets of the other names
  // remain right and b can still be read below.
  other.Nodes[1].NameLength = 0;  // the folder a
  other.Nodes[3].NameLength = 0;  // the file c
  const std::string path = d.path("other.ostrel");
  spit(path, compressed(streamOf(other)));
  Result<Snapshot> loaded = LoadSnapshot({}, path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  expectSameSnapshot(other, *loaded);
  EXPECT_EQ(loaded->NameView(1), "");
  EXPECT_EQ(loaded->NameView(2), "b");

  const std::string again = d.path("again.ostrel");
  // What can be loaded must also be accepted by Save, otherwise such a snapshot could be opened
  // but not stored again.
  ASSERT_TRUE(loaded->Save({}, again));
  Result<Snapshot> back = LoadSnapshot({}, again);
  ASSERT_TRUE(back) << back.error().message();
  expectSameSnapshot(other, *back);
}

TEST(SnapshotFile, ModifiedTimesAreBroughtBackTo32Bits) {
  struct Case {
    int64_t stored;
    uint32_t want;
  };
  // 0 stays 0, negative times become 1 and so stay distinct from it, and anything above 2^32 - 1
  // stops at that value. Plain truncation would turn 4294967296 into 0.
  const Case cases[] = {{0, 0}, {-5, 1}, {INT64_MIN, 1}, {1700000000, 1700000000}, {4294967295, 0xFFFFFFFF},
                        {4294967296, 0xFFFFFFFF}, {INT64_MAX, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    char rec[snapshotRecordBytes];
    encodeNode(rec, blankNode());
    // The in-memory field is too narrow for these values, so they are written straight into the
    // encoded record, where Modified follows the two 8-byte sizes at offset 16.
    std::memcpy(rec + 16, &c.stored, 8);
    EXPECT_EQ(decodeNode(rec).Modified, c.want) << c.stored;
  }
}

TEST(SnapshotFile, InformationBlockIsReadLeniently) {
  const Snapshot s = structureBase();
  struct Case {
    std::string info;
    std::string want;  // "loaded", or the start of the error
  };
  // Keys match in any letter case, unknown keys are skipped, and Path and Total may hold any type.
  // A wrong type in a field that is read, such as Errors, is an error that names the field. White
  // space may follow the object, other text may not.
  const Case cases[] = {
      {R"({"Path":5,"Total":"anything","root":"/lower","ENGINE":"e","extra":[1,{"x":null}]})", "loaded"},
      {R"({})", "loaded"},
      {R"(null)", "loaded"},
      {R"({"Issues":[{"path":"/p","MESSAGE":"m","Other":1},null],"Exclusions":["x",null]})", "loaded"},
      {R"({"Errors":"three"})", "JSON field \"Errors\": "},
      {R"({"Started":"2024-01-01"})", "JSON field \"Started\": "},
      {R"({"Issues":{"Path":"x"}})", "JSON field \"Issues\": "},
      {R"([1,2])", "cannot decode JSON list as an object"},
      {R"({"Root":"x"} )", "loaded"},
      {R"({"Root":"x"}x)", "invalid JSON: "},
      {"", "invalid JSON: "},
  };
  for (const Case& c : cases) {
    const std::string err = loadError(compressed(streamOf(s, c.info)));
    // rfind with position 0 can match only at the start, so this tests for a prefix; the rest of a
    // message may come from the JSON reader and is not fixed.
    EXPECT_EQ(err.rfind(c.want, 0), 0u) << c.info << " gave " << err;
  }
  Result<Snapshot> lenient =
      loadBytes(compressed(streamOf(s, R"({"Path":5,"root":"/lower","Issues":[{"path":"/p","MESSAGE":"m"},null]})")));
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->Root, "/lower");
  ASSERT_EQ(lenient->Issues.size(), 2u);
  EXPECT_EQ(lenient->Issues[0].Path, "/p");
  // The null entry of the list is kept as an issue with empty fields, which is why the list has
  // two entries.
  EXPECT_EQ(lenient->Issues[0].Message, "m");
  EXPECT_EQ(lenient->Issues[1].Path, "");
}

TEST(SnapshotFile, FilesOfOtherGzipWritersLoad) {
  TempDir d;
  const Snapshot s = randomSnapshot(40000, 11);  // about 2.5 MiB of stream
  const std::string stream = streamOf(s);
  // The members in the cases below are at most this long, so the snapshot has to span several for
  // their boundaries to matter.
  ASSERT_GT(stream.size(), 2 * gzipMemberInput);

  const std::string raw = d.path("stream.raw");
  spit(raw, stream);
  const std::string gz = d.path("stream.gz");
  // Without a gzip program the whole test is skipped, including the cases made with zlib.
  if (std::system(fmt::format("gzip -1 -c '{}' > '{}'", raw, gz).c_str()) != 0) GTEST_SKIP() << "no gzip";
  struct Case {
    std::string name;
    std::string file;
  };
  const Case cases[] = {
      {"gzip -1, one member", slurp(gz)},
      {"members of 300 KiB with names", zlibMembers(stream, 300 << 10, 6, "scan")},
      {"members of 1 MiB with zlib's own header", zlibMembers(stream, gzipMemberInput, 1)},
      {"one member of at most 1 MiB", compressed(streamOf(structureBase()))},
  };
  for (const Case& c : cases) {
    Result<Snapshot> back = loadBytes(c.file);
    ASSERT_TRUE(back) << c.name << ": " << back.error().message();
    // The last case holds the small tree, and its name is what selects the comparison. Renaming it
    // would compare it with the large one.
    if (c.name.rfind("one member of", 0) == 0) {
      expectSameNodes(structureBase(), *back);
    } else {
      expectSameSnapshot(s, *back);
    }
  }
}

// A member start is recognised by its bytes, and data can contain the same bytes by chance. The
// parallel pass may then fail, but a load as a whole must still succeed.
TEST(SnapshotFile, FalseMemberStartFailsTheParallelPassOnly) {
  Snapshot s = structureBase();
  // Size and Allocated of one record spell a full length field followed by the
  // member pattern; stored blocks carry those bytes into the file unchanged.
  s.Nodes[2].Size = uint64_t(0x00100000) << 32;
  // With the lowest byte first, Size ends in 00 00 10 00, which reads as a length of 0x00100000,
  // and Allocated begins 1f 8b 08 00, like the header of the next gzip member.
  s.Nodes[2].Allocated = 0x088b1f;
  // Both folders above b take on its new sizes; otherwise the file would be refused for its totals
  // and the test would not reach the member error.
  for (ID a : {ID(1), ID(0)}) s.Nodes[a].Size += s.Nodes[2].Size, s.Nodes[a].Allocated += s.Nodes[2].Allocated;
  const std::string file = storedMembers(streamOf(s));
  // Makes sure the trap works: the file must show more than one start, or the parallel pass would
  // have nothing to fail on.
  ASSERT_GT(gzipMemberStarts(file).size(), 1u);

  Result<Snapshot> parallel = decodeSnapshot({}, file, true);
  ASSERT_FALSE(parallel);
  EXPECT_TRUE(parallel.error().is(ErrSnapshotMember()));
  EXPECT_EQ(parallel.error().message().rfind("snapshot member: ", 0), 0u);
  Result<Snapshot> sequential = decodeSnapshot({}, file, false);
  ASSERT_TRUE(sequential) << sequential.error().message();
  // The same bytes load here although the parallel pass alone fails, so a member error leads on to
  // the sequential pass and does not reach the caller.
  Result<Snapshot> both = loadBytes(file);
  ASSERT_TRUE(both) << both.error().message();
  expectSameNodes(s, *both);
}

TEST(SnapshotFile, TrailingDataAndDamagedFiles) {
  TempDir d;
  const Snapshot small = structureBase();
  const Snapshot large = randomSnapshot(60000, 5);  // several members
  const std::string smallFile = compressed(streamOf(small));
  const std::string largeFile = compressed(streamOf(large));

  // The extra byte is inside the compressed stream here, so the snapshot reader finds it. Two
  // lines further on it follows the gzip data, where the gzip reader looks for another member
  // header.
  EXPECT_EQ(loadError(compressed(streamOf(small) + "x")), "unexpected trailing snapshot data");
  EXPECT_EQ(loadError(compressed(streamOf(large) + "x")), "unexpected trailing snapshot data");
  EXPECT_EQ(loadError(smallFile + "not gzip"), "gzip: incorrect header check");
  EXPECT_EQ(loadError(largeFile + "not gzip"), "gzip: incorrect header check");
  // Cuts into the trailer of the last member. The data before it is complete, but without its full
  // trailer the file must not load.
  EXPECT_EQ(loadError(largeFile.substr(0, largeFile.size() - 1)), "gzip: unexpected end of data");
  // A stream that ends inside the records: the reader's end-of-data error.
  const std::string cut = streamOf(small);
  // The arena holds four one-letter names, so ten bytes less remove the names and the last six
  // bytes of the last record. The gzip data is intact, and the message has no "gzip: " in front.
  EXPECT_EQ(loadError(compressed(cut.substr(0, cut.size() - 10))), "unexpected end of data");

  std::string flipped = largeFile;
  flipped[flipped.size() / 2] ^= 0x40;
  // Where a flipped bit is noticed depends on the compressed bytes around it, so only the prefix
  // is checked.
  EXPECT_EQ(loadError(flipped).rfind("gzip: ", 0), 0u) << loadError(flipped);

  spit(d.path("empty.ostrel"), "");
  Result<Snapshot> empty = LoadSnapshot({}, d.path("empty.ostrel"));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(ErrUnexpectedEnd()));
  EXPECT_EQ(empty.error().message(), "gzip: unexpected end of data");
}

TEST(SnapshotFile, ValidationPollsCancellation) {
  const Snapshot s = randomSnapshot(10000, 9);
  base::CancelSource c;
  // The same snapshot passes first, so the error after the cancel can only come from the handle.
  EXPECT_TRUE(validateSnapshot(s, c.handle()));
  c.cancel();
  EXPECT_TRUE(validateSnapshot(s, c.handle()).error().is(base::Cancelled()));
}

}  // namespace
}  // namespace ostrel::index
