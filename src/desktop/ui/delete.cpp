// Renaming one entry and deleting the selected ones: the safety rules, the
// shell operation, and the index brought up to date on a copy of the base.

#include "desktop/ui/delete.h"

#include <cerrno>
#include <stop_token>

#include "desktop/format.h"
#include "desktop/location.h"
#include "desktop/ui/app.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/rescan.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"
#include "index/graft.h"
#include "platform/entry.h"
#include "platform/items.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;
using index::Snapshot;

namespace {

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Gone for good: not there, or a folder on its way is not there.
bool goneFromDisk(const std::string& root, const std::string& path) {
  auto k = platform::EntryKindOf(root, path);
  return !k && (k.error().code() == ENOENT || k.error().code() == ENOTDIR);
}

}  // namespace

// Runs the shell's delete on a task, then reads again every requested folder
// that is still there, so that the index keeps only what the disk still holds.
void startDeletion(App& app, deleteRequest r, deletionDone done) {
  const platform::WindowHandle owner = app.win ? platform::WindowHandle(app.win->winId()) : 0;
  std::vector<bool> folder;
  for (ID id : r.ids) folder.push_back(r.base->valid(id) && r.base->Nodes[id].IsDir());
  const handoff h = app.queue;
  App* self = &app;
  app.tasks.start([h, self, owner, r = std::move(r), folder = std::move(folder), run = scanner(app),
                   opt = refreshOptions(app.settings), done = std::move(done)](std::stop_token st) {
    const std::string& root = r.base->Root;
    auto shell = platform::DeleteItems(owner, root, r.paths, !r.permanent);
    const bool aborted = shell && *shell;
    base::Status err;
    if (!shell) err = std::unexpected(shell.error());
    base::CancelSource closing;
    std::stop_callback onClose(st, [&closing] { closing.cancel(); });
    std::vector<freshFolder> fresh;
    for (size_t i = 0; i < r.paths.size() && !st.stop_requested(); ++i) {
      if (!folder[i]) continue;
      auto k = platform::EntryKindOf(root, r.paths[i]);
      if (!k || !k->dir || k->link || k->mountPoint || k->linkOnTheWay) continue;
      scan::Progress progress;
      auto s = readFolderAgain(run, closing.handle(), r.paths[i], &progress, opt);
      freshFolder f{r.paths[i], nullptr};
      if (s && !s->Cancelled) f.scan = std::make_shared<const Snapshot>(std::move(*s));
      fresh.push_back(std::move(f));
    }
    h.post([self, done, r, aborted, err, fresh] { done(*self, r, aborted, err, fresh); });
  });
}

std::string cleanupFeedback(uint64_t removed, uint64_t requested, std::string_view size, bool permanent,
                            bool canceled) {
  if (removed == 0) return canceled ? "Cleanup canceled; nothing was removed." : "Nothing was removed.";
  std::string out =
      permanent
          ? fmt::format("Deleted {} ({}) permanently. The space is free now.", plural(removed, "item", "items"), size)
          : fmt::format("Moved {} ({}) to the Trash. They still take disk space until the Trash is emptied.",
                        plural(removed, "item", "items"), size);
  if (removed < requested) out += fmt::format(" {} could not be removed.", requested - removed);
  return out;
}

base::Status commitRename(App& app, ID id, std::string_view text) {
  const auto& snap = app.session.snap;
  const auto& base = app.session.baseSnap;
  if (!snap || !base || !snap->valid(id) || !base->valid(id)) return base::fail("this entry has no resolved path");
  const std::string_view name = trimmed(text);
  if (name == snap->displayName(id)) return {};
  // The dialog opened on an entry of other results: its ID means another entry now.
  if (const renameDialog& d = app.dlg.rename; d.id == id && !d.path.empty() && app.pathOf(id) != d.path) {
    return base::fail("The results changed since Rename opened. Open Rename again.");
  }
  if (const std::string why = app.blocked(id); !why.empty()) return base::failf("Ostrel does not rename {}.", why);
  if (auto st = platform::ValidateName(name); !st) return st;
  auto path = app.verify(id);
  if (!path) return std::unexpected(path.error());
  if (auto moved = platform::RenameItem(base->Root, *path, name); !moved) return std::unexpected(moved.error());
  Snapshot copy = base->Clone();
  if (auto st = copy.Rename(id, name); !st) {
    app.session.stale = "Some renamed entries still show their old names.";
    return st;
  }
  app.replaceBase(std::make_shared<const Snapshot>(std::move(copy)));
  app.notify("Renamed to {}.", name);
  return {};
}

void deleteItems(App& app, bool permanent) {
  const std::vector<ID> list = app.topLevel(app.selected());
  if (list.empty()) return;
  const duplicateModel& d = app.duplicates;
  const bool dupResult = app.settings.View == viewMode::files && d.active && app.session.snap &&
                         d.forSnap == app.session.snap.get() && d.err.empty();
  if (!dupResult) {
    deleteSelected(app, permanent, list, "");
    return;
  }
  if (!d.verified) {
    deleteSelected(app, permanent, list,
                   "These files were matched by name and size only; their contents were not compared. Verify "
                   "Contents first to be sure they are copies.");
    return;
  }
  App* self = &app;
  recheckBeforeDelete(app, list, [self, permanent, list, snap = app.session.snap] {
    // The IDs were read from the results the copies were checked in.
    if (self->session.snap != snap) {
      self->fail("Not deleted: the results changed while the copies were checked. Select the copies again.");
      return;
    }
    deleteSelected(*self, permanent, list, "");
  });
}

