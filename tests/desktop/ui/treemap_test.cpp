/*
 * Checks the treemap's model without a window: what it builds, when it builds it again, which cell
 * a point hits and which colour a cell gets. A test makes a snapshot from paths and sizes, gives
 * it to an App and runs frames by hand. A frame starts the hierarchy job, waits for its result,
 * lays out the cells and then styles them. That order is needed, because the layout places what
 * the job found and the styles share their index with the cells. The colour tests also ask about
 * hand-made cells, so that depth and flags can be chosen freely.
 */
#include <gtest/gtest.h>

#include <functional>

#include "desktop/ui/treemap.h"
#include "desktop/ui/theme.h"
#include "treemap_support.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using index::NoID;
using index::Snapshot;
using testsupport::settleModel;
using testsupport::sizedScan;
using testsupport::sizedTree;
using treemap::Cell;

// An App without a window: its tasks' results wait until drained.
struct bare {
  // The order of these members counts: the directory exists before the variable names it, and both
  // are in place before the App is made. On destruction the App goes first.
  testsupport::TempDir config;
  testsupport::ScopedEnv env{"OSTREL_CONFIG_DIR", config.path().c_str()};
  std::unique_ptr<App> app;
  bare() {
    // The App is made in the body, not in an initializer, so that the Qt application exists before
    // it.
    testsupport::qtApp();
    app = std::make_unique<App>();
  }
  void show(const std::shared_ptr<Snapshot>& s) { app->setPreparedBase(s, "", {}, false, nullptr); }
  // One frame of the model as the view drives it.
  void frame(float w = 400, float h = 300, bool dark = false) {
    // ensure() starts the job and settleModel() takes in its result, without which layout() would
    // work on the previous hierarchy. A failed ASSERT leaves only this function, so the calling
    // test would go on with old cells.
    app->tm.ensure();
    ASSERT_TRUE(settleModel(*app));
    app->tm.layout(w, h);
    // Dereferences the model's snapshot, so show() must come before the first frame.
    app->tm.ensureStyles(*app->tm.forSnap, dark);
  }
  treemapModel& tm() { return app->tm; }
};

// Folders weigh what they hold: a has 900000 + 1000 + 50000 = 951000, b 300000 and c.bin 200000.
// The colour tests rely on this order of the root's entries.
sizedTree sample() {
  return sizedScan({{"a/", 0},
                    {"a/one.mp4", 900000},
                    {"a/two.txt", 1000},
                    {"a/sub/", 0},
                    {"a/sub/deep.txt", 50000},
                    {"b/", 0},
                    {"b/x.jpg", 300000},
                    {"c.bin", 200000}});
}

// Calls ensure() alone, since frame() needs a snapshot to style.
TEST(TreemapModel, NoSnapshotStartsNothing) {
  bare b;
  b.app->tm.ensure();
  EXPECT_FALSE(b.tm().busy);
  EXPECT_FALSE(b.tm().forSnap);
  EXPECT_EQ(b.app->tasks.running(), 0u);
}

