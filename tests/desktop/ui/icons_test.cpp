/*
 * Checks the icon set from both ends: the embedded SVG sources, which must match a fixed table of
 * names and box sizes, and the pixmaps rendered from them in another colour. Each test calls
 * qtApp() before touching an icon, because Qt cannot create pixmaps without an application object.
 */
#include "desktop/ui/icons.h"

#include <QFile>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include "window_support.h"

namespace ostrel::desktop {
namespace {

TEST(Icons, FourteenSinglePathGlyphsInTheirBoxes) {
  testsupport::qtApp();
  const std::map<std::string, int> boxes = {
      {"arrow_clockwise", 16}, {"arrow_left", 20}, {"arrow_right", 20}, {"arrow_up", 16}, {"chevron_down", 16},
      {"chevron_right", 16},   {"dismiss", 16},    {"document", 16},    {"folder", 16},   {"folder_filled", 20},
      {"hard_drive", 24},      {"search", 16},     {"stop", 20},        {"warning", 20}};
  const auto& all = icons();
  // Equal sizes plus a lookup of every name make the two sets identical: an extra icon fails here,
  // a missing one in the loop.
  ASSERT_EQ(all.size(), boxes.size());
  for (const auto& [name, box] : boxes) {
    auto it = all.find(name);
    ASSERT_NE(it, all.end()) << name;
    EXPECT_EQ(it->second->viewBoxF(), QRectF(0, 0, box, box)) << name;
    QFile f(QString(":/assets/%1.svg").arg(name.c_str()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    const QString svg = QString::fromUtf8(f.readAll());
    EXPECT_EQ(svg.count("<path"), 1) << name;
    EXPECT_TRUE(svg.contains("fill=\"#212121\"")) << name;
  }
}

TEST(Icons, RecolouredGlyphKeepsItsShape) {
  testsupport::qtApp();
  for (const auto& [name, renderer] : icons()) {
    const QImage img = iconPixmap(name, QColor(0xE1, 0x57, 0x59), 32, 1).toImage();
    int inked = 0;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        // Antialiased edge pixels are partly transparent and can carry rounded colours, so the
        // comparison is limited to opaque ones.
        if (c.alpha() == 255) {
          ++inked;
          EXPECT_EQ(c.rgb(), QColor(0xE1, 0x57, 0x59).rgb()) << name;
        }
      }
    }
    // Every glyph covers some of its square and leaves some of it free.
    EXPECT_GT(inked, 32 * 32 / 20) << name;
    // The limits out of 1024 pixels are 51 and 921.
    EXPECT_LT(inked, 32 * 32 * 9 / 10) << name;
  }
  EXPECT_EQ(iconPixmap("no-such-icon", Qt::red, 16, 1).toImage().pixelColor(8, 8).alpha(), 0);
}

}  // namespace
}  // namespace ostrel::desktop
