/*
 * Shows scan entries in a table, with helpers that give an entry its icon, badge, share bar, drag
 * data and menu. frameBegin takes theme, fonts and columns into the Qt view; frameEnd then pushes
 * the cursor and pending scroll requests out to it. Input handlers change the selection, cursor or
 * column state and ask for a frame instead of updating the view themselves. Column layout travels
 * both ways: applyColumns writes the stored state to the header, and header signals write user
 * changes back, with applying_ telling the two apart. Painting and tooltips share one layout
 * function, so hit areas match what is drawn.
 */
#include "desktop/ui/table.h"

#include <algorithm>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDrag>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QToolTip>

#include "base/unicode.h"
#include "desktop/filelist.h"
#include "desktop/format.h"
#include "desktop/header.h"
#include "desktop/ui/app.h"
#include "desktop/ui/commands.h"
#include "desktop/ui/dupbar.h"
#include "desktop/ui/icons.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;

namespace {

// An emptied selection; a large one is replaced rather than cleared, so that
// its old capacity does not stay behind.
void emptySelection(viewSelection& sel) {
  if (sel.size() > 4096) {
    sel = viewSelection{};
  } else {
    sel.clear();
  }
}

// The first n code points of s, case-folded.
std::string foldedPrefix(std::string_view s, size_t n) {
  // Decoding moves i past one whole code point at a time, so the cut does not fall inside a
  // multi-byte character. A string with fewer than n code points is taken whole.
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) (void)base::decodeRune(s, i);
  return base::foldCase(s.substr(0, i));
}

// Counts code points, not bytes: typeToFind needs the length of its needle in the same unit in
// which foldedPrefix cuts a row's label.
size_t runes(std::string_view s) {
  size_t i = 0, n = 0;
  for (; i < s.size(); ++n) (void)base::decodeRune(s, i);
  return n;
}

constexpr std::string_view kRowItems[] = {"item.open",        "item.explorer",  "-",
                                          "edit.cut",         "edit.copy",      "edit.copyPath",
                                          "-",                "item.goInto",    "item.reveal",
                                          "item.searchHere",  "item.scanHere",  "-",
                                          "edit.rename",      "edit.delete",    "item.basketAdd",
                                          "item.basketRemove", "-",             "item.properties"};
constexpr std::string_view kMoreItems[] = {"edit.copyName",    "edit.copySize",   "edit.copyRows",  "-",
                                           "item.details",     "item.refresh",    "item.treemap",   "item.scanWindow",
                                           "export.selection", "-",               "tree.expandAll", "tree.collapseSub",
                                           "-",                "item.skip",       "edit.deletePerm"};

}  // namespace

// --- Entries: icon, name, badges ---

std::string itemIconName(const App& app, ID id) {
  const index::Snapshot& s = *app.session.snap;
  // Only the scan root, id 0, can be a drive. "C:\" (3 bytes) and "/" (1 byte) pass on length
  // alone; a longer root must be named in app.drives.
  if (id == 0 && (s.Root.size() <= 3 || namesDrive(app.drives, s.Root))) return "drive";
  return s.valid(id) && s.Nodes[id].IsDir() ? "folder" : "file";
}

// Scales the icon to the size it is drawn at and asks which share of its pixels reaches a contrast
// of 3.0 with the background. The answer is kept in a static map without a lock, so calls belong
// on one thread.
bool iconStandsOut(const QImage& icon, Color background) {
  // A few icons and two backgrounds: worked out once each.
  static std::map<std::pair<qint64, uint32_t>, bool> known;
  // The image's cache key changes with its contents, so a replaced icon is measured again. The
  // colour packs into 24 bits: r 1, g 2, b 3 gives 0x010203.
  const auto key = std::make_pair(icon.cacheKey(), uint32_t(background.r << 16 | background.g << 8 | background.b));
  if (auto it = known.find(key); it != known.end()) return it->second;
  const QImage small = icon.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  std::vector<uint8_t> px;
  for (int row = 0; row < small.height(); ++row) {
    // Copies width * 4 bytes of each line, so px is tightly packed whatever the line stride: 16 *
    // 16 * 4 = 1024 bytes for an icon that is not null.
    const uint8_t* line = small.constScanLine(row);
    px.insert(px.end(), line, line + small.width() * 4);
  }
  // Enough of it, and of enough contrast, to be seen at 16 pixels.
  return known[key] = standingOut(px, background, 3.0) >= kIconShare;
}

void paintItemIcon(QPainter& p, const App& app, ID id, int x, int y, const theme& t) {
  const std::string name = itemIconName(app, id);
  // The shell's icon is used only if it exists, is not null and can be seen on this background;
  // otherwise the tinted built-in one is drawn below.
  if (auto it = app.shellIcons.find(name);
      it != app.shellIcons.end() && !it->second.isNull() && iconStandsOut(it->second, t.Background)) {
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(x, y, 16, 16), it->second);
    p.restore();
    return;
  }
  // Drives share the folder picture in this fallback; only "file" gets the document.
  const bool folder = name != "file";
  const qreal dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1;
  p.drawPixmap(x + 1, y + 1, iconPixmap(folder ? "folder_filled" : "document", qcolor(t.TextMuted), 15, dpr));
}

