// The cleanup basket: collecting entries by path, checking them against the
// scan and the disk, removing the ready ones in one confirmed step, and the
// dialog that shows the verdicts.

#include "desktop/ui/basket.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "desktop/format.h"
#include "desktop/location.h"
#include "desktop/mutable.h"
#include "desktop/ui/app.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/icons.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/refresh.h"
#include "desktop/ui/theme.h"
#include "index/path.h"
#include "platform/entry.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;
using index::Snapshot;

base::Result<basketDisk> basketDiskOf(const std::string& root, const std::string& path) {
  auto k = platform::EntryKindOf(root, path);
  if (!k) return std::unexpected(k.error());
  if (k->linkOnTheWay) return base::fail("a folder on its way is a link or another mount now");
  basketDisk d;
  d.dir = k->dir && !k->link;
  d.other = k->link || k->mountPoint;
  d.size = k->size;
  if (d.dir) d.modified = platform::ModifiedSeconds(path);
  return d;
}

void addToBasket(App& app) {
  const Snapshot* base = app.session.baseSnap.get();
  const Snapshot* shown = app.session.snap.get();
  basketModel& b = app.basket;
  if (base == nullptr || shown == nullptr) return;
  std::string skipped;
  uint64_t added = 0;
  for (ID id : app.selected()) {
    if (const std::string why = app.blocked(id); !why.empty()) {
      skipped = fmt::format("{} ({})", id == 0 ? shown->Root : std::string(shown->displayName(id)), why);
      continue;
    }
    const std::string path = app.pathOf(id);
    if (path.empty() || !base->valid(id)) continue;
    const index::Node& n = base->Nodes[id];
    if (b.add({path, n.IsDir(), n.Size, n.Allocated, n.Files, id})) ++added;
  }
  b.rows.clear();
  if (added == 0) {
    if (!skipped.empty()) {
      app.fail("Ostrel does not delete {}.", skipped);
    } else {
      app.notify("Already in the cleanup basket.");
    }
    return;
  }
  std::string text = fmt::format(
      "Added {} to the cleanup basket ({} in all). Review it with Tools → Cleanup Basket (Ctrl+Shift+B).",
      plural(added, "item", "items"), plural(b.items.size(), "item", "items"));
  if (!skipped.empty()) text += " Skipped " + skipped + ".";
  app.notify("{}", text);
}

void removeFromBasket(App& app) {
  std::vector<std::string> paths;
  for (ID id : app.selected()) paths.push_back(app.pathOf(id));
  const size_t gone = app.basket.remove(paths);
  app.basket.rows.clear();
  app.notify("Removed {} from the cleanup basket.", plural(gone, "item", "items"));
}

bool selectionInBasket(App& app) {
  if (app.basket.items.empty() || !app.session.snap) return false;
  if (app.settings.View != viewMode::tree && app.settings.View != viewMode::files) return false;
  const auto sel = app.selected();
  if (sel.empty()) return false;
  // Built with every menu: a huge selection is not looked through.
  if (sel.size() > 2000) return true;
  for (ID id : sel) {
    if (app.basket.has(app.pathOf(id))) return true;
  }
  return false;
}

void reviewBasket(App& app) {
  app.basket.open = true;
  app.basket.result.clear();
  checkBasket(app);
}

void checkBasket(App& app) {
  basketModel& b = app.basket;
  const uint64_t gen = ++b.gen;
  std::vector<basketItem> items = b.items;
  std::vector<basketFound> found(items.size());
  const std::shared_ptr<const Snapshot> base = app.session.baseSnap;
  if (base && app.session.source.empty()) {
    for (size_t i = 0; i < items.size(); ++i) {
      const basketItem& item = items[i];
      ID id = item.id;
      bool ok = base->valid(id) && base->Reachable(id) && basketKey(pathOf(base.get(), id)) == basketKey(item.path);
      if (!ok) std::tie(id, ok) = findBase(app, item.path);
      if (!ok) continue;
      found[i] = {id, true, blocked(*base, id), caution(*base, id), base->Nodes[id].ModTime()};
    }
  }
  b.busy = true;
  const handoff h = app.queue;
  App* self = &app;
  app.tasks.start([h, self, gen, base, items = std::move(items), found = std::move(found)](std::stop_token) {
    const std::string root = base ? base->Root : std::string();
    auto rows = evaluateBasket(
        items, [&found](size_t i) { return found[i]; },
        [&root](const std::string& path) { return basketDiskOf(root, path); });
    h.post([self, gen, base, rows = std::move(rows)]() mutable {
      basketModel& m = self->basket;
      if (m.gen != gen) return;
      m.rows = std::move(rows);
      m.checked = base;
      m.busy = false;
      self->requestFrame();
    });
  });
}

