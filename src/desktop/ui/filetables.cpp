/*
 * Draws the file list, the Extensions table and the file-type panel over lists that live in App.
 * The item models copy no rows; they keep the row count last announced to Qt, so a change of the
 * lists has to be framed by a begin-reset and an end-reset call. Each table's frame() carries the
 * sort order and, for files, the hidden columns from App to the widgets. Clicks run the other way:
 * a handler changes state in App and requests a frame, and the next frame() notices the difference
 * and acts on it. Cells are painted straight from App's data in paintCell(), while data() supplies
 * texts and alignment by role.
 */
#include "desktop/ui/filetables.h"

#include <algorithm>
#include <array>

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "desktop/format.h"
#include "desktop/ui/app.h"
#include "desktop/ui/celltext.h"
#include "desktop/ui/commands.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/icons.h"
#include "desktop/ui/itemcommands.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"
#include "index/search/categories.h"
#include "platform/filetypes.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;

namespace {

// Serves both the models' alignment role and the painted text, so header and cells line up.
Qt::Alignment alignOf(const column& c) {
  return (c.align == alignment::right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

// Built on first use and then kept for the life of the program, so the table and the span from
// fileTableDefs() may hold on to it. Logical column 0 is "Group".
const std::array<column, 8>& fileDefs() {
  static const std::array<column, 8> defs = [] {
    std::array<column, 8> d{};
    d[0] = groupColumn();
    d[0].hideable = true;  // hidden outside duplicate mode, through the table's own map
    // File column 0 lands at index 1 and file column 6 at index 7, which fills the array of eight.
    // Another file column needs the array size and this bound raised together.
    for (size_t i = 0; i < 7; ++i) d[i + 1] = fileColumnDefs()[i];
    return d;
  }();
  return defs;
}

// An extension without a category reads "Other" instead of leaving a blank cell; categoryKey() has
// the matching fallback.
std::string_view categoryName(std::string_view ext) {
  const std::string_view c = index::CategoryOf(ext);
  return c.empty() ? std::string_view("Other") : c;
}

// CategoryOf() yields a name, not a key, so the key is found by comparing names. The result
// becomes the "cat:" term of the query in the context menu.
std::string categoryKey(std::string_view ext) {
  for (const index::Category& c : index::Categories()) {
    if (c.Name == index::CategoryOf(ext)) return std::string(c.Key);
  }
  return "other";
}

// percentOf() takes both the part and the total from here, so the two are measured the same way
// whichever size the user chose.
uint64_t metricOf(const App& app, const index::FileType& t) {
  return app.settings.Metric == sizeMetric::allocated ? t.Allocated : t.Bytes;
}

// An empty total gives 0 rather than dividing by zero. The product is computed in double, so large
// byte counts cannot overflow: 50 of 200 bytes gives 25.
double percentOf(const App& app, const index::FileType& t) {
  const uint64_t total = metricOf(app, app.ext.total);
  return total == 0 ? 0 : double(metricOf(app, t)) * 100 / double(total);
}

// The square is 10 pixels wide and centred on the row. paintCell() starts the text 16 pixels in,
// which leaves a gap of 6.
void paintSwatch(QPainter& p, const App& app, const QRect& content, std::string_view ext) {
  QPainterPath path;
  path.addRoundedRect(QRectF(content.left(), content.center().y() - 5, 10, 10), 2, 2);
  p.fillPath(path, qcolor(swatchColor(app, ext)));
}

// The font argument measures where to cut the text but is not set on the painter. The caller must
// have set the same font already, or the cut would fall in the wrong place.
void drawMuted(QPainter& p, const QRect& r, const QString& text, Qt::Alignment a, Color c, const QFont& f) {
  p.setPen(qcolor(c));
  p.drawText(r, int(a) | Qt::TextSingleLine, QFontMetrics(f).elidedText(text, Qt::ElideRight, r.width()));
}

// Opens its own painter on the viewport, so it must run inside a paint event and after the base
// class has painted and closed its own.
void paintEmpty(QWidget* viewport, const std::string& text, Color c, float spacing) {
  if (text.empty()) return;
  QPainter p(viewport);
  p.setPen(qcolor(c));
  // A spacing of 4 puts the text at 8 * 4 + 8 = 40 pixels from the top; a spacing of zero or less
  // counts as 4.
  const int top = int(8 * (spacing <= 0 ? 4 : spacing) + 8);
  p.drawText(QRect(12, top, std::min(640, viewport->width() - 24), viewport->height() - top),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, qs(text));
}

}  // namespace

std::span<const column> fileTableDefs() { return fileDefs(); }

// --- Item models ---

fileItemModel::fileItemModel(App& app, QObject* parent) : QAbstractTableModel(parent), app_(app) {
  // There is one listener slot, so the model made last receives the row notices. The count is read
  // right away because the list may already be filled.
  app_.files.listener = this;
  rows_ = int(app_.files.rows.size());
}

// The slot is cleared only if it still points here; a newer model that took it over keeps its
// notices.
fileItemModel::~fileItemModel() {
  if (app_.files.listener == this) app_.files.listener = nullptr;
}

// A valid parent has no children in a flat table, hence 0. The cached count is returned, not the
// list's length, so the view sees a change only between the reset calls.
int fileItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int fileItemModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(fileDefs().size()); }

// The row is checked against both the announced count and the real list, since the list can change
// length before the reset is finished. Without a snapshot the IDs have no names to look up.
QVariant fileItemModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ || index.column() >= columnCount() || !app_.session.snap ||
      size_t(index.row()) >= app_.files.rows.size()) {
    return {};
  }
  const column& c = fileDefs()[size_t(index.column())];
  const ID id = app_.files.rows[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      if (c.id == ColumnGroup) return qs(app_.duplicates.groupText(id));
      return qs(treeCellText(app_, id, c.id));
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(alignOf(c));
    default:
      return {};
  }
}

