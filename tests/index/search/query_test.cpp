/*
 * Specifies the query language by what the parser produces: error texts, size and date bounds,
 * text terms, extensions, categories, flags and kinds. Most tests are tables that parse a query at
 * one fixed time and compare the public and internal fields of the resulting Filter. Bounds are
 * stored as a value plus a has flag, so both are checked. Dates depend on the local time zone,
 * which the tests pin through the environment for as long as a parse needs it. The last tests
 * cover the compiled regular expression, how copies share it, and what remains after a parse
 * error.
 */
#include "index/search/query.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "index/search/categories.h"

namespace ostrel::index {
namespace {

using namespace std::chrono;

// 2025-06-15 12:00:00 UTC.
const system_clock::time_point refTime = system_clock::time_point(seconds(1749988800));

// Pins the local zone for the lifetime of the object.
class Zone {
 public:
  // The old value is copied into a string at once, because the pointer from getenv may become
  // invalid when setenv changes the variable. tzset makes the C library read the new zone. The
  // environment belongs to the whole process, so no other thread may use local time meanwhile.
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    // A variable that was not set must be removed again; setting it to an empty string would be a
    // different state.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty if TZ was not set, which differs from holding an empty string.
  std::optional<std::string> old_;
};

// Gives "<ok>" for a query that parses, so an expected error that fails to appear shows up as a
// plain text mismatch.
std::string errorOf(std::string_view q) {
  Result<Filter> f = ParseFilterAt(q, refTime);
  return f ? std::string("<ok>") : f.error().message();
}

TEST(ParseFilter, ErrorTexts) {
  const std::string keys = categoryKeys();
  // The quoted part shows what was left when parsing gave up: "5XB" is lowered and loses its b,
  // and 16777216tib loses its unit. That size is 2^24 x 2^40 = 2^64 bytes, one more than 64 bits
  // can hold. An unknown category, in contrast, is quoted as typed. Contradictions between
  // separate terms are errors too: age:<1d with age:>2d would need a date after yesterday and
  // before the day before.
  struct {
    std::string query, want;
  } cases[] = {
      {"\"abc", "unclosed quotation mark"},
      {"a\"b\"c\"", "unclosed quotation mark"},
      {"type:link", "type: must be file or folder"},
      {"type:folder file:", "choose either files or folders"},
      {"files: kind:dir", "choose either files or folders"},
      {"ext:", "ext: needs an extension, e.g. ext:log"},
      {"ext:;,|", "ext: needs an extension, e.g. ext:log"},
      {"cat:", "cat: needs a category, e.g. cat:videos"},
      {"cat:;", "cat: needs a category, e.g. cat:videos"},
      {"cat:Movies", "unknown category \"Movies\"; try " + keys},
      {"cat:videos;logs", "unknown category \"logs\"; try " + keys},
      {"is:cloud,incomplete", "is: must be cloud, hardlink or incomplete"},
      {"-is:folder", "is: must be cloud, hardlink or incomplete"},
      {"regex:" + std::string(1001, 'a'), "regular expression is too long"},
      {"size:5XB", "invalid size \"5x\"; try 500MB or 1GiB"},
      {"size:..1GB", "invalid size \"\"; try 500MB or 1GiB"},
      {"size:1GB..", "invalid size \"\"; try 500MB or 1GiB"},
      {"size:-1", "invalid size \"-1\"; try 500MB or 1GiB"},
      {"size:nan", "invalid size \"nan\"; try 500MB or 1GiB"},
      {"size:inf", "invalid size \"inf\"; try 500MB or 1GiB"},
      {"size:infinity", "invalid size \"infinity\"; try 500MB or 1GiB"},
      {"size:16777216tib", "invalid size \"16777216\"; try 500MB or 1GiB"},
      {"size:18446744073709551616", "invalid size \"18446744073709551616\"; try 500MB or 1GiB"},
      {"size:1e400", "invalid size \"1e400\"; try 500MB or 1GiB"},
      {"min:abc", "invalid size \"abc\"; try 500MB or 1GiB"},
      {"size:<0", "size:<0 matches nothing"},
      {"size:<0KB", "size:<0 matches nothing"},
      {"date:2024-02-30", "invalid date \"2024-02-30\"; use YYYY-MM-DD"},
      {"date:2023-02-29", "invalid date \"2023-02-29\"; use YYYY-MM-DD"},
      {"date:2024/3/7", "invalid date \"2024/3/7\"; use YYYY-MM-DD"},
      {"date:2024-13-01", "invalid date \"2024-13-01\"; use YYYY-MM-DD"},
      {"after:24-01-01", "invalid date \"24-01-01\"; use YYYY-MM-DD"},
      {"date:2024-01-01..x", "invalid date \"x\"; use YYYY-MM-DD"},
      {"age:30", "invalid age \"30\"; try 30d, 6m or 1y"},
      {"age:d", "invalid age \"d\"; try 30d, 6m or 1y"},
      {"age:365001d", "invalid age \"365001d\"; try 30d, 6m or 1y"},
      {"age:-1d", "invalid age \"-1d\"; try 30d, 6m or 1y"},
      {"age:NaNd", "invalid age \"nand\"; try 30d, 6m or 1y"},
      {"min:2GB max:1GB", "minimum size exceeds maximum size"},
      {"after:2024-03-07 before:2024-03-06", "modified date range is reversed"},
      {"age:<1d age:>2d", "modified date range is reversed"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.query), c.want) << c.query;
  EXPECT_EQ(errorOf("regex:["), "invalid regular expression: missing ]: [");
}

TEST(ParseFilter, EmptyQueriesGiveTheZeroFilter) {
  // U+3000, the ideographic space in the last query, separates tokens like ASCII white space.
  // Quotes around nothing and name: without text add no term.
  for (std::string_view q : {"", "   \t", "\"\"", "name:", "\xE3\x80\x80"}) {
    Result<Filter> f = ParseFilterAt(q, refTime);
    ASSERT_TRUE(f) << q;
    EXPECT_TRUE(f->Empty()) << q;
    // Category and is: terms raise this flag, as a later test shows; an empty query must leave it
    // down.
    EXPECT_FALSE(f->kinds) << q;
  }
}

TEST(ParseFilter, Sizes) {
  // A size without an operator is a minimum. Strict operators move the bound by one byte, so >2GB
  // becomes 2000000001 and <1 becomes a maximum of 0. Repeated terms narrow the range: the largest
  // minimum and the smallest maximum win. Fractions of a byte are cut off, and each side of a
  // range has its own unit, so 1.5..2.5k runs from 1 to 2500.
  struct {
    std::string query;
    std::optional<uint64_t> min, max;
  } cases[] = {
      {"SIZE:1GiB", 1073741824, std::nullopt},
      {"size:1gib", 1073741824, std::nullopt},
      {"size:1k", 1000, std::nullopt},
      {"size:1KiB", 1024, std::nullopt},
      {"size:\"1.5 MB\"", 1500000, std::nullopt},
      {"size:1.5KiB", 1536, std::nullopt},
      {"size:0.5b", 0, std::nullopt},
      {"size:2e3", 2000, std::nullopt},
      {"size:<1", std::nullopt, 0},
      {"size:<=1k", std::nullopt, 1000},
      {"size:>=1k", 1000, std::nullopt},
      {"size:=1k", 1000, std::nullopt},
      {"size:>1GB size:>2GB", 2000000001, std::nullopt},
      {"size:1GB..4GB", 1000000000, 4000000000},
      {"size:1.5..2.5k", 1, 2500},
      {"min:1GB max:1GB", 1000000000, 1000000000},
      {"max:5 max:3 max:4", std::nullopt, 3},
      {"size:16777215tib", 16777215ULL << 40, std::nullopt},
  };
  for (const auto& c : cases) {
    Result<Filter> f = ParseFilterAt(c.query, refTime);
    ASSERT_TRUE(f) << c.query << ": " << f.error().message();
    // The flags are compared in every row, as a bound of 0 is valid and the value alone could not
    // tell it from a missing one.
    EXPECT_EQ(f->hasMinimum, c.min.has_value()) << c.query;
    EXPECT_EQ(f->hasMaximum, c.max.has_value()) << c.query;
    if (c.min) {
      EXPECT_EQ(f->minimum, *c.min) << c.query;
    }
    if (c.max) {
      EXPECT_EQ(f->maximum, *c.max) << c.query;
    }
  }
  // White space around the number and before the unit is accepted; the result is 12 x 1048576 =
  // 12582912.
  EXPECT_EQ(*ParseSize("  12 MiB "), 12u << 20);
  EXPECT_EQ(ParseSize("1GB").value(), 1000000000u);
}

TEST(ParseFilter, AgesAgainstTheReferenceTime) {
  const int64_t now = 1749988800;
  const int64_t day = 86400;
  // Ages turn round into dates: younger than 30 days means modified after now - 30 days, older
  // means before. A month counts as 30 days and a year as 365, so 6m is 180 days and 1.5w is ten
  // and a half. The two ends of a range may come in either order. An age without an operator means
  // at least that old.
  struct {
    std::string query;
    std::optional<int64_t> after, before;
  } cases[] = {
      {"age:<30d", now - 30 * day, std::nullopt},
      {"age:<=1w", now - 7 * day, std::nullopt},
      {"age:1y", std::nullopt, now - 365 * day},
      {"age:>6m", std::nullopt, now - 180 * day},
      {"age:=1d", std::nullopt, now - day},
      {"age:1.5w", std::nullopt, now - 10 * day - day / 2},
      {"age:90d..1y", now - 365 * day, now - 90 * day},
      {"age:1y..90d", now - 365 * day, now - 90 * day},
      {"AGE:\" 2D \"", std::nullopt, now - 2 * day},
  };
  for (const auto& c : cases) {
    Result<Filter> f = ParseFilterAt(c.query, refTime);
    ASSERT_TRUE(f) << c.query << ": " << f.error().message();
    EXPECT_EQ(f->hasAfter, c.after.has_value()) << c.query;
    EXPECT_EQ(f->hasBefore, c.before.has_value()) << c.query;
    if (c.after) {
      EXPECT_EQ(f->after, *c.after) << c.query;
    }
    if (c.before) {
      EXPECT_EQ(f->before, *c.before) << c.query;
    }
  }
  // ParseAge returns nanoseconds, while the bounds in the filter are in seconds.
  EXPECT_EQ(*ParseAge("1d"), 86400LL * 1000000000LL);
  // Beyond about 292 years the length saturates instead of wrapping.
  EXPECT_EQ(*ParseAge("365000d"), INT64_MAX);
  // This is the same length as the 365000 days above, the longest age accepted; one day more is an
  // error.
  EXPECT_EQ(*ParseAge("1000y"), INT64_MAX);
  Result<Filter> old = ParseFilterAt("age:1000y", refTime);
  ASSERT_TRUE(old);
  // The saturated length is about 106751 days and 290 x 365 is 105850, so the bound must lie
  // further back. A wrapped length could have put it in the future.
  EXPECT_LT(old->before, now - 290 * 365 * day);
}

// Dates are local days: in a zone with daylight saving the day of a change
// has 23 or 25 hours, and the next day is still the next local midnight.
TEST(ParseFilter, DatesAreLocalDays) {
  // The after bound is the first second included and before the first one excluded. A day
  // therefore ends at the next midnight: date:2025-03-14 gives 1741910400 and 1741996800, one day
  // apart in UTC. The end of a range and the day named by before: are included as well, so their
  // bound is the midnight that follows, whereas date:< stops at the start of its day.
  struct {
    const char* tz;
    std::string query;
    int64_t after, before;
  } cases[] = {
      {"UTC", "date:2025-03-14", 1741910400, 1741996800},
      {"UTC", "modified:2025/03/14", 1741910400, 1741996800},
      {"UTC", "dm:2025-3-14", 1741910400, 1741996800},
      {"UTC", "date:2025-03-14..2025-03-15", 1741910400, 1742083200},
      {"UTC", "after:2024-03-07 before:2024-03-07", 1709769600, 1709856000},
      {"UTC", "date:>=2025-03-14 date:<2025-03-16", 1741910400, 1742083200},
      {"UTC", "date:>2025-03-14 date:<=2025-03-15", 1741996800, 1742083200},
      // Central European time (the rule written out, so no zone files are needed)
      // leaves winter time on 2025-03-30: 23 hours from midnight to midnight.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "date:2025-03-30", 1743289200, 1743289200 + 23 * 3600},
      // ... and returns on 2025-10-26: 25 hours.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "date:2025-10-26", 1761429600, 1761429600 + 25 * 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "date:2025-10-25..2025-10-26", 1761429600 - 24 * 3600, 1761429600 + 25 * 3600},
  };
  for (const auto& c : cases) {
    // Must exist before the parse, which is where days become seconds, and it puts the old zone
    // back at the end of each round.
    Zone z(c.tz);
    Result<Filter> f = ParseFilterAt(c.query, refTime);
    ASSERT_TRUE(f) << c.query << ": " << f.error().message();
    EXPECT_TRUE(f->hasAfter && f->hasBefore) << c.query;
    EXPECT_EQ(f->after, c.after) << c.tz << " " << c.query;
    EXPECT_EQ(f->before, c.before) << c.tz << " " << c.query;
  }
  Zone z("UTC");
  Result<Filter> lt = ParseFilterAt("date:<2025-03-14", refTime);
  ASSERT_TRUE(lt);
  // A single upper bound must not bring a lower one with it.
  EXPECT_FALSE(lt->hasAfter);
  EXPECT_EQ(lt->before, 1741910400);
}

TEST(ParseFilter, TermsNegationAndQuoting) {
  // The expected state of one text term. The literal is filled just for the prefix, suffix and
  // contains shapes, where a plain comparison can replace the wildcard search.
  struct Want {
    std::string text;
    bool path, negate, wildcard;
    uint8_t shape;
    std::string literal;
  };
  // One leading minus negates, even inside quotes, but a lone "-" is ordinary text and
  // "-name:cache" is kept whole as a term without negation. Unknown prefixes such as report: also
  // stay text. A separator makes the term a full-path one and is stored as a backslash. "*.LOG"
  // becomes the suffix ".log", while a pattern with a star in the middle, a question mark or
  // non-ASCII letters remains a general glob.
  struct {
    std::string query;
    std::vector<Want> terms;
  } cases[] = {
      {"-cache", {{"cache", false, true, false, shapeGlob, ""}}},
      {"--x", {{"-x", false, true, false, shapeGlob, ""}}},
      {"-", {{"-", false, false, false, shapeGlob, ""}}},
      {"-name:cache", {{"-name:cache", false, false, false, shapeGlob, ""}}},
      {"\"-my file\"", {{"my file", false, true, false, shapeGlob, ""}}},
      {"name:\"my report\"", {{"my report", false, false, false, shapeGlob, ""}}},
      {"\"name:my report\"", {{"my report", false, false, false, shapeGlob, ""}}},
      {"report:2024", {{"report:2024", false, false, false, shapeGlob, ""}}},
      {"C:\\Temp", {{"c:\\temp", true, false, false, shapeGlob, ""}}},
      {"c:/temp", {{"c:\\temp", true, false, false, shapeGlob, ""}}},
      {"path:C:/Temp", {{"c:\\temp", true, false, false, shapeGlob, ""}}},
      {"name:a/b", {{"a\\b", true, false, false, shapeGlob, ""}}},
      {"c:/users/*", {{"c:\\users\\*", true, false, true, shapePrefix, "c:\\users\\"}}},
      {"*.LOG", {{"*.log", false, false, true, shapeSuffix, ".log"}}},
      {"*tmp*", {{"*tmp*", false, false, true, shapeContains, "tmp"}}},
      {"**", {{"**", false, false, true, shapeContains, ""}}},
      {"*", {{"*", false, false, true, shapeContains, ""}}},
      {"a*b", {{"a*b", false, false, true, shapeGlob, ""}}},
      {"*a*b*", {{"*a*b*", false, false, true, shapeGlob, ""}}},
      {"a?c*", {{"a?c*", false, false, true, shapeGlob, ""}}},
      {"\xC3\x89t\xC3\xA9*", {{"\xC3\xA9t\xC3\xA9*", false, false, true, shapeGlob, ""}}},
      {"ÄRGER Zwei", {{"ärger", false, false, false, shapeGlob, ""}, {"zwei", false, false, false, shapeGlob, ""}}},
  };
  for (const auto& c : cases) {
    Result<Filter> f = ParseFilterAt(c.query, refTime);
    ASSERT_TRUE(f) << c.query;
    ASSERT_EQ(f->terms.size(), c.terms.size()) << c.query;
    bool anyPath = false;
    for (size_t i = 0; i < c.terms.size(); ++i) {
      const textMatcher& t = f->terms[i];
      const Want& w = c.terms[i];
      EXPECT_EQ(t.text, w.text) << c.query;
      EXPECT_EQ(t.path, w.path) << c.query;
      EXPECT_EQ(t.negate, w.negate) << c.query;
      EXPECT_EQ(t.wildcard, w.wildcard) << c.query;
      // Printed as numbers; a uint8_t would appear as a character in a failure message.
      EXPECT_EQ(int(t.shape), int(w.shape)) << c.query;
      EXPECT_EQ(t.literal, w.literal) << c.query;
      anyPath = anyPath || w.path;
    }
    // A single term with a separator is enough to require the full path.
    EXPECT_EQ(f->NeedsPath(), anyPath) << c.query;
    // This also holds for "path:C:/Temp": with a separator in it, a path: term becomes a full-path
    // term and no longer a component to be found in an ancestor.
    EXPECT_FALSE(f->AncestorTerms()) << c.query;
  }
}

TEST(ParseFilter, PathComponentsExtensionsCategoriesFlagsKinds) {
  Result<Filter> p = ParseFilterAt("path:Downloads path:", refTime);
  ASSERT_TRUE(p);
  // The empty path: is kept as a component of its own, unlike an empty name:.
  ASSERT_EQ(p->paths.size(), 2u);
  EXPECT_EQ(p->paths[0].text, "downloads");
  EXPECT_TRUE(p->AncestorTerms());
  EXPECT_FALSE(p->NeedsPath());
  EXPECT_TRUE(p->terms.empty());

  // Semicolon, comma and bar all separate, and empty pieces between them are dropped. A leading
  // star and surplus dots are removed, so *.gz gives ".gz" and ..x gives ".x". The word none is
  // stored as the empty string, while a lone dot stays "." because a name ending in a dot has that
  // extension.
  Result<Filter> e = ParseFilterAt("ext:LOG;txt,,|md ext:csv ext:none ext:*.gz ext:..x ext:.", refTime);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->extensions, (std::vector<std::string>{".log", ".txt", ".md", ".csv", "", ".gz", ".x", "."}));
  // An ext: without a value is an error on its own, but passes once an earlier term has supplied
  // an extension.
  EXPECT_TRUE(ParseFilterAt("ext:log ext:", refTime));

