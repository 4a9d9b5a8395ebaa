// How a scan starts, runs and ends, how a saved scan is opened, and how
// either becomes the snapshot the views show.

#include <QFile>
#include <QFileDialog>

#include "desktop/export.h"
#include "desktop/format.h"
#include "desktop/places.h"
#include "desktop/ui/app.h"
#include "desktop/ui/menubar.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/rescan.h"
#include "desktop/ui/taskbar.h"
#include "desktop/ui/view.h"
#include "index/path.h"
#include "index/snapshotfile.h"
#include "platform/dates.h"
#include "platform/elevation.h"
#include "platform/entry.h"
#include "platform/pathtext.h"
#include "platform/process.h"
#include "scan/scan.h"

namespace ostrel::desktop {

using index::ID;
using index::Snapshot;
using snapshotPtr = std::shared_ptr<const Snapshot>;

namespace {

// Trims white space first and quotes second, so a path pasted with quotes works and spaces inside
// the quotes are kept.
std::string_view trimTarget(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  // For "  ab " the first kept index is 2 and the last is 3, which gives a length of 2. The check
  // above ensures that both exist.
  s = s.substr(b, s.find_last_not_of(ws) - b + 1);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// The last element of a local path, for messages and titles.
std::string fileName(const std::string& path) { return platform::baseName(path); }

// Encodes the name as the file system expects it, the reverse of the decodeName used for the start
// folder.
std::string localPath(const QString& q) { return QFile::encodeName(q).toStdString(); }

}  // namespace

// Returns before the user has answered; done runs later, with the chosen path or with an empty one
// on cancel. Callers therefore have to check again in done that the window and the scan state
// still allow the action.
void showFileDialog(App& app, const QString& title, const std::string& start, bool folder,
                    std::function<void(std::string)> done) {
  auto* d = new QFileDialog(app.win.get(), title, QFile::decodeName(QByteArray::fromStdString(start)));
  // Nothing keeps the pointer, so the dialog deletes itself; otherwise it would live as long as
  // its parent window.
  d->setAttribute(Qt::WA_DeleteOnClose);
  if (folder) {
    d->setFileMode(QFileDialog::Directory);
    d->setOption(QFileDialog::ShowDirsOnly);
  } else {
    d->setFileMode(QFileDialog::ExistingFile);
    QStringList filters;
    for (const fileFilter& f : snapshotFileFilters()) filters << qs(filterText(f));
    d->setNameFilters(filters);
  }
  // Shared by both handlers so that done gets a single answer. It relies on fileSelected arriving
  // before finished.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(d, &QFileDialog::fileSelected, d, [done, answered](const QString& path) {
    *answered = true;
    done(localPath(path));
  });
  QObject::connect(d, &QDialog::finished, d, [done, answered](int) {
    if (!*answered) done({});
  });
  d->open();
}

