/*
 * Builds the page once in the constructor, then keeps it current in frame(), which is called again
 * for each UI frame. A model with columns but no rows feeds a table that shares the tree's column
 * definitions and sort order. The split between the two panes lives in app_.settings.TreemapPct:
 * dragging the handle writes it and frame() turns it back into pixel sizes, with placing_ set
 * while frame() does so.
 */
#include "desktop/ui/emptypage.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

#include "desktop/header.h"
#include "desktop/ui/app.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/table.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/treetable.h"
#include "desktop/ui/view.h"
#include "desktop/ui/viewtabs.h"

namespace ostrel::desktop {

namespace {

// The tree's columns over no rows.
class columnsOnly : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& = {}) const override { return 0; }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(treeColumnDefs().size());
  }
  QVariant data(const QModelIndex&, int) const override { return {}; }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    return treeColumnHeader(section, o, role);
  }
};

// The tree's table state (widths, order, hidden columns) with nothing in it.
class emptyTreeTable : public scanTable {
 public:
  emptyTreeTable(App& app, QWidget* parent)
      : scanTable(app, "tree-empty", treeColumnDefs(), app.settings.TreeHidden, app.tree.list, parent) {
    // setModel() does not take ownership; having the table as parent is what deletes the model.
    setModel(new columnsOnly(this));
    setFocusPolicy(Qt::NoFocus);
  }
  void frame(const desktop::frame& f) {
    frameBegin(f);
    // The order the tree will have.
    const int logical = logicalOf(app_.tree.sort.Column);
    const Qt::SortOrder order = app_.tree.sort.Descending ? Qt::DescendingOrder : Qt::AscendingOrder;
    QHeaderView* h = horizontalHeader();
    if (h->sortIndicatorSection() != logical || h->sortIndicatorOrder() != order) h->setSortIndicator(logical, order);
    frameEnd();
  }
  void paintCell(QPainter&, const QStyleOptionViewItem&, const QModelIndex&) override {}

 protected:
  // With rowCountNow() at 0 there is no valid row, so the hooks below answer with neutral values
  // such as NoID and empty text.
  index::ID rowID(int) const override { return index::NoID; }
  int rowCountNow() const override { return 0; }
  viewSelection& selection() override { return none_; }
  int64_t& cursorRow() override { return cursor_; }
  selectionCache& cache() override { return cache_; }
  std::span<const index::ID> selectedIDs() override { return {}; }
  bool selectOnly(index::ID) override { return false; }
  std::string cellText(int, std::string_view) override { return {}; }
  std::string_view rowLabel(int) const override { return {}; }
  void activate(int) override {}
  int entryX(const QRect& content, int) const override { return content.left(); }

 private:
  // selection(), cursorRow() and cache() return references, so real objects must stand behind
  // them; -1 puts the cursor on no row.
  viewSelection none_;
  int64_t cursor_ = -1;
  selectionCache cache_;
};

}  // namespace

