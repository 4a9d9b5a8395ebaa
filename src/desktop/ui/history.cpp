// The scan history: every completed scan leaves a summary record (and, as
// chosen, the full scan) beside the settings, and the Scan History panel shows
// how the scanned folder grew from one record to the next.

#include "desktop/ui/history.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <stop_token>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "base/cancel.h"
#include "desktop/format.h"
#include "desktop/ui/app.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"
#include "index/path.h"
#include "platform/dates.h"

namespace ostrel::desktop {

using index::ScanSummary;

namespace {

// The label is more than display text: historyState keeps it, and sync() finds the combo box entry
// by it. Labels must therefore be unique within the table.
struct scansChoice {
  const char* label;
  int64_t scans;
};
// Zero keeps the summaries and drops the full scans.
constexpr scansChoice kKeepChoices[] = {
    {"No full scans", 0}, {"Last full scan", 1}, {"Last 3 full scans", 3}, {"Last 5 full scans", 5},
    {"Last 10 full scans", 10},
};

struct alertChoice {
  const char* label;
  double gib;
};
// Zero switches the alert off, as growthAlert() answers nothing for a threshold that is not
// positive.
constexpr alertChoice kAlertChoices[] = {
    {"Never", 0}, {"Over 1 GB", 1}, {"Over 5 GB", 5}, {"Over 10 GB", 10}, {"Over 50 GB", 50},
};

// The choices' GB are counted as 2^30 bytes, so "Over 5 GB" means 5368709120 bytes.
constexpr double kGiB = 1073741824.0;


// The setting is 64 bits wide and the index takes an int. Clamping first turns -3 into 0 and a
// value beyond the int range into INT_MAX instead of some wrapped number.
int keepScansOf(const prefs& p) { return int(std::clamp<int64_t>(p.KeepScans, 0, INT_MAX)); }

// The difference of two sizes, as the counters of a disk can hold them.
int64_t difference(uint64_t after, uint64_t before) { return int64_t(after - before); }

// Deletes the records on a task, then lists again.
void deleteRecords(App& app, std::vector<ScanSummary> records) {
  // The task owns its records by value, since the panel's list may be replaced while it runs. It
  // touches no UI state itself; the queue carries the reload back.
  const handoff h = app.queue;
  App* self = &app;
  app.tasks.start([h, self, records = std::move(records)](std::stop_token stop) {
    for (const ScanSummary& s : records) {
      // A stop leaves the remaining records in place and skips the reload as well.
      if (stop.stop_requested()) return;
      (void)index::DeleteHistory(s);
    }
    // The list is read again rather than edited, so a record that could not be deleted reappears
    // in the panel.
    h.post([self] { loadHistory(*self); });
  });
}

// Puts a smaller number of full scans into effect at once instead of at the next scan. Settings
// and root are copied before the task starts, because they may change while it runs.
void pruneRecords(App& app) {
  const std::string dir = historyDir(), root = app.historyView.root;
  if (dir.empty() || root.empty()) return;
  const int keep = keepScansOf(app.settings);
  const handoff h = app.queue;
  App* self = &app;
  app.tasks.start([h, self, dir, root, keep](std::stop_token) {
    (void)index::PruneHistory(dir, root, keep, kHistoryRecords);
    h.post([self] { loadHistory(*self); });
  });
}

}  // namespace

// An empty string means there is no folder to keep the history in; recording and pruning then do
// nothing.
std::string historyDir() {
  auto dir = index::historyDir();
  return dir ? *dir : std::string();
}

// The chart, the size column and the totals all read sizes through here, so they follow the chosen
// metric together.
uint64_t historyValue(const prefs& settings, const ScanSummary& s) {
  return metricAllocated(settings) ? s.Allocated : s.Size;
}

// Growth is the case to warn about, shrinking counts as good, and no change stays muted.
Color deltaColor(const theme& t, int64_t delta) {
  if (delta > 0) return t.Warning;
  if (delta < 0) return successColor(t);
  return t.TextMuted;
}

// Takes values newest first and returns bars oldest first, scaled to the largest value. For {200,
// 100} in a box of 260 by 40, the left bar is 20 high and the right one 40, each 128 wide.
std::vector<QRectF> historyBars(std::span<const uint64_t> newestFirst, const QRectF& box) {
  const size_t n = newestFirst.size();
  // Starting at 1 avoids a division by zero when there are no values or all of them are zero.
  uint64_t largest = 1;
  for (uint64_t v : newestFirst) largest = std::max(largest, v);
  // At least two slots are assumed, so a single scan fills half of the box and not its whole
  // width.
  const double slot = box.width() / double(std::max<size_t>(n, 2));
  std::vector<QRectF> bars;
  bars.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const double h = double(newestFirst[n - 1 - i]) / double(largest) * box.height();
    bars.emplace_back(box.left() + double(i) * slot + 1, box.bottom() - h, std::max(1.0, slot - 2), h);
  }
  return bars;
}

