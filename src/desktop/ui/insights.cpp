/*
 * Shows what takes up space in a scanned tree, or one folder of it, as a dialog with three tabs,
 * and turns its findings into file listings. openInsights resets the shared insightsView, keeps
 * hold of the current snapshot and starts a job whose result is posted back to the app; computeAge
 * recounts the ages alone when a minimum size other than the default is set. Each posted result
 * carries a generation number and is dropped if a newer request has replaced it. insightsDialog
 * runs with each frame, and the widget's sync copies the view state into the controls, while the
 * controls write only to that state and ask for another frame. Closing just clears the open flag;
 * the next insightsDialog call cancels the job. Actions that use node IDs first check that the
 * session still shows the snapshot the IDs came from.
 */
#include "desktop/ui/insights.h"

#include <algorithm>
#include <chrono>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "desktop/format.h"
#include "desktop/ui/app.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"

namespace ostrel::desktop {

using index::ID;

namespace {

// 1 MiB in bytes (1024 * 1024). Temporary files totalling 1'048'575 bytes get no line in the
// overview; one byte more and they do.
constexpr uint64_t tempMinimum = 1'048'576;
// 100 MiB in bytes. Installers, disk images and archives are each held against it separately, so
// 60 MiB of one and 60 MiB of another give no line.
constexpr uint64_t keptMinimum = 104'857'600;
constexpr size_t shownFiles = 5;

std::string files(uint64_t n) { return plural(n, "file", "files"); }
std::string sized(const prefs& p, uint64_t n) { return size(p, n); }

void setPixelSize(QWidget* w, int px) {
  QFont f = w->font();
  f.setPixelSize(px);
  w->setFont(f);
}

// The snapshot on screen is still the one the results name IDs of.
bool live(const App& app) { return app.session.snap && app.session.snap == app.insights.snap; }

// Leaves the rest of the view as it is, so scope can still be read afterwards. The running job is
// cancelled by insightsDialog, which is why a frame must be requested.
void closeInsights(App& app) {
  app.insights.open = false;
  app.requestFrame();
}

}  // namespace

// --- Opening and the jobs ---

index::ID insightScope(App& app) {
  // Without a snapshot the answer is 0, the scope openInsights also falls back to and the one for
  // which the dialog hides Reveal in Tree.
  if (!app.session.snap) return 0;
  return desktop::insightScope(app.session.snap.get(), app.current(), app.settings.View == viewMode::tree,
                               app.browse.location);
}

// Also serves to reopen a dialog that is already open: the earlier job is cancelled and the whole
// view starts afresh. Only the two generation counters and the chosen minimum size outlive the
// reset. Does nothing without a snapshot.
void openInsights(App& app, ID scope, int tab) {
  if (!app.session.snap) return;
  const std::shared_ptr<const index::Snapshot> snap = app.session.snap;
  if (!insightAttached(*snap, scope)) scope = 0;
  insightsView& v = app.insights;
  if (v.cancel) v.cancel->cancel();
  const std::string minSize = v.minSize.empty() ? std::string(insightSizeOptions[0]) : v.minSize;
  // Both counters must go up across the reset. If they restarted at zero, a late result of an
  // earlier opening could match the new one; with opening 3 still running, the new one is 4 and
  // the result marked 3 is dropped.
  const uint64_t gen = v.gen + 1, ageGen = v.ageGen + 1;
  v = insightsView{};
  v.open = true;
  v.scope = scope;
  // A tab number out of range is pulled to the nearest end, since it is later used as an index
  // into both the tab bar and the page stack.
  v.tab = std::clamp(tab, int(insightsTabOverview), int(insightsTabCategories));
  v.gen = gen;
  v.ageGen = ageGen;
  v.minSize = minSize;
  // Fixed for this opening, so that the job and the lines built from its result measure the same
  // way even if the setting changes meanwhile.
  v.allocated = app.settings.Metric == sizeMetric::allocated;
  // Sharing ownership keeps the nodes in memory while the dialog shows them, even after the
  // session has moved on to another snapshot.
  v.snap = snap;
  v.cancel = std::make_shared<base::CancelSource>();
  v.busy = true;
  const handoff h = app.queue;
  App* self = &app;
  // The job works on its captured copies only. It passes self along but does not touch the app;
  // that is left to the closure posted through the queue. The captured snap keeps the snapshot
  // alive until the job ends.
  app.tasks.start([h, self, gen, snap, scope, allocated = v.allocated, source = v.cancel,
                   now = std::chrono::system_clock::now()](std::stop_token stop) {
    // Closing the window stops the job as closing the dialog does.
    std::stop_callback onStop(stop, [source] { source->cancel(); });
    const base::Cancel c = source->handle();
    auto r = computeInsights(c, *snap, scope, allocated, now, insightTopMinimum);
    h.post([self, gen, c, r = std::move(r)]() mutable {
      insightsView& v = self->insights;
      // Must come before any write to the view: by now it may belong to a later opening, whose
      // busy flag and cancel source are not this job's to clear.
      if (v.gen != gen) return;
      v.busy = false;
      v.cancel.reset();
      if (!r) {
        // A cancelled job also ends without a result, but that is no error to show.
        if (!c.cancelled()) v.err = r.error().message();
      } else {
        v.data = std::move(*r);
        // With the default minimum size the main job's profile over all files is what the File Age
        // tab needs, so no second job runs. A profile that is already there is kept, and another
        // chosen size must wait for its own count.
        if (!v.age && v.minSize == insightSizeOptions[0]) v.age = v.data->all;
      }
      self->requestFrame();
    });
  });
  // Comes after the view is filled in, because computeAge reads the snapshot, scope and minimum
  // size from it.
  if (minSize != insightSizeOptions[0]) computeAge(app);
  app.requestFrame();
}

// Recounts the ages for the minimum size now in the view. The previous profile stays until the new
// one arrives, so the table doesn't go blank during a recount.
void computeAge(App& app) {
  insightsView& v = app.insights;
  // The dialog's own snapshot: its scope is an ID of that one.
  if (!app.session.snap || !v.snap) return;
  // Outdates any count still running. If two sizes are picked in quick succession as counts 5 and
  // 6, result 5 is dropped and the busy flag stays set until 6 arrives.
  const uint64_t gen = ++v.ageGen;
  const uint64_t minimum = ageMinimum(v.minSize);
  v.ageBusy = true;
  const handoff h = app.queue;
  App* self = &app;
  app.tasks.start([h, self, gen, snap = v.snap, scope = v.scope, minimum](std::stop_token) {
    auto r = index::AgeProfileOf(*snap, {}, scope, std::chrono::system_clock::now(), minimum);
    h.post([self, gen, r = std::move(r)]() mutable {
      insightsView& v = self->insights;
      if (v.ageGen != gen) return;
      v.ageBusy = false;
      // On failure the earlier profile, if there is one, is left in place and no error is set.
      if (r) v.age = std::move(*r);
      self->requestFrame();
    });
  });
}

// Closes the dialog and hands its scope on with the query, so the listing covers the same folder
// the figures were for. Callers check live first, as the scope is an ID of the dialog's snapshot.
void insightQuery(App& app, const std::string& query) {
  const ID scope = app.insights.scope;
  closeInsights(app);
  app.showQuery(query, scope);
}

void findDuplicatesHere(App& app) {
  const ID scope = app.insights.scope;
  closeInsights(app);
  // The text is empty because the duplicates switch does the selecting. When the dialog's folder
  // is also the one being browsed, the search is scoped to the location instead of to a folder.
  app.showQuery({.text = std::string(),
                 .scope = scope == app.browse.location ? queryShow::scopes::location : queryShow::scopes::folder,
                 .folder = scope,
                 .duplicates = queryShow::dups::on});
}

// --- What the tabs show ---

insightOverviewLines overviewLines(const App& app, const index::Snapshot& s, const insightOverview& d,
                                   bool allocated) {
  // Turns the computed figures into finished texts, without touching any widget, so that
  // syncOverview can compare two results and rebuild only on a difference. The IDs in d index s,
  // so d must have been computed from that snapshot.
  const prefs& p = app.settings;
  auto sz = [&](uint64_t n) { return size(p, n); };
  auto measure = [&](const index::Node& n) { return allocated ? n.Allocated : n.Size; };
  insightOverviewLines out;
  // The fields are key, label, value, link text and query. An empty link text means addLine draws
  // no button.
  out.facts.push_back({"size", "Size", fmt::format("{} ({} allocated)", sz(d.node.Size), sz(d.node.Allocated)), "", ""});
  out.facts.push_back({"count", "Contents",
                       files(d.node.Files) + " in " + plural(d.node.Dirs, "folder", "folders"), "List All Files",
                       "type:file"});
  if (!d.folders.empty() && s.valid(d.folders.front())) {
    const index::Node& c = s.Nodes[d.folders.front()];
    // At least 1, so that an empty folder gives 0 / 1 instead of a division by zero.
    const uint64_t whole = std::max<uint64_t>(measure(d.node), 1);
    out.facts.push_back({"child", "Largest folder inside",
                         fmt::format("{} · {} ({})", displayedName(s.NameView(d.folders.front())), sz(measure(c)),
                                     percentText(percent(double(measure(c)), double(whole)))),
                         "", ""});
  }
  if (!d.dominant.Key.empty()) {
    out.facts.push_back({"dominant", "Mostly",
                         fmt::format("{} · {} in {}", d.dominant.Name, sz(d.dominant.Bytes), files(d.dominant.Count)),
                         "Show", "cat:" + d.dominant.Key + " type:file"});
  }
  if (!d.all.Ranges.empty()) {
    // The first total is paired with the first entry of AgeRanges for its query, so count and
    // listing agree only while both lists keep the same order and start with the 30 day range.
    const index::AgeTotals& r = d.all.Ranges.front();
    out.facts.push_back({"recent", "Changed in the last 30 days", fmt::format("{} · {}", files(r.Files), sz(r.Bytes)),
                         "Show", std::string(index::AgeRanges.front().Query) + " type:file"});
  }

  if (d.old.Stale.Files > 0) {
    out.worth.push_back({"old", "Large files not changed in a year",
                         fmt::format("{} · {}", files(d.old.Stale.Files), sz(d.old.Stale.Bytes)), "Show",
                         "age:>1y size:>=100MiB type:file"});  // the count's threshold, whatever the units
  }
  if (d.dupWaste > 0) {
    // The last field marks the line as a duplicate search: its button runs findDuplicatesHere and
    // the query stays empty.
    out.worth.push_back({"dups", "Possible duplicates (1 MB+)",
                         fmt::format("{} in {} with the same name and size · contents not compared", sz(d.dupWaste),
                                     plural(uint64_t(d.dupGroups), "group", "groups")),
                         "Find Duplicates", "", true});
  }
  if (d.temporary.Count > 0 && d.temporary.Bytes >= tempMinimum) {
    out.worth.push_back({"temp", "Logs and temporary files",
                         fmt::format("{} · {}", files(d.temporary.Count), sz(d.temporary.Bytes)), "Show",
                         "cat:temporary type:file"});
  }
  for (const index::CategoryTotal& c : d.categories) {
    if ((c.Key == "installers" || c.Key == "diskimages" || c.Key == "archives") && c.Bytes >= keptMinimum) {
      out.worth.push_back({"cat-" + c.Key, c.Name, fmt::format("{} · {}, often kept after use", files(c.Count), sz(c.Bytes)),
                           "Show", "cat:" + c.Key + " type:file"});
    }
  }
  if (d.all.Cloud.Files > 0) {
    out.worth.push_back({"cloud", "Online-only cloud files",
                         fmt::format("{} · {} listed, taking almost no space on this drive", files(d.all.Cloud.Files),
                                     sz(d.all.Cloud.Bytes)),
                         "Show", "is:cloud"});
  }
  // Taken before the issues line is added, and false when there are issues: with unreadable items
  // the scan can't claim that nothing stands out.
  out.nothing = out.worth.empty() && d.issues == 0;
  if (d.issues > 0) {
    out.worth.push_back({"issues", "Unreadable items", plural(uint64_t(d.issues), "item", "items") + " · totals may be low", "", ""});
  }
  // Unreachable files are passed over without using up a place. If the second of seven is
  // unreachable, the first and the third to sixth are shown.
  for (ID id : d.topFiles) {
    if (out.files.size() == shownFiles) break;
    if (insightReachable(s, id)) out.files.push_back(id);
  }
  return out;
}

// Builds the listing that matches a row's count, including the minimum size it was counted with. A
// row query of age:>1y and a unit of 100MiB give "age:>1y size:>=100MiB type:file". A row without
// a query gives an empty string, which callers take as nothing to list.
std::string ageRowQuery(const insightAgeRow& row, std::string_view minSize) {
  if (row.query.empty()) return "";
  std::string q = row.query;
  if (const std::string_view unit = ageListingSize(minSize); !unit.empty()) {
    q += " size:>=";
    q += unit;
  }
  return q + " type:file";
}

// A total without a key, or one named Other, is listed as cat:other, since there may be no key of
// its own to search by.
std::string categoryQuery(const index::CategoryTotal& c) {
  if (c.Key.empty() || c.Name == "Other") return "cat:other type:file";
  return "cat:" + c.Key + " type:file";
}

// --- The dialog ---

namespace {

// A bar's track and its filled part from the left.
class shareBar : public QWidget {
 public:
  shareBar(int w, int h) { setFixedSize(w, h); }
  void set(double fraction, Color track, Color fill) {
    // Keeps the filled part within the track even if a part is larger than its whole.
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    track_ = track;
    fill_ = fill;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(track_));
    p.drawRoundedRect(rect(), 2, 2);
    // Rounds to the nearest pixel. At a width of 110, a share of 0.125 gives 13.75 + 0.5, so 14
    // pixels; a share of 0.004 gives 0, and no fill is drawn.
    const int w = int(double(width()) * fraction_ + 0.5);
    if (w > 0) {
      p.setBrush(qcolor(fill_));
      p.drawRoundedRect(QRect(0, 0, w, height()), 2, 2);
    }
  }

