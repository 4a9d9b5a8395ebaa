// What puts a query into the search box from elsewhere: other views, the
// presets, the Filters button; and the whole-scan type summaries.

#include <QMenu>

#include "desktop/menutext.h"
#include "desktop/ui/app.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/searchbox.h"
#include "desktop/ui/theme.h"
#include "index/search/categories.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;

namespace {

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

std::string trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  // Returning early keeps npos out of substr(), which would throw. For "  a b " the bounds are 2
  // and 4, giving a length of 3.
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// Follows Parent links from id to node 0. A removed node on the way, node 0 included, or a link
// out of range gives false. The step limit ends the walk if the links form a cycle.
bool attached(const index::Snapshot& s, ID id) {
  if (id == NoID || id >= s.Nodes.size()) return false;
  ID cur = id;
  for (int i = 0; i <= index::maxParentWalk; ++i) {
    if ((s.Nodes[cur].Flags & index::FlagRemoved) != 0) return false;
    if (cur == 0) return true;
    cur = s.Nodes[cur].Parent;
    if (cur == NoID || cur >= s.Nodes.size()) return false;
  }
  return false;
}

void addGroup(App& app, QMenu& menu, const char* title, fieldSet fields,
              const std::vector<std::pair<std::string, std::string>>& items) {
  QMenu* sub = menu.addMenu(title);
  const std::string current = queryTerms(app.query.search, fields);
  App* self = &app;
  for (const auto& [label, query] : items) {
    QAction* act = sub->addAction(qs(label));
    act->setCheckable(true);
    // The text must match the group's present terms exactly, so the item with an empty query is
    // ticked when the search has no such terms.
    act->setChecked(current == query);
    QObject::connect(act, &QAction::triggered, sub, [self, fields, q = query] {
      self->post([self, fields, q] { self->setQueryGroup(fields, q); });
    });
  }
}

}  // namespace

// Typed text that is partial or blank is dealt with first and returns before duplicate mode and
// scope are touched. Other requests set mode, scope and view in turn, then refresh the results.
void App::showQuery(const queryShow& q) {
  using namespace std::chrono_literals;
  if (!session.snap) return;
  if (q.text) query.search = *q.text;
  if (q.typedAt && (q.partial || blank(query.search))) {
    // Not a search yet: the view stays, unless the search had left the tree and is now gone.
    if (blank(query.search) && query.searchLeftTree) {
      searchCleared(*q.typedAt);
      askTableFocus(false);
    } else {
      files.queryChanged(*q.typedAt);
    }
    requestFrameAt(*q.typedAt + 160ms);
    return;
  }
  // Read before setViewMode() below, because the duplicate and searchLeftTree rules depend on the
  // view the user came from.
  const viewMode before = settings.View;
  using dups = queryShow::dups;
  if (q.duplicates == dups::on) {
    setDuplicateMode(*this, true);
  } else if (q.duplicates == dups::off || before != viewMode::files) {
    // With no explicit wish, duplicate mode survives only if the file view was already showing.
    setDuplicateMode(*this, false);
  }
  if (q.scope == queryShow::scopes::location) {
    files.followLocation();
  } else if (q.scope == queryShow::scopes::folder) {
    files.pinScope(attached(*session.snap, q.folder) ? q.folder : 0);
  }
  if (q.scope != queryShow::scopes::keep) ext.markDirty();
  setViewMode(viewMode::files);
  // A query that took the view from the tree gives it back when it is cleared; the
  // duplicate groups are no search of the box.
  if (!q.text && !q.typedAt) {
    query.searchLeftTree = false;
  } else if (before == viewMode::tree) {
    // From the file view the flag keeps its value: typing "a" in the tree sets it, and going on to
    // "ab" leaves it set, so clearing the box still leads back.
    query.searchLeftTree = true;
  }
  if (q.typedAt) {
    files.queryChanged(*q.typedAt);
    requestFrameAt(*q.typedAt + 160ms);
    askTableFocus(false);  // the user is still typing
  } else {
    files.invalidate();
    if (q.text) askTableFocus();
  }
  requestFrame();
}

void App::showQuery(const std::string& query, ID folder) {
  // Replaced before the comparison below, so a detached folder that becomes 0 still matches a
  // location of 0. A match follows the location; any other folder is pinned.
  if (session.snap && !attached(*session.snap, folder)) folder = 0;
  showQuery({.text = query,
             .scope = folder == browse.location ? queryShow::scopes::location : queryShow::scopes::folder,
             .folder = folder});
}

void App::searchCleared(uiClock::time_point at) {
  files.queryChanged(at);
  // The view goes back only if the file view is still up. The flag is dropped either way, so a
  // later clear does not pull a user who moved on back to the tree.
  if (query.searchLeftTree && settings.View == viewMode::files) setViewMode(viewMode::tree);
  query.searchLeftTree = false;
  requestFrame();
}

void App::setQueryGroup(fieldSet fields, std::string_view replacement) {
  // Swaps the terms of one group. What remains runs as a search in the same scope; a blank result
  // counts as a cleared search, which may bring the tree back.
  const std::string q = withTerms(query.search, fields, replacement);
  if (!blank(q)) {
    showQuery(q, files.scope);
    return;
  }
  query.search.clear();
  searchCleared(uiClock::now());
  files.invalidate();
}

