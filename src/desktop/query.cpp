/*
 * Edits and suggests text in the filter language without evaluating it. A query is cut into terms
 * at blanks outside quotes, each term's field is read from before its colon, and terms are kept or
 * dropped by field and joined again, which is how one kind of filter is swapped while the rest
 * stays. Suggestions work from the last word alone: an exact operator word gives its example
 * values, a shorter one the operators it begins. The preset and extension builders write query
 * text in the same syntax.
 */
#include "desktop/query.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "base/unicode.h"
#include "index/search/categories.h"
#include "index/analysis/summarize.h"

namespace ostrel::desktop {

namespace {

// These names are lower case and without the colon because they are compared with what termField
// returns. The spans handed out by sizeFields, ageFields and kindFields point into these arrays,
// which live as long as the program.
constexpr std::array<std::string_view, 3> kSize{"size", "min", "max"};
constexpr std::array<std::string_view, 6> kAge{"age", "modified", "date", "dm", "after", "before"};
constexpr std::array<std::string_view, 3> kKind{"cat", "category", "ext"};

bool inSet(fieldSet set, std::string_view f) {
  for (std::string_view s : set) {
    if (s == f) return true;
  }
  return false;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// After the last space or tab.
size_t lastWordStart(std::string_view s) {
  const size_t cut = s.find_last_of(" \t");
  return cut == std::string_view::npos ? 0 : cut + 1;
}

}  // namespace

const std::map<std::string, std::vector<operatorHint>, std::less<>>& operatorValueHints() {
  static const auto table = [] {
    // The examples use decimal units whatever the Units setting says.
    std::map<std::string, std::vector<operatorHint>, std::less<>> t = {
        {"age:",
         {{"age:>1y", "not changed for over a year"},
          {"age:>90d", "not changed for 90 days"},
          {"age:<30d", "changed in the last 30 days"},
          {"age:<7d", "changed this week"}}},
        {"size:",
         {{"size:>100MB", "larger than 100 MB"},
          {"size:>1GB", "larger than 1 GB"},
          {"size:<1MB", "smaller than 1 MB"},
          {"size:1GB..4GB", "a range"}}},
        {"type:", {{"type:file", "files only"}, {"type:folder", "folders only"}}},
        {"is:",
         {{"is:cloud", "online-only cloud files"},
          {"is:hardlink", "additional hard-link names"},
          {"is:incomplete", "folders not read completely"}}},
    };
    // Read from the index's category table, so a category added there is offered here without a
    // change.
    std::vector<operatorHint>& cats = t["cat:"];
    for (const index::Category& c : index::Categories()) {
      cats.push_back({"cat:" + std::string(c.Key), std::string(c.Name)});
    }
    return t;
  }();
  return table;
}

std::span<const operatorHint> operatorHints() {
  static const std::vector<operatorHint> hints = {
      {"ext:", "extension, e.g. ext:mp4;mkv"},
      {"size:>", "size, e.g. size:>1GB or size:100MB..1GB"},
      {"age:>", "time since last change, e.g. age:>1y or age:<30d"},
      {"cat:", "kind of file, e.g. cat:videos"},
      {"modified:<", "changed before a date, e.g. modified:<2025-01-01"},
      {"path:", "any folder in the path, e.g. path:Downloads"},
      {"type:file", "files only"},
      {"type:folder", "folders only"},
      {"is:cloud", "online-only cloud files"},
      {"min:", "at least a size, e.g. min:500MB"},
      {"max:", "at most a size, e.g. max:4GB"},
      {"after:", "changed on or after a date"},
      {"before:", "changed on or before a date"},
      {"name:", "names containing a word"},
      {"regex:", "regular expression on the name"},
  };
  return hints;
}

std::vector<operatorHint> operatorSuggestions(std::string_view search) {
  // After a space no word is being typed, so there is nothing to complete.
  if (search.empty() || search.back() == ' ') return {};
  std::string_view word = search.substr(lastWordStart(search));
  const bool negated = word.starts_with('-');
  if (negated) word.remove_prefix(1);
  const std::string lower = base::toLower(word);
  const auto& values = operatorValueHints();
  // The key includes the colon: "size:" returns its values here, while "size" goes on to the
  // prefix search.
  if (auto it = values.find(lower); it != values.end() && !negated) return it->second;
  std::vector<operatorHint> out;
  // A single letter is too little to go on, and a colon, backslash, quote or wildcard means the
  // word is already more than the start of an operator name. "ty" offers both "type:file" and
  // "type:folder".
  if (lower.size() > 1 && lower.find_first_of(":\\\"*?") == std::string::npos) {
    for (const operatorHint& h : operatorHints()) {
      if (h.text.size() > lower.size() && h.text.starts_with(lower)) out.push_back(h);
      if (out.size() == 6) break;
    }
  }
  return out;
}

std::string completeOperator(std::string_view search, std::string_view suggestion) {
  // Everything up to and including the last blank is kept as typed: "cat:videos si" with "size:>"
  // gives "cat:videos size:>".
  return std::string(search.substr(0, lastWordStart(search))) + std::string(suggestion);
}

std::vector<std::string> splitQuery(std::string_view query) {
  std::vector<std::string> out;
  std::string cur;
  // A quote may open in the middle of a term, so name:"a b" is one term; one that is not closed
  // runs to the end of the query.
  bool quoted = false;
  for (char c : query) {
    if (!quoted && (c == ' ' || c == '\t')) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before it is filled again.
      cur.clear();
      continue;
    }
    if (c == '"') quoted = !quoted;
    cur += c;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string termField(std::string_view term) {
  // One leading minus is skipped, so "-size:>1GB" counts as a size term and is collected or
  // replaced with the plain ones.
  if (term.starts_with('-')) term.remove_prefix(1);
  const size_t colon = term.find(':');
  if (colon == std::string_view::npos) return {};
  if (colon == 1 && colon + 1 < term.size() && term[colon + 1] == '\\') return {};  // C:\Users
  return base::toLower(term.substr(0, colon));
}

std::string queryTerms(std::string_view query, fieldSet fields) {
  std::vector<std::string> kept;
  for (std::string& t : splitQuery(query)) {
    // A term without a field gives "", which is in none of the three field sets, so free words are
    // left out here and kept by withTerms.
    if (inSet(fields, termField(t))) kept.push_back(std::move(t));
  }
  return join(kept);
}

std::string withTerms(std::string_view query, fieldSet fields, std::string_view replacement) {
  std::vector<std::string> kept;
  for (std::string& t : splitQuery(query)) {
    if (!inSet(fields, termField(t))) kept.push_back(std::move(t));
  }
  // The replacement goes to the end wherever the old terms stood: "size:>1GB foo" with "min:5MB"
  // becomes "foo min:5MB". A blank one just removes the old terms.
  if (const std::string_view r = base::trimASCIISpace(replacement); !r.empty()) kept.emplace_back(r);
  return join(kept);
}

fieldSet sizeFields() { return kSize; }
fieldSet ageFields() { return kAge; }
fieldSet kindFields() { return kKind; }

std::string itoa(uint64_t n) { return n == 0 ? std::string() : std::to_string(n); }

std::string sizeTerm(std::string_view cmp, uint64_t n, std::string_view unit, std::string_view units) {
  std::string out = "size:" + std::string(cmp) + itoa(n);
  if (units == "Decimal") {
    out += unit;
  } else {
    // The first letter carries the scale: "MB" becomes "MiB", so 100 with ">" gives
    // "size:>100MiB".
    out += unit.substr(0, 1);
    out += "iB";
  }
  return out;
}

std::vector<queryPreset> presets(std::string_view units) {
  // The labels are the same for both unit settings; only the query changes, to "size:>1GB" or
  // "size:>1GiB".
  auto term = [units](std::string_view cmp, uint64_t n, std::string_view unit) {
    return sizeTerm(cmp, n, unit, units);
  };
  return {
      {"Files Over 100 MB", term(">", 100, "MB") + " type:file"},
      {"Files Over 1 GB", term(">", 1, "GB") + " type:file"},
      {"Files Over 10 GB", term(">", 10, "GB") + " type:file"},
      {"Large Files Not Modified in a Year", "age:>1y " + term(">", 500, "MB") + " type:file"},
      {"Old Downloads", "path:Downloads age:>90d type:file"},
      {"Recently Modified (7 Days)", "age:<7d type:file"},
      {"Large Archives", "cat:archives " + term(">", 100, "MB")},
      {"Installers and Disk Images", "cat:installers;diskimages"},
      {"Videos", "cat:videos"},
      {"Logs and Temporary Files", "cat:temporary"},
      {"Online-Only (Cloud) Files", "is:cloud"},
  };
}

std::string extensionTerm(std::string_view ext) {
  if (ext == index::noExtension || ext.empty() || ext == ".") return "ext:none";
  // Only one dot is removed: "..x" leaves ".x", which then fails the test for a plain value.
  std::string_view bare = ext.substr(ext.starts_with('.') ? 1 : 0);
  // ext: splits its value at ";", "," and "|", drops leading dots and stars,
  // reads "none" as no extension, and the query splits at blanks; quotes
  // cannot hold a quote. Anything of that kind goes through an exact,
  // case-insensitive name expression instead.
  bool plain = bare != "none" && !bare.starts_with('*') && !bare.starts_with('.');
  for (size_t i = 0; plain && i < bare.size();) {
    // decodeRune moves i past the character it read, so these loops have no increment of their
    // own.
    const char32_t r = base::decodeRune(bare, i);
    if (r == ';' || r == ',' || r == '|' || r == '"' || base::isSpace(r)) plain = false;
  }
  if (plain) return "ext:" + std::string(bare);
  // The escaped dot and the closing "$" tie the match to the end of the name: ".a b" gives
  // "regex:\.a\x{20}b$".
  std::string re = "regex:\\.";
  for (size_t i = 0; i < bare.size();) {
    const size_t at = i;
    const char32_t r = base::decodeRune(bare, i);
    // Written raw, a blank would end the term in splitQuery and a quote would open a quoted
    // stretch, so both become hex escapes. The buffer has room for the longest one, "\x{10FFFF}".
    if (r == '"' || base::isSpace(r) || r < 0x20) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\x{%X}", unsigned(r));
      re += buf;
    } else if (r < 0x80 && !std::isalnum(int(r)) && r != '_') {
      re += '\\';
      re += char(r);
    } else {
      // The original bytes are copied rather than encoded again from r.
      re.append(bare.substr(at, i - at));
    }
  }
  re += '$';
  return re;
}

}  // namespace ostrel::desktop