// Each change, then what was built again: the hierarchy, the layout, the styles.
TEST(TreemapModel, ReuseAndRecompute) {
  // The width and theme go to the frame that follows the change. The three flags tell what that
  // frame must build again, compared with the step before.
  struct step {
    const char* name;
    std::function<void(bare&, const sizedTree&)> change;
    float w;
    bool dark;
    bool hierarchy, layout, styles;
  };
  // The steps build on one another: width, theme and settings carry over, so that a row differs
  // from the one before by its own change. After "resize" the width stays 500, which is why
  // "units" expects new styles but no new layout.
  const std::vector<step> steps{
      {"nothing changed", [](bare&, const sizedTree&) {}, 400, false, false, false, false},
      {"resize", [](bare&, const sizedTree&) {}, 500, false, false, true, true},
      {"units", [](bare& b, const sizedTree&) { b.app->settings.Units = "Decimal"; }, 500, false, false, false, true},
      {"colour mode", [](bare& b, const sizedTree&) { b.app->settings.TreemapColors = "Folder"; }, 500, false, false,
       false, true},
      {"theme", [](bare&, const sizedTree&) {}, 500, true, false, false, true},
      {"navigation", [](bare& b, const sizedTree& t) { b.app->navigate(t["a"]); }, 500, true, true, true, true},
      {"metric", [](bare& b, const sizedTree&) { b.app->settings.Metric = sizeMetric::allocated; }, 500, true, true,
       true, true},
      {"invalidate", [](bare& b, const sizedTree&) { b.app->tm.invalidate(); }, 500, true, true, true, true},
      {"filter",
       [](bare& b, const sizedTree& t) {
         // The filter works on a clone, so the scan in t keeps two.txt and its IDs can still be
         // looked up.
         auto copy = std::make_shared<Snapshot>(t.snap->Clone());
         const std::vector<ID> gone{t["a/two.txt"]};
         copy->Remove(gone);
         b.app->session.filter.Include = "x";
         b.app->setView(copy);
       },
       500, true, true, true, true},
  };
  const sizedTree t = sample();
  bare b;
  b.show(t.snap);
  b.frame(400, 300, false);
  ASSERT_FALSE(b.tm().cells.empty());
  for (const step& s : steps) {
    // Both counters are read before the change; a different value after the frame means the
    // hierarchy or the layout was built again. Comparing with the flag catches a needless rebuild
    // as well as a missing one.
    const uint64_t gen = b.tm().gen, layout = b.tm().layoutGen;
    // A style built again overwrites this.
    b.tm().styles[0].name = "marker";
    s.change(b, t);
    b.frame(s.w, 300, s.dark);
    EXPECT_EQ(b.tm().gen != gen, s.hierarchy) << s.name;
    EXPECT_EQ(b.tm().layoutGen != layout, s.layout) << s.name;
    ASSERT_FALSE(b.tm().styles.empty()) << s.name;
    EXPECT_EQ(b.tm().styles[0].name != "marker", s.styles) << s.name;
  }
  // The filter's copy is what the treemap shows now (FilterMap is on).
  EXPECT_EQ(b.tm().forSnap, b.app->session.snap);
  // The folder entered in the "navigation" step outlasts the changes of metric and filter after
  // it.
  EXPECT_EQ(b.tm().root, t["a"]);
}

TEST(TreemapModel, FilterMapOffKeepsTheUnfilteredScan) {
  const sizedTree t = sample();
  bare b;
  b.app->settings.FilterMap = false;
  b.show(t.snap);
  b.frame();
  auto copy = std::make_shared<Snapshot>(t.snap->Clone());
  const std::vector<ID> gone{t["b"]};
  copy->Remove(gone);
  b.app->session.filter.Include = "x";
  b.app->setView(copy);
  b.frame();
  EXPECT_EQ(b.tm().forSnap, b.app->session.baseSnap);
  // b is missing from the filtered copy, so a cell for it proves that the unfiltered scan is
  // drawn.
  EXPECT_TRUE(b.tm().cellOf.contains(t["b"]));
}

TEST(TreemapModel, AFolderNoLongerReachableShowsTheRoot) {
  const sizedTree t = sample();
  bare b;
  b.show(t.snap);
  // Sets the location directly instead of calling navigate(), to bring about the state this test
  // needs.
  b.app->browse.location = t["a/sub"];
  b.frame();
  EXPECT_EQ(b.tm().root, t["a/sub"]);
  auto copy = std::make_shared<Snapshot>(t.snap->Clone());
  // Removing a also cuts off a/sub, although a/sub itself is not in the list.
  const std::vector<ID> gone{t["a"]};
  copy->Remove(gone);
  b.app->replaceBase(copy);
  b.app->browse.location = t["a/sub"];  // as if the location had not followed yet
  b.frame();
  // 0 is the ID of the root.
  EXPECT_EQ(b.tm().root, 0u);
}

TEST(TreemapModel, AResultOfAnOlderJobIsDropped) {
  const sizedTree t = sample();
  bare b;
  b.show(t.snap);
  // The first job is started but its result is not drained. After navigate() the second ensure()
  // raises gen, so when settleModel() delivers what was posted, a result of the first generation
  // no longer fits.
  b.app->tm.ensure();
  const uint64_t first = b.tm().gen;
  b.app->navigate(t["a"]);
  b.app->tm.ensure();
  EXPECT_GT(b.tm().gen, first);
  ASSERT_TRUE(settleModel(*b.app));
  b.app->tm.layout(400, 300);
  // Only a's children: the root's hierarchy never landed.
  EXPECT_FALSE(b.tm().cellOf.contains(t["b"]));
  EXPECT_TRUE(b.tm().cellOf.contains(t["a/one.mp4"]));
}

// With a total weight of 0 there is no area to share out. The job must still end, or busy would
// stay set.
TEST(TreemapModel, AllZeroWeightsLeaveNoCells) {
  const sizedTree t = sizedScan({{"empty/", 0}, {"zero.txt", 0}});
  bare b;
  b.show(t.snap);
  b.frame();
  EXPECT_TRUE(b.tm().cells.empty());
  EXPECT_FALSE(b.tm().busy);
}

