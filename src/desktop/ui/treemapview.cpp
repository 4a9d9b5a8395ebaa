/*
 * Paints the treemap and turns mouse and keyboard input into selection, navigation and menus. The
 * handlers mostly store what happened and request a frame; frame then consumes it, brings the
 * model up to date, finds the hovered and outlined cells and calls update if the view would
 * change. paint keeps the plain cells in cache_ and draws the hovered cell, the outline and the
 * hover card over that picture, so a pointer move does not redraw the other tiles. in_ carries
 * what the drawing functions need from frame to paint, so frame has to run first.
 */
#include "desktop/ui/treemapview.h"

#include <algorithm>
#include <cmath>

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "base/unicode.h"
#include "desktop/format.h"
#include "desktop/menutext.h"
#include "desktop/ui/app.h"
#include "desktop/ui/mapmatch.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"
#include "platform/filetypes.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;
using index::Snapshot;
using treemap::Cell;

namespace {

constexpr std::string_view kMenuItems[] = {"-",
                                           "item.open",
                                           "item.explorer",
                                           "-",
                                           "edit.copy",
                                           "edit.copyPath",
                                           "-",
                                           "item.searchHere",
                                           "item.scanHere",
                                           "nav.up",
                                           "-",
                                           "edit.delete",
                                           "item.basketAdd",
                                           "item.basketRemove",
                                           "-",
                                           "item.properties"};
constexpr std::string_view kMoreItems[] = {"edit.copyName", "edit.copySize", "-",          "item.details",
                                           "item.refresh",  "item.scanWindow", "-",        "item.skip"};

// A font of the given size in device-independent pixels, which may be fractional.
QFont sized(QFont f, qreal px, const QPaintDevice* d, int weight = -1) {
  const qreal dpi = d != nullptr && d->logicalDpiY() > 0 ? d->logicalDpiY() : 96;
  // A point is 1/72 inch, so 12 pixels at 96 dpi become 9 points. Going through points keeps
  // fractions such as 12.5, which setPixelSize cannot take.
  f.setPointSizeF(px * 72.0 / dpi);
  if (weight > 0) f.setWeight(QFont::Weight(weight));
  return f;
}

QColor qc(Color c) { return qcolor(c); }

// A CSS-style 135 degree gradient: top-left to bottom-right across the box.
QLinearGradient gradient135(const QRectF& r, Color from, Color to) {
  const QPointF c = r.center();
  // The CSS gradient line is (w + h) / sqrt(2) long, which puts its ends (w + h) / 4 from the
  // centre on each axis. A box of 100 by 60 runs from 40 left of and above the centre to 40 right
  // of and below it, and its top-left and bottom-right corners get the exact end colours.
  const qreal d = (r.width() + r.height()) / 4;
  QLinearGradient g(c - QPointF(d, d), c + QPointF(d, d));
  g.setColorAt(0, qc(from));
  g.setColorAt(1, qc(to));
  return g;
}

// Shared by paintCells and paintHovered, so that a hovered cell lands on the same pixels as in the
// cached picture. It holds references and must not outlive the painter or the mapPaint.
struct cellPainter {
  QPainter& p;
  const mapPaint& in;
  QColor outline;
  qreal ascent;

  cellPainter(QPainter& painter, const mapPaint& paint) : p(painter), in(paint) {
    outline = in.t.dark ? QColor(0, 0, 0, 89) : QColor(255, 255, 255, 179);
    QFont f = p.font();
    f.setPixelSize(11);
    ascent = QFontMetricsF(f, p.device()).ascent();
  }

  bool faded(size_t i) const {
    const cellStyle& st = in.m->styles[i];
    // With an extension chosen and matches marked, a tile has to pass both tests to keep its
    // colour. A null lit fades nothing by itself.
    if (!in.chosenExt.empty() && st.ext != in.chosenExt) return true;
    return in.lit != nullptr && i < in.lit->size() && !(*in.lit)[i];
  }

  void groupHeader(const Cell& c, const QString& name, Color text) {
    if (c.Header < 14 || c.Rect.W <= 40) return;
    p.save();
    p.setClipRect(QRectF(c.Rect.X + 3, c.Rect.Y, c.Rect.W - 6, c.Header));
    label(p, name, in.t.dark, c.Rect.X + 4, c.Rect.Y + 1 + ascent, text);
    p.restore();
  }

