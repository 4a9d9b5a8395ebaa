#pragma once
// The treemap pane: one widget painted from the model's cells. The picture of
// the cells is kept as an image per layout, size, styles and fading; the hover
// outline, the selection outline and the hover card are drawn over it.

#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QWidget>

#include "desktop/contrast.h"
#include "desktop/prefs.h"
#include "desktop/ui/treemap.h"

class QMenu;

namespace ostrel::desktop {

struct App;
struct frame;

// What the cached picture is painted from.
struct mapPaint {
  const treemapModel* m = nullptr;
  theme t;
  Color grid;
  const std::vector<bool>* lit = nullptr;  // null: no match fading
  std::string chosenExt;                   // "": no extension fading
  sizeMetric metric = sizeMetric::logical;  // for the empty text
};

struct tileColors {
  Color color, lightEnd, darkEnd, text;
};
// A tile's colours as painted, faded and hovered by the rules.
tileColors tileColorsOf(const cellStyle& st, bool faded, bool hovered, Color grid, bool dark);
// The pixel rectangle of a cell: edges rounded, so neighbours meet exactly.
QRect pixelRect(const treemap::Rect& r);

// Every cell, or the pane's message when there are none.
void paintCells(QPainter& p, const mapPaint& in, QSize pane);
// The hovered cell over a picture of the cells: lightened, then its focus frame.
void paintHovered(QPainter& p, const mapPaint& in, int cell, const QImage& picture);
// The selection's cell: 3 pixels of black under 1.5 of white.
void paintOutline(QPainter& p, const treemap::Rect& r);

// The hover card's size for a pane of width paneWidth, and where it goes.
QSizeF cardSize(const tipInfo& tip, const QFont& font, const QPaintDevice* device, qreal paneWidth);
QPointF cardPosition(QSizeF card, QPointF pointer, QSizeF pane);
void paintCard(QPainter& p, const tipInfo& tip, QPointF pointer, QSizeF pane, const theme& t);

tipInfo hoverInfo(const App& app, const index::Snapshot& s, int cell);

// The pane's context menu for a tile.
void treemapMenu(App& app, QMenu& menu, tileKey target);

class treemapWidget : public QWidget {
 public:
  treemapWidget(App& app, QWidget* parent);
  // One frame: the model brought up to date, the input taken, the picture asked for.
  void frame(const desktop::frame& f);
  int hovered() const { return hovered_; }
  int outlined() const { return outlined_; }
  // The pane as painted now (tests).
  QImage picture();
  // What a paint event paints: the cached picture and what lies over it.
  void paint(QPainter& p);
  // Paints the cached picture afresh when its key changed; true when it did.
  bool refreshCache();
  const QImage& cache() const { return cache_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  struct cacheKey {
    uint64_t layout = 0;
    styleKey style;
    QSize size;
    qreal dpr = 1;
    std::string ext;
    bool matched = false;
    uint64_t litLayout = 0, litVersion = 0;
    Color grid;
    int empty = 0;  // no cells: 1 while building, 2 when there is nothing to show
    friend bool operator==(const cacheKey&, const cacheKey&) = default;
  };
  cacheKey keyNow() const;

  App& app_;
  mapPaint in_;
  std::optional<QPointF> pointer_;
  std::optional<QPointF> click_, doubleClick_;
  bool up_ = false;
  int hovered_ = -1, outlined_ = -1;
  QImage cache_;
  std::optional<cacheKey> cached_;
  std::optional<std::tuple<int, int, QPointF, bool, bool, uint64_t>> shown_;
};

}  // namespace ostrel::desktop
