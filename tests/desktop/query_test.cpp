/*
 * Checks the text helpers for search queries: value hints for each operator, an editor that swaps
 * one group of terms, presets, suggestions for a half-typed word, and the term that selects one
 * extension. Hints, presets and extension terms are also run through index::ParseFilter, so a text
 * the index cannot parse fails here. The last test goes one step further and searches a small
 * snapshot with the parsed filter. The tests share no state and can run in any order.
 */
#include "desktop/query.h"

#include <gtest/gtest.h>

#include "index/search/categories.h"
#include "index/search/query.h"
#include "index/search/search.h"

#include <algorithm>

namespace ostrel::desktop {
namespace {

TEST(OperatorValueHints, EveryExampleIsAQueryOfItsOperator) {
  const auto& hints = operatorValueHints();
  std::vector<std::string> keys;
  for (const auto& [key, list] : hints) {
    keys.push_back(key);
    for (const operatorHint& h : list) {
      EXPECT_TRUE(h.text.starts_with(key)) << h.text;
      EXPECT_FALSE(h.hint.empty()) << h.text;
      auto f = index::ParseFilter(h.text);
      EXPECT_TRUE(f.has_value()) << h.text << ": " << (f ? "" : f.error().message());
    }
  }
  // The keys were gathered in iteration order, so this pins both the set of operators and their
  // sequence.
  EXPECT_EQ(keys, (std::vector<std::string>{"age:", "cat:", "is:", "size:", "type:"}));
}

TEST(OperatorValueHints, CategoriesInTheIndexOrderWithTheirNames) {
  const std::vector<operatorHint> want = {
      {"cat:videos", "Videos"},
      {"cat:images", "Images"},
      {"cat:audio", "Audio"},
      {"cat:archives", "Archives"},
      {"cat:installers", "Installers"},
      {"cat:diskimages", "Disk images"},
      {"cat:documents", "Documents"},
      {"cat:code", "Code"},
      {"cat:programs", "Programs and libraries"},
      {"cat:databases", "Databases"},
      {"cat:temporary", "Logs and temporary files"},
  };
  // Vector equality counts order too, so a category added, moved or renamed in the hints has to be
  // changed in the list above as well.
  EXPECT_EQ(operatorValueHints().at("cat:"), want);
}



// The term editor: one group's terms swapped without touching the others.
TEST(TermEditor, ReplaceRemoveAndAddEachKind) {
  // All terms of the group go, wherever they stand and whatever their case or minus sign; the rest
  // keep their order and the replacement is appended. With kindFields, "x cat:videos ext:mkv
  // size:>1GB" loses both cat: and ext:, then gains cat:audio after the size term. Runs of blanks
  // shrink to one space except inside quotes.
  struct {
    const char* query;
    fieldSet group;
    const char* replacement;
    const char* want;
  } cases[] = {
      {"report size:>1MB", sizeFields(), "size:>100MB", "report size:>100MB"},
      {"size:>1MB report", sizeFields(), "size:>100MB", "report size:>100MB"},
      {"report size:>1MB", sizeFields(), "", "report"},
      {"report -size:>1MB min:2MB", sizeFields(), "", "report"},
      {"report age:>1y", sizeFields(), "size:<1MB", "report age:>1y size:<1MB"},
      {"a modified:<2024-01-01 b", ageFields(), "age:<7d", "a b age:<7d"},
      {"a after:2024-01-01 before:2025-01-01", ageFields(), "", "a"},
      {"x cat:videos ext:mkv size:>1GB", kindFields(), "cat:audio", "x size:>1GB cat:audio"},
      {"x CAT:videos", kindFields(), "", "x"},
      {"\"my  file\" size:>1MB", sizeFields(), " size:>1GB ", "\"my  file\" size:>1GB"},
      {"C:\\Users size:>1MB", sizeFields(), "", "C:\\Users"},
      {"", kindFields(), "cat:code", "cat:code"},
      {"  a   b  ", sizeFields(), "", "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withTerms(c.query, c.group, c.replacement), c.want) << c.query << " <- " << c.replacement;
  }
}

TEST(TermEditor, TermFieldsAndTheTermsOfAGroup) {
  struct {
    const char* term;
    // Field names come back in lower case without a leading minus. A colon followed by a backslash
    // is a drive path and not a field, while a bare "c:" still counts as one.
    const char* field;
  } fields[] = {{"size:>1MB", "size"}, {"-Size:>1MB", "size"}, {"C:\\Users", ""}, {"c:", "c"},
                {"plain", ""},         {"name:\"a:b\"", "name"}, {"-x", ""}};
  for (const auto& c : fields) EXPECT_EQ(termField(c.term), c.field) << c.term;
  // min: and max: belong to the size group, and the terms are returned as typed, minus sign
  // included.
  EXPECT_EQ(queryTerms("a -size:>1MB b max:4GB", sizeFields()), "-size:>1MB max:4GB");
  // A tab separates terms just as a space does, and a quoted term keeps its quotes.
  EXPECT_EQ(splitQuery("a \"b c\"\td"), (std::vector<std::string>{"a", "\"b c\"", "d"}));
}

TEST(Presets, SizeTermsFollowTheUnits) {
  // Presets are checked by position, so inserting or reordering one shifts the indexes used here.
  EXPECT_EQ(presets("Decimal")[0].query, "size:>100MB type:file");
  EXPECT_EQ(presets("Binary")[0].query, "size:>100MiB type:file");
  EXPECT_EQ(presets("Binary")[3].query, "age:>1y size:>500MiB type:file");
  EXPECT_EQ(presets("Binary")[6].query, "cat:archives size:>100MiB");
  EXPECT_EQ(presets("Binary").size(), 11u);
  for (const queryPreset& p : presets("Binary")) EXPECT_TRUE(index::ParseFilter(p.query)) << p.query;
  // Zero gives an empty string, unlike std::to_string.
  EXPECT_EQ(itoa(0), "");
  EXPECT_EQ(sizeTerm("<", 1, "GB", "Decimal"), "size:<1GB");
}

TEST(OperatorSuggestions, PrefixesValuesAndNothing) {
  auto texts = [](const std::vector<operatorHint>& hs) {
    std::vector<std::string> out;
    for (const operatorHint& h : hs) out.push_back(h.text);
    return out;
  };
  // Only the last word, "si", is completed; "report" plays no part.
  EXPECT_EQ(texts(operatorSuggestions("report si")), std::vector<std::string>{"size:>"});
  EXPECT_EQ(operatorSuggestions("size:").size(), 4u);
  // The values offered for "size:" are withheld once the operator is negated.
  EXPECT_TRUE(operatorSuggestions("-size:").empty());
  EXPECT_TRUE(operatorSuggestions("s").empty());
  // The trailing space ends the word, so nothing is left to complete.
  EXPECT_TRUE(operatorSuggestions("size ").empty());
  EXPECT_TRUE(operatorSuggestions("").empty());
  EXPECT_EQ(operatorSuggestions("cat:").size(), 11u);
  EXPECT_EQ(texts(operatorSuggestions("ty")), (std::vector<std::string>{"type:file", "type:folder"}));
  EXPECT_LE(operatorSuggestions("-a").size(), 6u);
  EXPECT_EQ(completeOperator("big ag", "age:>"), "big age:>");
  // The minus belongs to the word being replaced, so it is lost with it.
  EXPECT_EQ(completeOperator("big -ag", "age:>"), "big age:>");
}

// An extension put into a query selects exactly that extension's files.
TEST(ExtensionTerm, SelectsExactlyThatExtension) {
  // Most names carry a character that a query could take as a separator, quote or wildcard. h.a
  // and i.b are there to be caught if ".a;b" or ".a,b" were split into two extensions, and f.none
  // keeps a real ".none" apart from g, which has no extension.
  const std::vector<std::string> names{"a.log", "b.LOG", "c.a b", "d.a;b", "e.a\"b", "f.none", "g", "h.a",
                                       "i.b",   "j.*x",  "k.a,b", "l.x|y", "m.é é", "n.txt"};
  index::Snapshot s = index::New("/r");
  for (const std::string& n : names) (void)s.Add(0, n, 1, 1, 0, 0);
  s.Finalize();
  struct {
    const char* ext;
    std::vector<std::string> want;
  } cases[] = {{".log", {"a.log", "b.LOG"}}, {".a b", {"c.a b"}}, {".a;b", {"d.a;b"}}, {".a\"b", {"e.a\"b"}},
               {".none", {"f.none"}},        {"(no extension)", {"g"}}, {".*x", {"j.*x"}}, {".a,b", {"k.a,b"}},
               {".x|y", {"l.x|y"}},          {".é é", {"m.é é"}}};
  for (const auto& c : cases) {
    const std::string q = extensionTerm(c.ext) + " type:file";
    auto f = index::ParseFilter(q);
    ASSERT_TRUE(f) << q << ": " << f.error().message();
    std::vector<std::string> got;
    auto found = index::Search(s, {}, 0, *f);
    ASSERT_TRUE(found);
    for (index::ID id : *found) got.emplace_back(s.NameView(id));
    // The order of the search results is not under test; the wanted lists are written in sorted
    // order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << q;
  }
}

}  // namespace
}  // namespace ostrel::desktop