  void tile(const Cell& c, const cellStyle& st, const tileColors& tc) {
    const QRect r = pixelRect(c.Rect);
    p.fillRect(r, QBrush(gradient135(r, tc.lightEnd, tc.darkEnd)));
    // An outline on a tile of 2 pixels or less would cover all of its colour.
    if (c.Rect.W > 2 && c.Rect.H > 2) {
      p.setPen(QPen(outline, 1));
      p.setBrush(Qt::NoBrush);
      // With a 1 pixel pen drawRect reaches one pixel past the right and bottom of the rectangle,
      // hence the shrink.
      p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    if (c.Rect.W > 48 && c.Rect.H > 16) {
      p.save();
      p.setClipRect(QRectF(c.Rect.X + 2, c.Rect.Y, c.Rect.W - 4, c.Rect.H));
      label(p, st.name, in.t.dark, c.Rect.X + 4, c.Rect.Y + 2 + ascent, tc.text);
      if (c.Rect.H > 32) label(p, st.size, in.t.dark, c.Rect.X + 4, c.Rect.Y + 16 + ascent, tc.text);
      p.restore();
    }
  }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) out.push_back(text.substr(from, at - from));
  out.push_back(text.substr(from));
  return out;
}

qreal widthOf(const QFontMetricsF& fm, const std::string& s) { return fm.horizontalAdvance(qs(s)); }

}  // namespace

QRect pixelRect(const treemap::Rect& r) {
  // Both edges are rounded rather than the width, so cells that share an edge meet without a gap.
  // X 10.4 with W 5.3 spans 10 to 16, and its neighbour at 15.7 starts at 16; rounding the width
  // to 5 would leave pixel 15 bare. A sliver still gets one pixel.
  const int x0 = int(std::lround(r.X)), y0 = int(std::lround(r.Y));
  const int x1 = int(std::lround(r.X + r.W)), y1 = int(std::lround(r.Y + r.H));
  return QRect(x0, y0, std::max(x1 - x0, 1), std::max(y1 - y0, 1));
}

tileColors tileColorsOf(const cellStyle& st, bool faded, bool hovered, Color grid, bool dark) {
  tileColors tc{st.color, st.lightEnd, st.darkEnd, st.text};
  // The gradient ends and the label colour follow from the base colour and are redone together,
  // with the same factors as in ensureStyles, so that the label suits the new colour.
  auto derive = [&](Color c) {
    tc.color = c;
    tc.lightEnd = mix(c, kWhite, 0.1f);
    tc.darkEnd = mix(c, kBlack, 0.18f);
    tc.text = labelOn(dark, tc.lightEnd);
  };
  if (faded) derive(mix(st.color, grid, 0.75f));
  if (hovered) derive(mix(tc.color, kWhite, 0.18f));
  return tc;
}

void paintCells(QPainter& p, const mapPaint& in, QSize) {
  const treemapModel& m = *in.m;
  if (m.cells.empty()) {
    QFont f = sized(p.font(), 12, p.device());
    p.setFont(f);
    p.setPen(qc(in.t.TextMuted));
    const std::string text = m.busy ? "Building treemap…"
                                    : "Nothing to show: this folder has no data for the " +
                                          std::string(in.metric == sizeMetric::allocated ? "allocated" : "logical") +
                                          " size metric.";
    p.drawText(QPointF(8, 6 + QFontMetricsF(f, p.device()).ascent()), qs(text));
    return;
  }
  p.setRenderHint(QPainter::Antialiasing, false);
  cellPainter cp(p, in);
  const bool dark = in.t.dark;
  // The list is in pre-order: a group's frame is filled before the cells inside it, which then
  // cover its middle.
  for (size_t i = 0; i < m.cells.size() && i < m.styles.size(); ++i) {
    const Cell& c = m.cells[i];
    if (c.Rect.W < 1 || c.Rect.H < 1) continue;
    const cellStyle& st = m.styles[i];
    if (c.Group) {
      p.fillRect(pixelRect(c.Rect), qc(st.color));
      cp.groupHeader(c, st.name, st.text);
    } else {
      cp.tile(c, st, tileColorsOf(st, cp.faded(i), false, in.grid, dark));
    }
  }
}