void toggleHistory(App& app) {
  prefs& p = app.settings;
  // Switching off deletes nothing; existing records stay until they are deleted in the panel.
  p.KeepHistory = !p.KeepHistory;
  if (!p.KeepHistory) {
    app.notify("Scans are no longer remembered. Tools → Scan History can delete those kept so far.");
  } else {
    app.notify("Ostrel will remember a summary of each completed scan (and the last {} full scans) in {}.",
               p.KeepScans, historyDir());
  }
}

// Returns "" when there is nothing to tell. Only the first entry of the comparison is tested,
// which relies on CompareSummaries() putting the largest growth first.
std::string growthAlert(bool allocated, const std::function<std::string(uint64_t)>& sizeText, double threshold,
                        const ScanSummary& previous, const ScanSummary& current) {
  // The condition below is written as a negated "greater than", so a threshold that is not a
  // number is turned away together with zero and negative ones.
  const double bytes = threshold * kGiB;
  // No growth a disk can hold reaches a threshold beyond the counters.
  if (!(bytes > 0) || bytes >= 9.2e18) return "";
  const auto growth = index::CompareSummaries(allocated, previous, current);
  if (growth.empty()) return "";
  const index::FolderGrowth& top = growth.front();
  const int64_t delta = top.Delta();
  // The delta is signed, so a folder that shrank fails here too and the later cast to unsigned
  // gets a positive number. Growth equal to the threshold does raise the alert.
  if (delta < int64_t(bytes)) return "";
  // Growth entries name paths relative to the root; joining gives the full path in the root's own
  // style.
  const std::string path = index::joinPaths(index::styleOf(current.Root), current.Root, top.Path);
  return fmt::format("{} grew by {} since the scan of {}. Tools → Scan History shows the trend.", path,
                     sizeText(uint64_t(delta)), platform::FormatDateTime(previous.Started));
}

// Everything the task needs is gathered here first, and the shared pointer keeps the snapshot
// alive until the record is written. A cancelled scan is not recorded, since its sizes would look
// like shrinkage next to a complete one.
void recordHistory(App& app, std::shared_ptr<const index::Snapshot> snap) {
  const std::string dir = historyDir();
  if (!app.settings.KeepHistory || dir.empty() || !snap || snap->Cancelled) return;
  // This yields a function, not the scan. It is called inside the save callback, so the full scan
  // is not produced unless saving is asked for.
  auto complete = app.completeScan();
  const bool allocated = metricAllocated(app.settings);
  const int keep = keepScansOf(app.settings);
  const double threshold = app.settings.GrowthAlert;
  const handoff h = app.queue;
  App* self = &app;
  app.tasks.start([h, self, dir, snap = std::move(snap), complete, allocated, keep, threshold](std::stop_token stop) {
    // Closing the window stops a full scan still being written; the summary is still left.
    base::CancelSource source;
    // Passes the task's stop request on to the cancel handle that Save() watches. Declared after
    // the source, it is destroyed first, so it cannot fire into a source that is gone.
    std::stop_callback onStop(stop, [&source] { source.cancel(); });
    std::optional<ScanSummary> previous;
    // Must be read before RecordHistory() adds the new record. Afterwards the first entry could be
    // this very scan, and the growth would come out as zero.
    if (auto listed = index::ListHistory(dir, snap->Root); listed && !listed->empty()) previous = listed->front();
    // Captures locals by reference, so it must not be called after this task has ended.
    const index::SaveScan save = [&complete, &source](const std::string& path) -> base::Status {
      const auto full = complete();
      if (!full) return base::fail("no scan to keep");
      return full->Save(source.handle(), path);
    };
    // A keep of 0 asks for the summary without a full scan.
    auto [summary, st] = index::RecordHistory(*snap, dir, keep > 0, keep, kHistoryRecords, save);
    h.post([self, st = std::move(st), summary = std::move(summary), previous = std::move(previous), allocated,
            threshold] {
      App& app = *self;
      if (!st) {
        app.fail("Could not remember this scan: {}", st.error());
        return;
      }
      // A closed panel needs no reload, because openHistory() lists afresh.
      if (app.historyView.open) loadHistory(app);
      // The first scan of a folder has nothing to be compared with.
      if (!previous || !(threshold > 0)) return;
      const std::string text = growthAlert(
          allocated, [self](uint64_t n) { return size(self->settings, n); }, threshold, *previous, summary);
      if (!text.empty()) app.notify("{}", text);
    });
  });
}

