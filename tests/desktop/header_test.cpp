/*
 * Checks what is derived from a drive list or a scan: the system drive, the label of a scan
 * target, how full a drive is, the totals of a scan and short status texts. Most inputs are
 * literals; the totals test builds a snapshot and removes its metadata first, to see that the
 * removed part can be added back.
 */
#include "desktop/header.h"

#include <gtest/gtest.h>

#include "scans.h"

namespace ostrel::desktop {
namespace {

using namespace std::chrono_literals;
using platform::Drive;

TEST(SystemDrive, TheRootFileSystemElseTheFirst) {
  EXPECT_EQ(systemDrive({}), "");
  // The root is listed second, so simply taking the first entry would fail.
  EXPECT_EQ(systemDrive({{"/boot", "", "ext4", 1, 1}, {"/", "", "ext4", 1, 1}, {"/home", "", "ext4", 1, 1}}), "/");
  EXPECT_EQ(systemDrive({{"/mnt/data", "Data", "ext4", 1, 1}, {"/mnt/b", "", "xfs", 1, 1}}), "/mnt/data");
}

TEST(TargetLabel, DrivesByTitleFoldersByPath) {
  // Each row holds path, title, file system, total bytes and free bytes. The empty title of the
  // last one is shown as "Local Disk".
  const std::vector<Drive> drives = {{"/", "Local disk", "ext4", 100, 50},
                                     {"/mnt/data", "Data", "ext4", 100, 50},
                                     {"/mnt/off", "Off", "ext4", 0, 0},
                                     {"D:\\", "", "NTFS", 100, 50}};
  struct {
    bool ready;
    const char* target;
    const char* want;
  } cases[] = {
      {false, "", "Loading drives…"},
      {false, "/mnt/data", "Data (/mnt/data)"},
      {true, "", "Choose a drive"},
      {true, "/", "Local disk (/)"},
      {true, "/mnt/data/", "Data (/mnt/data)"},
      {true, "/mnt/data/Photos", "/mnt/data/Photos"},
      {true, "/mnt/off", "/mnt/off"},  // a drive without a size is not found
      {true, "d:\\", "Local Disk (D:)"},
      {true, "D:\\Photos", "D:\\Photos"},
  };
  // Matching ignores a trailing slash and the case of a drive letter, so "d:\\" finds "D:\\". A
  // folder below a drive is not matched to it and shows its own path. A known drive gets its label
  // even when ready is false.
  for (const auto& c : cases) EXPECT_EQ(targetLabel(drives, c.ready, c.target), c.want) << c.target;
}

TEST(NamesDrive, BareRootsAndMountPoints) {
  const std::vector<Drive> drives = {{"/", "", "ext4", 1, 1}, {"/mnt/data", "", "ext4", 1, 1}};
  // "C:" is not in the list, so a bare drive root is recognized by its form. Mount points must
  // match as a whole: "/mnt/dat" is only a prefix of one and does not count.
  for (const char* t : {"", "/", "C:", "C:\\", "/mnt/data", "/mnt/data/"}) EXPECT_TRUE(namesDrive(drives, t)) << t;
  for (const char* t : {"/mnt/data/x", "/mnt/dat", "D:\\Photos"}) EXPECT_FALSE(namesDrive(drives, t)) << t;
}

TEST(DriveUsage, FreeBeyondTotalIsNoUsage) {
  struct {
    uint64_t total, free, used;
    double percent;
  } cases[] = {
      {1000, 100, 900, 90.0},
      {1000, 101, 899, 89.9},
      {1000, 1000, 0, 0},
      {1000, 1001, 0, 0},  // never a wrapped-around figure
      {0, 0, 0, 0},
      {0, 5, 0, 0},
  };
  for (const auto& c : cases) {
    const Drive d{"/", "", "", c.total, c.free};
    EXPECT_EQ(usedBytes(d), c.used) << c.total << " " << c.free;
    // 89.9 has no exact binary form, hence the tolerance. A total of zero must give 0 percent and
    // not a division by zero.
    EXPECT_NEAR(usedPercent(d), c.percent, 1e-9) << c.total << " " << c.free;
  }
}

TEST(ScanTotals, HiddenMetadataIsCountedBack) {
  const auto s = testsupport::scanOf("D:\\", {{"$MFT", 100}, {"$Extend/$Quota", 20}, {"Users/a.txt", 1000}});
  const index::ID mft = testsupport::idOf(*s, "$MFT"), extend = testsupport::idOf(*s, "$Extend");
  index::Snapshot base = s->Clone();
  const std::vector<index::ID> meta = {mft, extend};
  // Only the clone loses the metadata. s keeps the full scan, and its root supplies the expected
  // figures below.
  base.Remove(meta);
  const index::Node shown = scanTotals(base, meta, false);
  EXPECT_EQ(shown.Size, 1000u);
  const index::Node t = scanTotals(base, meta, true);
  // The 1000 bytes still shown plus the removed 100 and 20.
  EXPECT_EQ(t.Size, 1120u);
  EXPECT_EQ(t.Allocated, s->Nodes[0].Allocated);
  EXPECT_EQ(t.Files, s->Nodes[0].Files);
  EXPECT_EQ(t.Dirs, s->Nodes[0].Dirs);
  // The last argument switches from file sizes to allocated space: 100 + 20 bytes, or 4096 for
  // each of the two small files.
  EXPECT_EQ(metadataBytes(base, meta, false), 120u);
  EXPECT_EQ(metadataBytes(base, meta, true), 2u * 4096);
}

TEST(InfoTexts, EngineElapsedProgressAndStartPage) {
  EXPECT_EQ(engineName("NTFS MFT reader (2 readers)"), "NTFS MFT");
  EXPECT_EQ(engineName("directory walk"), "Directory scan");
  // Minutes run past 60 without an hours field.
  EXPECT_EQ(elapsedText(75min + 3s), "75:03");
  EXPECT_EQ(elapsedText(59s), "0:59");
  // A negative fraction means the progress is unknown, so no percentage is shown. 0.426 is rounded
  // to 43.
  EXPECT_EQ(scanningText("/home", -1), "Scanning /home…");
  EXPECT_EQ(scanningText("/home", 0.426), "Scanning /home… 43 %");
  EXPECT_EQ(emptyMessage(true, false), "The results appear here when the scan finishes.");
  EXPECT_EQ(emptyMessage(false, true), "Nothing scanned yet. Choose a drive or folder in the toolbar and press Scan (F5).");
  // The second argument decides whether the hint about scanning as root is added; with false it
  // is.
  EXPECT_EQ(emptyMessage(false, false),
            "Nothing scanned yet. Choose a drive or folder in the toolbar and press Scan (F5).\n"
            "Scans of NTFS drives are much faster as root (Options → Restart as Root).");
}

}  // namespace
}  // namespace ostrel::desktop
