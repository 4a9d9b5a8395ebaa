// The basket's identity of paths and its verdicts, with the scan's findings
// and the disk given as tables.

#include "desktop/basket.h"

#include <gtest/gtest.h>

#include <map>

namespace ostrel::desktop {
namespace {

// Each pair is compared through its keys alone, so a case says whether two spellings name one item
// and leaves the form of the key open. Drive paths fold case and POSIX paths do not; a trailing
// separator is dropped in both.
TEST(Basket, KeysFollowThePathStyle) {
  struct tc {
    const char *a, *b;
    bool same;
  };
  const tc cases[] = {
      {"C:\\Data\\File.TXT", "c:\\data\\file.txt", true},
      {"C:\\Data\\Old\\", "c:\\data\\old", true},
      {"/home/u/Foo", "/home/u/foo", false},  // POSIX names differ by case
      {"/home/u/old/", "/home/u/old", true},
      {"/home/u/a\\b", "/home/u/a/b", false},  // "\" is a name byte on POSIX
      {"/", "/", true},
  };
  for (const tc& c : cases) EXPECT_EQ(basketKey(c.a) == basketKey(c.b), c.same) << c.a << " / " << c.b;
  // The pair of "/" with itself would hold for whatever key came out. This line pins the key:
  // dropping a trailing separator must stop before the root becomes empty.
  EXPECT_EQ(basketKey("/"), "/");
}

TEST(Basket, AddRemoveAndHas) {
  basketModel b;
  EXPECT_TRUE(b.add({"/r/a/", true}));
  EXPECT_FALSE(b.add({"/r/a", true})) << "the trailing separator names the same item";
  // Differs from "/r/a" by case only, which makes it a second item under POSIX style.
  EXPECT_TRUE(b.add({"/r/A", true}));
  EXPECT_TRUE(b.add({"/r/b.txt", false}));
  // An empty row plays the part of verdicts from an earlier evaluation, so that the check after
  // remove() can see them dropped.
  b.rows.push_back({});
  EXPECT_TRUE(b.has("/r/a"));
  EXPECT_FALSE(b.has("/r/c"));
  // "/r/a" has to find the item that was added as "/r/a/", so removal matches by key. "/r/nothing"
  // matches no item and is left out of the count, which gives 1 for two paths.
  const std::vector<std::string> gone{"/r/a", "/r/nothing"};
  EXPECT_EQ(b.remove(gone), 1u);
  EXPECT_TRUE(b.rows.empty()) << "verdicts never outlive a change of the items";
  ASSERT_EQ(b.items.size(), 2u);
  EXPECT_EQ(b.items[0].path, "/r/A");
  EXPECT_EQ(b.items[1].path, "/r/b.txt");
  b.clear();
  EXPECT_TRUE(b.add({"/r/A", true})) << "after Clear the same path goes in again";
}

// The disk as a table: a path missing from it is not there.
struct fakeDisk {
  std::map<std::string, basketDisk> at;
  // The returned function captures this and looks the path up when it is called: the fakeDisk must
  // outlive it, and entries may be changed until then.
  basketStat stat() const {
    return [this](const std::string& p) -> base::Result<basketDisk> {
      auto it = at.find(p);
      if (it == at.end()) return base::fail("not there");
      return it->second;
    };
  }
};

// The time is what the verdict on a folder is compared by: 100 matches a scan time of 100, while
// 101 means changed.
basketDisk folderAt(int64_t t) {
  basketDisk d;
  d.dir = true;
  d.modified = t;
  return d;
}
// No time is set, yet the "ready file" case is ready against a scan time of 100: a file is judged
// here by its size and kind.
basketDisk fileOf(uint64_t n) {
  basketDisk d;
  d.size = n;
  return d;
}

TEST(Basket, Verdicts) {
  struct tc {
    const char* name;
    basketItem item;
    basketFound found;
    // nullopt means the path is left out of the disk table, so stat fails for it.
    std::optional<basketDisk> disk;
    basketStatus status;
    std::string note, shown;
  };
  // What the scan knows of an item: its id, whether it was found, a protection text, a caution
  // text and the modified time. Cases that need another answer bring their own.
  const basketFound found{7, true, "", "", 100};
  const tc cases[] = {
      {"ready file", {"/r/f", false, 10}, found, fileOf(10), basketReady, "", "Ready"},
      {"ready folder", {"/r/d", true}, found, folderAt(100), basketReady, "", "Ready"},
      {"not in scan", {"/r/f", false, 10}, {}, fileOf(10), basketNotInScan, "The current scan does not contain it.",
       "Not in the current scan"},
      {"protected", {"/r/f", false, 10}, {7, true, "the scan root", "", 0}, fileOf(10), basketProtected,
       "Ostrel does not delete the scan root.", "Protected"},
      {"missing", {"/r/f", false, 10}, found, std::nullopt, basketMissing, "It was moved or deleted after the scan.",
       "No longer on disk"},
      {"size changed", {"/r/f", false, 10}, found, fileOf(11), basketChanged,
       "Its size changed after the scan. Rescan to include it.", "Changed since the scan"},
      {"folder became a file", {"/r/d", true}, found, fileOf(0), basketChanged,
       "Something else now has this path. Rescan to include it.", "Changed since the scan"},
      {"file became a link", {"/r/f", false, 10}, found, [] {
         // The size still matches the scan, so the flag alone turns a ready file into a changed
         // one.
         basketDisk d = fileOf(10);
         d.other = true;
         return d;
       }(),
       basketChanged, "Something else now has this path. Rescan to include it.", "Changed since the scan"},
      {"folder time moved", {"/r/d", true}, found, folderAt(101), basketChanged,
       "Its contents changed after the scan. Rescan to include it.", "Changed since the scan"},
      {"folder time unreadable", {"/r/d", true}, found, [] {
         // Having no time is not the same as a time of 0. A folder whose time cannot be read
         // counts as changed, since nothing shows that its contents are the same.
         basketDisk d = folderAt(0);
         d.modified.reset();
         return d;
       }(),
       basketChanged, "Its contents changed after the scan. Rescan to include it.", "Changed since the scan"},
  };
  for (const tc& c : cases) {
    fakeDisk disk;
    if (c.disk) disk.at[c.item.path] = *c.disk;
    const std::vector<basketItem> items{c.item};
    const auto rows = evaluateBasket(items, [&](size_t) { return c.found; }, disk.stat());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, c.status) << c.name;
    EXPECT_EQ(rows[0].note, c.note) << c.name;
    EXPECT_EQ(statusText(rows[0]), c.shown) << c.name;
    // The id is kept for protected, missing and changed rows too, so an id in a row does not mean
    // that the item is ready. NoID appears here only where the scan did not find the item.
    EXPECT_EQ(rows[0].id, c.found.ok ? c.found.id : index::NoID) << c.name;
  }
}

TEST(Basket, ACoveringReadyFolderTakesWhatIsInside) {
  // Added inside first: the order of evaluation is by path length, the rows keep the order added.
  const std::vector<basketItem> items{
      {"/r/old/deep/b.bin", false, 100, 4096, 1},
      {"/r/old", true, 7100, 12288, 2},
      {"/r/older", true, 50, 4096, 1},      // a sibling with the folder's name as prefix
      {"/r/gone/x", false, 5, 4096, 1},     // its folder is in the basket but missing
      {"/r/gone", true, 5, 4096, 1},
      {"/r/loose.txt", false, 42, 4096, 1},
  };
  fakeDisk disk;
  disk.at["/r/old/deep/b.bin"] = fileOf(100);
  disk.at["/r/old"] = folderAt(100);
  disk.at["/r/older"] = folderAt(100);
  disk.at["/r/gone/x"] = fileOf(5);
  disk.at["/r/loose.txt"] = fileOf(42);
  const auto rows = evaluateBasket(items, [](size_t i) { return basketFound{index::ID(i + 1), true, "", "", 100}; },
                                   disk.stat());
  ASSERT_EQ(rows.size(), items.size());
  EXPECT_EQ(rows[0].status, basketIncluded);
  EXPECT_EQ(rows[0].note, "/r/old");
  EXPECT_EQ(statusText(rows[0]), "Included in old");
  // The lookup did find this file, as ID 1, but the included row gives the id up: the folder's row
  // already stands for it.
  EXPECT_EQ(rows[0].id, index::NoID);
  EXPECT_EQ(rows[2].status, basketReady) << "a name prefix is not a folder";
  EXPECT_EQ(rows[3].status, basketReady) << "only a ready folder covers";
  EXPECT_EQ(rows[4].status, basketMissing);
  const basketSums s = sumBasket(rows);
  // Ready are /r/old, /r/older, /r/gone/x and /r/loose.txt. The 100 bytes of b.bin are part of the
  // folder's 7100, so adding its row as well would count them twice.
  EXPECT_EQ(s.ready, 4u);
  EXPECT_EQ(s.files, 2u + 1u + 1u + 1u);
  EXPECT_EQ(s.size, 7100u + 50u + 5u + 42u);
  EXPECT_EQ(s.allocated, 12288u + 3 * 4096u);
  // The one row left alone is /r/gone, which is missing.
  EXPECT_EQ(s.leftAlone, 1u) << "an included row counts nowhere";
  EXPECT_FALSE(s.caution);
}

// The file's path is not in the disk table, yet its row is included and not missing: a covered
// item takes its verdict from the folder, whatever the disk says of the item itself.
TEST(Basket, WindowsPathsCoverIgnoringCase) {
  const std::vector<basketItem> items{{"C:\\Data\\Old", true}, {"c:\\data\\old\\x.txt", false, 3}};
  fakeDisk disk;
  disk.at["C:\\Data\\Old"] = folderAt(5);
  const auto rows =
      evaluateBasket(items, [](size_t) { return basketFound{1, true, "", "careful", 5}; }, disk.stat());
  EXPECT_EQ(rows[0].status, basketReady);
  EXPECT_EQ(statusText(rows[0]), "Ready · caution");
  EXPECT_EQ(rows[1].status, basketIncluded);
  // The name is spelt as the covering folder was added, "Old", not as in the file's own path.
  EXPECT_EQ(statusText(rows[1]), "Included in Old");
  EXPECT_TRUE(sumBasket(rows).caution);
}

}  // namespace
}  // namespace ostrel::desktop