  Result<Filter> o = ParseFilterAt("cat:other", refTime);
  ASSERT_TRUE(o);
  // Present but empty means that categories were asked for and none of the named ones; without any
  // cat: term the optional would have no value.
  ASSERT_TRUE(o->categories.has_value());
  EXPECT_TRUE(o->categories->empty());
  EXPECT_TRUE(o->otherCategory);
  EXPECT_TRUE(o->kinds);
  EXPECT_FALSE(o->Empty());

  Result<Filter> c = ParseFilterAt("cat:videos;Audio category:\" Other \"", refTime);
  ASSERT_TRUE(c);
  // The extensions of Videos and Audio, 17 and 13, merged into one set; Other adds none and sets
  // its own flag.
  EXPECT_EQ(c->categories->size(), 17u + 13u);
  EXPECT_TRUE(c->categories->count(".mkv"));
  EXPECT_TRUE(c->categories->count(".midi"));
  EXPECT_TRUE(c->otherCategory);

  // Quotes and upper case make no difference to is:. Two words can stand for one flag: unreadable
  // sets FlagIncomplete, and shared adds nothing to the FlagHardLink that hardlink already
  // excluded.
  Result<Filter> fl = ParseFilterAt("\"is:cloud\" -is:hardlink IS:Unreadable -is:shared", refTime);
  ASSERT_TRUE(fl);
  EXPECT_EQ(fl->flags, FlagCloud | FlagIncomplete);
  EXPECT_EQ(fl->noFlags, FlagHardLink);
  EXPECT_TRUE(fl->kinds);

