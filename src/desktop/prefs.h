#pragma once
// The settings that persist between runs: "settings.json" in the
// configuration directory. The field names are the file's keys.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrel::desktop {

// A table's column order and widths; an absent list or map is written as null.
struct columnLayout {
  std::optional<std::vector<std::string>> Order;  // empty: the table's default order
  std::optional<std::map<std::string, float>> Widths;
  friend bool operator==(const columnLayout&, const columnLayout&) = default;
};

struct sortOrder {
  std::string Column;
  bool Descending = false;
  friend bool operator==(const sortOrder&, const sortOrder&) = default;
};

inline constexpr int64_t kPrefsVersion = 3;

// The enumerated settings. The file keeps the view as its number and the
// others as their names: "Logical", "Allocated"; "System", "Dark", "Light";
// "Automatic", "Enumerate".
enum class viewMode : int64_t { tree = 0, files = 1, ext = 2 };
enum class sizeMetric { logical, allocated };
enum class themeMode { system, dark, light };
enum class scanMode { automatic, enumerate };

struct prefs {
  int64_t Version = kPrefsVersion;
  viewMode View = viewMode::tree;
  sizeMetric Metric = sizeMetric::logical;
  std::string Units = "Binary";
  themeMode Theme = themeMode::system;
  bool Compact = true;
  float Zoom = 1;
  bool ShowInfo = true;
  bool ShowTreemap = true;
  float TreemapPct = 62;
  std::string TreemapColors = "Extension";
  bool ShowTypes = true;
  float TypesPct = 74;
  bool FilterMap = true;
  bool ShowMetadata = false;
  columnLayout TreeColumns, FileColumns, ExtColumns;
  std::map<std::string, bool> TreeHidden{{"% of Scan", true}, {"Folders", true}, {"Allocated", true}};
  std::map<std::string, bool> FileHidden{{"Allocated", true}, {"Extension", true}};
  sortOrder TreeSort{"Size", true}, FileSort{"Size", true}, ExtSort{"Size", true};
  std::string Target;
  std::optional<std::vector<std::string>> Recent;
  std::optional<std::vector<std::string>> SearchHistory;
  scanMode ScanMode = scanMode::automatic;
  std::optional<std::vector<std::string>> Exclusions = std::vector<std::string>{};
  bool UseExclusions = true;
  bool ConfirmRecycle = true;
  int64_t FileLimit = 0;
  int64_t LayoutRev = 2;
  bool MapMatches = true;
  bool KeepHistory = false;
  int64_t KeepScans = 3;
  double GrowthAlert = 5;

  friend bool operator==(const prefs&, const prefs&) = default;
};

prefs defaultPrefs();

// The configuration directory (OSTREL_CONFIG_DIR, else the XDG one); "" when
// none can be named.
std::string configDir();

// The settings of "settings.json" in dir, repaired; the defaults when dir is
// "" or the file is missing, unreadable, malformed or of another version.
prefs loadPrefs(const std::string& dir);
// The same from the file's bytes; none when they are not a settings file of
// this version.
std::optional<prefs> decodePrefs(std::string_view bytes);
// The file's bytes.
std::string encodePrefs(const prefs& p);

// Replaces "settings.json" in dir (created when missing) atomically and forced
// to disk. A file there that this version cannot read is first kept as
// "settings.json.bak". Nothing is written when dir is "".
base::Status savePrefs(const prefs& p, const std::string& dir);

// item (trimmed) first, then the other entries, at most max. remember drops
// entries equal to item ignoring letter case (typed searches);
// rememberPath drops the ones that name the same path (letter case counts
// only for POSIX paths).
std::vector<std::string> remember(const std::optional<std::vector<std::string>>& list, std::string_view item,
                                  size_t max);
std::vector<std::string> rememberPath(const std::optional<std::vector<std::string>>& list, std::string_view item,
                                      size_t max);

}  // namespace ostrel::desktop