QVariant fileItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  const column& c = fileDefs()[size_t(section)];
  if (role == Qt::DisplayRole) return qs(c.title);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(alignOf(c));
  return {};
}

// Must come before the row list changes and be followed by rowsReset().
void fileItemModel::rowsAboutToReset() { beginResetModel(); }

void fileItemModel::rowsReset() {
  // The count is renewed before endResetModel(), because views ask for rowCount() in answer to
  // that signal.
  rows_ = int(app_.files.rows.size());
  endResetModel();
}

typeItemModel::typeItemModel(App& app, bool panel, QObject* parent)
    : QAbstractTableModel(parent), app_(app), panel_(panel) {
  // The panel walks the order by size, the Extensions table the list in "shown". Both hold
  // positions in the type list, not the types themselves.
  rows_ = int((panel_ ? app_.ext.bySize : app_.ext.shown).size());
}

int typeItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int typeItemModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int((panel_ ? typeColumnDefs() : extColumnDefs()).size());
}

// Goes from row to position to type and returns null if either step is out of range, so callers
// test the result. The pointer leads into App's data and should not be kept across a change of the
// types; showFiles() and the context menu copy the extension instead.
const index::FileType* typeItemModel::typeAt(int row) const {
  const std::vector<size_t>& order = panel_ ? app_.ext.bySize : app_.ext.shown;
  if (row < 0 || row >= rows_ || size_t(row) >= order.size() || order[size_t(row)] >= app_.ext.size()) return nullptr;
  return &app_.ext.type(order[size_t(row)]);
}

QVariant typeItemModel::data(const QModelIndex& index, int role) const {
  const index::FileType* t = index.isValid() ? typeAt(index.row()) : nullptr;
  if (t == nullptr || index.column() >= columnCount()) return {};
  const column& c = (panel_ ? typeColumnDefs() : extColumnDefs())[size_t(index.column())];
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(alignOf(c));
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  const std::string_view col = c.id;
  if (col == ColumnExtension || col == ColumnFileType) return qs(displayedName(t->Extension));
  if (col == ColumnType) return qs(displayedName(platform::CachedFileTypeName(t->Extension)));
  if (col == ColumnCategory) return qs(categoryName(t->Extension));
  if (col == ColumnFiles) return qs(count(t->Count));
  // In the panel, Size follows the chosen metric. In the Extensions table it stays the plain byte
  // count, with the allocated size under its own column.
  if (col == ColumnSize) return qs(size(app_.settings, panel_ ? metricOf(app_, *t) : t->Bytes));
  if (col == ColumnAllocated) return qs(size(app_.settings, t->Allocated));
  // Whatever column is left shows the share of the total.
  return qs(percentText(percentOf(app_, *t)));
}

