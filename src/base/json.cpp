#include "base/json.h"

#include <time.h>

#include <limits>

#include "base/unicode.h"

namespace ostrel::base {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Bytes copied as they are: printable ASCII other than '"', '\\', '<', '>', '&'.
struct SafeTable {
  bool safe[128];
  constexpr SafeTable() : safe{} {
    for (int c = 0x20; c < 0x80; ++c) safe[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
};
constexpr SafeTable safeBytes;

// Howard Hinnant's civil-date algorithms (proleptic Gregorian).
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day;
};

constexpr Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void append2(std::string& dst, unsigned v) {
  dst.push_back(char('0' + v / 10));
  dst.push_back(char('0' + v % 10));
}

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysIn(int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

}  // namespace

void appendJSONString(std::string& dst, std::string_view s) {
  dst.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (safeBytes.safe[c]) {
        size_t j = i + 1;
        while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80 && safeBytes.safe[static_cast<unsigned char>(s[j])]) ++j;
        dst.append(s.data() + i, j - i);
        i = j;
        continue;
      }
      switch (c) {
        case '"': dst += "\\\""; break;
        case '\\': dst += "\\\\"; break;
        case '\b': dst += "\\b"; break;
        case '\f': dst += "\\f"; break;
        case '\n': dst += "\\n"; break;
        case '\r': dst += "\\r"; break;
        case '\t': dst += "\\t"; break;
        default:
          dst += "\\u00";
          dst.push_back(hexDigits[c >> 4]);
          dst.push_back(hexDigits[c & 0xF]);
      }
      ++i;
      continue;
    }
    const size_t start = i;
    const char32_t r = decodeRune(s, i);
    if (r == kReplacement && i - start == 1) {
      dst += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      dst += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      dst.append(s.data() + start, i - start);
    }
  }
  dst.push_back('"');
}

void appendJSONTime(std::string& dst, TimePoint t, int offsetSeconds) {
  if (offsetSeconds % 60 != 0 || offsetSeconds <= -86400 || offsetSeconds >= 86400) offsetSeconds = 0;
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const int64_t secs = floorDiv(ns, 1'000'000'000);
  int64_t frac = ns - secs * 1'000'000'000;
  const int64_t local = secs + offsetSeconds;
  const int64_t days = floorDiv(local, 86400);
  const int64_t sod = local - days * 86400;
  const Civil c = civilFromDays(days);

  dst.push_back('"');
  // Nanosecond time points span the years 1677 to 2262: always four digits.
  fmt::format_to(std::back_inserter(dst), "{:04}-", c.year);
  append2(dst, c.month);
  dst.push_back('-');
  append2(dst, c.day);
  dst.push_back('T');
  append2(dst, unsigned(sod / 3600));
  dst.push_back(':');
  append2(dst, unsigned(sod / 60 % 60));
  dst.push_back(':');
  append2(dst, unsigned(sod % 60));
  if (frac != 0) {
    char digits[9];
    for (int k = 8; k >= 0; --k) {
      digits[k] = char('0' + frac % 10);
      frac /= 10;
    }
    int n = 9;
    while (digits[n - 1] == '0') --n;
    dst.push_back('.');
    dst.append(digits, size_t(n));
  }
  if (offsetSeconds == 0) {
    dst.push_back('Z');
  } else {
    const int off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    dst.push_back(offsetSeconds < 0 ? '-' : '+');
    append2(dst, unsigned(off / 3600));
    dst.push_back(':');
    append2(dst, unsigned(off / 60 % 60));
  }
  dst.push_back('"');
}

int localUTCOffset(TimePoint t) {
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  if (localtime_r(&secs, &tm) == nullptr) return 0;
  return int(tm.tm_gmtoff);
}

Result<TimePoint> parseRFC3339(std::string_view s) {
  auto bad = [&]() { return failf("invalid RFC 3339 time {}", quote(s)); };
  size_t i = 0;
  auto digits = [&](size_t n, int64_t& out) {
    if (i + n > s.size()) return false;
    int64_t v = 0;
    for (size_t k = 0; k < n; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    i += n;
    return true;
  };
  auto lit = [&](char a, char b = 0) {
    if (i < s.size() && (s[i] == a || (b != 0 && s[i] == b))) {
      ++i;
      return true;
    }
    return false;
  };
  int64_t year, month, day, hour, minute, second;
  if (!digits(4, year) || !lit('-') || !digits(2, month) || !lit('-') || !digits(2, day) || !lit('T', 't') ||
      !digits(2, hour) || !lit(':') || !digits(2, minute) || !lit(':') || !digits(2, second)) {
    return bad();
  }
  if (month < 1 || month > 12 || day < 1 || day > int64_t(daysIn(year, unsigned(month))) || hour > 23 ||
      minute > 59 || second > 59) {
    return bad();
  }
  int64_t frac = 0;
  if (lit('.')) {
    const size_t start = i;
    int64_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      frac += (s[i] - '0') * scale;  // digits past the ninth add nothing
      scale /= 10;
      ++i;
    }
    if (i == start) return bad();
  }
  int64_t offset = 0;
  if (lit('Z', 'z')) {
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const bool neg = s[i] == '-';
    ++i;
    int64_t oh, om;
    if (!digits(2, oh) || !lit(':') || !digits(2, om) || oh > 23 || om > 59) return bad();
    offset = (oh * 3600 + om * 60) * (neg ? -1 : 1);
  } else {
    return bad();
  }
  if (i != s.size()) return bad();

  const int64_t secs = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 +
                       second - offset;
  // The clock counts nanoseconds in 64 bits: about the years 1677 to 2262.
  constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (secs > limit || secs < -limit) return failf("time {} is out of range", quote(s));
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(secs * 1'000'000'000 + frac)));
}

// --- JSONWriter ---

void JSONWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasItem_.empty()) {
    if (hasItem_.back()) out_.push_back(',');
    hasItem_.back() = true;
  }
}

