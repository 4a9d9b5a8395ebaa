// The duplicate finder's model: its searches, the mode switch and the keep rules.

#include <algorithm>
#include <map>
#include <unordered_set>

#include "desktop/format.h"
#include "desktop/mutable.h"
#include "desktop/ui/app.h"
#include "desktop/ui/theme.h"
#include "index/search/query.h"
#include "index/sort/sort.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;
using index::Snapshot;

namespace {

// The second string is what minSize holds and what find parses. The first entry's "0" is also the
// value setDuplicateMode starts with, and the bar falls back to that entry for an unlisted size.
const minSizeChoice kMinSizes[] = {{"Any size", "0"}, {"1 KB", "1KB"},     {"1 MB", "1MB"},
                                   {"10 MB", "10MB"}, {"100 MB", "100MB"}, {"1 GB", "1GB"}};

// What the worker hands back to applySearch. gen, snap and scope say which search it answers, and
// the shared snap keeps the snapshot alive until then.
struct searchOutcome {
  uint64_t gen;
  std::shared_ptr<const Snapshot> snap;
  ID scope;
  bool verify;
  base::Status st;
  index::DuplicateResult result;
  std::shared_ptr<std::unordered_map<ID, int32_t>> groups;
  std::shared_ptr<std::vector<ID>> ids;
  uint64_t waste = 0;
};

void applySearch(App& app, searchOutcome o) {
  duplicateModel& d = app.duplicates;
  // An outcome is dropped when a reset has raised gen since its start, or when the snapshot, the
  // mode or the scope has changed meanwhile.
  if (o.gen != d.gen || app.session.snap != o.snap || !d.active || app.files.scope != o.scope) return;
  d.busy = false;
  d.cancel.reset();
  d.runFor = nullptr;
  // Set for a failed search too, so that ensure takes it as finished and does not start the same
  // failing search again. The result then stays empty, as reset left it.
  d.forSnap = o.snap.get();
  d.verified = o.verify;
  if (!o.st) {
    d.err = o.st.error().message();
  } else {
    d.result = std::move(o.result);
    d.groups = std::move(o.groups);
    d.ids = std::move(o.ids);
    d.waste = o.waste;
  }
  app.files.invalidate();
  app.requestFrame();
}

}  // namespace

std::span<const minSizeChoice> minSizeChoices() { return kMinSizes; }

// Like the other keep rules, needs at least one ID and returns one of those given.
ID keepFirst(const Snapshot&, std::span<const ID> ids) { return ids.front(); }

ID keepNewest(const Snapshot& s, std::span<const ID> ids) {
  ID best = ids.front();
  for (ID id : ids) {
    // The strict comparison lets the earlier file win a tie: times 5, 9, 9 keep the second.
    if (s.Nodes[id].Modified > s.Nodes[best].Modified) best = id;
  }
  return best;
}

ID keepOldest(const Snapshot& s, std::span<const ID> ids) {
  ID best = ids.front();
  for (ID id : ids) {
    if (s.Nodes[id].Modified < s.Nodes[best].Modified) best = id;
  }
  return best;
}

ID keepShortest(const Snapshot& s, std::span<const ID> ids) {
  ID best = ids.front();
  size_t len = pathOf(&s, best).size();
  for (ID id : ids) {
    const size_t l = pathOf(&s, id).size();
    // On equal lengths the earlier path stays: 12, 9, 9 keeps the second.
    if (l < len) best = id, len = l;
  }
  return best;
}

std::span<const keepChoice> keepChoices() {
  static constexpr keepChoice choices[] = {{"Keep the First Listed", keepFirst},
                                           {"Keep the Newest", keepNewest},
                                           {"Keep the Oldest", keepOldest},
                                           {"Keep the Shortest Path", keepShortest}};
  return choices;
}

// Raising gen makes applySearch drop an outcome that was already on its way when the cancel came.
// The shared maps are replaced, not emptied, so whoever still holds the old ones sees no change.
// verify stays as it is, because find reads it after calling this.
void duplicateModel::reset() {
  if (cancel) cancel->cancel();
  cancel.reset();
  ++gen;
  busy = false;
  progress.reset();
  forSnap = nullptr;
  runFor = nullptr;
  groups = std::make_shared<const std::unordered_map<ID, int32_t>>();
  ids = std::make_shared<const std::vector<ID>>();
  result = {};
  err.clear();
  notice.clear();
  waste = 0;
  verified = false;
}

int32_t duplicateModel::groupOf(ID id) const {
  auto it = groups->find(id);
  return it == groups->end() ? 0 : it->second;
}

std::string duplicateModel::groupText(ID id) const {
  const int32_t g = groupOf(id);
  // Group g lies at index g - 1; group 3 with four files reads "3 · 4 files".
  if (g < 1 || size_t(g) > result.Groups.size()) return {};
  return fmt::format("{} · {} files", g, result.Groups[size_t(g) - 1].IDs.size());
}

