// The detailed comparison of a saved scan with the scan shown now.

#include "desktop/ui/compare.h"

#include <algorithm>
#include <optional>
#include <stop_token>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "desktop/format.h"
#include "desktop/ui/app.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/history.h"
#include "desktop/ui/icons.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/itemcommands.h"
#include "desktop/ui/locationbar.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"
#include "index/path.h"
#include "index/snapshotfile.h"
#include "platform/dates.h"
#include "platform/pathtext.h"

namespace ostrel::desktop {

using index::Comparison;
using index::DiffEntry;
using index::DiffStatus;
using index::ID;
using index::NoID;

namespace {

constexpr int kLargestLimit = 1000;
constexpr const char* kFilters[] = {"All Changes", "Added", "Removed", "Grown", "Shrunk"};

}  // namespace

void App::compareWith(const std::string& path, const std::string& label) {
  if (!session.baseSnap) return;
  auto complete = completeScan();
  const bool allocated = metricAllocated(settings);
  notify("Loading {} for comparison…", label);
  // Of two loads that overlap, the later request is the one that opens.
  const uint64_t gen = ++compareView.loadGen;
  const handoff h = queue;
  App* self = this;
  tasks.start([h, self, path, label, complete, allocated, gen](std::stop_token stop) {
    // Nothing cancels a load but the window closing.
    base::CancelSource source;
    std::stop_callback onStop(stop, [&source] { source.cancel(); });
    auto loaded = index::LoadSnapshot(source.handle(), path);
    base::Result<Comparison> cmp = std::unexpected(base::Error("nothing to compare"));
    std::chrono::system_clock::time_point started{};
    if (!loaded) {
      cmp = std::unexpected(loaded.error());
    } else {
      started = loaded->Started;
      cmp = index::NewComparison(std::make_shared<const index::Snapshot>(std::move(*loaded)), complete(), allocated);
    }
    h.post([self, gen, label, started, cmp = std::move(cmp)]() mutable {
      App& app = *self;
      if (gen != app.compareView.loadGen) return;
      if (!cmp) {
        app.fail("Compare: {}", cmp.error());
        return;
      }
      app.message.clear();
      app.messageAt.reset();
      app.errorMsg = false;
      showComparison(app, std::move(*cmp), label + " (" + platform::FormatDateTime(started) + ")");
    });
  });
}

void compareDialog(App& app) {
  App* self = &app;
  auto done = [self](std::string path) {
    if (path.empty() || self->closed) return;
    self->compareWith(path, platform::baseName(path));
  };
  if (app.pickScanFile) {
    app.pickScanFile({}, done);
  } else if (app.win) {
    showFileDialog(app, "Compare with Saved Scan", {}, false, done);
  }
}

void showComparison(App& app, Comparison c, std::string label) {
  comparisonView& v = app.compareView;
  if (v.cancel) v.cancel->cancel();
  comparisonView fresh;
  fresh.gen = v.gen + 1;
  fresh.loadGen = v.loadGen;
  fresh.open = true;
  fresh.cmp = std::make_shared<const Comparison>(std::move(c));
  fresh.label = std::move(label);
  fresh.stack = {fresh.cmp->Root()};
  v = std::move(fresh);
  app.requestFrame();
}

void refreshComparison(App& app) {
  comparisonView& v = app.compareView;
  if (!v.open || !v.cmp || v.stack.empty()) return;
  const DiffEntry here = v.stack.back();
  compareKey key{v.stack.size(), v.mode, v.filter, v.unchanged, here.Prev, here.Cur};
  if (key == v.lastKey) return;
  v.lastKey = std::move(key);
  if (v.cancel) v.cancel->cancel();
  const uint64_t gen = ++v.gen;
  v.cancel = std::make_shared<base::CancelSource>();
  v.busy = true;
  v.err.clear();
  struct outcome {
    std::vector<DiffEntry> rows;
    std::optional<index::DiffTotals> totals;
  };
  const handoff h = app.queue;
  App* self = &app;
  app.tasks.start([h, self, gen, cmp = v.cmp, here, mode = v.mode, filter = v.filter, unchanged = v.unchanged,
                   source = v.cancel](std::stop_token stop) {
    // Closing the window stops the job as a new folder or filter does.
    std::stop_callback onStop(stop, [source] { source->cancel(); });
    const base::Cancel c = source->handle();
    const index::DiffKeep keep = [filter, unchanged](DiffStatus s) { return keepStatus(filter, unchanged, s); };
    base::Result<outcome> r = outcome{};
    if (mode == compareLargestFiles) {
      auto l = cmp->LargestChanges(c, here, kLargestLimit, keep);
      if (l) {
        r->rows = std::move(l->Entries);
        r->totals = l->Totals;
      } else {
        r = std::unexpected(l.error());
      }
    } else {
      auto l = cmp->Children(c, here);
      if (l) {
        std::erase_if(*l, [&keep](const DiffEntry& e) { return !keep(e.Status); });
        r->rows = std::move(*l);
      } else {
        r = std::unexpected(l.error());
      }
    }
    h.post([self, gen, c, r = std::move(r)]() mutable {
      comparisonView& v = self->compareView;
      if (v.gen != gen) return;
      v.busy = false;
      v.cancel.reset();
      if (!r) {
        if (!c.cancelled()) v.err = r.error().message();
      } else {
        v.rows = std::move(r->rows);
        v.cursor = -1;
        v.largest = 1;
        for (const DiffEntry& e : v.rows) v.largest = std::max(v.largest, e.Magnitude());
        if (r->totals) {
          v.totals = *r->totals;
          v.hasTot = true;
        }
      }
      self->requestFrame();
    });
  });
}

bool revealable(const App& app, const DiffEntry& e) {
  const comparisonView& v = app.compareView;
  const auto& base = app.session.baseSnap;
  const auto& shown = app.session.snap;
  if (e.Cur == NoID || !base || !shown || !v.cmp) return false;
  if (!base->valid(e.Cur) || !shown->valid(e.Cur)) return false;
  ID id = e.Cur;
  bool reached = false;
  for (int step = 0; step < index::maxParentWalk && shown->valid(id); ++step) {
    if ((shown->Nodes[id].Flags & index::FlagRemoved) != 0) return false;
    if (id == 0) {
      reached = true;
      break;
    }
    id = shown->Nodes[id].Parent;
  }
  if (!reached) return false;
  // The root as the comparison paired it: byte for byte on POSIX.
  const index::Snapshot& cur = *v.cmp->Cur;
  if (!index::samePath(v.cmp->style, base->Root, cur.Root)) return false;
  if (e.Cur == 0) return true;
  if (!cur.valid(e.Cur)) return false;
  return base->NameView(e.Cur) == cur.NameView(e.Cur) && base->Nodes[e.Cur].IsDir() == e.Dir;
}

std::vector<std::string> comparisonLines(const Comparison& c, const std::vector<DiffEntry>& rows) {
  std::vector<std::string> lines{"Path\tPrevious\tNow\tChange\tStatus"};
  lines.reserve(rows.size() + 1);
  for (const DiffEntry& e : rows) {
    lines.push_back(fmt::format("{}\t{}\t{}\t{}\t{}", copiedText(c.Path(e)), e.Before, e.After, e.Delta(),
                                index::String(e.Status)));
  }
  return lines;
}

QRectF changeBar(const QRectF& box, uint64_t magnitude, uint64_t largest, int64_t delta) {
  if (delta == 0) return {};
  const double half = box.width() / 2;
  const double length =
      std::clamp(double(magnitude) / double(std::max<uint64_t>(largest, 1)) * half, 1.0, half);
  const double mid = box.left() + half;
  return delta > 0 ? QRectF(mid, box.top(), length, box.height()) : QRectF(mid - length, box.top(), length, box.height());
}

namespace {

constexpr int kMagnitudeRole = Qt::UserRole;
constexpr int kDeltaRole = Qt::UserRole + 1;

// The change cell: a bar about a centre line, then the signed size.
class changeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  uint64_t largest = 1;
  Color border;

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem o(option);
    initStyleOption(&o, index);
    const QString text = o.text;
    o.text.clear();
    const QWidget* w = option.widget;
    (w != nullptr ? w->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &o, p, w);
    const QRect r = option.rect.adjusted(4, 0, -4, 0);
    const QRectF box(r.left(), r.center().y() - 3, 70, 8);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->fillRect(QRectF(box.center().x() - 0.5, box.top() - 1, 1, box.height() + 2), qcolor(border));
    const QVariant color = index.data(Qt::ForegroundRole);
    const QColor ink = color.isValid() ? color.value<QBrush>().color() : option.palette.color(QPalette::Text);
    const QRectF bar = changeBar(box, index.data(kMagnitudeRole).toULongLong(), largest,
                                 index.data(kDeltaRole).toLongLong());
    if (!bar.isEmpty()) {
      QPainterPath path;
      path.addRoundedRect(bar, 1, 1);
      p->fillPath(path, ink);
    }
    p->setPen(ink);
    const QRect textRect(int(box.right()) + 6, r.top(), r.right() - int(box.right()) - 6, r.height());
    p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                o.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
    p->restore();
  }
};