void openHistory(App& app) {
  historyState& h = app.historyView;
  // The generation outlives the reset of the state. With a read of generation 4 still running,
  // reopening moves on to 5 and loadHistory() to 6, so the old answer is dropped; starting again
  // from zero could let it pass.
  const uint64_t gen = h.gen + 1;
  h = historyState{};
  h.gen = gen;
  h.open = true;
  // Prefers the root of the scan being shown and falls back to the chosen target before there is
  // one.
  h.root = app.session.baseSnap ? app.session.baseSnap->Root : app.target;
  // This label stays when the setting matches none of the choices; the setting itself is not
  // changed here.
  h.scans = "Last 3 full scans";
  for (const scansChoice& c : kKeepChoices) {
    if (c.scans == app.settings.KeepScans) h.scans = c.label;
  }
  h.alert = "Never";
  for (const alertChoice& c : kAlertChoices) {
    if (c.gib == app.settings.GrowthAlert) h.alert = c.label;
  }
  loadHistory(app);
}

// Starts a listing in the background and returns at once; the panel shows the old list until the
// answer arrives.
void loadHistory(App& app) {
  historyState& h = app.historyView;
  // Each call outdates those before it, so the latest request wins whatever order the answers come
  // in. Counting up before the test for an empty root also discards reads still under way.
  const uint64_t gen = ++h.gen;
  // Without a root there is no folder whose scans could be listed; the index
  // would list every root's.
  if (h.root.empty()) {
    h.busy = false;
    h.list.clear();
    h.err.clear();
    h.cursor = 0;
    return;
  }
  h.busy = true;
  const std::string dir = historyDir(), root = h.root;
  const handoff hand = app.queue;
  App* self = &app;
  app.tasks.start([hand, self, gen, dir, root](std::stop_token) {
    auto listed = index::ListHistory(dir, root);
    // The lambda is mutable so that the list can be moved out of it instead of copied.
    hand.post([self, gen, listed = std::move(listed)]() mutable {
      historyState& h = self->historyView;
      // A newer request or a reopened panel has taken over; its own answer will clear the busy
      // flag.
      if (gen != h.gen) return;
      h.busy = false;
      if (listed) {
        h.list = std::move(*listed);
        h.err.clear();
      } else {
        h.list.clear();
        h.err = listed.error().message();
      }
      // After deletions the cursor may point past the end: at 4 with three records left it returns
      // to 0, the newest. A cursor of -1, nothing selected, is kept.
      if (h.cursor >= int64_t(h.list.size())) h.cursor = 0;
      self->requestFrame();
    });
  });
}

namespace {


// One cell of a panel table, as the frame wants it.
struct cell {
  std::string text;
  // Without a value the cell keeps the table's own text colour.
  std::optional<Color> color;
  std::string tip;
  bool right = false;
  // fill() compares whole tables with this to find out whether anything needs to be written.
  friend bool operator==(const cell&, const cell&) = default;
};
using tableRows = std::vector<std::vector<cell>>;

// The first column takes the space that is left and the others are fixed, so the caller has to set
// a width for each of those.
QTableWidget* newTable(const QString& key, const QStringList& titles) {
  QTableWidget* t = listTable(key, titles);
  t->setMinimumHeight(0);
  t->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int c = 1; c < int(titles.size()); ++c) t->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
  return t;
}

