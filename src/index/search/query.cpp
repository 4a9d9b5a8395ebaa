/*
 * Turns a typed query into a Filter and tests nodes against it. tokenize cuts the query into
 * words, Parser reads them one by one and records their conditions in a shared Filter, and
 * parseFilterPartial then rejects contradictory ranges and sets kinds. Matching has two halves:
 * matchStages tests type, size, time, names, paths and the regular expression, and matchKinds
 * tests flags and categories when kinds is set. Path terms are answered from a walker's hit bits
 * where it tracks them, otherwise from the full path text.
 */
#include "index/search/query.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include <re2/re2.h>

#include "base/unicode.h"
#include "index/fold.h"
#include "index/pathwalk.h"
#include "index/search/categories.h"

namespace ostrel::index {

namespace {

using sv = std::string_view;
using base::quote;

bool hasWildcard(sv s) noexcept { return s.find_first_of("*?") != sv::npos; }

// Parses the whole text as a finite double.
std::optional<double> parseNumber(sv s) {
  double v = 0;
  if (s.empty()) return std::nullopt;
  // from_chars ignores the locale and stops at the first character it cannot use, so the test of
  // end is what rejects "12x". It also accepts "inf" and "nan", which isfinite turns away.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The comparison prefix of a value, tried longest first.
std::pair<sv, sv> splitOperator(sv v) {
  // With ">" ahead of ">=", the value ">=5" would split into ">" and "=5".
  for (sv op : {sv(">="), sv("<="), sv(">"), sv("<"), sv("=")}) {
    if (v.starts_with(op)) return {op, v.substr(op.size())};
  }
  return {sv(), v};
}

// Splits at ";", "," and "|", dropping empty pieces.
std::vector<sv> splitList(sv v) {
  std::vector<sv> out;
  size_t start = 0;
  // Runs one step past the end so that the last piece is emitted too; "a,,b" gives "a" and "b".
  for (size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || v[i] == ';' || v[i] == ',' || v[i] == '|') {
      if (i > start) out.push_back(v.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Quotes may open anywhere in a word and are not kept, so path:"my docs" becomes the single token
// path:my docs.
Result<std::vector<std::string>> tokenize(sv q) {
  std::vector<std::string> out;
  std::string tok;
  bool begun = false, quoted = false;
  // There is no increment here because decodeRune moves i past the character it read.
  for (size_t i = 0; i < q.size();) {
    const char32_t r = base::decodeRune(q, i);
    if (r == '"') {
      quoted = !quoted;
      // An empty pair of quotes followed by a blank thus yields an empty token, which addTerm
      // ignores.
      begun = true;
      continue;
    }
    if (!quoted && base::isSpace(r)) {
      if (begun) out.push_back(std::move(tok));
      // A moved-from string has unspecified contents, so it is cleared before the next word.
      tok.clear();
      begun = false;
      continue;
    }
    base::appendRune(tok, r);
    begun = true;
  }
  if (quoted) return base::fail("unclosed quotation mark");
  if (begun && !tok.empty()) out.push_back(std::move(tok));
  return out;
}

std::string withBackslashes(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// Writes into a Filter it does not own, which must outlive it. Repeated bounds tighten each other,
// while repeated extensions and categories add alternatives. The time is fixed at construction, so
// all ages in a query count back from the same instant.
class Parser {
 public:
  Parser(Filter& f, std::chrono::system_clock::time_point now) : f_(f), now_(now) {}

  Status token(sv tok);

 private:
  void addTerm(sv text, bool negate);
  Status setKind(Kind k);
  Status sizeRange(sv v);
  Status dateRange(sv v);
  Status age(sv v);
  Status extensions(sv v);
  Status categories(sv v);
  Status flag(sv v, bool set);
  Status regex(sv v);
  // Two lower bounds leave the higher: min:10 min:20 gives 20. The separate flag tells a bound of
  // zero from no bound.
  void setMinimum(uint64_t v) {
    f_.minimum = f_.hasMinimum ? std::max(f_.minimum, v) : v;
    f_.hasMinimum = true;
  }
  void setMaximum(uint64_t v) {
    f_.maximum = f_.hasMaximum ? std::min(f_.maximum, v) : v;
    f_.hasMaximum = true;
  }
  // In matchStages after is inclusive and before exclusive, both in seconds since the epoch.
  void setAfter(int64_t v) {
    f_.after = f_.hasAfter ? std::max(f_.after, v) : v;
    f_.hasAfter = true;
  }
  void setBefore(int64_t v) {
    f_.before = f_.hasBefore ? std::min(f_.before, v) : v;
    f_.hasBefore = true;
  }
  Result<int64_t> date(sv text) {
    std::optional<int64_t> d = parseDate(text);
    if (!d) return base::failf("invalid date {}; use YYYY-MM-DD", quote(text));
    return *d;
  }
  Result<int64_t> cutoff(sv text) {
    Result<int64_t> a = ParseAge(text);
    if (!a) return std::unexpected(a.error());
    const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now_.time_since_epoch()).count();
    // Both are within ±2^63; the difference may not be, so saturate.
    int64_t at;
    if (__builtin_sub_overflow(nowNs, *a, &at)) at = std::numeric_limits<int64_t>::min();
    // Division truncates toward zero, so instants before 1970 need rounding down: -1.5 s gives sec
    // -1 with a negative remainder and becomes -2.
    const int64_t sec = at / 1'000'000'000, rem = at % 1'000'000'000;
    return rem < 0 ? sec - 1 : sec;
  }

  Filter& f_;
  std::chrono::system_clock::time_point now_;
};

void Parser::addTerm(sv text, bool negate) {
  if (text.empty()) return;
  textMatcher m = newMatcher(text, negate);
  if (text.find_first_of("\\/") != sv::npos) {
    m.path = true;
    // Taken before the slashes change, because ForStyle rebuilds the matcher from this text for
    // paths that do not use backslashes.
    m.typed = m.text;
    m.text = withBackslashes(std::move(m.text));
    m.literal = withBackslashes(std::move(m.literal));
    f_.hasPathTerms = true;
  }
  f_.terms.push_back(std::move(m));
}

Status Parser::setKind(Kind k) {
  // Naming the same kind twice is allowed; only a conflict fails.
  if (f_.Kind != KindAny && f_.Kind != k) return base::fail("choose either files or folders");
  f_.Kind = k;
  return {};
}

Status Parser::sizeRange(sv v) {
  // Both ends are inclusive and both are required: "1MB.." fails because ParseSize rejects an
  // empty text.
  if (size_t dots = v.find(".."); dots != sv::npos) {
    Result<uint64_t> lo = ParseSize(v.substr(0, dots));
    if (!lo) return std::unexpected(lo.error());
    Result<uint64_t> hi = ParseSize(v.substr(dots + 2));
    if (!hi) return std::unexpected(hi.error());
    setMinimum(*lo);
    setMaximum(*hi);
    return {};
  }
  auto [op, rest] = splitOperator(v);
  Result<uint64_t> s = ParseSize(rest);
  if (!s) return std::unexpected(s.error());
  if (op == "<=") {
    setMaximum(*s);
  } else if (op == "<") {
    // Without this test, 0 - 1 would wrap to the largest uint64_t and let every size through.
    if (*s == 0) return base::fail("size:<0 matches nothing");
    setMaximum(*s - 1);
  } else if (op == ">") {
    // Cannot wrap: ParseSize accepts products below 2^64, and the greatest double below that is
    // 2^64 - 2048.
    setMinimum(*s + 1);
  } else {
    setMinimum(*s);
  }
  return {};
}

// Works in whole local days. 2024-03-01..2024-03-02 runs from midnight on 1 March up to, but not
// including, midnight on 3 March; a single bare date covers just that day.
Status Parser::dateRange(sv v) {
  if (size_t dots = v.find(".."); dots != sv::npos) {
    Result<int64_t> a = date(v.substr(0, dots));
    if (!a) return std::unexpected(a.error());
    Result<int64_t> b = date(v.substr(dots + 2));
    if (!b) return std::unexpected(b.error());
    setAfter(*a);
    setBefore(nextLocalDay(*b));
    return {};
  }
  auto [op, rest] = splitOperator(v);
  Result<int64_t> d = date(rest);
  if (!d) return std::unexpected(d.error());
  if (op == "<") {
    setBefore(*d);
  } else if (op == ">") {
    // "After the day" means from the next midnight on, so a change at noon on the day itself does
    // not count.
    setAfter(nextLocalDay(*d));
  } else if (op == "<=") {
    setBefore(nextLocalDay(*d));
  } else if (op == ">=") {
    setAfter(*d);
  } else {
    setAfter(*d);
    setBefore(nextLocalDay(*d));
  }
  return {};
}

// A greater age is an earlier instant, so the comparisons turn round: age:<7d sets a lower bound
// on the time. A bare age:30d means at least that old and sets the upper one.
Status Parser::age(sv v) {
  if (size_t dots = v.find(".."); dots != sv::npos) {
    Result<int64_t> a = cutoff(v.substr(0, dots));
    if (!a) return std::unexpected(a.error());
    Result<int64_t> b = cutoff(v.substr(dots + 2));
    if (!b) return std::unexpected(b.error());
    // Sorting the cutoffs lets 7d..30d and 30d..7d mean the same range.
    setAfter(std::min(*a, *b));
    setBefore(std::max(*a, *b));
    return {};
  }
  auto [op, rest] = splitOperator(v);
  Result<int64_t> c = cutoff(rest);
  if (!c) return std::unexpected(c.error());
  if (op == "<" || op == "<=") {
    setAfter(*c);
  } else {
    setBefore(*c);
  }
  return {};
}

Status Parser::extensions(sv v) {
  const std::string lower = base::toLower(v);
  for (sv piece : splitList(lower)) {
    if (piece == "none") {
      // The empty string stands for "no extension" and equals what matchExtension gets from a name
      // without a dot.
      f_.extensions.emplace_back();
      continue;
    }
    size_t skip = 0;
    while (skip < piece.size() && (piece[skip] == '.' || piece[skip] == '*')) ++skip;
    // "log", ".log" and "*.log" all end up as ".log".
    std::string ext = ".";
    ext.append(piece.substr(skip));
    f_.extensions.push_back(std::move(ext));
  }
  if (f_.extensions.empty()) return base::fail("ext: needs an extension, e.g. ext:log");
  return {};
}

Status Parser::categories(sv v) {
  // Created even for cat:other alone, since matchKinds skips the category test when there is no
  // set.
  if (!f_.categories) f_.categories.emplace();
  for (sv piece : splitList(v)) {
    if (base::toLower(base::trimSpace(piece)) == "other") {
      f_.otherCategory = true;
      continue;
    }
    const Category* c = FindCategory(piece);
    if (!c) return base::failf("unknown category {}; try {}", quote(piece), categoryKeys());
    for (sv ext : c->Extensions) f_.categories->emplace(ext);
  }
  if (f_.categories->empty() && !f_.otherCategory) return base::fail("cat: needs a category, e.g. cat:videos");
  return {};
}

// Serves both is: and -is:. Bits gathered in flags must all be present on a node, while a single
// bit from noFlags rules it out.
Status Parser::flag(sv v, bool set) {
  const std::string w = base::toLower(v);
  uint16_t bit = 0;
  if (w == "hardlink" || w == "link" || w == "shared") {
    bit = FlagHardLink;
  } else if (w == "incomplete" || w == "unreadable") {
    bit = FlagIncomplete;
  } else if (w == "cloud" || w == "online" || w == "onlineonly" || w == "placeholder") {
    bit = FlagCloud;
  } else {
    return base::fail("is: must be cloud, hardlink or incomplete");
  }
  (set ? f_.flags : f_.noFlags) |= bit;
  return {};
}

Status Parser::regex(sv v) {
  if (v.size() > 1000) return base::fail("regular expression is too long");
  RE2::Options opt;
  opt.set_log_errors(false);
  // The inline flag makes the pattern ignore case. Compiling here, once, reports a bad pattern as
  // a query error, and copies of the Filter share the result.
  std::string pattern = "(?i)";
  pattern.append(v);
  auto re = std::make_shared<const RE2>(pattern, opt);
  if (!re->ok()) return base::failf("invalid regular expression: {}", re->error());
  // A second regex: word replaces the first.
  f_.regex = std::move(re);
  return {};
}

Status Parser::token(sv tok) {
  bool negated = false;
  std::string stripped;
  // A leading dash negates plain words only. With a colon it stays on, which is how the key "-is"
  // gets through, and a lone "-" is an ordinary term.
  if (tok.size() > 1 && tok[0] == '-' && tok.find(':') == sv::npos) {
    negated = true;
    tok = tok.substr(1);
  }
  const size_t colon = tok.find(':');
  if (colon == sv::npos) {
    addTerm(tok, negated);
    return {};
  }
  const std::string key = base::toLower(tok.substr(0, colon));
  const sv v = tok.substr(colon + 1);
  if (key == "name") {
    // Gives a way to search for text that would otherwise be read as syntax: name:-x looks for
    // "-x".
    addTerm(v, false);
  } else if (key == "path") {
    if (v.find_first_of("\\/") != sv::npos) {
      addTerm(v, false);
    } else {
      // Without a separator the text is tested against single path components, so folders above a
      // node matter too.
      f_.paths.push_back(newMatcher(v, false));
      f_.needsAncestors = true;
    }
  } else if (key == "ext") {
    return extensions(v);
  } else if (key == "size") {
    return sizeRange(v);
  } else if (key == "min" || key == "max") {
    Result<uint64_t> s = ParseSize(v);
    if (!s) return std::unexpected(s.error());
    key == "min" ? setMinimum(*s) : setMaximum(*s);
  } else if (key == "date" || key == "dm" || key == "modified") {
    return dateRange(v);
  } else if (key == "after" || key == "before") {
    Result<int64_t> d = date(v);
    if (!d) return std::unexpected(d.error());
    // Both words include the named day, hence the step to the following midnight for before:.
    key == "after" ? setAfter(*d) : setBefore(nextLocalDay(*d));
  } else if (key == "age") {
    return age(v);
  } else if (key == "type" || key == "kind") {
    const std::string w = base::toLower(v);
    if (w == "file" || w == "files") return setKind(KindFiles);
    if (w == "folder" || w == "folders" || w == "dir" || w == "directory") return setKind(KindFolders);
    return base::fail("type: must be file or folder");
  } else if (key == "file" || key == "files") {
    return setKind(KindFiles);
  } else if (key == "folder" || key == "folders") {
    return setKind(KindFolders);
  } else if (key == "cat" || key == "category") {
    return categories(v);
  } else if (key == "is" || key == "-is") {
    return flag(v, key == "is");
  } else if (key == "regex") {
    return regex(v);
  } else {
    addTerm(tok, false);  // not a keyword: a drive path or a name with a colon
  }
  return {};
}

constexpr int64_t nsPerDay = 86'400LL * 1'000'000'000LL;

}  // namespace

// --- Text terms ---

textMatcher newMatcher(std::string_view pattern, bool negate) {
  // Patterns whose stars stand only at the ends get a cheaper comparison. "*.log" becomes a suffix
  // test for ".log", "foo*" a prefix test and "*foo*" a search for "foo". "a*b", a "?" or
  // non-ASCII text keeps the general wildcard match.
  textMatcher m;
  m.text = base::toLower(pattern);
  m.negate = negate;
  m.wildcard = hasWildcard(m.text);
  if (m.wildcard && m.text.find('?') == std::string::npos && allASCII(m.text)) {
    sv core = m.text;
    const bool lead = core.starts_with('*'), trail = core.ends_with('*');
    while (!core.empty() && core.front() == '*') core.remove_prefix(1);
    while (!core.empty() && core.back() == '*') core.remove_suffix(1);
    if (core.find('*') == sv::npos) {
      m.shape = lead && trail ? shapeContains : lead ? shapeSuffix : shapePrefix;
      if (core.empty()) m.shape = shapeContains;
      m.literal = std::string(core);
    }
  }
  return m;
}

// Reports the bare match; callers compare the result with negate themselves.
bool textMatcher::match(std::string_view s) const {
  if (!wildcard) return containsFold(s, text);
  switch (shape) {
    case shapePrefix:
      if (s.size() < literal.size()) return false;
      if (allASCII(s.substr(0, literal.size()))) return equalFoldASCII(s.substr(0, literal.size()), literal);
      // Under Unicode folding a non-ASCII character can equal an ASCII letter, as the Kelvin sign
      // equals k, so the byte comparison would miss it.
      return wildcardFold(text, s);
    case shapeSuffix:
      if (s.size() < literal.size()) return false;
      if (allASCII(s.substr(s.size() - literal.size())))
        return equalFoldASCII(s.substr(s.size() - literal.size()), literal);
      return wildcardFold(text, s);
    case shapeContains:
      if (allASCII(s)) return containsFold(s, literal);
      return wildcardFold(text, s);
    default:
      return wildcardFold(text, s);
  }
}

// --- Filter ---

bool Filter::Empty() const noexcept {
  // otherCategory needs no test of its own, because the parser creates categories before setting
  // it.
  return Kind == KindAny && terms.empty() && paths.empty() && extensions.empty() && !hasMinimum && !hasMaximum &&
         !hasAfter && !hasBefore && !regex && !categories && flags == 0 && noFlags == 0;
}

Filter Filter::ForStyle(PathStyle style) const {
  Filter f = *this;
  if (style == PathStyle::Windows || !hasPathTerms) return f;
  for (textMatcher& t : f.terms) {
    if (!t.path) continue;
    // Rebuilt from typed rather than by turning backslashes into slashes, which would also change
    // backslashes the user entered.
    textMatcher m = newMatcher(t.typed, t.negate);
    m.path = true;
    m.typed = t.typed;
    t = std::move(m);
  }
  return f;
}

bool Filter::matchExtension(std::string_view name, const Node& n) const {
  sv ext;
  // Folders keep an empty extension, so they match "none" and no named extension. For "a.tar.gz"
  // the extension is ".gz".
  if (!n.IsDir()) {
    const size_t dot = name.rfind('.');
    if (dot != sv::npos) ext = name.substr(dot);
  }
  bool asciiExt = true;
  std::string folded;
  bool haveFolded = false;
  for (const std::string& e : extensions) {
    if (equalFoldASCII(ext, e)) return true;
    if (asciiExt && allASCII(ext) && allASCII(e)) continue;  // the ASCII answer is final
    asciiExt = false;
    if (!haveFolded) {
      folded = base::foldCase(ext);
      haveFolded = true;
    }
    if (folded == base::foldCase(e)) return true;
  }
  return false;
}

bool Filter::MatchPathComponent(std::string_view name) const {
  for (const textMatcher& t : paths) {
    // All path matchers have to agree on this one component; they are not spread over several.
    if (t.match(name) == t.negate) return false;
  }
  return true;
}

// Tests run in order and stop at the first failure, with the plain field comparisons ahead of text
// matching. When ancestor is set, this name is not held against the path components.
bool Filter::matchStages(std::string_view name, const Node& n, PathSource pathSource, PathWalker* walker,
                         bool ancestor) const {
  if (Kind == KindFiles && n.IsDir()) return false;
  if (Kind == KindFolders && !n.IsDir()) return false;
  if (hasMinimum && n.Size < minimum) return false;
  if (hasMaximum && n.Size > maximum) return false;
  if (hasAfter || hasBefore) {
    const int64_t m = n.ModTime();
    // A time of 0 fails any date condition, even one with just an upper bound.
    if (m == 0) return false;
    if (hasAfter && m < after) return false;
    if (hasBefore && m >= before) return false;
  }
  if (!extensions.empty() && !matchExtension(name, n)) return false;
  if (!paths.empty() && !ancestor && !MatchPathComponent(name)) return false;
  sv full;
  bool haveFull = false;
  uint64_t hits = 0;
  bool haveHits = false;
  for (size_t i = 0; i < terms.size(); ++i) {
    const textMatcher& t = terms[i];
    bool r;
    if (!t.path) {
      r = t.match(name);
    } else {
      if (!haveFull || full.empty()) {
        // The path is fetched only once a path term is reached, so queries without one never pay
        // for it.
        full = pathSource ? pathSource() : sv();
        haveFull = true;
      }
      // The hits come as a 64-bit mask with bit i for term i; later terms and untracked ones are
      // matched against the text.
      if (walker && i < 64 && walker->tracks(i)) {
        if (!haveHits) {
          hits = walker->termHits();
          haveHits = true;
        }
        r = (hits >> i) & 1;
      } else {
        r = t.match(full);
      }
    }
    if (r == t.negate) return false;
  }
  if (regex) {
    if (allASCII(name) || base::validUTF8(name)) {
      if (!RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *regex)) return false;
    } else {
      // RE2 reads its input as UTF-8, so a name with invalid bytes is repaired first; other names
      // are searched without a copy.
      const std::string valid = base::toValidUTF8(name);
      if (!RE2::PartialMatch(valid, *regex)) return false;
    }
  }
  return true;
}

bool Filter::matchCategory(std::string_view ext) const {
  // Index keys have at most 16 bytes, so a longer extension belongs to no category and matches
  // only if "other" was asked for.
  if (ext.empty() || ext.size() > 16) return otherCategory;
  char buf[16];
  for (size_t i = 0; i < ext.size(); ++i) {
    const auto c = static_cast<unsigned char>(ext[i]);
    if (c >= 0x80) return otherCategory;
    // Folding into a stack buffer avoids an allocation per node.
    buf[i] = char(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
  }
  const sv lower(buf, ext.size());
  if (categories && categories->find(lower) != categories->end()) return true;
  return otherCategory && categoryIndex(lower) < 0;
}

bool Filter::matchKinds(std::string_view name, const Node& n) const {
  if (flags != 0 && (n.Flags & flags) != flags) return false;
  if (n.Flags & noFlags) return false;
  if (!categories) return true;
  // Folders never match a category, not even "other".
  if (n.IsDir()) return false;
  const size_t dot = name.rfind('.');
  return matchCategory(dot == sv::npos ? sv() : name.substr(dot));
}

bool Filter::MatchNode(std::string_view name, const Node& n, PathSource path, bool ancestor) const {
  // No walker is passed, so path terms are matched against the text from path.
  if (!matchStages(name, n, path, nullptr, ancestor)) return false;
  return !kinds || matchKinds(name, n);
}

// --- Parsing ---

std::pair<Filter, std::optional<Error>> parseFilterPartial(std::string_view query,
                                                           std::chrono::system_clock::time_point now) {
  Filter f;
  Result<std::vector<std::string>> toks = tokenize(query);
  if (!toks) return {std::move(f), toks.error()};
  Parser p(f, now);
  for (const std::string& t : *toks) {
    Status st = p.token(t);
    // The caller gets the conditions gathered before the failing word, with kinds not yet set.
    if (!st) return {std::move(f), st.error()};
  }
  if (f.hasMinimum && f.hasMaximum && f.maximum < f.minimum)
    return {std::move(f), Error("minimum size exceeds maximum size")};
  // Equal bounds are refused here but allowed for sizes: a time range excludes its upper end and
  // would be empty, while a size range includes it.
  if (f.hasAfter && f.hasBefore && f.before <= f.after)
    return {std::move(f), Error("modified date range is reversed")};
  f.kinds = f.categories.has_value() || f.flags != 0 || f.noFlags != 0;
  return {std::move(f), std::nullopt};
}

Result<Filter> ParseFilterAt(std::string_view query, std::chrono::system_clock::time_point now) {
  auto [f, err] = parseFilterPartial(query, now);
  if (err) return std::unexpected(std::move(*err));
  // f names a part of the returned pair, so a plain return would copy it.
  return std::move(f);
}

Result<Filter> ParseFilter(std::string_view query) {
  return ParseFilterAt(query, std::chrono::system_clock::now());
}

Result<uint64_t> ParseSize(std::string_view text) {
  std::string t = base::toLower(base::trimSpace(text));
  // Longer suffixes come first: were "b" tried early, "500mb" would leave "500m", which is not a
  // number. "1.5 KiB" gives 1536, while "1.5kb" gives 1500.
  static constexpr std::pair<sv, double> suffixes[] = {
      {"tib", 1099511627776.0}, {"gib", 1073741824.0}, {"mib", 1048576.0}, {"kib", 1024.0},
      {"tb", 1e12},             {"gb", 1e9},           {"mb", 1e6},        {"kb", 1e3},
      {"t", 1e12},              {"g", 1e9},            {"m", 1e6},         {"k", 1e3},
      {"b", 1.0},
  };
  double factor = 1;
  sv num = t;
  for (const auto& [suffix, f] : suffixes) {
    if (num.ends_with(suffix)) {
      num = base::trimSpace(num.substr(0, num.size() - suffix.size()));
      factor = f;
      break;
    }
  }
  std::optional<double> v = parseNumber(num);
  // 2^64 as a double; any product at or above it does not fit.
  if (!v || *v < 0 || *v * factor >= 18446744073709551616.0)
    return base::failf("invalid size {}; try 500MB or 1GiB", quote(num));
  // The fraction is cut off, so "0.5" gives 0.
  return uint64_t(*v * factor);
}

// Returns nanoseconds. "m" is a month of 30 days and "y" a year of 365.
Result<int64_t> ParseAge(std::string_view text) {
  const std::string t = base::toLower(base::trimSpace(text));
  auto bad = [&] { return base::failf("invalid age {}; try 30d, 6m or 1y", quote(t)); };
  // The unit is the last character; count characters, not bytes.
  size_t runes = 0, lastAt = 0;
  for (size_t i = 0; i < t.size();) {
    lastAt = i;
    base::decodeRune(t, i);
    ++runes;
  }
  if (runes < 2) return bad();
  double days;
  switch (t[lastAt]) {
    case 'd': days = 1; break;
    case 'w': days = 7; break;
    case 'm': days = 30; break;
    case 'y': days = 365; break;
    default: return bad();
  }
  if (lastAt != t.size() - 1) return bad();
  std::optional<double> v = parseNumber(sv(t).substr(0, lastAt));
  if (!v || *v < 0 || *v > 365000) return bad();
  const double n = *v * days * double(nsPerDay);
  // Converting a double of 2^63 or more to int64_t is undefined. 300y is about 9.46e18 ns and
  // takes this branch, which cutoff then reads as a very early instant.
  if (n >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  return int64_t(n);
}

namespace {

bool digits(sv s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Does not check for overflow; layout passes at most four digits.
int toInt(sv s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t localMidnight(int y, int m, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  // Leaves it to mktime to find out whether daylight saving applies on that day.
  tm.tm_isdst = -1;
  return int64_t(std::mktime(&tm));
}

// year, month, day from one layout; sep the separator, wide whether month and
// day must have exactly two digits.
std::optional<std::tuple<int, int, int>> layout(sv s, char sep, bool wide) {
  const size_t a = s.find(sep);
  if (a != 4) return std::nullopt;
  const size_t b = s.find(sep, a + 1);
  if (b == sv::npos) return std::nullopt;
  const sv y = s.substr(0, a), m = s.substr(a + 1, b - a - 1), d = s.substr(b + 1);
  if (!digits(y) || !digits(m) || !digits(d)) return std::nullopt;
  if (wide ? (m.size() != 2 || d.size() != 2) : (m.size() > 2 || d.size() > 2)) return std::nullopt;
  const int yy = toInt(y), mm = toInt(m), dd = toInt(d);
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mm < 1 || mm > 12 || dd < 1) return std::nullopt;
  // mktime would silently turn 2023-02-29 into 1 March, so impossible days are refused here;
  // 2024-02-29 passes.
  if (dd > days[mm - 1] + (mm == 2 && leap(yy) ? 1 : 0)) return std::nullopt;
  return std::tuple{yy, mm, dd};
}

}  // namespace

std::optional<int64_t> parseDate(std::string_view text) {
  auto ymd = layout(text, '-', true);
  if (!ymd) ymd = layout(text, '/', true);
  // Short months and days are accepted with dashes only: 2024-3-1 parses, 2024/3/1 does not.
  if (!ymd) ymd = layout(text, '-', false);
  if (!ymd) return std::nullopt;
  auto [y, m, d] = *ymd;
  return localMidnight(y, m, d);
}

int64_t nextLocalDay(int64_t dayStart) {
  const std::time_t t = std::time_t(dayStart);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Steps the calendar instead of adding 86,400 seconds, since a day with a clock change has 23 or
  // 25 hours. mktime carries a day past the month's end into the next month.
  tm.tm_mday += 1;
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return int64_t(std::mktime(&tm));
}

PathWalker newTermWalker(const Snapshot& snap, const Filter& f) {
  PathWalker w(snap);
  std::vector<std::string> texts;
  bool any = false;
  const size_t n = std::min<size_t>(f.terms.size(), 64);
  for (size_t i = 0; i < n; ++i) {
    const textMatcher& t = f.terms[i];
    const bool tracked = t.path && !t.wildcard && !t.text.empty();
    // Untracked terms still take a slot, so position i here stays the term index that matchStages
    // asks for. Wildcard terms are left to text matching.
    texts.push_back(tracked ? t.text : std::string());
    any = any || tracked;
  }
  if (any) w.trackTerms(std::move(texts));
  return w;
}

}  // namespace ostrel::index
