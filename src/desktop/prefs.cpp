/*
 * Carries the settings between the prefs struct and a JSON file in the configuration folder.
 * Loading starts from the defaults, lays the file's fields over them, upgrades older layouts and
 * replaces values out of range; a file that cannot be read or decoded yields plain defaults.
 * Saving writes the fields through a small JSON writer and replaces the file atomically, after
 * moving aside an old one that does not decode. The recent lists are rebuilt here too, newest
 * entry first.
 */
#include "desktop/prefs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "base/atomicfile.h"
#include "base/configdir.h"
#include "base/json.h"
#include "base/readfile.h"
#include "base/unicode.h"
#include "index/path.h"

namespace ostrel::desktop {

using base::JSON;
using base::Status;

namespace {

constexpr std::string_view kFileName = "settings.json";
// Far more than any settings this program writes: a larger file is no settings file.
constexpr uint64_t kMaxFileBytes = 16 << 20;

// null keeps the value dst already has. The range is tested before narrowing, because converting a
// double beyond the float range is undefined: 1e39 is refused.
Status decodeFloat(const JSON& v, float& dst) {
  if (v.is_null()) return {};
  if (!v.is_number()) return base::failf("cannot decode {} as a number", base::jsonKindName(v));
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) return base::failf("number {} is out of range", d);
  dst = float(d);
  return {};
}

// Takes numbers of any size; decodePrefs limits the value afterwards.
Status decodeDouble(const JSON& v, double& dst) {
  if (v.is_null()) return {};
  if (!v.is_number()) return base::failf("cannot decode {} as a number", base::jsonKindName(v));
  dst = v.get<double>();
  return {};
}

// null and [] stay distinct: an empty optional against an empty list. The list is decoded into a
// local first, so a failure leaves dst as it was.
Status decodeList(const JSON& v, std::optional<std::vector<std::string>>& dst) {
  if (v.is_null()) {
    dst.reset();
    return {};
  }
  std::vector<std::string> out;
  Status st = base::decodeJSON(v, out);
  if (st) dst = std::move(out);
  return st;
}

// Entries named in the file are added to the map or replace its own.
template <typename T, typename Each>
Status mergeMap(const JSON& v, std::map<std::string, T>& dst, Each&& each) {
  if (!v.is_object()) return base::failf("cannot decode {} as a map", base::jsonKindName(v));
  for (const auto& [key, value] : v.items()) {
    // Starts from zero, not from the map's present value. A width given as null therefore becomes
    // 0, which repairWidths later drops as below 24.
    T item{};
    if (Status st = each(value, item); !st) return st;
    dst[key] = item;
  }
  return {};
}

// null empties the map, while an object only adds to it or overrides entries.
Status decodeHidden(const JSON& v, std::map<std::string, bool>& dst) {
  if (v.is_null()) {
    dst.clear();
    return {};
  }
  return mergeMap(v, dst, [](const JSON& e, bool& b) { return base::decodeJSON(e, b); });
}

Status decodeLayout(const JSON& v, columnLayout& dst) {
  base::JSONFields f;
  f.field("Order", [&](const JSON& e) { return decodeList(e, dst.Order); });
  f.field("Widths", [&](const JSON& e) -> Status {
    if (e.is_null()) {
      dst.Widths.reset();
      return {};
    }
    // mergeMap needs a map to write into; one that is already there keeps its other entries.
    if (!dst.Widths) dst.Widths.emplace();
    return mergeMap(e, *dst.Widths, decodeFloat);
  });
  return f.decode(v);
}

Status decodeSort(const JSON& v, sortOrder& dst) {
  base::JSONFields f;
  f.field("Column", dst.Column);
  f.field("Descending", dst.Descending);
  return f.decode(v);
}

template <typename E>
struct named {
  E value;
  std::string_view name;
};

// These names are the file format, used for reading and writing alike. After a rename, files with
// the old spelling load as the first entry of the table.
constexpr named<sizeMetric> kMetrics[] = {{sizeMetric::logical, "Logical"}, {sizeMetric::allocated, "Allocated"}};
constexpr named<themeMode> kThemes[] = {
    {themeMode::system, "System"}, {themeMode::dark, "Dark"}, {themeMode::light, "Light"}};
constexpr named<scanMode> kScanModes[] = {{scanMode::automatic, "Automatic"}, {scanMode::enumerate, "Enumerate"}};

// The first entry stands for a name the table does not hold, letter case counting.
template <typename E, size_t N>
E valueOf(const named<E> (&table)[N], std::string_view name) {
  for (const named<E>& n : table) {
    if (n.name == name) return n.value;
  }
  return table[0].value;
}

template <typename E, size_t N>
std::string_view nameOf(const named<E> (&table)[N], E value) {
  for (const named<E>& n : table) {
    if (n.value == value) return n.name;
  }
  return table[0].name;
}

// Both bounds are included; NaN and infinities fail.
bool within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Drops a bad width instead of clamping it: 23 and 3001 go, 24 and 3000 stay.
void repairWidths(columnLayout& l) {
  if (!l.Widths) return;
  std::erase_if(*l.Widths, [](const auto& kv) { return !within(kv.second, 24, 3000); });
}

// Cuts from the end, where the oldest entries of a remembered list are.
void truncate(std::optional<std::vector<std::string>>& list, size_t max) {
  if (list && list->size() > max) list->resize(max);
}

// --- Writing: two-space indentation, one key per line ---

class Writer {
 public:
  // Each open container adds one flag to first_, and the depth of that stack sets the indentation.
  void open(char c) {
    out_.push_back(c);
    first_.push_back(true);
  }
  // The flag is popped before the line break, so the bracket lines up with the line that opened
  // the container. An empty container stays on one line, as {} or [].
  void close(char c) {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_.push_back(c);
  }
  // Leaves the writer right after the colon: exactly one value has to follow.
  void key(std::string_view k) {
    item();
    base::appendJSONString(out_, k);
    out_ += ": ";
  }
  // Starts a new element: a comma unless it is the first, then a fresh line. Array elements call
  // it directly, object members through key.
  void item() {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
    newline();
  }
  void raw(std::string_view s) { out_ += s; }
  void text(std::string_view s) { base::appendJSONString(out_, s); }
  // Moves the text out, so the writer is finished after this call.
  std::string take() { return std::move(out_) + "\n"; }

