#pragma once
// The one-line filter language: parsing a query into a Filter, and testing
// single nodes against it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "index/path.h"
#include "index/snapshot.h"

namespace re2 {
class RE2;
}

namespace ostrel::index {

class PathWalker;

enum Kind : uint8_t { KindAny = 0, KindFiles = 1, KindFolders = 2 };

enum : uint8_t { shapeGlob = 0, shapePrefix = 1, shapeSuffix = 2, shapeContains = 3 };

struct textMatcher {
  std::string text;  // lower-cased pattern; a full-path term uses the snapshot's separator
  bool wildcard = false;
  bool path = false;  // tested against the full path instead of the name
  bool negate = false;
  uint8_t shape = shapeGlob;
  std::string literal;  // for the prefix, suffix and contains shapes
  std::string typed;    // a full-path term as typed, lower-cased, before separators were unified

  // Whether the pattern matches the text, before negation.
  bool match(std::string_view s) const;
};

textMatcher newMatcher(std::string_view pattern, bool negate);

struct svHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using ExtensionSet = std::unordered_set<std::string, svHash, std::equal_to<>>;

// Returns the full path of the node being tested; called at most once per node.
class PathSource {
 public:
  PathSource() = default;
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, PathSource>)
  PathSource(F& f) noexcept  // NOLINT: binds a callable that outlives the call
      : obj_(&f), call_([](void* o) -> std::string_view { return (*static_cast<F*>(o))(); }) {}
  explicit operator bool() const noexcept { return call_ != nullptr; }
  std::string_view operator()() const { return call_(obj_); }

 private:
  void* obj_ = nullptr;
  std::string_view (*call_)(void*) = nullptr;
};

// A parsed query. Copied freely; shared read-only by search workers.
struct Filter {
  ::ostrel::index::Kind Kind = KindAny;
  std::vector<textMatcher> terms;  // name and full-path terms, in query order
  std::vector<textMatcher> paths;  // path-component terms
  std::vector<std::string> extensions;
  uint64_t minimum = 0, maximum = 0;
  bool hasMinimum = false, hasMaximum = false;
  int64_t after = 0, before = 0;
  bool hasAfter = false, hasBefore = false;
  std::shared_ptr<const re2::RE2> regex;  // matching is thread-safe, so copies share it
  bool hasPathTerms = false;
  bool needsAncestors = false;
  std::optional<ExtensionSet> categories;
  bool otherCategory = false;
  uint16_t flags = 0;
  uint16_t noFlags = 0;
  bool kinds = false;

  bool Empty() const noexcept;
  bool NeedsPath() const noexcept { return hasPathTerms; }
  bool AncestorTerms() const noexcept { return needsAncestors; }

  // The filter with its full-path terms in the separator of the style: "\"
  // for Windows paths (either separator typed), the typed text for POSIX
  // paths, where "\" is an ordinary name byte.
  Filter ForStyle(PathStyle style) const;

  // Name-and-record test without a tree (the scanner's exclusions).
  bool MatchNode(std::string_view name, const Node& n, PathSource path, bool ancestor) const;
  // Every stage but flags and categories; walker may be null.
  bool matchStages(std::string_view name, const Node& n, PathSource path, PathWalker* walker, bool ancestor) const;
  bool matchKinds(std::string_view name, const Node& n) const;
  bool matchCategory(std::string_view ext) const;
  bool MatchPathComponent(std::string_view name) const;

 private:
  bool matchExtension(std::string_view name, const Node& n) const;
};

// A walker that tracks the filter's plain full-path terms among its first 64.
PathWalker newTermWalker(const Snapshot& snap, const Filter& f);

Result<Filter> ParseFilter(std::string_view query);
// now is the reference point of ages.
Result<Filter> ParseFilterAt(std::string_view query, std::chrono::system_clock::time_point now);
// Parses like ParseFilterAt and also gives back what the tokens before an error produced.
std::pair<Filter, std::optional<Error>> parseFilterPartial(std::string_view query,
                                                           std::chrono::system_clock::time_point now);

Result<uint64_t> ParseSize(std::string_view text);
// A length of time in nanoseconds.
Result<int64_t> ParseAge(std::string_view text);

// Start of the local day a date text names (Unix seconds); "" when invalid.
std::optional<int64_t> parseDate(std::string_view text);
// Start of the local day after the day that starts at dayStart.
int64_t nextLocalDay(int64_t dayStart);

}  // namespace ostrel::index