JSONWriter& JSONWriter::beginObject() {
  separate();
  out_.push_back('{');
  hasItem_.push_back(false);
  return *this;
}

JSONWriter& JSONWriter::endObject() {
  out_.push_back('}');
  hasItem_.pop_back();
  return *this;
}

JSONWriter& JSONWriter::beginArray() {
  separate();
  out_.push_back('[');
  hasItem_.push_back(false);
  return *this;
}

JSONWriter& JSONWriter::endArray() {
  out_.push_back(']');
  hasItem_.pop_back();
  return *this;
}

JSONWriter& JSONWriter::key(std::string_view name) {
  separate();
  appendJSONString(out_, name);
  out_.push_back(':');
  afterKey_ = true;
  return *this;
}

JSONWriter& JSONWriter::string(std::string_view s) {
  separate();
  appendJSONString(out_, s);
  return *this;
}

JSONWriter& JSONWriter::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

JSONWriter& JSONWriter::uint(uint64_t v) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", v);
  return *this;
}

JSONWriter& JSONWriter::sint(int64_t v) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", v);
  return *this;
}

JSONWriter& JSONWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

JSONWriter& JSONWriter::time(TimePoint t) { return timeAt(t, localUTCOffset(t)); }

JSONWriter& JSONWriter::timeAt(TimePoint t, int offsetSeconds) {
  separate();
  appendJSONTime(out_, t, offsetSeconds);
  return *this;
}

JSONWriter& JSONWriter::duration(std::chrono::nanoseconds d) { return sint(d.count()); }

// --- Reading ---

namespace {

// Builds the document from the parser's events and keeps the text of a parse
// error instead of throwing. Object members are appended as they come: the
// library's own builder looks every key up first, which is quadratic in the
// member count of a hostile file and folds repeated keys into the first place.
class DomParser {
 public:
  explicit DomParser(JSON& root) : root_(root) {}

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(JSON::number_integer_t v) { return value(v); }
  bool number_unsigned(JSON::number_unsigned_t v) { return value(v); }
  bool number_float(JSON::number_float_t v, const JSON::string_t&) { return value(v); }
  bool string(JSON::string_t& v) { return value(std::move(v)); }
  bool binary(JSON::binary_t& v) { return value(JSON::binary(std::move(v))); }
  bool start_object(std::size_t) {
    stack_.push_back(place(JSON(JSON::value_t::object)));
    return true;
  }
  bool key(JSON::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back(place(JSON(JSON::value_t::array)));
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    message = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!message.empty() && message.front() == '[') {
      const size_t end = message.find("] ");
      if (end != std::string::npos) message.erase(0, end + 2);
    }
    return false;
  }

  std::string message;

