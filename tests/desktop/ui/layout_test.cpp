// What the window's sizes leave readable: column widths and headers, the
// information bar's fields, the view's context text and the row icons.

#include <gtest/gtest.h>

#include <cstring>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

#include "../snapshots.h"
#include "desktop/format.h"
#include "desktop/ui/browse.h"
#include "desktop/ui/filetables.h"
#include "desktop/ui/models.h"
#include "desktop/ui/table.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/treetable.h"
#include "platform/icons.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using testsupport::Window;

// A scan whose root counts run into the millions, as a large drive's do.
struct Big : Window {
  explicit Big(const prefs& p = defaultPrefs()) : Window(p) {
    ready();
    auto t = testsupport::buildTree("/r", {"a/", "a/one.log", "b/", "b/two.bin", "notes.txt"});
    t.snap.Nodes[0].Files = 2'931'044;
    t.snap.Nodes[0].Dirs = 1'204'311;
    app->setPreparedBase(std::make_shared<index::Snapshot>(std::move(t.snap)), "", {}, false, nullptr);
    settle();
  }
};

int headerPad(const scanTable& t) { return int(2.5f * t.cellTheme().spacing + 0.5f); }

// Every shown title fits its section with the cells' padding on both sides,
// and the sorted one its arrow too.
void expectHeadersWhole(const scanTable& t) {
  const QHeaderView* h = t.horizontalHeader();
  const QFontMetrics fm(h->font());
  const int arrow = h->style()->pixelMetric(QStyle::PM_HeaderMarkSize) + h->style()->pixelMetric(QStyle::PM_HeaderMargin);
  for (int i = 0; i < h->count(); ++i) {
    if (h->isSectionHidden(i)) continue;
    const QString title = t.model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    const int need = fm.horizontalAdvance(title) + 2 * headerPad(t) + (h->sortIndicatorSection() == i ? arrow : 0);
    EXPECT_GE(h->sectionSize(i), need) << t.key() << ": " << title.toStdString();
  }
}

int sectionOf(const scanTable& t, std::string_view title) {
  for (int i = 0; i < t.model()->columnCount(); ++i) {
    if (t.model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString().toStdString() == title) return i;
  }
  return -1;
}

TEST(Layout, HeadersAndLargestCountsFitTheirColumns) {
  prefs p = defaultPrefs();
  p.TreeHidden.clear();  // every tree column, "% of Scan" and "Folders" included
  p.FileHidden.clear();
  Big w(p);
  treeTable& tree = *w.win().browse().tree;
  expectHeadersWhole(tree);
  const QFontMetrics fm(tree.font());
  for (const char* title : {"Files", "Folders"}) {
    const std::string widest = count(std::string_view(title) == "Files" ? 2'931'044 : 1'204'311);
    EXPECT_GE(tree.horizontalHeader()->sectionSize(sectionOf(tree, title)),
              fm.horizontalAdvance(QString::fromStdString(widest)) + 2 * headerPad(tree))
        << title;
  }
  w.app->setViewMode(viewMode::files);
  ASSERT_TRUE(w.wait([&] { return !w.app->files.busy && !w.app->files.rows.empty(); }));
  expectHeadersWhole(*w.win().browse().files);
  w.app->setViewMode(viewMode::ext);
  typeTable& ext = *w.win().browse().ext;
  ASSERT_TRUE(w.wait([&] { return !w.app->ext.busy && ext.model()->rowCount() == 3; }));
  w.settle();
  expectHeadersWhole(ext);
  // The longest category name of these rows.
  EXPECT_GE(ext.horizontalHeader()->sectionSize(sectionOf(ext, "Category")),
            QFontMetrics(ext.font()).horizontalAdvance("Logs and temporary files") + 2 * headerPad(ext));
}

TEST(Layout, NameKeepsItsMinimumInANarrowTree) {
  prefs p = defaultPrefs();
  p.ShowTypes = true;
  Big w(p);
  w.win().resize(760, 700);
  auto* split = static_cast<QSplitter*>(w.win().widget("types-split"));
  w.app->settings.TypesPct = 100.0f * 640 / float(split->width());
  w.settle();
  w.settle();
  treeTable& tree = *w.win().browse().tree;
  ASSERT_NEAR(tree.width(), 640, 8);
  const int name = sectionOf(tree, "Name");
  EXPECT_GE(tree.horizontalHeader()->sectionSize(name), 160);
  // Narrower still: what no longer fits is reached by scrolling, not squeezed.
  w.app->settings.TypesPct = 100.0f * 420 / float(split->width());
  w.settle();
  w.settle();
  ASSERT_NEAR(tree.width(), 420, 8);
  EXPECT_EQ(tree.horizontalHeader()->sectionSize(name), 160);
  EXPECT_GT(tree.horizontalScrollBar()->maximum(), 0);
  // Wide again, Name takes the rest.
  w.app->settings.ShowTypes = false;
  w.win().resize(1280, 800);
  w.settle();
  w.settle();
  int others = 0;
  for (int i = 0; i < tree.horizontalHeader()->count(); ++i) {
    if (i != name && !tree.horizontalHeader()->isSectionHidden(i)) others += tree.horizontalHeader()->sectionSize(i);
  }
  EXPECT_EQ(tree.horizontalHeader()->sectionSize(name), tree.viewport()->width() - others);
}

