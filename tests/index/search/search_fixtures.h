#pragma once
// Random snapshots with realistic names for the search tests.

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "index/snapshot.h"

namespace ostrel::index::testing {

inline constexpr std::string_view folderNames[] = {
    "Users", "ana", "Downloads", "node_modules", "src", "abc", "Photos", "2024", "\xC3\x84rger", "cache",
    "$Extend", "Temp", "x\\y", "."};
inline constexpr std::string_view fileNames[] = {
    "def.txt", "IMG_0042.JPG", "report.pdf", "a.tar.gz", "notes", "Readme.MD", "c\xE2\x84\xAA.log",
    "app.log", "backup.TMP.old", "video.mkv", "bad\xFF.txt", "cd.txt", "s.b", ".gitignore"};

// A tree of count nodes below root: folders and files attached to random
// folders, with sizes, times and a few flags.
inline Snapshot randomSnapshot(std::mt19937& rng, std::string_view root, size_t count,
                               std::string_view engine = "walk") {
  Snapshot s = New(root);
  s.Engine = std::string(engine);
  std::vector<ID> folders{0};
  std::uniform_int_distribution<int> pct(0, 99);
  std::uniform_int_distribution<uint64_t> size(0, 5'000'000);
  std::uniform_int_distribution<uint32_t> when(0, 1'800'000'000);
  while (s.Nodes.size() < count) {
    // Prefer recent folders, so that the tree is deep as well as wide.
    std::uniform_int_distribution<size_t> pick(folders.size() > 1024 ? folders.size() - 1024 : 0, folders.size() - 1);
    const ID parent = pct(rng) < 60 ? folders[pick(rng)] : folders[rng() % folders.size()];
    uint16_t flags = 0;
    if (pct(rng) < 3) flags |= FlagCloud;
    if (pct(rng) < 2) flags |= FlagHardLink;
    if (pct(rng) < 1) flags |= FlagUnresolved;
    if (pct(rng) < 25) {
      const std::string_view name = folderNames[rng() % std::size(folderNames)];
      folders.push_back(*s.Add(parent, name, 0, 0, when(rng), flags | FlagDir));
    } else {
      const std::string_view name = fileNames[rng() % std::size(fileNames)];
      const uint64_t sz = size(rng);
      (void)*s.Add(parent, name, sz, sz + 100, pct(rng) < 5 ? 0 : when(rng), flags);
    }
  }
  s.Finalize();
  return s;
}

}  // namespace ostrel::index::testing