void paintHovered(QPainter& p, const mapPaint& in, int cell, const QImage& picture) {
  const treemapModel& m = *in.m;
  if (cell < 0 || size_t(cell) >= m.cells.size() || size_t(cell) >= m.styles.size()) return;
  const Cell& c = m.cells[size_t(cell)];
  const cellStyle& st = m.styles[size_t(cell)];
  const bool dark = in.t.dark;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  cellPainter cp(p, in);
  if (c.Rect.W >= 1 && c.Rect.H >= 1) {
    if (c.Group) {
      const Color lit = mix(st.color, kWhite, 0.15f);
      // This fill wipes out the cells inside the group as well; they are copied back from the
      // cached picture below.
      p.fillRect(pixelRect(c.Rect), qc(lit));
      // The cells inside stay as the picture has them.
      const treemap::Rect inner{c.Rect.X + treemap::sideInset, c.Rect.Y + c.Header,
                                c.Rect.W - 2 * treemap::sideInset, c.Rect.H - c.Header - treemap::sideInset};
      if (inner.W >= 1 && inner.H >= 1 && !picture.isNull()) {
        const QRect r = pixelRect(inner);
        const qreal dpr = picture.devicePixelRatio();
        // The source rectangle counts the picture's device pixels and the target logical ones: at
        // a ratio of 1.5, x 10 is read from 15.
        p.drawImage(QRectF(r), picture, QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr));
      }
      cp.groupHeader(c, st.name, labelOn(dark, lit));
    } else {
      cp.tile(c, st, tileColorsOf(st, cp.faded(size_t(cell)), true, in.grid, dark));
    }
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(qc(in.t.Focus), 2));
  p.setBrush(Qt::NoBrush);
  // Half of the 2 pixel pen falls on either side of the line, so an inset of 1 keeps the ring
  // inside the cell.
  p.drawRect(QRectF(c.Rect.X + 1, c.Rect.Y + 1, std::max(c.Rect.W - 2, 1.0f), std::max(c.Rect.H - 2, 1.0f)));
  p.restore();
}

void paintOutline(QPainter& p, const treemap::Rect& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);
  const QRectF box(r.X, r.Y, r.W, r.H);
  // The white line on top of the wider black one leaves 0.75 of black on either side, so the
  // outline shows on light and dark tiles alike.
  p.setPen(QPen(Qt::black, 3));
  p.drawRect(box);
  p.setPen(QPen(Qt::white, 1.5));
  p.drawRect(box);
  p.restore();
}

// --- The hover card ---

QSizeF cardSize(const tipInfo& tip, const QFont& font, const QPaintDevice* device, qreal paneWidth) {
  const QFontMetricsF title(sized(font, 12.5, device, 600), const_cast<QPaintDevice*>(device));
  const QFontMetricsF small(sized(font, 11.5, device), const_cast<QPaintDevice*>(device));
  const QFontMetricsF hintF(sized(font, 11, device), const_cast<QPaintDevice*>(device));
  qreal content = std::max<qreal>(widthOf(title, tip.title), 200);
  content = std::max(content, widthOf(small, tip.kind) + widthOf(small, tip.aside) + 12);
  for (const auto& [label, value] : tip.rows) content = std::max(content, std::min<qreal>(60 + widthOf(small, value), 220));
  const std::vector<std::string> hint = lines(tip.hint);
  for (const std::string& l : hint) content = std::max(content, widthOf(hintF, l));
  // Padding of 10 on each side, then a cap between 180 and 300: a pane of 400 allows 300, one of
  // 250 allows 242, one of 100 still 180.
  const qreal w = std::min(content + 20, std::min<qreal>(std::max<qreal>(paneWidth - 8, 180), 300));
  // These heights mirror the steps of y in paintCard and must change with them: 10 above, 17 for
  // the title, 15 for the kind and 10 below make 52. Three rows and two hint lines give 52 + 51 +
  // 9 + 28 + 8 = 148.
  qreal h = 52 + 17.0 * qreal(tip.rows.size()) + (tip.rows.empty() ? 0 : 9);
  if (!hint.empty()) h += 14.0 * qreal(hint.size()) + 8;
  return {w, h};
}

QPointF cardPosition(QSizeF card, QPointF pointer, QSizeF pane) {
  qreal left = pointer.x() + 16;
  // Past the right edge the card flips to the other side of the pointer: in a pane 400 wide, a
  // card of 200 with the pointer at 250 would end at 466, so it starts at 38. In a small pane the
  // final clamp to 4 wins over the distance to the pointer.
  if (left + card.width() > pane.width() - 4) left = pointer.x() - card.width() - 12;
  qreal top = pointer.y() + 18;
  if (top + card.height() > pane.height() - 4) top = pointer.y() - card.height() - 10;
  return {std::max<qreal>(left, 4), std::max<qreal>(top, 4)};
}