QVariant typeItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  const column& c = (panel_ ? typeColumnDefs() : extColumnDefs())[size_t(section)];
  if (role == Qt::DisplayRole) return qs(c.title);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(alignOf(c));
  return {};
}

void typeItemModel::aboutToChange() { beginResetModel(); }

// Closes the reset begun by aboutToChange(); the list must have its new content by now, as its
// length is read here.
void typeItemModel::changed() {
  rows_ = int((panel_ ? app_.ext.bySize : app_.ext.shown).size());
  endResetModel();
}

// --- The file list ---

fileTable::fileTable(App& app, QWidget* parent)
    : hiddenColumns{app.settings.FileHidden},
      scanTable(app, "files", fileDefs(), hidden, app.files.list, parent),
      items_(new fileItemModel(app, this)) {
  setModel(items_);
  setAccessibleName("File list");
  // The present order counts as already shown, so the first frame() does not invalidate the list
  // for nothing.
  shownSort_ = app.files.sort;
  // The click changes just the order in App. frame() then sees that it differs from shownSort_,
  // moves the header arrow and invalidates the list.
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int logical) {
    if (logical < 0 || logical >= int(fileDefs().size())) return;
    clickSort(app_.files.sort, fileDefs()[size_t(logical)]);
    app_.requestFrame();
  });
}

// The item model is a child object and is deleted after this body has run. Clearing the slot here
// stops row notices from reaching it while the table is being taken down.
fileTable::~fileTable() {
  if (app_.files.listener == items_) app_.files.listener = nullptr;
}

void fileTable::frame(const desktop::frame& f) {
  fileModel& m = app_.files;
  // The header menu changes our copy; the setting keeps all but "Group".
  for (const auto& [k, v] : hidden) {
    if (k != ColumnGroup) app_.settings.FileHidden[k] = v;
  }
  // After the merge above, the settings hold our values plus any key we lacked, so copying them
  // back completes the map. "Group" is then set anew on each frame and is visible exactly while
  // duplicate mode is active.
  hidden = app_.settings.FileHidden;
  hidden["Group"] = !app_.duplicates.active;
  frameBegin(f);
  const int logical = logicalOf(m.sort.Column);
  const Qt::SortOrder order = m.sort.Descending ? Qt::DescendingOrder : Qt::AscendingOrder;
  QHeaderView* h = horizontalHeader();
  if (h->sortIndicatorSection() != logical || h->sortIndicatorOrder() != order) h->setSortIndicator(logical, order);
  // Catches a new order from any source, not just header clicks. Storing it first means one
  // invalidation for each change.
  if (m.sort != shownSort_) {
    shownSort_ = m.sort;
    m.invalidate();
  }
  // takeTableFocus() stands last in the condition, so the request is not put to a table that is
  // hidden or disabled.
  if (isVisible() && isEnabled() && app_.takeTableFocus(viewMode::files)) {
    setFocus(Qt::OtherFocusReason);
  }
  frameEnd();
}

// Stays empty while rows exist, work is running, the search failed or nothing is scanned, so "no
// files" is not claimed too early. After that a search text takes precedence over duplicate mode,
// and the plain message comes last.
std::string fileTable::emptyText() const {
  const fileModel& m = app_.files;
  if (!m.rows.empty() || m.busy || app_.duplicates.busy || m.result.err || !app_.session.snap) return {};
  // A search made of blanks and tabs counts as no search: it is cleared here and the later
  // messages apply.
  std::string ran = m.ran;
  if (const size_t b = ran.find_first_not_of(" \t"); b == std::string::npos) {
    ran.clear();
  }
  if (!ran.empty()) {
    std::string t = "No matches for \u201c" + m.ran + "\u201d in " + m.scopeName() +
                    ". Search is case-insensitive; use * and ? as wildcards (Help \u2192 Search Syntax).";
    if (app_.session.filter.active()) t += " An analysis filter is also hiding entries.";
    return t;
  }
  if (app_.duplicates.active) {
    const duplicateModel& d = app_.duplicates;
    // An interrupted check proves nothing about duplicates, so this comes before the two "no
    // files" answers.
    if (!d.err.empty() || !d.notice.empty()) return "The duplicate check did not finish.";
    return d.verified ? "No files with identical contents in this scope."
                      : "No files with matching names and sizes in this scope.";
  }
  return "No files in this scope.";
}

