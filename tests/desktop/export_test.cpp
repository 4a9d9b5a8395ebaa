/*
 * Checks the names offered for exported files and the CSV summary of extensions. A name is made
 * from the scan's root path and a date, and the chosen name then gets an extension if it has none.
 * The CSV writer hands its text to an index::Output callback, so the tests gather it in a string
 * or let the callback fail, without touching the disk.
 */
#include "desktop/export.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::desktop {
namespace {

// Month and day have one digit, so the expected names also show the padding with zeros.
constexpr localDate kDay{2024, 3, 5};

TEST(ExportNames, StemIsTheFolderNameAndTheDate) {
  struct Case {
    std::optional<std::string_view> root;
    const char* stem;
  };
  // The path style follows from how the path begins, which decides whether "\" separates names. In
  // the tab case the escape is "\t" followed by "here"; that tab and the 0x7f at the end each
  // become "_", while the colon after "disk" is dropped.
  const Case cases[] = {
      {std::nullopt, "ostrel 2024-03-05"},  // no scan shown
      {"/home/ann/Projects", "Projects 2024-03-05"},
      {"/", "root 2024-03-05"},  // the base name of "/" is a separator
      {"/srv/a\\b", "a\\b 2024-03-05"},  // "\" is a name byte under POSIX style
      {"/srv/disk:", "disk 2024-03-05"},
      {"/srv/tab\there\x7f", "tab_here_ 2024-03-05"},
      {"/srv/line\nbreak", "line_break 2024-03-05"},
      {"D:\\Data\\Projects", "Projects 2024-03-05"},
      {"C:\\", "C 2024-03-05"},
      {"C:/", "C 2024-03-05"},
      {"C:", "C 2024-03-05"},
      {"\\\\server\\share", "share 2024-03-05"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exportStem(c.root, kDay), c.stem) << (c.root ? *c.root : "(none)");
  }
  // The year is padded to four digits, so 987 becomes 0987.
  EXPECT_EQ(exportStem("/x", {987, 12, 31}), "x 0987-12-31");
}

// Only a dot in the last name counts as an extension, even one with nothing after it: "report."
// stays as it is, while the dot in "my.folder" does not keep ".csv" from being added.
TEST(ExportNames, ChosenNameGetsTheExtensionOnlyWithoutOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/ann/report", "/home/ann/report.csv"},
      {"/home/ann/report.txt", "/home/ann/report.txt"},
      {"/home/ann/report.", "/home/ann/report."},
      {"/home/ann/a.tar.gz", "/home/ann/a.tar.gz"},
      {"/home/my.folder/report", "/home/my.folder/report.csv"},
      {"C:\\my.folder\\report", "C:\\my.folder\\report.csv"},
      {"report", "report.csv"},
  };
  for (const auto& [chosen, want] : cases) EXPECT_EQ(withExtension(chosen, "csv"), want) << chosen;
}

TEST(ExportNames, SnapshotFilterListsBothExtensions) {
  ASSERT_EQ(snapshotFileFilters().size(), 1u);
  EXPECT_EQ(filterText(snapshotFileFilters()[0]), "Ostrel scan (*.ostrel *.vornake)");
}

// Gathers the whole output, in however many pieces the writer hands it over. An extension without
// a type name gives an empty Type column.
std::string written(std::span<const index::FileType> types, bool allocated, std::string_view scope) {
  std::string bytes;
  const index::Output out = [&](std::string_view b) -> base::Status {
    bytes.append(b);
    return {};
  };
  auto typeName = [](std::string_view ext) -> std::string { return ext == ".txt" ? "Text, plain" : ""; };
  EXPECT_TRUE(writeExtensionCSV(types, allocated, scope, typeName, out));
  return bytes;
}

TEST(ExtensionSummary, WritesTheColumnsAndPercentOfTheMeasure) {
  // The fields are extension, size, allocated size and file count. Sizes add up to 800, so .txt
  // has 100 / 800 = 12.5 percent by size and 700 / 800 = 87.5 percent by allocated size. The
  // measure changes only the Percent column.
  const std::vector<index::FileType> types = {
      {".txt", 100, 700, 3},
      {".bin", 700, 100, 1},
      {"(no extension)", 0, 0, 2},
  };
  EXPECT_EQ(written(types, false, "/data/a, b"),
            "Extension,Type,Files,Size,Allocated,Percent,Scope\n"
            ".txt,\"Text, plain\",3,100,700,12.500,\"/data/a, b\"\n"
            ".bin,,1,700,100,87.500,\"/data/a, b\"\n"
            "(no extension),,2,0,0,0.000,\"/data/a, b\"\n");
  // Allocated sizes as the measure; a scope beginning with a space is quoted.
  EXPECT_EQ(written(types, true, " x"),
            "Extension,Type,Files,Size,Allocated,Percent,Scope\n"
            ".txt,\"Text, plain\",3,100,700,87.500,\" x\"\n"
            ".bin,,1,700,100,12.500,\" x\"\n"
            "(no extension),,2,0,0,0.000,\" x\"\n");
}

TEST(ExtensionSummary, NothingMeasuredGivesZeroPercent) {
  // Both totals are 0, so the percentage has nothing to divide by and is written as 0.000.
  const std::vector<index::FileType> types = {{".a", 0, 0, 1}, {".b", 0, 0, 4}};
  EXPECT_EQ(written(types, false, "Entire scan"),
            "Extension,Type,Files,Size,Allocated,Percent,Scope\n"
            ".a,,1,0,0,0.000,Entire scan\n"
            ".b,,4,0,0,0.000,Entire scan\n");
}

TEST(ExtensionSummary, WriteErrorIsReturned) {
  const std::vector<index::FileType> types = {{".a", 1, 1, 1}};
  // Fails on the first piece written; the caller must get this very message back.
  const index::Output out = [](std::string_view) -> base::Status { return base::fail("disk full"); };
  auto st = writeExtensionCSV(types, false, "s", [](std::string_view) { return std::string(); }, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "disk full");
}

}  // namespace
}  // namespace ostrel::desktop