// True when the model has an answer for the current snapshot and scope, be it a result, an error
// or a cancelled check. Otherwise it starts a search unless one for the same pair is running, so
// repeated calls do not restart it. Searches begun here never read contents; that takes
// refreshDuplicates.
bool duplicateModel::ensure(App& app) {
  if (forSnap == app.session.snap.get() && scope == app.files.scope) return true;
  if (!(busy && runFor == app.session.snap.get() && scope == app.files.scope)) {
    verify = false;
    find(app);
  }
  return false;
}

void duplicateModel::find(App& app) {
  if (!app.session.snap) return;
  auto min = index::ParseSize(minSize);
  reset();
  app.files.clearResults();
  // An unreadable size is recorded as a finished search with an error, which keeps ensure from
  // trying it again.
  if (!min) {
    err = min.error().message();
    forSnap = app.session.snap.get();
    scope = app.files.scope;
    return;
  }
  cancel.emplace();
  progress = std::make_shared<index::DuplicateProgress>();
  busy = true;
  runFor = app.session.snap.get();
  scope = app.files.scope;
  const handoff h = app.queue;
  App* self = &app;
  // The worker gets copies of all it needs and leaves the model alone; self is used only inside
  // the posted closure. The shared snapshot outlives a change of session.snap during the search.
  app.tasks.start([h, self, g = gen, snap = app.session.snap, sc = scope, v = verify, minimum = *min, p = progress,
                   c = cancel->handle()](std::stop_token) {
    searchOutcome o{g, snap, sc, v, {}, {}, std::make_shared<std::unordered_map<ID, int32_t>>(),
                    std::make_shared<std::vector<ID>>(), 0};
    if (v) {
      o.st = index::FindDuplicatesOver(*snap, c, sc, minimum, p.get(), o.result);
    } else {
      auto r = index::DuplicateCandidatesOver(*snap, c, sc, minimum);
      if (r) {
        o.result = std::move(*r);
      } else {
        o.st = std::unexpected(r.error());
      }
    }
    // Nothing is posted after a cancel, since the reset that caused it has already cleared busy.
    if (c.cancelled()) return;
    int32_t number = 0;
    size_t members = 0;
    for (const index::DuplicateGroup& grp : o.result.Groups) {
      // Numbers start at 1 in the order of result.Groups, which leaves 0 to mean no group.
      ++number;
      const size_t from = o.ids->size();
      o.ids->insert(o.ids->end(), grp.IDs.begin(), grp.IDs.end());
      if (v && o.st) {
        // Sorts only the slice just appended, so groups stay whole and in order; the result's own
        // IDs are not reordered.
        snap->Sort(std::span<ID>(*o.ids).subspan(from), index::Sort{std::string(index::ColumnName), false, false});
      }
      for (ID id : grp.IDs) {
        // Looks for a cancel once in 4096 members, which keeps the check cheap in long lists.
        if ((++members & 4095) == 0 && c.cancelled()) return;
        (*o.groups)[id] = number;
      }
      // All but one file counts as waste: three files of 10 MB add 20 MB. The subtraction needs a
      // group with at least one ID.
      o.waste += grp.Size * (grp.IDs.size() - 1);
    }
    h.post([self, o = std::move(o)]() mutable { applySearch(*self, std::move(o)); });
  });
}

// Marks the snapshot and scope as answered, or ensure would start a new search at once; notice
// tells this state from a finished one.
void duplicateModel::stop(App& app) {
  reset();
  verify = false;
  forSnap = app.session.snap.get();
  scope = app.files.scope;
  notice = "Duplicate check canceled. Choose Refresh to try again.";
  app.files.invalidate();
}

void setDuplicateMode(App& app, bool on) {
  duplicateModel& d = app.duplicates;
  if (!d.initialized) {
    d.verify = false;
    d.minSize.assign(1, '0');  // = "0" trips a false -Wrestrict in GCC 12 with optimisation
    d.initialized = true;
  }
  if (d.active == on) return;
  fileModel& f = app.files;
  if (on) {
    d.verify = false;
    d.savedFileSort = f.sort;
    f.sort = {"Group", false};
    std::optional<std::vector<std::string>>& order = f.list.columns.Order;
    // Only an explicit column order needs the entry added. Leaving the mode does not remove it,
    // hence the search for one already there.
    if (order && !order->empty() && std::find(order->begin(), order->end(), "Group") == order->end()) {
      order->insert(order->begin(), "Group");
    }
  } else {
    f.sort = d.savedFileSort;
  }
  // Runs on entering and on leaving, so a search still running is cancelled and no results carry
  // over.
  d.reset();
  d.active = on;
  f.clearResults();
}

