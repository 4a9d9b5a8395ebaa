/*
 * Tests the CSV and JSON exports byte by byte, along with how the output is split into writes and
 * what happens on errors and cancellation. Most tests export the tree from awkwardTree into a
 * Capture, which keeps each write apart, so both the joined text and the number of writes can be
 * checked. Whole-tree output is compared with stored data files, while smaller cases spell out the
 * expected text or call the quoting, time and record functions directly. A large generated tree
 * covers flushing and the handling of a failed write.
 */
#include "index/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace ostrel::index {
namespace {

// Binary mode keeps line ends as stored. A file that cannot be opened gives an empty string, so
// the comparison in the caller fails.
std::string readData(const std::string& name) {
  std::ifstream in(std::string(OSTREL_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A small tree of awkward names. Children are listed newest first, so the
// export order is the reverse of the order they are added in here.
struct Tree {
  Snapshot s;
  ID docs, quoted, bad;
};

Tree awkwardTree() {
  Tree t{New("/data"), 0, 0, 0};
  Snapshot& s = t.s;
  // This is what makes the JSON header say "Partial":true.
  s.Cancelled = true;
  ID plain = *s.Add(0, "Café Ünïcode", 5, 8, 1709210096, 0);
  // The byte 0xff is not valid UTF-8 and is exported as U+FFFD; the incomplete flag shows as true
  // in the last CSV column.
  t.bad = *s.Add(0, "bad\xffname", 0, 0, 0, FlagIncomplete);
  ID link = *s.Add(0, "<&>.txt", 0, 0, 86399, FlagHardLink);
  ID lead = *s.Add(0, " leading blank", 0, 0, 0, FlagDir);
  (void)*s.Add(lead, "tab\there", 7, 4096, 1, 0);
  (void)*s.Add(0, "\xe3\x80\x80ideographic", 1, 1, 0, 0);
  t.docs = *s.Add(0, "docs", 0, 0, 1, FlagDir);
  (void)*s.Add(t.docs, "line\nbreak", 3, 4096, 0, 0);
  t.quoted = *s.Add(t.docs, "say \"hi\".txt", 2, 4096, 951782400, 0);
  (void)*s.Add(t.docs, "a,b.txt", 10, 4096, 4294967295, 0);
  (void)plain;
  (void)link;
  s.Finalize();
  return t;
}

struct Capture {
  std::vector<std::string> writes;
  Output out() {
    // The callback holds a pointer to this Capture, which therefore has to outlive the export and
    // stay where it is.
    return [this](std::string_view b) -> Status {
      // The bytes are copied, because the view need not stay valid after the call.
      writes.emplace_back(b);
      return {};
    };
  }
  std::string all() const {
    std::string r;
    for (const auto& w : writes) r += w;
    return r;
  }
};

TEST(ExportCSV, GoldenTree) {
  Tree t = awkwardTree();
  Capture c;
  ASSERT_TRUE(Export(t.s, {}, c.out()));
  EXPECT_EQ(c.all(), readData("export_tree.csv"));
  // An output below the flush size goes out in a single write, header included.
  EXPECT_EQ(c.writes.size(), 1u);
}

TEST(ExportCSV, ScopesAndRows) {
  Tree t = awkwardTree();
  const std::string header(csvHeader);
  {
    Capture c;
    // A file can be the scope too and gives exactly one row. The quotes in its name are doubled
    // inside the quoted field.
    ASSERT_TRUE(ExportScope(t.s, {}, c.out(), t.quoted));
    EXPECT_EQ(c.all(), header + "\"/data/docs/say \"\"hi\"\".txt\",file,2,4096,0,0,2000-02-29T00:00:00Z,false,false\n");
  }
  {
    // Only a full path that itself begins with a blank is quoted for it.
    Snapshot blank = New(" rel");
    Capture c;
    ASSERT_TRUE(Export(blank, {}, c.out()));
    // A modified time of 0 leaves the field empty instead of printing 1970; a time of 1, as on
    // docs below, is printed.
    EXPECT_EQ(c.all(), header + "\" rel\",folder,0,0,0,0,,false,false\n");
  }
  {
    Capture c;
    // Without rows the header is still written.
    ASSERT_TRUE(ExportRows(t.s, {}, c.out(), {}));
    EXPECT_EQ(c.all(), header);
  }
  {
    Capture c;
    // Rows come out in the order given here, not in tree order. The root's line carries the sums
    // of the whole tree: 28 bytes, 16393 allocated, 8 files and 2 folders.
    std::vector<Row> rows{{t.bad, 0}, {0, 0}, {t.docs, 1}};
    ASSERT_TRUE(ExportRows(t.s, {}, c.out(), rows));
    EXPECT_EQ(c.all(), header +
                           "/data/bad\xef\xbf\xbdname,file,0,0,0,0,,false,true\n"
                           "/data,folder,28,16393,8,2,,false,false\n"
                           "/data/docs,folder,15,12288,3,0,1970-01-01T00:00:01Z,false,false\n");
  }
}

// Each case must return its own error and leave the output untouched, without even a header. An ID
// equal to the node count is the first one out of range.
TEST(ExportCSV, FailuresWriteNothing) {
  Tree t = awkwardTree();
  base::CancelSource src;
  src.cancel();
  struct Case {
    const char* what;
    std::function<Status(const Output&)> run;
    Error want;
  } cases[] = {
      {"bad scope", [&](const Output& o) { return ExportScope(t.s, {}, o, ID(t.s.Nodes.size())); }, ErrInvalidScope()},
      {"NoID scope", [&](const Output& o) { return ExportScope(t.s, {}, o, NoID); }, ErrInvalidScope()},
      {"bad row",
       [&](const Output& o) {
         // The valid row comes first, so an export that wrote rows while still checking them would
         // be caught.
         std::vector<Row> rows{{0, 0}, {NoID, 0}};
         return ExportRows(t.s, {}, o, rows);
       },
       ErrInvalidExportRecord()},
      {"cancelled scope", [&](const Output& o) { return ExportScope(t.s, src.handle(), o, 0); }, src.handle().err()},
      {"cancelled rows",
       [&](const Output& o) {
         std::vector<Row> rows{{0, 0}};
         return ExportRows(t.s, src.handle(), o, rows);
       },
       src.handle().err()},
  };
  for (const auto& c : cases) {
    Capture cap;
    Status st = c.run(cap.out());
    ASSERT_FALSE(st) << c.what;
    EXPECT_TRUE(st.error().is(c.want)) << c.what << ": " << st.error().message();
    EXPECT_TRUE(cap.writes.empty()) << c.what;
  }
}

// A comma, quote, CR or LF asks for quotes anywhere in the text, but white space only at the
// start, Unicode blanks included. A zero-width space does not count as a blank. A backslash and a
// dot ask for quotes only when they are the whole text.
TEST(ExportCSV, NeedsQuotes) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"", false},
      {"plain/path.txt", false},
      {"\\.", true},
      {"\\.x", false},
      {"a\\.", false},
      {"a,b", true},
      {"0123456789abcdef,", true},  // found in the byte-by-byte tail
      {"0123456,89abcdef", true},   // found in an 8-byte word
      {"say \"x\"", true},
      {"cr\rhere", true},
      {"lf\nhere", true},
      {" lead", true},
      {"\tlead", true},
      {"\vlead", true},
      {"\flead", true},
      {"mid dle", false},
      {"trail ", false},
      {"tab\tin", false},
      {"\xc2\xa0nbsp", true},
      {"\xe3\x80\x80wide", true},
      {"\xe2\x80\x8bzwsp", false},
      {"\xff" "bad", false},
      {"\xc3\xa9t\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(csvNeedsQuotes(c.text), c.want) << base::quote(c.text);
}

// Two of the times fall on 29 February, in 2000 and 2024, and the last one is the largest unsigned
// 32-bit value, which a signed 32-bit time could not hold.
TEST(ExportCSV, ModifiedTimes) {
  struct Case {
    int64_t secs;
    const char* want;
  } cases[] = {
      {1, "1970-01-01T00:00:01Z"},          {86399, "1970-01-01T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},  {1234567890, "2009-02-13T23:31:30Z"},
      {1709210096, "2024-02-29T12:34:56Z"}, {4294967295, "2106-02-07T06:28:15Z"},
  };
  for (const auto& c : cases) {
    // The leading x shows that the function appends and keeps what the string already holds.
    std::string out = "x";
    appendRFC3339UTC(out, c.secs);
    EXPECT_EQ(out, std::string("x") + c.want);
  }
}

// Many rows with long names, so that the output passes the flush size.
Snapshot bigTree(int files) {
  Snapshot s = New("C:\\");
  ID dir = *s.Add(0, std::string(200, 'd'), 0, 0, 0, FlagDir);
  // The number is padded with zeros to 200 characters, so with its folder each path is over 400
  // bytes long and 12000 rows give more than 4.8 million bytes.
  for (int i = 0; i < files; ++i) (void)*s.Add(dir, fmt::format("{:0>200}", i), uint64_t(i), 0, 0, 0);
  s.Finalize();
  return s;
}

TEST(ExportCSV, LargeExportWritesInPieces) {
  Snapshot s = bigTree(12000);
  Capture c;
  ASSERT_TRUE(Export(s, {}, c.out()));
  ASSERT_GE(c.writes.size(), 3u);
  // The last piece is left out, as it holds whatever remains and may be of any size.
  for (size_t i = 0; i + 1 < c.writes.size(); ++i) {
    EXPECT_GE(c.writes[i].size(), exportFlushBytes);
    // A piece may pass the flush size by part of a row, and a row here is well under 1024 bytes.
    EXPECT_LT(c.writes[i].size(), exportFlushBytes + 1024);
  }
  std::string all = c.all();
  EXPECT_TRUE(all.starts_with(csvHeader));
  // The three extra lines are the header, the root and the one folder.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 12000 + 3);
}

TEST(ExportCSV, FirstWriteErrorSticks) {
  Snapshot s = bigTree(12000);
  // On Linux, writes to this device fail with ENOSPC, which gives a real system error without
  // filling a disk.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int calls = 0;
  Output full = [&](std::string_view b) -> Status {
    ++calls;
    if (::write(fd, b.data(), b.size()) < 0) return std::unexpected(Error::os(errno));
    return {};
  };
  Status st = Export(s, {}, full);
  ::close(fd);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code(), ENOSPC);
  // The output would need at least three writes, so a single call shows that the export stops
  // using the output after the first failure.
  EXPECT_EQ(calls, 1);

  // The buffer itself: once failed, never writes again and keeps the error.
  int writes = 0;
  Output failing = [&](std::string_view) -> Status {
    ++writes;
    return base::fail("disk gone");
  };
  exportBuffer b(failing);
  b.buf = "one";
  EXPECT_EQ(b.flush().error().message(), "disk gone");
  b.buf = "two";
  EXPECT_EQ(b.flush().error().message(), "disk gone");
  // The buffer is emptied even though nothing was written, so it cannot keep growing after a
  // failure.
  EXPECT_TRUE(b.buf.empty());
  EXPECT_EQ(writes, 1);
}

TEST(ExportJSON, GoldenTree) {
  Tree t = awkwardTree();
  Capture c;
  ASSERT_TRUE(ExportJSON(t.s, {}, c.out(), 0));
  EXPECT_EQ(c.all(), readData("export_tree.json"));
}

TEST(ExportJSON, ScopeAndFailures) {
  Tree t = awkwardTree();
  Capture c;
  ASSERT_TRUE(ExportJSON(t.s, {}, c.out(), t.docs));
  const std::string all = c.all();
  // ScanRoot stays the root of the scan while Scope names the exported folder. The totals are
  // those of the scope: 3 + 2 + 10 = 15 bytes and three times 4096 allocated.
  EXPECT_TRUE(all.starts_with("{\"scan\":{\"Schema\":1,\"ScanRoot\":\"/data\",\"Scope\":\"/data/docs\",\"Partial\":true,"
                              "\"Logical\":15,\"Allocated\":12288},\"nodes\":[{\"Path\":\"/data/docs\",\"Name\":\"docs\""));
  // One line each for docs and its three files, and one for the closing brackets.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4 + 1);
  EXPECT_TRUE(all.ends_with("\n]}\n"));

  for (ID bad : {NoID, ID(t.s.Nodes.size())}) {
    Capture none;
    Status st = ExportJSON(t.s, {}, none.out(), bad);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(ErrInvalidExportScope()));
    EXPECT_TRUE(none.writes.empty());
  }
  base::CancelSource src;
  src.cancel();
  Capture none;
  EXPECT_FALSE(ExportJSON(t.s, src.handle(), none.out(), 0));
  EXPECT_TRUE(none.writes.empty());
}

TEST(ExportJSON, NodeTexts) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"plain Café", "plain Café"},
      {"q\"b\\s/", "q\\\"b\\\\s/"},
      {"\x01\x1f\b\f\x7f", "\\u0001\\u001f\\b\\f\x7f"},
      {"<a&b>", "\\u003ca\\u0026b\\u003e"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
      {"cut\xe2\x80", "cut\\ufffd\\ufffd"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // a real U+FFFD is copied
  };
  Node n = blankNode();
  n.Size = 1;
  // The two flags are exported as one number, 1 + 64 = 65.
  n.Flags = FlagDir | FlagCloud;
  for (const auto& c : cases) {
    std::string out;
    appendJSONRecord(out, c.name, c.name, n);
    EXPECT_EQ(out, "{\"Path\":\"" + c.want + "\",\"Name\":\"" + c.want +
                       "\",\"Size\":1,\"Allocated\":0,\"Files\":0,\"Folders\":0,\"Modified\":0,\"Flags\":65}\n")
        << base::quote(c.name);
  }
}

// The mount-point marker is the scanner's own: the export keeps the flags
// its readers know, where a mount point is a folder link.
TEST(ExportJSON, MountPointsExportAsFolderLinks) {
  Node n = blankNode();
  n.Flags = FlagDir | FlagReparse | FlagMount;
  std::string out;
  appendJSONRecord(out, "/m", "m", n);
  // Folder and reparse make 1 + 2 = 3; the mount bit must not add to it.
  EXPECT_TRUE(out.ends_with(",\"Flags\":3}\n")) << out;
}

}  // namespace
}  // namespace ostrel::index
