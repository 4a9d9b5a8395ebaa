/*
 * Turns the text of the kernel's mount table into records and answers two questions about them:
 * which mounts are covered by others, and whether a btrfs mount shows a subvolume under its own
 * path. Text is taken line by line, and a line that does not parse is dropped without failing the
 * rest. Paths are unescaped only after the fields are split, so an escaped space cannot break a
 * path in two.
 */
#include "platform/mounts.h"

#include <map>
#include <sstream>

#include "base/readfile.h"
#include "platform/pathtext.h"

namespace ostrel::platform {

std::string unescapeOctal(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal digits after
    // it is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::optional<MountLine> parseMountLine(std::string_view line) {
  // id parent major:minor root mountpoint options [optional...] - type source superoptions
  std::istringstream f{std::string(line)};
  MountLine m;
  std::string opts, tok;
  if (!(f >> m.id >> m.parent >> m.devno >> m.root >> m.point >> opts)) return std::nullopt;
  // The number of optional fields varies, so they are skipped up to the "-"; a line without one is
  // malformed.
  while (f >> tok && tok != "-") {
  }
  if (tok != "-" || !(f >> m.type >> m.source)) return std::nullopt;
  f >> m.superOptions;
  m.root = unescapeOctal(m.root);
  m.point = unescapeOctal(m.point);
  m.source = unescapeOctal(m.source);
  return m;
}

std::vector<MountLine> parseMountTable(std::string_view text) {
  std::vector<MountLine> out;
  while (!text.empty()) {
    size_t end = std::min(text.find('\n'), text.size());
    if (auto m = parseMountLine(text.substr(0, end))) out.push_back(std::move(*m));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

base::Result<std::vector<MountLine>> readMountTable() {
  auto bytes = base::readFileBytes("/proc/self/mountinfo");
  if (!bytes) return std::unexpected(bytes.error());
  return parseMountTable(bytes->view());
}

std::set<std::string> hiddenMounts(std::span<const MountLine> table) {
  std::map<std::string, const MountLine*> byId;
  std::multimap<std::string, const MountLine*> byPoint;
  for (const auto& m : table) {
    byId.emplace(m.id, &m);
    byPoint.emplace(m.point, &m);
  }
  std::set<std::string> hidden;
  for (const auto& m : table) {
    std::set<std::string> within;  // the mounts m is mounted inside
    // The insert fails on an ID already seen, which ends the climb when the parents form a loop.
    for (auto it = byId.find(m.parent); it != byId.end() && within.insert(it->first).second;
         it = byId.find(it->second->parent)) {
    }
    // With 1 on "/", 2 on "/a" inside 1, and 4 on "/a" inside 2, mount 2 is hidden: 4 shares its
    // point and is not among its ancestors. Mount 4 stays visible, since 1 and 2 are.
    for (std::string p = m.point;; p = parentPath(p)) {
      auto [from, to] = byPoint.equal_range(p);
      for (auto it = from; it != to; ++it) {
        if (it->second != &m && !within.contains(it->second->id)) hidden.insert(m.id);
      }
      if (p == "/" || p == "." || hidden.contains(m.id)) break;
    }
  }
  return hidden;
}

bool subvolumeMount(std::string_view type, std::string_view root, std::string_view superOptions) {
  if (type != "btrfs") return false;
  std::string_view opts = superOptions;
  while (!opts.empty()) {
    size_t end = std::min(opts.find(','), opts.size());
    std::string_view opt = opts.substr(0, end);
    // The first "subvol=" decides. "subvolid=" does not match the prefix.
    if (opt.starts_with("subvol=")) return unescapeOctal(opt.substr(7)) == root;
    opts.remove_prefix(std::min(end + 1, opts.size()));
  }
  return false;
}

}  // namespace ostrel::platform