// The first match wins, so the order matters. id must be valid, as Nodes is indexed unchecked. The
// empty badge at the end has a null text, which layoutEntry takes as no badge.
badge badgeOf(const index::Snapshot& s, ID id) {
  const uint16_t f = s.Nodes[id].Flags;
  if (f & index::FlagHardLink) return {"hard link", "Another name for a file counted elsewhere; its size is counted once."};
  // Must come before the plain reparse test: a mount point also carries the Reparse and Dir flags
  // and would otherwise be described as a junction.
  if ((f & index::FlagReparse) && (f & index::FlagDir) && (f & index::FlagMount)) {
    return {"link", "Mount point of another file system. Not entered, so its contents are not counted here."};
  }
  if ((f & index::FlagReparse) && (f & index::FlagDir)) {
    return {"link", "Junction or symbolic link. Not followed, so its target is not counted here."};
  }
  if (f & index::FlagCloud) {
    return {"online-only",
            "A cloud file (OneDrive or similar) whose contents are not on this drive. Its size is what the cloud "
            "holds; it takes almost no local space."};
  }
  return {};
}

void paintShareBar(QPainter& p, const QRect& r, double fraction, const palette& pal) {
  p.fillRect(r, qcolor(pal.barTrack));
  // Written as a negation so that NaN is turned away too; "fraction <= 0" would let it through to
  // the conversion below.
  if (!(fraction > 0)) return;
  // Any share above zero shows at least one pixel, and none overruns the track: at width 200,
  // 0.001 gives 1 and 1.3 gives 200.
  const int w = std::max(1, int(double(r.width()) * std::min(fraction, 1.0)));
  p.fillRect(QRect(r.left(), r.top(), w, r.height()), qcolor(pal.bar));
}

// Offers the same paths in three forms, so that file managers and plain text fields can each take
// one they understand. The caller owns the result until it hands it on, as startDrag does to its
// QDrag.
QMimeData* fileListMime(const std::vector<std::string>& paths) {
  auto* m = new QMimeData;
  const std::string uris = uriList(paths);
  m->setData("text/uri-list", QByteArray::fromStdString(uris));
  m->setData("x-special/gnome-copied-files", QByteArray::fromStdString(gnomeCopiedFiles(paths, false)));
  m->setText(qs(plainPaths(paths)));
  return m;
}

void rowMenu(App& app, QMenu& menu) {
  contextItems(app, menu, kRowItems);
  duplicateRowItems(app, menu);
  moreItems(app, menu, kMoreItems);
}

// --- The table ---

namespace {

// Header sections with the cells' padding, so that a right-aligned title and
// the left-aligned one after it do not run together.
class scanHeader : public QHeaderView {
 public:
  explicit scanHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}
  // Overwritten by frameBegin with the padding contentRect uses, which keeps titles lined up with
  // the cells beneath them.
  int pad = 9;
  // The width the title takes, padding and sort arrow included.
  int need(int logical) const { return sectionSizeFromContents(logical).width(); }

 protected:
  // The section's background fills the whole rect, while label and arrow are placed by the style
  // inside a rect narrowed by pad on both sides. That is why the parts are drawn one by one here.
  void paintSection(QPainter* p, const QRect& rect, int logical) const override {
    if (!rect.isValid()) return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    initStyleOptionForIndex(&opt, logical);
    opt.rect = rect;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, p, this);
    QStyleOptionHeader inner = opt;
    inner.rect = rect.adjusted(pad, 0, -pad, 0);
    QStyleOptionHeader label = inner;
    label.rect = style()->subElementRect(QStyle::SE_HeaderLabel, &inner, this);
    style()->drawControl(QStyle::CE_HeaderLabel, &label, p, this);
    if (opt.sortIndicator != QStyleOptionHeader::None) {
      QStyleOptionHeader arrow = inner;
      arrow.rect = style()->subElementRect(QStyle::SE_HeaderArrow, &inner, this);
      style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, p, this);
    }
  }
  QSize sectionSizeFromContents(int logical) const override {
    // Without the added padding, a column sized to its title would cut the title off, since
    // paintSection insets it by the same amount.
    return QHeaderView::sectionSizeFromContents(logical) + QSize(2 * pad, 0);
  }
};

}  // namespace

