#pragma once
// Snapshots for the treemap tests: small trees built entry by entry, random
// trees, and the same tree with its IDs renumbered or its child lists shuffled.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../index/ops_tree.h"
#include "index/snapshot.h"

namespace ostrel::treemap::testing {

using index::FlagDir;
using index::ID;
using index::NoID;
using index::Node;
using index::Snapshot;

// Entries are added parents first; finish() gives folders the totals of their
// subtrees and leaves every child list in the order the children were added,
// or in the opposite order.
struct Tree {
  Snapshot s = index::New("/r");

  ID dir(ID parent, std::string_view name) { return *s.Add(parent, name, 0, 0, 0, FlagDir); }
  ID file(ID parent, std::string_view name, uint64_t size) { return file(parent, name, size, size); }
  ID file(ID parent, std::string_view name, uint64_t size, uint64_t allocated) {
    return *s.Add(parent, name, size, allocated, 0, 0);
  }

  Snapshot& finish(bool inAddOrder = true) {
    // Add links each child at the front of its parent's list.
    if (inAddOrder) index::testing::addOrder(s);
    for (size_t i = s.Nodes.size(); i-- > 1;) {
      Node& p = s.Nodes[s.Nodes[i].Parent];
      p.Size += s.Nodes[i].Size;
      p.Allocated += s.Nodes[i].Allocated;
    }
    return s;
  }
};

struct RandomShape {
  size_t entries = 2000;
  // One folder in this many entries.
  int folderEvery = 6;
  // File sizes are drawn from this many distinct values (0 included), so that ties are common.
  uint64_t sizeValues = 50;
  // With it, folders pile up on few parents, so some hold far more than 96 children.
  bool crowded = false;
};

inline Snapshot randomTree(uint64_t seed, const RandomShape& shape) {
  std::mt19937_64 rng(seed);
  Tree t;
  std::vector<ID> dirs = {0};
  while (t.s.Nodes.size() < shape.entries) {
    const size_t pick = shape.crowded && rng() % 2 ? rng() % std::min<size_t>(dirs.size(), 3) : rng() % dirs.size();
    const ID parent = dirs[pick];
    if (rng() % uint64_t(shape.folderEvery) == 0) {
      dirs.push_back(t.dir(parent, "d"));
    } else {
      const uint64_t size = shape.sizeValues == 0 ? rng() >> 24 : rng() % shape.sizeValues;
      t.file(parent, "f", size, rng() % 3 == 0 ? size / 2 : size);
    }
  }
  return std::move(t.finish());
}

// The same tree with the IDs mapped through map (map[0] must be 0) and every
// child list in a random order.
inline Snapshot renumbered(const Snapshot& s, const std::vector<ID>& map, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Snapshot out;
  out.Root = s.Root;
  out.Engine = s.Engine;
  out.Names = s.Names;
  out.Nodes.resize(s.Nodes.size());
  auto to = [&](ID id) { return id == NoID ? NoID : map[id]; };
  for (ID id = 0; id < s.Nodes.size(); ++id) {
    Node n = s.Nodes[id];
    n.Parent = to(n.Parent);
    n.FirstChild = NoID;
    n.NextSibling = NoID;
    out.Nodes[map[id]] = n;
  }
  for (ID id = 0; id < s.Nodes.size(); ++id) {
    std::vector<ID> kids = s.Children(id);
    std::shuffle(kids.begin(), kids.end(), rng);
    ID next = NoID;
    for (size_t k = kids.size(); k-- > 0;) {
      out.Nodes[map[kids[k]]].NextSibling = next;
      next = map[kids[k]];
    }
    out.Nodes[map[id]].FirstChild = next;
  }
  return out;
}

inline std::vector<ID> identity(size_t n) {
  std::vector<ID> map(n);
  std::iota(map.begin(), map.end(), ID(0));
  return map;
}

// A random renumbering that keeps the root at 0.
inline std::vector<ID> permutation(size_t n, uint64_t seed) {
  std::vector<ID> map = identity(n);
  std::mt19937_64 rng(seed);
  std::shuffle(map.begin() + 1, map.end(), rng);
  return map;
}

}  // namespace ostrel::treemap::testing