namespace {

// The outcome of a scan or a load, made ready on its task.
struct prepared {
  snapshotPtr snap;
  // The metadata entries' IDs, kept so that they can be removed and restored later without
  // searching for them.
  std::vector<ID> meta;
  // Null when a filter is active, since the tree will then show a different snapshot.
  std::shared_ptr<const initialTree> tree;
};

// Does the heavy work on the task while the snapshot is still private and may be changed. Metadata
// is hidden before the tree is prepared, so that the tree matches what will be shown; only then
// does the snapshot become const and shared.
prepared prepare(Snapshot&& s, bool hide, bool tree, const index::Sort& order) {
  prepared p;
  auto owned = std::make_shared<Snapshot>(std::move(s));
  p.meta = hideMetadata(*owned, hide);
  if (tree) p.tree = prepareInitialTree(*owned, order);
  p.snap = std::move(owned);
  return p;
}

void scanCompleted(App& app, uint64_t gen, std::optional<base::Error> err, prepared p, bool hide) {
  if (gen != app.session.scanGen) return;  // another scan started, or the scan was abandoned
  app.session.scanning = false;
  app.session.cancelScan.reset();
  clearTaskbarProgress();
  if (err) {
    // A scan can stop in two ways: with this error there is no result and the old one stays, while
    // a snapshot marked Cancelled further down is shown as partial and kept out of the history.
    if (err->is(base::Cancelled())) {
      app.notify("Scan stopped. The previous results are unchanged.");
    } else {
      app.fail("Scan failed: {}", *err);
    }
    return;
  }
  app.settings.Recent = rememberPath(app.settings.Recent, p.snap->Root, 12);
  if (app.menu) app.menu->recentChanged = true;  // the recent locations of the menu
  // A second reference, because p.snap is moved away on the next line and the messages still need
  // it.
  const snapshotPtr snap = p.snap;
  app.setPreparedBase(std::move(p.snap), "", std::move(p.meta), hide, std::move(p.tree));
  app.trimPending = true;
  if (snap->Cancelled) {
    app.notify("Scan stopped after {}. Results are partial.", duration(snap->Elapsed));
    return;
  }
  app.notify("Scan completed in {}.", duration(snap->Elapsed));
  if (app.recordHistoryHook) app.recordHistoryHook(snap);
}

struct filterOutcome {
  uint64_t gen = 0;
  // Whether candidate differs from the base in its metadata and has to replace it.
  bool metaChanged = false;
  // The base with metadata hidden or restored as asked, before any filter.
  snapshotPtr candidate;
  bool hide = false;
  std::optional<base::Error> err;
  index::FilterStats stats;
  // What the views get: candidate itself without a filter, else the filtered copy.
  snapshotPtr shown;
};

void filterDone(App& app, filterOutcome r) {
  // A later applyFilter call raised the number, so this result answers an outdated question.
  if (r.gen != app.session.filterGen) return;
  app.session.filterBusy = false;
  app.session.filterCancel.reset();
  // Comes before the error check: the metadata change is complete even when the filter failed, and
  // the base must agree with metaHidden.
  if (r.metaChanged) {
    app.session.baseSnap = r.candidate;
    app.session.metaHidden = r.hide;
  }
  if (r.err) {
    app.fail("Filter: {}", *r.err);
    // A failed filter is dropped, so that the settings match the unfiltered view shown next.
    app.session.filter = analysisFilter{};
    app.setView(r.candidate);
    return;
  }
  app.session.filter.stats = r.stats;
  app.setView(r.shown);
}

// A running scan is cancelled and its completion, when it comes, dropped.
void abandonScan(App& app) {
  if (!app.session.scanning) return;
  app.stopScan();
  // Cancelling is not enough, since a finished result may already be queued; the new number makes
  // scanCompleted drop it. With scanning cleared, startScan can follow at once.
  ++app.session.scanGen;
  app.session.scanning = false;
  app.session.cancelScan.reset();
  clearTaskbarProgress();
}

// The pointer is kept to tell which snapshot the map was built for; null makes the next setView
// reset it again.
void resetTreemap(App& app, const Snapshot* shows) {
  app.tm.reset();
  app.tm.shows = shows;
}

}  // namespace

// Takes everything the task needs from the app here, on the UI thread, and passes it by value. The
// generation number ties the result to this scan, so one that arrives after a newer start is
// ignored.
void App::startScan() {
  if (session.scanning) return;
  std::string t(trimTarget(target));
  if (t.empty()) {
    fail("Choose a drive or folder to scan.");
    return;
  }
  // A bare drive names its root; POSIX paths stay as they were given.
  if (t.size() == 2 && t[1] == ':' && index::styleOf(t) == index::PathStyle::Windows) t += '\\';
  target = t;
  const uint64_t gen = ++session.scanGen;
  session.cancelScan.emplace();
  session.progress = std::make_shared<scan::Progress>();
  session.scanning = true;
  session.scanStart = uiClock::now();
  message.clear();
  scan::Options opt;
  opt.Workers = 0;
  opt.ForceWalk = settings.ScanMode == scanMode::enumerate;
  opt.AllowFallback = true;
  if (settings.UseExclusions && settings.Exclusions) opt.Exclude = *settings.Exclusions;
  const bool hide = !settings.ShowMetadata;
  const bool tree = !session.filter.active();
  const index::Sort order = this->tree.order();
  const scanRunner run = scanner(*this);
  auto drivesOf = listDrives ? listDrives : [] { return platform::Drives(); };
  const handoff h = queue;
  App* self = this;  // touched only by closures, which run on the UI thread while the window is open
  tasks.start([h, self, run, drivesOf, cancel = session.cancelScan->handle(), t, prog = session.progress, opt, hide,
               tree, order, gen](std::stop_token) {
    auto result = run(cancel, t, prog.get(), opt);
    std::optional<base::Error> err;
    prepared p;
    if (result) {
      p = prepare(std::move(*result), hide, tree, order);
    } else {
      err = std::move(result.error());
    }
    h.post([self, gen, err = std::move(err), p = std::move(p), hide]() mutable {
      scanCompleted(*self, gen, std::move(err), std::move(p), hide);
    });
    // Listing the drives comes after the result is posted, so slow drives do not delay the views.
    auto list = drivesOf();
    h.post([self, list = std::move(list)]() mutable { self->drives = std::move(list); });
  });
  requestFrame();
}

