#pragma once
// The command table: every user action of the window under a dotted id, with
// its label, shortcut and predicates. Menus, shortcuts, context menus,
// buttons and the shortcut help all work from it, so a command is labelled,
// enabled and run the same way wherever it is offered.

#include <QtCore/qnamespace.h>

#include <QString>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/help.h"

class QKeyEvent;
class QMenu;

namespace ostrel::desktop {

struct App;

struct command {
  std::string label;  // ends in "…" when the command opens a dialog
  std::string keys;   // the shortcut as the menu shows it; "" for none
  Qt::KeyboardModifiers mods;
  int key = 0;          // a Qt::Key; 0: the keys text is only shown, the shortcut handler never fires it
  bool inText = false;  // also fires while the search or location box has the focus
  std::function<bool(App&)> visible, enabled, checked;  // none: always offered, always enabled, no mark
  bool radio = false;
  std::function<void(App&)> run;
};

// Read through find and at only: without operator[], looking up a misspelled
// id cannot add an empty command to the table.
struct commandTable : std::map<std::string, command, std::less<>> {
  using base = std::map<std::string, command, std::less<>>;
  using base::base;
  template <typename K>
  command& operator[](K&&) = delete;
};

commandTable newCommands();

// The predicates many commands share.
bool hasScan(const App& app);
bool idle(const App& app);
bool hasItems(App& app);
bool singleItem(App& app);
bool inTree(const App& app);
bool liveScan(const App& app);
bool itemsOnDisk(App& app);
bool mutableCached(App& app);

// From the window's key events: a combination that a command may fire now is
// kept for the frame's shortcut handler and taken from the widget.
bool takeShortcut(App& app, const QKeyEvent& e);
// Once per frame, after the menu bar is synchronised: runs the commands
// whose combinations were pressed.
void shortcuts(App& app);
// While the search box or the location box has the keyboard focus.
bool typing(const App& app);

// Appends command entries to a context menu; "-" is a separator, kept only
// between entries. Picking an entry runs the command after this frame.
void contextItems(App& app, QMenu& menu, std::span<const std::string_view> ids);
// A separator and a "More" submenu of the ids, when one of them is offered.
void moreItems(App& app, QMenu& menu, std::span<const std::string_view> ids);

// The accelerator text Qt shows for a command's combination; "" without a key.
QString acceleratorText(const command& c);

// The keyboard shortcuts page, from the table as it is now.
std::vector<helpSection> shortcutHelp(const App& app);

// The nearest tenth of z within 0.75..2.
void setZoom(App& app, float z);

}  // namespace ostrel::desktop