void paintCard(QPainter& p, const tipInfo& tip, QPointF pointer, QSizeF pane, const theme& t) {
  const QPaintDevice* dev = p.device();
  const QSizeF size = cardSize(tip, p.font(), dev, pane.width());
  const QPointF at = cardPosition(size, pointer, pane);
  const QRectF card(at, size);
  const bool dark = t.dark;
  const QColor border = dark ? QColor(0x45, 0x45, 0x45) : QColor(0xC8, 0xC8, 0xC8);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  // A soft shadow: rings that fade out over the blur's reach.
  for (int i = 8; i >= 1; i -= 2) {
    QPainterPath ring;
    ring.addRoundedRect(card.translated(0, 2).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 4 + i / 2.0, 4 + i / 2.0);
    p.fillPath(ring, QColor(0, 0, 0, 0x40 / 4));
  }
  QPainterPath body;
  body.addRoundedRect(card, 4, 4);
  p.fillPath(body, dark ? QColor(0x26, 0x26, 0x26) : QColor(0xFF, 0xFF, 0xFF));
  p.setPen(QPen(border, 1));
  p.drawPath(body);
  p.setClipPath(body);

  const QFont titleF = sized(p.font(), 12.5, dev, 600);
  const QFont smallF = sized(p.font(), 11.5, dev);
  const QFont hintF = sized(p.font(), 11, dev);
  const QFontMetricsF titleM(titleF, const_cast<QPaintDevice*>(dev)), smallM(smallF, const_cast<QPaintDevice*>(dev));
  const qreal lx = at.x() + 10, w = size.width() - 20;
  qreal y = at.y() + 10;
  auto fit = [](const QFontMetricsF& fm, const std::string& s, qreal max) {
    return qs(fitMiddleText(s, [&fm](std::string_view v) { return fm.horizontalAdvance(qs(v)); }, max));
  };
  auto text = [&](const QRectF& clip, const QFont& f, Color c, const QString& s, Qt::Alignment align) {
    p.save();
    // Intersecting keeps the rounded card as the outer clip; replacing it would let text reach
    // past the corners.
    p.setClipRect(clip, Qt::IntersectClip);
    p.setFont(f);
    p.setPen(qc(c));
    p.drawText(clip, align | Qt::AlignTop | Qt::TextSingleLine, s);
    p.restore();
  };
  text(QRectF(lx, y - 2, w, 20), titleF, t.Text, fit(titleM, tip.title, w), Qt::AlignLeft);
  // drawText puts the top of the line where the clip starts; the title sits 1 below it.
  y += 17;
  const qreal asideW = widthOf(smallM, tip.aside);
  text(QRectF(lx, y, std::max<qreal>(w - asideW - 12, 0), 16), smallF, t.TextMuted, qs(tip.kind), Qt::AlignLeft);
  text(QRectF(lx, y, w, 16), smallF, t.TextMuted, qs(tip.aside), Qt::AlignRight);
  y += 15;
  if (!tip.rows.empty()) {
    p.fillRect(QRectF(lx, y + 3, w, 1), border);
    y += 9;
  }
  for (const auto& [label, value] : tip.rows) {
    text(QRectF(lx, y, 60, 17), smallF, t.TextMuted, qs(label), Qt::AlignLeft);
    text(QRectF(lx + 60, y, std::max<qreal>(w - 60, 0), 17), smallF, t.Text, fit(smallM, value, w - 60), Qt::AlignLeft);
    y += 17;
  }
  if (!tip.hint.empty()) {
    y += 8;
    for (const std::string& l : lines(tip.hint)) {
      text(QRectF(lx, y, w, 14), hintF, t.TextMuted, qs(l), Qt::AlignLeft);
      y += 14;
    }
  }
  p.restore();
}