// Only asks the scan to stop; scanning stays true until its completion arrives, unless abandonScan
// clears it.
void App::stopScan() {
  if (session.cancelScan) session.cancelScan->cancel();
}

void App::scanPath(const std::string& path) {
  // Tested before target changes, so a running scan keeps its own target on display.
  if (session.scanning) return;
  target = path;
  startScan();
}

void App::chooseFolder() {
  auto done = [this](std::string path) {
    // The dialog may have been open for a while, so the window may be closed or a scan started
    // from elsewhere.
    if (path.empty() || closed || session.scanning) return;
    target = std::move(path);
    startScan();
  };
  if (pickFolder) {
    pickFolder(target, done);
  } else if (win) {
    showFileDialog(*this, "Choose a folder to analyze", target, true, done);
  }
}

void App::rescan() {
  // After a live scan its root replaces whatever was typed since; with a saved scan open, the
  // target is used as it stands.
  if (session.baseSnap && session.source.empty()) target = session.baseSnap->Root;
  startScan();
}

// The returned function holds its own references, so it can run after the session has changed. It
// clones only when metadata is hidden, because the views share the base and it must not be
// altered.
std::function<snapshotPtr()> App::completeScan() const {
  return [hidden = session.metaHidden, snap = session.baseSnap, ids = session.meta]() -> snapshotPtr {
    if (!hidden || !snap) return snap;
    auto copy = std::make_shared<Snapshot>(snap->Clone());
    copy->Restore(ids);
    return copy;
  };
}

void App::setPreparedBase(snapshotPtr s, std::string src, std::vector<ID> ids, bool hidden,
                          std::shared_ptr<const initialTree> prepared) {
  trimAt.reset();
  session.baseSnap = std::move(s);
  session.source = std::move(src);
  session.stale.clear();
  session.meta = std::move(ids);
  // Without metadata entries nothing is hidden, which spares completeScan a clone.
  session.metaHidden = hidden && !session.meta.empty();
  target = session.baseSnap->Root;
  browse.location = 0;
  browse.history = {0};
  browse.histPos = 0;
  tree.reset();
  // Follows the reset so that the reset cannot discard it.
  tree.prepared = std::move(prepared);
  files.reset();
  ext.reset();
  clearTypeSummaries();
  resetTreemap(*this, nullptr);
  duplicates.reset();
  selFacts = {};
  mutMemo = {};
  if (win) {
    const std::string title =
        session.source.empty() ? session.baseSnap->Root : fileName(session.source) + " (saved scan)";
    win->setWindowTitle(qs(displayedName(title) + " - Ostrel"));
  }
  // Without a filter or metadata change this shows the new base at once; otherwise the previous
  // view stays until the task reports.
  applyFilter();
}

void App::replaceBase(snapshotPtr s) {
  session.baseSnap = std::move(s);
  const Snapshot& b = *session.baseSnap;
  // Climbs to the nearest folder that still exists: if 9 is gone and its parent 4 is reachable,
  // the location becomes 4. A missing or out-of-range parent leads to the root, 0, and the step
  // limit ends a chain that loops.
  for (int steps = 0; browse.location != 0 && !b.Reachable(browse.location); ++steps) {
    const ID up = browse.location < b.Nodes.size() ? b.Nodes[browse.location].Parent : index::NoID;
    browse.location = (up == index::NoID || up >= b.Nodes.size() || steps >= index::maxParentWalk) ? 0 : up;
  }
  applyFilter();
}