void deleteSelected(App& app, bool permanent, std::vector<ID> ids, std::string note) {
  if (ids.empty() || !app.session.snap || !app.session.baseSnap) return;
  const Snapshot& shown = *app.session.snap;
  for (ID id : ids) {
    if (const std::string why = app.blocked(id); !why.empty()) {
      app.fail("Ostrel does not delete {} ({}).", shown.valid(id) ? shown.displayName(id) : "this entry", why);
      return;
    }
  }
  auto paths = app.verifyAll(ids);
  if (!paths) {
    app.fail("{}", paths.error());
    return;
  }
  deleteRequest r{std::move(ids), std::move(*paths), permanent, app.session.baseSnap};
  const Snapshot& b = *r.base;
  uint64_t folders = 0, files = 0, bytes = 0;
  std::string caution;
  for (ID id : r.ids) {
    if (!b.valid(id)) continue;
    const index::Node& n = b.Nodes[id];
    if (n.IsDir()) {
      ++folders;
      files += n.Files;
    } else {
      ++files;
    }
    bytes += n.Size;
    if (std::string c = app.caution(id); !c.empty()) caution = std::move(c);
  }
  const std::string subject =
      r.ids.size() == 1 ? std::string(shown.displayName(r.ids[0])) : count(r.ids.size()) + " items";
  std::string summary =
      folders > 0 ? fmt::format("{} in {}, {}.", plural(files, "file", "files"), plural(folders, "folder", "folders"),
                                size(app.settings, bytes))
                  : fmt::format("{}, {}.", plural(files, "file", "files"), size(app.settings, bytes));
  if (!caution.empty()) summary += "\n\n" + caution;
  if (!note.empty()) summary += "\n\n" + note;
  if (!permanent && !app.settings.ConfirmRecycle && caution.empty() && note.empty()) {
    startDeletion(app, std::move(r), afterDelete);
    return;
  }
  question q;
  q.title = "Ostrel";
  if (permanent) {
    q.icon = "warning";
    q.message = "Permanently delete " + subject + "?";
    q.detail = summary + "\n\nThis bypasses the Trash and cannot be undone.";
    q.buttons = {"Delete Permanently", "Cancel"};
  } else {
    q.icon = "question";
    q.message = "Move " + subject + " to the Trash?";
    q.detail = summary;
    q.buttons = {"Move to Trash", "Cancel"};
  }
  q.cancelButton = 1;
  q.defaultButton = permanent || !caution.empty() || !note.empty() ? 1 : 0;
  App* self = &app;
  ask(app, q, [self, r = std::move(r)](int answer) {
    if (self->closed || answer != 0) return;
    startDeletion(*self, r, afterDelete);
  });
}

deletionOutcome applyDeletion(App& app, const deleteRequest& r, const std::vector<freshFolder>& fresh) {
  const std::shared_ptr<const Snapshot> now = app.session.baseSnap;
  const bool sameBase = now == r.base;
  deletionOutcome out;
  out.gone.assign(r.paths.size(), false);
  std::vector<ID> gone;
  for (size_t i = 0; i < r.paths.size() && i < r.ids.size(); ++i) {
    if (!goneFromDisk(r.base->Root, r.paths[i])) continue;
    out.gone[i] = true;
    ++out.removed;
    if (r.base->valid(r.ids[i])) out.bytes += r.base->Nodes[r.ids[i]].Size;
    if (!now) continue;
    if (sameBase) {
      gone.push_back(r.ids[i]);
    } else if (auto [id, found] = findPath(*now, r.paths[i]); found && id != 0) {
      gone.push_back(id);
    }
  }
  bool grafts = false;
  for (const freshFolder& f : fresh) grafts = grafts || (f.scan != nullptr);
  if (now && (!gone.empty() || grafts)) {
    Snapshot copy = now->Clone();
    copy.Remove(gone);
    for (const freshFolder& f : fresh) {
      auto [id, found] = findPath(copy, f.path);
      if (!found || id == 0) continue;
      auto g = f.scan ? index::Graft(copy, id, f.scan.get()) : base::Result<Snapshot>(base::fail("not read again"));
      if (!g) {
        app.session.stale = "Some items could not be deleted.";
        continue;
      }
      copy = std::move(*g);
    }
    app.replaceBase(std::make_shared<const Snapshot>(std::move(copy)));
  } else if (!fresh.empty()) {
    app.session.stale = "Some items could not be deleted.";
  }
  if (out.removed > 0) app.relistDrives();
  return out;
}

void afterDelete(App& app, const deleteRequest& r, bool aborted, const base::Status& err,
                 const std::vector<freshFolder>& fresh) {
  const deletionOutcome done = applyDeletion(app, r, fresh);
  const uint64_t removed = done.removed, bytes = done.bytes;
  const uint64_t requested = r.paths.size();
  if (!err) {
    app.fail("{}", err.error());
    return;
  }
  if (aborted && removed < requested) {
    app.notify("Deletion canceled; {} removed.", plural(removed, "item was", "items were"));
    return;
  }
  if (removed < requested) {
    app.session.stale = "Some items could not be deleted.";
    app.fail("{} of {} items could not be deleted.", requested - removed, requested);
    return;
  }
  app.notify("{}", cleanupFeedback(removed, requested, size(app.settings, bytes), r.permanent, false));
}

}  // namespace ostrel::desktop
