#pragma once
// Small snapshots for the desktop tests, written as a list of paths.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/snapshot.h"

namespace ostrel::desktop::testsupport {

struct entry {
  std::string path;  // relative to the root; a trailing "/" makes a folder
  uint64_t size = 0;
  uint16_t flags = 0;
  int64_t modified = 0;
  uint64_t allocated = 0;  // 0: the size rounded up to 4 KiB
};

// The entries under root, folders made as their paths need them, totals
// computed. Children list in the order given.
inline std::shared_ptr<index::Snapshot> scanOf(const std::string& root, const std::vector<entry>& entries) {
  auto s = std::make_shared<index::Snapshot>(index::New(root));
  std::map<std::string, index::ID, std::less<>> folders{{"", 0}};
  auto folder = [&](auto& self, std::string_view path) -> index::ID {
    if (auto it = folders.find(path); it != folders.end()) return it->second;
    const size_t cut = path.rfind('/');
    const index::ID parent = cut == std::string_view::npos ? 0 : self(self, path.substr(0, cut));
    const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    const index::ID id = *s->Add(parent, name, 0, 0, 0, index::FlagDir);
    folders.emplace(std::string(path), id);
    return id;
  };
  for (const entry& e : entries) {
    std::string_view p = e.path;
    const bool dir = !p.empty() && p.back() == '/';
    if (dir) p.remove_suffix(1);
    const size_t cut = p.rfind('/');
    const index::ID parent = cut == std::string_view::npos ? 0 : folder(folder, p.substr(0, cut));
    const std::string_view name = cut == std::string_view::npos ? p : p.substr(cut + 1);
    if (dir) {
      const index::ID id = *s->Add(parent, name, 0, 0, e.modified, uint16_t(index::FlagDir | e.flags));
      folders.emplace(std::string(p), id);
    } else {
      const uint64_t alloc = e.allocated != 0 ? e.allocated : (e.size + 4095) / 4096 * 4096;
      (void)s->Add(parent, name, e.size, alloc, e.modified, e.flags);
    }
  }
  // Add links each new child first; turn every list round to the given order.
  for (index::Node& n : s->Nodes) {
    index::ID prev = index::NoID, cur = n.FirstChild;
    while (cur != index::NoID) {
      const index::ID next = s->Nodes[cur].NextSibling;
      s->Nodes[cur].NextSibling = prev;
      prev = cur;
      cur = next;
    }
    n.FirstChild = prev;
  }
  s->Finalize();
  return s;
}

// The ID of the entry at a relative path; NoID when there is none.
inline index::ID idOf(const index::Snapshot& s, std::string_view path) {
  index::ID cur = 0;
  while (!path.empty()) {
    const size_t cut = path.find('/');
    const std::string_view name = path.substr(0, cut);
    index::ID next = index::NoID;
    for (index::ID c = s.Nodes[cur].FirstChild; c != index::NoID; c = s.Nodes[c].NextSibling) {
      if (s.NameView(c) == name) {
        next = c;
        break;
      }
    }
    if (next == index::NoID) return index::NoID;
    cur = next;
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
  }
  return cur;
}

}  // namespace ostrel::desktop::testsupport