void fileTable::paintEvent(QPaintEvent* e) {
  scanTable::paintEvent(e);
  paintEmpty(viewport(), emptyText(), cellTheme().TextMuted, spacing());
}

// A folder is revealed by its ID. A file goes through the command, which is given no row, so App's
// own state decides what is opened.
void fileTable::fileActivate(int row) {
  const fileModel& m = app_.files;
  if (row < 0 || row >= int(m.rows.size()) || !app_.session.snap) return;
  const ID id = m.rows[size_t(row)];
  if (app_.session.snap->Nodes[id].IsDir()) {
    app_.reveal(id);
  } else {
    app_.exec("item.open");
  }
  app_.requestFrame();
}

// Has no range check of its own; the row must be below rowCountNow().
ID fileTable::rowID(int row) const { return app_.files.rows[size_t(row)]; }
// Takes the smaller of the list's length and the announced count. With 100 rows announced and 80
// left in the list, it answers 80, so neither side is read past its end.
int fileTable::rowCountNow() const { return std::min(int(app_.files.rows.size()), items_->rowCount()); }
viewSelection& fileTable::selection() { return app_.files.sel; }
int64_t& fileTable::cursorRow() { return app_.files.cursor; }
selectionCache& fileTable::cache() { return app_.files.selCache; }
std::span<const ID> fileTable::selectedIDs() { return app_.files.selectedIDs(); }
bool fileTable::selectOnly(ID id) {
  app_.files.selectOnly(id);
  return true;
}
tableState& fileTable::layoutState() { return app_.files.list; }
std::string fileTable::cellText(int row, std::string_view col) {
  // A row listed under a group leaves this column blank, as in paintCell().
  if (col == ColumnGroup) return copies(row) != 0 ? app_.duplicates.groupText(rowID(row)) : std::string();
  return treeCellText(app_, rowID(row), col);
}
std::string fileTable::cellTip(int row, std::string_view col) {
  return col == ColumnFolder ? treeCellText(app_, rowID(row), col) : std::string();
}

std::string_view fileTable::rowLabel(int row) const { return app_.session.snap->displayName(rowID(row)); }
void fileTable::activate(int row) { fileActivate(row); }

// One number with three meanings: -1 when rows are not grouped, 0 for a row indented under a
// group, and a positive count otherwise. Counts above 1 get the chevron and react to clicks on it.
int fileTable::copies(int row) const {
  const fileModel& m = app_.files;
  if (m.rowCopies.empty() || row < 0 || size_t(row) >= m.rowCopies.size()) return -1;
  return int(m.rowCopies[size_t(row)]);
}

bool fileTable::tableKey(QKeyEvent* e) {
  fileModel& m = app_.files;
  // Qt marks arrow keys with the keypad modifier on some platforms and keyboards, so it is dropped
  // before testing for a plain key. Outside grouped rows the method returns false and leaves the
  // key unused.
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if (m.rowCopies.empty() || mods != Qt::NoModifier) return false;
  if (e->key() == Qt::Key_Right) {
    m.toggleGroup(m.cursor, true);
  } else if (e->key() == Qt::Key_Left) {
    m.toggleGroup(m.cursor, false);
  } else {
    return false;
  }
  return true;
}

// At zoom 1 a group's own row starts at 14 + 5 = 19 pixels and a row under it at 14 + 14 + 5 = 33.
// The indent grows with the zoom, the expander's width does not.
int fileTable::entryX(const QRect& content, int row) const {
  const int c = copies(row);
  if (c < 0) return content.left();
  if (c == 0) return content.left() + int(14 * zoom(app_.settings) + 14) + 5;
  return content.left() + 14 + 5;
}

