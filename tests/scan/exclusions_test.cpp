#include "scan/exclusions.h"

#include <gtest/gtest.h>

#include "index/snapshot.h"

namespace ostrel::scan {
namespace {

struct MatchCase {
  std::string pattern;
  std::string name;
  std::string path;
  bool folder;
  bool want;
};

TEST(Exclusions, MatchTable) {
  const MatchCase cases[] = {
      // Words: whole names, letter case ignored, blanks trimmed.
      {" node_modules ", "Node_Modules", "", true, true},
      {"\xC2\xA0node_modules\t", "node_modules", "", true, true},
      {"node_modules", "node_modules.old", "", true, false},
      {"node_modules", "node_module", "", false, false},
      {"Thumbs.db", "THUMBS.DB", "", false, true},
      {"build-1_x", "BUILD-1_X", "", false, true},
      {"a-b", "a_b", "", false, false},   // '-' and '_' are no letter pair
      {"a@b", "a`b", "", false, false},  // neither are '@' and '`' (not a word either)
      // A longer non-ASCII name compares by Unicode folding.
      {"strasse", "STRASSE\xC3\xA9", "", false, false},
      // Folder paths: whole path, folders only; letter case counts under POSIX style only.
      {"/home/me/cache/", "cache", "/home/me/cache", true, true},
      {"/Home/Me/Cache/", "cache", "/home/me/cache", true, false},
      {"/t/ex/keep/deep", "deep", "/t/ex/Keep/deep", true, false},
      {"/t/ex/Keep/deep", "deep", "/t/ex/Keep/deep", true, true},
      {"C:\\Users\\ME\\", "me", "c:\\users\\me", true, true},
      {"\\\\Server\\Share\\Dir", "dir", "\\\\server\\share\\DIR", true, true},
      {"/home/me/cache", "cache", "/home/me/cache/sub", true, false},
      {"/home/me/cache", "cache", "/home/me/cache", false, false},
      {"/home/me/./x/../cache//", "cache", "/home/me/cache", true, true},
      {"C:/Users/Me/AppData/", "AppData", "c:\\users\\me\\appdata", true, true},
      {"C:/Users/Me/AppData/", "Local", "c:\\users\\me\\appdata\\local", true, false},
      {"AppData\\", "AppData", "AppData", true, false},
      {"home/me", "me", "/home/me", true, false},
      // Wildcards: the whole name, letter case ignored, files and folders alike.
      {"*.tmp", "A.TMP", "", false, true},
      {"*.tmp", "a.tmp.bak", "", false, false},
      {"*.tmp", "x.tmp", "/any/x.tmp", true, true},
      {"~$*", "~$report.docx", "", false, true},
      {"~$*", "report.docx", "", false, false},
      {"?.log", "\xC3\xA9.LOG", "", false, true},
      {"?.log", "ab.log", "", false, false},
      {"cache*", "Cache2", "", true, true},
      {"*\"quoted\"*", "a quoted b", "", false, true},
      {"\xC3\x89T\xC3\x89*", "\xC3\xA9t\xC3\xA9s", "", false, true},
      // Any other text: the whole name literally, letter case ignored.
      {"Thumbs db", "thumbs db", "", false, true},
      {"Thumbs db", "thumbs db2", "", false, false},
      {"Thumbs db", "my thumbs db", "", false, false},
      {"a+b", "A+B", "", false, true},
      {"a+b", "aab", "", false, false},
      {"(x)[y]{z}|^$.", "(X)[Y]{Z}|^$.", "", false, true},
      {"say \"hi\" size:>1", "say \"hi\" size:>1", "", false, true},
      {"say \"hi\" size:>1", "say", "", false, false},
      {"\xC3\x84rger ok", "\xC3\xA4RGER OK", "", false, true},
  };
  for (const MatchCase& c : cases) {
    std::vector<std::string> p{c.pattern};
    Exclusions ex = NewExclusions(p);
    EXPECT_EQ(ex.Match(c.name, c.path, c.folder), c.want) << c.pattern << " / " << c.name << " / " << c.path;
  }
}

TEST(Exclusions, PatternsKeepTrimmedNonEmptyInputOrder) {
  std::vector<std::string> p{"  ", "", "*.tmp", " a+b ", "\t/x/y/\t", "word"};
  Exclusions ex = NewExclusions(p);
  EXPECT_EQ(ex.Patterns(), (std::vector<std::string>{"*.tmp", "a+b", "/x/y/", "word"}));
  EXPECT_FALSE(ex.Empty());
  EXPECT_TRUE(ex.NeedsPaths());

  std::vector<std::string> blank{" ", "\t", "", "\xE3\x80\x80"};  // the last: an ideographic space
  EXPECT_TRUE(NewExclusions(blank).Empty());
  std::vector<std::string> words{"x"};
  EXPECT_FALSE(NewExclusions(words).NeedsPaths());
}

TEST(Exclusions, QueriesKeepThePatternInsideItsQuotes) {
  struct {
    std::string pattern, query;
  } cases[] = {
      {"*.tmp", "name:\"*.tmp\""},
      {"~$*", "name:\"~$*\""},
      {"a\"b*", "name:\"ab*\""},
      {"Thumbs db", "regex:\"^Thumbs db$\""},
      {"a+b", "regex:\"^a\\+b$\""},
      {"(x)[y]{z}|^$.", "regex:\"^\\(x\\)\\[y\\]\\{z\\}\\|\\^\\$\\.$\""},
      // A bare quote would close the value and turn the rest into terms.
      {"say \"hi\" size:>1", "regex:\"^say \\x22hi\\x22 size:>1$\""},
  };
  for (const auto& c : cases) EXPECT_EQ(exclusionQuery(c.pattern), c.query) << c.pattern;
}

// The escaped literal can pass the expression limit; such a pattern is kept
// in the list but excludes nothing, and never breaks the other patterns.
TEST(Exclusions, PatternsWhoseQueryFailsAreOnlyListed) {
  const std::string longLiteral = std::string(600, '+') + " x";
  std::vector<std::string> p{longLiteral, "*.bak"};
  Exclusions ex = NewExclusions(p);
  EXPECT_EQ(ex.Patterns(), p);
  EXPECT_FALSE(ex.Match(longLiteral, "", false));
  EXPECT_TRUE(ex.Match("old.BAK", "", false));
}

TEST(Exclusions, ApplyPrunesMatchesOfAFinishedSnapshot) {
  index::Snapshot s = index::New("/data");
  const index::ID cache = *s.Add(0, "Cache", 0, 0, 0, index::FlagDir);
  (void)s.Add(cache, "inner", 10, 10, 0, 0);
  const index::ID other = *s.Add(0, "other", 0, 0, 0, index::FlagDir);
  const index::ID file = *s.Add(other, "cache", 5, 5, 0, 0);  // a file named like the folder
  const index::ID tmp = *s.Add(other, "NODE_MODULES", 0, 0, 0, index::FlagDir);
  const index::ID bak = *s.Add(other, "x.BAK", 7, 7, 0, 0);
  s.Finalize();
  std::vector<std::string> p{"/data/Cache", "node_modules", "*.bak"};
  Exclusions ex = NewExclusions(p);
  ASSERT_TRUE(apply(ex, base::Cancel{}, s));
  EXPECT_EQ(s.Excluded, 3u);
  EXPECT_NE(s.Nodes[bak].Flags & index::FlagRemoved, 0);
  EXPECT_NE(s.Nodes[cache].Flags & index::FlagRemoved, 0);
  EXPECT_NE(s.Nodes[tmp].Flags & index::FlagRemoved, 0);
  EXPECT_EQ(s.Nodes[file].Flags & index::FlagRemoved, 0);
  EXPECT_EQ(s.Nodes[0].Size, 5u);

  base::CancelSource cancelled;
  cancelled.cancel();
  index::Snapshot t = index::New("/data");
  (void)t.Add(0, "node_modules", 0, 0, 0, index::FlagDir);
  t.Finalize();
  EXPECT_FALSE(apply(ex, cancelled.handle(), t));
  EXPECT_EQ(t.Excluded, 0u);
  EXPECT_EQ(t.Nodes[1].Flags & index::FlagRemoved, 0);
}

}  // namespace
}  // namespace ostrel::scan
