/*
 * Shows the rows of app.tree as a table. treeItemModel keeps no rows of its own and reads
 * app_.tree on each call, while treeTable handles input and paints the cells. Rows, selection,
 * cursor and sort order live in the App, so both classes work on the same state. A header click
 * just changes the sort order and asks for a frame; the next frame() notices the difference and
 * rebuilds the rows. When the rows change, the tree calls back through its listener pointer, and
 * the model passes that on to Qt as paired begin and end calls.
 */
#include "desktop/ui/treetable.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include "desktop/format.h"
#include "desktop/ui/app.h"
#include "desktop/ui/icons.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;

// --- The item model ---

treeItemModel::treeItemModel(App& app, QObject* parent) : QAbstractTableModel(parent), app_(app) {
  // There is one listener pointer, so the model built last replaces any before it.
  app_.tree.listener = this;
}

// The pointer is cleared only if it is still this model's; a model that registered later keeps its
// place.
treeItemModel::~treeItemModel() {
  if (app_.tree.listener == this) app_.tree.listener = nullptr;
}

// A valid parent has no rows, which is what makes the model flat for Qt; the tree shape shows only
// through the indent of the painted Name cell.
int treeItemModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(app_.tree.rows.size());
}

int treeItemModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(treeColumnDefs().size());
}

// An index past the rows, or a time without a snapshot, gives an empty value. Colours and
// selection have no role here because paintCell draws them itself.
QVariant treeItemModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount() || !app_.session.snap) return {};
  const column& c = treeColumnDefs()[size_t(index.column())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return qs(treeCellText(app_, app_.tree.rows[size_t(index.row())].id, c.id));
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment((c.align == alignment::right ? Qt::AlignRight : Qt::AlignLeft) |
                                               Qt::AlignVCenter));
    default:
      return {};
  }
}

QVariant treeItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
  return treeColumnHeader(section, orientation, role);
}

QVariant treeColumnHeader(int section, Qt::Orientation orientation, int role) {
  if (orientation != Qt::Horizontal || section < 0 || size_t(section) >= treeColumnDefs().size()) return {};
  const column& c = treeColumnDefs()[size_t(section)];
  if (role == Qt::DisplayRole) return qs(c.title);
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(Qt::Alignment((c.align == alignment::right ? Qt::AlignRight : Qt::AlignLeft) |
                                             Qt::AlignVCenter));
  }
  return {};
}

// A reset makes the view forget where it was scrolled, so the position is saved before
// beginResetModel and restored after endResetModel, once the new rows are known. view is null
// until the table's constructor sets it.
void treeItemModel::rowsAboutToReset() {
  if (view != nullptr) view->saveScroll();
  beginResetModel();
}

void treeItemModel::rowsReset() {
  endResetModel();
  if (view != nullptr) view->restoreScroll();
}

// Qt wants the last row inclusive: 3 rows at 5 are announced as 5 to 7. So n must be at least 1,
// and the call must come before the rows change.
void treeItemModel::rowsAboutToInsert(size_t at, size_t n) { beginInsertRows({}, int(at), int(at + n - 1)); }

void treeItemModel::rowsInserted() { endInsertRows(); }

void treeItemModel::rowsAboutToRemove(size_t at, size_t n) { beginRemoveRows({}, int(at), int(at + n - 1)); }

void treeItemModel::rowsRemoved() { endRemoveRows(); }

// --- The table ---

treeTable::treeTable(App& app, QWidget* parent)
    : scanTable(app, "tree", treeColumnDefs(), app.settings.TreeHidden, app.tree.list, parent),
      items_(new treeItemModel(app, this)) {
  items_->view = this;
  setModel(items_);
  setAccessibleName("Folder tree");
  // Starting from the current order keeps the first frame from rebuilding for nothing.
  shownSort_ = app.tree.sort;
  // The logical index stays with its column when columns are moved, so it can index treeColumnDefs
  // directly.
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int logical) {
    if (logical < 0 || logical >= int(treeColumnDefs().size())) return;
    clickSort(app_.tree.sort, treeColumnDefs()[size_t(logical)]);
    app_.requestFrame();
  });
}