void cleanBasket(App& app, bool permanent) {
  basketModel& b = app.basket;
  const basketSums s = sumBasket(b.rows);
  if (s.ready == 0 || !app.session.baseSnap || !app.session.source.empty() || !b.checked) return;
  deleteRequest r{{}, {}, permanent, b.checked};
  std::string caution;
  for (const basketRow& row : b.rows) {
    if (row.status != basketReady) continue;
    r.ids.push_back(row.id);
    r.paths.push_back(row.item.path);
    if (!row.risky.empty()) caution = row.risky;
  }
  const prefs& p = app.settings;
  std::string detail = fmt::format("{}, {} (about {} of disk space).", plural(s.files, "file", "files"),
                                   desktop::size(p, s.size), desktop::size(p, s.allocated));
  if (s.leftAlone > 0) {
    detail += fmt::format("\n{} in the basket will be left alone; the review says why.",
                          plural(s.leftAlone, "item", "items"));
  }
  if (!caution.empty()) detail += "\n\n" + caution;
  const std::string items = plural(s.ready, "item", "items");
  question q;
  q.title = "Cleanup Basket";
  if (permanent) {
    q.icon = "warning";
    q.message = "Permanently delete " + items + "?";
    q.detail = detail + "\n\nThis bypasses the Trash and cannot be undone.";
    q.buttons = {"Delete Permanently", "Cancel"};
  } else {
    q.icon = "question";
    q.message = "Move " + items + " to the Trash?";
    q.detail = detail + "\n\nThe Trash keeps them, and their disk space, until it is emptied.";
    q.buttons = {"Move to Trash", "Cancel"};
  }
  q.cancelButton = 1;
  q.defaultButton = permanent || !caution.empty() ? 1 : 0;
  App* self = &app;
  ask(app, q, [self, r = std::move(r)](int answer) {
    if (self->closed || answer != 0) return;
    startDeletion(*self, r, afterBasketClean);
  });
}

void afterBasketClean(App& app, const deleteRequest& r, bool aborted, const base::Status& err,
                      const std::vector<freshFolder>& fresh) {
  const deletionOutcome done = applyDeletion(app, r, fresh);
  std::vector<std::string> removed;
  for (size_t i = 0; i < r.paths.size(); ++i) {
    if (done.gone[i]) removed.push_back(r.paths[i]);
  }
  basketModel& b = app.basket;
  b.remove(removed);
  b.result = cleanupFeedback(done.removed, r.paths.size(), size(app.settings, done.bytes), r.permanent, aborted);
  if (!err) {
    b.result += " " + err.error().message();
    app.fail("{}", err.error());
  } else {
    app.notify("{}", b.result);
  }
  checkBasket(app);
}