tipInfo hoverInfo(const App& app, const Snapshot& s, int cell) {
  const treemapModel& m = app.tm;
  const Cell& c = m.cells[size_t(cell)];
  tipInfo tip;
  const std::string folderName = displayedName(s.valid(c.ID) ? s.displayName(c.ID) : std::string_view());
  // Smaller items keep the cell's bytes; a real entry switches to its node's own figure for the
  // chosen metric below.
  uint64_t share = c.Bytes;
  const std::string mostly = displayedName(m.dominantOf({c.ID, c.Other}));
  if (c.Other || !s.valid(c.ID)) {
    tip.title = "Smaller items";
    tip.kind = "Grouped in " + folderName;
    tip.rows.emplace_back("Size", size(app.settings, c.Bytes));
    if (!mostly.empty()) tip.rows.emplace_back("Mostly", mostly);
    tip.hint = "Too small to draw one by one.\nDouble-click to open the folder.";
  } else {
    const index::Node& n = s.Nodes[c.ID];
    tip.title = folderName;
    share = metricAllocated(app.settings) ? n.Allocated : n.Size;
    const std::string sizeText = size(app.settings, n.Size);
    tip.rows.emplace_back("Size", sizeText);
    // Compared as shown text, so a difference that disappears in rounding adds no second row.
    if (const std::string onDisk = size(app.settings, n.Allocated); onDisk != sizeText) tip.rows.emplace_back("On disk", onDisk);
    if (n.IsDir()) {
      tip.kind = "Folder";
      tip.rows.emplace_back("Contains", plural(n.Files, "file", "files") + ", " + plural(n.Dirs, "folder", "folders"));
      if (!mostly.empty()) tip.rows.emplace_back("Mostly", mostly);
    } else {
      tip.kind = "File";
      if (const std::string ext = m.cellExt(s, c); !ext.empty()) {
        if (std::string name = platform::FileTypeName(ext); !name.empty()) tip.kind = displayedName(name);
        tip.rows.emplace_back("Type", displayedName(ext));
      }
    }
    if (const std::string when = dateText(n.Modified); !when.empty()) tip.rows.emplace_back("Modified", when);
    if (s.IsMetadata(c.ID)) tip.hint = "NTFS metadata: reserved by the\nfilesystem, not reclaimable.";
  }
  // The shown snapshot names the root when it holds it; with the unfiltered scan on the map it may
  // not, and then s names it.
  const std::string rootName = displayedName(
      app.session.snap && app.session.snap->valid(m.root) ? app.shortName(m.root) : std::string(s.displayName(m.root)));
  tip.aside = percentText(percent(double(share), double(m.total))) + " of " + rootName;
  return tip;
}

// --- The context menu ---

void treemapMenu(App& app, QMenu& menu, tileKey target) {
  const treemapModel& m = app.tm;
  if (!m.forSnap || !m.forSnap->valid(target.id)) return;
  const Snapshot& s = *m.forSnap;
  const ID id = target.id;
  std::string name = id == 0 ? s.Root : std::string(s.NameView(id));
  if (target.other) name = "Smaller items in " + name;
  QAction* title = menu.addAction(qs(menuText(truncateMiddle(name, 60, 29))));
  title->setEnabled(false);
  menu.addSeparator();
  // The map can show the unfiltered scan while the session's shown snapshot is filtered, so an
  // entry on the map may be missing there. It then gets its name and this note but no commands.
  if (!app.session.snap || !app.session.snap->Reachable(id)) {
    menu.addAction("Hidden by the Show/Hide filter")->setEnabled(false);
    return;
  }
  const bool already = app.settings.View == viewMode::tree && app.current() == id && app.selected().size() == 1;
  if (!already) {
    app.tm.highlight = id;
    app.reveal(id);
  }
  if (s.Nodes[id].IsDir() && id != app.browse.location) {
    App* self = &app;
    QObject::connect(menu.addAction("Go Into Folder"), &QAction::triggered, &menu,
                     [self, id] { self->post([self, id] { self->navigateTo(id, true); }); });
  }
  contextItems(app, menu, kMenuItems);
  moreItems(app, menu, kMoreItems);
}

// --- The widget ---

