#pragma once
// Random trees described as entry lists, so that a second scan can be made
// from the same list with a few changes.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "index/snapshot.h"

namespace ostrel::index::testing {

struct RandomEntry {
  int parent = -1;  // index into the list; -1 for the root
  std::string name;
  bool dir = false;
  uint64_t size = 0;
  uint32_t modified = 0;
  uint16_t flags = 0;
  bool gone = false;  // left out of the build, with all it holds
};

inline std::string randomName(std::mt19937_64& rng, bool dir) {
  static const char* stems[] = {"a", "B", "data", "Data", "ñame", "Ñame", "x", "IMG_0001", "report", "Report"};
  static const char* exts[] = {"", ".txt", ".TXT", ".log", ".jpg", ".Jpg", ".tar.gz", ".", ".ÄÖ"};
  std::string n = stems[rng() % std::size(stems)];
  n += std::to_string(rng() % 50);
  if (!dir) n += exts[rng() % std::size(exts)];
  return n;
}

// count entries below the root; sizes repeat often, so ties are common.
inline std::vector<RandomEntry> randomEntries(uint64_t seed, size_t count) {
  std::mt19937_64 rng(seed);
  std::vector<RandomEntry> out;
  std::vector<int> folders{-1};
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    RandomEntry e;
    e.parent = folders[rng() % folders.size()];
    e.dir = rng() % 8 == 0;
    e.name = randomName(rng, e.dir);
    if (!e.dir) {
      e.size = (rng() % 4 == 0) ? 0 : (uint64_t(1) << (rng() % 24)) * (rng() % 3 + 1);
      e.modified = rng() % 10 == 0 ? 0 : uint32_t(1'500'000'000 + rng() % 300'000'000);
      if (rng() % 50 == 0) e.flags |= FlagCloud;
    }
    if (e.dir) folders.push_back(int(out.size()));
    out.push_back(std::move(e));
  }
  return out;
}

// Children in list order; folder totals computed.
inline Snapshot buildEntries(const std::vector<RandomEntry>& entries, std::string_view root = "/r") {
  Snapshot s = New(root);
  std::vector<ID> ids(entries.size(), NoID);
  for (size_t i = 0; i < entries.size(); ++i) {
    const RandomEntry& e = entries[i];
    const ID parent = e.parent < 0 ? 0 : ids[size_t(e.parent)];
    if (e.gone || parent == NoID) continue;
    ids[i] = *s.Add(parent, e.name, e.size, e.size + (e.size % 4096 ? 4096 - e.size % 4096 : 0), e.modified,
                    uint16_t(e.flags | (e.dir ? FlagDir : 0)));
  }
  // Add links at the front: reverse every list so siblings keep list order.
  for (Node& n : s.Nodes) {
    ID prev = NoID;
    for (ID c = n.FirstChild; c != NoID;) {
      const ID next = s.Nodes[c].NextSibling;
      s.Nodes[c].NextSibling = prev;
      prev = c;
      c = next;
    }
    n.FirstChild = prev;
  }
  s.Finalize();
  return s;
}

}  // namespace ostrel::index::testing
