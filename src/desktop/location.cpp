/*
 * Leads from typed text to a snapshot entry and back to the texts shown for it. findPath cuts the
 * root and the wanted path into pieces, demands that the root's pieces come first, and then
 * descends one piece at a time through the children. crumbChain climbs the Parent links the other
 * way. Both walks are bounded, so links that form a loop end in "not found" or a single crumb.
 */
#include "desktop/location.h"

#include "base/unicode.h"
#include "desktop/format.h"
#include "index/path.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;

namespace {

// The pieces between separators of a clean path, empty ones included, so
// that the leading ones of "/x" and "\\server\share" compare as well.
std::vector<std::string_view> pieces(index::PathStyle style, std::string_view p) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // i runs one past the last byte so that the final piece is stored too: "/x" gives "" and "x".
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || index::isSeparator(style, p[i])) {
      out.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool sameName(index::PathStyle style, std::string_view a, std::string_view b) {
  if (a == b) return true;
  return style == index::PathStyle::Windows && base::foldCase(a) == base::foldCase(b);
}

// A root of "/" becomes "", a single empty piece, which matches the leading empty piece of "/x".
std::string cleanWithoutTrailing(index::PathStyle style, std::string_view p) {
  std::string c = index::cleanPath(style, p);
  if (!c.empty() && index::isSeparator(style, c.back())) c.pop_back();
  return c;
}

}  // namespace

std::pair<ID, bool> findPath(const index::Snapshot& s, std::string_view path) {
  if (s.Nodes.empty()) return {NoID, false};
  const index::PathStyle style = index::styleOf(s.Root);
  const std::string root = cleanWithoutTrailing(style, s.Root);
  const std::string want = cleanWithoutTrailing(style, path);
  const auto rootPieces = pieces(style, root);
  const auto wantPieces = pieces(style, want);
  if (wantPieces.size() < rootPieces.size()) return {NoID, false};
  for (size_t i = 0; i < rootPieces.size(); ++i) {
    if (!sameName(style, rootPieces[i], wantPieces[i])) return {NoID, false};
  }
  ID cur = 0;
  for (size_t i = rootPieces.size(); i < wantPieces.size(); ++i) {
    const std::string_view name = wantPieces[i];
    if (name.empty()) continue;
    // Folded once here rather than again for each sibling; it is read only under Windows rules.
    const std::string folded = style == index::PathStyle::Windows ? base::foldCase(name) : std::string();
    ID found = NoID;
    size_t steps = 0;
    // steps stops a sibling chain that runs in a circle. The first match in sibling order is
    // taken.
    for (ID c = s.Nodes[cur].FirstChild; c != NoID && c < s.Nodes.size() && steps < s.Nodes.size();
         c = s.Nodes[c].NextSibling, ++steps) {
      const std::string_view n = s.NameView(c);
      if (n == name || (style == index::PathStyle::Windows && base::foldCase(n) == folded)) {
        found = c;
        break;
      }
    }
    if (found == NoID) return {NoID, false};
    cur = found;
  }
  return {cur, true};
}

std::string typedLocation(std::string_view text) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  text = text.substr(b, text.find_last_not_of(ws) - b + 1);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  std::string out(text);
  // Runs after the quotes are gone, so "C:" typed in quotes gets its separator as well.
  if (out.size() == 2 && out[1] == ':' && index::styleOf(out) == index::PathStyle::Windows) out += '\\';
  return out;
}

std::vector<ID> crumbChain(const index::Snapshot& s, ID id) {
  std::vector<ID> chain;
  if (!s.valid(id)) return chain;
  ID cur = id;
  for (int steps = 0; cur != NoID && s.valid(cur) && steps <= index::maxParentWalk; ++steps) {
    chain.push_back(cur);
    if (cur == 0) return {chain.rbegin(), chain.rend()};
    cur = s.Nodes[cur].Parent;
  }
  // The climb left the valid nodes or passed the bound, so the partial chain is dropped.
  return {id};
}

std::string crumbText(const index::Snapshot& s, ID id) {
  std::string_view t = s.displayName(id);
  const index::PathStyle style = index::styleOf(s.Root);
  // The size test keeps "/" from becoming an empty crumb.
  if (t.size() > 1 && index::isSeparator(style, t.back())) t.remove_suffix(1);
  return displayedName(t);
}

}  // namespace ostrel::desktop