// The chart of every remembered scan's size, oldest on the left.
class historyChart : public QWidget {
 public:
  historyChart() {
    setObjectName("hist-chart");
    setFixedSize(260, 40);
    setToolTip("Size of each remembered scan, oldest on the left");
    setAccessibleName(toolTip());
  }
  void set(std::vector<uint64_t> values, int64_t cursor, Color border, Color focus) {
    // Called on every frame, so it repaints only when a value, the cursor or a colour differs.
    if (values == values_ && cursor == cursor_ && border == border_ && focus == focus_) return;
    values_ = std::move(values);
    cursor_ = cursor;
    border_ = border;
    focus_ = focus;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QColor back = qcolor(border_);
    back.setAlphaF(back.alphaF() * 0.35f);
    QPainterPath frame;
    frame.addRoundedRect(box, 3, 3);
    p.fillPath(frame, back);
    const auto bars = historyBars(values_, box);
    const size_t n = bars.size();
    for (size_t i = 0; i < n; ++i) {
      QColor c = qcolor(focus_);
      // Bars run from oldest to newest, while the cursor counts from the newest. With five scans
      // and the cursor at 0, the bar at index 4 is drawn at full strength; a cursor of -1 dims
      // them all.
      if (int64_t(n - 1 - i) != cursor_) c.setAlphaF(c.alphaF() * 0.6f);
      QPainterPath bar;
      bar.addRoundedRect(bars[i], 1, 1);
      p.fillPath(bar, c);
    }
  }

 private:
  std::vector<uint64_t> values_;
  int64_t cursor_ = -1;
  Color border_, focus_;
};

// The widgets are built once in the constructor, and sync() then fills them from historyState and
// the settings. Handlers write to those two and request a frame instead of changing other widgets
// directly.
class historyDialogWidget : public modalDialog {
 public:
  historyDialogWidget(MainWindow& w, App& app) : modalDialog(w, "history", 860, 8), app_(app) {
    dialogTitle(body(), "Scan History");
    // The order of these steps is the order of the rows from top to bottom.
    buildTopRow();
    err_ = paragraph(body(), "", 844);
    err_->setObjectName("hist-error");
    err_->setProperty("tone", "danger");
    reading_ = oneLine("hist-reading", "muted");
    reading_->setText("Reading history…");
    body()->addWidget(reading_);
    buildBody();
    empty_ = paragraph(body(), "", 820);
    empty_->setObjectName("hist-empty");
    buildButtons();
  }

  QSize panelSize(QSize room) const override { return {std::min(860, room.width()), std::min(600, room.height())}; }

  // Writes to the controls by code do not come back as user input: the handlers listen to clicked
  // and activated, which Qt emits for user actions and not for setChecked() or setCurrentIndex().
  void sync(App& app, const frame& f) override {
    historyState& h = app.historyView;
    setLabel(root_, h.root.empty() ? "(no scan yet)" : displayedName(h.root));
    if (remember_->isChecked() != app.settings.KeepHistory) remember_->setChecked(app.settings.KeepHistory);
    keep_->setEnabled(app.settings.KeepHistory);
    alert_->setEnabled(app.settings.KeepHistory);
    if (int i = keep_->findText(qs(h.scans)); keep_->currentIndex() != i) keep_->setCurrentIndex(i);
    if (int i = alert_->findText(qs(h.alert)); alert_->currentIndex() != i) alert_->setCurrentIndex(i);

    // Error, reading, list and empty note exclude one another, with the error first. Reading
    // requires an empty list, so a reload keeps the old table in view instead of flashing the
    // note.
    const bool hasErr = !h.err.empty(), reading = !hasErr && h.busy && h.list.empty();
    const bool listed = !hasErr && !reading && !h.list.empty();
    err_->setVisible(hasErr);
    if (hasErr) setLabel(err_, h.err);
    reading_->setVisible(reading);
    body_->setVisible(listed);
    empty_->setVisible(!hasErr && !reading && h.list.empty());
    // syncBody() reads the first and last record, so it may run only with a list that is not
    // empty.
    if (listed) syncBody(app, f);
    if (empty_->isVisible()) {
      std::string text = "No scans of this folder are remembered yet.";
      text += app.settings.KeepHistory
                  ? " The next completed scan will be the first."
                  : " Turn on Remember scans: each completed scan then keeps a small summary (and, as chosen, the "
                    "full scan) in " +
                        historyDir() + ", so growth can be followed over time. Nothing runs in the background.";
      setLabel(empty_, text);
    }

    // Deleting everything takes two steps: "Delete All…" sets confirm, which swaps that button for
    // the question with "Delete All" and "Keep".
    const bool any = !h.list.empty();
    confirmText_->setVisible(any && h.confirm);
    deleteAllNow_->setVisible(any && h.confirm);
    keepAll_->setVisible(any && h.confirm);
    deleteAll_->setVisible(any && !h.confirm);
  }

