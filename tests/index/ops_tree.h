#pragma once
// Small trees written as lists of paths, and a rendering of what is reachable,
// for the tests of filtering, grafting and per-type totals.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "index/snapshot.h"

namespace ostrel::index::testing {

// Reverses every child list, so that children appear in the order they were added.
inline void addOrder(Snapshot& s) {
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
}

struct Entry {
  std::string path;  // relative, "/"-separated; a trailing "/" makes a folder
  uint64_t size = 0;
};

struct Tree {
  Snapshot s;
  std::map<std::string, ID> ids;  // path without trailing "/" -> ID
  ID operator[](const std::string& p) const { return ids.at(p); }
};

// Builds root/entries in order (parents first), child lists in that order, totals computed.
inline Tree makeTree(const std::vector<Entry>& entries, std::string_view root = "/r") {
  Tree t{New(root), {}};
  t.ids[""] = 0;
  for (const Entry& e : entries) {
    std::string p = e.path;
    const bool dir = !p.empty() && p.back() == '/';
    if (dir) p.pop_back();
    const size_t slash = p.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : p.substr(0, slash);
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    t.ids[p] = *t.s.Add(t.ids.at(parent), name, e.size, e.size, 0, dir ? FlagDir : 0);
  }
  addOrder(t.s);
  t.s.Finalize();
  return t;
}

// The reachable tree: files as name:size, folders as name{size,files,dirs}[children].
inline void renderInto(std::string& out, const Snapshot& s, ID id) {
  const Node& n = s.Nodes[id];
  out.append(id == 0 ? std::string_view("/") : s.NameView(id));
  if (!n.IsDir() && n.FirstChild == NoID) {
    out.append(fmt::format(":{}", n.Size));
    return;
  }
  out.append(fmt::format("{{{},{},{}}}[", n.Size, n.Files, n.Dirs));
  for (ID c = n.FirstChild; c != NoID; c = s.Nodes[c].NextSibling) {
    if (c != n.FirstChild) out.push_back(' ');
    renderInto(out, s, c);
  }
  out.push_back(']');
}

inline std::string render(const Snapshot& s) {
  std::string out;
  renderInto(out, s, 0);
  return out;
}

// Names of the flagged-removed entries, in ID order.
inline std::string removedNames(const Snapshot& s) {
  std::string out;
  for (ID i = 0; i < s.Nodes.size(); ++i) {
    if (!(s.Nodes[i].Flags & FlagRemoved)) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(s.NameView(i));
  }
  return out;
}

inline bool sameNodes(const Snapshot& a, const Snapshot& b) {
  return a.Nodes.size() == b.Nodes.size() &&
         std::memcmp(a.Nodes.data(), b.Nodes.data(), a.Nodes.size() * sizeof(Node)) == 0;
}

}  // namespace ostrel::index::testing