void App::clearQueryGroups() {
  std::string q = query.search;
  // Each pass works on the result of the one before. Unlike setQueryGroup(), a query that remains
  // afterwards does not switch the view.
  for (fieldSet g : {sizeFields(), ageFields(), kindFields()}) q = withTerms(q, g, "");
  query.search = q;
  if (blank(q)) searchCleared(uiClock::now());
  files.invalidate();
  requestFrame();
}

void App::showExtensionFiles(const std::string& e) {
  // Left first: leaving restores the sort the mode saved.
  setDuplicateMode(*this, false);
  files.sort = {metricAllocated(settings) ? "Allocated" : "Size", true};
  showQuery({.text = extensionTerm(e) + " type:file"});
}

void presetItems(App& app, QMenu& menu) {
  App* self = &app;
  const std::string now = trimmed(app.query.search);
  for (const queryPreset& p : presets(app.settings.Units)) {
    QAction* act = menu.addAction(qs(p.label));
    act->setCheckable(true);
    act->setChecked(now == p.query);
    act->setEnabled(app.session.snap != nullptr);
    QObject::connect(act, &QAction::triggered, &menu, [self, q = p.query] {
      // A preset replaces the whole query, where an item of addGroup() replaces only its group's
      // terms.
      self->post([self, q] { self->showQuery(q, self->files.scope); });
    });
  }
}

void filterChipsMenu(App& app, QMenu& menu) {
  const std::string& u = app.settings.Units;
  addGroup(app, menu, "Size", sizeFields(),
           {{"Any Size", ""},
            {"Over 1 MB", sizeTerm(">", 1, "MB", u)},
            {"Over 100 MB", sizeTerm(">", 100, "MB", u)},
            {"Over 1 GB", sizeTerm(">", 1, "GB", u)},
            {"Over 10 GB", sizeTerm(">", 10, "GB", u)},
            {"Under 1 MB", sizeTerm("<", 1, "MB", u)}});
  addGroup(app, menu, "Modified", ageFields(),
           {{"Any Time", ""},
            {"In the Last 7 Days", "age:<7d"},
            {"In the Last 30 Days", "age:<30d"},
            {"Over 90 Days Ago", "age:>90d"},
            {"Over a Year Ago", "age:>1y"},
            {"Over 3 Years Ago", "age:>3y"}});
  std::vector<std::pair<std::string, std::string>> kinds{{"Any Kind", ""}};
  for (const index::Category& c : index::Categories()) kinds.emplace_back(std::string(c.Name), "cat:" + std::string(c.Key));
  addGroup(app, menu, "Kind", kindFields(), kinds);
  menu.addSeparator();
  presetItems(app, *menu.addMenu("Quick Filters"));
  menu.addSeparator();
  int active = 0;
  // Counts groups, not terms: a size and an age filter give 2, and 0 disables the item.
  for (fieldSet g : {sizeFields(), ageFields(), kindFields()}) active += queryTerms(app.query.search, g).empty() ? 0 : 1;
  QAction* clear = menu.addAction("Clear Filters");
  clear->setEnabled(active > 0);
  App* self = &app;
  QObject::connect(clear, &QAction::triggered, &menu, [self] { self->post([self] { self->clearQueryGroups(); }); });
}

// --- Whole-scan type summaries ---

std::shared_ptr<rootTypeSummary> App::cachedRootTypes(const index::Snapshot* s) const {
  // Matched by address, so an equal scan held in another snapshot object is no hit.
  for (const auto& slot : typeSummaries) {
    if (slot && slot->snap() == s) return slot;
  }
  return nullptr;
}

std::shared_ptr<rootTypeSummary> App::rootTypes(const std::shared_ptr<const index::Snapshot>& s) {
  // Pruning comes first because the search for an empty slot below relies on the ones it frees.
  pruneTypeSummaries();
  if (auto found = cachedRootTypes(s.get())) return found;
  for (auto& slot : typeSummaries) {
    if (slot) continue;
    taskGroup* group = &tasks;
    slot = std::make_shared<rootTypeSummary>(s, [group](std::function<void(std::stop_token)> fn) {
      group->start(std::move(fn));
    });
    slot->begin();
    return slot;
  }
  // Reached when the slots are all still taken after pruning; callers must handle the null.
  fail("extension summaries outlived their snapshots");
  return nullptr;
}

void App::pruneTypeSummaries() {
  for (auto& slot : typeSummaries) {
    if (!slot || slot->snap() == session.snap.get() || slot->snap() == tm.forSnap.get()) continue;
    // rootTypes() hands out shared pointers, so resetting the slot may not destroy the summary; it
    // has to be cancelled explicitly.
    slot->cancel();
    slot.reset();
  }
}

void App::clearTypeSummaries() {
  for (auto& slot : typeSummaries) {
    if (slot) slot->cancel();
    slot.reset();
  }
}

}  // namespace ostrel::desktop