 private:
  void buildTopRow() {
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    root_ = oneLine("hist-root", "muted");
    root_->setMinimumWidth(0);
    // With its size hint ignored, a long path cannot push the panel wider.
    root_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    remember_ = new QCheckBox("Remember scans");
    remember_->setObjectName("hist-remember");
    keep_ = new QComboBox;
    keep_->setObjectName("hist-keep");
    keep_->setAccessibleName("Full scans kept");
    keep_->setFixedWidth(150);
    for (const scansChoice& c : kKeepChoices) keep_->addItem(c.label);
    alertText_ = oneLine({}, "muted");
    alertText_->setText("Alert when a folder grows");
    alert_ = new QComboBox;
    alert_->setObjectName("hist-alert");
    alert_->setAccessibleName("Growth alert");
    alert_->setFixedWidth(110);
    for (const alertChoice& c : kAlertChoices) alert_->addItem(c.label);
    top->addWidget(root_, 1, Qt::AlignVCenter);
    top->addStretch(0);
    top->addWidget(remember_, 0, Qt::AlignVCenter);
    top->addWidget(keep_, 0, Qt::AlignVCenter);
    top->addWidget(alertText_, 0, Qt::AlignVCenter);
    top->addWidget(alert_, 0, Qt::AlignVCenter);
    body()->addLayout(top);
    connect(remember_, &QCheckBox::clicked, this, [this](bool on) {
      app_.settings.KeepHistory = on;
      app_.requestFrame();
    });
    connect(keep_, &QComboBox::activated, this, [this](int i) {
      if (i < 0 || i >= int(std::size(kKeepChoices))) return;
      // Label and setting are stored together. With the setting alone, the next sync() would put
      // the combo box back to the old label.
      app_.historyView.scans = kKeepChoices[i].label;
      app_.settings.KeepScans = kKeepChoices[i].scans;
      // Runs after the setting is stored, because it reads the number from there.
      pruneRecords(app_);
      app_.requestFrame();
    });
    connect(alert_, &QComboBox::activated, this, [this](int i) {
      if (i < 0 || i >= int(std::size(kAlertChoices))) return;
      app_.historyView.alert = kAlertChoices[i].label;
      app_.settings.GrowthAlert = kAlertChoices[i].gib;
      app_.requestFrame();
    });
  }

