#pragma once
// What the scan tables share: a QTableView that draws the rows of one of the
// view models and hands input back to it. The selection and the cursor are the
// model's own (a set of IDs and a row index), painted from there, so that a
// selection of every row of a scan costs nothing to show.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QImage>
#include <QStyledItemDelegate>
#include <QTableView>

#include "desktop/columns.h"
#include "desktop/contrast.h"
#include "desktop/selection.h"
#include "desktop/ui/tree.h"

class QMenu;
class QMimeData;

namespace ostrel::desktop {

struct App;
struct frame;

// The icon of an entry: "drive" for the root of a drive, "folder", "file".
std::string itemIconName(const App& app, index::ID id);
// Whether a stock icon can be seen on a table's background at 16 × 16: at
// least kIconShare of its pixels stand out from it by 3:1. An icon that cannot
// gives way to the embedded one.
inline constexpr double kIconShare = 0.08;
bool iconStandsOut(const QImage& icon, Color background);
// Draws the 16 × 16 icon of an entry at (x, y).
void paintItemIcon(QPainter& p, const App& app, index::ID id, int x, int y, const theme& t);

// The badge after an entry's name and its tooltip; none for metadata.
struct badge {
  const char* text = nullptr;
  const char* tip = nullptr;
};
badge badgeOf(const index::Snapshot& s, index::ID id);
inline constexpr const char* kMetadataTip =
    "NTFS filesystem metadata. Not an ordinary file; Ostrel never offers it for deletion.";
inline constexpr const char* kIncompleteTip = "Some contents could not be read; this total may be incomplete.";

// The horizontal bar of a share: the track, then fraction of it, at least a
// pixel while the fraction is above 0.
void paintShareBar(QPainter& p, const QRect& r, double fraction, const palette& pal);

// The drag data of a file list.
QMimeData* fileListMime(const std::vector<std::string>& paths);

// The row context menu's commands and its "More" submenu.
void rowMenu(App& app, QMenu& menu);

class scanTable : public QTableView {
 public:
  scanTable(App& app, std::string key, std::span<const column> defs, std::map<std::string, bool>& hidden,
            tableState& state, QWidget* parent);
  ~scanTable() override;

  const std::string& key() const { return key_; }
  const theme& cellTheme() const { return grid_; }
  const desktop::palette& cellPalette() const { return pal_; }
  bool focusedLastFrame() const;
  // The visible columns, in table order, and the logical index of a column id.
  std::vector<column> visible() const;
  int logicalOf(std::string_view id) const;
  const column& def(int logical) const { return defs_[size_t(logical)]; }

  // The header menu's column fitting.
  void autosize(std::span<const column> cols);
  void resetColumns();

  // Paints one cell; the delegate calls it.
  virtual void paintCell(QPainter& p, const QStyleOptionViewItem& opt, const QModelIndex& index) = 0;
  // For tests: the rows a press at a row would select, as a click would.
  void clickRow(int row, Qt::KeyboardModifiers mods);
  // The tooltip at a point of the viewport; "" for none.
  std::string tooltipAt(const QPoint& pos);

 protected:
  // The frame: the table's theme by focus, its columns, then the scroll
  // request of its model (after the rows are up to date).
  void frameBegin(const frame& f);
  void frameEnd();

  virtual index::ID rowID(int row) const = 0;
  virtual int rowCountNow() const = 0;
  virtual viewSelection& selection() = 0;
  virtual int64_t& cursorRow() = 0;
  virtual selectionCache& cache() = 0;
  virtual std::span<const index::ID> selectedIDs() = 0;
  virtual bool selectOnly(index::ID id) = 0;
  // Text of a cell, for fitting widths; the row's label for typing to find.
  virtual std::string cellText(int row, std::string_view col) = 0;
  virtual std::string_view rowLabel(int row) const = 0;
  // Enter or a double-click.
  virtual void activate(int row) = 0;
  // A key the table does not handle itself; true when taken.
  virtual bool tableKey(QKeyEvent*) { return false; }
  // A press at pos within a cell; true when the cell took it (an expander).
  virtual bool cellPress(const QModelIndex&, const QPoint&) { return false; }
  // Where the entry starts in the content of its Name cell.
  virtual int entryX(const QRect& content, int row) const = 0;
  // The tooltip of a cell other than Name's; "" leaves the table's own.
  virtual std::string cellTip(int, std::string_view) { return {}; }
  // Whether the header menu lists a column for showing and hiding.
  virtual bool offered(const column& c) const { return c.hideable; }
  // The widest texts a column can show in this scan (its largest count, its
  // longest name): a column at its default width is made wide enough for them.
  virtual std::vector<std::string> widestTexts(std::string_view) { return {}; }
  // The scroll request of the model, consumed by frameEnd.
  virtual tableState& layoutState() { return state_; }

  // Selection by mouse; true when row is a row.
  bool clickSelect(int row, Qt::KeyboardModifiers mods);
  void moveCursor(int row, bool extend);
  void typeToFind(const QString& text);
  // The drawn part of an entry: icon, name, badge and warning from x on.
  void paintEntry(QPainter& p, const QRect& cell, int x, index::ID id, bool selected);
  QRect contentRect(const QRect& cell) const;
  float spacing() const;

  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

  App& app_;

 private:
  void applyColumns();
  // The width a column needs for its header and its widest texts.
  int neededWidth(int logical);
  // The fill column takes what the others leave, but never less than its minimum.
  void fitFill();
  void resizeEvent(QResizeEvent* e) override;
  void layoutChangedByUser();
  void headerMenu(const QPoint& at);
  void startDrag();
  void saveScroll();
  void restoreScroll();

  std::string key_;
  std::vector<column> defs_;
  std::map<std::string, bool>& hidden_;
  tableState& state_;
  theme grid_;
  desktop::palette pal_;
  std::optional<columnLayout> applied_;
  std::vector<int> appliedNeeds_;
  int fill_ = -1;  // the logical index of the column that takes the rest, -1 for none
  std::map<std::string, bool> appliedHidden_;
  bool applying_ = false;
  std::optional<QPoint> pressAt_;
  int pressRow_ = -1;
  int keyAnchor_ = -1;  // where a Shift+arrow extension began
  QString typed_;
  qint64 typedAt_ = 0;
  int hoverRow_ = -1;
  std::optional<int> keptScroll_;

  friend class scanDelegate;
  friend class treeItemModel;
};

class scanDelegate : public QStyledItemDelegate {
 public:
  explicit scanDelegate(scanTable& t) : QStyledItemDelegate(&t), table_(t) {}
  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override;

 private:
  scanTable& table_;
};

}  // namespace ostrel::desktop