// One row as the table shows it.
struct shownRow {
  std::string name, tip;
  bool dir = false, gone = false;
  std::string before, after, change;
  uint64_t magnitude = 0;
  int64_t delta = 0;
  Color changeColor;
  std::string status;
  friend bool operator==(const shownRow&, const shownRow&) = default;
};

class comparisonDialogWidget : public modalDialog {
 public:
  comparisonDialogWidget(MainWindow& w, App& app) : modalDialog(w, "comparison", 900, 8), app_(app) {
    title_ = dialogTitle(body(), "");
    buildSummary();
    buildControls();
    crumbs_ = new crumbsWidget(nullptr);
    crumbs_->setAccessibleName("Folder");
    body()->addWidget(crumbs_);
    totals_ = oneLine("cmp-totals", "muted");
    totals_->setMinimumWidth(0);
    totals_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    body()->addWidget(totals_);
    err_ = oneLine("cmp-error", "danger");
    err_->setWordWrap(true);
    body()->addWidget(err_);
    buildTable();
    empty_ = oneLine("cmp-empty", "muted");
    empty_->setText("No changes here with this filter.");
    body()->addWidget(empty_);
    buildButtons();
  }

  QSize panelSize(QSize room) const override { return {std::min(900, room.width()), std::min(600, room.height())}; }

