#include "index/history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace ostrel::index {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A fresh directory, removed with everything in it at the end.
class TempDir {
 public:
  // mkdtemp replaces the X characters in place, so it needs a writable buffer. It returns a
  // pointer into that buffer, which path_ copies before tmpl goes away.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ostrel-history-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The overload with an error code does not report file system errors by throwing; an exception
    // leaving a destructor would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Local time is UTC for the life of the object, so record texts are fixed.
class UTCZone {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may not stay valid
  // after the environment changes. tzset makes the C library read the new zone.
  UTCZone() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UTCZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from TZ set to an empty string; the destructor
  // then removes the variable instead of setting it.
  std::optional<std::string> old_;
};

// The stream closes when the function returns, so the bytes are in the file before the caller
// looks at it. Binary mode keeps sizes exact, which the size limit test needs.
void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::set<std::string> dirNames(const std::string& dir) {
  // Directory iteration has no fixed order, so the names go into a set. Comparing whole sets also
  // reveals files that should have been removed.
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The date is taken as UTC, whatever the local time zone is.
system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

// Builds the smallest useful tree, one folder "a" holding one file of 100 bytes with 4096
// allocated; the exact record text below repeats these numbers. Finalize must come after the last
// Add, since it computes the folder totals.
Snapshot scanOf(std::string_view root, system_clock::time_point started) {
  Snapshot s = New(root);
  s.Started = started;
  s.Engine = "walk";
  ID a = *s.Add(0, "a", 0, 0, 0, FlagDir);
  (void)*s.Add(a, "f", 100, 4096, 0, 0);
  s.Finalize();
  return s;
}

// Saves a placeholder where the full scan would go.
Status fakeSave(const std::string& path) {
  // The content is no valid snapshot. The listings tested here report a scan by its presence
  // beside the record.
  writeFile(path, "scan");
  return {};
}

TEST(History, SummaryFolders) {
  // Root of 10,000,000 bytes: the threshold is 10,000.
  Snapshot s = New("C:\\Data");
  // A cancelled scan comes out as a partial summary.
  s.Cancelled = true;
  ID big = *s.Add(0, "big", 0, 0, 0, FlagDir);
  ID other = *s.Add(0, "other", 0, 0, 0, FlagDir);
  (void)*s.Add(0, "huge.bin", 9'900'000, 9'900'000, 0, 0);  // files are never listed
  ID at = *s.Add(big, "at", 0, 0, 0, FlagDir);
  (void)*s.Add(at, "x", 10'000, 12'288, 0, 0);
  // One byte short of the threshold, so this folder is left out although its allocated size of
  // 12,288 is above it. The folder "same" is the reverse, 10,000 bytes with 1 allocated, and is
  // listed: the threshold looks at Size.
  ID below = *s.Add(big, "below", 0, 0, 0, FlagDir);
  (void)*s.Add(below, "x", 9'999, 12'288, 0, 0);
  ID same = *s.Add(other, "same", 0, 0, 0, FlagDir);
  (void)*s.Add(same, "x", 10'000, 1, 0, 0);
  (void)*s.Add(other, "file", 70'001, 0, 0, 0);
  s.Finalize();
  // 9,900,000 + 10,000 + 9,999 + 10,000 + 70,001 makes the round total on which the threshold
  // depends.
  ASSERT_EQ(s.Nodes[0].Size, 10'000'000u);

  ScanSummary sum = SummarizeHistory(s, 300);
  EXPECT_EQ(sum.Root, "C:\\Data");
  EXPECT_TRUE(sum.Partial);
  EXPECT_EQ(sum.Files, 5u);
  // The root itself is not counted as a folder.
  EXPECT_EQ(sum.Dirs, 5u);
  std::vector<std::pair<std::string, uint64_t>> got;
  // Paths are relative to the root, and larger folders come first. The two folders of 10,000 bytes
  // stand in path order.
  for (const auto& f : sum.Top) got.emplace_back(f.Path, f.Size);
  std::vector<std::pair<std::string, uint64_t>> want{
      {"other", 80'001}, {"big", 19'999}, {"big\\at", 10'000}, {"other\\same", 10'000}};
  EXPECT_EQ(got, want);
  // These name files on disk, and a summary that has not been recorded has none.
  EXPECT_TRUE(sum.Scan.empty() && sum.File.empty());

  // A POSIX root joins with its own separator; a small root has threshold 1.
  Snapshot p = New("/srv");
  ID d = *p.Add(0, "d", 0, 0, 0, FlagDir);
  ID one = *p.Add(d, "one", 0, 0, 0, FlagDir);
  (void)*p.Add(one, "x", 1, 1, 0, 0);
  (void)*p.Add(d, "empty", 0, 0, 0, FlagDir);
  (void)*p.Add(d, "f", 1'499, 1, 0, 0);
  p.Finalize();
  ScanSummary ps = SummarizeHistory(p, 300);
  // The root holds 1,500 bytes. "d" and "d/one" are listed, the latter with just 1 byte, while the
  // empty folder falls below the threshold.
  ASSERT_EQ(ps.Top.size(), 2u);
  EXPECT_EQ(ps.Top[1].Path, "d/one");
}

TEST(History, SummaryLimits) {
  Snapshot s = New("/big");
  // Folders directly under the root need not reach the threshold. This root totals 7,126,330,200
  // bytes, a thousandth of which is about 7.1 million, yet t0502 with 502,000 bytes is listed.
  for (int i = 1; i <= 2500; ++i) {
    ID dir = *s.Add(0, fmt::format("t{:04}", i), 0, 0, 0, FlagDir);
    (void)*s.Add(dir, "f", uint64_t(i) * 1000, 0, 0, 0);
  }
  ID many = *s.Add(0, "many", 0, 0, 0, FlagDir);
  // Each of these nested folders is above 10,000,000 bytes and so passes the threshold, which
  // leaves the limit of 300 to cut the list.
  for (int i = 1; i <= 400; ++i) {
    ID sub = *s.Add(many, fmt::format("s{:03}", i), 0, 0, 0, FlagDir);
    (void)*s.Add(sub, "f", 10'000'000 + uint64_t(i), 0, 0, 0);
  }
  s.Finalize();
  ScanSummary sum = SummarizeHistory(s, 300);
  // Two separate limits apply: 2,000 folders directly under the root, and the 300 passed in for
  // deeper ones.
  ASSERT_EQ(sum.Top.size(), 2000u + 300u);
  EXPECT_EQ(sum.Top[0].Path, "many");
  EXPECT_EQ(sum.Top[1].Path, "many/s400");
  // s400 down to s101 fill places 1 to 300.
  EXPECT_EQ(sum.Top[300].Path, "many/s101");
  EXPECT_EQ(sum.Top[301].Path, "t2500");
  // t2500 down to t0502 are 1,999 folders, which with "many" make 2,000.
  EXPECT_EQ(sum.Top.back().Path, "t0502");  // "many" took one of the 2,000 places
  for (size_t i = 1; i < sum.Top.size(); ++i) EXPECT_GE(sum.Top[i - 1].Size, sum.Top[i].Size);
}

TEST(History, RecordFileIsExact) {
  UTCZone utc;
  TempDir dir;
  // The half second must survive in the record's Started field, while the file name has whole
  // seconds only. The trailing backslash of the root is kept in the record as given.
  Snapshot s = scanOf("C:\\Data\\", at(2024, 2, 29, 12, 34, 56) + milliseconds(500));
  ScanSummary sum;
  {
    // Neither "hist" nor "deep" exists yet, so recording has to create both levels.
    auto [got, st] = RecordHistory(s, dir / "hist/deep", true, 1, 60, fakeSave);
    ASSERT_TRUE(st) << st.error().message();
    sum = got;
  }
  // The date and time in the stem are local time, which utc fixes, and the last eight hex digits
  // come from the root.
  const std::string stem = dir / "hist/deep/scan-20240229-123456-f387a378";
  EXPECT_EQ(sum.File, stem + ".json");
  EXPECT_EQ(sum.Scan, stem + ".ostrel");
  EXPECT_EQ(readFile(sum.File),
            "{\"Root\":\"C:\\\\Data\\\\\",\"Started\":\"2024-02-29T12:34:56.5Z\",\"Engine\":\"walk\",\"Size\":100,"
            "\"Allocated\":4096,\"Files\":1,\"Dirs\":1,\"Partial\":false,\"Top\":[{\"Path\":\"a\",\"Size\":100,"
            "\"Allocated\":4096}]}");
  // Exactly two files may remain, so a leftover temporary file would fail the test.
  EXPECT_EQ(dirNames(dir / "hist/deep"), (std::set<std::string>{"scan-20240229-123456-f387a378.json",
                                                                "scan-20240229-123456-f387a378.ostrel"}));

  // Read back, as the same root in another spelling.
  Result<std::vector<ScanSummary>> list = ListHistory(dir / "hist/deep", "c:\\data");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const ScanSummary& r = (*list)[0];
  EXPECT_EQ(r.Root, sum.Root);
  EXPECT_EQ(r.Started, sum.Started);
  EXPECT_EQ(r.Size, 100u);
  ASSERT_EQ(r.Top.size(), 1u);
  EXPECT_EQ(r.Top[0].Allocated, 4096u);
  EXPECT_EQ(r.File, sum.File);
  EXPECT_EQ(r.Scan, sum.Scan);

  // No folders: "Top" is null.
  Snapshot bare = New("/");
  bare.Started = at(1999, 12, 31, 23, 59, 59);
  // Saving is switched off, so a null save function is enough.
  auto [b, st] = RecordHistory(bare, dir.path(), false, 1, 60, nullptr);
  ASSERT_TRUE(st);
  EXPECT_EQ(b.File, dir / "scan-19991231-235959-00000000.json");
  EXPECT_TRUE(readFile(b.File).ends_with(",\"Partial\":false,\"Top\":null}"));
}

// Two spellings must share a tag exactly when sameRoot accepts them, or records of a root would be
// missed in its listing. Windows paths ignore letter case and the kind of slash, POSIX paths do
// not ignore case, and "C:\" is not the same as "c:".
TEST(History, RootIdentityFollowsPathStyle) {
  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"C:\\Data\\", "c:\\data", true}, {"C:/Data", "c:\\DATA\\", true}, {"C:\\", "c:", false},
      {"/data", "/Data", false},        {"/data/", "/data", true},       {"/data/./x/..", "/data", true},
      {"\\\\srv\\Share", "\\\\SRV\\share\\", true}, {"/data", "C:\\data", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameRoot(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(rootTag(c.a) == rootTag(c.b), c.same) << c.a << " " << c.b;
  }
  // The tags are part of stored file names. If the way they are computed changed, records already
  // on disk would no longer be found for their root.
  EXPECT_EQ(rootTag("/data"), "-090463b7");
  EXPECT_EQ(rootTag("/Data"), "-a936cc89");
  EXPECT_EQ(rootTag("c:\\x"), "-69fb0ce1");
}

TEST(History, ListingFilters) {
  TempDir dir;
  const std::string tag = rootTag("C:\\x");
  // Doubled braces are literal braces to fmt. The root must arrive already escaped for JSON, hence
  // the four backslashes in the calls, which leave one in the parsed path.
  auto rec = [](std::string_view root, std::string_view started, std::string_view extra = "") {
    return fmt::format("{{\"Root\":\"{}\",\"Started\":\"{}\"{}}}", root, started, extra);
  };
  // A record padded to a given size with white space after the object.
  auto padded = [&](size_t size) {
    std::string r = rec("C:\\\\x", "2020-01-01T00:00:00Z");
    r.resize(size, ' ');
    return r;
  };
  // With its offset this is 22:00 UTC on 31 December 2020; ordering and Started go by that
  // instant.
  writeFile(dir / ("scan-1" + tag + ".json"), rec("C:\\\\x", "2021-01-01T00:00:00+02:00"));
  // 4,194,304 bytes is the largest record accepted; the next one, a single byte longer, is
  // skipped.
  writeFile(dir / ("scan-2" + tag + ".json"), padded(4 << 20));
  writeFile(dir / ("scan-3" + tag + ".json"), padded((4 << 20) + 1));
  writeFile(dir / ("scan-4" + tag + ".json"), rec("", "2022-01-01T00:00:00Z"));
  writeFile(dir / ("scan-5" + tag + ".json"), "{not json");
  // Keys in any letter case; Scan and File in the content are not believed.
  writeFile(dir / ("scan-6" + tag + ".json"),
            "{\"root\":\"c:\\\\X\",\"STARTED\":\"2023-01-01T00:00:00Z\",\"Scan\":\"/etc/passwd\",\"File\":\"/x\"}");
  writeFile(dir / "scan-7-00000000.json", rec("C:\\\\x", "2024-01-01T00:00:00Z"));  // no tag of this root
  writeFile(dir / ("notscan" + tag + ".json"), rec("C:\\\\x", "2024-01-01T00:00:00Z"));
  writeFile(dir / ("scan-8" + tag + ".ostrel"), "x");
  // The tag in the name only preselects files. The root inside must match too, so this record
  // appears in the listing of all roots but not in that of C:\x.
  writeFile(dir / ("scan-9" + tag + ".json"), rec("D:\\\\other", "2024-02-01T00:00:00Z"));  // the tag lies
  fs::create_directory(dir / ("scan-10" + tag + ".json"));
  // An ordinary open of a FIFO for reading blocks until a writer comes, so a listing that opened
  // it that way would hang.
  ASSERT_EQ(::mkfifo((dir / ("scan-11" + tag + ".json")).c_str(), 0600), 0);  // no writer: never waited for
  writeFile(dir / ("scan-1" + tag + ".ostrel"), "scan");

  auto files = [&](std::string_view root) {
    std::vector<std::string> out;
    Result<std::vector<ScanSummary>> list = ListHistory(dir.path(), root);
    EXPECT_TRUE(list);
    // Six characters keep "scan-" and one digit. The directory scan-10 and the FIFO scan-11 would
    // show up as a second "scan-1" if they were listed.
    for (const auto& s : *list) out.push_back(fs::path(s.File).filename().string().substr(0, 6));
    return out;
  };
  EXPECT_EQ(files("C:\\x"), (std::vector<std::string>{"scan-6", "scan-1", "scan-2"}));
  // An empty root asks for the records of all roots, so scan-9 and scan-7 join the list; the
  // oversized, rootless and malformed ones stay out.
  EXPECT_EQ(files(""), (std::vector<std::string>{"scan-9", "scan-7", "scan-6", "scan-1", "scan-2"}));

  Result<std::vector<ScanSummary>> list = ListHistory(dir.path(), "C:\\x");
  ASSERT_TRUE(list);
  // The record names a scan in its content, but no matching .ostrel file lies beside it.
  // DeleteHistory acts on the paths in a summary, so they have to come from the directory and not
  // from the content.
  EXPECT_EQ((*list)[0].Scan, "");
  EXPECT_EQ((*list)[0].File, dir / ("scan-6" + tag + ".json"));
  EXPECT_EQ((*list)[1].Scan, dir / ("scan-1" + tag + ".ostrel"));
  EXPECT_EQ((*list)[1].Started, at(2020, 12, 31, 22, 0, 0));

  // A missing directory is an empty history; a file in its place is an error.
  Result<std::vector<ScanSummary>> none = ListHistory(dir / "absent", "");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The path given here is a regular file.
  EXPECT_FALSE(ListHistory(dir / ("scan-8" + tag + ".ostrel"), ""));
}

TEST(History, PruneKeepsNewestScansAndRecords) {
  struct Case {
    int keepScans, keepRecords;
    std::vector<int> records, scans;  // which of the scans 1..4 keep a record / a full scan
  } cases[] = {
      {2, 60, {1, 2, 3, 4}, {3, 4}},
      {2, 3, {2, 3, 4}, {3, 4}},
      {5, 2, {3, 4}, {1, 2, 3, 4}},  // a kept scan outlives its record
      {0, 60, {1, 2, 3, 4}, {}},
      {4, 0, {}, {1, 2, 3, 4}},
      {3, 2, {3, 4}, {2, 3, 4}},
  };
  // The two limits are counted separately, each from the newest scan back. With 2 scans and 3
  // records, scan 1 loses both files, scan 2 keeps only its record, and scans 3 and 4 keep both.
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<ScanSummary> recorded;
    for (int i = 1; i <= 4; ++i) {
      // One scan a day, so a higher number is a newer scan.
      Snapshot s = scanOf("/data", at(2024, 1, unsigned(i), 0, 0, 0));
      // Record with generous limits, then prune once with the case's.
      auto [sum, st] = RecordHistory(s, dir.path(), true, 100, 100, fakeSave);
      ASSERT_TRUE(st);
      recorded.push_back(sum);
    }
    // Another root's history is not touched.
    auto [otherSum, ost] = RecordHistory(scanOf("/Data", at(2020, 1, 1, 0, 0, 0)), dir.path(), true, 9, 9, fakeSave);
    // This root differs only in letter case and its scan is the oldest of all, so it would be the
    // first to go if the roots were mixed up.
    ASSERT_TRUE(ost);
    ASSERT_TRUE(PruneHistory(dir.path(), "/data", c.keepScans, c.keepRecords));
    for (int i = 1; i <= 4; ++i) {
      const ScanSummary& r = recorded[size_t(i - 1)];
      const bool wantRecord = std::count(c.records.begin(), c.records.end(), i) > 0;
      const bool wantScan = std::count(c.scans.begin(), c.scans.end(), i) > 0;
      EXPECT_EQ(fileExists(r.File), wantRecord) << c.keepScans << "/" << c.keepRecords << " scan " << i;
      EXPECT_EQ(fileExists(r.Scan), wantScan) << c.keepScans << "/" << c.keepRecords << " scan " << i;
    }
    EXPECT_TRUE(fileExists(otherSum.File) && fileExists(otherSum.Scan));
    Result<std::vector<ScanSummary>> listed = ListHistory(dir.path(), "/data");
    ASSERT_TRUE(listed);
    // Listing goes by records: with limits 4 and 0 all four full scans remain on disk and the list
    // is empty.
    EXPECT_EQ(listed->size(), c.records.size()) << c.keepScans << "/" << c.keepRecords;
  }
}

TEST(History, RecordingPrunesAndNeverLeaksScans) {
  TempDir dir;
  // Recording prunes with its own limits: the fourth scan leaves two full scans.
  std::vector<ScanSummary> sums;
  for (int i = 1; i <= 4; ++i) {
    auto [sum, st] = RecordHistory(scanOf("/data", at(2024, 1, unsigned(i), 0, 0, 0)), dir.path(), true, 2, 60, fakeSave);
    ASSERT_TRUE(st);
    sums.push_back(sum);
  }
  Result<std::vector<ScanSummary>> list = ListHistory(dir.path(), "/data");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  // The list is newest first, so the two scans kept are those of 4 and 3 January.
  EXPECT_FALSE((*list)[0].Scan.empty());
  EXPECT_FALSE((*list)[1].Scan.empty());
  EXPECT_TRUE((*list)[2].Scan.empty());
  EXPECT_TRUE((*list)[3].Scan.empty());

  // A failing save: the record is written without a scan, and nothing the
  // save left behind stays.
  TempDir other;
  // Leaves a partial file behind before it fails, so that the cleanup has something to remove.
  auto failingSave = [](const std::string& path) -> Status {
    writeFile(path, "half");
    return base::fail("disk full");
  };
  auto [failed, st] = RecordHistory(scanOf("/data", at(2024, 3, 1, 0, 0, 0)), other.path(), true, 2, 60, failingSave);
  // A failed save does not fail the recording; the caller can tell only from the empty Scan.
  ASSERT_TRUE(st);
  EXPECT_TRUE(failed.Scan.empty());
  EXPECT_EQ(dirNames(other.path()), std::set<std::string>{fs::path(failed.File).filename().string()});

  // A record that cannot be written takes its saved scan with it.
  const Snapshot s = scanOf("/data", at(2024, 4, 1, 0, 0, 0));
  const std::string stem = historyStem(s.Root, s.Started);
  TempDir blocked;
  // A directory already has the record's name, so the record cannot be written there. The stem is
  // computed from the same root and start time that RecordHistory gets, in the same local zone.
  fs::create_directory(blocked / (stem + ".json"));
  auto [b, bst] = RecordHistory(s, blocked.path(), true, 2, 60, fakeSave);
  ASSERT_FALSE(bst);
  EXPECT_TRUE(b.Scan.empty());
  EXPECT_TRUE(b.File.empty());
  // Only the directory in the way is left, so the scan saved before the failure has been removed.
  EXPECT_EQ(dirNames(blocked.path()), std::set<std::string>{stem + ".json"});

  // A directory that cannot be made.
  writeFile(blocked / "plain", "x");
  // "plain" is a regular file, so no directory can be made below it, and the summary comes back
  // empty.
  auto [none, nst] = RecordHistory(s, blocked / "plain/sub", true, 2, 60, fakeSave);
  EXPECT_FALSE(nst);
  EXPECT_TRUE(none.Root.empty());
}

TEST(History, Delete) {
  TempDir dir;
  auto [sum, st] = RecordHistory(scanOf("/data", at(2024, 1, 1, 0, 0, 0)), dir.path(), true, 2, 60, fakeSave);
  ASSERT_TRUE(st);
  fs::remove(sum.Scan);  // already gone: the record still goes
  ASSERT_TRUE(DeleteHistory(sum));
  EXPECT_TRUE(dirNames(dir.path()).empty());
  Status again = DeleteHistory(sum);
  ASSERT_FALSE(again);
  // A missing scan is tolerated, but a missing record is an error.
  EXPECT_EQ(again.error().code(), ENOENT);
  Status notRecord = DeleteHistory(ScanSummary{});
  ASSERT_FALSE(notRecord);
  EXPECT_EQ(notRecord.error().message(), "not a history record");
}

TEST(History, CompareSummaries) {
  ScanSummary prev, cur;
  // The root decides how folder paths are matched, so the same two lists give different rows under
  // "/srv" below.
  prev.Root = cur.Root = "C:\\";
  prev.Top = {{"Grew", 100, 1000}, {"Gone", 50, 60}, {"Same", 10, 10}, {"Flat", 5, 5}};
  cur.Top = {{"GREW", 300, 1100}, {"New", 200, 10}, {"Same", 10, 10}, {"Flat", 5, 5}, {"Tie", 0, 0}};
  auto rows = [](const std::vector<FolderGrowth>& g) {
    std::vector<std::tuple<std::string, uint64_t, uint64_t, int64_t>> out;
    for (const auto& f : g) out.emplace_back(f.Path, f.Before, f.After, f.Delta());
    return out;
  };
  using R = std::vector<std::tuple<std::string, uint64_t, uint64_t, int64_t>>;
  // "Grew" and "GREW" are one folder here, shown in the current spelling. A folder found on one
  // side only counts as 0 on the other. Rows go by falling change and then by falling current
  // size, which puts Same (10) before Flat (5) and Tie (0).
  EXPECT_EQ(rows(CompareSummaries(false, prev, cur)),
            (R{{"GREW", 100, 300, 200}, {"New", 0, 200, 200}, {"Same", 10, 10, 0}, {"Flat", 5, 5, 0},
               {"Tie", 0, 0, 0}, {"Gone", 50, 0, -50}}));
  // With true, the same folders are compared by allocated bytes: 1000 to 1100 is a growth of 100,
  // not 200.
  EXPECT_EQ(rows(CompareSummaries(true, prev, cur)),
            (R{{"GREW", 1000, 1100, 100}, {"New", 0, 10, 10}, {"Same", 10, 10, 0}, {"Flat", 5, 5, 0},
               {"Tie", 0, 0, 0}, {"Gone", 60, 0, -60}}));

  // Under POSIX style letter case tells folders apart.
  prev.Root = cur.Root = "/srv";
  // Letter case now matters, so one row becomes two: "GREW" appears with 300 bytes and "Grew"
  // disappears with 100.
  EXPECT_EQ(rows(CompareSummaries(false, prev, cur)),
            (R{{"GREW", 0, 300, 300}, {"New", 0, 200, 200}, {"Same", 10, 10, 0}, {"Flat", 5, 5, 0},
               {"Tie", 0, 0, 0}, {"Gone", 50, 0, -50}, {"Grew", 100, 0, -100}}));
}

}  // namespace
}  // namespace ostrel::index