  struct {
    std::string query;
    Kind kind;
  } kinds[] = {{"folder: type:dir", KindFolders},   {"type:FILES", KindFiles},   {"kind:directory", KindFolders},
               {"files:anything", KindFiles},      {"folders:", KindFolders},   {"file: type:file", KindFiles}};
  for (const auto& k : kinds) {
    Result<Filter> f = ParseFilterAt(k.query, refTime);
    ASSERT_TRUE(f) << k.query;
    EXPECT_EQ(f->Kind, k.kind) << k.query;
    EXPECT_FALSE(f->kinds) << k.query;
    // Taking the kind away must leave an empty filter, which proves that the terms had no other
    // effect. For "files:anything" it shows that the text after the colon is dropped.
    Filter cleared = *f;
    cleared.Kind = KindAny;
    EXPECT_TRUE(cleared.Empty()) << k.query;
  }
}

TEST(ParseFilter, RegularExpressions) {
  // The longest expression accepted; 1001 characters are refused in the error table.
  Result<Filter> exact = ParseFilterAt("regex:" + std::string(1000, 'a'), refTime);
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->regex);
  // The last expression replaces the earlier one instead of adding to it: "B.txt" matches ^b
  // without regard to case, and "a.txt" no longer matches.
  Result<Filter> later = ParseFilterAt("regex:^a regex:^b", refTime);
  ASSERT_TRUE(later);
  const Node file = blankNode();
  EXPECT_TRUE(later->MatchNode("B.txt", file, {}, false));
  EXPECT_FALSE(later->MatchNode("a.txt", file, {}, false));
  Result<Filter> any = ParseFilterAt("regex:", refTime);
  ASSERT_TRUE(any);
  EXPECT_TRUE(any->MatchNode("whatever", file, {}, false));
  // An expression without text matches any name but still counts as a condition.
  EXPECT_FALSE(any->Empty());
}

