/*
 * Checks how the fields of the advanced search become one line of query text, and that
 * index::ParseFilter() accepts the result. The first test compares the text itself, term by term
 * in a fixed order: name, path, extensions, sizes, dates, type. The second sends a filled dialog
 * through the parser and looks at the filter that comes out.
 */
#include "desktop/dialogstate.h"

#include <gtest/gtest.h>

#include "index/search/query.h"

namespace ostrel::desktop {
namespace {

TEST(AdvancedSearch, FieldsTranslateIntoAQuery) {
  struct Case {
    searchDialog fields;
    const char* query;
  };
  // Starts from the kind that adds no type term, so a case shows only the fields it sets.
  auto with = [](auto set) {
    searchDialog d;
    d.kind = "Files and folders";
    set(d);
    return d;
  };
  const Case cases[] = {
      {with([](searchDialog& d) {
         // The two spaces in the name shrink to one, the path is quoted because it holds a space,
         // and the spaces inside the extension list and the size are dropped.
         d.name = "report  *.pdf";
         d.path = "My Docs";
         d.ext = "pdf; docx";
         d.minSize = "1 MB";
         d.kind = "Files";
       }),
       "report *.pdf path:\"My Docs\" ext:pdf;docx size:>=1MB type:file"},
      {with([](searchDialog& d) { d.kind = "Folders"; }), "type:folder"},
      {with([](searchDialog&) {}), ""},
      {with([](searchDialog& d) { d.kind = ""; }), ""},
      {with([](searchDialog& d) {
         d.path = "  node_modules ";
         d.maxSize = " 4 GiB";
         d.after = " 2024-01-01 ";
         d.before = "2024-12-31";
       }),
       "path:node_modules size:<=4GiB modified:>=2024-01-01 modified:<=2024-12-31"},
      {with([](searchDialog& d) { d.path = "a\tb"; }), "path:\"a\tb\""},
      {with([](searchDialog& d) {
         // A field of blanks counts as empty and adds no term.
         d.name = " \t ";
         d.ext = "   ";
       }),
       ""},
      // Nothing is escaped: a quote in a field reaches the parser as typed.
      {with([](searchDialog& d) { d.name = "it's \"x"; }), "it's \"x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fields.query(), c.query);
}

TEST(AdvancedSearch, TheTranslationParses) {
  searchDialog d;
  d.name = "report *.pdf";
  d.path = "My Docs";
  d.ext = "pdf; docx";
  d.minSize = "1 MB";
  d.maxSize = "4GiB";
  d.after = "2024-01-01";
  d.before = "2024-12-31";
  d.kind = "Files";
  auto f = index::ParseFilter(d.query());
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(f->Kind, index::KindFiles);
  EXPECT_TRUE(f->hasMinimum && f->hasMaximum && f->hasAfter && f->hasBefore);
  // MB is decimal: 1,000,000 bytes, not 1,048,576.
  EXPECT_EQ(f->minimum, 1'000'000u);
  EXPECT_EQ(f->extensions.size(), 2u);
  // query() does not check the size; the parser is what refuses it.
  d.minSize = "lots";
  EXPECT_FALSE(index::ParseFilter(d.query()).has_value());
}

}  // namespace
}  // namespace ostrel::desktop
