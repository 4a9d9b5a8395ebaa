/*
 * Builds the help pages as data: sections for the shortcut and search pages and one string for the
 * About text. The shortcut page joins a fixed list of command ids with the keys and labels that
 * the caller's function supplies, so those rows follow whatever the caller reports. The tree and
 * mouse rows, the search syntax and the About wording are literals here and have to be edited by
 * hand when the behavior they describe changes.
 */
#include "desktop/helppages.h"

#include <array>

namespace ostrel::desktop {

namespace {

// One character but three bytes in UTF-8, so it is matched and cut as a string, not as a single
// char.
constexpr std::string_view kEllipsis = "…";

// The order here is the order of the rows on the page. The size is written out: a longer list does
// not compile, while a shorter one leaves empty ids at the end, which shortcutSections would pass
// on to its callback.
constexpr std::array<std::string_view, 44> kShortcutIds = {
    "edit.find",        "tools.search",   "scan.folder",      "scan.rescan",      "scan.stop",
    "view.tree",        "view.files",     "view.ext",         "nav.back",         "nav.forward",
    "nav.up",           "nav.root",       "item.open",        "item.goInto",      "item.explorer",
    "item.properties",  "item.reveal",    "edit.copy",        "edit.cut",         "edit.copyPath",
    "edit.copyRows",    "edit.selectAll", "edit.rename",      "edit.delete",      "edit.deletePerm",
    "export.view",      "file.saveScan",  "tools.filter",     "tools.insights",   "item.basketAdd",
    "tools.basket",     "tree.expandAll", "tree.collapseSub", "tree.expandLevel", "tree.collapseLvl",
    "tree.collapseAll", "view.treemap",   "view.maxTreemap",  "view.types",       "zoom.in",
    "zoom.out",         "zoom.reset",     "file.newWindow",   "help.keys",
};

}  // namespace

std::span<const std::string_view> shortcutHelpIds() { return kShortcutIds; }

// Returns a view into the caller's text, which has to outlive it. One ellipsis goes at most, and
// three plain dots stay.
std::string_view withoutEllipsis(std::string_view label) {
  if (label.ends_with(kEllipsis)) label.remove_suffix(kEllipsis.size());
  return label;
}

// Calls keysAndLabel once for each id, in list order. A command with an empty keys text still gets
// its row.
std::vector<helpSection> shortcutSections(
    const std::function<std::pair<std::string, std::string>(std::string_view id)>& keysAndLabel) {
  helpSection keys;
  for (std::string_view id : kShortcutIds) {
    auto [k, label] = keysAndLabel(id);
    // withoutEllipsis gives a view into label, which ends with this pass of the loop, so the row
    // takes a copy.
    keys.rows.push_back({std::move(k), std::string(withoutEllipsis(label))});
  }
  helpSection tree{"Tree View and mouse",
                   false,
                   {
                       {"Right", "Expand a folder, or move to its first child"},
                       {"Left", "Collapse a folder, or move to its parent"},
                       {"Enter, double-click", "Expand a folder or open a file"},
                       {"Backspace", "Go up one level"},
                       {"Ctrl+wheel", "Change the text size of the lists"},
                       {"Mouse back, forward", "Go back and forward"},
                       {"Right-click a header", "Show, hide or fit columns"},
                   },
                   ""};
  return {std::move(keys), std::move(tree)};
}

// A section without title and rows is a bare paragraph held in note. helpText folds the newlines
// inside such notes into spaces; only a reader that takes note as it is sees them.
std::vector<helpSection> syntaxSections() {
  return {
      {"", false, {}, "Terms are case-insensitive and must all match (AND)."},
      {"Terms",
       false,
       {
           {"report", "Names containing \"report\""},
           {"*.mp4", "Wildcards over the whole name: * any run of characters, ? one character"},
           {"backup*", "Names starting with \"backup\""},
           {"\"my file\"", "Quoted text keeps its spaces"},
           {"-cache", "Excludes names containing \"cache\""},
           {"a/b", "A term containing / matches the full path"},
       },
       ""},
      {"Fields",
       false,
       {
           {"ext:log", "Extension. ext:log;txt for several, ext:none for no extension"},
           {"size:>500MB", "Size comparison: > >= < <=. A range 1GB..4GB, or size:1GB (at least)"},
           {"min:1GiB max:2GiB", "Minimum and maximum size"},
           {"modified:<2025-01-01",
            "Before a date. modified:> is after it, modified:2025-03-14 one day, modified:2025-01-01..2025-02-01 a "
            "range"},
           {"after:2025-01-01", "Modified on or after a date"},
           {"before:2025-12-31", "Modified on or before a date, that day included"},
           {"age:>1y",
            "Not modified for over a year. age:<30d changed in the last 30 days, age:90d..1y a range. Units d, w, m "
            "(30 days), y"},
           {"cat:videos",
            "Kind of file: videos, images, audio, archives, installers, diskimages, documents, code, programs, "
            "databases, temporary, other. cat:videos;audio for several"},
           {"is:cloud",
            "Online-only cloud files (OneDrive and similar). is:hardlink, is:incomplete; -is:cloud excludes them"},
           {"path:node_modules", "Any part of the full path (wildcards allowed)"},
           {"name:backup", "Same as a bare term"},
           {"type:file", "Files only. type:folder for folders"},
           {"regex:^IMG_\\d+\\.jpe?g$", "A regular expression (RE2 syntax) tested against the name, in linear time"},
       },
       ""},
      {"",
       false,
       {},
       "While typing, operators are suggested under the search box: Tab takes the first. The Filters button in File "
       "View sets size, age and kind without typing, and Quick Filters in the search menu runs common searches.\n"
       "While File View shows a search or duplicates, the treemap dims everything that holds no match (View → "
       "Highlight Matches in Treemap)."},
      {"",
       false,
       {},
       "Units: B, KB, MB, GB, TB (powers of 1000) and KiB, MiB, GiB, TiB (powers of 1024).\n"
       "Dates are local calendar dates (YYYY-MM-DD). Entries without a modification time never match date filters."},
  };
}

// The version ends the first line, and the final period follows settingsDir directly: "/cfg" gives
// "Settings are stored in /cfg."
std::string aboutText(std::string_view version, std::string_view settingsDir) {
  return "Ostrel " + std::string(version) +
         "\nA disk space analyzer for Linux.\n\nReads the NTFS master file table directly when running as root, and "
         "enumerates folders otherwise. Sizes are computed from the index in memory; nothing is uploaded or sent "
         "anywhere.\n\nSettings are stored in " +
         std::string(settingsDir) + ".";
}

}  // namespace ostrel::desktop
