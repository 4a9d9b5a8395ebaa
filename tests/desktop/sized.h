#pragma once
// Snapshots with chosen sizes, built from slash-separated paths.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/snapshot.h"

namespace ostrel::desktop::testsupport {

struct sizedTree {
  std::shared_ptr<index::Snapshot> snap;
  std::map<std::string, index::ID> at;
  index::ID operator[](const std::string& path) const { return at.at(path); }
};

// Entries as {path, size}; a path ending in "/" is a folder (its size is
// ignored). Parents come first. Allocated sizes are the size rounded up to 4 KiB.
inline sizedTree sizedScan(const std::vector<std::pair<std::string, uint64_t>>& entries, std::string_view root = "/r") {
  sizedTree t{std::make_shared<index::Snapshot>(index::New(root)), {}};
  t.snap->Engine = "Directory scan";
  t.at[""] = 0;
  for (const auto& [p, size] : entries) {
    const bool dir = p.ends_with('/');
    const std::string path = dir ? p.substr(0, p.size() - 1) : p;
    const size_t cut = path.rfind('/');
    const std::string parent = cut == std::string::npos ? "" : path.substr(0, cut);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const uint64_t bytes = dir ? 0 : size;
    t.at[path] = *t.snap->Add(t.at.at(parent), name, bytes, (bytes + 4095) / 4096 * 4096, 0,
                              dir ? index::FlagDir : 0);
  }
  t.snap->Finalize();
  return t;
}

}  // namespace ostrel::desktop::testsupport