scanTable::scanTable(App& app, std::string key, std::span<const column> defs, std::map<std::string, bool>& hidden,
                     tableState& state, QWidget* parent)
    : QTableView(parent), app_(app), key_(std::move(key)), defs_(defs.begin(), defs.end()), hidden_(hidden),
      state_(state) {
  setObjectName(qs(key_));
  // Qt's own selection is off: the selection is a set of entry IDs in selection(), and the view's
  // current index merely follows cursorRow() in frameEnd.
  setSelectionMode(QAbstractItemView::NoSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // With per-item scrolling the vertical scroll bar counts rows, not pixels, so the value
  // saveScroll keeps is a row position.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  // Without tracking, moves with no button held would not arrive, and mouseMoveEvent could not
  // notice a new hovered row.
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setItemDelegate(new scanDelegate(*this));
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // frameBegin and neededWidth cast the horizontal header to scanHeader unchecked, so no other
  // kind may be set.
  setHorizontalHeader(new scanHeader(this));
  QHeaderView* h = horizontalHeader();
  h->setSectionsMovable(true);
  h->setSectionsClickable(true);
  h->setSortIndicatorShown(true);
  h->setHighlightSections(false);
  h->setStretchLastSection(false);
  h->setMinimumSectionSize(16);
  h->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(h, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { headerMenu(at); });
  connect(h, &QHeaderView::sectionMoved, this, [this] {
    // applyColumns moves sections as well; the flag keeps its own moves from being stored as the
    // user's.
    if (!applying_) layoutChangedByUser();
  });
  // Holds a dragged width within the column's limits, then stores it. A maxWidth of 0 means no
  // upper limit. With a minimum of 60, a drag to 40 is set back to 60, and 60 is what
  // layoutChangedByUser reads from the header.
  connect(h, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
    if (applying_ || horizontalHeader()->isSectionHidden(logical)) return;
    const column& c = def(logical);
    const int lo = int(c.minWidth), hi = c.maxWidth > 0 ? int(c.maxWidth) : 0;
    if (size < lo || (hi > 0 && size > hi)) {
      // Resizing here emits this signal again; the flag makes that nested call return at once.
      applying_ = true;
      horizontalHeader()->resizeSection(logical, size < lo ? lo : hi);
      applying_ = false;
    }
    // The fill column is Fixed and gets its width from fitFill, so it is not stored. When another
    // column changes, the fill column takes up the difference.
    if (horizontalHeader()->sectionResizeMode(logical) == QHeaderView::Interactive) layoutChangedByUser();
    if (logical != fill_) fitFill();
  });
}

scanTable::~scanTable() = default;

bool scanTable::focusedLastFrame() const {
  // Looks the key up without inserting it; a table for which frameEnd has stored nothing yet
  // counts as unfocused.
  auto it = app_.browse.focused.find(key_);
  return it != app_.browse.focused.end() && it->second;
}

std::vector<column> scanTable::visible() const { return visibleColumns(defs_, hidden_); }

// A column's logical index is its position in defs_. Saved layouts may name ids that are not
// there; they get -1, and applyColumns skips them.
int scanTable::logicalOf(std::string_view id) const {
  for (size_t i = 0; i < defs_.size(); ++i) {
    if (defs_[i].id == id) return int(i);
  }
  return -1;
}

// A spacing of zero or less falls back to 4, so padding and row height do not collapse.
float scanTable::spacing() const { return grid_.spacing > 0 ? grid_.spacing : 4; }

QRect scanTable::contentRect(const QRect& cell) const {
  // Rounds to the nearest pixel: spacing 4 gives int(10.5) = 10 on each side. The header's pad and
  // neededWidth use the same formula and must change with it.
  const int pad = int(2.5f * spacing() + 0.5f);
  return cell.adjusted(pad, 0, -pad, 0);
}

// The order matters: grid_ feeds spacing(), which sets font, padding and row height, and
// applyColumns measures with all of these. The setters run only on a real change, which spares Qt
// a new layout every frame.
void scanTable::frameBegin(const frame& f) {
  grid_ = gridTheme(f.t, app_.settings.Zoom);
  pal_ = f.pal;
  QFont font = this->font();
  const int px = std::max(1, int(grid_.fontSize + 0.5f));
  if (font.pixelSize() != px) {
    font.setPixelSize(px);
    setFont(font);
    horizontalHeader()->setFont(font);
  }
  static_cast<scanHeader*>(horizontalHeader())->pad = int(2.5f * spacing() + 0.5f);
  // Eight spacings a row, so 32 pixels at spacing 4, and not below 8.
  const int rowHeight = std::max(8, int(8 * spacing() + 0.5f));
  if (verticalHeader()->defaultSectionSize() != rowHeight) {
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(rowHeight);
  }
  QPalette p = palette();
  if (p.color(QPalette::Base) != qcolor(pal_.grid) || p.color(QPalette::Text) != qcolor(grid_.Text)) {
    p.setColor(QPalette::Base, qcolor(pal_.grid));
    p.setColor(QPalette::Window, qcolor(pal_.grid));
    p.setColor(QPalette::Text, qcolor(grid_.Text));
    setPalette(p);
  }
  applyColumns();
  // The entry under the pointer, for the status line.
  hoverRow_ = -1;
  // Worked out from the live pointer position rather than the last mouse move, so rows that scroll
  // or change beneath a still pointer are noticed. A modal above the table suppresses hovering.
  if (!app_.underModal && viewport()->underMouse()) {
    const int row = rowAt(viewport()->mapFromGlobal(QCursor::pos()).y());
    if (row >= 0 && row < rowCountNow()) {
      hoverRow_ = row;
      app_.browse.hover = rowID(row);
    }
  }
}