TEST(TreemapModel, HitFindsTheDeepestCellAndSkipsSubtrees) {
  const sizedTree t = sample();
  bare b;
  b.show(t.snap);
  b.frame(800, 600);
  const treemapModel& m = b.tm();
  // Groups are skipped because their middle normally belongs to a child, which is the deeper cell.
  // Cells under 2 pixels in either direction are skipped too, as their middle lies so close to a
  // neighbour.
  for (size_t i = 0; i < m.cells.size(); ++i) {
    const Cell& c = m.cells[i];
    if (c.Group || c.Rect.W < 2 || c.Rect.H < 2) continue;
    EXPECT_EQ(m.hit(c.Rect.X + c.Rect.W / 2, c.Rect.Y + c.Rect.H / 2), int(i)) << i;
  }
  // The header strip of group a is a itself.
  const int a = m.cellOf.at(t["a"]);
  const Cell& g = m.cells[size_t(a)];
  ASSERT_TRUE(g.Group);
  EXPECT_EQ(m.hit(g.Rect.X + g.Rect.W / 2, g.Rect.Y + 1), a);
  EXPECT_EQ(m.hit(-1, -1), -1);
  // The right edge is exclusive: in a map 800 wide, x = 800 is already outside.
  EXPECT_EQ(m.hit(800, 10), -1);
}

// --- Colours ---

Cell cellAt(ID id, int depth, bool group = false, bool other = false) {
  // Made by hand, so that a test can ask for an entry's colour at a depth the layout would not
  // give it.
  Cell c;
  c.ID = id;
  c.Depth = depth;
  c.Group = group;
  c.Other = other;
  c.Rect = {0, 0, 10, 10};
  return c;
}

TEST(TreemapColours, MonoGreysByDepthAndPlainFrames) {
  const sizedTree t = sample();
  bare b;
  b.app->settings.TreemapColors = "Mono";
  b.show(t.snap);
  b.frame();
  const Snapshot& s = *t.snap;
  const Color grey = rgb(0xA9A9A9);
  // The greys repeat after four levels: depth 4 looks like depth 0. Within a round a level adds 6
  // % white, so depth 3 gives 3 * 0.06 = 0.18.
  EXPECT_EQ(b.tm().color(s, cellAt(t["c.bin"], 0), false), b.tm().color(s, cellAt(t["c.bin"], 4), false));
  EXPECT_EQ(b.tm().color(s, cellAt(t["c.bin"], 3), false), mix(grey, kWhite, 0.18f));
  EXPECT_EQ(b.tm().color(s, cellAt(t["c.bin"], 0), true), rgb(0x555555));
  const int a = b.tm().cellOf.at(t["a"]);
  EXPECT_EQ(b.tm().styles[size_t(a)].color, rgb(0xD6D6D6));
  b.frame(400, 300, true);
  EXPECT_EQ(b.tm().styles[size_t(a)].color, rgb(0x2A2A2A));
}

TEST(TreemapColours, FolderModeGivesEachTopLevelEntryAHue) {
  const sizedTree t = sample();
  bare b;
  b.app->settings.TreemapColors = "Folder";
  b.show(t.snap);
  b.frame();
  const Snapshot& s = *t.snap;
  const auto& pal = treemapPalette();
  // a is the largest entry of the root: the first colour, 7 % darker per level.
  EXPECT_EQ(b.tm().color(s, cellAt(t["a/sub/deep.txt"], 2), false), mix(pal[0], kBlack, 0.14f));
  EXPECT_EQ(b.tm().color(s, cellAt(t["a/one.mp4"], 1), false), mix(pal[0], kBlack, 0.07f));
  // b is second with 300000 and c.bin third with 200000, hence the second and third colours. c.bin
  // lies at depth 0 and is not darkened.
  EXPECT_EQ(b.tm().color(s, cellAt(t["b/x.jpg"], 1), false), mix(pal[1], kBlack, 0.07f));
  EXPECT_EQ(b.tm().color(s, cellAt(t["c.bin"], 0), false), pal[2]);
  // An Other cell carries its folder's ID but takes a darkened grey, not the folder's hue.
  EXPECT_EQ(b.tm().color(s, cellAt(t["a"], 0, false, true), false), mix(rgb(0xA9A9A9), kBlack, 0.2f));
  // An expanded folder's frame is its colour 35 % darker.
  const int a = b.tm().cellOf.at(t["a"]);
  EXPECT_EQ(b.tm().styles[size_t(a)].color, mix(pal[0], kBlack, 0.35f));
}

