/*
 * Narrows a snapshot by an include query and exclusion patterns, and finds or detaches the NTFS
 * metadata under the root. Both halves of the filter are first turned into bit sets indexed by ID,
 * so that the tests run for each node are mostly one lookup. Folders get no bits in the exclusion
 * set and are matched by a separate test during the copy. The metadata functions are independent
 * of the filter, and one of them changes the snapshot in place.
 */
#include "desktop/filter.h"


#include "base/cpu.h"
#include "base/unicode.h"
#include "base/parallel.h"
#include "index/search/parallelfilter.h"
#include "index/search/search.h"

namespace ostrel::desktop {

using index::ID;
using index::Snapshot;
using base::trimASCIISpace;

namespace {

// There is no range check: id must be below the node count the set was sized for.
bool bit(const std::vector<uint64_t>& set, ID id) { return (set[id / 64] >> (id % 64)) & 1; }

}  // namespace

bool analysisFilter::active() const { return !trimASCIISpace(Include).empty() || !trimASCIISpace(Exclude).empty(); }

std::string analysisFilter::summary() const {
  std::string out;
  if (const std::string_view in = trimASCIISpace(Include); !in.empty()) out = "showing " + std::string(in);
  if (const std::string_view ex = trimASCIISpace(Exclude); !ex.empty()) {
    out += (out.empty() ? "hiding " : "; hiding ") + std::string(ex);
  }
  return out;
}

// Parses Include first, so a bad query fails before any scan of the nodes. The lambdas below hold
// references to locals of this call, so they must not be kept beyond it.
base::Result<index::FilteredCopy> analysisFilter::apply(const Snapshot& s, const base::Cancel& cancel) const {
  auto parsed = index::ParseFilter(Include);
  if (!parsed) return std::unexpected(parsed.error());
  index::Filter f = std::move(*parsed);
  if (f.Kind == index::KindAny) f.Kind = index::KindFiles;  // Include always picks files
  const std::vector<std::string> patterns = splitPatterns(Exclude);
  const scan::Exclusions ex = scan::NewExclusions(patterns);
  const bool include = !trimASCIISpace(Include).empty();
  std::vector<uint64_t> found, excluded;
  // A blank Include leaves found empty; keepFile then tests include first and never reads it.
  if (include && !s.Nodes.empty()) {
    auto ids = index::Search(s, cancel, 0, f);
    if (!ids) return std::unexpected(ids.error());
    found.assign((s.Nodes.size() + 63) / 64, 0);
    // ID 130 sets bit 2 of word 2, the same place bit() reads.
    for (ID id : *ids) found[id / 64] |= uint64_t(1) << (id % 64);
  }
  const bool excluding = !ex.Empty();
  if (excluding) {
    auto bits = excludedFiles(cancel, s, ex);
    if (!bits) return std::unexpected(bits.error());
    excluded = std::move(*bits);
  }
  index::NodeTest keepFile = [&](ID id) {
    // Exclusion is tested first and wins: a file that both Include and Exclude match is dropped.
    if (excluding && bit(excluded, id)) return false;
    return !include || bit(found, id);
  };
  index::NodeTest hideFolder;
  if (excluding) {
    // Building a full path for each folder is costly, so it is done only when a pattern needs one.
    const bool paths = ex.NeedsPaths();
    hideFolder = [&s, &ex, paths](ID id) {
      return ex.Match(s.NameView(id), paths ? s.Path(id) : std::string(), true);
    };
  }
  // An include query turns the last argument on even when Isolate is false.
  return index::FilteredParallel(s, cancel, keepFile, hideFolder, Isolate || include);
}

std::vector<std::string> splitPatterns(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The loop runs one step past the end so that the last part is taken without a closing
  // separator. "a; ;b" gives "a" and "b"; the empty part between CR and LF is dropped the same
  // way.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ';' || text[i] == '\r' || text[i] == '\n') {
      const std::string_view item = trimASCIISpace(text.substr(start, i - start));
      if (!item.empty()) out.emplace_back(item);
      start = i + 1;
    }
  }
  return out;
}

base::Result<std::vector<uint64_t>> excludedFiles(const base::Cancel& cancel, const Snapshot& s,
                                                  const scan::Exclusions& ex) {
  const size_t n = s.Nodes.size();
  const size_t words = (n + 63) / 64;
  std::vector<uint64_t> set(words, 0);
  // One worker for each 65536 nodes, at least one and at most one per processor: 200000 nodes on
  // 16 processors use 3.
  const size_t workers = std::min<size_t>(size_t(base::processors()), std::max<size_t>(1, (n + 63) / 65536));
  // Each worker owns its words, so the set needs no lock.
  auto part = [&](size_t from, size_t to) {
    for (size_t w = from; w < to; ++w) {
      // Checked every 64 words, which is 4096 IDs. Returning early leaves the set incomplete, so
      // the test after the join must turn that into an error.
      if (w % 64 == 0 && cancel.cancelled()) return;
      uint64_t bits = 0;
      // The last word may cover fewer than 64 nodes; its spare bits stay 0.
      const size_t end = std::min(n, (w + 1) * 64);
      for (size_t id = w * 64; id < end; ++id) {
        // Folders never get a bit here; apply decides them through hideFolder.
        if (s.Nodes[id].IsDir()) continue;
        if (ex.Match(s.NameView(ID(id)), {}, false)) bits |= uint64_t(1) << (id % 64);
      }
      // Collecting the word in a local and storing it once keeps workers from writing to shared
      // memory for every match.
      set[w] = bits;
    }
  };
  base::forkJoinRanges(words, workers, [&](size_t, size_t from, size_t to) { part(from, to); });
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  return set;
}

std::vector<ID> metadataEntries(const Snapshot& s) {
  std::vector<ID> out;
  if (s.Nodes.empty() || (s.Engine.find("MFT") == std::string::npos && s.Unresolved == 0)) return out;
  size_t steps = 0;  // a looping list ends after as many steps as there are nodes
  // The list is walked by sibling links taken from the data, so both the end mark and the range
  // are checked before a node is read.
  for (ID c = s.Nodes[0].FirstChild; c != index::NoID && c < s.Nodes.size() && steps < s.Nodes.size();
       c = s.Nodes[c].NextSibling, ++steps) {
    if (s.IsMetadata(c)) out.push_back(c);
  }
  return out;
}

std::vector<ID> hideMetadata(Snapshot& s, bool hide) {
  // The IDs are gathered before Remove detaches the nodes, since the walk follows the root's child
  // links. They are returned whether or not hide is set.
  std::vector<ID> ids = metadataEntries(s);
  if (hide && !ids.empty()) s.Remove(ids);
  return ids;
}

}  // namespace ostrel::desktop