// The model is a child object and is deleted in the base destructor, when the treeTable part is
// already gone. A reset arriving in between would call saveScroll on a half-destroyed table.
treeTable::~treeTable() {
  // The model goes with the table; the tree must not call it afterwards.
  if (app_.tree.listener == items_) app_.tree.listener = nullptr;
}

void treeTable::frame(const desktop::frame& f) {
  treeModel& t = app_.tree;
  frameBegin(f);
  const int logical = logicalOf(t.sort.Column);
  const Qt::SortOrder order = t.sort.Descending ? Qt::DescendingOrder : Qt::AscendingOrder;
  QHeaderView* h = horizontalHeader();
  if (h->sortIndicatorSection() != logical || h->sortIndicatorOrder() != order) h->setSortIndicator(logical, order);
  // A header click: the children are sorted again in the new order.
  if (t.sort != shownSort_) {
    shownSort_ = t.sort;
    // Emptied first, so that no child list in the old order is left for rebuild() to use.
    t.kids.clear();
    t.rebuild();
  }
  // takeTableFocus is asked last, so a hidden or disabled table does not ask for the focus at all.
  if (isVisible() && isEnabled() && app_.takeTableFocus(viewMode::tree)) {
    setFocus(Qt::OtherFocusReason);
  }
  frameEnd();
}

void treeTable::treeActivate(int row) {
  treeModel& t = app_.tree;
  if (row < 0 || row >= int(t.rows.size())) return;
  // A copy, because toggle() changes the rows and a reference into them might not survive it.
  const treeRow r = t.rows[size_t(row)];
  if (r.kids) {
    t.toggle(row);
  } else if (!app_.session.snap->Nodes[r.id].IsDir()) {
    app_.exec("item.open");
  }
  app_.requestFrame();
}

ID treeTable::rowID(int row) const { return app_.tree.rows[size_t(row)].id; }
int treeTable::rowCountNow() const { return int(app_.tree.rows.size()); }
viewSelection& treeTable::selection() { return app_.tree.sel; }
int64_t& treeTable::cursorRow() { return app_.tree.cursor; }
selectionCache& treeTable::cache() { return app_.tree.selCache; }
std::span<const ID> treeTable::selectedIDs() { return app_.tree.selectedIDs(); }
bool treeTable::selectOnly(ID id) { return app_.tree.selectOnly(id); }
tableState& treeTable::layoutState() { return app_.tree.list; }
std::string treeTable::cellText(int row, std::string_view col) { return treeCellText(app_, rowID(row), col); }
// The root holds the largest counts of the scan.
std::vector<std::string> treeTable::widestTexts(std::string_view col) {
  if (!app_.session.snap || app_.session.snap->Nodes.empty()) return {};
  const index::Node& root = app_.session.snap->Nodes[0];
  if (col == ColumnFiles) return {count(root.Files)};
  if (col == ColumnFolders) return {count(root.Dirs)};
  return {};
}

std::string_view treeTable::rowLabel(int row) const { return app_.session.snap->displayName(rowID(row)); }
void treeTable::activate(int row) { treeActivate(row); }

// False leaves the key to the caller. The keypad flag is dropped because arrow keys carry it on
// macOS; the other modifiers must match exactly, so Ctrl+Right is not taken here.
bool treeTable::tableKey(QKeyEvent* e) {
  treeModel& t = app_.tree;
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::ShiftModifier && e->key() == Qt::Key_Right) {
    t.expandSubtree(t.cursorID());
  } else if (mods == Qt::ShiftModifier && e->key() == Qt::Key_Left) {
    t.collapseSubtree(t.cursorID());
  } else if (mods == Qt::NoModifier && e->key() == Qt::Key_Right) {
    t.keyRight();
  } else if (mods == Qt::NoModifier && e->key() == Qt::Key_Left) {
    t.keyLeft();
  } else if (mods == Qt::NoModifier && e->key() == Qt::Key_Backspace) {
    app_.up();
  } else {
    return false;
  }
  return true;
}

// 14 pixels a level, scaled and rounded: depth 3 gives 42 at zoom 1 and 53 at zoom 1.25. Levels
// past 64 are not indented further.
int treeTable::indent(int row) const {
  const int depth = std::min(app_.tree.rows[size_t(row)].depth, 64);
  return int(float(depth) * 14 * zoom(app_.settings) + 0.5f);
}