  void buildBody() {
    body_ = new QWidget;
    body_->setObjectName("hist-body");
    body_->setMinimumHeight(0);
    auto* col = new QVBoxLayout(body_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);

    auto* summary = new QHBoxLayout;
    summary->setSpacing(16);
    chart_ = new historyChart;
    now_ = new infoFieldWidget(nullptr);
    now_->setObjectName("hist-now");
    auto* since = new QHBoxLayout;
    since->setSpacing(4);
    since_ = oneLine("hist-since", "muted");
    growth_ = oneLine("hist-delta");
    since->addWidget(since_);
    since->addWidget(growth_);
    count_ = oneLine("hist-count", "muted");
    summary->addWidget(chart_, 0, Qt::AlignVCenter);
    summary->addWidget(now_, 0, Qt::AlignVCenter);
    summary->addLayout(since);
    summary->addStretch(1);
    summary->addWidget(count_, 0, Qt::AlignVCenter);
    col->addLayout(summary);

    auto* tables = new QHBoxLayout;
    tables->setSpacing(8);
    scansTable_ = newTable("hist-table", {"Scanned", "Size", "Change", "Saved"});
    scansTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Of the 390 pixels the three fixed columns take 90 + 90 + 60, which leaves roughly 150 for
    // the date.
    scansTable_->setFixedWidth(390);
    scansTable_->horizontalHeader()->setMinimumSectionSize(60);
    scansTable_->setColumnWidth(1, 90);
    scansTable_->setColumnWidth(2, 90);
    scansTable_->setColumnWidth(3, 60);
    scansTable_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // User selections become the cursor here. syncBody() sets the selection with signals blocked,
    // so the two directions do not chase each other.
    connect(scansTable_, &QTableWidget::itemSelectionChanged, this, [this] {
      const auto rows = scansTable_->selectionModel()->selectedRows();
      app_.historyView.cursor = rows.isEmpty() ? -1 : rows.front().row();
      app_.requestFrame();
    });
    tables->addWidget(scansTable_);

    auto* growth = new QVBoxLayout;
    growth->setSpacing(6);
    oldest_ = paragraph(
        growth, "The oldest remembered scan; select a later one to see what grew since the scan before it.", 440);
    oldest_->setObjectName("hist-oldest");
    heading_ = oneLine("hist-heading", "muted");
    heading_->setMinimumWidth(0);
    heading_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    growth->addWidget(heading_);
    growthTable_ = newTable("hist-growth", {"Folder", "Before", "After", "Change"});
    growthTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    growthTable_->horizontalHeader()->setMinimumSectionSize(60);
    growthTable_->setColumnWidth(1, 86);
    growthTable_->setColumnWidth(2, 86);
    growthTable_->setColumnWidth(3, 90);
    // Cutting in the middle keeps both the start of a path and the folder's own name readable.
    growthTable_->setTextElideMode(Qt::ElideMiddle);
    growthTable_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    growth->addWidget(growthTable_, 1);
    unchanged_ = oneLine("hist-unchanged", "muted");
    unchanged_->setText("No folder near the root changed size.");
    growth->addWidget(unchanged_);
    growth->addStretch(0);
    tables->addLayout(growth, 1);
    col->addLayout(tables, 1);

    // One container for the buttons and the note, so syncBody() can hide them together when no
    // scan is selected.
    actions_ = new QWidget;
    actions_->setObjectName("hist-actions");
    auto* acts = new QHBoxLayout(actions_);
    acts->setContentsMargins(0, 0, 0, 0);
    acts->setSpacing(8);
    compare_ = addButton(acts, "Compare with Current…");
    compare_->setToolTip("Open the detailed comparison of this remembered scan with the scan shown now");
    open_ = addButton(acts, "Open");
    open_->setToolTip("Open the remembered scan as historical data");
    delete_ = addButton(acts, "Delete");
    summaryOnly_ = oneLine("hist-summary-only", "muted");
    summaryOnly_->setText("Only the summary of this scan is kept.");
    acts->addWidget(summaryOnly_, 0, Qt::AlignVCenter);
    acts->addStretch(1);
    col->addWidget(actions_);
    connect(compare_, &QPushButton::clicked, this, [this] {
      const ScanSummary* s = selected();
      if (s == nullptr || !compare_->isEnabled()) return;
      // Copied before anything else happens, since s points into the panel's list and what follows
      // may change it.
      const std::string path = s->Scan;
      app_.historyView.open = false;
      app_.compareWith(path, "remembered scan");
      app_.requestFrame();
    });
    connect(open_, &QPushButton::clicked, this, [this] {
      const ScanSummary* s = selected();
      // Repeats the conditions that enable the button, as a scan may have started since the last
      // sync().
      if (s == nullptr || s->Scan.empty() || app_.session.scanning) return;
      const std::string path = s->Scan;
      app_.historyView.open = false;
      app_.openSnapshot(path);
      app_.requestFrame();
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
      // The braces copy the record, so the task does not depend on the list.
      if (const ScanSummary* s = selected()) deleteRecords(app_, {*s});
    });
    body()->addWidget(body_, 1);
  }

  void buildButtons() {
    QHBoxLayout* row = buttons(body());
    confirmText_ = oneLine("hist-confirm", "warning");
    confirmText_->setText("Delete every remembered scan of this folder?");
    row->addWidget(confirmText_, 0, Qt::AlignVCenter);
    deleteAllNow_ = addButton(row, "Delete All");
    keepAll_ = addButton(row, "Keep");
    deleteAll_ = addButton(row, "Delete All…");
    QPushButton* close = addButton(row, "Close", true);
    connect(deleteAllNow_, &QPushButton::clicked, this, [this] {
      app_.historyView.confirm = false;
      // The list holds the records of the panel's root, so other folders' history is not touched.
      deleteRecords(app_, app_.historyView.list);
      app_.requestFrame();
    });
    connect(keepAll_, &QPushButton::clicked, this, [this] {
      app_.historyView.confirm = false;
      app_.requestFrame();
    });
    connect(deleteAll_, &QPushButton::clicked, this, [this] {
      app_.historyView.confirm = true;
      app_.requestFrame();
    });
    connect(close, &QPushButton::clicked, this, [this] {
      app_.historyView.open = false;
      app_.requestFrame();
    });
  }