namespace {

// The shown snapshot's entry at the row's path: the row's own ID may be of another base.
std::pair<ID, bool> shownEntry(const App& app, const basketRow& r) {
  if (!app.session.snap) return {NoID, false};
  auto [id, found] = app.findPath(r.item.path);
  return {id, found && app.session.snap->Reachable(id)};
}

// A row as the table shows it before the first check.
basketRow unchecked(const basketItem& item) {
  basketRow r;
  r.item = item;
  return r;
}

struct cell {
  std::string text, tip, icon;
  Color color;
  bool right = false;
  friend bool operator==(const cell&, const cell&) = default;
};

class basketDialogWidget : public modalDialog {
 public:
  basketDialogWidget(MainWindow& w, App& app) : modalDialog(w, "basket", 820, 8), app_(app) {
    dialogTitle(body(), "Cleanup Basket");
    empty_ = paragraph(body(),
                       "The basket is empty. Right-click files or folders anywhere in the scan and choose Add to "
                       "Cleanup Basket (Ctrl+B) to collect them here for one reviewed cleanup.",
                       780);
    empty_->setObjectName("basket-empty");
    facts_ = new QWidget;
    facts_->setObjectName("basket-facts");
    auto* row = new QHBoxLayout(facts_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    willRemove_ = new infoFieldWidget(nullptr);
    size_ = new infoFieldWidget(nullptr);
    disk_ = new infoFieldWidget(nullptr);
    disk_->setToolTip("Allocated size from the scan: what the drive gains once the files are gone for good.");
    leftAlone_ = new warnTextWidget(nullptr);
    caution_ = new warnTextWidget(nullptr);
    for (QWidget* x : {static_cast<QWidget*>(willRemove_), static_cast<QWidget*>(size_), static_cast<QWidget*>(disk_),
                       static_cast<QWidget*>(leftAlone_), static_cast<QWidget*>(caution_)}) {
      row->addWidget(x, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    body()->addWidget(facts_);
    checking_ = paragraph(body(), "Checking the items on disk…", 780);
    checking_->setObjectName("basket-checking");

    table_ = listTable("basket-table", {"Path", "Size", "Allocated", "Status"});
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setIconSize(QSize(13, 13));
    table_->setMinimumHeight(0);
    table_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QHeaderView* header = table_->horizontalHeader();
    header->setMinimumSectionSize(60);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    const int widths[] = {260, 90, 90, 210};
    for (int c = 1; c < 4; ++c) {
      header->setSectionResizeMode(c, QHeaderView::Fixed);
      table_->setColumnWidth(c, widths[c]);
    }
    body()->addWidget(table_, 1);
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
      const auto rows = table_->selectionModel()->selectedRows();
      app_.basket.cursor = rows.isEmpty() ? -1 : rows.front().row();
      app_.requestFrame();
    });
    connect(table_, &QTableWidget::activated, this, [this](const QModelIndex& at) {
      const basketModel& b = app_.basket;
      if (at.row() < 0 || size_t(at.row()) >= b.rows.size() || b.rows[size_t(at.row())].id == NoID) return;
      revealRow(b.rows[size_t(at.row())]);
    });

    note_ = new QLabel;
    note_->setObjectName("basket-note");
    note_->setTextFormat(Qt::PlainText);
    body()->addWidget(note_);
    result_ = paragraph(body(), "", 780);
    result_->setObjectName("basket-result");
    paragraph(body(),
              "Nothing is removed until you choose below. Moving to the Trash can be undone there; the space "
              "returns when it is emptied.",
              780, 11);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    buttonRow->setContentsMargins(0, 8, 0, 0);
    body()->addLayout(buttonRow);
    removeOne_ = addButton(buttonRow, "Remove from Basket");
    clear_ = addButton(buttonRow, "Clear");
    reveal_ = addButton(buttonRow, "Reveal in Tree");
    buttonRow->addStretch(1);
    permanent_ = addButton(buttonRow, "Delete Permanently…");
    trash_ = addButton(buttonRow, "Move to Trash…", true);
    QPushButton* close = addButton(buttonRow, "Close");
    connect(removeOne_, &QPushButton::clicked, this, [this] {
      if (const basketRow* r = cursorRow()) {
        const std::string path = r->item.path;
        app_.basket.remove(std::span(&path, 1));
        app_.basket.cursor = -1;
        checkBasket(app_);
      }
      app_.requestFrame();
    });
    connect(clear_, &QPushButton::clicked, this, [this] {
      app_.basket.clear();
      app_.basket.cursor = -1;
      app_.requestFrame();
    });
    connect(reveal_, &QPushButton::clicked, this, [this] {
      if (const basketRow* r = cursorRow()) revealRow(*r);
    });
    connect(permanent_, &QPushButton::clicked, this, [this] {
      cleanBasket(app_, true);
      app_.requestFrame();
    });
    connect(trash_, &QPushButton::clicked, this, [this] {
      cleanBasket(app_, false);
      app_.requestFrame();
    });
    connect(close, &QPushButton::clicked, this, [this] {
      app_.basket.open = false;
      app_.requestFrame();
    });
  }

  QSize panelSize(QSize room) const override { return {std::min(820, room.width()), std::min(500, room.height())}; }

  void sync(App& app, const frame& f) override {
    basketModel& b = app.basket;
    const theme& t = f.t;
    const prefs& p = app.settings;
    const bool none = b.items.empty();
    const bool checked = !b.rows.empty();
    empty_->setVisible(none);
    facts_->setVisible(!none && (checked || !b.busy));
    checking_->setVisible(!none && !checked && b.busy);
    const basketSums s = sumBasket(b.rows);
    willRemove_->set("Will remove",
                     plural(s.ready, "item", "items") + " · " + plural(s.files, "file", "files"), t);
    size_->set("Size", desktop::size(p, s.size), t);
    disk_->set("Disk space (estimated)", desktop::size(p, s.allocated), t);
    leftAlone_->setVisible(s.leftAlone > 0);
    if (s.leftAlone > 0) {
      leftAlone_->set(plural(s.leftAlone, "item left alone", "items left alone"),
                      "Protected, missing or changed items are not removed. Select one to see why.", t);
    }
    caution_->setVisible(s.caution);
    if (s.caution) {
      const bool windows = b.checked && index::styleOf(b.checked->Root) == index::PathStyle::Windows;
      caution_->set("Some items are in system or program folders",
                    windows ? "Removing them can break Windows or installed programs."
                            : "Removing them can break the system or installed programs.",
                    t);
    }

    std::vector<std::vector<cell>> rows;
    const Color muted = t.TextMuted;
    for (size_t i = 0; i < b.items.size(); ++i) {
      const basketRow r = checked && i < b.rows.size() ? b.rows[i] : unchecked(b.items[i]);
      const basketItem& item = r.item;
      const bool ready = checked && r.status == basketReady;
      cell status{statusText(r), {}, {}, muted};
      if (!checked) {
      } else if (ready && !r.risky.empty()) {
        status.color = t.Warning;
        status.tip = r.risky;
      } else if (ready) {
        status.color = successColor(t);
      } else if (r.status == basketIncluded) {
        status.tip = "Counted once, as part of " + r.note;
      } else {
        status.color = t.Warning;
        status.tip = r.note;
      }
      rows.push_back({{item.path, item.path, item.dir ? "folder" : "document", t.Text},
                      {desktop::size(p, item.size), {}, {}, ready ? t.Text : muted, true},
                      {desktop::size(p, item.allocated), {}, {}, muted, true},
                      std::move(status)});
    }
    fill(std::move(rows), muted);
    table_->setStyleSheet(QString("QTableWidget#basket-table { border: 1px solid %1; }").arg(css(t.Border)));

    const int64_t count = int64_t(b.items.size());
    if (b.cursor >= count) b.cursor = -1;
    const auto picked = table_->selectionModel()->selectedRows();
    const int shownRow = picked.isEmpty() ? -1 : picked.front().row();
    if (b.cursor >= 0 && shownRow != int(b.cursor)) {
      const QSignalBlocker quiet(table_);
      table_->selectRow(int(b.cursor));
    } else if (b.cursor < 0 && shownRow >= 0) {
      const QSignalBlocker quiet(table_);
      table_->clearSelection();
    }

    const basketRow* cur = cursorRow();
    const bool showNote = cur != nullptr && !cur->note.empty() && cur->status != basketIncluded;
    note_->setVisible(showNote);
    if (showNote) setLabel(note_, cur->note);
    tint(note_, muted);
    result_->setVisible(!b.result.empty());
    setLabel(result_, b.result);
    tint(result_, successColor(t));

    removeOne_->setEnabled(b.cursor >= 0);
    clear_->setEnabled(!none);
    reveal_->setEnabled(b.cursor >= 0 && shownEntry(app, cursorItemRow()).second);
    const bool canClean = s.ready > 0 && !b.busy && liveScan(app) && app.win != nullptr;
    permanent_->setEnabled(canClean);
    trash_->setEnabled(canClean);
  }

 private:
  // The evaluated row under the cursor; none before the check.
  const basketRow* cursorRow() const {
    const basketModel& b = app_.basket;
    if (b.cursor < 0 || size_t(b.cursor) >= b.rows.size()) return nullptr;
    return &b.rows[size_t(b.cursor)];
  }
  basketRow cursorItemRow() const {
    const basketModel& b = app_.basket;
    if (const basketRow* r = cursorRow()) return *r;
    return unchecked(b.items[size_t(b.cursor)]);
  }

  void revealRow(const basketRow& r) {
    const auto [id, found] = shownEntry(app_, r);
    app_.basket.open = false;
    if (found) {
      app_.reveal(id);
    } else {
      app_.fail("This entry is hidden by the current filter or no longer exists.");
    }
    app_.requestFrame();
  }

  void fill(std::vector<std::vector<cell>> rows, Color iconColor) {
    if (rows == shown_ && iconColor == iconColor_) return;
    shown_ = std::move(rows);
    iconColor_ = iconColor;
    const QSignalBlocker quiet(table_);
    table_->setRowCount(int(shown_.size()));
    const qreal dpr = devicePixelRatioF();
    for (size_t r = 0; r < shown_.size(); ++r) {
      for (size_t c = 0; c < shown_[r].size(); ++c) {
        const cell& x = shown_[r][c];
        QTableWidgetItem* item = table_->item(int(r), int(c));
        if (item == nullptr) {
          item = new QTableWidgetItem;
          table_->setItem(int(r), int(c), item);
        }
        item->setText(qs(x.text));
        item->setToolTip(qs(x.tip));
        item->setTextAlignment((x.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        item->setData(Qt::ForegroundRole, QBrush(qcolor(x.color)));
        if (!x.icon.empty()) item->setIcon(QIcon(iconPixmap(x.icon, qcolor(iconColor), 13, dpr)));
      }
    }
  }

  App& app_;
  QLabel *empty_, *checking_, *note_, *result_;
  QWidget* facts_;
  infoFieldWidget *willRemove_, *size_, *disk_;
  warnTextWidget *leftAlone_, *caution_;
  QTableWidget* table_;
  QPushButton *removeOne_, *clear_, *reveal_, *permanent_, *trash_;
  std::vector<std::vector<cell>> shown_;
  Color iconColor_;
};

}  // namespace

void basketDialog(App& app, const frame& f) {
  basketModel& b = app.basket;
  modal<basketDialogWidget>(app, f, "basket", b.open, [&b] { b.open = false; });
}

}  // namespace ostrel::desktop
