// A folder of the live scan read again and grafted into the base, the retry
// of a scan issue through it, and the dialog that puts a folder on the skip list.

#include "desktop/ui/refresh.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/format.h"
#include "desktop/location.h"
#include "desktop/mutable.h"
#include "desktop/ui/app.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/rescan.h"
#include "desktop/ui/theme.h"
#include "index/graft.h"
#include "index/history.h"
#include "index/path.h"
#include "platform/pathtext.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;
using index::Snapshot;

namespace {

// What the refresh task hands back, with what it was started with.
struct refreshOutcome {
  std::string path, root;
  uiClock::time_point start;
  std::shared_ptr<const Snapshot> fresh;
  std::optional<base::Error> err;
};

void refreshArrived(App& app, refreshOutcome r) {
  app.session.refreshing = false;
  app.session.refreshCancel.reset();
  if (r.err) {
    if (!r.err->is(base::Cancelled())) app.fail("Could not refresh {}: {}", r.path, *r.err);
    return;
  }
  // Another scan or a saved one took the place of the one the folder came from.
  scanSession& s = app.session;
  if (!s.baseSnap || !s.source.empty() || !index::sameRoot(s.baseSnap->Root, r.root)) return;
  // The base may have changed since the start: the folder is found again by its path.
  const auto [id, found] = findBase(app, r.path);
  if (!found) {
    app.fail("{} is no longer part of the scan.", r.path);
    return;
  }
  const index::Node before = s.baseSnap->Nodes[id];
  auto grafted = index::Graft(*s.baseSnap, id, r.fresh.get());
  if (!grafted) {
    app.fail("Could not refresh {}: {}", r.path, grafted.error());
    return;
  }
  auto next = std::make_shared<const Snapshot>(std::move(*grafted));
  const uint64_t was = metric(app.settings, before), now = metric(app.settings, next->Nodes[id]);
  app.replaceBase(next);
  s.stale.clear();
  const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(uiClock::now() - r.start);
  app.notify("Refreshed {} in {}: {} now ({}).", platform::baseName(r.path), duration(took), size(app.settings, now),
             signedSize(app.settings, int64_t(now) - int64_t(was)));
  app.relistDrives();  // the drive usage shown follows what the folder holds now
}

}  // namespace

std::pair<ID, bool> findBase(const App& app, std::string_view path) {
  const Snapshot* b = app.session.baseSnap.get();
  if (b == nullptr) return {NoID, false};
  const auto [id, found] = findPath(*b, path);
  if (!found || !b->Reachable(id)) return {NoID, false};
  return {id, true};
}

void App::refreshFolder(ID id) {
  if (!session.baseSnap || !session.source.empty() || session.scanning || session.refreshing) return;
  if (id == 0) {
    startScan();
    return;
  }
  const Snapshot& b = *session.baseSnap;
  // The base and the shown snapshot share their IDs; the base is the one grafted.
  const std::string path = desktop::pathOf(&b, id);
  if (path.empty() || !b.Nodes[id].IsDir()) {
    fail("Only folders with a path on disk can be refreshed.");
    return;
  }
  session.refreshing = true;
  session.refreshCancel.emplace();
  notify("Refreshing {}…", path);
  const scanRunner run = scanner(*this);
  const handoff h = queue;
  App* self = this;  // touched only by the closure, which runs on the UI thread while the window is open
  tasks.start([h, self, run, cancel = session.refreshCancel->handle(), opt = refreshOptions(settings),
               r = refreshOutcome{path, b.Root, uiClock::now(), nullptr, std::nullopt}](std::stop_token) mutable {
    scan::Progress progress;
    auto result = readFolderAgain(run, cancel, r.path, &progress, opt);
    if (!result) {
      r.err = std::move(result.error());
    } else if (result->Cancelled) {
      r.err = base::Cancelled();  // a part of the folder is no refresh of it
    } else {
      r.fresh = std::make_shared<const Snapshot>(std::move(*result));
    }
    h.post([self, r = std::move(r)]() mutable { refreshArrived(*self, std::move(r)); });
  });
  requestFrame();
}

