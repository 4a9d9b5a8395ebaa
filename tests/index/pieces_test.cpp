/*
 * Checks searchPieces, which cuts the children of one node into runs of neighbouring siblings
 * whose summed weight stays within a budget, unless a single child already exceeds it. The trees
 * come from plain weight lists, so a case names its expected runs by child index and the sums are
 * recomputed from the same list. Other cases cover long rows of files, nodes with nothing below
 * them, cancellation and NoID.
 */
#include "index/pieces.h"

#include <gtest/gtest.h>

#include "ops_tree.h"

namespace ostrel::index {
namespace {

using testing::Entry;
using testing::makeTree;

// Children of the root given by weight: 1 is a file, w > 1 a folder holding w - 1 files.
testing::Tree weighted(const std::vector<int>& weights) {
  std::vector<Entry> entries;
  for (size_t i = 0; i < weights.size(); ++i) {
    const std::string name = fmt::format("c{}", i);
    if (weights[i] == 1) {
      entries.push_back({name, 1});
      continue;
    }
    // The folder itself weighs 1, so weight 9 becomes one folder and eight files.
    entries.push_back({name + "/"});
    for (int k = 1; k < weights[i]; ++k) entries.push_back({fmt::format("{}/f{}", name, k), 1});
  }
  return makeTree(entries);
}

TEST(Pieces, RunsWithinBudget) {
  struct Case {
    std::vector<int> weights;
    uint64_t budget;
    std::vector<std::pair<size_t, size_t>> runs;  // first and last child index
  } cases[] = {
      {{1, 1, 1, 1}, 3, {{0, 2}, {3, 3}}},
      {{1, 1, 1}, 3, {{0, 2}}},
      {{2, 2, 1}, 3, {{0, 0}, {1, 2}}},
      {{1, 1, 9, 1}, 3, {{0, 1}, {2, 2}, {3, 3}}},  // a heavy child stands alone
      {{9}, 3, {{0, 0}}},
      {{5, 1, 1, 1, 1, 1, 1}, 6, {{0, 1}, {2, 6}}},
  };
  for (const auto& c : cases) {
    testing::Tree t = weighted(c.weights);
    std::vector<ID> kids = t.s.Children(0);
    // Runs fill from the left: {2, 2, 1} with budget 3 closes after the first folder because 2 + 2
    // is 4, then takes 2 + 1.
    auto got = searchPieces(t.s, {}, 0, c.budget);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), c.runs.size()) << c.budget;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      const searchPiece& p = (*got)[i];
      const auto [first, last] = c.runs[i];
      EXPECT_EQ(p.id, kids[first]);
      EXPECT_EQ(p.last, kids[last]);
      EXPECT_TRUE(p.walk);
      uint64_t weight = 0, files = 0;
      for (size_t k = first; k <= last; ++k) {
        weight += c.weights[k];
        // Folders add to the weight but not to the files: children weighing 2 and 1 give weight 3
        // and 2 files.
        files += c.weights[k] == 1 ? 1 : c.weights[k] - 1;
      }
      EXPECT_EQ(p.weight, weight);
      EXPECT_EQ(p.files, files);
      EXPECT_TRUE(p.ids.empty());
    }
  }
}

TEST(Pieces, ManyFilesGiveFullRuns) {
  std::vector<int> weights(2500, 1);
  testing::Tree t = weighted(weights);
  auto got = searchPieces(t.s, {}, 0, 1024);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].weight, 1024u);
  EXPECT_EQ((*got)[1].weight, 1024u);
  EXPECT_EQ((*got)[2].weight, 452u);
  // The next piece starts at the sibling right after the last one of this piece, so no child is
  // skipped or visited twice.
  EXPECT_EQ(t.s.Nodes[(*got)[0].last].NextSibling, (*got)[1].id);
}

TEST(Pieces, NothingToCut) {
  testing::Tree t = makeTree({{"empty/"}, {"file", 3}});
  for (ID id : {t["empty"], t["file"]}) {
    auto got = searchPieces(t.s, {}, id, 1024);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->empty());
  }
  // Nothing to cut is a success with an empty list, whereas cancellation and NoID are errors.
  base::CancelSource src;
  src.cancel();
  auto got = searchPieces(t.s, src.handle(), 0, 1024);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is(base::Cancelled()));
  EXPECT_FALSE(searchPieces(t.s, {}, NoID, 1024).has_value());
}

}  // namespace
}  // namespace ostrel::index