TEST(Layout, InformationBarFieldsAreClippedNotCut) {
  Big w;
  // On a listed drive the bar has its drive usage and both swatches: more than 760 pixels of fields.
  w.app->drives = {platform::Drive{.Path = "/", .Name = "Local disk", .FileSystem = "ext4", .Total = 1ull << 40,
                                   .Free = 1ull << 39}};
  w.win().resize(760, 700);
  w.settle();
  w.settle();
  QCoreApplication::processEvents();  // the layouts of the last frame's texts
  QWidget* bar = w.win().findChild<QWidget*>("info-row");
  ASSERT_NE(bar, nullptr);
  int checked = 0;
  for (QLabel* l : bar->findChildren<QLabel*>()) {
    // The labels that may shrink cut their own text; the fields keep theirs whole.
    if (!l->isVisibleTo(bar) || l->text().isEmpty() || l->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) {
      continue;
    }
    EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
    ++checked;
  }
  EXPECT_GE(checked, 6);
}

TEST(Layout, ViewContextTexts) {
  Big w;
  auto context = [&] {
    auto* l = w.win().findChild<QLabel*>("view-context");
    return l != nullptr && l->isVisibleTo(&w.win()) ? l->text().toStdString() : std::string();
  };
  w.app->setViewMode(viewMode::ext);
  EXPECT_TRUE(w.wait([&] { return context() == "3 extensions · double-click one to list its files"; })) << context();
  w.app->query.extFilter = "log";
  EXPECT_TRUE(w.wait([&] { return context() == "1 of 3 extensions · double-click one to list its files"; }))
      << context();
  w.app->setViewMode(viewMode::files);
  EXPECT_TRUE(w.wait([&] { return !w.app->files.busy && context() == "3 files · " + size(w.app->settings, w.app->files.result.total); }))
      << context();
  refreshDuplicates(*w.app, false);
  EXPECT_TRUE(w.wait([&] { return w.app->duplicates.active && !w.app->files.busy; }));
  w.settle();
  EXPECT_EQ(context(), "");
}

QImage toImage(const platform::RGBAImage& img) {
  QImage q(img.width, img.height, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < img.height; ++y) {
    std::memcpy(q.scanLine(y), img.pixels.data() + size_t(y) * size_t(img.width) * 4, size_t(img.width) * 4);
  }
  return q;
}

TEST(Layout, RowIconsStandOutInBothThemes) {
  for (bool dark : {false, true}) {
    prefs p = defaultPrefs();
    p.Theme = dark ? themeMode::dark : themeMode::light;
    Big w(p);
    // The stock icons this desktop has, as the window loads them.
    for (const auto& [name, img] : platform::StockIcons()) w.app->shellIcons[name] = toImage(img);
    const theme t = gridTheme(baseTheme(dark, false), 1);
    const auto s = w.app->session.snap;
    for (const char* path : {"", "a", "notes.txt"}) {
      index::ID id = 0;
      for (index::ID i = 0; i < index::ID(s->Nodes.size()); ++i) {
        if (i != 0 && s->NameView(i) == path) id = i;
      }
      // The root of a drive.
      if (std::string_view(path).empty()) w.app->drives = {platform::Drive{.Path = "/r", .Name = "", .FileSystem = "", .Total = 0, .Free = 0}};
      QImage canvas(16, 16, QImage::Format_RGBA8888_Premultiplied);
      canvas.fill(qcolor(t.Background));
      {
        QPainter painter(&canvas);
        paintItemIcon(painter, *w.app, id, 0, 0, t);
      }
      // What is drawn over the background, as a share of the icon's square.
      std::vector<uint8_t> px(size_t(16 * 16 * 4));
      std::memcpy(px.data(), canvas.constBits(), px.size());
      EXPECT_GE(standingOut(px, t.Background, 3.0), kIconShare)
          << (dark ? "dark " : "light ") << itemIconName(*w.app, id);
    }
  }
}

// The share of a check box's indicator that stands out by 3:1 from what is
// behind it, as the widget around it draws them.
double indicatorShare(QCheckBox* box, QWidget* around, Color behind) {
  QStyleOptionButton opt;
  opt.initFrom(box);
  const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box).translated(box->mapTo(around, QPoint()));
  const QImage img = around->grab(r).toImage().convertToFormat(QImage::Format_RGBA8888);
  std::vector<uint8_t> px;
  for (int y = 0; y < img.height(); ++y) {
    px.insert(px.end(), img.constScanLine(y), img.constScanLine(y) + size_t(img.width()) * 4);
  }
  return standingOut(px, behind, 3.0);
}

QWidget* panelOf(QWidget* w) {
  while (w != nullptr && w->objectName() != "modal-panel") w = w->parentWidget();
  return w;
}

TEST(Layout, CheckBoxesStandOutTickedAndNot) {
  for (bool dark : {false, true}) {
    prefs p = defaultPrefs();
    p.Theme = dark ? themeMode::dark : themeMode::light;
    Big w(p);
    w.app->setViewMode(viewMode::files);
    w.app->exec("tools.filter");
    w.settle();
    QCheckBox* filterBox = nullptr;
    for (QCheckBox* b : w.win().findChildren<QCheckBox*>()) {
      if (b->text() == "Hide folders that contain no remaining files") filterBox = b;
    }
    const struct {
      QCheckBox* box;
      QWidget* around;
      Color behind;
    } cases[] = {
        {w.win().findChild<QCheckBox*>("dups"), w.win().findChild<QWidget*>("tab-row"), chromePalette(dark).chrome},
        {filterBox, panelOf(filterBox), baseTheme(dark, false).Background},
    };
    for (const auto& c : cases) {
      ASSERT_TRUE(c.box != nullptr && c.around != nullptr);
      const std::string what = (dark ? "dark " : "light ") + c.box->text().toStdString();
      c.box->setChecked(false);
      // The outline alone, of a square about 14 wide.
      EXPECT_GE(indicatorShare(c.box, c.around, c.behind), 0.15) << what;
      c.box->setChecked(true);
      EXPECT_GE(indicatorShare(c.box, c.around, c.behind), 0.4) << what << " ticked";
    }
  }
}

}  // namespace
}  // namespace ostrel::desktop
