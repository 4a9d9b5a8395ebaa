/*
 * Turns an entry of the shown snapshot and a column name into the text of a table cell. colCode
 * maps the column to a small number, formatCellText switches on that number and formats the value
 * from the node, and treeCellText puts a cache in front of it. The cache lives in app.tree.cells
 * and is emptied as soon as the snapshot, the units or the metric differ from those it was filled
 * with.
 */
#include "desktop/ui/celltext.h"

#include <array>

#include "base/unicode.h"
#include "desktop/columns.h"
#include "desktop/format.h"
#include "desktop/ui/app.h"
#include "desktop/ui/theme.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;

namespace {

// The position plus one is the code used by the switch in formatCellText and in the cache key, so
// reordering these names means renumbering the cases.
constexpr std::array<std::string_view, 10> kCoded = {ColumnName,  ColumnSize,    ColumnAllocated, ColumnShare,
                                                     ColumnScanShare, ColumnFiles, ColumnFolders, ColumnModified,
                                                     ColumnExtension, ColumnFolder};

double shareOf(const App& app, const index::Snapshot& s, ID id, ID whole) {
  // An empty whole gives 0 percent instead of a division by zero.
  const uint64_t w = metric(app.settings, s.Nodes[whole]);
  return w == 0 ? 0 : double(metric(app.settings, s.Nodes[id])) * 100 / double(w);
}

ID parentOrSelf(const index::Snapshot& s, ID id) {
  const ID p = s.Nodes[id].Parent;
  return s.valid(p) ? p : id;
}

std::string extensionOf(std::string_view name) {
  // The last dot decides: "a.tar.gz" gives "gz", while "name" and "name." give an empty text.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  return base::toLower(name.substr(dot + 1));
}

}  // namespace

int colCode(std::string_view col) {
  for (size_t i = 0; i < kCoded.size(); ++i) {
    if (kCoded[i] == col) return int(i) + 1;
  }
  return 0;
}

double shareOfParent(const App& app, ID id) {
  const index::Snapshot& s = *app.session.snap;
  return shareOf(app, s, id, parentOrSelf(s, id));
}

std::string formatCellText(const App& app, ID id, std::string_view col) {
  if (!app.session.snap || !app.session.snap->valid(id)) return {};
  const index::Snapshot& s = *app.session.snap;
  const index::Node& n = s.Nodes[id];
  switch (colCode(col)) {
    case 1:
      return displayedName(s.displayName(id));
    case 2:
      return size(app.settings, n.Size);
    case 3:
      return size(app.settings, n.Allocated);
    case 4:
      return percentText(shareOfParent(app, id));
    case 5:
      return percentText(shareOf(app, s, id, 0));
    case 6:
      return n.IsDir() ? count(n.Files) : std::string();
    case 7:
      return n.IsDir() ? count(n.Dirs) : std::string();
    case 8:
      return dateText(n.Modified);
    case 9:
      return n.IsDir() ? std::string() : displayedName(extensionOf(s.NameView(id)));
    case 10:
      return id == 0 ? std::string() : displayedName(app.pathOf(n.Parent));
    default:
      return {};
  }
}

std::string treeCellText(App& app, ID id, std::string_view col) {
  cellTextCache& c = app.tree.cells;
  const bool allocated = metricAllocated(app.settings);
  // Reaching the size limit also empties the whole cache; single texts are not evicted.
  if (c.snap != app.session.snap.get() || c.units != app.settings.Units || c.allocated != allocated ||
      c.text.size() >= kCellCacheMax) {
    c.snap = app.session.snap.get();
    c.units = app.settings.Units;
    c.allocated = allocated;
    c.text.clear();
  }
  const int code = colCode(col);
  if (code == 0) return formatCellText(app, id, col);
  // Codes run from 1 to 10, so they fit below 256 and keys cannot collide: entry 5 with code 2
  // gives 1282.
  const uint64_t key = uint64_t(id) * 256 + uint64_t(code);
  if (auto it = c.text.find(key); it != c.text.end()) return it->second;
  return c.text.emplace(key, formatCellText(app, id, col)).first->second;
}

}  // namespace ostrel::desktop