treemapWidget::treemapWidget(App& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName("treemap");
  setAccessibleName("Treemap");
  // Without tracking, Qt reports moves just while a button is held, and hovering would not work.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Qt then leaves out the background, so paint has to fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumHeight(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void treemapWidget::frame(const desktop::frame& f) {
  treemapModel& m = app_.tm;
  m.ensure();
  in_.m = &m;
  in_.t = f.t;
  in_.grid = f.pal.grid;
  in_.metric = app_.settings.Metric;
  in_.lit = nullptr;
  in_.chosenExt.clear();
  // Taken out whether or not they can be used: a click during a build or under a modal is dropped
  // and not replayed on the next cells.
  const auto clickAt = std::exchange(click_, std::nullopt);
  const auto doubleAt = std::exchange(doubleClick_, std::nullopt);
  const bool up = std::exchange(up_, false);
  if (up) app_.up();
  hovered_ = -1;
  outlined_ = -1;
  if (!m.forSnap) {
    update();
    return;
  }
  if (width() <= 0) {
    app_.requestFrame();
    return;
  }
  m.layout(float(width()), float(height()));
  const Snapshot& s = *m.forSnap;
  // While a job runs, the cells still belong to the previous hierarchy, so pointing at them is
  // ignored.
  const bool canPoint = !app_.underModal && !m.busy;
  if (pointer_ && underMouse() && canPoint) hovered_ = m.hit(float(pointer_->x()), float(pointer_->y()));
  if (hovered_ >= 0) {
    app_.browse.hover = m.cells[size_t(hovered_)].ID;
    app_.browse.hoverOther = m.cells[size_t(hovered_)].Other;
  }
  if (clickAt && canPoint) {
    if (const int c = m.hit(float(clickAt->x()), float(clickAt->y())); c >= 0) {
      m.highlight = m.cells[size_t(c)].ID;
      app_.reveal(m.highlight);
    }
  }
  if (doubleAt && canPoint) {
    if (const int c = m.hit(float(doubleAt->x()), float(doubleAt->y())); c >= 0) {
      const ID id = m.cells[size_t(c)].ID;
      // A Smaller items tile carries its folder's ID, so a double-click on it opens that folder.
      if (s.valid(id) && s.Nodes[id].IsDir()) app_.navigateTo(id, true);
    }
  }
  // The selection decides the outline; the highlight stands in for it.
  ID from = app_.settings.View == viewMode::ext ? NoID : app_.current();
  if (from == NoID) from = m.highlight;
  // Climbs from the entry to the nearest ancestor that has a cell, so an entry too small to be
  // drawn outlines its folder. The walk stops at the root, which gets no outline.
  for (int k = 0; k < index::maxParentWalk && from != NoID && from != m.root && s.valid(from); ++k) {
    if (auto it = m.cellOf.find(from); it != m.cellOf.end()) {
      outlined_ = it->second;
      break;
    }
    from = s.Nodes[from].Parent;
  }
  if (app_.settings.View == viewMode::ext) in_.chosenExt = m.chosenExt;
  in_.lit = treemapMatches(app_, s, m);
  m.ensureStyles(s, f.t.dark);
  // The style key includes styleGen, which layout raises, so a cell number that now means another
  // tile also gets a new card.
  if (hovered_ >= 0 && (m.tipSnap.lock() != m.forSnap || m.tipCell != hovered_ || !m.styleFor || m.tipFor != *m.styleFor)) {
    m.tip = hoverInfo(app_, s, hovered_);
    m.tipCell = hovered_;
    m.tipFor = *m.styleFor;
    m.tipSnap = m.forSnap;
  }
  // The pointer counts just while a cell is hovered, because the card follows it; other moves
  // cause no repaint. keyNow reads in_ and styleFor, so the comparison has to come after both are
  // set.
  const auto shown = std::make_tuple(hovered_, outlined_, hovered_ >= 0 && pointer_ ? *pointer_ : QPointF(),
                                     m.busy, m.cells.empty(), m.layoutGen);
  if (shown_ != shown || cached_ != keyNow()) update();
  shown_ = shown;
}

// Holds what the cached picture depends on. Anything new that paintCells reads must be added here,
// or cache_ goes stale.
treemapWidget::cacheKey treemapWidget::keyNow() const {
  const treemapModel& m = app_.tm;
  cacheKey k;
  k.layout = m.layoutGen;
  if (m.styleFor) k.style = *m.styleFor;
  k.size = size();
  k.dpr = devicePixelRatioF();
  k.ext = in_.chosenExt;
  k.matched = in_.lit != nullptr;
  k.litLayout = m.matches.litLayout;
  k.litVersion = m.matches.litVersion;
  k.grid = in_.grid;
  k.empty = m.cells.empty() ? (m.busy ? 1 : 2) : 0;
  return k;
}

