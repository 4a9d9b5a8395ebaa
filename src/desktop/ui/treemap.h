#pragma once
// The state behind the treemap pane: the folder it shows, its item hierarchy
// (built on a background task), the nested layout for the pane's size and one
// precomputed style per cell. Each level is rebuilt only when what it depends
// on changed. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QString>

#include "base/cancel.h"
#include "desktop/contrast.h"
#include "desktop/dominant.h"
#include "desktop/ui/qtext.h"
#include "index/snapshot.h"
#include "treemap/hierarchy.h"
#include "treemap/layout.h"

namespace ostrel::desktop {

struct App;

struct cellStyle {
  Color color, text, lightEnd, darkEnd;
  QString name, size;  // size is empty for groups
  std::string ext;     // the extension the tile stands for; "" for none
};

struct styleKey {
  uint64_t gen = 0;
  std::string colors, units;
  bool dark = false;
  friend bool operator==(const styleKey&, const styleKey&) = default;
};

// The hover card.
struct tipInfo {
  std::string title, kind, aside;
  std::vector<std::pair<std::string, std::string>> rows;
  std::string hint;  // lines separated by "\n"
};

// One bit per ID: word id / 64, bit id % 64.
using bitSet = std::vector<uint64_t>;
inline void bitSetOn(bitSet& b, index::ID id) { b[id >> 6] |= uint64_t(1) << (id & 63); }
inline bool bitHas(const bitSet& b, index::ID id) {
  return (id >> 6) < b.size() && (b[id >> 6] >> (id & 63) & 1) != 0;
}

// What the match overlay is marked for: the listed entries of the search
// (the query below the file list's scope) in a snapshot.
struct matchKey {
  const index::Snapshot* snap = nullptr;
  uint64_t gen = 0;  // the file list's idsGen
  size_t n = 0;
  bool dups = false;
  friend bool operator==(const matchKey&, const matchKey&) = default;
};

struct mapMatchState {
  std::optional<matchKey> key;
  std::shared_ptr<const bitSet> under, direct;
  std::weak_ptr<const index::Snapshot> forSnap;
  bool ready = false;
  bool busy = false;
  uint64_t gen = 0;
  uint64_t version = 0;
  std::vector<bool> lit;
  uint64_t litLayout = 0;  // the layout lit was computed for; 0 for none
  uint64_t litVersion = 0;
};

struct treemapModel {
  App* a = nullptr;
  index::ID root = 0;
  std::shared_ptr<const index::Snapshot> forSnap;
  bool allocated = false;
  std::vector<treemap::Branch> branches;
  uint64_t total = 0;
  std::vector<treemap::Cell> cells;
  std::unordered_map<index::ID, int32_t> cellOf;
  std::vector<int32_t> ends;
  float w = 0, h = 0;
  uint64_t layoutGen = 0;  // bumped by every new cell list
  bool busy = false;
  uint64_t gen = 0;
  std::optional<base::CancelSource> cancel;
  bool dirty = true;
  bool maximized = false;
  index::ID highlight = index::NoID;
  tileKey menu;
  bool menuSet = false;
  std::unordered_map<std::string, int> ranks;
  std::weak_ptr<const index::Snapshot> rankFor;
  std::vector<cellStyle> styles;
  std::optional<styleKey> styleFor;
  uint64_t styleGen = 0;
  dominantMap dominant;
  std::optional<tipInfo> tip;
  int tipCell = -1;
  styleKey tipFor;
  std::weak_ptr<const index::Snapshot> tipSnap;
  mapMatchState matches;
  // The shown snapshot the model was last reset for (the scan lifecycle's test).
  const index::Snapshot* shows = nullptr;
  // The extension under the Extensions view's cursor; that view sets it.
  std::string chosenExt;

  void init(App& app) { a = &app; }
  void reset();
  void invalidate() { dirty = true; }
  void matchesChanged() { matches.litLayout = 0; }
  void setChosenExtension(std::string ext) { chosenExt = std::move(ext); }
  // Starts a hierarchy job when the snapshot, root, metric or dirty flag asks for one.
  void ensure();
  void layout(float width, float height);
  void ensureStyles(const index::Snapshot& s, bool dark);
  Color color(const index::Snapshot& s, const treemap::Cell& c, bool dark) const;
  std::string cellExt(const index::Snapshot& s, const treemap::Cell& c) const;
  // The deepest cell containing the point, or -1.
  int hit(float x, float y) const;
  tileKey keyOf(int cell) const { return {cells[size_t(cell)].ID, cells[size_t(cell)].Other}; }
  // The dominant extension of a tile, or "".
  std::string dominantOf(tileKey k) const;
};

// The snapshot the treemap shows: the shown one, or the unfiltered scan while
// an analysis filter is active and FilterMap is off.
std::shared_ptr<const index::Snapshot> mapSnapshot(const App& app);

}  // namespace ostrel::desktop
