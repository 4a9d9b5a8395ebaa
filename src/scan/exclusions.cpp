/*
 * Sorts exclusion patterns into folder paths, plain words compared without regard to case, and
 * queries for the filter engine, then tests entries against them. NewExclusions sorts each pattern
 * once. Match tries the words first, then the queries, and the paths for folders only; apply runs
 * it over a finished snapshot through Prune.
 */
#include "scan/exclusions.h"

#include <algorithm>

#include "base/unicode.h"
#include "index/path.h"

namespace ostrel::scan {

namespace {

bool wordByte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool isWord(std::string_view s) noexcept {
  for (char c : s) {
    if (!wordByte(c)) return false;
  }
  return true;
}

constexpr std::string_view regexMeta = "\\.+*?()|[]{}^$";

}  // namespace

// For example, *.tmp becomes name:"*.tmp", and My Files (old) becomes regex:"^My Files \(old\)$",
// anchored so that it has to match the whole name.
std::string exclusionQuery(std::string_view pattern) {
  std::string q;
  if (pattern.find_first_of("*?") != pattern.npos) {
    q = "name:\"";
    for (char c : pattern) {
      if (c != '"') q.push_back(c);
    }
    q.push_back('"');
    return q;
  }
  q = "regex:\"^";
  for (char c : pattern) {
    if (c == '"') {
      // A bare quote would end the quoted value and let the rest of the
      // pattern read as further query terms.
      q.append("\\x22");
      continue;
    }
    if (regexMeta.find(c) != regexMeta.npos) q.push_back('\\');
    q.push_back(c);
  }
  q.append("$\"");
  return q;
}

Exclusions NewExclusions(std::span<const std::string> patterns) {
  using index::PathStyle;
  Exclusions ex;
  for (const std::string& raw : patterns) {
    std::string_view p = base::trimSpace(raw);
    if (p.empty()) continue;
    // Kept before sorting, so even a pattern that ends up excluding nothing is listed and makes
    // Empty() false.
    ex.raw_.emplace_back(p);
    if (p.find_first_of("\\/") != p.npos) {
      // Windows-style patterns match Windows-style snapshots; the rest use "/".
      const PathStyle style = index::styleOf(p);
      std::string clean = index::cleanPath(style, p);
      if (style == PathStyle::Windows) {
        while (!clean.empty() && clean.back() == '\\') clean.pop_back();
      }
      ex.paths_.push_back(style == PathStyle::Windows ? base::toLower(clean) : std::move(clean));
      continue;
    }
    if (isWord(p)) {
      ex.words_.emplace_back(p);
      continue;
    }
    // A query that does not parse (an escaped literal past the expression
    // limit) excludes nothing; its pattern stays in the raw list.
    base::Result<index::Filter> f = index::ParseFilter(exclusionQuery(p));
    if (f) ex.names_.push_back(std::move(*f));
  }
  return ex;
}

// Expects an ASCII word, as isWord ensures. A longer name can then match only through characters
// beyond ASCII, such as the three-byte Kelvin sign that folds to k; a shorter one can't match.
bool equalFoldWord(std::string_view name, std::string_view word) {
  if (name.size() < word.size()) return false;
  if (name.size() > word.size()) {
    bool wide = false;
    for (char c : name) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        wide = true;
        break;
      }
    }
    return wide && base::foldCase(name) == base::foldCase(word);
  }
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(name[i]), b = static_cast<unsigned char>(word[i]);
    if (a == b) continue;
    if ((a | 0x20) != (b | 0x20)) return false;
    // Setting bit 0x20 also joins pairs that aren't letters, such as '_' (0x5F) and DEL (0x7F), so
    // the match counts only from a to z.
    const unsigned char l = a | 0x20;
    if (l < 'a' || l > 'z') return false;
  }
  return true;
}

bool Exclusions::Match(std::string_view name, std::string_view path, bool folder) const {
  for (const std::string& w : words_) {
    if (equalFoldWord(name, w)) return true;
  }
  // The queries look at names alone, so one blank node and no path serve for all of them.
  const index::Node none{};
  for (const index::Filter& f : names_) {
    if (f.MatchNode(name, none, {}, false)) return true;
  }
  if (!folder || paths_.empty()) return false;
  // A folder path names one folder: byte-exact under POSIX style, where "Keep" and "keep" are two.
  std::string lower;
  for (const std::string& p : paths_) {
    if (index::styleOf(p) != index::PathStyle::Windows) {
      if (path == p) return true;
      continue;
    }
    if (lower.empty()) lower = base::toLower(path);
    if (lower == p) return true;
  }
  return false;
}

base::Status apply(const Exclusions& ex, const base::Cancel& cancel, index::Snapshot& s) {
  if (ex.Empty()) return {};
  const bool paths = ex.NeedsPaths();
  base::Result<uint64_t> removed = s.Prune(cancel, [&](index::ID id) {
    const index::Node& n = s.Nodes[id];
    const bool folder = n.IsDir();
    // Building a path costs work for each folder, so it is skipped when no pattern needs one;
    // Match doesn't compare paths for files.
    const std::string path = folder && paths ? s.Path(id) : std::string();
    return ex.Match(s.NameView(id), path, folder);
  });
  if (!removed) return std::unexpected(std::move(removed.error()));
  s.Excluded += *removed;
  return {};
}

}  // namespace ostrel::scan