void App::retryIssue(const std::string& path) {
  if (!session.baseSnap || !session.source.empty()) return;
  const index::PathStyle style = index::styleOf(session.baseSnap->Root);
  std::string p = index::cleanPath(style, path);
  for (;;) {
    if (const auto [id, found] = findBase(*this, p); found && session.baseSnap->Nodes[id].IsDir()) {
      refreshFolder(id);
      return;
    }
    std::string up = index::joinPaths(style, p, "..");
    if (up.size() >= p.size()) break;  // a root is its own parent
    p = std::move(up);
  }
  fail("{} is not part of the current scan.", path);
}

// --- Skip in future scans ---

std::string skipSentence(const prefs& settings, uint64_t size) {
  std::string s =
      "Future scans will not read this folder or count its size. This scan's results stay as they are; nothing on "
      "disk changes.";
  if (size > 0) s += " It holds " + desktop::size(settings, size) + " now.";
  return s;
}

void addSkip(prefs& settings, const std::string& path) {
  if (!settings.Exclusions) settings.Exclusions.emplace();
  std::vector<std::string>& list = *settings.Exclusions;
  // A folder path names one item, so the path style's identity decides what is already there.
  const index::PathStyle style = index::styleOf(path);
  const bool listed = std::any_of(list.begin(), list.end(),
                                  [&](const std::string& e) { return index::samePath(style, e, path); });
  if (!listed) list.push_back(path);
  settings.UseExclusions = true;
}

void skipFolder(App& app, ID id) {
  const Snapshot* s = app.session.snap.get();
  if (id == 0 || s == nullptr || !s->valid(id)) return;
  std::string path = app.pathOf(id);
  if (path.empty()) return;
  app.dlg.skip = {true, std::move(path), metric(app.settings, s->Nodes[id])};
  app.requestFrame();
}

void skipPath(App& app, std::string_view path) {
  const Snapshot* s = app.session.snap.get();
  const index::PathStyle style = index::styleOf(s != nullptr ? std::string_view(s->Root) : path);
  app.dlg.skip = {true, index::cleanPath(style, path), 0};
  app.requestFrame();
}

namespace {

class skipDialogWidget : public modalDialog {
 public:
  skipDialogWidget(MainWindow& w, App& app) : modalDialog(w, "skip", 520, 8), app_(app) {
    dialogTitle(body(), "Skip This Folder in Future Scans");
    path_ = new QLabel;
    path_->setObjectName("skip-path");
    path_->setTextFormat(Qt::PlainText);
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    path_->setWordWrap(true);
    path_->setMaximumWidth(490);
    body()->addWidget(path_);
    sentence_ = paragraph(body(), "", 490);
    sentence_->setObjectName("skip-sentence");
    paragraph(body(), "Edit or turn off the list in Options → Skip During Scan.", 490);
    QHBoxLayout* row = buttons(body());
    connect(addButton(row, "Cancel"), &QPushButton::clicked, this, [this] {
      app_.dlg.skip.open = false;
      app_.requestFrame();
    });
    connect(addButton(row, "Skip in Future Scans", true), &QPushButton::clicked, this, [this] {
      skipDialog& d = app_.dlg.skip;
      d.open = false;
      addSkip(app_.settings, d.path);
      (void)app_.savePrefs();  // the list stays changed in memory either way
      app_.notify("Future scans will skip {}.", d.path);
    });
  }

  void sync(App& app, const frame&) override {
    const skipDialog& d = app.dlg.skip;
    const QString path = qs(displayedName(d.path)), sentence = qs(skipSentence(app.settings, d.size));
    if (path_->text() != path) path_->setText(path);
    if (sentence_->text() != sentence) sentence_->setText(sentence);
  }

 private:
  App& app_;
  QLabel *path_, *sentence_;
};

}  // namespace

void drawSkipDialog(App& app, const frame& f) {
  skipDialog& d = app.dlg.skip;
  modal<skipDialogWidget>(app, f, "skip", d.open, [&d] { d.open = false; });
}

}  // namespace ostrel::desktop
