#pragma once
// Exclusion patterns: folder paths, whole names, and name queries of the
// filter language. An excluded entry is left out with everything below it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "index/search/query.h"
#include "index/snapshot.h"

namespace ostrel::scan {

class Exclusions {
 public:
  bool Empty() const noexcept { return raw_.empty(); }
  bool NeedsPaths() const noexcept { return !paths_.empty(); }
  // Every trimmed, non-empty pattern in input order.
  const std::vector<std::string>& Patterns() const noexcept { return raw_; }
  // name: the entry's own name; path: its full path, or empty.
  bool Match(std::string_view name, std::string_view path, bool folder) const;

 private:
  friend Exclusions NewExclusions(std::span<const std::string> patterns);
  std::vector<std::string> paths_;  // cleaned; Windows-style ones in lower case
  std::vector<std::string> words_;
  std::vector<index::Filter> names_;  // wildcard and literal name queries
  std::vector<std::string> raw_;
};

Exclusions NewExclusions(std::span<const std::string> patterns);

// The query a wildcard pattern (with '*' or '?') or any other non-word,
// non-path pattern stands for.
std::string exclusionQuery(std::string_view pattern);

// Whole-name equality ignoring letter case, ASCII fast, Unicode folding otherwise.
bool equalFoldWord(std::string_view name, std::string_view word);

// Removes the matching entries of a finished snapshot and counts them in
// Excluded. Fails only when cancelled, and then removes nothing.
base::Status apply(const Exclusions& ex, const base::Cancel& cancel, index::Snapshot& s);

}  // namespace ostrel::scan