emptyPage::emptyPage(App& app, QWidget* parent) : QWidget(parent), app_(app) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  split_ = new QSplitter(Qt::Vertical, this);
  split_->setObjectName("empty-split");
  split_->setChildrenCollapsible(false);
  split_->setHandleWidth(4);
  root->addWidget(split_);

  // The tree pane must join split_ before the treemap pane: the drag handler and frame() both take
  // size 0 as the tree's.
  auto* tree = new QWidget(split_);
  auto* tl = new QVBoxLayout(tree);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->setSpacing(0);
  tabRow_ = new QFrame(tree);
  tabRow_->setObjectName("empty-tab-row");
  tabRow_->setFixedHeight(30);
  auto* rl = new QHBoxLayout(tabRow_);
  rl->setContentsMargins(6, 0, 6, 0);
  rl->setSpacing(2);
  tabs_ = new tabButtons(tabRow_);
  rl->addWidget(tabs_);
  rl->addStretch(1);
  tl->addWidget(tabRow_);
  table_ = new emptyTreeTable(app, tree);
  tl->addWidget(table_, 1);
  // A child of the table but in no layout, so it floats over the empty rows and frame() has to
  // place and size it.
  message_ = new QLabel(table_);
  message_->setObjectName("empty-message");
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setMaximumWidth(720);

  treemap_ = new QWidget(split_);
  auto* ml = new QVBoxLayout(treemap_);
  ml->setContentsMargins(0, 0, 0, 0);
  ml->setSpacing(0);
  treemapHeader_ = new QFrame(treemap_);
  treemapHeader_->setObjectName("empty-treemap-bar");
  treemapHeader_->setFixedHeight(28);
  auto* hl = new QHBoxLayout(treemapHeader_);
  hl->setContentsMargins(10, 0, 6, 0);
  treemapTitle_ = new QLabel("Treemap", treemapHeader_);
  hl->addWidget(treemapTitle_);
  hl->addStretch(1);
  ml->addWidget(treemapHeader_);
  treemapBox_ = new QWidget(treemap_);
  treemapBox_->setAutoFillBackground(true);
  ml->addWidget(treemapBox_, 1);
  connect(split_, &QSplitter::splitterMoved, this, [this] {
    // Sizes set by frame() are no drag; storing them would feed their rounding back into the
    // setting.
    if (placing_) return;
    const QList<int> s = split_->sizes();
    // TreemapPct holds the upper pane's share: sizes 450 and 150 store 75. Testing the sum first
    // avoids a division by zero before the split has a size.
    if (s.size() == 2 && s[0] + s[1] > 0) app_.settings.TreemapPct = 100.0f * float(s[0]) / float(s[0] + s[1]);
    app_.requestFrame();
  });
}

void emptyPage::frame(const desktop::frame& f) {
  styleTabRow(tabRow_, f.pal);
  (void)tabs_->set(app_.settings.View, false, f.t);
  // The cast holds because the constructor stores no other type in table_; the header can only
  // name the base class, as emptyTreeTable is local to this source.
  static_cast<emptyTreeTable*>(table_)->frame(f);
  setText(message_, emptyMessage(app_.session.scanning, app_.admin));
  setTextColor(message_, f.t.TextMuted);
  const float unit = f.t.spacing > 0 ? f.t.spacing : 4;
  message_->move(12, int(8 + 8 * unit + 0.5f));
  // Leaves 12 pixels on each side, up to 720 wide: a 500 pixel table gives 476, and one under 24
  // gives 0 rather than a negative width. The width must come before adjustSize(), since the
  // height of wrapped text depends on it.
  message_->setFixedWidth(std::max(0, std::min(720, table_->width() - 24)));
  message_->adjustSize();
  message_->raise();

  treemap_->setVisible(app_.settings.ShowTreemap);
  const QString css = QString("QFrame#empty-treemap-bar { background: %1; border: none; border-top: 1px solid %2;"
                              " border-bottom: 1px solid %2; }")
                          .arg(qcolor(f.pal.chrome).name(), qcolor(f.pal.separator).name());
  if (treemapHeader_->styleSheet() != css) treemapHeader_->setStyleSheet(css);
  setTextColor(treemapTitle_, f.t.TextMuted);
  QPalette p = treemapBox_->palette();
  if (p.color(QPalette::Window) != qcolor(f.pal.grid)) {
    p.setColor(QPalette::Window, qcolor(f.pal.grid));
    treemapBox_->setPalette(p);
  }
  if (app_.settings.ShowTreemap) {
    const int total = split_->height() - split_->handleWidth();
    if (total > 0) {
      // A height of 604 less the 4 pixel handle leaves 600; at 75 percent the tree gets 450 and
      // the treemap the remaining 150. Taking the second size as the rest keeps the sum exact
      // whatever the rounding.
      const int first = int(float(total) * app_.settings.TreemapPct / 100 + 0.5f);
      const QList<int> want{first, total - first};
      if (split_->sizes() != want) {
        placing_ = true;
        split_->setSizes(want);
        placing_ = false;
      }
    }
  }
}

}  // namespace ostrel::desktop