 private:
  void newline() {
    out_.push_back('\n');
    out_.append(2 * first_.size(), ' ');
  }
  std::string out_;
  // True for a container that has no element yet; the innermost one is at the back.
  std::vector<bool> first_;
};

// Pass string values as std::string or std::string_view: a bare literal would choose this
// overload, since pointer to bool is a standard conversion and ranks before the one to
// string_view.
void put(Writer& w, std::string_view k, bool v) { w.key(k), w.raw(v ? "true" : "false"); }
void put(Writer& w, std::string_view k, int64_t v) { w.key(k), w.raw(fmt::format("{}", v)); }
void put(Writer& w, std::string_view k, float v) { w.key(k), w.raw(fmt::format("{}", v)); }
void put(Writer& w, std::string_view k, double v) { w.key(k), w.raw(fmt::format("{}", v)); }
void put(Writer& w, std::string_view k, std::string_view v) { w.key(k), w.text(v); }

// Writes null for an unset list and [] for an empty one, the distinction decodeList reads back.
void put(Writer& w, std::string_view k, const std::optional<std::vector<std::string>>& v) {
  w.key(k);
  if (!v) return w.raw("null");
  w.open('[');
  for (const std::string& s : *v) w.item(), w.text(s);
  w.close(']');
}

template <typename T>
void putMap(Writer& w, std::string_view k, const std::map<std::string, T>& m) {
  w.key(k);
  w.open('{');
  // The map iterates in key order, so equal settings give the same text.
  for (const auto& [key, value] : m) put(w, key, value);
  w.close('}');
}

void put(Writer& w, std::string_view k, const columnLayout& l) {
  w.key(k);
  w.open('{');
  put(w, "Order", l.Order);
  if (l.Widths) {
    putMap(w, "Widths", *l.Widths);
  } else {
    w.key("Widths"), w.raw("null");
  }
  w.close('}');
}

void put(Writer& w, std::string_view k, const sortOrder& s) {
  w.key(k);
  w.open('{');
  put(w, "Column", s.Column);
  put(w, "Descending", s.Descending);
  w.close('}');
}

// Puts the trimmed item in front and drops older entries that same calls equal to it. With case
// ignored and max 2, adding " B " to {a, b} gives {B, a}. A blank item returns the list unchanged,
// without applying max.
template <typename Same>
std::vector<std::string> rememberBy(const std::optional<std::vector<std::string>>& list, std::string_view raw,
                                    size_t max, Same same) {
  const std::string_view item = base::trimSpace(raw);
  if (item.empty()) return list.value_or(std::vector<std::string>{});
  std::vector<std::string> out{std::string(item)};
  if (list) {
    for (const std::string& e : *list) {
      if (!same(e, item)) out.push_back(e);
    }
  }
  if (out.size() > max) out.resize(max);
  return out;
}

}  // namespace

