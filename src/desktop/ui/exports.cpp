/*
 * Turns a menu command into a file written in the background. A command returns at once without a
 * snapshot; otherwise it gathers its content into a lambda and asks for a path through pickSave().
 * runWrite() then runs the lambda on a task and posts the status back to the UI thread, where the
 * success or failure message is shown. The CSV and JSON exports share saveAs() and writeChosen(),
 * while saving a scan calls pickSave() and runWrite() itself.
 */
#include "desktop/ui/exports.h"

#include <QDate>
#include <QFile>
#include <QFileDialog>

#include "base/atomicfile.h"
#include "desktop/export.h"
#include "desktop/ui/app.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/view.h"
#include "index/analysis/analyze.h"
#include "platform/filetypes.h"
#include "platform/pathtext.h"

namespace ostrel::desktop {

using index::ID;
using snapshotPtr = std::shared_ptr<const index::Snapshot>;

namespace {

// A save dialog owned by the window, shown without blocking the loop.
void showSaveDialog(App& app, const std::string& title, const std::string& name, const std::string& filter,
                    std::function<void(std::string)> done) {
  auto* d = new QFileDialog(app.win.get(), qs(title));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setAcceptMode(QFileDialog::AcceptSave);
  d->setFileMode(QFileDialog::AnyFile);
  d->setNameFilter(qs(filter));
  d->selectFile(QFile::decodeName(QByteArray::fromStdString(name)));
  // done must run once per dialog. On a choice this relies on fileSelected coming before finished,
  // which then sees the flag set; a cancelled dialog sends only finished, and done gets an empty
  // path.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(d, &QFileDialog::fileSelected, d, [done, answered](const QString& path) {
    *answered = true;
    done(QFile::encodeName(path).toStdString());
  });
  QObject::connect(d, &QDialog::finished, d, [done, answered](int) {
    if (!*answered) done({});
  });
  d->open();
}

// Prefers app.pickSaveFile when it is set and opens a dialog otherwise. With neither a hook nor a
// window, done is not called, so callers must not count on an answer.
void pickSave(App& app, const std::string& title, const std::string& name, const std::string& filter,
              std::function<void(std::string)> done) {
  if (app.pickSaveFile) {
    app.pickSaveFile(title, name, filter, std::move(done));
  } else if (app.win) {
    showSaveDialog(app, title, name, filter, std::move(done));
  }
}

// Runs work on a task that shutdown cancels; then posts its outcome to report.
void runWrite(App& app, std::function<base::Status(const base::Cancel&)> work,
              std::function<void(App&, const base::Status&)> report) {
  const handoff h = app.queue;
  App* self = &app;  // touched only by the posted closure, on the UI thread while the window is open
  app.tasks.start([h, self, work = std::move(work), report = std::move(report)](std::stop_token stop) {
    // Bridges the task's stop token to the base::Cancel that writers take. source is declared
    // before onStop so that it outlives the callback referring to it. If the stop was requested
    // earlier, the callback fires during construction and work starts already cancelled.
    base::CancelSource source;
    std::stop_callback onStop(stop, [&source] { source.cancel(); });
    base::Status st = work(source.handle());
    h.post([self, report, st = std::move(st)] { report(*self, st); });
  });
}

// Copies the ids, so the rows do not depend on the span's owner, which may change while the dialog
// is open.
std::vector<index::Row> rowsOf(std::span<const ID> ids) {
  std::vector<index::Row> rows;
  rows.reserve(ids.size());
  for (ID id : ids) rows.push_back({id, 0});
  return rows;
}

void exportRows(App& app, const std::string& title, const std::string& suffix, std::span<const ID> ids) {
  saveAs(app, title, baseName(app) + suffix, "csv", "CSV",
         [snap = app.session.snap, rows = rowsOf(ids)](const index::Output& out, const base::Cancel& cancel) {
           return index::ExportRows(*snap, cancel, out, rows);
         });
}

// The complete scan, made on the task.
base::Result<snapshotPtr> complete(const std::function<snapshotPtr()>& provider) {
  snapshotPtr s = provider();
  // A null snapshot becomes an error here, so callers may dereference a successful result without
  // a test of their own.
  if (!s) return std::unexpected(base::Error("no scan to write"));
  return s;
}

}  // namespace

void saveAs(App& app, const std::string& title, const std::string& name, const std::string& ext,
            const std::string& filterName, writeFunction write) {
  const std::string_view exts[] = {ext};
  const std::string filter = filterText({filterName, exts});
  App* self = &app;
  pickSave(app, title, name, filter, [self, ext, write = std::move(write)](std::string chosen) {
    // An empty path means the dialog was cancelled. closed is tested because the answer can come
    // long after the command, when no new write should start.
    if (chosen.empty() || self->closed) return;
    writeChosen(*self, withExtension(std::move(chosen), ext), write);
  });
}