 private:
  double fraction_ = 0;
  Color track_{}, fill_{};
};

QWidget* shareCell(int barWidth, double part, double whole, Color track, Color fill, Color muted) {
  auto* cell = new QWidget;
  auto* l = new QHBoxLayout(cell);
  l->setContentsMargins(4, 0, 4, 0);
  l->setSpacing(6);
  auto* bar = new shareBar(barWidth, 8);
  // The whole is at least 1 here and in the text below, so a table whose files are all empty shows
  // empty bars instead of dividing by zero.
  bar->set(part / std::max(whole, 1.0), track, fill);
  auto* text = new QLabel(qs(percentText(percent(part, std::max(whole, 1.0)))));
  tint(text, muted);
  l->addWidget(bar, 0, Qt::AlignVCenter);
  l->addWidget(text, 0, Qt::AlignVCenter);
  l->addStretch(1);
  return cell;
}

QTableWidget* newTable(const QString& key, const QStringList& titles) {
  QTableWidget* t = listTable(key, titles);
  t->setMinimumHeight(0);
  t->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return t;
}

QTableWidgetItem* cell(const std::string& text, bool right = false) {
  auto* item = new QTableWidgetItem(qs(text));
  if (right) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return item;
}

// The table's selected row follows cursor.
void bindCursor(QTableWidget* t, int cursor) {
  const auto rows = t->selectionModel()->selectedRows();
  const int shown = rows.isEmpty() ? -1 : rows.front().row();
  if (cursor >= 0 && cursor < t->rowCount()) {
    if (shown != cursor) t->selectRow(cursor);
  } else if (shown >= 0) {
    t->clearSelection();
  }
}

// Plain text keeps a file name that contains markup from being rendered as such. No colour is set
// here; callers tint the label themselves, since the theme can change.
QLabel* mutedLabel(const QString& text) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  return l;
}