// Found through the Name column's visual position, so it follows moved and scrolled columns. The
// 14-pixel box surrounds the 10-pixel chevron with a margin of 2.
QRect fileTable::expanderRect(int row) const {
  const QRect cell = contentRect(visualRect(model()->index(row, logicalOf(ColumnName))));
  return QRect(cell.left(), cell.center().y() - 7, 14, 14);
}

bool fileTable::cellPress(const QModelIndex& index, const QPoint& pos) {
  if (def(index.column()).id != ColumnName || copies(index.row()) <= 1 || !expanderRect(index.row()).contains(pos)) {
    return false;
  }
  fileModel& m = app_.files;
  // The open state is looked up by ID, while the toggle takes a row.
  m.toggleGroup(index.row(), !m.dupGroupOpen(m.rows[size_t(index.row())]));
  app_.requestFrame();
  return true;
}

void fileTable::paintCell(QPainter& p, const QStyleOptionViewItem& opt, const QModelIndex& index) {
  const fileModel& m = app_.files;
  const int row = index.row();
  if (row < 0 || row >= rowCountNow() || !app_.session.snap) return;
  const ID id = m.rows[size_t(row)];
  const theme& g = cellTheme();
  const desktop::palette& pal = cellPalette();
  // Each cell paints its own piece of the background, so both tests go by row and the highlight
  // spans the full width. Selection wins over hover.
  if (m.sel.contains(id)) {
    p.fillRect(opt.rect, qcolor(focusedLastFrame() ? pal.selected : pal.unfocused));
  } else if (viewport()->underMouse() && rowAt(viewport()->mapFromGlobal(QCursor::pos()).y()) == row) {
    p.fillRect(opt.rect, qcolor(g.SurfaceHover));
  }
  const QRect content = contentRect(opt.rect);
  const column& c = def(index.column());
  p.setFont(font());
  if (c.id == ColumnName) {
    const int n = copies(row);
    if (n > 1) {
      // The icon is rendered for the device's pixel ratio so that it stays sharp on scaled
      // displays.
      const qreal dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1;
      const QPixmap chevron =
          iconPixmap(m.dupGroupOpen(id) ? "chevron_down" : "chevron_right", qcolor(g.TextMuted), 10, dpr);
      p.drawPixmap(content.left() + 2, content.center().y() - 5, chevron);
    }
    paintEntry(p, content, entryX(content, row), id, m.sel.contains(id));
    return;
  }
  if (c.id == ColumnGroup) {
    if (copies(row) != 0) drawMuted(p, content, qs(app_.duplicates.groupText(id)), alignOf(c), g.TextMuted, font());
    return;
  }
  // Size is drawn in the full text colour, and so is Allocated when it is the chosen metric; other
  // columns are muted.
  const bool strong = c.id == ColumnSize || (metricAllocated(app_.settings) && c.id == ColumnAllocated);
  drawMuted(p, content, qs(treeCellText(app_, id, c.id)), alignOf(c), strong ? g.Text : g.TextMuted, font());
}

// --- The Extensions table and the type panel ---

typeTable::typeTable(App& app, bool panel, QWidget* parent)
    : hiddenColumns{},
      scanTable(app, panel ? "types" : "ext", panel ? typeColumnDefs() : extColumnDefs(), hidden,
                panel ? app.ext.panel : app.ext.list, parent),
      panel_(panel),
      items_(new typeItemModel(app, panel, this)) {
  setModel(items_);
  setAccessibleName(panel ? "File types" : "Extensions");
  shownSort_ = app.ext.sort;
  // Header clicks sort the Extensions table alone; the panel keeps its order by size.
  if (!panel) {
    setToolTip("Double-click an extension or press Enter to list its files");
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int logical) {
      if (logical < 0 || logical >= int(extColumnDefs().size())) return;
      clickSort(app_.ext.sort, extColumnDefs()[size_t(logical)]);
      app_.requestFrame();
    });
  }
  extModel& e = app.ext;
  // Both tables hear of every change of the rows.
  auto before = e.aboutToChange, after = e.changed;
  typeItemModel* mine = items_;
  // The earlier handler is kept and called first. Plain assignment would cut off whichever table
  // was built before this one.
  e.aboutToChange = [before, mine] {
    if (before) before();
    mine->aboutToChange();
  };
  e.changed = [after, mine] {
    if (after) after();
    mine->changed();
  };
}