void App::applyFilter() {
  if (session.filterCancel) session.filterCancel->cancel();
  session.filterCancel.reset();
  // Raised before the early returns, so a result already queued is dropped even when no new task
  // starts.
  ++session.filterGen;
  if (!session.baseSnap) return;
  // The two flags are opposites, so equal values mean work to do: hidden and wanted calls for a
  // restore, visible and unwanted for a removal.
  const bool metaChange = !session.meta.empty() && session.metaHidden == settings.ShowMetadata;
  if (!metaChange && !session.filter.active()) {
    session.filter.stats = {};
    session.filterBusy = false;
    setView(session.baseSnap);
    return;
  }
  session.filterCancel.emplace();
  session.filterBusy = true;
  const handoff h = queue;
  App* self = this;
  tasks.start([h, self, gen = session.filterGen, b = session.baseSnap, ids = session.meta,
               hide = !settings.ShowMetadata, metaChange, f = session.filter,
               cancel = session.filterCancel->handle()](std::stop_token) {
    if (cancel.cancelled()) return;
    filterOutcome r;
    r.gen = gen;
    r.metaChanged = metaChange;
    r.hide = hide;
    r.candidate = b;
    if (metaChange) {
      // The views may still be reading the base, so the change goes into a clone.
      auto copy = std::make_shared<Snapshot>(b->Clone());
      if (hide) {
        copy->Remove(ids);
      } else {
        copy->Restore(ids);
      }
      r.candidate = std::move(copy);
    }
    r.shown = r.candidate;
    if (f.active()) {
      auto copy = f.apply(*r.candidate, cancel);
      if (copy) {
        r.stats = copy->Stats;
        r.shown = std::make_shared<Snapshot>(std::move(copy->Snap));
      } else {
        r.err = std::move(copy.error());
      }
    }
    // A cancelled run posts nothing, as its result would be dropped anyway.
    if (cancel.cancelled()) return;
    h.post([self, r = std::move(r)]() mutable { filterDone(*self, std::move(r)); });
  });
}

void App::setView(snapshotPtr s) {
  // With the same snapshot the selection caches and running jobs are kept, and only the refresh
  // below happens.
  if (s != session.snap) {
    session.snap = std::move(s);
    tree.selCache.reset();
    files.selCache.reset();
    selFacts = {};
    mutMemo = {};
    files.cancelRun();
    ext.cancelRun();
    // With FilterMap off the map keeps showing the base, so changing the filter leaves the pointer
    // equal and the map is not reset.
    const Snapshot* shows =
        (!session.filter.active() || settings.FilterMap) ? session.snap.get() : session.baseSnap.get();
    if (tm.shows != shows) resetTreemap(*this, shows);
    duplicates.reset();
    pruneTypeSummaries();
  }
  if (!session.snap) return;
  // The filter may have removed the current folder; the root takes its place.
  if (!session.snap->Reachable(browse.location)) browse.location = 0;
  // The file list follows the current folder unless its scope was pinned.
  if (!files.pinned) files.scope = browse.location;
  tree.dataChanged();
  if (tree.sel.empty()) {
    tree.selectOnly(browse.location);
    askTableFocus();
  }
  files.markDirty();
  ext.markDirty();
  tm.invalidate();
  requestFrame();
}

void App::newWindow(const std::string& path) {
  auto exe = platform::SelfExecutable();
  if (!exe) {
    fail("Cannot start a new window: {}", exe.error());
    return;
  }
  // The new instance reads the settings file, so it gets this one's choices.
  settings.Target = target;
  (void)savePrefs();
  // After "--" no path, whatever it begins with, reads as an option.
  std::vector<std::string> args{*exe};
  // For /data the arguments are the program, "--" and "/data"; without a path the program stands
  // alone.
  if (!path.empty()) args.insert(args.end(), {"--", path});
  auto start = startProgram ? startProgram : [](const std::string& p, const std::vector<std::string>& a) {
    return platform::startDetached(p, a);
  };
  if (auto st = start(*exe, args); !st) fail("Cannot start a new window: {}", st.error());
}

