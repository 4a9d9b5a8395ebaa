// libFuzzer target over the filter language. The input is a query; whatever
// parses is matched against a few nodes and searched over a small snapshot.
// Each term's fast shape must agree with the general glob, and the fast
// substring test with lower-casing the whole text.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "index/fold.h"
#include "index/search/query.h"
#include "index/search/search.h"

namespace {

using namespace ostrel::index;

const Snapshot& tree() {
  static const Snapshot s = [] {
    Snapshot s = New("C:\\Data");
    const ID users = *s.Add(0, "Users", 0, 0, 1700000000, FlagDir);
    const ID ana = *s.Add(users, "\xC3\x84na", 0, 0, 1700000000, FlagDir);
    (void)*s.Add(ana, "IMG_0042.JPG", 2'000'000, 2'002'944, 1600000000, 0);
    (void)*s.Add(ana, "bad\xFF.log", 10, 4096, 0, FlagCloud);
    (void)*s.Add(users, "\xE2\x84\xAA.tar.gz", 0, 0, 1, FlagHardLink);
    (void)*s.Add(0, "$Extend", 0, 0, 1, FlagDir | FlagUnresolved);
    s.Finalize();
    return s;
  }();
  return s;
}

constexpr std::string_view texts[] = {
    "", "a", "IMG_0042.JPG", "C:\\Users\\\xC3\x84na\\bad\xFF.log", "\xE2\x84\xAA\xC8\xBA", "x.tar.gz", "*?",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1749988800));
  ostrel::base::Result<Filter> f = ParseFilterAt(query, now);
  if (!f) {
    if (f.error().message().empty()) __builtin_trap();
    return 0;
  }
  for (const textMatcher& t : f->terms) {
    for (std::string_view s : texts) {
      const bool general = t.wildcard ? wildcardFold(t.text, s) : containsFold(s, t.text);
      if (t.match(s) != general) __builtin_trap();
      if (!t.wildcard && containsFold(s, t.text) != (ostrel::base::toLower(s).find(t.text) != std::string::npos))
        __builtin_trap();
    }
  }
  const Snapshot& s = tree();
  for (ID id = 0; id < s.Nodes.size(); ++id) {
    std::string path;
    auto src = [&]() -> std::string_view {
      path = s.Path(id);
      return path;
    };
    (void)f->MatchNode(s.NameView(id), s.Nodes[id], PathSource(src), id % 2 == 0);
  }
  ostrel::base::Result<SearchResult> r = SearchResults(s, {}, 0, *f, false);
  if (!r) __builtin_trap();
  for (ID id : r->IDs) {
    if (id == 0 || id >= s.Nodes.size()) __builtin_trap();
  }
  return 0;
}
