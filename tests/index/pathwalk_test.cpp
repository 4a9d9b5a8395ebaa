#include "index/pathwalk.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

namespace ostrel::index {
namespace {

const char* const kRoots[] = {"/", "C:\\", "/data", "C:\\Data", "D:\\Data\\", "\\\\srv\\share", "/data/", "rel",
                              "C:/x", "/a b "};

// Names that break plain concatenation in one style or the other, mixed with
// ordinary ones so that long regular runs exist too.
const char* const kNames[] = {"x",    "Users", "a.txt", ".",          "..",    "",        "a\\b", "a/b", "\\",
                              "Ünï", "\xff\xfe", "end ", "trail.", "C:", "x\\", "//", "plain", "deep", "sub"};

// A random tree: folders and files below random folders, some unresolved
// records, a few detached entries and one deep chain.
Snapshot randomTree(std::mt19937& rng, std::string_view root, int count) {
  Snapshot s = New(root);
  std::vector<ID> dirs{0};
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int i = 0; i < count; ++i) {
    // Prefer recent folders so that chains get deep.
    ID parent = pick(3) == 0 ? dirs[pick(dirs.size())] : dirs[dirs.size() - 1 - pick(std::min<size_t>(dirs.size(), 4))];
    std::string name = kNames[pick(std::size(kNames))];
    if (pick(3) == 0) name += std::to_string(i);
    uint16_t flags = pick(2) == 0 ? FlagDir : 0;
    if (pick(40) == 0) flags |= FlagUnresolved;
    if (pick(100) == 0) parent = NoID;
    ID id = *s.Add(parent, name, 1, 1, 0, flags);
    if (flags & FlagDir) dirs.push_back(id);
  }
  ID cur = 0;
  for (int i = 0; i < 700; ++i) cur = *s.Add(cur, i % 300 == 7 ? ".." : "d", 0, 0, 0, FlagDir);
  s.Finalize();
  return s;
}

TEST(PathWalker, PreOrderEqualsPath) {
  std::mt19937 rng(7);
  for (const char* root : kRoots) {
    for (int round = 0; round < 2; ++round) {
      Snapshot s = randomTree(rng, root, 2000);
      // The whole tree, then a subtree with a walker that still holds the old
      // stack, then a walk that asks only for some nodes.
      PathWalker w = newPathWalker(s);
      size_t checked = 0;
      ASSERT_TRUE(s.Visit({}, 0, [&](ID id) -> Status {
        EXPECT_EQ(w.path(id), s.Path(id)) << root << " id " << id;
        ++checked;
        return {};
      }));
      EXPECT_GT(checked, 1000u);
      ID scope = ID(std::uniform_int_distribution<size_t>(1, s.Nodes.size() - 1)(rng));
      ASSERT_TRUE(s.Visit({}, scope, [&](ID id) -> Status {
        EXPECT_EQ(w.path(id), s.Path(id)) << root << " id " << id;
        return {};
      }));
      PathWalker sparse = newPathWalker(s);
      ASSERT_TRUE(s.Visit({}, 0, [&](ID id) -> Status {
        if (rng() % 3 == 0) {
          EXPECT_EQ(sparse.path(id), s.Path(id)) << root << " id " << id;
        }
        return {};
      }));
    }
  }
}

TEST(PathWalker, OutOfWalkIDs) {
  Snapshot s = New("/data");
  ID a = *s.Add(0, "a", 0, 0, 0, FlagDir);
  ID lone = *s.Add(NoID, "lone", 0, 0, 0, FlagDir);
  ID c = *s.Add(lone, "c", 0, 0, 0, 0);
  PathWalker w = newPathWalker(s);
  for (ID id : {ID(0), a, lone, c, NoID, ID(s.Nodes.size()), c, a, ID(0)}) {
    EXPECT_EQ(w.path(id), s.Path(id)) << id;
  }
}

TEST(PathCursor, AnyOrderEqualsPath) {
  std::mt19937 rng(11);
  for (const char* root : kRoots) {
    Snapshot s = randomTree(rng, root, 3000);
    std::vector<ID> order(s.Nodes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = ID(i);
    order.push_back(NoID);
    order.push_back(ID(s.Nodes.size()));
    std::shuffle(order.begin(), order.end(), rng);
    // Sorted runs as well, the order a grouped sort asks in.
    std::vector<ID> sorted(order);
    std::sort(sorted.begin(), sorted.end());
    order.insert(order.end(), sorted.begin(), sorted.end());
    PathCursor c = NewPathCursor(s);
    for (ID id : order) ASSERT_EQ(c.Path(id), s.Path(id)) << root << " id " << id;
  }
}

TEST(PathBuilders, RootSeparatorAndCorruptChains) {
  struct Case {
    const char* root;
    const char* want;
  } cases[] = {{"C:\\", "C:\\Users"}, {"D:\\Data", "D:\\Data\\Users"}, {"/", "/Users"}, {"/srv", "/srv/Users"}};
  for (const auto& c : cases) {
    Snapshot s = New(c.root);
    ID u = *s.Add(0, "Users", 0, 0, 0, FlagDir);
    PathWalker w(s);
    PathCursor cur(s);
    EXPECT_EQ(w.path(u), c.want);
    EXPECT_EQ(cur.Path(u), c.want);
    EXPECT_EQ(cur.Path(0), c.root);
  }
  // A parent cycle must end rather than loop, and still match Path.
  Snapshot s = New("C:\\");
  ID a = *s.Add(0, "a", 0, 0, 0, FlagDir);
  ID b = *s.Add(a, "b", 0, 0, 0, FlagDir);
  s.Nodes[a].Parent = b;
  PathWalker w(s);
  PathCursor cur(s);
  for (ID id : {a, b, a, b}) {
    EXPECT_EQ(w.path(id), s.Path(id));
    EXPECT_EQ(cur.Path(id), s.Path(id));
  }
}

TEST(Path, RegularNameFollowsStyle) {
  struct Case {
    const char* name;
    bool windows, posix;
  } cases[] = {{"x", true, true},  {"", false, false},   {".", false, false}, {"..", false, false},
               {"...", true, true}, {"a\\b", false, true}, {"a/b", false, false}, {"\\", false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(regularName(PathStyle::Windows, c.name), c.windows) << c.name;
    EXPECT_EQ(regularName(PathStyle::Posix, c.name), c.posix) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::index
