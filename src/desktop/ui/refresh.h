#pragma once
// One folder read again, the retry of a scan issue, and the dialog that adds a
// folder to the skip list of later scans.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/prefs.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

struct App;
struct frame;

// The attached entry at path in the base snapshot; (NoID, false) without one.
std::pair<index::ID, bool> findBase(const App& app, std::string_view path);

// Opens the skip-folder dialog for an entry of the shown snapshot, with its size.
void skipFolder(App& app, index::ID id);
// Opens it for a path, cleaned, with no size.
void skipPath(App& app, std::string_view path);
// Draws the skip-folder dialog while it is open; the last of the dialogs.
void drawSkipDialog(App& app, const frame& f);

// The dialog's explanation, with the size sentence when size is above 0.
std::string skipSentence(const prefs& settings, uint64_t size);
// Puts path on the skip list unless an entry names the same item, and turns the list on.
void addSkip(prefs& settings, const std::string& path);

}  // namespace ostrel::desktop