void scanTable::frameEnd() {
  const bool has = hasFocus();
  // The new value is stored before the extra frame is requested; otherwise each frame would see a
  // difference and request another.
  if (app_.browse.focused[key_] != has) {
    app_.browse.focused[key_] = has;
    app_.requestFrame();
  }
  const int64_t cur = cursorRow();
  // A cursor that is unset, or beyond a list that has become shorter, becomes an invalid index,
  // which clears the view's current one.
  const QModelIndex want = cur >= 0 && cur < rowCountNow() ? model()->index(int(cur), 0) : QModelIndex();
  if (currentIndex() != want) {
    // The view's current index follows the cursor without moving the view.
    selectionModel()->setCurrentIndex(want, QItemSelectionModel::NoUpdate);
  }
  tableState& st = layoutState();
  if (st.scroll != scrollKind::none) {
    // Brings the scroll bar's range up to date with the row count first; scrolling against an old
    // range would stop short.
    updateGeometries();
    // The inner max keeps the upper bound at 0 for an empty table, because std::clamp needs its
    // bounds in order.
    const int64_t row = std::clamp<int64_t>(st.scrollRow, 0, std::max(0, rowCountNow() - 1));
    if (st.scroll == scrollKind::top) {
      scrollToTop();
    } else if (rowCountNow() > 0) {
      scrollTo(model()->index(int(row), 0),
               st.scroll == scrollKind::center ? QAbstractItemView::PositionAtCenter : QAbstractItemView::EnsureVisible);
    }
    // A request is served once; leaving it set would pull the view back on each frame and fight
    // the user's scrolling.
    st.scroll = scrollKind::none;
  }
  viewport()->update();
}

void scanTable::saveScroll() {
  // The first save wins until restoreScroll clears it, so repeated calls do not replace the
  // original position.
  if (!keptScroll_) keptScroll_ = verticalScrollBar()->value();
}

void scanTable::restoreScroll() {
  if (!keptScroll_) return;
  // setValue clamps to the bar's current range, so the range must be refreshed before the old
  // position is put back.
  updateGeometries();
  verticalScrollBar()->setValue(*keptScroll_);
  keptScroll_.reset();
}

// --- Columns ---

void scanTable::applyColumns() {
  QHeaderView* h = horizontalHeader();
  // The header's sections come from the model; until their count matches defs_, the indexes used
  // below would not be valid.
  if (h->count() != int(defs_.size())) return;
  applying_ = true;
  bool shownChanged = false;
  for (size_t i = 0; i < defs_.size(); ++i) {
    const bool hide = !columnShown(defs_[i], hidden_);
    if (h->isSectionHidden(int(i)) != hide) h->setSectionHidden(int(i), hide), shownChanged = true;
  }
  std::vector<int> needs(defs_.size());
  for (size_t i = 0; i < defs_.size(); ++i) needs[i] = neededWidth(int(i));
  // Order and widths are rewritten only when the stored layout or the needed widths changed. An
  // empty applied_ differs from every layout, which is how autosize and resetColumns force this
  // branch.
  if (applied_ != state_.columns || needs != appliedNeeds_) {
    const columnLayout& l = state_.columns;
    if (l.Order) {
      int visual = 0;
      // Puts each known id in the next visual slot from the left; columns the order does not name
      // end up behind. With columns A, B, C and order C, A, moving C to slot 0 gives C, A, B, and
      // A already stands in slot 1.
      for (const std::string& id : *l.Order) {
        const int logical = logicalOf(id);
        if (logical < 0) continue;
        const int from = h->visualIndex(logical);
        if (from != visual) h->moveSection(from, visual);
        ++visual;
      }
    } else {
      for (int logical = 0; logical < h->count(); ++logical) {
        const int from = h->visualIndex(logical);
        if (from != logical) h->moveSection(from, logical);
      }
    }
    fill_ = -1;
    for (size_t i = 0; i < defs_.size(); ++i) {
      const std::string id(defs_[i].id);
      std::optional<float> w;
      if (l.Widths) {
        if (auto it = l.Widths->find(id); it != l.Widths->end()) w = it->second;
      }
      // A default width of 0 marks the column that fills the remaining space, but only while no
      // width is stored for it. Once autosize has stored one, it is treated like the others until
      // the columns are reset.
      if (!w && defs_[i].width == 0) {
        // Sized by fitFill; Stretch would squeeze it below its minimum.
        h->setSectionResizeMode(int(i), QHeaderView::Fixed);
        fill_ = int(i);
        continue;
      }
      h->setSectionResizeMode(int(i), QHeaderView::Interactive);
      // A width the user gave stays; a default one grows to what the column must show.
      int px = std::max(int(defs_[i].minWidth), int((w ? *w : defs_[i].width) + 0.5f));
      // With a default of 80 and a need of 95 the column becomes 95; a stored 80 stays 80,
      // provided minWidth allows it.
      if (!w) px = std::max(px, needs[i]);
      h->resizeSection(int(i), px);
    }
    applied_ = state_.columns;
    appliedNeeds_ = needs;
    shownChanged = true;
  }
  if (shownChanged) fitFill();
  applying_ = false;
}

int scanTable::neededWidth(int logical) {
  // Starts from the title's need and widens to the longest sample text plus padding: at spacing 4,
  // a text of 70 pixels needs 70 + 20 + 2 = 92.
  int need = static_cast<const scanHeader*>(horizontalHeader())->need(logical);
  const QFontMetrics fm(font());
  const int pad = int(2.5f * spacing() + 0.5f);
  for (const std::string& text : widestTexts(def(logical).id)) {
    need = std::max(need, fm.horizontalAdvance(qs(text)) + 2 * pad + 2);
  }
  return need;
}