 private:
  template <class V>
  bool value(V&& v) {
    place(JSON(std::forward<V>(v)));
    return true;
  }
  // Puts v where the document is at; an open container stays put until it
  // ends, since nothing is added to its parent meanwhile.
  JSON* place(JSON&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    JSON& top = *stack_.back();
    if (top.is_array()) {
      auto& a = top.get_ref<JSON::array_t&>();
      a.push_back(std::move(v));
      return &a.back();
    }
    auto& members = static_cast<std::vector<JSON::object_t::value_type>&>(top.get_ref<JSON::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  JSON& root_;
  std::vector<JSON*> stack_;
  std::string key_;
};

}  // namespace

Result<JSON> parseJSON(std::string_view text) {
  JSON root;
  DomParser sax(root);
  if (!JSON::sax_parse(text.begin(), text.end(), &sax)) {
    return failf("invalid JSON: {}", sax.message.empty() ? "parse error" : sax.message);
  }
  return root;
}

std::string_view jsonKindName(const JSON& v) {
  switch (v.type()) {
    case JSON::value_t::null: return "JSON null";
    case JSON::value_t::boolean: return "JSON boolean";
    case JSON::value_t::string: return "JSON string";
    case JSON::value_t::array: return "JSON list";
    case JSON::value_t::object: return "JSON object";
    case JSON::value_t::number_float: return "JSON fraction";
    case JSON::value_t::number_integer:
    case JSON::value_t::number_unsigned: return "JSON integer";
    default: return "JSON value";
  }
}

Status decodeJSON(const JSON& v, std::string& dst) {
  if (v.is_null()) return {};
  if (!v.is_string()) return failf("cannot decode {} as a text", jsonKindName(v));
  dst = v.get_ref<const std::string&>();
  return {};
}

Status decodeJSON(const JSON& v, bool& dst) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return failf("cannot decode {} as true or false", jsonKindName(v));
  dst = v.get<bool>();
  return {};
}

namespace {
Status decodeUnsigned(const JSON& v, uint64_t& dst, uint64_t max) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u <= max) {
      dst = u;
      return {};
    }
    return failf("JSON integer {} is out of range", u);
  }
  if (v.is_number_integer()) return failf("JSON integer {} is out of range", v.get<int64_t>());
  return failf("cannot decode {} as an unsigned integer", jsonKindName(v));
}
}  // namespace

Status decodeJSON(const JSON& v, uint64_t& dst) {
  if (v.is_null()) return {};
  return decodeUnsigned(v, dst, std::numeric_limits<uint64_t>::max());
}

Status decodeJSON(const JSON& v, uint32_t& dst) {
  if (v.is_null()) return {};
  uint64_t u = 0;
  Status st = decodeUnsigned(v, u, std::numeric_limits<uint32_t>::max());
  if (st) dst = uint32_t(u);
  return st;
}

Status decodeJSON(const JSON& v, uint16_t& dst) {
  if (v.is_null()) return {};
  uint64_t u = 0;
  Status st = decodeUnsigned(v, u, std::numeric_limits<uint16_t>::max());
  if (st) dst = uint16_t(u);
  return st;
}

Status decodeJSON(const JSON& v, int64_t& dst) {
  if (v.is_null()) return {};
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return failf("JSON integer {} is out of range", u);
    dst = int64_t(u);
    return {};
  }
  if (v.is_number_integer()) {
    dst = v.get<int64_t>();
    return {};
  }
  return failf("cannot decode {} as an integer", jsonKindName(v));
}

Status decodeJSON(const JSON& v, TimePoint& dst) {
  if (v.is_null()) return {};
  if (!v.is_string()) return failf("cannot decode {} as a time", jsonKindName(v));
  Result<TimePoint> t = parseRFC3339(v.get_ref<const std::string&>());
  if (!t) return std::unexpected(std::move(t.error()));
  dst = *t;
  return {};
}

Status decodeJSON(const JSON& v, std::chrono::nanoseconds& dst) {
  int64_t n = dst.count();
  Status st = decodeJSON(v, n);
  if (st) dst = std::chrono::nanoseconds(n);
  return st;
}

Status decodeJSON(const JSON& v, std::vector<std::string>& dst) {
  return decodeJSONArray(v, dst, [](const JSON& e, std::string& s) { return decodeJSON(e, s); });
}

JSONFields& JSONFields::field(std::string_view name, Decoder decode) {
  fields_.push_back(Field{std::string(name), foldCase(name), std::move(decode)});
  return *this;
}

Status JSONFields::decode(const JSON& object) const {
  if (object.is_null()) return {};
  if (!object.is_object()) return failf("cannot decode {} as an object", jsonKindName(object));
  for (const auto& [key, value] : object.items()) {
    const Field* hit = nullptr;
    for (const Field& f : fields_) {
      if (f.name == key) {
        hit = &f;
        break;
      }
    }
    if (hit == nullptr) {
      const std::string folded = foldCase(key);
      for (const Field& f : fields_) {
        if (f.folded == folded) {
          hit = &f;
          break;
        }
      }
    }
    if (hit == nullptr) continue;
    Status st = hit->decode(value);
    if (!st) return std::unexpected(Error::wrap(fmt::format("JSON field {}", quote(hit->name)), std::move(st.error())));
  }
  return {};
}

}  // namespace ostrel::base