class insightsDialogWidget : public modalDialog {
 public:
  insightsDialogWidget(MainWindow& w, App& app) : modalDialog(w, "insights", 720, 8), app_(app) {
    title_ = dialogTitle(body(), "");
    path_ = mutedLabel("");
    path_->setObjectName("insights-path");
    // The label's own width is ignored, so a long path is cut off instead of widening the dialog.
    // The tooltip set in sync has it in full.
    path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    body()->addWidget(path_);
    tabs_ = new QTabBar;
    tabs_->setObjectName("insights-tabs");
    tabs_->setAccessibleName("Insights");
    tabs_->addTab("Overview");
    tabs_->addTab("File Age");
    tabs_->addTab("Categories");
    tabs_->setExpanding(false);
    body()->addWidget(tabs_);
    // Connected after the tabs are added: the first tab added to an empty bar becomes current and
    // emits currentChanged, which would overwrite the tab that openInsights chose.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int i) {
      app_.insights.tab = i;
      app_.requestFrame();
    });
    err_ = mutedLabel("");
    err_->setObjectName("insights-error");
    err_->setWordWrap(true);
    body()->addWidget(err_);
    busy_ = mutedLabel("Looking through the scan…");
    busy_->setObjectName("insights-busy");
    body()->addWidget(busy_);
    stack_ = new QStackedWidget;
    stack_->setObjectName("insights-body");
    body()->addWidget(stack_, 1);
    // The three pages must be added in the order of the tabs and of the insightsTab values,
    // because one index selects both tab and page.
    buildOverview();
    buildAge();
    buildCategories();
    // Takes up the free height while the page stack is hidden, which keeps the buttons at the
    // bottom.
    spacer_ = new QWidget;
    spacer_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    body()->addWidget(spacer_, 1);
    QHBoxLayout* row = buttons(body());
    reveal_ = addButton(row, "Reveal in Tree");
    connect(reveal_, &QPushButton::clicked, this, [this] {
      if (!live(app_)) return;
      const ID scope = app_.insights.scope;
      closeInsights(app_);
      app_.reveal(scope);
    });
    connect(addButton(row, "Close", true), &QPushButton::clicked, this, [this] { closeInsights(app_); });
  }

  // At most 720 by 560, and less when the window has less room.
  QSize panelSize(QSize room) const override { return {std::min(720, room.width()), std::min(560, room.height())}; }

  // Brings the controls in line with the view state. Texts and indexes are compared before they
  // are set, so a frame in which nothing changed causes little work.
  void sync(App& app, const frame& f) override {
    insightsView& v = app.insights;
    if (v.gen != openedGen_) {  // a new opening: nothing shown carries over
      openedGen_ = v.gen;
      // Dropping the remembered contents makes each tab rebuild the next time it has something to
      // show, even if the new figures equal the old ones.
      shownLines_.reset();
      shownAge_.reset();
      shownCats_.reset();
      ageTable_->scrollToTop();
      catTable_->scrollToTop();
    }
    const bool ok = live(app);
    // The dialog's own snapshot comes first, because scope and the file IDs in the results belong
    // to it. When the session has moved on, the figures stay readable and only the actions are
    // disabled through ok.
    const index::Snapshot& s = v.snap ? *v.snap : *app.session.snap;
    const QString title = v.scope != 0 ? "Folder Details" : "Storage Insights";
    if (title_->text() != title) title_->setText(title);
    panel()->setAccessibleName(title);
    std::string where = pathOf(&s, v.scope);
    if (where.empty()) where = std::string(s.displayName(v.scope));
    const QString whereText = qs(displayedName(where));
    if (path_->text() != whereText) {
      path_->setText(whereText);
      path_->setToolTip(whereText);
    }
    tint(path_, f.t.TextMuted);
    if (tabs_->currentIndex() != v.tab) {
      // The index comes from the state, so the handler needn't write it back and request yet
      // another frame.
      const QSignalBlocker quiet(tabs_);
      tabs_->setCurrentIndex(v.tab);
    }
    const bool failed = !v.err.empty();
    const bool waiting = !failed && v.busy && !v.data;
    err_->setVisible(failed);
    if (failed) {
      err_->setText(qs(v.err));
      tint(err_, f.t.Danger);
    }
    busy_->setVisible(waiting);
    tint(busy_, f.t.TextMuted);
    stack_->setVisible(!failed && !waiting);
    spacer_->setVisible(!v.data || failed);
    if (stack_->currentIndex() != v.tab) stack_->setCurrentIndex(v.tab);
    // A widget counts as visible only when its parents are shown too, so a page is filled once the
    // dialog itself is on screen. Only the current tab is brought up to date; the others catch up
    // when selected.
    if (stack_->isVisible()) {
      if (v.tab == insightsTabOverview) syncOverview(app, s, f, ok);
      if (v.tab == insightsTabAge) syncAge(app, f, ok);
      if (v.tab == insightsTabCategories) syncCategories(app, f, ok);
    }
    reveal_->setVisible(v.scope != 0);
    reveal_->setEnabled(ok);
  }

 private:
  // --- Overview ---
  void buildOverview() {
    overview_ = new QScrollArea;
    overview_->setObjectName("insights-overview");
    overview_->setWidgetResizable(true);
    overview_->setFrameShape(QFrame::NoFrame);
    stack_->addWidget(overview_);
  }

  // Builds one row of label, value and, if the line has a link text, a button. Such buttons are
  // also kept in links_, so that syncOverview can disable them when the snapshot is no longer
  // live.
  void addLine(QVBoxLayout* col, const insightLine& line, const frame& f) {
    auto* row = new QWidget;
    row->setObjectName(qs("insight-line-" + line.key));
    row->setMinimumHeight(24);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    auto* label = mutedLabel(qs(line.label));
    label->setFixedWidth(190);
    tint(label, f.t.TextMuted);
    auto* value = mutedLabel(qs(line.value));
    value->setObjectName(qs("insight-value-" + line.key));
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->addWidget(label, 0, Qt::AlignVCenter);
    l->addWidget(value, 1, Qt::AlignVCenter);
    if (!line.link.empty()) {
      auto* link = new linkButtonWidget("insight-" + line.key, row);
      link->set(line.link, "Open them in File View", f.t);
      // Copied, because the click comes long after the line passed in here may be gone.
      const std::string query = line.query;
      const bool dups = line.findDups;
      connect(link, &QAbstractButton::clicked, this, [this, query, dups] {
        App* a = &app_;
        if (!live(app_)) return;
        // The action closes the dialog, so it is posted and not run inside the button's own
        // signal. It holds the app and not this widget, and checks again because the snapshot or
        // the dialog may have changed before it runs.
        a->post([a, query, dups] {
          if (!live(*a) || !a->insights.open) return;
          dups ? findDuplicatesHere(*a) : insightQuery(*a, query);
        });
      });
      l->addWidget(link, 0, Qt::AlignVCenter);
      links_.push_back(link);
    }
    col->addWidget(row);
  }

  void addRule(QVBoxLayout* col, const QString& heading, const frame& f) {
    auto* rule = new QFrame;
    rule->setFixedHeight(1);
    rule->setStyleSheet(QString("background: %1;").arg(css(f.t.Border)));
    col->addSpacing(6);
    col->addWidget(rule);
    col->addSpacing(6);
    auto* h = mutedLabel(heading);
    setPixelSize(h, 13);
    h->setContentsMargins(0, 0, 0, 2);
    col->addWidget(h);
  }

  void syncOverview(App& app, const index::Snapshot& s, const frame& f, bool ok) {
    insightsView& v = app.insights;
    if (!v.data) {
      if (shownLines_) {
        shownLines_.reset();
        // The scroll area deletes its previous content when given a new widget. links_ still names
        // the deleted buttons then, which is why this branch returns before the loop over them and
        // a rebuild clears the list first.
        overview_->setWidget(new QWidget);
      }
      return;
    }
    insightOverviewLines lines = overviewLines(app, s, *v.data, v.allocated);
    // The lines hold finished texts, so a setting that changes how a size reads shows up as a
    // difference. Colours aren't part of them, so the theme is compared separately.
    if (!shownLines_ || !sameLines(*shownLines_, lines) || f.t.dark != dark_) {
      dark_ = f.t.dark;
      // These buttons are deleted with the old content further down; the loop at the end must find
      // only the new ones.
      links_.clear();
      auto* content = new QWidget;
      auto* col = new QVBoxLayout(content);
      col->setContentsMargins(0, 0, 0, 0);
      col->setSpacing(2);
      for (const insightLine& l : lines.facts) addLine(col, l, f);
      addRule(col, "Worth a look", f);
      for (const insightLine& l : lines.worth) {
        addLine(col, l, f);
        if (l.key != "issues") continue;
        auto* row = new QWidget;
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(8);
        rl->addSpacing(190);
        // Not added to links_: opening the issues uses no node ID, so it stays available when the
        // snapshot is no longer live.
        auto* open = new linkButtonWidget("insight-issues-open", row);
        open->set("Open Scan Issues", "See which items could not be read and retry them", f.t);
        connect(open, &QAbstractButton::clicked, this, [this] {
          App* a = &app_;
          a->post([a] {
            closeInsights(*a);
            a->dlg.issues = true;
          });
        });
        rl->addWidget(open);
        rl->addStretch(1);
        col->addWidget(row);
      }
      if (lines.nothing) {
        auto* none = mutedLabel("Nothing stands out: no large old files, duplicates by name, or temporary files of note.");
        none->setObjectName("insight-nothing");
        none->setWordWrap(true);
        tint(none, f.t.TextMuted);
        col->addWidget(none);
      }
      if (!lines.files.empty()) {
        addRule(col, "Largest files", f);
        for (size_t i = 0; i < lines.files.size(); ++i) {
          const ID id = lines.files[i];
          auto* row = new QWidget;
          row->setMinimumHeight(22);
          auto* rl = new QHBoxLayout(row);
          rl->setContentsMargins(0, 0, 0, 0);
          rl->setSpacing(8);
          // The index is within range because overviewLines kept only files it found reachable in
          // this same snapshot.
          const index::Node& n = s.Nodes[id];
          auto* sz = mutedLabel(qs(sized(app.settings, v.allocated ? n.Allocated : n.Size)));
          sz->setFixedWidth(90);
          const QString path = qs(displayedName(pathOf(&s, id)));
          auto* p = mutedLabel(path);
          p->setToolTip(path);
          p->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
          tint(p, f.t.TextMuted);
          auto* reveal = new linkButtonWidget("insight-file-" + std::to_string(i), row);
          reveal->set("Reveal", "Show it in Tree View", f.t);
          connect(reveal, &QAbstractButton::clicked, this, [this, id] {
            App* a = &app_;
            if (!live(app_)) return;
            a->post([a, id] {
              if (!live(*a) || !a->insights.open) return;
              closeInsights(*a);
              a->reveal(id);
            });
          });
          links_.push_back(reveal);
          rl->addWidget(sz, 0, Qt::AlignVCenter);
          rl->addWidget(p, 1, Qt::AlignVCenter);
          rl->addWidget(reveal, 0, Qt::AlignVCenter);
          col->addWidget(row);
        }
      }
      col->addStretch(1);
      overview_->setWidget(content);
      shownLines_ = std::move(lines);
    }
    for (linkButtonWidget* l : links_) {
      if (l->isEnabled() != ok) l->setEnabled(ok);
    }
  }

  static bool sameLines(const insightOverviewLines& a, const insightOverviewLines& b) {
    return a.facts == b.facts && a.worth == b.worth && a.nothing == b.nothing && a.files == b.files;
  }

  // --- File Age ---
  void buildAge() {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    countLabel_ = mutedLabel("Count");
    top->addWidget(countLabel_);
    ageMin_ = new QComboBox;
    ageMin_->setObjectName("age-min");
    ageMin_->setAccessibleName("Minimum file size");
    ageMin_->setFixedWidth(170);
    for (std::string_view o : insightSizeOptions) ageMin_->addItem(qs(o));
    // The signal activated is emitted when the user picks an entry, even the current one, hence
    // the comparison that spares a needless recount.
    connect(ageMin_, &QComboBox::activated, this, [this](int) {
      const std::string chosen = ageMin_->currentText().toStdString();
      if (chosen == app_.insights.minSize) return;
      app_.insights.minSize = chosen;
      computeAge(app_);
      app_.requestFrame();
    });
    top->addWidget(ageMin_);
    top->addStretch(1);
    counting_ = mutedLabel("Counting…");
    top->addWidget(counting_);
    col->addLayout(top);
    ageHint_ = paragraph(col, "By the time since each file last changed. Double-click a row to list its files.", 700, 11);
    ageTable_ = newTable("age-table", {"Last changed", "Files", "Size", "Share"});
    ageTable_->horizontalHeader()->setMinimumSectionSize(60);
    ageTable_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ageTable_->setColumnWidth(1, 90);
    ageTable_->setColumnWidth(2, 100);
    ageTable_->setColumnWidth(3, 200);
    col->addWidget(ageTable_, 1);
    connect(ageTable_, &QTableWidget::itemSelectionChanged, this, [this] {
      const auto rows = ageTable_->selectionModel()->selectedRows();
      app_.insights.ageCursor = rows.isEmpty() ? -1 : rows.front().row();
      app_.requestFrame();
    });
    connect(ageTable_, &QTableWidget::doubleClicked, this, [this](const QModelIndex& i) {
      // Set here as well, because listAgeRow works from the cursor and not from the row that was
      // clicked.
      app_.insights.ageCursor = i.row();
      listAgeRow();
    });
    ageSummary_ = mutedLabel("");
    ageSummary_->setObjectName("age-summary");
    ageSummary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    col->addWidget(ageSummary_);
    auto* row = new QHBoxLayout;
    ageList_ = new QPushButton("List These Files");
    ageList_->setObjectName("age-list");
    ageList_->setAutoDefault(false);
    row->addWidget(ageList_);
    row->addStretch(1);
    col->addLayout(row);
    connect(ageList_, &QPushButton::clicked, this, [this] { listAgeRow(); });
    stack_->addWidget(page);
    agePage_ = page;
  }

  // Lists the files of the row under the cursor. The rows are derived from the profile again, by
  // the same function that fills the table, so the cursor means the same row in both.
  void listAgeRow() {
    const insightsView& v = app_.insights;
    if (!live(app_) || !v.age) return;
    const auto rows = insightAgeRows(*v.age);
    if (v.ageCursor < 0 || size_t(v.ageCursor) >= rows.size()) return;
    const std::string q = ageRowQuery(rows[size_t(v.ageCursor)], v.minSize);
    if (q.empty()) return;
    App* a = &app_;
    a->post([a, q] {
      if (!live(*a) || !a->insights.open) return;
      insightQuery(*a, q);
    });
  }

  void syncAge(App& app, const frame& f, bool ok) {
    insightsView& v = app.insights;
    tint(countLabel_, f.t.TextMuted);
    tint(counting_, f.t.TextMuted);
    const QString chosen = qs(v.minSize);
    if (ageMin_->currentText() != chosen) {
      const QSignalBlocker quiet(ageMin_);
      ageMin_->setCurrentIndex(std::max(0, ageMin_->findText(chosen)));
    }
    counting_->setVisible(v.ageBusy);
    const bool have = v.age.has_value();
    for (QWidget* w : {static_cast<QWidget*>(ageHint_), static_cast<QWidget*>(ageTable_),
                       static_cast<QWidget*>(ageSummary_)}) {
      w->setVisible(have);
    }
    if (!have) {
      ageList_->setVisible(false);
      return;
    }
    const auto rows = insightAgeRows(*v.age);
    const std::string units = app.settings.Units;
    // Filled again only when the profile, the units or the theme differ from what the table was
    // last built with; otherwise cell widgets would be created anew with every frame.
    if (!shownAge_ || *shownAge_ != *v.age || units != ageUnits_ || f.t.dark != ageDark_) {
      shownAge_ = *v.age;
      ageUnits_ = units;
      ageDark_ = f.t.dark;
      ageTable_->setStyleSheet(QString("QTableWidget#age-table { border: 1px solid %1; }").arg(css(f.t.Border)));
      // Emptying the table can drop the selection, and the handler would then set ageCursor to -1.
      // With signals held back the cursor survives, and bindCursor selects its row again below.
      const QSignalBlocker quiet(ageTable_);
      ageTable_->clearContents();
      ageTable_->setRowCount(int(rows.size()));
      for (size_t i = 0; i < rows.size(); ++i) {
        const insightAgeRow& r = rows[i];
        QTableWidgetItem* label = cell(r.label);
        if (r.stale) {
          label->setForeground(qcolor(f.t.Warning));
          label->setToolTip("Not changed for over a year: often safe to archive or remove, but check first");
        }
        ageTable_->setItem(int(i), 0, label);
        ageTable_->setItem(int(i), 1, cell(count(r.tot.Files), true));
        ageTable_->setItem(int(i), 2, cell(sized(app.settings, r.tot.Bytes), true));
        ageTable_->setCellWidget(int(i), 3,
                                 shareCell(110, double(r.tot.Bytes), double(v.age->Total.Bytes), f.t.Border,
                                           r.stale ? f.t.Warning : f.t.Focus, f.t.TextMuted));
      }
      ageSummary_->setText(qs(fmt::format("{} · {} in all. {} not changed for over a year ({}).",
                                          files(v.age->Total.Files), sized(app.settings, v.age->Total.Bytes),
                                          files(v.age->Stale.Files), sized(app.settings, v.age->Stale.Bytes))));
    }
    tint(ageSummary_, f.t.TextMuted);
    bindCursor(ageTable_, v.ageCursor);
    // A row without a query has nothing to list, so its button is hidden; when the snapshot is
    // merely no longer live, the button stays and is disabled.
    const bool hasQuery = v.ageCursor >= 0 && size_t(v.ageCursor) < rows.size() && !rows[size_t(v.ageCursor)].query.empty();
    ageList_->setVisible(hasQuery);
    ageList_->setEnabled(ok);
  }

  // --- Categories ---
  void buildCategories() {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    paragraph(col, "Files grouped by kind, from their extensions. Double-click a row to list its files.", 700, 11);
    catTable_ = newTable("cat-table", {"Category", "Files", "Size", "Share", "Mostly"});
    catTable_->horizontalHeader()->setMinimumSectionSize(60);
    catTable_->setColumnWidth(0, 150);
    catTable_->setColumnWidth(1, 90);
    catTable_->setColumnWidth(2, 100);
    catTable_->setColumnWidth(3, 170);
    catTable_->horizontalHeader()->setStretchLastSection(true);
    col->addWidget(catTable_, 1);
    connect(catTable_, &QTableWidget::itemSelectionChanged, this, [this] {
      const auto rows = catTable_->selectionModel()->selectedRows();
      app_.insights.catCursor = rows.isEmpty() ? -1 : rows.front().row();
      app_.requestFrame();
    });
    connect(catTable_, &QTableWidget::doubleClicked, this, [this](const QModelIndex& i) {
      app_.insights.catCursor = i.row();
      listCategory();
    });
    auto* row = new QHBoxLayout;
    catList_ = new QPushButton("List These Files");
    catList_->setObjectName("cat-list");
    catList_->setAutoDefault(false);
    row->addWidget(catList_);
    row->addStretch(1);
    col->addLayout(row);
    connect(catList_, &QPushButton::clicked, this, [this] { listCategory(); });
    stack_->addWidget(page);
  }

  // Relies on the table having one row per entry of categories, in the same order, so the cursor
  // can index the list directly.
  void listCategory() {
    const insightsView& v = app_.insights;
    if (!live(app_) || !v.data) return;
    if (v.catCursor < 0 || size_t(v.catCursor) >= v.data->categories.size()) return;
    const std::string q = categoryQuery(v.data->categories[size_t(v.catCursor)]);
    App* a = &app_;
    a->post([a, q] {
      if (!live(*a) || !a->insights.open) return;
      insightQuery(*a, q);
    });
  }

  void syncCategories(App& app, const frame& f, bool ok) {
    insightsView& v = app.insights;
    // Declared first so that the reference below has an empty list to refer to for the whole
    // function when there is no data.
    const std::vector<index::CategoryTotal> none;
    const std::vector<index::CategoryTotal>& cats = v.data ? v.data->categories : none;
    const std::string units = app.settings.Units;
    if (!shownCats_ || *shownCats_ != cats || units != catUnits_ || f.t.dark != catDark_) {
      shownCats_ = cats;
      catUnits_ = units;
      catDark_ = f.t.dark;
      catTable_->setStyleSheet(QString("QTableWidget#cat-table { border: 1px solid %1; }").arg(css(f.t.Border)));
      // Shares are relative to the sum of the listed categories: 300 and 100 bytes give 75% and
      // 25%. It is a local sum and not the folder's size.
      uint64_t sum = 0;
      for (const index::CategoryTotal& c : cats) sum += c.Bytes;
      const QSignalBlocker quiet(catTable_);
      catTable_->clearContents();
      catTable_->setRowCount(int(cats.size()));
      for (size_t i = 0; i < cats.size(); ++i) {
        const index::CategoryTotal& c = cats[i];
        catTable_->setItem(int(i), 0, cell(c.Name));
        catTable_->setItem(int(i), 1, cell(count(c.Count), true));
        catTable_->setItem(int(i), 2, cell(sized(app.settings, c.Bytes), true));
        catTable_->setCellWidget(int(i), 3,
                                 shareCell(90, double(c.Bytes), double(sum), f.t.Border, f.t.Focus, f.t.TextMuted));
        std::string top;
        // Joins at most the first four entries, with a comma only between them: a, b, c, d, e
        // becomes "a, b, c, d".
        for (size_t k = 0; k < c.Top.size() && k < 4; ++k) top += (k ? ", " : "") + c.Top[k];
        QTableWidgetItem* mostly = cell(top);
        mostly->setForeground(qcolor(f.t.TextMuted));
        catTable_->setItem(int(i), 4, mostly);
      }
    }
    bindCursor(catTable_, v.catCursor);
    catList_->setVisible(v.catCursor >= 0 && size_t(v.catCursor) < cats.size());
    catList_->setEnabled(ok);
  }

  App& app_;
  QLabel *title_, *path_, *err_, *busy_;
  QTabBar* tabs_;
  QStackedWidget* stack_;
  QWidget* spacer_;
  QPushButton* reveal_;
  // The generation last synced. openInsights counts up from the previous one, so a difference
  // means a new opening, even for the same folder.
  uint64_t openedGen_ = 0;

  QScrollArea* overview_ = nullptr;
  // Not owned: the buttons belong to the overview's content and go with it.
  std::vector<linkButtonWidget*> links_;
  // What the overview was last built from; empty means it must be rebuilt. shownAge_ and
  // shownCats_ do the same for the two tables.
  std::optional<insightOverviewLines> shownLines_;
  bool dark_ = false;

  QWidget* agePage_ = nullptr;
  QLabel *countLabel_ = nullptr, *counting_ = nullptr, *ageHint_ = nullptr, *ageSummary_ = nullptr;
  QComboBox* ageMin_ = nullptr;
  QTableWidget* ageTable_ = nullptr;
  QPushButton* ageList_ = nullptr;
  std::optional<index::AgeProfile> shownAge_;
  // The tables compare raw byte counts, which don't change with the units, so the units they were
  // filled with are remembered separately.
  std::string ageUnits_;
  bool ageDark_ = false;

  QTableWidget* catTable_ = nullptr;
  QPushButton* catList_ = nullptr;
  std::optional<std::vector<index::CategoryTotal>> shownCats_;
  std::string catUnits_;
  bool catDark_ = false;
};

}  // namespace

// Meant to run with open both true and false: the call with false is what cancels the job after
// closeInsights. Resetting the source afterwards keeps later calls from cancelling again. A
// snapshot that was merely replaced leaves the dialog open as long as its folder is still
// attached; scope 0 only needs some snapshot to exist.
void insightsDialog(App& app, const frame& f) {
  insightsView& v = app.insights;
  if (!v.open) {
    if (v.cancel) {
      v.cancel->cancel();
      v.cancel.reset();
    }
  } else if (!app.session.snap || (v.scope != 0 && !insightAttached(*app.session.snap, v.scope))) {
    // The folder is gone from what is shown (a rescan, a filter, an edit).
    v.open = false;
    if (v.cancel) {
      v.cancel->cancel();
      v.cancel.reset();
    }
  }
  modal<insightsDialogWidget>(app, f, "insights", v.open, [&app] { closeInsights(app); });
}

}  // namespace ostrel::desktop