void scanTable::fitFill() {
  QHeaderView* h = horizontalHeader();
  if (fill_ < 0 || fill_ >= h->count() || h->isSectionHidden(fill_)) return;
  int others = 0;
  for (int i = 0; i < h->count(); ++i) {
    if (i != fill_ && !h->isSectionHidden(i)) others += h->sectionSize(i);
  }
  // In a viewport of 900, other columns of 600 leave 300. If they take 800 and the minimum is 200,
  // the column gets 200 and the table scrolls sideways.
  const int want = std::max(int(def(fill_).minWidth), viewport()->width() - others);
  if (h->sectionSize(fill_) == want) return;
  // Restores the earlier value instead of clearing it, because applyColumns calls this while its
  // own applying_ is still in force.
  const bool was = applying_;
  applying_ = true;
  h->resizeSection(fill_, want);
  applying_ = was;
}

void scanTable::resizeEvent(QResizeEvent* e) {
  QTableView::resizeEvent(e);
  fitFill();
}

// Reads the whole header back, not just the column touched. One drag or move therefore stores the
// current width of every visible interactive column, and a stored width no longer grows with
// neededWidth.
void scanTable::layoutChangedByUser() {
  QHeaderView* h = horizontalHeader();
  std::vector<std::string> order;
  for (int visual = 0; visual < h->count(); ++visual) order.emplace_back(defs_[size_t(h->logicalIndex(visual))].id);
  columnLayout l = state_.columns;
  l.Order = std::move(order);
  for (int logical = 0; logical < h->count(); ++logical) {
    // A hidden section reports size 0, so it is skipped and keeps any width stored earlier, since
    // l starts as a copy of the state.
    if (h->isSectionHidden(logical) || h->sectionResizeMode(logical) != QHeaderView::Interactive) continue;
    if (!l.Widths) l.Widths.emplace();
    (*l.Widths)[std::string(defs_[size_t(logical)].id)] = float(h->sectionSize(logical));
  }
  state_.columns = l;
  // The header already shows this layout; marking it as applied keeps the next applyColumns from
  // seeing a stored change to lay out again.
  applied_ = l;
  app_.requestFrame();
}

void scanTable::autosize(std::span<const column> cols) {
  const int rows = rowCountNow();
  // Used when the viewport has no height yet: at most rows 0 to 50. With no rows, last is -1 and
  // the measuring loop does not run.
  int first = 0, last = std::min(rows, 51) - 1;
  if (viewport()->height() > 0 && rows > 0) {
    first = std::max(0, rowAt(0));
    last = rowAt(viewport()->height() - 1);
    // rowAt gives -1 when the rows end above the bottom edge, so the last row is meant.
    if (last < 0) last = rows - 1;
  }
  QFont bold = font();
  bold.setWeight(QFont::DemiBold);
  const QFontMetrics fm(font()), fb(bold);
  const float s = spacing();
  columnLayout l = state_.columns;
  if (!l.Widths) l.Widths.emplace();
  for (const column& c : cols) {
    // Only rows in view are measured, so the cost does not grow with the table. The widest of
    // title and cells then gets padding and a cap of 800: 150 at spacing 4 becomes 150 + 20 + 2 =
    // 172.
    int widest = 24 + fb.horizontalAdvance(qs(c.title));
    for (int r = first; r <= last && r < rows; ++r) {
      int w = fm.horizontalAdvance(qs(cellText(r, c.id)));
      // The text is not all a name cell shows: an icon stands before it, so this column gets extra
      // room.
      if (c.id == ColumnName) w += 60;
      widest = std::max(widest, w);
    }
    (*l.Widths)[std::string(c.id)] = float(std::min(800, widest + int(5 * s) + 2));
  }
  state_.columns = l;
  applied_.reset();
  app_.requestFrame();
}

void scanTable::resetColumns() {
  hidden_ = defaultHidden(defs_);
  state_.columns = {};
  // With order and widths gone, the next applyColumns returns to the order of defs_ and to default
  // widths.
  applied_.reset();
  app_.requestFrame();
}

void scanTable::headerMenu(const QPoint& at) {
  auto* menu = new QMenu(this);
  // popup returns at once, so the menu must outlive this call; it deletes itself on closing.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const int logical = horizontalHeader()->logicalIndexAt(at);
  const std::vector<column> shown = visible();
  if (logical >= 0 && !horizontalHeader()->isSectionHidden(logical)) {
    const column c = def(logical);
    // The action captures its own copy of the column, and the span is built over that copy when it
    // runs, long after the local c is gone.
    menu->addAction("Size Column to Fit", this, [this, c] { autosize({&c, 1}); });
  }
  menu->addAction("Size All Columns to Fit", this, [this, shown] { autosize(shown); });
  menu->addSeparator();
  for (const column& c : defs_) {
    if (!offered(c)) continue;
    QAction* a = menu->addAction(qs(c.title));
    a->setCheckable(true);
    a->setChecked(columnShown(c, hidden_));
    const std::string id(c.id);
    connect(a, &QAction::triggered, this, [this, id] {
      // An id not yet in the map reads as false and so becomes true. applyColumns shows or hides
      // the section on the requested frame.
      hidden_[id] = !hidden_[id];
      app_.requestFrame();
    });
  }
  menu->addSeparator();
  QMenu* metric = menu->addMenu("Size Metric");
  static constexpr std::string_view kMetric[] = {"metric.logical", "metric.allocated"};
  contextItems(app_, *metric, kMetric);
  menu->addSeparator();
  menu->addAction("Reset Columns", this, [this] { resetColumns(); });
  menu->popup(horizontalHeader()->mapToGlobal(at));
}