void showDuplicates(App& app, bool on) {
  app.showQuery({.duplicates = on ? queryShow::dups::on : queryShow::dups::off});
}

void refreshDuplicates(App& app, bool verify) {
  if (!app.session.snap) return;
  // Must come before verify is set, because entering the mode clears that flag.
  setDuplicateMode(app, true);
  app.duplicates.verify = verify;
  app.duplicates.find(app);
  app.showQuery({.duplicates = queryShow::dups::on});
}

void cancelDuplicates(App& app) { app.duplicates.stop(app); }

// Replaces the selection with all listed members but one of each group; group 0 means every group,
// and 3 means index 2. Does nothing until contents are verified. Groups of three and two files
// give 3 copies in 2 groups.
void selectCopies(App& app, int32_t group, const keepRule& keep) {
  duplicateModel& d = app.duplicates;
  if (!d.verified || !app.session.snap) return;
  fileModel& f = app.files;
  f.sel.clear();
  const auto shown = f.shownSet();
  uint64_t copies = 0, bytes = 0, groups = 0;
  for (size_t g = 0; g < d.result.Groups.size(); ++g) {
    if (group >= 1 && size_t(group) != g + 1) continue;
    const index::DuplicateGroup& grp = d.result.Groups[g];
    std::vector<ID> members;
    for (ID id : grp.IDs) {
      // No shown set means that nothing is filtered out. The keep rule sees listed members only,
      // so the kept file is one the user can see.
      if (!shown || shown->contains(id)) members.push_back(id);
    }
    if (members.size() < 2) continue;
    const ID kept = keep(*app.session.snap, members);
    for (ID id : members) {
      if (id == kept) continue;
      f.sel.insert(id);
      ++copies;
      bytes += grp.Size;
    }
    ++groups;
  }
  f.selCache.notePeak(int64_t(f.sel.size()));
  app.invalidateSelections();
  // Unfolds the groups so that the newly selected rows are not hidden under their first file.
  if (copies > 0) f.openAllGroups(true);
  app.notify("Selected {} ({}) in {}, keeping one copy of each. Review, then Delete moves them to the Recycle Bin.",
             copies == 1 ? std::string("1 copy") : count(copies) + " copies", size(app.settings, bytes),
             groups == 1 ? std::string("1 group") : count(groups) + " groups");
}

// Calls then only if each file to remove still matches a copy that stays. IDs outside every group
// are not compared, and with no others then runs at once. One group with all its members selected
// refuses the whole deletion.
void recheckBeforeDelete(App& app, std::span<const ID> remove, std::function<void()> then) {
  const duplicateModel& d = app.duplicates;
  std::map<int32_t, std::vector<ID>> byGroup;
  for (ID id : remove) {
    const int32_t g = d.groupOf(id);
    if (g >= 1 && size_t(g) <= d.result.Groups.size()) byGroup[g].push_back(id);
  }
  struct check {
    ID keeper;
    std::vector<ID> others;
  };
  std::vector<check> checks;
  for (auto& [g, others] : byGroup) {
    const std::unordered_set<ID> doomed(others.begin(), others.end());
    const std::vector<ID>& members = d.result.Groups[size_t(g) - 1].IDs;
    // The first member that is not being removed serves as the reference for the others.
    auto keeper = std::ranges::find_if(members, [&](ID id) { return !doomed.contains(id); });
    if (keeper == members.end()) {
      app.fail("Every copy in duplicate group {} is selected. Keep at least one (right-click → Keep This Copy, "
               "Select the Others).",
               g);
      return;
    }
    checks.push_back({*keeper, std::move(others)});
  }
  if (checks.empty()) {
    then();
    return;
  }
  app.notify("Checking that the copies are still identical…");
  const handoff h = app.queue;
  App* self = &app;
  app.tasks.start([h, self, snap = app.session.snap, checks = std::move(checks),
                   then = std::move(then)](std::stop_token st) {
    // Not cancellable by the user; only closing the window ends the reading.
    base::CancelSource closing;
    // Declared after closing, so it is destroyed first and cannot call into a source that is gone.
    std::stop_callback onClose(st, [&closing] { closing.cancel(); });
    base::Status result;
    for (const check& c : checks) {
      result = index::RecheckDuplicates(*snap, closing.handle(), c.keeper, c.others, nullptr);
      // The first mismatch or error ends the check, and then is not called for any group.
      if (!result) break;
    }
    h.post([self, result, then] {
      if (!result) {
        self->session.stale = "Some duplicates changed since they were verified.";
        self->fail("Not deleted: {}. Verify contents again before removing copies.", result.error().message());
        return;
      }
      // Takes the "Checking" message away before the deletion goes on.
      self->message.clear();
      self->messageAt.reset();
      self->errorMsg = false;
      self->requestFrame();
      then();
    });
  });
}

}  // namespace ostrel::desktop
