#include <gtest/gtest.h>

#include <random>

#include "base/unicode.h"
#include "index/pathwalk.h"
#include "index/fold.h"
#include "index/search/query.h"
#include "search_fixtures.h"

namespace ostrel::index {
namespace {

// The incremental masks equal the masks of whole paths, also for terms that
// straddle a folder name and a file name and for non-ASCII folders.
TEST(TermWalker, HitsEqualFullPathHits) {
  std::mt19937 rng(3);
  struct {
    std::string root;
    char sep;
  } roots[] = {{"C:\\Data", '\\'}, {"C:\\", '\\'}, {"/data", '/'}, {"/", '/'}, {"relative", '/'}};
  const std::vector<std::string> bare = {"c#d", "abc#def", "ana#downloads", "#cd.", "\xC3\xA4rger#",
                                         "k.log", "ck", "data#", "x#y", "g.txt"};
  for (const auto& r : roots) {
    Snapshot s = testing::randomSnapshot(rng, r.root, 3000);
    std::vector<std::string> texts;
    for (std::string t : bare) {
      for (char& c : t) {
        if (c == '#') c = r.sep;
      }
      texts.push_back(base::toLower(t));
    }
    PathWalker w(s);
    w.trackTerms(texts);
    ASSERT_TRUE(s.Visit({}, 0, [&](ID id) -> Status {
      const std::string_view p = w.path(id);
      const std::string full = s.Path(id);
      EXPECT_EQ(p, full);
      // Ask only for some nodes: hits must not depend on which were asked before.
      if (rng() % 3 != 0) {
        uint64_t want = 0;
        for (size_t j = 0; j < texts.size(); ++j) {
          if (containsFold(full, texts[j])) want |= uint64_t(1) << j;
        }
        EXPECT_EQ(w.termHits(), want) << base::quote(full);
        EXPECT_EQ(w.termHits(), want) << "asked twice";
      }
      return {};
    }));
  }
}

TEST(TermWalker, TracksPlainFullPathTermsOnly) {
  Snapshot s = New("C:\\R");
  const Filter f = *ParseFilterAt("name:a\\b -c\\d *\\e x f\\* g/h", std::chrono::system_clock::now());
  PathWalker w = newTermWalker(s, f);
  EXPECT_TRUE(w.tracks(0));
  EXPECT_TRUE(w.tracks(1));  // negation is applied by the matcher
  EXPECT_FALSE(w.tracks(2));
  EXPECT_FALSE(w.tracks(3));
  EXPECT_FALSE(w.tracks(4));
  EXPECT_TRUE(w.tracks(5));
  EXPECT_FALSE(w.tracks(64));
}

}  // namespace
}  // namespace ostrel::index