// --- Selection and input ---

bool scanTable::clickSelect(int row, Qt::KeyboardModifiers mods) {
  if (row < 0 || row >= rowCountNow()) return false;
  viewSelection& sel = selection();
  int64_t& anchor = cursorRow();
  const ID id = rowID(row);
  // The anchor stays put on Shift, so further Shift clicks pivot on the same row: with anchor 3,
  // clicking 7 selects 3 to 7, and clicking 1 next selects 1 to 3. With Ctrl added, the range
  // joins the existing selection.
  if ((mods & Qt::ShiftModifier) && anchor >= 0 && anchor < rowCountNow()) {
    if (!(mods & Qt::ControlModifier)) emptySelection(sel);
    const int64_t lo = std::min<int64_t>(anchor, row), hi = std::max<int64_t>(anchor, row);
    for (int64_t r = lo; r <= hi; ++r) sel.insert(rowID(int(r)));
  } else if (mods & Qt::ControlModifier) {
    // erase reports whether the entry was selected, which makes this a toggle.
    if (!sel.erase(id)) sel.insert(id);
    anchor = keyAnchor_ = row;
  } else {
    emptySelection(sel);
    sel.insert(id);
    anchor = keyAnchor_ = row;
  }
  cache().markStale();
  app_.askTableFocus();
  app_.requestFrame();
  return true;
}

void scanTable::clickRow(int row, Qt::KeyboardModifiers mods) { (void)clickSelect(row, mods); }

void scanTable::moveCursor(int row, bool extend) {
  const int rows = rowCountNow();
  if (rows == 0) return;
  // Callers may pass rows beyond either end, such as cursor - 1 on the first row; they stop at the
  // edge.
  row = std::clamp(row, 0, rows - 1);
  int64_t& cur = cursorRow();
  if (!extend || cur < 0) {
    (void)selectOnly(rowID(row));
  } else {
    // The keyboard extends from the row where the extension began; a selection
    // made since without it (a revealed entry, a typed path) starts at the cursor.
    viewSelection& sel = selection();
    // The old anchor counts only while it is in range and still selected. From cursor 5,
    // Shift+Down twice selects 5 to 7, and Shift+Up then shrinks that to 5 to 6. This must be read
    // before the selection is emptied.
    const bool anchored = keyAnchor_ >= 0 && keyAnchor_ < rows && sel.contains(rowID(keyAnchor_));
    const int64_t from = anchored ? keyAnchor_ : cur;
    emptySelection(sel);
    for (int64_t r = std::min<int64_t>(from, row); r <= std::max<int64_t>(from, row); ++r) sel.insert(rowID(int(r)));
    keyAnchor_ = int(from);
    cur = row;
    cache().markStale();
    layoutState().requestScroll(scrollKind::visible, row);
  }
  if (!extend) keyAnchor_ = row;
  app_.requestFrame();
}

void scanTable::typeToFind(const QString& text) {
  const int rows = rowCountNow();
  if (rows == 0) return;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const bool goOn = now - typedAt_ <= QApplication::keyboardInputInterval() && !typed_.isEmpty();
  typedAt_ = now;
  const int64_t cur = cursorRow();
  int start = cur >= 0 ? int(cur) : 0;
  // Typing the same single letter again steps to the next match instead of searching for "aa".
  // Other quick typing extends the text and searches from the cursor row itself, so a row that
  // still matches is kept; a new search starts one row further.
  if (goOn && !(typed_.size() == 1 && text == typed_)) {
    typed_ += text;
  } else {
    typed_ = text;
    start = cur >= 0 ? int(cur) + 1 : 0;
  }
  const std::string needle = base::foldCase(typed_.toStdString());
  const size_t n = runes(needle);
  for (int k = 0; k < rows; ++k) {
    // Wraps past the end and visits each row once. With the cursor on the last row, start equals
    // rows and the search begins at row 0.
    const int row = (start + k) % rows;
    if (foldedPrefix(rowLabel(row), n) == needle) {
      (void)selectOnly(rowID(row));
      keyAnchor_ = row;
      app_.requestFrame();
      return;
    }
  }
}

void scanTable::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  pressAt_.reset();
  const QModelIndex index = indexAt(e->position().toPoint());
  if (e->button() != Qt::LeftButton || !index.isValid()) return;
  if (cellPress(index, e->position().toPoint())) return;
  // Selecting waits for the release, so that pressing on a selected row can still drag the whole
  // selection. A press that cellPress took leaves pressAt_ empty and becomes neither click nor
  // drag.
  pressAt_ = e->position().toPoint();
  pressRow_ = index.row();
}