  void sync(App& app, const frame& f) override {
    comparisonView& v = app.compareView;
    const Comparison& c = *v.cmp;
    const theme& t = f.t;
    const prefs& p = app.settings;
    if (const int picked = crumbs_->takeChoice(); picked >= 0 && size_t(picked) + 1 < v.stack.size()) {
      v.stack.resize(size_t(picked) + 1);
      v.cursor = -1;
      refreshComparison(app);
    }
    setLabel(title_, "Changes since " + v.label);
    panel()->setAccessibleName(title_->text());

    const DiffEntry& roots = v.stack.front();
    prev_->set("Previous", desktop::size(p, roots.Before), t);
    now_->set("Now", desktop::size(p, roots.After), t);
    setLabel(net_, signedSize(p, roots.Delta()));
    tint(net_, deltaColor(t, roots.Delta()));
    setLabel(metric_, std::string("By ") + (c.Allocated ? "allocated size" : "logical size"));

    const bool byFolder = v.mode == compareByFolder;
    modes_[0]->setChecked(byFolder);
    modes_[1]->setChecked(!byFolder);
    if (int i = filter_->findText(qs(v.filter)); filter_->currentIndex() != i) filter_->setCurrentIndex(i);
    unchanged_->setVisible(byFolder);
    if (unchanged_->isChecked() != v.unchanged) unchanged_->setChecked(v.unchanged);
    busy_->setVisible(v.busy);

    std::vector<std::string> crumbs;
    for (const DiffEntry& e : v.stack) crumbs.push_back(displayedName(c.Name(e)));
    v.crumb = int(crumbs.size()) - 1;
    crumbs_->set(std::move(crumbs), t);

    totals_->setVisible(!byFolder && v.hasTot);
    if (totals_->isVisible()) {
      const index::DiffTotals& d = v.totals;
      const std::string text = fmt::format(
          "Files below this folder: {} added ({}) · {} removed ({}) · {} grew (+{}) · {} shrank (−{})", count(d.Added),
          desktop::size(p, d.AddedBytes), count(d.Removed), desktop::size(p, d.RemovedBytes), count(d.Grown), desktop::size(p, d.GrownBytes),
          count(d.Shrunk), desktop::size(p, d.ShrunkBytes));
      setLabel(totals_, text);
      totals_->setToolTip(qs(text));
    }
    err_->setVisible(!v.err.empty());
    setLabel(err_, v.err);

    fillTable(app, f);
    empty_->setVisible(v.rows.empty() && !v.busy);

    const DiffEntry sel = selected();
    up_->setEnabled(v.stack.size() >= 2);
    openFolder_->setVisible(byFolder);
    openFolder_->setEnabled(byFolder && sel.Dir && (sel.Prev != NoID || sel.Cur != NoID));
    const bool canReveal = revealable(app, sel);
    reveal_->setEnabled(canReveal);
    reveal_->setToolTip(sel.Prev != NoID && sel.Cur == NoID ? "It exists only in the previous scan"
                                                            : "Show it in Tree View of the current scan");
    listFiles_->setEnabled(canReveal && sel.Dir);
    copy_->setEnabled(!v.rows.empty());
  }

