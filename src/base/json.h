#pragma once
// The one JSON encoding of every file the system writes: compact, keys in the
// order the caller writes them, HTML-safe escaping ("<", ">", "&" and
// U+2028/U+2029 as \u escapes), invalid UTF-8 as \ufffd, times as RFC 3339
// text with the zone offset and up to nine fraction digits, durations as
// integer nanoseconds.
//
// Reading parses with nlohmann-json and decodes values by the same rules in
// reverse: object keys match fields without regard to letter case, keys
// without a field are skipped, null leaves a field as it was, and a value of
// the wrong kind is an error.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace ostrel::base {

using TimePoint = std::chrono::system_clock::time_point;

// Appends s as a quoted JSON text.
void appendJSONString(std::string& dst, std::string_view s);

// Appends t as quoted RFC 3339 text at offsetSeconds east of UTC ("Z" for 0).
// An offset that is not a whole number of minutes, or of a day or more, is
// written as UTC instead, so that the text always reads back as t.
void appendJSONTime(std::string& dst, TimePoint t, int offsetSeconds);

// The local time zone's offset from UTC at t, in seconds.
int localUTCOffset(TimePoint t);

// RFC 3339 text (without quotes) as a point in time.
Result<TimePoint> parseRFC3339(std::string_view text);

// Writes one compact JSON document; commas are placed by the writer.
class JSONWriter {
 public:
  JSONWriter& beginObject();
  JSONWriter& endObject();
  JSONWriter& beginArray();
  JSONWriter& endArray();
  JSONWriter& key(std::string_view name);
  JSONWriter& string(std::string_view s);
  JSONWriter& boolean(bool b);
  JSONWriter& uint(uint64_t v);
  JSONWriter& sint(int64_t v);
  JSONWriter& null();
  // In the local time zone.
  JSONWriter& time(TimePoint t);
  JSONWriter& timeAt(TimePoint t, int offsetSeconds);
  JSONWriter& duration(std::chrono::nanoseconds d);

  const std::string& text() const noexcept { return out_; }
  std::string take() noexcept { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  std::vector<bool> hasItem_;  // one entry per open object or array
  bool afterKey_ = false;
};

// --- Reading ---

// Keeps member order, so that of two keys naming one field the later wins.
using JSON = nlohmann::ordered_json;

Result<JSON> parseJSON(std::string_view text);

// Each leaves dst unchanged for null and fails for a value of another kind.
Status decodeJSON(const JSON& v, std::string& dst);
Status decodeJSON(const JSON& v, bool& dst);
Status decodeJSON(const JSON& v, uint64_t& dst);
Status decodeJSON(const JSON& v, uint32_t& dst);
Status decodeJSON(const JSON& v, uint16_t& dst);
Status decodeJSON(const JSON& v, int64_t& dst);
Status decodeJSON(const JSON& v, TimePoint& dst);
Status decodeJSON(const JSON& v, std::chrono::nanoseconds& dst);

// A list: null empties dst; each element is decoded into a fresh T.
template <typename T, typename Each>
Status decodeJSONArray(const JSON& v, std::vector<T>& dst, Each&& each);
Status decodeJSON(const JSON& v, std::vector<std::string>& dst);

// The fields of one JSON object, matched to its keys without letter case.
class JSONFields {
 public:
  using Decoder = std::function<Status(const JSON&)>;
  JSONFields& field(std::string_view name, Decoder decode);
  template <typename T>
  JSONFields& field(std::string_view name, T& dst) {
    return field(name, Decoder([&dst](const JSON& v) { return decodeJSON(v, dst); }));
  }
  // Decodes every member whose key names a field, in document order. null
  // decodes nothing; any other value that is not an object fails.
  Status decode(const JSON& object) const;

 private:
  struct Field {
    std::string name;
    std::string folded;
    Decoder decode;
  };
  std::vector<Field> fields_;
};

// "JSON string", "JSON number" ... for error texts.
std::string_view jsonKindName(const JSON& v);

template <typename T, typename Each>
Status decodeJSONArray(const JSON& v, std::vector<T>& dst, Each&& each) {
  if (v.is_null()) {
    dst.clear();
    return {};
  }
  if (!v.is_array()) return failf("cannot decode {} as a list", jsonKindName(v));
  std::vector<T> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    Status st = each(v[i], out[i]);
    if (!st) return st;
  }
  dst = std::move(out);
  return {};
}

}  // namespace ostrel::base
