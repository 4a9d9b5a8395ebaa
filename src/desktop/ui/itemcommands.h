#pragma once
// The commands on the entries selected in the view on screen: opening,
// showing in the file manager, properties, the clipboard and the text copies;
// and the small view commands of the same menus.

#include <string>
#include <string_view>
#include <vector>

#include "desktop/prefs.h"

namespace ostrel::desktop {

struct App;

void openItems(App& app);
void showInExplorer(App& app);
// Shows the paths in the file manager on a task; only a failure is reported.
void revealPaths(App& app, std::vector<std::string> paths);
void properties(App& app);
// The top-level selected entries on the clipboard as files, for pasting in
// the file manager; cut marks them to be moved there.
void clipboardFiles(App& app, bool cut);

// A name or path for a copied line: control characters become their pictures.
std::string copiedText(std::string_view s);
// The lines joined with CR LF on the clipboard, then "Copied <what>.".
void copyText(App& app, const std::vector<std::string>& lines, std::string_view what);
void copyPaths(App& app);
void copyNames(App& app);
void copySizes(App& app);
void copyRows(App& app);

void selectAll(App& app);
void focusSearch(App& app);
void searchHere(App& app);
void focusInTreemap(App& app);
void setMetric(App& app, sizeMetric m);
void setTheme(App& app, themeMode t);
void toggleTypes(App& app);
void resetLayout(App& app);
void clearFilter(App& app);
void toggleExplorerVerb(App& app);

}  // namespace ostrel::desktop