void writeChosen(App& app, const std::string& path, writeFunction write) {
  app.notify("Exporting to {}…", platform::baseName(path));
  // The same cancel goes to WriteUserFile and to write, so a stop reaches both the file step and
  // the code producing the content. Each lambda copies path because this function returns before
  // they run.
  runWrite(
      app,
      [path, write = std::move(write)](const base::Cancel& cancel) {
        return base::WriteUserFile(
            path, [&](const base::Sink& out) { return write(out, cancel); }, cancel);
      },
      [path](App& a, const base::Status& st) {
        if (st) {
          a.notify("Saved {}.", path);
        } else {
          a.fail("Export failed: {}", st.error());
        }
      });
}

std::string baseName(const App& app) {
  const QDate d = QDate::currentDate();
  const localDate date{d.year(), unsigned(d.month()), unsigned(d.day())};
  if (!app.session.snap) return exportStem(std::nullopt, date);
  return exportStem(app.session.snap->Root, date);
}

void exportView(App& app) {
  if (!app.session.snap) return;
  switch (app.settings.View) {
    case viewMode::files: {
      // The results in their sorted order, when they belong to the shown scan.
      const fileResult& r = app.files.result;
      std::span<const ID> ids;
      // Ids have meaning only within their own snapshot. If the results are absent or belong to
      // another scan, the span stays empty and the export gets no rows.
      if (r.ids && r.snap == app.session.snap.get()) ids = *r.ids;
      exportRows(app, "Export File View", " files.csv", ids);
      return;
    }
    case viewMode::ext:
      exportExtensions(app);
      return;
    case viewMode::tree:
      break;
  }
  // Snapshot and location are copied now, so browsing elsewhere during the dialog does not change
  // which folder is exported.
  const snapshotPtr snap = app.session.snap;
  const ID at = app.browse.location;
  saveAs(app, "Export " + std::string(snap->displayName(at)), baseName(app) + " tree.csv", "csv", "CSV",
         [snap, at](const index::Output& out, const base::Cancel& cancel) {
           return index::ExportScope(*snap, cancel, out, at);
         });
}

void exportSelection(App& app) {
  if (!app.session.snap) return;
  // An empty selection is not refused here; it goes on as zero rows.
  exportRows(app, "Export Selection", " selection.csv", app.selected());
}

void exportScan(App& app) {
  if (!app.session.snap) return;
  saveAs(app, "Export Entire Scan", baseName(app) + ".csv", "csv", "CSV",
         [provider = app.completeScan()](const index::Output& out, const base::Cancel& cancel) -> base::Status {
           // completeScan() was called with the command, but the provider it returned runs here,
           // on the task; its error becomes the status that is reported.
           auto s = complete(provider);
           if (!s) return std::unexpected(s.error());
           return index::Export(**s, cancel, out);
         });
}

void exportJSON(App& app) {
  if (!app.session.snap) return;
  saveAs(app, "Export Scan as JSON", baseName(app) + ".json", "json", "JSON",
         [provider = app.completeScan()](const index::Output& out, const base::Cancel& cancel) -> base::Status {
           auto s = complete(provider);
           if (!s) return std::unexpected(s.error());
           return index::ExportJSON(**s, cancel, out, 0);
         });
}

void exportExtensions(App& app) {
  if (!app.session.snap) return;
  const snapshotPtr snap = app.session.snap;
  const ID at = app.files.scope;
  // Falls back to node 0 when the scope does not fit this snapshot: with 500 nodes, a scope of 900
  // becomes 0. The range test comes first so that Reachable() is asked only about ids within
  // Nodes.
  const ID scope = at < snap->Nodes.size() && snap->Reachable(at) ? at : 0;
  const bool allocated = app.settings.Metric == sizeMetric::allocated;
  saveAs(app, "Export Extension Summary", baseName(app) + " extensions.csv", "csv", "CSV",
         [snap, scope, allocated, scopeText = app.files.scopeName()](const index::Output& out,
                                                                      const base::Cancel& cancel) -> base::Status {
           auto a = index::Analyze(*snap, cancel, scope, allocated, 0);
           if (!a) return std::unexpected(a.error());
           return writeExtensionCSV(a->Types, allocated, scopeText, platform::FileTypeName, out);
         });
}

void saveSnapshotDialog(App& app) {
  if (!app.session.snap) return;
  const std::string_view exts[] = {"ostrel"};
  App* self = &app;
  // Bypasses saveAs() because Save() takes a path, not an Output, and the messages differ.
  pickSave(app, "Save Scan", baseName(app) + ".ostrel", filterText({"Ostrel scan", exts}),
           [self, provider = app.completeScan()](std::string chosen) {
             if (chosen.empty() || self->closed) return;
             const std::string path = withExtension(std::move(chosen), "ostrel");
             runWrite(
                 *self,
                 [path, provider](const base::Cancel& cancel) -> base::Status {
                   auto s = complete(provider);
                   if (!s) return std::unexpected(s.error());
                   return (*s)->Save(cancel, path);
                 },
                 [path](App& a, const base::Status& st) {
                   if (st) {
                     a.notify("Saved scan to {}.", path);
                   } else {
                     a.fail("Could not save the scan: {}", st.error());
                   }
                 });
           });
}

}  // namespace ostrel::desktop
