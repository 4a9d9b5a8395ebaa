/*
 * Checks what the treemap's widget paints and how it answers the mouse, the keyboard and the menu.
 * The first tests call the painting and hover card functions directly with chosen values. The
 * others open a window, show a small scan, wait until the file list, the marks of the matches and
 * the map are all done, and then compare pixels of the widget's picture or the state of the App.
 * That wait comes after each change whose finished result a test looks at, because hierarchy and
 * matches arrive from tasks. The last tests check which tiles count as matches.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "base/unicode.h"
#include "desktop/format.h"
#include "desktop/ui/mapmatch.h"
#include "desktop/ui/models.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/treemapview.h"
#include "treemap_support.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using index::NoID;
using index::Snapshot;
using testsupport::sizedScan;
using testsupport::sizedTree;
using testsupport::Window;
using treemap::Cell;

// --- Painting one cell ---

// A model holding one tile of w x h at (10, 10), and its picture.
QImage oneTile(float w, float h, const QString& name, const QString& size) {
  // Drawing text on an image needs a running Qt GUI application for its fonts.
  testsupport::qtApp();
  treemapModel m;
  Cell c;
  c.ID = 1;
  c.Rect = {10, 10, w, h};
  // Cells and styles go by the same index, so the one cell needs exactly one style.
  m.cells = {c};
  cellStyle st;
  st.color = rgb(0x3366AA);
  st.lightEnd = mix(st.color, kWhite, 0.1f);
  st.darkEnd = mix(st.color, kBlack, 0.18f);
  st.text = kWhite;
  st.name = name;
  st.size = size;
  m.styles = {st};
  mapPaint in;
  in.m = &m;
  in.t = baseTheme(false, false);
  in.grid = rgb(0xEEEEEE);
  // The largest tile used, 100 x 60 at (10, 10), ends at (110, 70) and so fits in the picture with
  // a margin.
  QImage img(120, 80, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  paintCells(p, in, img.size());
  return img;
}

TEST(TreemapPaint, LabelThresholds) {
  struct tc {
    float w, h;
    bool name, size;
  };
  // The cases sit on both sides of each limit. A name needs a width above 48 and a height above
  // 16; the size also needs a height above 32. So 49 x 32 shows the name alone and 49 x 33 shows
  // both.
  const tc cases[] = {{48, 40, false, false}, {49, 16, false, false}, {49, 17, true, false},
                      {49, 32, true, false},  {49, 33, true, true},   {100, 60, true, true}};
  for (const tc& c : cases) {
    // The same tile without any text is the reference. Name and size are drawn in separate
    // pictures, so that a difference tells which of the two appeared.
    const QImage bare = oneTile(c.w, c.h, "", "");
    EXPECT_EQ(oneTile(c.w, c.h, "Mmmm", "") != bare, c.name) << c.w << " x " << c.h;
    EXPECT_EQ(oneTile(c.w, c.h, "", "Mmmm") != bare, c.size) << c.w << " x " << c.h;
  }
}

TEST(TreemapPaint, FadingAndHoverColours) {
  cellStyle st;
  st.color = rgb(0x3366AA);
  st.lightEnd = mix(st.color, kWhite, 0.1f);
  st.darkEnd = mix(st.color, kBlack, 0.18f);
  st.text = kWhite;
  const Color grid = rgb(0xF0F0F0);
  const tileColors plain = tileColorsOf(st, false, false, grid, false);
  EXPECT_EQ(plain.lightEnd, st.lightEnd);
  // Fading moves the colour 75 % towards the grid's. The ends of the gradient and the label are
  // then worked out again from the faded colour; keeping the old label could leave it unreadable
  // on the paler tile.
  const tileColors faded = tileColorsOf(st, true, false, grid, false);
  EXPECT_EQ(faded.color, mix(st.color, grid, 0.75f));
  EXPECT_EQ(faded.darkEnd, mix(faded.color, kBlack, 0.18f));
  EXPECT_EQ(faded.text, labelOn(false, faded.lightEnd));
  const tileColors both = tileColorsOf(st, true, true, grid, false);
  // Hovering adds its 18 % white on top of the faded colour, so a faded tile stays faded under the
  // pointer.
  EXPECT_EQ(both.color, mix(faded.color, kWhite, 0.18f));
}

// --- The hover card ---

TEST(TreemapCard, PlacementFlipsAtTheEdgesAndStaysInside) {
  struct tc {
    QPointF pointer;
    QSizeF pane;
    QPointF at;
  };
  const QSizeF card(220, 100);
  // The card goes 16 right of and 18 below the pointer: 100 + 16 = 116 and 100 + 18 = 118. At x =
  // 500 it would end at 736, beyond 600, so it moves left to 500 - 12 - 220 = 268. At y = 350 it
  // would end at 468, beyond 400, so it moves up to 350 - 10 - 100 = 240. In the last case both
  // flips give negative positions, -132 and -50, which are raised to 4.
  const tc cases[] = {
      {{100, 100}, {600, 400}, {116, 118}},  // right of and below the pointer
      {{500, 100}, {600, 400}, {268, 118}},  // would pass the right edge: to the left
      {{100, 350}, {600, 400}, {116, 240}},  // would pass the bottom: above
      {{590, 390}, {600, 400}, {358, 280}},  // both
      {{100, 60}, {200, 120}, {4, 4}},       // flipped beyond the pane: 4 inside it
  };
  for (const tc& c : cases) EXPECT_EQ(cardPosition(card, c.pointer, c.pane), c.at) << c.pointer.x() << "," << c.pointer.y();
}

TEST(TreemapCard, SizeFollowsItsContentWithinItsBounds) {
  testsupport::qtApp();
  QImage img(10, 10, QImage::Format_RGB32);
  const QFont f;
  tipInfo tip;
  tip.title = "a.txt";
  tip.kind = "File";
  tip.aside = "5 %";
  // With no rows and no hint the card has its least width, 220, and the height of its heading, 52.
  EXPECT_EQ(cardSize(tip, f, &img, 1000), QSizeF(220, 52));
  tip.rows = {{"Size", "1 KiB"}, {"Modified", "yesterday"}};
  tip.hint = "one\ntwo";
  // Two rows take 17 each plus 9, and the two lines of the hint 14 each plus 8, which makes 131 in
  // all. The line break in the hint counts as a second line.
  EXPECT_EQ(cardSize(tip, f, &img, 1000).height(), 52 + 2 * 17 + 9 + 2 * 14 + 8);
  tip.title = std::string(400, 'W');
  // A long title widens the card up to 300 and no further.
  EXPECT_EQ(cardSize(tip, f, &img, 1000).width(), 300);
  // In a narrow pane the limit drops, but not below 180, even though the pane has just 150.
  EXPECT_EQ(cardSize(tip, f, &img, 150).width(), 180);
}

TEST(FitMiddleText, KeepsBothEndsAndWholeCharacters) {
  // Measures a text by its bytes, so that the expected cuts can be counted by hand and do not
  // depend on a font.
  const auto bytes = [](std::string_view s) { return double(s.size()); };
  // A text that fits exactly is left as it is.
  EXPECT_EQ(fitMiddleText("short", bytes, 5), "short");
  // "…" is three bytes: 2 + 3 + 2 fits in 7.
  EXPECT_EQ(fitMiddleText("abcdefghij", bytes, 7), "ab…ij");
  // The ellipsis is returned even where its three bytes exceed the width of 2; the result is never
  // empty here.
  EXPECT_EQ(fitMiddleText("abcdefghij", bytes, 2), "…");
  // Each "é" is two bytes and never cut.
  const std::string accents = "éééééééééé";
  // The whole text has 20 bytes. Two characters on each side give 4 + 3 + 4 = 11, which fills the
  // width exactly.
  const std::string fit = fitMiddleText(accents, bytes, 11);
  EXPECT_EQ(fit, "éé…éé");
  EXPECT_TRUE(base::validUTF8(fit));
}

// --- In the window ---

// The system's scheme is whatever earlier tests left: these pictures are light.
prefs light() {
  prefs p = defaultPrefs();
  p.Theme = themeMode::light;
  return p;
}

// The cast is not checked at run time, so this name must stay that of the treemap's widget.
treemapWidget& mapOf(Window& w) { return *static_cast<treemapWidget*>(w.win().widget("treemap")); }

// Frames until the treemap (and its marking) is built and styled.
// As the search box does with what is typed.
void search(App& app, const std::string& text) {
  // The text must be set before the file list is told. The time passed in starts the pause for
  // typing, so the result comes later and waitMap() has to follow.
  app.query.search = text;
  app.files.queryChanged(std::chrono::steady_clock::now());
}

void waitMap(Window& w) {
  // An ASSERT in a helper ends the helper and not the test, so after a timeout the failure is
  // recorded and the caller still goes on.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The frames have to run inside the condition: they start the jobs and take in their
        // results, and without them the flags below would not change.
        w.settle();
        const treemapModel& m = w.app->tm;
        const fileModel& files = w.app->files;
        // The matches follow the file list's result, which waits for the typing to pause.
        const bool listed =
            w.app->settings.View != viewMode::files ||
            (!files.busy && !files.due &&
             (!highlightingMatches(*w.app) || (m.matches.key && m.matches.key->gen == files.idsGen)));
        // Equal counts show that the cells have their styles. Cells must exist as well, so a scan
        // with nothing to draw would run into the timeout here and needs a wait of its own.
        return listed && !m.busy && !m.matches.busy && !m.cells.empty() && m.styles.size() == m.cells.size();
      },
      20000))
      << "files busy " << w.app->files.busy << " due " << bool(w.app->files.due) << " result for the shown "
      << (w.app->files.result.snap == w.app->session.snap.get()) << " highlighting " << highlightingMatches(*w.app)
      << " view " << int64_t(w.app->settings.View) << " map busy " << w.app->tm.busy << " marking "
      << w.app->tm.matches.busy;
  // One more round after the condition holds, so that the widget has drawn from the finished model
  // before a test takes its picture.
  w.settle();
}

void show(Window& w, const sizedTree& t) {
  w.app->setPreparedBase(t.snap, "", {}, false, nullptr);
  waitMap(w);
}

// The entry needs a cell of its own; at() throws for one that was grouped away or lies outside the
// shown folder. The point serves both for pixels of the picture and for mouse events on the
// widget.
QPoint centreOf(const treemapModel& m, ID id) {
  const treemap::Rect& r = m.cells[size_t(m.cellOf.at(id))].Rect;
  return QPoint(int(r.X + r.W / 2), int(r.Y + r.H / 2));
}

// The middle of a 135 degree gradient between the two ends.
Color middle(Color c) { return mix(mix(c, kWhite, 0.1f), mix(c, kBlack, 0.18f), 0.5f); }

// Compares channel by channel. The few steps of tolerance take up the rounding of the gradient and
// of a centre cut to whole pixels.
bool near(QRgb px, Color c, int tolerance = 3) {
  return std::abs(qRed(px) - c.r) <= tolerance && std::abs(qGreen(px) - c.g) <= tolerance &&
         std::abs(qBlue(px) - c.b) <= tolerance;
}

std::string hex(QRgb px) { return fmt::format("#{:02X}{:02X}{:02X}", qRed(px), qGreen(px), qBlue(px)); }

sizedTree pictureTree() {
  // d weighs 9000000 and comes before z.mp4 with 3000000. By type the order is .txt, .jpg, .mp4.
  // The expected palette colours and percentages below follow from these sizes.
  return sizedScan({{"d/", 0}, {"d/x.txt", 5000000}, {"d/y.jpg", 4000000}, {"z.mp4", 3000000}});
}

TEST(TreemapPicture, TileFillByColourMode) {
  const sizedTree t = pictureTree();
  Window w(light());
  show(w, t);
  const auto& pal = treemapPalette();
  struct tc {
    const char* mode;
    Color base;
  };
  // The whole scan's largest types: .txt, .jpg, .mp4.
  const tc cases[] = {{"Extension", pal[1]},
                      {"Folder", mix(pal[0], kBlack, 0.07f)},
                      {"Mono", mix(rgb(0xA9A9A9), kWhite, 0.06f)}};
  for (const tc& c : cases) {
    w.app->settings.TreemapColors = c.mode;
    waitMap(w);
    const QImage img = mapOf(w).picture();
    const QPoint at = centreOf(w.app->tm, t["d/y.jpg"]);
    EXPECT_TRUE(near(img.pixel(at), middle(c.base))) << c.mode << ": " << hex(img.pixel(at));
  }
}

TEST(TreemapPicture, SearchFadesTheTilesThatDoNotMatch) {
  const sizedTree t = pictureTree();
  Window w(light());
  show(w, t);
  // These points are taken once and used again later: a search changes the colours but not the
  // layout, so the same pixels can be compared.
  const QPoint match = centreOf(w.app->tm, t["d/x.txt"]), other = centreOf(w.app->tm, t["z.mp4"]);
  const QRgb before = mapOf(w).picture().pixel(other);
  // Matches are marked in the file list's view, so the search alone would fade nothing.
  w.app->settings.View = viewMode::files;
  search(*w.app, "x.txt");
  waitMap(w);
  ASSERT_TRUE(w.app->tm.matches.ready);
  const QImage img = mapOf(w).picture();
  // The style keeps its full colour during a search. Fading happens when the tile is painted,
  // which is why the expected value is mixed from it here.
  const Color mp4 = w.app->tm.styles[size_t(w.app->tm.cellOf.at(t["z.mp4"]))].color;
  const Color txt = w.app->tm.styles[size_t(w.app->tm.cellOf.at(t["d/x.txt"]))].color;
  const Color grid = chromePalette(false).grid;
  EXPECT_TRUE(near(img.pixel(other), middle(mix(mp4, grid, 0.75f)))) << hex(img.pixel(other));
  EXPECT_NE(img.pixel(other), before);
  EXPECT_TRUE(near(img.pixel(match), middle(txt))) << hex(img.pixel(match));
  // The setting off: nothing faded.
  w.app->settings.MapMatches = false;
  waitMap(w);
  EXPECT_EQ(mapOf(w).picture().pixel(other), before);
}

TEST(TreemapPicture, TheChosenExtensionFadesTheOtherTiles) {
  const sizedTree t = pictureTree();
  Window w(light());
  show(w, t);
  treemapModel& m = w.app->tm;
  const QPoint jpg = centreOf(m, t["d/y.jpg"]), mp4 = centreOf(m, t["z.mp4"]);
  const treemap::Rect frame = m.cells[size_t(m.cellOf.at(t["d"]))].Rect;
  // A point in the header strip of the group, one pixel below its top and near its right end, away
  // from the children and the start of the label.
  const QPoint header(int(frame.X + frame.W - 4), int(frame.Y + 1));
  const QImage before = mapOf(w).picture();
  m.setChosenExtension(".jpg");
  // Outside the Extensions view the choice is not shown.
  waitMap(w);
  EXPECT_EQ(mapOf(w).picture(), before);
  w.app->settings.View = viewMode::ext;
  waitMap(w);
  const QImage img = mapOf(w).picture();
  const Color grid = chromePalette(false).grid;
  const Color mp4Colour = m.styles[size_t(m.cellOf.at(t["z.mp4"]))].color;
  // Tiles of the chosen type must be identical to before, not merely close, since nothing about
  // them is recomputed differently.
  EXPECT_EQ(img.pixel(jpg), before.pixel(jpg));
  EXPECT_TRUE(near(img.pixel(mp4), middle(mix(mp4Colour, grid, 0.75f)))) << hex(img.pixel(mp4));
  // Group frames keep their colour.
  EXPECT_EQ(img.pixel(header), before.pixel(header));
}

TEST(TreemapPicture, TheSelectedEntryIsOutlined) {
  const sizedTree t = pictureTree();
  Window w(light());
  show(w, t);
  // The outline follows whole pixels, so the test needs the rounded rectangle, not the cell's own
  // fractional one.
  const QRect r = pixelRect(w.app->tm.cells[size_t(w.app->tm.cellOf.at(t["z.mp4"]))].Rect);
  EXPECT_EQ(mapOf(w).outlined(), -1);
  const QImage before = mapOf(w).picture();
  // The selection is made in the tree; the map has to pick it up from the App's current entry.
  w.app->tree.reveal(t["z.mp4"]);
  waitMap(w);
  EXPECT_EQ(w.app->current(), t["z.mp4"]);
  EXPECT_EQ(mapOf(w).outlined(), w.app->tm.cellOf.at(t["z.mp4"]));
  const QImage after = mapOf(w).picture();
  // Looks at the left edge halfway down, clear of the label at the top: the first pixel must be
  // light and the second clearly darker than it was.
  const int y = r.center().y();
  // White on the edge, black just inside it; the inside of the tile untouched.
  EXPECT_GT(qGray(after.pixel(r.x(), y)), 180) << hex(after.pixel(r.x(), y));
  EXPECT_LT(qGray(after.pixel(r.x() + 1, y)), qGray(before.pixel(r.x() + 1, y)) - 40) << hex(after.pixel(r.x() + 1, y));
  EXPECT_EQ(after.pixel(r.center()), before.pixel(r.center()));
}

TEST(TreemapPicture, BuildingAndNothingToShow) {
  Window w(light());
  const sizedTree empty = sizedScan({{"e/", 0}, {"zero.txt", 0}});
  w.app->setPreparedBase(empty.snap, "", {}, false, nullptr);
  w.settle();
  // Waits by itself, because waitMap() asks for cells and this scan of zero sizes gives none.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        w.settle();
        return !w.app->tm.busy;
      },
      20000));
  w.settle();
  // Some text in the top-left corner, and nothing else.
  const QImage img = mapOf(w).picture();
  // The bottom right corner stands for the background. One pixel of another colour in the strip
  // where the message belongs is enough, so the test does not depend on wording or font.
  const QRgb bg = img.pixel(img.width() - 2, img.height() - 2);
  bool text = false;
  for (int y = 6; y < 22; ++y) {
    for (int x = 8; x < 200; ++x) text = text || img.pixel(x, y) != bg;
  }
  EXPECT_TRUE(text);
  EXPECT_TRUE(w.app->tm.cells.empty());
}

TEST(TreemapInput, HoverShowsItsCard) {
  const sizedTree t = pictureTree();
  Window w(light());
  show(w, t);
  treemapWidget& map = mapOf(w);
  const QPoint at = centreOf(w.app->tm, t["d/y.jpg"]);
  QTest::mouseMove(&map, at);
  // The pointer's new place is turned into a hovered cell and a card by the frames that follow, so
  // the result is read after them.
  waitMap(w);
  ASSERT_EQ(map.hovered(), w.app->tm.cellOf.at(t["d/y.jpg"]));
  EXPECT_EQ(w.app->browse.hover, t["d/y.jpg"]);
  ASSERT_TRUE(w.app->tm.tip);
  EXPECT_EQ(w.app->tm.tip->title, "y.jpg");
  // 4000000 bytes divided by 1048576 are 3.81, printed as 3.8 MiB. Of the scan's 12000000 bytes
  // they are a third, hence the 33.3 % below.
  EXPECT_EQ(w.app->tm.tip->rows.front(), (std::pair<std::string, std::string>{"Size", "3.8 MiB"}));
  EXPECT_EQ(w.app->tm.tip->aside, "33.3 % of /r");
  // The card is white in a light theme.
  const QImage img = map.picture();
  // Works out the card's place as the painting does, from the same font and pane, and then looks
  // at a point just inside its corner.
  const QSizeF card = cardSize(*w.app->tm.tip, map.font(), &img, map.width());
  const QPointF corner = cardPosition(card, at, QSizeF(map.size()));
  EXPECT_EQ(img.pixel((corner + QPointF(6, 4)).toPoint()), qRgb(255, 255, 255));
}

TEST(TreemapCard, WhatItSaysOfFilesFoldersAndOtherTiles) {
  std::vector<std::pair<std::string, uint64_t>> entries{{"a/", 0}, {"README", 4096}, {"one.txt", 1000}};
  // 120 equal files are too many for the space a gets, so some of them end up in an Other tile.
  // README has exactly 4096 bytes, so its size on disk reads the same; one.txt with 1000 bytes
  // still shows 4.0 KiB on disk.
  for (int i = 0; i < 120; ++i) entries.push_back({"a/f" + std::to_string(i) + ".dat", 1000});
  const sizedTree t = sizedScan(entries);
  Window w(light());
  show(w, t);
  const treemapModel& m = w.app->tm;
  const Snapshot& s = *m.forSnap;
  using rows = std::vector<std::pair<std::string, std::string>>;
  // Its size on disk prints as its size: no "On disk" row; no extension: "(no extension)".
  const tipInfo readme = hoverInfo(*w.app, s, m.cellOf.at(t["README"]));
  EXPECT_EQ(readme.title, "README");
  EXPECT_EQ(readme.kind, "File");
  EXPECT_EQ(readme.rows, (rows{{"Size", "4.0 KiB"}, {"Type", "(no extension)"}}));
  EXPECT_EQ(readme.hint, "");
  const tipInfo txt = hoverInfo(*w.app, s, m.cellOf.at(t["one.txt"]));
  EXPECT_EQ(txt.rows[1], (std::pair<std::string, std::string>{"On disk", "4.0 KiB"}));
  const tipInfo folder = hoverInfo(*w.app, s, m.cellOf.at(t["a"]));
  EXPECT_EQ(folder.kind, "Folder");
  EXPECT_EQ(folder.rows[2], (std::pair<std::string, std::string>{"Contains", "120 files, 0 folders"}));
  int other = -1;
  // cellOf leads to a folder's own cell, so an Other tile has to be found by its flag.
  for (size_t i = 0; i < m.cells.size(); ++i) {
    if (m.cells[i].Other) other = int(i);
  }
  ASSERT_GE(other, 0);
  const tipInfo rest = hoverInfo(*w.app, s, other);
  EXPECT_EQ(rest.title, "Smaller items");
  EXPECT_EQ(rest.kind, "Grouped in a");
  // The last row names the dominant extension of the grouped files, which are all .dat.
  EXPECT_EQ(rest.rows.back(), (std::pair<std::string, std::string>{"Mostly", ".dat"}));
  EXPECT_EQ(rest.hint, "Too small to draw one by one.\nDouble-click to open the folder.");
}

TEST(TreemapPicture, ThePreviousPictureStaysWhileANewOneIsBuilt) {
  const sizedTree t = pictureTree();
  Window w(light());
  show(w, t);
  const QImage before = mapOf(w).picture();
  const QPointF mp4 = centreOf(w.app->tm, t["z.mp4"]);
  // The pane's own frames, without the window's, which would take the job's result.
  frame f;
  f.t = appTheme(w.app->settings, f.pal);
  // Nothing drains the tasks from here until waitMap(), so the new job stays busy. The ASSERTs on
  // busy guard this: with the result taken in, the comparison with the old picture would mean
  // nothing.
  w.app->navigate(t["d"]);
  mapOf(w).frame(f);
  ASSERT_TRUE(w.app->tm.busy);
  EXPECT_EQ(mapOf(w).picture(), before);
  // Meanwhile the old tiles give no card and no menu target; sent straight to
  // the widget, so that no event loop runs.
  QMouseEvent move(QEvent::MouseMove, mp4, mapOf(w).mapToGlobal(mp4), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  // sendEvent() delivers at once and returns after the widget has handled the event, unlike a
  // posted one.
  QApplication::sendEvent(&mapOf(w), &move);
  QMouseEvent press(QEvent::MouseButtonPress, mp4, mapOf(w).mapToGlobal(mp4), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&mapOf(w), &press);
  mapOf(w).frame(f);
  ASSERT_TRUE(w.app->tm.busy);
  EXPECT_EQ(mapOf(w).hovered(), -1);
  EXPECT_FALSE(w.app->tm.menuSet);
  EXPECT_EQ(mapOf(w).picture(), before);
  waitMap(w);
  // z.mp4 lies outside d, so the finished picture must differ.
  EXPECT_NE(mapOf(w).picture(), before);
}

// As a mouse sends it: a click, then the second press as a double click.
void doubleClick(QWidget& w, QPoint at) {
  // The widget sees the plain click first and acts on it, so a test must expect the effect of
  // both.
  QTest::mouseClick(&w, Qt::LeftButton, {}, at);
  QTest::mouseDClick(&w, Qt::LeftButton, {}, at);
  QTest::mouseRelease(&w, Qt::LeftButton, {}, at);
}

TEST(TreemapInput, DoubleClicks) {
  std::vector<std::pair<std::string, uint64_t>> entries{{"a/", 0}};
  // As above, many small files of equal size force an Other tile into a, while b.bin is large
  // enough for a tile of its own.
  for (int i = 0; i < 200; ++i) entries.push_back({"a/f" + std::to_string(i) + ".dat", 1000});
  entries.push_back({"b.bin", 50000});
  const sizedTree t = sizedScan(entries);
  Window w(light());
  show(w, t);
  treemapModel& m = w.app->tm;
  treemapWidget& map = mapOf(w);
  // A file tile: the click highlights it, the double click opens nothing.
  doubleClick(map, centreOf(m, t["b.bin"]));
  waitMap(w);
  EXPECT_EQ(w.app->browse.location, 0u);
  EXPECT_EQ(m.highlight, t["b.bin"]);
  // The "Other" tile of a opens a.
  int other = -1;
  for (size_t i = 0; i < m.cells.size(); ++i) {
    // The Other tile bears the ID of its folder, the same as the group's own cell, so both the
    // flag and the ID are checked.
    if (m.cells[i].Other && m.cells[i].ID == t["a"]) other = int(i);
  }
  ASSERT_GE(other, 0);
  // Refers into the model's cells, which are replaced once the folder opens; the point is worked
  // out before the click is sent.
  const treemap::Rect& r = m.cells[size_t(other)].Rect;
  doubleClick(map, QPoint(int(r.X + r.W / 2), int(r.Y + r.H / 2)));
  waitMap(w);
  EXPECT_EQ(w.app->browse.location, t["a"]);
  EXPECT_EQ(m.root, t["a"]);
  // Backspace goes up again.
  map.setFocus();
  QTest::keyClick(&map, Qt::Key_Backspace);
  waitMap(w);
  EXPECT_EQ(w.app->browse.location, 0u);
}

std::vector<std::string> texts(QMenu& menu) {
  std::vector<std::string> out;
  // Turns a menu into plain text for comparing: a separator becomes "-", and a disabled item gets
  // "(off) " in front, so a disabled title d reads "(off) d".
  for (QAction* a : menu.actions()) {
    out.push_back(a->isSeparator() ? "-" : (a->isEnabled() ? "" : "(off) ") + a->text().toStdString());
  }
  return out;
}

TEST(TreemapInput, MenuOfATileHiddenByTheFilter) {
  const sizedTree t = pictureTree();
  prefs p = light();
  p.FilterMap = false;
  Window w(p);
  show(w, t);
  // The shown snapshot hides z.mp4; the treemap still draws the whole scan.
  auto copy = std::make_shared<Snapshot>(t.snap->Clone());
  const std::vector<ID> gone{t["z.mp4"]};
  copy->Remove(gone);
  w.app->session.filter.Include = "*.txt";
  w.app->setView(copy);
  waitMap(w);
  // With FilterMap off the map draws the base snapshot. Without this the tile of z.mp4 would not
  // exist and the menu below would have no reason to appear.
  ASSERT_EQ(w.app->tm.forSnap, w.app->session.baseSnap);
  QMenu hidden;
  treemapMenu(*w.app, hidden, {t["z.mp4"], false});
  // A hidden entry gets no actions, just its name and the reason, both disabled.
  EXPECT_EQ(texts(hidden), (std::vector<std::string>{"(off) z.mp4", "-", "(off) Hidden by the Show/Hide filter"}));

  QMenu shown;
  treemapMenu(*w.app, shown, {t["d"], false});
  const std::vector<std::string> items = texts(shown);
  ASSERT_GE(items.size(), 4u);
  EXPECT_EQ(items[0], "(off) d");
  EXPECT_EQ(items[2], "Go Into Folder");
  // Filling the menu also selects its entry, in the map and in the App, so that actions and
  // outline refer to the same one.
  EXPECT_EQ(w.app->tm.highlight, t["d"]);
  EXPECT_EQ(w.app->current(), t["d"]);
  // An Other tile names its folder.
  QMenu other;
  treemapMenu(*w.app, other, {t["d"], true});
  EXPECT_EQ(texts(other)[0], "(off) Smaller items in d");
}

// --- Marks of the matches ---

TEST(MapMatches, MarkingSetsTheListedAndTheirAncestors) {
  const sizedTree t = sizedScan({{"a/", 0}, {"a/b/", 0}, {"a/b/f.txt", 1}, {"a/g.txt", 1}, {"c/", 0}, {"c/h.txt", 1}});
  // The last ID does not exist in the snapshot. It must be ignored both when marking and when
  // asked for, without reading past the end of the bits.
  const std::vector<ID> ids{t["a/b/f.txt"], t["a/g.txt"], 999999};
  // The first set holds the listed entries and all folders above them up to the root; the second
  // holds the listed entries alone. So a is in the first but not in the second.
  const auto [under, direct] = markMatches(*t.snap, ids);
  for (const char* p : {"", "a", "a/b", "a/b/f.txt", "a/g.txt"}) EXPECT_TRUE(bitHas(under, t[p])) << p;
  for (const char* p : {"c", "c/h.txt"}) EXPECT_FALSE(bitHas(under, t[p])) << p;
  EXPECT_TRUE(bitHas(direct, t["a/g.txt"]));
  EXPECT_FALSE(bitHas(direct, t["a"]));
  EXPECT_FALSE(bitHas(direct, 999999));
}

TEST(MapMatches, WhenTilesAreLit) {
  const sizedTree t = sizedScan({{"a/", 0},
                                 {"a/b/", 0},
                                 {"a/b/f.txt", 3000},
                                 {"a/b/k.dat", 3000},
                                 {"a/g.txt", 2000},
                                 {"c/", 0},
                                 {"c/h.dat", 4000}});
  Window w(light());
  show(w, t);
  App& app = *w.app;
  treemapModel& m = app.tm;
  // Fetches the flags anew on every call, since frames in between may rebuild them. They share
  // their index with the cells. It may be used only where flags exist, because a null result is
  // dereferenced.
  auto lit = [&](const std::string& path) { return (*treemapMatches(app, *m.forSnap, m))[size_t(m.cellOf.at(t[path]))]; };
  // Not in the file list: no flags.
  search(app, "b");
  waitMap(w);
  EXPECT_EQ(treemapMatches(app, *m.forSnap, m), nullptr);
  // A listed folder lights itself, what is in it and the groups around it.
  app.settings.View = viewMode::files;
  waitMap(w);
  ASSERT_NE(treemapMatches(app, *m.forSnap, m), nullptr);
  for (const char* p : {"a", "a/b", "a/b/f.txt", "a/b/k.dat"}) EXPECT_TRUE(lit(p)) << p;
  for (const char* p : {"a/g.txt", "c", "c/h.dat"}) EXPECT_FALSE(lit(p)) << p;
  // Another folder: new flags from the same marks.
  app.files.pinScope(0);
  waitMap(w);
  const uint64_t version = m.matches.version;
  app.navigate(t["a"]);
  waitMap(w);
  EXPECT_EQ(m.matches.version, version);
  EXPECT_TRUE(lit("a/b/k.dat"));
  EXPECT_FALSE(lit("a/g.txt"));
  // An empty result fades every tile.
  search(app, "nothing-is-called-this");
  waitMap(w);
  // No hits still give flags, all false, which fades every tile. That differs from a null result,
  // which fades none.
  for (const bool on : *treemapMatches(app, *m.forSnap, m)) EXPECT_FALSE(on);
  // Marks of another snapshot never light tiles of this one.
  auto copy = std::make_shared<Snapshot>(t.snap->Clone());
  search(app, "b");
  waitMap(w);
  ASSERT_NE(treemapMatches(app, *m.forSnap, m), nullptr);
  app.replaceBase(copy);
  // No frame has run since the new base was set, so the marks still belong to the old snapshot and
  // must be refused. After waitMap() they have been made again for the new one.
  EXPECT_EQ(treemapMatches(app, *copy, m), nullptr);
  waitMap(w);
  EXPECT_NE(treemapMatches(app, *m.forSnap, m), nullptr);
  // A blank query: no flags.
  search(app, "   ");
  waitMap(w);
  EXPECT_EQ(treemapMatches(app, *m.forSnap, m), nullptr);
}

TEST(MapMatches, DuplicateGroupsLightTheirCopiesWithoutAQuery) {
  // The two same.bin agree in name and size and form the group; other.dat shows that a neighbour
  // in the same folder is not lit with them.
  const sizedTree t = sizedScan({{"a/", 0},
                                 {"a/same.bin", 5000},
                                 {"b/", 0},
                                 {"b/same.bin", 5000},
                                 {"b/other.dat", 3000},
                                 {"solo.txt", 4000}});
  Window w(light());
  show(w, t);
  App& app = *w.app;
  treemapModel& m = app.tm;
  app.settings.View = viewMode::files;
  waitMap(w);
  EXPECT_EQ(treemapMatches(app, *m.forSnap, m), nullptr) << "a blank query outside duplicate mode fades nothing";
  setDuplicateMode(app, true);
  app.files.run();
  // waitMap() does not look at the search for duplicates and could return before the copies are
  // listed, so this wait comes first.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        w.settle();
        return !app.duplicates.busy && app.duplicates.forSnap != nullptr && !app.files.busy && app.files.result.ids;
      },
      20000));
  waitMap(w);
  // The pointer is kept for the checks below, which is possible because no frame runs between them
  // that could rebuild the flags.
  const std::vector<bool>* lit = treemapMatches(app, *m.forSnap, m);
  ASSERT_NE(lit, nullptr);
  auto on = [&](const char* path) { return (*lit)[size_t(m.cellOf.at(t[path]))]; };
  // The folders a and b are lit as the groups around a copy, though they are not duplicates
  // themselves.
  for (const char* p : {"a/same.bin", "b/same.bin", "a", "b"}) EXPECT_TRUE(on(p)) << p;
  for (const char* p : {"b/other.dat", "solo.txt"}) EXPECT_FALSE(on(p)) << p;
}

}  // namespace
}  // namespace ostrel::desktop