 private:
  void buildSummary() {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    prev_ = new infoFieldWidget(nullptr);
    prev_->setObjectName("cmp-previous");
    now_ = new infoFieldWidget(nullptr);
    now_->setObjectName("cmp-now");
    auto* net = new QHBoxLayout;
    net->setSpacing(4);
    QLabel* netText = oneLine({}, "muted");
    netText->setText("Net change");
    net_ = oneLine("cmp-net");
    net->addWidget(netText);
    net->addWidget(net_);
    metric_ = oneLine("cmp-metric", "muted");
    row->addWidget(prev_, 0, Qt::AlignVCenter);
    row->addWidget(now_, 0, Qt::AlignVCenter);
    row->addLayout(net);
    row->addStretch(1);
    row->addWidget(metric_, 0, Qt::AlignVCenter);
    body()->addLayout(row);
  }

  void buildControls() {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* modes = new QWidget;
    modes->setObjectName("cmp-mode");
    modes->setAccessibleName("Show");
    auto* seg = new QHBoxLayout(modes);
    seg->setContentsMargins(0, 0, 0, 0);
    seg->setSpacing(0);
    auto* group = new QButtonGroup(modes);
    const char* names[] = {"By Folder", "Largest Changed Files"};
    for (int i = 0; i < 2; ++i) {
      modes_[i] = new QPushButton(names[i]);
      modes_[i]->setObjectName(names[i]);
      modes_[i]->setCheckable(true);
      modes_[i]->setAutoDefault(false);
      group->addButton(modes_[i], i);
      seg->addWidget(modes_[i]);
      connect(modes_[i], &QPushButton::clicked, this, [this, i] {
        comparisonView& v = app_.compareView;
        if (v.mode != i) {
          v.mode = i;
          v.cursor = -1;
        }
        app_.requestFrame();
      });
    }
    filter_ = new QComboBox;
    filter_->setObjectName("cmp-filter");
    filter_->setAccessibleName("Show changes");
    filter_->setFixedWidth(140);
    for (const char* f : kFilters) filter_->addItem(f);
    connect(filter_, &QComboBox::activated, this, [this](int i) {
      if (i < 0 || i >= int(std::size(kFilters))) return;
      app_.compareView.filter = kFilters[i];
      app_.requestFrame();
    });
    unchanged_ = new QCheckBox("Show unchanged");
    unchanged_->setObjectName("Show unchanged");
    connect(unchanged_, &QCheckBox::clicked, this, [this](bool on) {
      app_.compareView.unchanged = on;
      app_.requestFrame();
    });
    busy_ = oneLine("cmp-busy", "muted");
    busy_->setText("Comparing…");
    row->addWidget(modes, 0, Qt::AlignVCenter);
    row->addWidget(filter_, 0, Qt::AlignVCenter);
    row->addWidget(unchanged_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(busy_, 0, Qt::AlignVCenter);
    body()->addLayout(row);
  }

  void buildTable() {
    table_ = listTable("cmp-table", {"Name", "Previous", "Now", "Change", "Status"});
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setMinimumHeight(0);
    table_->setSortingEnabled(false);
    QHeaderView* head = table_->horizontalHeader();
    head->setSectionResizeMode(0, QHeaderView::Stretch);
    head->setMinimumSectionSize(60);
    const int widths[] = {0, 96, 96, 200, 150};
    for (int c = 1; c < 5; ++c) {
      head->setSectionResizeMode(c, QHeaderView::Fixed);
      table_->setColumnWidth(c, widths[c]);
    }
    table_->setMinimumWidth(220 + 96 + 96 + 200 + 150);
    table_->setIconSize(QSize(13, 13));
    change_ = new changeDelegate(table_);
    table_->setItemDelegateForColumn(3, change_);
    table_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
      const auto rows = table_->selectionModel()->selectedRows();
      app_.compareView.cursor = rows.isEmpty() ? -1 : rows.front().row();
      app_.requestFrame();
    });
    connect(table_, &QAbstractItemView::activated, this, [this](const QModelIndex& i) {
      comparisonView& v = app_.compareView;
      v.cursor = i.row();
      if (v.mode == compareByFolder) stepInto();
      app_.requestFrame();
    });
    body()->addWidget(table_, 1);
  }

  void buildButtons() {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->setContentsMargins(0, 8, 0, 0);
    up_ = addButton(row, "Up");
    openFolder_ = addButton(row, "Open Folder");
    reveal_ = addButton(row, "Reveal in Tree");
    listFiles_ = addButton(row, "List Files Here");
    listFiles_->setToolTip("Open this folder's files in File View");
    row->addStretch(1);
    copy_ = addButton(row, "Copy List");
    QPushButton* close = addButton(row, "Close", true);
    body()->addLayout(row);
    connect(up_, &QPushButton::clicked, this, [this] {
      comparisonView& v = app_.compareView;
      if (v.stack.size() < 2) return;
      v.stack.pop_back();
      v.cursor = -1;
      app_.requestFrame();
    });
    connect(openFolder_, &QPushButton::clicked, this, [this] {
      stepInto();
      app_.requestFrame();
    });
    connect(reveal_, &QPushButton::clicked, this, [this] {
      const DiffEntry e = selected();
      if (!revealable(app_, e)) return;
      app_.compareView.open = false;
      app_.reveal(e.Cur);
      app_.requestFrame();
    });
    connect(listFiles_, &QPushButton::clicked, this, [this] {
      const DiffEntry e = selected();
      if (!revealable(app_, e) || !e.Dir) return;
      app_.compareView.open = false;
      app_.showQuery("type:file", e.Cur);
      app_.requestFrame();
    });
    connect(copy_, &QPushButton::clicked, this, [this] {
      const comparisonView& v = app_.compareView;
      if (v.rows.empty() || !v.cmp) return;
      copyText(app_, comparisonLines(*v.cmp, v.rows), "changes");
    });
    connect(close, &QPushButton::clicked, this, [this] {
      app_.compareView.open = false;
      app_.requestFrame();
    });
  }

  DiffEntry selected() const {
    const comparisonView& v = app_.compareView;
    if (v.cursor < 0 || v.cursor >= int64_t(v.rows.size())) return DiffEntry{};
    return v.rows[size_t(v.cursor)];
  }

  void stepInto() {
    comparisonView& v = app_.compareView;
    const DiffEntry e = selected();
    if (v.mode != compareByFolder || !e.Dir || (e.Prev == NoID && e.Cur == NoID)) return;
    v.stack.push_back(e);
    v.cursor = -1;
  }

  void fillTable(App& app, const frame& f) {
    comparisonView& v = app.compareView;
    const Comparison& c = *v.cmp;
    const theme& t = f.t;
    const prefs& p = app.settings;
    const bool byFolder = v.mode == compareByFolder;
    const QString first = byFolder ? "Name" : "Path";
    if (table_->horizontalHeaderItem(0)->text() != first) table_->horizontalHeaderItem(0)->setText(first);
    std::vector<shownRow> rows;
    rows.reserve(v.rows.size());
    for (const DiffEntry& e : v.rows) {
      shownRow r;
      r.dir = e.Dir;
      r.gone = e.Cur == NoID;
      const std::string path = c.Path(e);
      r.name = displayedName(byFolder ? std::string(c.Name(e)) : path);
      r.tip = displayedName(path);
      if (e.Prev != NoID) r.before = desktop::size(p, e.Before);
      if (e.Cur != NoID) r.after = desktop::size(p, e.After);
      r.change = signedSize(p, e.Delta());
      r.changeColor = deltaColor(t, e.Delta());
      r.magnitude = e.Magnitude();
      r.delta = e.Delta();
      r.status = e.Status == DiffStatus::DiffAdded     ? "New"
                 : e.Status == DiffStatus::DiffRemoved ? "Only in previous scan"
                                                       : std::string(index::String(e.Status));
      rows.push_back(std::move(r));
    }
    change_->border = t.Border;
    if (change_->largest != v.largest) {
      change_->largest = v.largest;
      table_->viewport()->update();
    }
    const QString sheet = QString("QTableWidget#cmp-table { border: 1px solid %1; }").arg(css(t.Border));
    if (table_->styleSheet() != sheet) table_->setStyleSheet(sheet);
    if (rows != shown_ || t.dark != shownDark_) {
      const bool fresh = rows.size() != shown_.size();
      shown_ = std::move(rows);
      shownDark_ = t.dark;
      const QSignalBlocker quiet(table_);
      table_->setRowCount(int(shown_.size()));
      const qreal dpr = table_->devicePixelRatioF();
      const QIcon folder(iconPixmap("folder", qcolor(t.TextMuted), 13, dpr));
      const QIcon document(iconPixmap("document", qcolor(t.TextMuted), 13, dpr));
      for (size_t i = 0; i < shown_.size(); ++i) {
        const shownRow& r = shown_[i];
        const int row = int(i);
        auto put = [&](int col, const std::string& text, std::optional<Color> color, bool right,
                       const std::string& tip) -> QTableWidgetItem* {
          QTableWidgetItem* item = table_->item(row, col);
          if (item == nullptr) {
            item = new QTableWidgetItem;
            table_->setItem(row, col, item);
          }
          item->setText(qs(text));
          item->setToolTip(qs(tip));
          item->setTextAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
          item->setData(Qt::ForegroundRole, color ? QVariant(QBrush(qcolor(*color))) : QVariant());
          return item;
        };
        const std::optional<Color> muted = t.TextMuted;
        put(0, r.name, r.gone ? muted : std::nullopt, false, r.tip)->setIcon(r.dir ? folder : document);
        put(1, r.before, muted, true, {});
        put(2, r.after, std::nullopt, true, {});
        QTableWidgetItem* change = put(3, r.change, r.changeColor, false, {});
        change->setData(kMagnitudeRole, QVariant::fromValue<qulonglong>(r.magnitude));
        change->setData(kDeltaRole, QVariant::fromValue<qlonglong>(r.delta));
        put(4, r.status, r.gone ? muted : std::nullopt, false,
            r.gone ? "No longer on disk as of the current scan; it cannot be revealed or opened." : "");
      }
      if (fresh) table_->scrollToTop();
    }
    const auto picked = table_->selectionModel()->selectedRows();
    const int shownRow = picked.isEmpty() ? -1 : picked.front().row();
    const bool inRange = v.cursor >= 0 && v.cursor < int64_t(v.rows.size());
    if (inRange && shownRow != int(v.cursor)) {
      const QSignalBlocker quiet(table_);
      table_->selectRow(int(v.cursor));
    } else if (!inRange && shownRow >= 0) {
      const QSignalBlocker quiet(table_);
      table_->clearSelection();
    }
  }

  App& app_;
  QLabel* title_;
  infoFieldWidget *prev_, *now_;
  QLabel *net_, *metric_;
  QPushButton* modes_[2];
  QComboBox* filter_;
  QCheckBox* unchanged_;
  QLabel* busy_;
  crumbsWidget* crumbs_;
  QLabel *totals_, *err_, *empty_;
  QTableWidget* table_;
  changeDelegate* change_;
  QPushButton *up_, *openFolder_, *reveal_, *listFiles_, *copy_;
  std::vector<shownRow> shown_;
  bool shownDark_ = false;
};

}  // namespace

void comparisonDialog(App& app, const frame& f) {
  comparisonView& v = app.compareView;
  if (!v.open || !v.cmp) {
    v.open = false;
    if (v.cancel) {
      v.cancel->cancel();
      v.cancel.reset();
    }
  } else {
    refreshComparison(app);
  }
  modal<comparisonDialogWidget>(app, f, "comparison", v.open, [&v] { v.open = false; });
}

}  // namespace ostrel::desktop