  // Null when nothing is selected or the cursor is out of range. The pointer leads into the
  // current list and is good until that list is next replaced.
  const ScanSummary* selected() const {
    const historyState& h = app_.historyView;
    if (h.cursor < 0 || h.cursor >= int64_t(h.list.size())) return nullptr;
    return &h.list[size_t(h.cursor)];
  }

  void syncBody(App& app, const frame& f) {
    const historyState& h = app.historyView;
    const theme& t = f.t;
    const prefs& p = app.settings;
    // Runs parallel to the list, newest first: entry i belongs to table row i and to cursor value
    // i.
    std::vector<uint64_t> values;
    values.reserve(h.list.size());
    for (const ScanSummary& s : h.list) values.push_back(historyValue(p, s));
    const ScanSummary& oldest = h.list.back();
    chart_->set(values, h.cursor, t.Border, t.Focus);
    now_->set("Now", desktop::size(p, values.front()), t);
    setLabel(since_, "Since " + platform::FormatDateTime(oldest.Started));
    // Newest minus oldest. The unsigned subtraction wraps and is read back as signed, so 300 after
    // 500 gives -200.
    const int64_t total = difference(values.front(), values.back());
    setLabel(growth_, signedSize(p, total));
    tint(growth_, deltaColor(t, total));
    setLabel(count_, plural(h.list.size(), "scan", "scans"));

    tableRows scans;
    for (size_t i = 0; i < h.list.size(); ++i) {
      const ScanSummary& s = h.list[i];
      std::vector<cell> row;
      row.push_back({platform::FormatDateTime(s.Started) + (s.Partial ? " (partial)" : ""), {}, {}, false});
      row.push_back({desktop::size(p, values[i]), {}, {}, true});
      // Each scan is compared with the next older one, which is the row below it.
      if (i + 1 < h.list.size()) {
        const int64_t d = difference(values[i], values[i + 1]);
        row.push_back({signedSize(p, d), deltaColor(t, d), {}, true});
      } else {
        // The oldest scan has no change to show, but its empty cell is still added. fill() reuses
        // table items, and a missing cell would leave the old text standing.
        row.push_back({{}, {}, {}, true});
      }
      if (!s.Scan.empty()) {
        row.push_back({"Full", t.TextMuted, "The full scan is kept: it can be opened or compared in detail", false});
      } else {
        row.push_back({});
      }
      scans.push_back(std::move(row));
    }
    // The rows must be in place before the selection below can refer to them.
    fill(scansTable_, shownScans_, std::move(scans));
    const auto picked = scansTable_->selectionModel()->selectedRows();
    const int shownRow = picked.isEmpty() ? -1 : picked.front().row();
    const bool inRange = h.cursor >= 0 && h.cursor < int64_t(h.list.size());
    // Brings the table's selection in line with the cursor, for instance after a reload. The
    // blocker keeps this from being reported as a user's choice.
    if (inRange && shownRow != int(h.cursor)) {
      const QSignalBlocker quiet(scansTable_);
      scansTable_->selectRow(int(h.cursor));
    } else if (!inRange && shownRow >= 0) {
      const QSignalBlocker quiet(scansTable_);
      scansTable_->clearSelection();
    }
    border(scansTable_, t);
    border(growthTable_, t);

    // The oldest record has no predecessor, so it gets an explanation instead of a comparison.
    // With five scans, cursor 4 is the last, and cursors 0 to 3 compare with the entry one further
    // on.
    const bool last = inRange && size_t(h.cursor) + 1 == h.list.size();
    const bool growing = inRange && !last;
    oldest_->setVisible(last);
    heading_->setVisible(growing);
    tableRows grown;
    if (growing) {
      const ScanSummary& sel = h.list[size_t(h.cursor)];
      const ScanSummary& previous = h.list[size_t(h.cursor) + 1];
      setLabel(heading_, "Folders that changed since " + platform::FormatDateTime(previous.Started));
      const index::PathStyle style = index::styleOf(sel.Root);
      for (const index::FolderGrowth& g : index::CompareSummaries(metricAllocated(p), previous, sel)) {
        // The comparison may include folders of equal size; leaving them out is what lets the "no
        // folder changed" note appear.
        if (g.Before == g.After) continue;
        grown.push_back({{displayedName(g.Path), {}, displayedName(index::joinPaths(style, sel.Root, g.Path)), false},
                         {desktop::size(p, g.Before), t.TextMuted, {}, true},
                         {desktop::size(p, g.After), {}, {}, true},
                         {signedSize(p, g.Delta()), deltaColor(t, g.Delta()), {}, true}});
      }
    }
    // Noted before the next line moves the rows away.
    const bool anyGrown = !grown.empty();
    fill(growthTable_, shownGrowth_, std::move(grown));
    // For a scan with a predecessor exactly one of the table and the note is visible; otherwise
    // neither is.
    growthTable_->setVisible(growing && anyGrown);
    unchanged_->setVisible(growing && !anyGrown);

    const ScanSummary* s = selected();
    actions_->setVisible(s != nullptr);
    if (s != nullptr) {
      const bool kept = !s->Scan.empty();
      // A detailed comparison needs the remembered full scan, a scan on display, and the same root
      // for both.
      compare_->setEnabled(kept && app.session.baseSnap && index::sameRoot(app.session.baseSnap->Root, s->Root));
      open_->setEnabled(kept && !app.session.scanning);
      summaryOnly_->setVisible(!kept);
    }
  }

