#pragma once
// Small snapshots for the desktop tests, built from slash-separated paths.

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "index/snapshot.h"

namespace ostrel::desktop::testsupport {

// Entries by their path below the root ("" is the root itself); a path that
// ends in "/" is a folder. Parents must come before their children.
struct builtTree {
  index::Snapshot snap;
  std::map<std::string, index::ID> at;
  index::ID operator[](const std::string& path) const { return at.at(path); }
};

inline builtTree buildTree(std::string_view root, const std::vector<std::string>& paths, uint16_t extraFlags = 0,
                           std::string_view engine = "Directory scan") {
  builtTree t{index::New(root), {}};
  t.snap.Engine = std::string(engine);
  t.at[""] = 0;
  for (const std::string& p : paths) {
    const bool dir = p.ends_with('/');
    const std::string path = dir ? p.substr(0, p.size() - 1) : p;
    const size_t cut = path.rfind('/');
    const std::string parent = cut == std::string::npos ? "" : path.substr(0, cut);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const uint64_t size = dir ? 0 : 1000 + path.size();
    t.at[path] = *t.snap.Add(t.at.at(parent), name, size, size * 2, 0, uint16_t((dir ? index::FlagDir : 0) | extraFlags));
  }
  t.snap.Finalize();
  return t;
}

// A random tree of n entries below a folder root, folders about one in five.
inline index::Snapshot randomTree(std::mt19937& rng, std::string_view root, size_t n,
                                  const std::vector<std::string>& names = {}) {
  index::Snapshot s = index::New(root);
  std::vector<index::ID> folders{0};
  for (size_t i = 0; i < n; ++i) {
    const index::ID parent = folders[rng() % folders.size()];
    const bool dir = rng() % 5 == 0;
    const std::string name = names.empty() ? "e" + std::to_string(i) : names[rng() % names.size()];
    const uint64_t size = dir ? 0 : rng() % 100000;
    const index::ID id = *s.Add(parent, name, size, size + 4096, 0, dir ? index::FlagDir : 0);
    if (dir) folders.push_back(id);
  }
  s.Finalize();
  return s;
}

}  // namespace ostrel::desktop::testsupport