TEST(TreemapColours, ExtensionModeUsesTheDominantExtension) {
  // big.mp4 far outweighs note.txt, and blob shows that files without an extension can win too. In
  // tie both types have 3000 bytes; .avi is expected although a.mkv is listed first.
  sizedTree t = sizedScan({{"video/", 0},
                           {"video/big.mp4", 5000000},
                           {"video/note.txt", 100},
                           {"raw/", 0},
                           {"raw/blob", 4000000},
                           {"raw/small.dat", 10},
                           {"tie/", 0},
                           {"tie/a.mkv", 3000},
                           {"tie/b.avi", 3000},
                           {"top.txt", 5}});
  bare b;
  b.show(t.snap);
  b.frame();
  // A budget of four items leaves the folders unexpanded: tiles of their own.
  const std::vector<treemap::Branch> forest = treemap::HierarchyFiltered(*t.snap, {}, 0, false, 4, true);
  ASSERT_EQ(forest.size(), 4u);
  treemapModel& m = b.tm();
  // Replaces what the frame worked out, because there the folders may be expanded, while this
  // forest keeps them as tiles.
  m.dominant = dominantExtensions({}, *t.snap, forest, false);
  EXPECT_EQ(m.dominantOf({t["video"], false}), ".mp4");
  EXPECT_EQ(m.dominantOf({t["raw"], false}), "(no extension)");
  EXPECT_EQ(m.dominantOf({t["tie"], false}), ".avi");
  // A file has no dominant extension; its colour comes from its own name.
  EXPECT_EQ(m.dominantOf({t["top.txt"], false}), "");
  const Snapshot& s = *t.snap;
  // A folder's tile is its extension's colour 22 % darker, which sets it apart from a file of that
  // type, as top.txt shows with the plain colour.
  EXPECT_EQ(m.color(s, cellAt(t["video"], 0), false), mix(extColor(*b.app, ".mp4"), kBlack, 0.22f));
  EXPECT_EQ(m.color(s, cellAt(t["raw"], 0), false), mix(extColor(*b.app, "(no extension)"), kBlack, 0.22f));
  EXPECT_EQ(m.color(s, cellAt(t["top.txt"], 0), false), extColor(*b.app, ".txt"));
  EXPECT_EQ(m.cellExt(s, cellAt(t["video"], 0)), ".mp4");
  // An expanded folder is a plain frame in this mode.
  b.frame(400, 300);
  const int v = m.cellOf.at(t["video"]);
  ASSERT_TRUE(m.cells[size_t(v)].Group);
  EXPECT_EQ(m.styles[size_t(v)].color, rgb(0xD6D6D6));
}

TEST(TreemapColours, TheTwelveLargestExtensionsTakeThePalette) {
  std::vector<std::pair<std::string, uint64_t>> entries;
  // Sizes fall by 1000 from 100000, so the rank by size equals the number in the name: .e0 comes
  // first, .e11 twelfth and .e12 thirteenth, just past the palette.
  for (int i = 0; i < 14; ++i) entries.push_back({"f" + std::to_string(i) + ".e" + std::to_string(i), uint64_t(100000 - i * 1000)});
  const sizedTree t = sizedScan(entries);
  bare b;
  b.show(t.snap);
  b.frame();
  const auto& pal = treemapPalette();
  EXPECT_EQ(extColor(*b.app, ".e0"), pal[0]);
  EXPECT_EQ(extColor(*b.app, ".e11"), pal[11]);
  EXPECT_EQ(extColor(*b.app, ".e12"), hashColor(".e12"));
  EXPECT_EQ(b.tm().color(*t.snap, cellAt(t["f3.e3"], 0), false), pal[3]);
}

TEST(TreemapColours, DarkThemeDeepensTilesAndWhitensLabels) {
  const sizedTree t = sample();
  bare b;
  b.show(t.snap);
  b.frame(400, 300, true);
  const int c = b.tm().cellOf.at(t["c.bin"]);
  const cellStyle& st = b.tm().styles[size_t(c)];
  // The dark theme deepens the extension's colour first; both ends of the gradient are then mixed
  // from the deepened colour, not from the original one.
  const Color base = deepen(extColor(*b.app, ".bin"));
  EXPECT_EQ(st.color, base);
  EXPECT_EQ(st.lightEnd, mix(base, kWhite, 0.1f));
  EXPECT_EQ(st.darkEnd, mix(base, kBlack, 0.18f));
  EXPECT_EQ(st.text, kWhite);
  EXPECT_EQ(st.ext, ".bin");
}

}  // namespace
}  // namespace ostrel::desktop
