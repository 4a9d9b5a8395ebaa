#include "index/path.h"

#include <algorithm>
#include <vector>

#include "base/unicode.h"
#include "index/snapshot.h"

namespace ostrel::index {

namespace {

bool isLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool contains(std::string_view s, std::string_view needle) noexcept { return s.find(needle) != s.npos; }

void cleanInto(std::string& out, PathStyle style, std::string_view rest, bool keepVolumeOnly) {
  const char sep = separatorOf(style);
  const size_t base = out.size();
  const bool rooted = !rest.empty() && isSeparator(style, rest.front());
  if (rooted) out.push_back(sep);
  const size_t floor = out.size();  // ".." never climbs above this
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(style, rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !isSeparator(style, rest[j])) ++j;
    std::string_view elem = rest.substr(i, j - i);
    i = j;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // Drop the last element unless there is none or it is itself "..".
      std::string_view written(out.data() + floor, out.size() - floor);
      size_t cut = written.rfind(sep);
      std::string_view last = cut == written.npos ? written : written.substr(cut + 1);
      if (!written.empty() && last != "..") {
        out.resize(cut == written.npos ? floor : floor + cut);
        continue;
      }
      if (rooted) continue;  // ".." at the root stays at the root
    }
    if (out.size() > floor) out.push_back(sep);
    out.append(elem);
  }
  if (out.size() == base && !keepVolumeOnly) out.push_back('.');
}

}  // namespace

PathStyle styleOf(std::string_view root) noexcept {
  if (root.size() >= 2 && isLetter(root[0]) && root[1] == ':') return PathStyle::Windows;
  if (root.size() >= 2 && root[0] == '\\' && root[1] == '\\') return PathStyle::Windows;
  return PathStyle::Posix;
}

std::string_view volumeName(std::string_view path) noexcept {
  if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') return path.substr(0, 2);
  if (path.size() >= 5 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1]) &&
      !isWindowsSeparator(path[2])) {
    size_t i = 2;
    while (i < path.size() && !isWindowsSeparator(path[i])) ++i;
    if (i + 1 >= path.size() || isWindowsSeparator(path[i + 1])) return {};
    ++i;
    while (i < path.size() && !isWindowsSeparator(path[i])) ++i;
    return path.substr(0, i);
  }
  return {};
}

std::string cleanPath(PathStyle style, std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  if (style == PathStyle::Windows) {
    std::string_view vol = volumeName(path);
    for (char c : vol) out.push_back(c == '/' ? '\\' : c);
    std::string_view rest = path.substr(vol.size());
    if (!vol.empty() && vol.size() > 2 && rest.empty()) return out;  // a bare UNC share
    cleanInto(out, style, rest, false);
    return out;
  }
  cleanInto(out, style, path, false);
  return out;
}

std::string joinPaths(PathStyle style, std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : cleanPath(style, b);
  if (b.empty()) return cleanPath(style, a);
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  joined.append(a);
  joined.push_back(separatorOf(style));
  joined.append(b);
  return cleanPath(style, joined);
}

bool samePath(PathStyle style, std::string_view a, std::string_view b) {
  std::string ca = cleanPath(style, a), cb = cleanPath(style, b);
  if (style == PathStyle::Posix) return ca == cb;
  return ca == cb || base::foldCase(ca) == base::foldCase(cb);
}

bool pathHasPrefix(PathStyle style, std::string_view path, std::string_view prefix) {
  std::string p = cleanPath(style, path), q = cleanPath(style, prefix);
  if (style == PathStyle::Windows) {
    p = base::foldCase(p);
    q = base::foldCase(q);
  }
  if (p.size() < q.size() || p.compare(0, q.size(), q) != 0) return false;
  if (p.size() == q.size()) return true;
  return isSeparator(style, q.back()) || isSeparator(style, p[q.size()]);
}

bool cleanRoot(std::string_view root) noexcept {
  if (styleOf(root) == PathStyle::Posix) {
    if (root.empty() || root[0] != '/') return false;
    if (root == "/") return true;
    if (contains(root, "//") || contains(root, "/./") || contains(root, "/..")) return false;
    if (root.ends_with("/.") || root.ends_with("/")) return false;
    return true;
  }
  if (root.size() <= 2 || root[1] != ':' || root[2] != '\\' || contains(root, "/")) return false;
  if (contains(root.substr(2), "\\\\")) return false;
  if (root.ends_with("\\.") || contains(root, "\\.\\") || contains(root, "\\..")) return false;
  if (root.size() == 3) return true;
  return !root.ends_with("\\") && !root.ends_with(" ");
}