int64_t& typeTable::cursorRow() { return panel_ ? app_.ext.panelCursor : app_.ext.cursor; }
tableState& typeTable::layoutState() { return panel_ ? app_.ext.panel : app_.ext.list; }

void typeTable::frame(const desktop::frame& f) {
  extModel& e = app_.ext;
  // The filter is applied before frameBegin(), so the frame works with the filtered rows. While
  // the analysis is busy the list is left alone.
  if (!panel_ && !e.busy) e.refresh(app_.query.extFilter);
  frameBegin(f);
  if (!panel_) {
    const int logical = logicalOf(e.sort.Column);
    const Qt::SortOrder order = e.sort.Descending ? Qt::DescendingOrder : Qt::AscendingOrder;
    QHeaderView* h = horizontalHeader();
    if (h->sortIndicatorSection() != logical || h->sortIndicatorOrder() != order) h->setSortIndicator(logical, order);
    // Sorting reorders just the "shown" list, so the reset is sent to this table's model directly
    // and the panel is not disturbed.
    if (e.sort != shownSort_) {
      shownSort_ = e.sort;
      items_->aboutToChange();
      e.sortShown();
      items_->changed();
    }
    if (isVisible() && isEnabled() && app_.takeTableFocus(viewMode::ext)) {
      setFocus(Qt::OtherFocusReason);
    }
  }
  frameEnd();
}

// Asks the model, so the text equals what data() displays. An unknown column gives an empty
// string.
std::string typeTable::cellText(int row, std::string_view col) {
  const int logical = logicalOf(col);
  return logical < 0 ? std::string() : items_->data(items_->index(row, logical), Qt::DisplayRole).toString().toStdString();
}