void scanTable::mouseMoveEvent(QMouseEvent* e) {
  if (pressAt_ && (e->buttons() & Qt::LeftButton) &&
      (e->position().toPoint() - *pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
    const QModelIndex index = indexAt(*pressAt_);
    // Ends the press before the drag begins, so the release is not also taken as a click. This
    // holds for other columns too, though only the name column starts a drag.
    pressAt_.reset();
    if (index.isValid() && def(index.column()).id == ColumnName) startDrag();
    return;
  }
  const int row = rowAt(e->position().toPoint().y());
  // hoverRow_ is left alone here; frameBegin sets it on the requested frame.
  if (row != hoverRow_) app_.requestFrame();
}

void scanTable::mouseReleaseEvent(QMouseEvent* e) {
  if (!pressAt_ || e->button() != Qt::LeftButton) return;
  pressAt_.reset();
  const int row = rowAt(e->position().toPoint().y());
  // A press that slides onto another row without becoming a drag selects nothing.
  if (row >= 0 && row == pressRow_) (void)clickSelect(row, e->modifiers());
}

void scanTable::mouseDoubleClickEvent(QMouseEvent* e) {
  const QModelIndex index = indexAt(e->position().toPoint());
  if (e->button() != Qt::LeftButton || !index.isValid()) return;
  // Qt delivers the second press of a double click as this event, so cellPress has to be offered
  // it here as well.
  if (def(index.column()).id != ColumnName || cellPress(index, e->position().toPoint())) return;
  App* app = &app_;
  const int row = index.row();
  // The posted call may run after the table is destroyed; the guarded pointer is null by then.
  QPointer<scanTable> self(this);
  // After the frame that drew the row.
  app->post([self, row] {
    if (self) self->activate(row);
  });
}

void scanTable::keyPressEvent(QKeyEvent* e) {
  if (tableKey(e)) {
    e->accept();
    app_.requestFrame();
    return;
  }
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  const int64_t cur = cursorRow();
  // One row less than fits, so a page step keeps a row in common: 640 pixels of 32-pixel rows move
  // by 19. Both max calls matter, one against division by zero and one for a very low viewport.
  const int page = std::max(1, viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()) - 1);
  switch (e->key()) {
    case Qt::Key_Up:
      moveCursor(cur < 0 ? 0 : int(cur) - 1, shift);
      return;
    case Qt::Key_Down:
      moveCursor(cur < 0 ? 0 : int(cur) + 1, shift);
      return;
    case Qt::Key_PageUp:
      moveCursor(int(std::max<int64_t>(cur, 0)) - page, shift);
      return;
    case Qt::Key_PageDown:
      moveCursor(int(std::max<int64_t>(cur, 0)) + page, shift);
      return;
    case Qt::Key_Home:
      moveCursor(0, shift);
      return;
    case Qt::Key_End:
      moveCursor(rowCountNow() - 1, shift);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (cur >= 0 && cur < rowCountNow()) activate(int(cur));
      app_.requestFrame();
      return;
    default:
      break;
  }
  const QString text = e->text();
  // Shift is allowed, since it belongs to typing capitals; Ctrl, Alt and Meta combinations are
  // left for shortcuts.
  if (!text.isEmpty() && text.at(0).isPrint() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    typeToFind(text);
    return;
  }
  // Lets the key travel on to the parent widget.
  e->ignore();
}

void scanTable::contextMenuEvent(QContextMenuEvent* e) {
  const int row = rowAt(e->pos().y());
  if (row < 0 || row >= rowCountNow()) return;
  // A row inside the selection keeps it, so the menu acts on all of it; a row outside replaces it
  // first.
  if (!selection().contains(rowID(row))) (void)selectOnly(rowID(row));
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  rowMenu(app_, *menu);
  menu->popup(e->globalPos());
  app_.requestFrame();
}

void scanTable::startDrag() {
  // Entries of a saved scan are not on this disk.
  if (!app_.session.source.empty() || pressRow_ < 0 || pressRow_ >= rowCountNow()) return;
  const ID id = rowID(pressRow_);
  std::vector<ID> ids;
  // Dragging a selected row takes the whole selection along; an unselected one goes alone and
  // leaves the selection as it was.
  if (selection().contains(id)) {
    const auto s = selectedIDs();
    ids.assign(s.begin(), s.end());
  } else {
    ids = {id};
  }
  const std::vector<std::string> paths = app_.paths(app_.topLevel(ids));
  if (paths.empty()) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(fileListMime(paths));
  // exec returns once the drop is over, with the action the target carried out. After a move the
  // scan no longer matches the disk, hence the notice.
  if (drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction) == Qt::MoveAction) {
    app_.session.stale = "Items were moved by drag and drop. Rescan (F5) to refresh.";
    app_.notify("Moved items with the file manager. Rescan to update the results.");
  }
}

bool scanTable::viewportEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::ToolTip: {
      auto* help = static_cast<QHelpEvent*>(e);
      const std::string tip = tooltipAt(help->pos());
      if (tip.empty()) {
        QToolTip::hideText();
      } else {
        QToolTip::showText(help->globalPos(), qs(tip), viewport());
      }
      return true;
    }
    case QEvent::Leave:
      // Leaving brings no further mouse move, so a frame is requested to clear the hovered row.
      if (hoverRow_ >= 0) app_.requestFrame();
      break;
    default:
      break;
  }
  return QTableView::viewportEvent(e);
}

