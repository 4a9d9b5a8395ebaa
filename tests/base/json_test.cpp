/*
 * Checks the JSON layer in both directions. appendJSONString, appendJSONTime and JSONWriter
 * produce text that is compared byte for byte; parseJSON turns text into a document, and
 * JSONFields copies its members into bound variables. Syntax errors come from parseJSON, while
 * wrong kinds and numbers out of range come from decode(), which names the field. The last test
 * sends values through the writer and back to show that nothing is lost.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

using namespace std::chrono;

std::string jsonString(std::string_view s) {
  std::string out;
  appendJSONString(out, s);
  return out;
}

TEST(JSON, StringsUseTheStandardHTMLSafeEscapes) {
  struct Case {
    std::string in, want;
  };
  // Texts holding a NUL are built with an explicit length, since a plain literal would end at the
  // NUL. The literal "a\xff" "b" is split because b is a hex digit and would otherwise join the
  // escape.
  const Case cases[] = {
      {"plain name.txt", R"("plain name.txt")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"tab\there\nnl\rcr", R"("tab\there\nnl\rcr")"},
      {std::string("\b\f\x01\x1f", 4), R"("\b\f\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x7f", "\"\x7f\""},                                    // DEL is copied
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                    // a real U+FFFD stays as it is
      {"a\xff" "b", R"("a\ufffdb")"},                         // invalid byte
      {"\xc3", R"("\ufffd")"},                                 // cut-off sequence
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},             // surrogate, one per byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                       // overlong form
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.want;
}

TEST(JSON, TimesAreRFC3339WithTrimmedFractionAndOffset) {
  const auto base = sys_days{year{2024} / 3 / 9} + hours{14} + minutes{5} + seconds{7};
  struct Case {
    system_clock::time_point t;
    int offset;
    std::string want;
  };
  // The offset is in seconds east of UTC and changes only how the instant is shown: 14:05:07 with
  // 2 * 3600 prints as 16:05:07+02:00.
  const Case cases[] = {
      {base, 0, R"("2024-03-09T14:05:07Z")"},
      {base + milliseconds{500}, 0, R"("2024-03-09T14:05:07.5Z")"},
      {base + nanoseconds{1}, 0, R"("2024-03-09T14:05:07.000000001Z")"},
      {base + nanoseconds{123456780}, 0, R"("2024-03-09T14:05:07.12345678Z")"},
      {base, 2 * 3600, R"("2024-03-09T16:05:07+02:00")"},
      {base, -(5 * 3600 + 30 * 60), R"("2024-03-09T08:35:07-05:30")"},
      {base - hours{15}, 3600, R"("2024-03-09T00:05:07+01:00")"},  // the local date is the one shown
      {base, 3600 + 7, R"("2024-03-09T14:05:07Z")"},              // not whole minutes: UTC keeps it exact
      {system_clock::time_point{} - nanoseconds{1}, 0, R"("1969-12-31T23:59:59.999999999Z")"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendJSONTime(out, c.t, c.offset);
    EXPECT_EQ(out, c.want);
    // The parser takes the bare time, so the surrounding quotes are cut off first. Whatever the
    // offset, reading back must give the same instant to the nanosecond.
    Result<TimePoint> back = parseRFC3339(std::string_view(out).substr(1, out.size() - 2));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.t) << out;
  }
}

TEST(JSON, ParseRFC3339RefusesMalformedTimes) {
  // Most of these break the syntax or the calendar, such as 29 February in 2023, which is no leap
  // year. The year 9999 is a proper date, but a 64-bit count of nanoseconds since 1970 ends in
  // 2262.
  for (std::string_view bad : {"2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                               "2024-01-01T24:00:00Z", "2024-01-01T00:00:60Z", "2024-01-01T00:00:00",
                               "2024-01-01 00:00:00Z", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0100",
                               "2024-01-01T00:00:00Zx", "9999-01-01T00:00:00Z", ""}) {
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
  }
  // Lower-case t and z are accepted, and a tenth fraction digit is no error: .1234567891 reads as
  // 123456789 ns.
  Result<TimePoint> leap = parseRFC3339("2024-02-29t23:59:59.1234567891z");
  ASSERT_TRUE(leap);
  EXPECT_EQ(*leap, sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59} + nanoseconds{123456789});
}

TEST(JSON, WriterIsCompactWithKeysInOrder) {
  JSONWriter w;
  w.beginObject();
  w.key("Name").string("a<b");
  w.key("List").beginArray();
  w.uint(1).sint(-2).boolean(true).null();
  w.beginObject().key("x").uint(0).endObject();
  w.beginArray().endArray();
  w.endArray();
  w.key("Empty").beginObject().endObject();
  // A duration is written as a plain count of nanoseconds: 2 s and 5 ns give 2000000005.
  w.key("Elapsed").duration(seconds{2} + nanoseconds{5});
  // The largest value must come out digit for digit; passing through a double would round it to
  // 18446744073709551616.
  w.key("Max").uint(UINT64_MAX);
  w.endObject();
  EXPECT_EQ(w.text(),
            R"({"Name":"a\u003cb","List":[1,-2,true,null,{"x":0},[]],"Empty":{},"Elapsed":2000000005,)"
            R"("Max":18446744073709551615})");
}

TEST(JSON, FieldsMatchWithoutLetterCaseAndSkipUnknownKeys) {
  // The starting values differ from what the document holds, so a field that was set can be told
  // from one left alone.
  std::string root = "unchanged", engine = "kept";
  uint64_t errors = 7;
  bool cancelled = false;
  std::vector<std::string> list{"old"};
  JSONFields f;
  // Each field is bound to the caller's variable and decode() writes straight into it, so the
  // variables must live until decoding is done.
  f.field("Root", root).field("Engine", engine).field("Errors", errors).field("Cancelled", cancelled);
  f.field("List", list);

  Result<JSON> doc = parseJSON(R"({"root":"/a","ERRORS":3,"Unknown":{"deep":[1,2]},"Engine":null,)"
                               R"("cAnCeLlEd":true,"List":null,"Root":"/b"})");
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_TRUE(f.decode(*doc));
  EXPECT_EQ(root, "/b");  // the later key wins
  EXPECT_EQ(errors, 3u);
  EXPECT_EQ(engine, "kept");  // null leaves a field as it was
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(list.empty());  // null empties a list

  // A null document decodes with success, as a null member does, but an array cannot stand in for
  // an object.
  EXPECT_TRUE(f.decode(*parseJSON("null")));
  EXPECT_FALSE(f.decode(*parseJSON("[]")));
}

// Members stay as written, repeats included, so decoding sees them in
// document order: {"Root":1,"root":2,"Root":3} ends with 3.
TEST(JSON, RepeatedKeysKeepDocumentOrder) {
  std::string root;
  JSONFields f;
  f.field("Root", root);
  Result<JSON> doc = parseJSON(R"({"Root":"/a","root":"/b","Root":"/c"})");
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_TRUE(f.decode(*doc));
  EXPECT_EQ(root, "/c");
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Root", "root", "Root"}));
}

TEST(JSON, ValuesOfTheWrongKindFail) {
  struct Case {
    std::string doc;
    std::string wantPrefix;
  };
  // The large numbers sit just past their types: 18446744073709551616 is one over the uint64_t
  // maximum and 9223372036854775808 one over the int64_t maximum. 70000 exceeds the 65535 a
  // uint16_t holds.
  const Case cases[] = {
      {R"({"Errors":"3"})", "JSON field \"Errors\": "},
      {R"({"Errors":-1})", "JSON field \"Errors\": "},
      {R"({"Errors":1.5})", "JSON field \"Errors\": "},
      {R"({"Errors":18446744073709551616})", "JSON field \"Errors\": "},
      {R"({"Small":70000})", "JSON field \"Small\": "},
      {R"({"Flag":1})", "JSON field \"Flag\": "},
      {R"({"Name":5})", "JSON field \"Name\": "},
      {R"({"When":"yesterday"})", "JSON field \"When\": "},
      {R"({"Span":9223372036854775808})", "JSON field \"Span\": "},
      {R"({"List":"x"})", "JSON field \"List\": "},
      {R"({"List":[1]})", "JSON field \"List\": "},
  };
  for (const Case& c : cases) {
    uint64_t errors = 0;
    uint16_t small = 0;
    bool flag = false;
    std::string name;
    TimePoint when{};
    nanoseconds span{0};
    std::vector<std::string> list;
    JSONFields f;
    f.field("Errors", errors).field("Small", small).field("Flag", flag).field("Name", name);
    f.field("When", when).field("Span", span).field("List", list);
    // Each text is valid JSON and must parse, even with a number too large for its field; the
    // range is judged only in decode(), where the target type is known.
    Result<JSON> doc = parseJSON(c.doc);
    ASSERT_TRUE(doc) << c.doc;
    Status st = f.decode(*doc);
    ASSERT_FALSE(st) << c.doc;
    // rfind with position 0 can match only at the start, so a result of 0 means "starts with".
    EXPECT_EQ(st.error().message().rfind(c.wantPrefix, 0), 0u) << st.error().message();
  }
}

TEST(JSON, ParseErrorsAreValuesWithTheirPlace) {
  for (std::string_view bad : {"", "{", R"({"a":1,})", "{} x", "\"\xff\""}) {
    Result<JSON> r = parseJSON(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message().rfind("invalid JSON: ", 0), 0u) << r.error().message();
  }
  // Deep nesting is parsed without recursion.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  // The parsed value is a temporary that is destroyed at the end of this statement, so freeing it
  // has to cope with 200000 levels as well.
  EXPECT_TRUE(parseJSON(deep));
}

TEST(JSON, WrittenTextReadsBack) {
  // These characters are ones the writer escapes, U+2028 among them, so equality at the end shows
  // that the parser undoes each escape.
  const std::string name = "x<&>\xe2\x80\xa8\"\\\n";
  const auto when = system_clock::time_point{} + nanoseconds{1709993107123456789};
  JSONWriter w;
  w.beginObject().key("Name").string(name).key("When").time(when).key("Span").duration(nanoseconds{-3}).endObject();
  std::string gotName;
  TimePoint gotWhen{};
  nanoseconds gotSpan{0};
  Result<JSON> doc = parseJSON(w.text());
  ASSERT_TRUE(doc);
  // The temporary JSONFields lives until the whole expression ends, so chaining field() calls into
  // decode() is sound.
  ASSERT_TRUE(JSONFields().field("Name", gotName).field("When", gotWhen).field("Span", gotSpan).decode(*doc));
  EXPECT_EQ(gotName, name);
  EXPECT_EQ(gotWhen, when);
  EXPECT_EQ(gotSpan, nanoseconds{-3});
}

}  // namespace
}  // namespace ostrel::base