prefs defaultPrefs() { return prefs{}; }

// A failure becomes "", which loadPrefs answers with defaults and savePrefs with success and no
// write.
std::string configDir() {
  auto dir = base::configDir();
  return dir ? *dir : std::string();
}

// Returns nothing for text that is no JSON, a field that fails to decode or another Version.
// Values that decode but make no sense are repaired one by one instead.
std::optional<prefs> decodePrefs(std::string_view bytes) {
  // Skips a UTF-8 byte order mark, which some editors put in front of the text.
  if (bytes.size() > 2 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  auto doc = base::parseJSON(bytes);
  if (!doc) return std::nullopt;
  prefs p = defaultPrefs();
  // A file without this field must count as the oldest layout, not as the default one, or the
  // upgrade steps below would be skipped.
  p.LayoutRev = 0;
  int64_t view = int64_t(p.View);
  // The enums are read as plain text and numbers so that unknown values can be mapped afterwards.
  // Starting from the defaults' names keeps the default when a field is absent.
  std::string metric(nameOf(kMetrics, p.Metric)), theme(nameOf(kThemes, p.Theme));
  std::string scan(nameOf(kScanModes, p.ScanMode));
  base::JSONFields f;
  f.field("Version", p.Version).field("View", view).field("Metric", metric).field("Units", p.Units);
  f.field("Theme", theme).field("Compact", p.Compact);
  f.field("Zoom", [&](const JSON& v) { return decodeFloat(v, p.Zoom); });
  f.field("ShowInfo", p.ShowInfo).field("ShowTreemap", p.ShowTreemap);
  f.field("TreemapPct", [&](const JSON& v) { return decodeFloat(v, p.TreemapPct); });
  f.field("TreemapColors", p.TreemapColors).field("ShowTypes", p.ShowTypes);
  f.field("TypesPct", [&](const JSON& v) { return decodeFloat(v, p.TypesPct); });
  f.field("FilterMap", p.FilterMap).field("ShowMetadata", p.ShowMetadata);
  f.field("TreeColumns", [&](const JSON& v) { return decodeLayout(v, p.TreeColumns); });
  f.field("FileColumns", [&](const JSON& v) { return decodeLayout(v, p.FileColumns); });
  f.field("ExtColumns", [&](const JSON& v) { return decodeLayout(v, p.ExtColumns); });
  f.field("TreeHidden", [&](const JSON& v) { return decodeHidden(v, p.TreeHidden); });
  f.field("FileHidden", [&](const JSON& v) { return decodeHidden(v, p.FileHidden); });
  f.field("TreeSort", [&](const JSON& v) { return decodeSort(v, p.TreeSort); });
  f.field("FileSort", [&](const JSON& v) { return decodeSort(v, p.FileSort); });
  f.field("ExtSort", [&](const JSON& v) { return decodeSort(v, p.ExtSort); });
  f.field("Target", p.Target);
  f.field("Recent", [&](const JSON& v) { return decodeList(v, p.Recent); });
  f.field("SearchHistory", [&](const JSON& v) { return decodeList(v, p.SearchHistory); });
  f.field("ScanMode", scan);
  f.field("Exclusions", [&](const JSON& v) { return decodeList(v, p.Exclusions); });
  f.field("UseExclusions", p.UseExclusions).field("ConfirmRecycle", p.ConfirmRecycle);
  f.field("FileLimit", p.FileLimit).field("LayoutRev", p.LayoutRev).field("MapMatches", p.MapMatches);
  f.field("KeepHistory", p.KeepHistory).field("KeepScans", p.KeepScans);
  f.field("GrowthAlert", [&](const JSON& v) { return decodeDouble(v, p.GrowthAlert); });
  if (!f.decode(*doc) || p.Version != kPrefsVersion) return std::nullopt;

  // The upgrade steps build on one another: a file at 0 passes through this one and the one for 2
  // below.
  if (p.LayoutRev < 1) {
    p.TreeColumns.Order.reset();
    p.LayoutRev = 1;
  }
  // Casts only a number known to be in range; 7 or -1 falls back to the tree.
  p.View = view >= 0 && view <= 2 ? viewMode(view) : viewMode::tree;
  p.Metric = valueOf(kMetrics, metric);
  if (p.Units != "Decimal") p.Units = "Binary";
  p.Theme = valueOf(kThemes, theme);
  if (p.TreemapColors != "Extension" && p.TreemapColors != "Folder" && p.TreemapColors != "Mono") {
    p.TreemapColors = "Extension";
  }
  // A value outside the range is replaced by the default, not by the nearest bound: 95 becomes 74,
  // not 90.
  if (!within(p.TypesPct, 30, 90)) p.TypesPct = 74;
  if (!within(p.TreemapPct, 15, 90)) p.TreemapPct = 62;
  if (!within(p.Zoom, 0.75f, 2)) p.Zoom = 1;
  p.ScanMode = valueOf(kScanModes, scan);
  repairWidths(p.TreeColumns);
  repairWidths(p.FileColumns);
  repairWidths(p.ExtColumns);
  // Overrides what the file says about these two columns, but only once. The next save stores
  // revision 2, so a user who shows them again keeps them.
  if (p.LayoutRev < 2) {
    p.TreeHidden["Allocated"] = true;
    p.FileHidden["Extension"] = true;
    p.LayoutRev = 2;
  }
  // The name column cannot be hidden, whatever the file says.
  p.TreeHidden.erase("Name");
  p.FileHidden.erase("Name");
  truncate(p.Recent, 12);
  truncate(p.SearchHistory, 15);
  // The cast turns negative numbers into huge ones, so one comparison covers both ends: -1 becomes
  // 3, while 0 and 50 stay.
  if (uint64_t(p.KeepScans) > 50) p.KeepScans = 3;
  // Written as a negated comparison so that NaN fails it too.
  if (!(p.GrowthAlert >= 0) || p.GrowthAlert > 1'000'000) p.GrowthAlert = 5;
  return p;
}

// Never reports an error: a missing, oversized or undecodable file all give the defaults.
prefs loadPrefs(const std::string& dir) {
  if (dir.empty()) return defaultPrefs();
  auto bytes = base::readRegularFile(dir + "/" + std::string(kFileName), kMaxFileBytes);
  if (!bytes) return defaultPrefs();
  return decodePrefs(bytes->view()).value_or(defaultPrefs());
}

// Each key must match the name decodePrefs reads. A new setting needs a line in both places, or it
// is lost between two runs.
std::string encodePrefs(const prefs& p) {
  Writer w;
  w.open('{');
  put(w, "Version", p.Version);
  // Stored as a number, unlike the other enums, so the numeric values of viewMode are part of the
  // file format.
  put(w, "View", int64_t(p.View));
  put(w, "Metric", nameOf(kMetrics, p.Metric));
  put(w, "Units", p.Units);
  put(w, "Theme", nameOf(kThemes, p.Theme));
  put(w, "Compact", p.Compact);
  put(w, "Zoom", p.Zoom);
  put(w, "ShowInfo", p.ShowInfo);
  put(w, "ShowTreemap", p.ShowTreemap);
  put(w, "TreemapPct", p.TreemapPct);
  put(w, "TreemapColors", p.TreemapColors);
  put(w, "ShowTypes", p.ShowTypes);
  put(w, "TypesPct", p.TypesPct);
  put(w, "FilterMap", p.FilterMap);
  put(w, "ShowMetadata", p.ShowMetadata);
  put(w, "TreeColumns", p.TreeColumns);
  put(w, "FileColumns", p.FileColumns);
  put(w, "ExtColumns", p.ExtColumns);
  putMap(w, "TreeHidden", p.TreeHidden);
  putMap(w, "FileHidden", p.FileHidden);
  put(w, "TreeSort", p.TreeSort);
  put(w, "FileSort", p.FileSort);
  put(w, "ExtSort", p.ExtSort);
  put(w, "Target", p.Target);
  put(w, "Recent", p.Recent);
  put(w, "SearchHistory", p.SearchHistory);
  put(w, "ScanMode", nameOf(kScanModes, p.ScanMode));
  put(w, "Exclusions", p.Exclusions);
  put(w, "UseExclusions", p.UseExclusions);
  put(w, "ConfirmRecycle", p.ConfirmRecycle);
  put(w, "FileLimit", p.FileLimit);
  put(w, "LayoutRev", p.LayoutRev);
  put(w, "MapMatches", p.MapMatches);
  put(w, "KeepHistory", p.KeepHistory);
  put(w, "KeepScans", p.KeepScans);
  put(w, "GrowthAlert", p.GrowthAlert);
  w.close('}');
  return w.take();
}

// Without a folder there is nowhere to save, which counts as success.
Status savePrefs(const prefs& p, const std::string& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::fail(base::Error::wrap(fmt::format("creating {}", dir), base::Error::os(ec.value())));
  const std::string target = dir + "/" + std::string(kFileName);
  // Settings this version cannot read may be a newer program's: keep them.
  struct stat st {};
  // lstat looks at the name itself, not at what a link points to. When it fails there is taken to
  // be nothing to keep.
  if (::lstat(target.c_str(), &st) == 0) {
    auto old = base::readRegularFile(target, kMaxFileBytes);
    // A FIFO or a device in its place is the user's: neither moved nor written into.
    if (!old && old.error().is(base::ErrNotRegularFile())) return base::fail(base::Error::wrap(target, old.error()));
    if (!old || !decodePrefs(old->view())) {
      const std::string bak = target + ".bak";
      // Replaces an earlier .bak. If the move fails, saving stops here with the old file still in
      // place.
      if (::rename(target.c_str(), bak.c_str()) != 0) {
        return base::fail(base::Error::wrap(fmt::format("keeping {}", bak), base::Error::os(errno)));
      }
    }
  }
  auto file = base::AtomicFile::Create(target, ".settings-");
  if (!file) return base::fail(file.error());
  // A failed write returns before Commit.
  if (Status s = file->Write(encodePrefs(p)); !s) return s;
  return file->Commit(true);
}

// Entries that differ only in letter case count as one, and the newest spelling is the one kept.
std::vector<std::string> remember(const std::optional<std::vector<std::string>>& list, std::string_view item,
                                  size_t max) {
  return rememberBy(list, item, max, [](std::string_view a, std::string_view b) {
    return base::foldCase(a) == base::foldCase(b);
  });
}

// The style of the new path decides how it is compared with all the older ones.
std::vector<std::string> rememberPath(const std::optional<std::vector<std::string>>& list, std::string_view item,
                                      size_t max) {
  const index::PathStyle style = index::styleOf(item);
  return rememberBy(list, item, max,
                    [style](std::string_view a, std::string_view b) { return index::samePath(style, a, b); });
}

}  // namespace ostrel::desktop