bool treemapWidget::refreshCache() {
  const cacheKey k = keyNow();
  if (cached_ == k && !cache_.isNull()) return false;
  const qreal dpr = devicePixelRatioF();
  // Rounded up so that the picture covers the last partial pixel: a width of 101 at a ratio of 1.5
  // needs 152.
  const QSize px(std::max(1, int(std::ceil(width() * dpr))), std::max(1, int(std::ceil(height() * dpr))));
  if (cache_.size() != px) cache_ = QImage(px, QImage::Format_RGB32);
  cache_.setDevicePixelRatio(dpr);
  cache_.fill(qc(in_.grid));
  {
    QPainter p(&cache_);
    p.setFont(font());
    paintCells(p, in_, size());
  }
  cached_ = k;
  return true;
}

void treemapWidget::paint(QPainter& p) {
  p.fillRect(rect(), qc(in_.grid));
  const treemapModel& m = app_.tm;
  if (in_.m == nullptr || !m.forSnap) return;
  // Cells of a new hierarchy or size not laid out yet: the previous picture stays.
  const bool current = m.w == float(width()) && m.h == float(height()) && m.styles.size() == m.cells.size() &&
                       (!m.cells.empty() || m.branches.empty()) &&
                       (in_.lit == nullptr || in_.lit->size() == m.cells.size());
  if (!current) {
    if (!cache_.isNull()) p.drawImage(QPointF(0, 0), cache_);
    app_.requestFrame();
    return;
  }
  refreshCache();
  p.drawImage(QPointF(0, 0), cache_);
  if (m.cells.empty()) return;
  if (hovered_ >= 0) paintHovered(p, in_, hovered_, cache_);
  if (outlined_ >= 0 && size_t(outlined_) < m.cells.size()) paintOutline(p, m.cells[size_t(outlined_)].Rect);
  if (hovered_ >= 0 && m.tip && pointer_) paintCard(p, *m.tip, *pointer_, QSizeF(size()), in_.t);
}

QImage treemapWidget::picture() {
  const qreal dpr = devicePixelRatioF();
  QImage img(QSize(std::max(1, int(width() * dpr)), std::max(1, int(height() * dpr))), QImage::Format_RGB32);
  img.setDevicePixelRatio(dpr);
  QPainter p(&img);
  p.setFont(font());
  paint(p);
  return img;
}

void treemapWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p);
}

void treemapWidget::mouseMoveEvent(QMouseEvent* e) {
  pointer_ = e->position();
  app_.requestFrame();
}

void treemapWidget::leaveEvent(QEvent*) {
  pointer_.reset();
  app_.requestFrame();
}

void treemapWidget::mousePressEvent(QMouseEvent* e) {
  pointer_ = e->position();
  if (e->button() == Qt::RightButton) {
    treemapModel& m = app_.tm;
    // Cleared first, so a press beside the cells or during a build leaves no old target for the
    // context menu.
    m.menuSet = false;
    if (!m.busy) {
      if (const int c = m.hit(float(e->position().x()), float(e->position().y())); c >= 0) {
        m.menu = m.keyOf(c);
        m.menuSet = true;
      }
    }
  }
  QWidget::mousePressEvent(e);
}

void treemapWidget::mouseReleaseEvent(QMouseEvent* e) {
  // Qt sends a release before and after the double-click event, so click_ is set for double-clicks
  // too; frame handles the click first, then the navigation.
  if (e->button() == Qt::LeftButton) click_ = e->position();
  app_.requestFrame();
}

void treemapWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) doubleClick_ = e->position();
  app_.requestFrame();
}

void treemapWidget::contextMenuEvent(QContextMenuEvent* e) {
  treemapModel& m = app_.tm;
  if (!m.menuSet) return;
  auto* menu = new QMenu(this);
  // popup returns at once, so the menu frees itself on closing. One that is empty never opens and
  // is deleted by hand.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  treemapMenu(app_, *menu, m.menu);
  if (menu->isEmpty()) {
    delete menu;
    return;
  }
  menu->popup(e->globalPos());
  app_.requestFrame();
}

void treemapWidget::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Backspace && e->modifiers() == Qt::NoModifier) {
    up_ = true;
    app_.requestFrame();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void treemapWidget::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The new layout is made in frame; until then paint shows the old picture.
  app_.requestFrame();
}

}  // namespace ostrel::desktop