void App::restartElevated() {
  const std::string path = session.baseSnap && session.source.empty() ? session.baseSnap->Root : target;
  settings.Target = target;
  (void)savePrefs();
  auto relaunch = relaunchElevatedHook ? relaunchElevatedHook : [](const std::string& p) {
    return platform::RelaunchElevated(p);
  };
  const handoff h = queue;
  App* self = this;
  // Runs on a task so that waiting for the relaunch does not block the window. It closes only
  // after success, so a refusal leaves the user where they were.
  tasks.start([h, self, relaunch, path](std::stop_token) {
    auto st = relaunch(path);
    if (st) {
      h.post([self] {
        if (self->win) self->win->close();
      });
    } else {
      h.post([self, err = st.error()] { self->fail("Root restart was canceled or failed: {}", err); });
    }
  });
}

void App::openSnapshot(const std::string& path) {
  const std::string name = fileName(path);
  notify("Opening {}…", name);
  const bool hide = !settings.ShowMetadata;
  const bool prepareTree = !session.filter.active();
  const index::Sort order = tree.order();
  // Of two opens that overlap, the later one is shown, whichever ends last.
  const uint64_t gen = ++session.openGen;
  const handoff h = queue;
  App* self = this;
  tasks.start([h, self, path, name, hide, prepareTree, order, gen](std::stop_token stop) {
    // Nothing cancels a load but the window closing.
    base::CancelSource source;
    // If the stop was already requested, the callback runs right here and the load starts out
    // cancelled.
    std::stop_callback onStop(stop, [&source] { source.cancel(); });
    auto loaded = index::LoadSnapshot(source.handle(), path);
    if (!loaded) {
      h.post([self, name, gen, err = loaded.error()] {
        if (gen == self->session.openGen) self->fail("Could not open {}: {}", name, err);
      });
      return;
    }
    prepared p = prepare(std::move(*loaded), hide, prepareTree, order);
    h.post([self, path, hide, gen, p = std::move(p)]() mutable {
      App& app = *self;
      if (gen != app.session.openGen) return;
      // A running scan is given up only once the file has loaded, so a failed open leaves it
      // running.
      abandonScan(app);
      const snapshotPtr snap = p.snap;
      app.setPreparedBase(std::move(p.snap), path, std::move(p.meta), hide, std::move(p.tree));
      app.notify("Opened saved scan of {} from {}. This is historical data.", snap->Root,
                 platform::FormatDateTime(snap->Started));
    });
  });
}

void App::openSnapshotDialog() {
  auto done = [this](std::string path) {
    if (!path.empty() && !closed) openSnapshot(path);
  };
  if (pickScanFile) {
    pickScanFile({}, done);
  } else if (win) {
    showFileDialog(*this, "Open Saved Scan", {}, false, done);
  }
}

void App::dropped(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  // Only the first dropped path counts. A saved scan is recognised before the folder test, which a
  // file would fail.
  const std::string path = paths.front();
  if (isScanFile(path)) {
    openSnapshot(path);
    return;
  }
  if (!platform::IsFolder(path)) {
    fail("Drop a folder or drive to analyze it.");
    return;
  }
  // With no results and no scan there is nothing to lose, so no question is asked.
  if (!session.snap && !session.scanning) {
    target = path;
    startScan();
    return;
  }
  question q;
  q.title = "Ostrel";
  q.message = "Analyze " + displayedName(path) + "?";
  q.detail = "Scanning here replaces the current results. You can open it in a new window instead.";
  q.buttons = {"Scan Here", "New Window", "Cancel"};
  q.defaultButton = 0;
  q.cancelButton = 2;
  // The answer is an index into the buttons: 0 scans here, 1 opens a window, and anything else
  // does nothing.
  ask(*this, q, [this, path](int answer) {
    if (closed) return;
    if (answer == 0) {
      // Needed first, because startScan returns at once while a scan is running.
      abandonScan(*this);
      target = path;
      startScan();
    } else if (answer == 1) {
      newWindow(path);
    }
  });
}

}  // namespace ostrel::desktop