void scanTable::focusInEvent(QFocusEvent* e) {
  QTableView::focusInEvent(e);
  // frameEnd is what records focus, so a change needs a frame to be noticed; the same goes for
  // losing it.
  app_.requestFrame();
}

void scanTable::focusOutEvent(QFocusEvent* e) {
  QTableView::focusOutEvent(e);
  app_.requestFrame();
}

// --- Painting ---

namespace {

// Where the parts of an entry's cell go.
struct entryLayout {
  // A badge or warning that is not shown keeps its null rect, which painting and tooltips test
  // for.
  QRect icon, name, badge, warning;
};

entryLayout layoutEntry(const App& app, const QFontMetrics& fm, const QFont& small, const QRect& cell, int x, ID id,
                        float gap) {
  entryLayout l;
  const index::Snapshot& s = *app.session.snap;
  const int mid = cell.center().y();
  l.icon = QRect(x, mid - 8, 16, 16);
  x += 16 + int(gap);
  const QString name = qs(displayedName(s.displayName(id)));
  const int right = cell.right();
  int nameW = fm.horizontalAdvance(name) + 2;  // the advance rounds down; eliding must not start early
  const badge b = s.IsMetadata(id) ? badge{} : badgeOf(s, id);
  const int badgeW = b.text ? QFontMetrics(small).horizontalAdvance(b.text) : 0;
  const bool warn = (s.Nodes[id].Flags & index::FlagIncomplete) != 0;
  // Badge and warning keep their full width and the name gives way. With x 42, right edge 300, gap
  // 6, a badge of 50 and a warning, the tail is 56 + 18 = 74. A name of 250 shrinks to 184, the
  // badge starts at 232 and the warning at 288.
  const int tail = (b.text ? badgeW + int(gap) : 0) + (warn ? 12 + int(gap) : 0);
  nameW = std::max(0, std::min(nameW, right - x - tail));
  l.name = QRect(x, cell.top(), nameW, cell.height());
  x += nameW + int(gap);
  if (b.text) {
    l.badge = QRect(x, cell.top(), badgeW, cell.height());
    x += badgeW + int(gap);
  }
  if (warn) l.warning = QRect(x, mid - 6, 12, 12);
  return l;
}

}  // namespace

void scanTable::paintEntry(QPainter& p, const QRect& cell, int x, ID id, bool selected) {
  (void)selected;
  const index::Snapshot& s = *app_.session.snap;
  QFont small = font();
  // tooltipAt derives the small font in the same way; if the two differed, the badge's hit area
  // would no longer match its text. The max keeps the size valid when the font has no pixel size.
  small.setPixelSize(std::max(1, font().pixelSize() - 1));
  const entryLayout l = layoutEntry(app_, QFontMetrics(font()), small, cell, x, id, 1.5f * spacing());
  paintItemIcon(p, app_, id, l.icon.x(), l.icon.y(), grid_);
  const bool meta = s.IsMetadata(id);
  p.setPen(qcolor(meta ? grid_.TextMuted : grid_.Text));
  const QString name = qs(displayedName(s.displayName(id)));
  p.drawText(l.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(font()).elidedText(name, Qt::ElideRight, l.name.width()));
  if (!l.badge.isNull()) {
    // The badge's smaller font and muted pen must not leak into what is drawn next.
    p.save();
    p.setFont(small);
    p.setPen(qcolor(grid_.TextMuted));
    p.drawText(l.badge, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, badgeOf(s, id).text);
    p.restore();
  }
  if (!l.warning.isNull()) {
    const qreal dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1;
    p.drawPixmap(l.warning.topLeft(), iconPixmap("warning", qcolor(grid_.Warning), 12, dpr));
  }
}

std::string scanTable::tooltipAt(const QPoint& pos) {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid() || !app_.session.snap || index.row() >= rowCountNow()) return {};
  // Cells other than the name fall back to the widget's own tooltip when they have none
  // themselves.
  if (def(index.column()).id != ColumnName) {
    std::string tip = cellTip(index.row(), def(index.column()).id);
    return tip.empty() ? toolTip().toStdString() : tip;
  }
  const ID id = rowID(index.row());
  const QRect cell = visualRect(index);
  QFont small = font();
  small.setPixelSize(std::max(1, font().pixelSize() - 1));
  const int x = entryX(cell, index.row());
  const entryLayout l = layoutEntry(app_, QFontMetrics(font()), small, contentRect(cell), x, id, 1.5f * spacing());
  const index::Snapshot& s = *app_.session.snap;
  // The hit area is larger than the icon, 16 by 24 around 12 by 12, to make a small target easier
  // to hit.
  if (!l.warning.isNull() && l.warning.adjusted(-2, -6, 2, 6).contains(pos)) return kIncompleteTip;
  if (!l.badge.isNull() && l.badge.contains(pos)) return badgeOf(s, id).tip;
  if (s.IsMetadata(id) && l.name.contains(pos)) return kMetadataTip;
  return {};
}

void scanDelegate::paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const {
  table_.paintCell(*p, opt, index);
}

}  // namespace ostrel::desktop