  static void border(QTableWidget* table, const theme& t) {
    const QString sheet = QString("QTableWidget#%1 { border: 1px solid %2; }").arg(table->objectName(), css(t.Border));
    // Setting a style sheet makes Qt restyle the widget, so it is skipped when the theme has not
    // changed.
    if (table->styleSheet() != sheet) table->setStyleSheet(sheet);
  }

  // Runs on every frame and returns at once if the rows equal those written last. Existing items
  // are reused, and "shown" must change nowhere else or the comparison would miss a difference.
  static void fill(QTableWidget* table, tableRows& shown, tableRows rows) {
    if (rows == shown) return;
    shown = std::move(rows);
    // Shrinking the table can drop the selected row, and the resulting signal would overwrite the
    // cursor in historyState.
    const QSignalBlocker quiet(table);
    table->setRowCount(int(shown.size()));
    for (size_t r = 0; r < shown.size(); ++r) {
      for (size_t c = 0; c < shown[r].size(); ++c) {
        const cell& x = shown[r][c];
        QTableWidgetItem* item = table->item(int(r), int(c));
        if (item == nullptr) {
          item = new QTableWidgetItem;
          table->setItem(int(r), int(c), item);
        }
        item->setText(qs(x.text));
        item->setToolTip(qs(x.tip));
        item->setTextAlignment((x.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        // The empty value is written on purpose: it removes a colour that a reused item still
        // carries.
        item->setData(Qt::ForegroundRole, x.color ? QVariant(QBrush(qcolor(*x.color))) : QVariant());
      }
    }
  }

  App& app_;
  QLabel *root_, *alertText_, *err_, *reading_, *empty_;
  QCheckBox* remember_;
  QComboBox *keep_, *alert_;
  QWidget* body_;
  historyChart* chart_;
  infoFieldWidget* now_;
  QLabel *since_, *growth_, *count_;
  QTableWidget *scansTable_, *growthTable_;
  QLabel *oldest_, *heading_, *unchanged_;
  QWidget* actions_;
  QPushButton *compare_, *open_, *delete_;
  QLabel* summaryOnly_;
  QLabel* confirmText_;
  QPushButton *deleteAllNow_, *keepAll_, *deleteAll_;
  // What fill() last wrote to each table, kept for its comparison.
  tableRows shownScans_, shownGrowth_;
};

}  // namespace

void historyDialog(App& app, const frame& f) {
  historyState& h = app.historyView;
  // The buttons and this callback clear the same flag, so h.open alone decides whether the panel
  // is up.
  modal<historyDialogWidget>(app, f, "history", h.open, [&h] { h.open = false; });
}

}  // namespace ostrel::desktop