// No single type can count more files than the total, so the total stands in for all the rows. For
// categories, each distinct name present is offered once.
std::vector<std::string> typeTable::widestTexts(std::string_view col) {
  if (col == ColumnFiles) return {count(app_.ext.total.Count)};
  std::vector<std::string> names;
  if (col == ColumnCategory) {
    for (size_t i = 0; i < app_.ext.size(); ++i) {
      std::string name(categoryName(app_.ext.type(i).Extension));
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  return names;
}

std::string typeTable::cellTip(int row, std::string_view col) {
  const index::FileType* t = items_->typeAt(row);
  if (!panel_ || t == nullptr || col != ColumnFileType) return {};
  return displayedName(platform::CachedFileTypeName(t->Extension)) + "\n" +
         (t->Count == 1 ? std::string("1 file") : count(t->Count) + " files") + " · double-click to list them";
}

std::string_view typeTable::rowLabel(int row) const {
  const index::FileType* t = items_->typeAt(row);
  return t == nullptr ? std::string_view() : std::string_view(t->Extension);
}

void typeTable::showFiles(int row) {
  const index::FileType* t = items_->typeAt(row);
  if (t == nullptr) return;
  App* app = &app_;
  // The extension is copied, because t points into data that may change before the posted call
  // runs. Posting also keeps the switch to the file list out of this table's own event handler.
  app->post([app, ext = t->Extension] { app->showExtensionFiles(ext); });
}

void typeTable::activate(int row) { showFiles(row); }

void typeTable::mousePressEvent(QMouseEvent* e) {
  const int row = rowAt(int(e->position().y()));
  if (row >= 0 && row < rowCountNow()) {
    // This table has no selection; the cursor row is what gets highlighted, so a press just moves
    // the cursor.
    cursorRow() = row;
    app_.requestFrame();
  }
  setFocus(Qt::MouseFocusReason);
  e->accept();
}

void typeTable::mouseDoubleClickEvent(QMouseEvent* e) {
  const int row = rowAt(int(e->position().y()));
  if (e->button() == Qt::LeftButton && row >= 0 && row < rowCountNow()) showFiles(row);
}

void typeTable::contextMenuEvent(QContextMenuEvent* e) {
  const int row = rowAt(e->pos().y());
  const index::FileType* t = items_->typeAt(row);
  if (t == nullptr) return;
  // Moves the highlight to the row the menu is about.
  cursorRow() = row;
  auto* menu = new QMenu(this);
  // popup() returns at once, so the menu lives on the heap. Without this attribute every right
  // click would leave another menu behind until the table is destroyed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  App* app = &app_;
  const std::string ext = t->Extension;
  QAction* show = menu->addAction("Show Files");
  show->setShortcut(QKeySequence(Qt::Key_Return));
  connect(show, &QAction::triggered, menu, [app, ext] { app->post([app, ext] { app->showExtensionFiles(ext); }); });
  if (!panel_) {
    // An extension without a category gives "cat:other type:file", in line with the label "Other".
    const std::string q = "cat:" + categoryKey(ext) + " type:file";
    connect(menu->addAction(qs("Show Files in Category: " + std::string(categoryName(ext)))), &QAction::triggered, menu,
            [app, q] { app->post([app, q] { app->showQuery(q, app->files.scope); }); });
  }
  connect(menu->addAction("Copy Extension"), &QAction::triggered, menu,
          [app, ext] { copyText(*app, {ext}, "extension"); });
  menu->addSeparator();
  static constexpr std::string_view kExt[] = {"export.ext"};
  static constexpr std::string_view kPanel[] = {"view.ext", "view.types"};
  if (panel_) {
    contextItems(app_, *menu, kPanel);
  } else {
    contextItems(app_, *menu, kExt);
  }
  menu->popup(e->globalPos());
  app_.requestFrame();
}

void typeTable::paintEvent(QPaintEvent* e) {
  scanTable::paintEvent(e);
  if (!panel_) return;
  const extModel& m = app_.ext;
  std::string text = m.err;
  // An error text takes precedence. With rows present and no error the text stays empty and
  // nothing is drawn over them.
  if (text.empty() && items_->rowCount() == 0) text = m.busy ? "Analyzing…" : "No files here.";
  paintEmpty(viewport(), text, cellTheme().TextMuted, spacing());
}

void typeTable::paintCell(QPainter& p, const QStyleOptionViewItem& opt, const QModelIndex& index) {
  const index::FileType* t = items_->typeAt(index.row());
  if (t == nullptr) return;
  const theme& g = cellTheme();
  const desktop::palette& pal = cellPalette();
  if (index.row() == cursorRow()) {
    p.fillRect(opt.rect, qcolor(focusedLastFrame() ? pal.selected : pal.unfocused));
  } else if (viewport()->underMouse() && rowAt(viewport()->mapFromGlobal(QCursor::pos()).y()) == index.row()) {
    p.fillRect(opt.rect, qcolor(g.SurfaceHover));
  }
  const QRect content = contentRect(opt.rect);
  const column& c = def(index.column());
  p.setFont(font());
  const std::string_view col = c.id;
  if (col == ColumnExtension || col == ColumnFileType) {
    paintSwatch(p, app_, content, t->Extension);
    drawMuted(p, content.adjusted(16, 0, 0, 0), qs(t->Extension), alignOf(c), g.Text, font());
    return;
  }
  if (col == ColumnPercent || col == ColumnFileShare) {
    const double pct = percentOf(app_, *t);
    // Wide enough for "100.0 %" in the current font, so the longest percentage is not cut, and at
    // least 46 pixels at zoom 1.
    const int textW = std::max(int(46 * zoom(app_.settings) + 0.5f), QFontMetrics(font()).horizontalAdvance("100.0 %") + 2);
    // The Extensions table has a bar of fixed width. In the panel the bar takes what the text
    // leaves: 200 - 46 - 6 = 148 pixels, and no less than 24 in a narrow cell.
    const int barW = col == ColumnPercent ? int(80 * zoom(app_.settings)) : std::max(24, content.width() - textW - 6);
    paintShareBar(p, QRect(content.left(), content.center().y() - 5, barW, 10), pct / 100, pal);
    drawMuted(p, QRect(content.left() + barW + 6, content.top(), textW, content.height()), qs(percentText(pct)),
              (col == ColumnPercent ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, g.TextMuted, font());
    return;
  }
  const bool strong = col == ColumnSize;
  drawMuted(p, content, items_->data(index, Qt::DisplayRole).toString(), alignOf(c), strong ? g.Text : g.TextMuted,
            font());
}

}  // namespace ostrel::desktop