bool hasSeparator(std::string_view name) noexcept {
  size_t i = 0;
  const char* p = name.data();
  for (; i + 8 <= name.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // Bytes equal to '\' or '/' become zero after XOR; detect any zero byte.
    uint64_t a = w ^ 0x5C5C5C5C5C5C5C5CULL, b = w ^ 0x2F2F2F2F2F2F2F2FULL;
    auto zero = [](uint64_t v) { return (v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL; };
    if (zero(a) | zero(b)) return true;
  }
  for (; i < name.size(); ++i) {
    if (p[i] == '\\' || p[i] == '/') return true;
  }
  return false;
}

bool regularName(PathStyle style, std::string_view name) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  return style == PathStyle::Windows ? !hasSeparator(name) : name.find('/') == name.npos;
}

bool AppendFoldedASCII(std::string& dst, std::string_view s) {
  size_t old = dst.size();
  dst.resize(old + s.size());
  char* out = dst.data() + old;
  const char* in = s.data();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, in + i, 8);
    if (w & 0x8080808080808080ULL) {
      dst.resize(old + i);
      return false;
    }
    uint64_t upper = (w + 0x3F3F3F3F3F3F3F3FULL) & ~(w + 0x2525252525252525ULL) & 0x8080808080808080ULL;
    w |= upper >> 2;
    std::memcpy(out + i, &w, 8);
  }
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c >= 0x80) {
      dst.resize(old + i);
      return false;
    }
    out[i] = char(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
  }
  return true;
}

// --- Paths of nodes ---

bool Snapshot::appendRegularPath(std::string& dst, ID id) const {
  const PathStyle style = styleOf(Root);
  const size_t limit = Nodes.size();
  size_t total = 0;
  size_t steps = 0;
  ID cur = id;
  while (cur != 0) {
    if (cur == NoID || cur >= limit || steps >= limit) return false;
    const Node& n = Nodes[cur];
    if (n.Flags & FlagUnresolved) return false;
    std::string_view name = NameView(cur);
    if (!regularName(style, name)) return false;
    total += name.size() + 1;
    ++steps;
    cur = n.Parent;
  }
  if (!cleanRoot(Root)) return false;
  const char sep = separatorOf(style);
  const bool rootEndsSep = !Root.empty() && Root.back() == sep;
  const size_t length = total + Root.size() - (rootEndsSep && total > 0 ? 1 : 0);
  const size_t start = dst.size();
  dst.resize(start + length);
  char* out = dst.data() + start;
  std::memcpy(out, Root.data(), Root.size());
  size_t pos = length;
  for (cur = id; cur != 0; cur = Nodes[cur].Parent) {
    std::string_view name = NameView(cur);
    pos -= name.size();
    std::memcpy(out + pos, name.data(), name.size());
    if (pos > Root.size()) out[--pos] = sep;
  }
  return true;
}

std::string Snapshot::joinPath(ID id) const {
  const PathStyle style = styleOf(Root);
  std::vector<std::string_view> names;
  bool unresolved = false;
  ID cur = id;
  for (size_t steps = 0; cur != 0 && cur != NoID && cur < Nodes.size() && steps < Nodes.size(); ++steps) {
    if (Nodes[cur].Flags & FlagUnresolved) unresolved = true;
    names.push_back(NameView(cur));
    cur = Nodes[cur].Parent;
  }
  std::string rel;
  const char sep = separatorOf(style);
  for (size_t i = names.size(); i-- > 0;) {
    if (names[i].empty()) continue;
    if (!rel.empty()) rel.push_back(sep);
    rel.append(names[i]);
  }
  if (!rel.empty()) rel = cleanPath(style, rel);
  return joinPaths(style, unresolved ? unresolvedPrefix : std::string_view(Root), rel);
}

std::string Snapshot::Path(ID id) const {
  if (id == 0) return Root;
  std::string out;
  if (appendRegularPath(out, id)) return out;
  return joinPath(id);
}

std::string& Snapshot::AppendPath(std::string& dst, ID id) const {
  if (id == 0) {
    dst.append(Root);
    return dst;
  }
  if (!appendRegularPath(dst, id)) dst.append(joinPath(id));
  return dst;
}

}  // namespace ostrel::index