// The 14 pixels of the expander and a gap of 4 follow the indent. paintCell uses the same sum, so
// the two must change together.
int treeTable::entryX(const QRect& content, int row) const { return content.left() + indent(row) + 14 + 4; }

// The box reaches 2 pixels past each side of the 10 pixel chevron that paintCell draws at the same
// indent.
QRect treeTable::expanderRect(int row) const {
  const int logical = logicalOf(ColumnName);
  const QRect cell = contentRect(visualRect(model()->index(row, logical)));
  return QRect(cell.left() + indent(row), cell.center().y() - 7, 14, 14);
}

// True means the press was used up by the expander. A row without children has none, so a press
// there is an ordinary one.
bool treeTable::cellPress(const QModelIndex& index, const QPoint& pos) {
  if (def(index.column()).id != ColumnName) return false;
  const int row = index.row();
  if (!app_.tree.rows[size_t(row)].kids || !expanderRect(row).contains(pos)) return false;
  app_.tree.toggle(row);
  app_.requestFrame();
  return true;
}

void treeTable::paintCell(QPainter& p, const QStyleOptionViewItem& opt, const QModelIndex& index) {
  const treeModel& t = app_.tree;
  const int row = index.row();
  if (row < 0 || row >= int(t.rows.size()) || !app_.session.snap) return;
  const treeRow& r = t.rows[size_t(row)];
  const theme& g = cellTheme();
  const desktop::palette& pal = cellPalette();
  // Selection wins over hover, and its colour depends on whether the table had the focus in the
  // last frame.
  if (t.sel.contains(r.id)) {
    p.fillRect(opt.rect, qcolor(focusedLastFrame() ? pal.selected : pal.unfocused));
  } else if (viewport()->underMouse() && rowAt(viewport()->mapFromGlobal(QCursor::pos()).y()) == row) {
    p.fillRect(opt.rect, qcolor(g.SurfaceHover));
  }
  const QRect content = contentRect(opt.rect);
  const column& c = def(index.column());
  p.setFont(font());
  const qreal dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1;
  if (c.id == ColumnName) {
    const int x = content.left() + indent(row);
    if (r.kids) {
      const QPixmap chevron =
          iconPixmap(t.isOpen(r.id) ? "chevron_down" : "chevron_right", qcolor(g.TextMuted), 10, dpr);
      p.drawPixmap(x + 2, content.center().y() - 5, chevron);
    }
    paintEntry(p, content, x + 14 + 4, r.id, t.sel.contains(r.id));
    return;
  }
  if (c.id == ColumnShare) {
    const double pct = shareOfParent(app_, r.id);
    const float gap = 1.5f * spacing();
    // 46 at zoom 1, or what the widest share needs in this font.
    const int textW = std::max(int(46 * zoom(app_.settings) + 0.5f), QFontMetrics(font()).horizontalAdvance("100.0 %") + 2);
    // The bar gets what text and gap leave, but at least 24: a content width of 140 with text 46
    // and gap 6 gives 88.
    const QRect bar(content.left(), content.center().y() - 5, std::max(24, content.width() - textW - int(gap)), 10);
    paintShareBar(p, bar, pct / 100, pal);
    p.setPen(qcolor(g.TextMuted));
    // QRect::right() is left + width - 1, hence the + 1 that makes the text end at the content's
    // edge.
    p.drawText(QRect(content.right() - textW + 1, content.top(), textW, content.height()),
               Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, qs(percentText(pct)));
    return;
  }
  // Size is always in the strong colour; Allocated joins it when the settings measure by allocated
  // size.
  const bool strong = c.id == ColumnSize || (metricAllocated(app_.settings) && c.id == ColumnAllocated);
  p.setPen(qcolor(strong ? g.Text : g.TextMuted));
  const QString text = qs(treeCellText(app_, r.id, c.id));
  const Qt::Alignment align = (c.align == alignment::right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  p.drawText(content, int(align) | Qt::TextSingleLine,
             QFontMetrics(font()).elidedText(text, Qt::ElideRight, content.width()));
}

}  // namespace ostrel::desktop
