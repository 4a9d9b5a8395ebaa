// The current location that every view follows, its history behind Back and
// Forward, and the choice of the view on screen.

#include "desktop/ui/app.h"
#include "index/path.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;

// A file id stands for its parent folder, so the location moves to a folder even when a file is
// passed. The bounds check comes first because Nodes is indexed with id below. With record false
// the history is left alone, which lets back and forward move through it without rewriting it.
void App::navigateTo(ID id, bool record) {
  if (!session.snap || id == NoID || id >= session.snap->Nodes.size()) return;
  if (!session.snap->Reachable(id)) return;
  if (!session.snap->Nodes[id].IsDir()) id = session.snap->Nodes[id].Parent;
  if (id == browse.location) return;
  const ID previous = browse.location;
  browse.location = id;
  if (record) {
    // Entries ahead of the current position are dropped before the new one is added: with four
    // entries and histPos 1, two are kept, the push makes three and histPos becomes 2.
    browse.history.resize(size_t(browse.histPos + 1));
    browse.history.push_back(id);
    browse.histPos = int64_t(browse.history.size()) - 1;
  }
  tree.locationChanged(previous);
  files.follow(browse.location);
  tm.invalidate();
  requestFrame();
}

bool App::canBack() const { return session.snap && browse.histPos > 0; }

bool App::canForward() const { return session.snap && browse.histPos < int64_t(browse.history.size()) - 1; }

bool App::canUp() const { return session.snap && browse.location != 0; }

// Steps over entries the shown snapshot can no longer reach, and moves histPos before navigating
// because navigateTo with record false doesn't touch it.
void App::back() {
  while (browse.histPos > 0) {
    --browse.histPos;
    const ID e = browse.history[size_t(browse.histPos)];
    if (session.snap && session.snap->Reachable(e)) {
      navigateTo(e, false);
      return;
    }
  }
}

void App::forward() {
  while (browse.histPos < int64_t(browse.history.size()) - 1) {
    ++browse.histPos;
    const ID e = browse.history[size_t(browse.histPos)];
    if (session.snap && session.snap->Reachable(e)) {
      navigateTo(e, false);
      return;
    }
  }
}

void App::up() {
  if (!session.snap || browse.location == 0 || browse.location >= session.snap->Nodes.size()) return;
  // Kept before the move, since navigateTo changes browse.location; the folder just left is then
  // selected in the tree.
  const ID left = browse.location;
  navigateTo(session.snap->Nodes[left].Parent, true);
  tree.selectOnly(left);
}

void App::reveal(ID id) {
  if (!session.snap || !session.snap->Reachable(id)) {
    fail("This entry is hidden by the current filter or no longer exists.");
    return;
  }
  // An entry outside the current location needs the root as location first; one inside it leaves
  // location and history unchanged.
  if (!session.snap->Contains(browse.location, id)) navigateTo(0, true);
  setViewMode(viewMode::tree);
  tree.reveal(id);
  requestFrame();
}

void App::setViewMode(viewMode view) {
  if (view == settings.View) return;
  settings.View = view;
  query.searchLeftTree = false;
  askTableFocus();
  requestFrame();
}

// The request is used up only by the view on screen; a call for another view returns false and
// leaves it pending.
bool App::takeTableFocus(viewMode view) {
  if (!browse.focusTable || settings.View != view) return false;
  browse.focusTable = false;
  return true;
}

std::string App::shortName(ID id) const {
  if (id != 0) return std::string(session.snap->NameView(id));
  const std::string& root = session.snap->Root;
  const index::PathStyle style = index::styleOf(root);
  size_t cut = std::string::npos;
  for (size_t i = root.size(); i-- > 0;) {
    if (index::isSeparator(style, root[i])) {
      cut = i;
      break;
    }
  }
  const std::string_view last = cut == std::string::npos ? std::string_view(root) : std::string_view(root).substr(cut + 1);
  // A root such as "/" leaves nothing after its last separator, and "C:\" has only three
  // characters, so both are returned whole, while "/home/data" gives "data".
  if (last.empty() || last == "." || root.size() <= 3) return root;
  return std::string(last);
}

}  // namespace ostrel::desktop
