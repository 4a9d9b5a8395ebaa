/*
 * Writes a snapshot's records as CSV or as one JSON document. Records are formatted into the
 * string of an exportBuffer, which hands its text to the caller's output function and remembers
 * the first failure. The CSV exports share one frame that writes the header, takes records from a
 * producer and flushes at the end; the producer is either a visit of a scope or a given list of
 * rows. JSON follows the same course with its own opening and closing text. An error while records
 * are produced returns before the final flush, so output already handed over may be incomplete.
 */
#include "index/export.h"

#include <charconv>
#include <cstring>

#include "base/json.h"
#include "base/unicode.h"
#include "index/pathwalk.h"

namespace ostrel::index {

const Error& ErrInvalidExportRecord() {
  static const Error e = Error::sentinel("invalid export record");
  return e;
}

const Error& ErrInvalidExportScope() {
  static const Error e = Error::sentinel("invalid export scope");
  return e;
}

// Keeps a pointer to w, which must outlive the buffer.
exportBuffer::exportBuffer(const Output& w) : w_(&w) { buf.reserve(exportBufferBytes); }

Status exportBuffer::flush() {
  // After one failure nothing more is written: later text is dropped and the same error comes back
  // each time.
  if (!err_ && !buf.empty()) {
    Status st = (*w_)(buf);
    if (!st) err_ = std::move(st.error());
  }
  buf.clear();
  if (err_) return std::unexpected(*err_);
  return {};
}

namespace {

// High bit set in every byte of v that is zero (exact as a whole-word test).
inline uint64_t zeroBytes(uint64_t v) noexcept { return (v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL; }

struct csvScan {
  bool special;  // a line feed, carriage return, double quote or comma
  bool high;     // a byte of 0x80 or above
};

// One pass over the text, 8 bytes at a time, for both questions a field asks.
inline csvScan scanCSV(std::string_view s) noexcept {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  uint64_t special = 0, high = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // XOR turns a byte equal to the sought character into zero, so one zeroBytes call tests eight
    // characters at once.
    special |= zeroBytes(w ^ (ones * '\n')) | zeroBytes(w ^ (ones * '\r')) | zeroBytes(w ^ (ones * '"')) |
               zeroBytes(w ^ (ones * ','));
    high |= w;
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    special |= (c == '\n' || c == '\r' || c == '"' || c == ',');
    high |= static_cast<unsigned char>(c);
  }
  return {special != 0, (high & 0x8080808080808080ULL) != 0};
}

// The rest of the quoting rule, once no special byte was found.
inline bool csvQuoteStart(std::string_view s) noexcept {
  if (s.empty()) return false;
  // A field of just \. is the end-of-data marker of PostgreSQL's COPY, so it is quoted to be read
  // as text.
  if (s.size() == 2 && s[0] == '\\' && s[1] == '.') return true;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0 == '\t' || b0 == '\n' || b0 == '\v' || b0 == '\f' || b0 == '\r' || b0 == ' ';
  size_t k = 0;
  char32_t r = base::decodeRune(s, k);
  // A real U+FFFD takes three bytes, so a length of one marks a bad byte.
  if (r == base::kReplacement && k == 1) return false;  // undecodable: no white space
  return base::isSpace(r);
}

inline void appendUint(std::string& dst, uint64_t v) {
  char tmp[20];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  dst.append(tmp, size_t(r.ptr - tmp));
}

inline void append2(char* p, unsigned v) noexcept {
  // Holds for v from 0 to 99; 7 becomes 07.
  p[0] = char('0' + v / 10);
  p[1] = char('0' + v % 10);
}

}  // namespace

bool csvNeedsQuotes(std::string_view s) noexcept { return !s.empty() && (scanCSV(s).special || csvQuoteStart(s)); }

void appendCSVField(std::string& dst, std::string_view text) {
  csvScan scan = scanCSV(text);
  std::string repaired;
  if (scan.high && !base::validUTF8(text)) {
    // The scan result is still used after the repair, which concerns bytes of 0x80 and above,
    // while the four special characters are ASCII. The string repaired owns the bytes that text
    // now points to.
    repaired = base::toValidUTF8(text);
    text = repaired;
  }
  if (!scan.special && !csvQuoteStart(text)) {
    dst.append(text);
    return;
  }
  dst.push_back('"');
  // Doubles each quote: a"b is appended as a", then ", then b, which gives "a""b" with the outer
  // quotes.
  for (;;) {
    size_t q = text.find('"');
    if (q == text.npos) break;
    dst.append(text.substr(0, q + 1));
    dst.push_back('"');
    text.remove_prefix(q + 1);
  }
  dst.append(text);
  dst.push_back('"');
}

void appendRFC3339UTC(std::string& dst, int64_t seconds) {
  int64_t days = seconds / 86400, secs = seconds % 86400;
  // Division rounds towards zero, so times before 1970 are moved to the day below: -1 becomes day
  // -1, second 86399.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Days to civil date in 400-year eras of 146,097 days, counted from 0000-03-01.
  const int64_t z = days + 719468;
  // Second 0 gives z 719468, era 4 and day 135080 of that era, then year 369, day 306 and month
  // index 10, which is 1 January 1970.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years start in March here, so that the leap day comes last. March to July have 153 days
  // together, a pattern that repeats from August, and January and February belong to the next
  // calendar year.
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = unsigned(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = unsigned(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year >= 0 && year <= 9999) {
    char y[4];
    append2(y, unsigned(year / 100));
    append2(y + 2, unsigned(year % 100));
    dst.append(y, 4);
  } else {
    dst.append(fmt::format("{:04}", year));
  }
  char t[16] = {'-', 0, 0, '-', 0, 0, 'T', 0, 0, ':', 0, 0, ':', 0, 0, 'Z'};
  append2(t + 1, month);
  append2(t + 4, day);
  append2(t + 7, unsigned(secs / 3600));
  append2(t + 10, unsigned(secs / 60 % 60));
  append2(t + 13, unsigned(secs % 60));
  dst.append(t, sizeof t);
}

void appendCSVRecord(std::string& dst, std::string_view path, const Node& n) {
  appendCSVField(dst, path);
  dst.append(n.IsDir() ? ",folder," : ",file,");
  appendUint(dst, n.Size);
  dst.push_back(',');
  appendUint(dst, n.Allocated);
  dst.push_back(',');
  // Counts are of the subtree below, so a file has none.
  appendUint(dst, n.IsDir() ? n.Files : 0);
  dst.push_back(',');
  appendUint(dst, n.IsDir() ? n.Dirs : 0);
  dst.push_back(',');
  // A time of 0 leaves the column empty instead of writing a date in 1970.
  if (n.Modified != 0) appendRFC3339UTC(dst, n.Modified);
  dst.append((n.Flags & FlagHardLink) ? ",true," : ",false,");
  dst.append((n.Flags & FlagIncomplete) ? "true\n" : "false\n");
}

namespace {

// Writes the header, lets produce emit (ID, path) lines, and flushes at the end.
template <typename Producer>
Status exportRecords(const Snapshot& s, const Output& out, Producer&& produce) {
  exportBuffer b(out);
  b.buf.append(csvHeader);
  auto emit = [&](ID id, std::string_view path) -> Status {
    appendCSVRecord(b.buf, path, s.Nodes[id]);
    return b.done();
  };
  Status st = produce(emit);
  if (!st) return st;
  return b.flush();
}

}  // namespace

Status ExportScope(const Snapshot& s, const base::Cancel& cancel, const Output& out, ID scope) {
  return exportRecords(s, out, [&](auto& emit) -> Status {
    PathWalker walker(s);
    return s.Visit(cancel, scope, [&](ID id) { return emit(id, walker.path(id)); });
  });
}

Status Export(const Snapshot& s, const base::Cancel& cancel, const Output& out) {
  return ExportScope(s, cancel, out, 0);
}

Status ExportRows(const Snapshot& s, const base::Cancel& cancel, const Output& out, std::span<const Row> rows) {
  return exportRecords(s, out, [&](auto& emit) -> Status {
    std::string path;
    path.reserve(512);
    for (size_t i = 0; i < rows.size(); ++i) {
      // Polled at row 0 and every 1024 rows after; the check after the loop catches a cancellation
      // since the last poll.
      if (i % 1024 == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      const ID id = rows[i].ID;
      if (id == NoID || id >= s.Nodes.size()) return std::unexpected(ErrInvalidExportRecord());
      path.clear();
      s.AppendPath(path, id);
      if (Status st = emit(id, path); !st) return st;
    }
    return cancel.check();
  });
}

void appendJSONRecord(std::string& dst, std::string_view path, std::string_view name, const Node& n) {
  dst.append("{\"Path\":");
  base::appendJSONString(dst, path);
  dst.append(",\"Name\":");
  base::appendJSONString(dst, name);
  dst.append(",\"Size\":");
  appendUint(dst, n.Size);
  dst.append(",\"Allocated\":");
  appendUint(dst, n.Allocated);
  dst.append(",\"Files\":");
  // Unlike in the CSV record, the counts go out as stored, for files too.
  appendUint(dst, n.Files);
  dst.append(",\"Folders\":");
  appendUint(dst, n.Dirs);
  dst.append(",\"Modified\":");
  appendUint(dst, n.Modified);
  // The exported flags stay the documented seven; a mount point reads as the link it stands for.
  dst.append(",\"Flags\":");
  appendUint(dst, n.Flags & uint16_t(~FlagMount));
  dst.append("}\n");
}

Status ExportJSON(const Snapshot& s, const base::Cancel& cancel, const Output& out, ID scope) {
  // Checked first because top is read before the visit starts.
  if (scope == NoID || scope >= s.Nodes.size()) return std::unexpected(ErrInvalidExportScope());
  const Node& top = s.Nodes[scope];
  base::JSONWriter scan;
  scan.beginObject();
  scan.key("Schema").uint(1);
  scan.key("ScanRoot").string(s.Root);
  scan.key("Scope").string(s.Path(scope));
  scan.key("Partial").boolean(s.Cancelled);
  scan.key("Logical").uint(top.Size);
  scan.key("Allocated").uint(top.Allocated);
  scan.endObject();

  exportBuffer b(out);
  b.buf.append("{\"scan\":");
  b.buf.append(scan.text());
  b.buf.append(",\"nodes\":[");
  PathWalker walker(s);
  bool first = true;
  Status st = s.Visit(cancel, scope, [&](ID id) -> Status {
    // The comma goes before each record but the first, as the visit does not tell which one is
    // last.
    if (!first) b.buf.push_back(',');
    first = false;
    appendJSONRecord(b.buf, walker.path(id), s.NameView(id), s.Nodes[id]);
    return b.done();
  });
  if (!st) return st;
  b.buf.append("]}\n");
  return b.flush();
}

}  // namespace ostrel::index