// A copy shares the compiled expression; matching from copies stays valid
// after the original is gone.
TEST(ParseFilter, CopiesShareTheCompiledExpression) {
  // Held in an optional so that the original can be destroyed before the copy is used.
  std::optional<Filter> original = *ParseFilterAt("regex:^IMG_\\d+\\.jpe?g$", refTime);
  Filter copy = *original;
  // Same pointer, so copying a filter does not compile the expression again.
  EXPECT_EQ(copy.regex.get(), original->regex.get());
  original.reset();
  const Node file = blankNode();
  EXPECT_TRUE(copy.MatchNode("img_0042.JPEG", file, {}, false));
  EXPECT_FALSE(copy.MatchNode("img_x.jpg", file, {}, false));
}

TEST(ParseFilter, PartialFilterHoldsTheTokensBeforeTheError) {
  // Returns the filter together with the error, where ParseFilterAt gives one or the other. The
  // minimum from size:>1k and the term x were stored before size:zz failed, and both must survive.
  auto [f, err] = parseFilterPartial("size:>1k name:x size:zz", refTime);
  ASSERT_TRUE(err);
  EXPECT_TRUE(f.hasMinimum);
  EXPECT_EQ(f.terms.size(), 1u);
}

}  // namespace
}  // namespace ostrel::index
