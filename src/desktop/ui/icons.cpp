/*
 * Parses the SVG files embedded under :/assets once, on the first lookup, and renders them as
 * pixmaps tinted in a single colour. A pixmap is drawn afresh on each call, and a name that is not
 * in the table gives a fully transparent one.
 */
#include "desktop/ui/icons.h"

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <fmt/format.h>

// Q_INIT_RESOURCE must not be used inside a namespace, so this wrapper stands outside
// ostrel::desktop.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

namespace ostrel::desktop {

const std::map<std::string, std::shared_ptr<QSvgRenderer>>& icons() {
  static const auto table = [] {
    initIconResources();
    std::map<std::string, std::shared_ptr<QSvgRenderer>> out;
    const QDir dir(":/assets");
    for (const QString& file : dir.entryList(QDir::Files, QDir::Name)) {
      QFile f(dir.filePath(file));
      auto r = std::make_shared<QSvgRenderer>();
      if (!f.open(QIODevice::ReadOnly) || !r->load(f.readAll()) || !r->isValid()) {
        fmt::print(stderr, "embedded icon {} is not valid SVG\n", file.toStdString());
        std::abort();
      }
      QString name = file;
      if (name.endsWith(".svg")) name.chop(4);
      out.emplace(name.toStdString(), std::move(r));
    }
    return out;
  }();
  return table;
}

QPixmap iconPixmap(const std::string& name, const QColor& color, int size, qreal dpr) {
  const auto& all = icons();
  auto it = all.find(name);
  // Sized in device pixels: size 12 at dpr 1.5 gives 18 × 18, which the ratio set below maps back
  // to 12 logical pixels.
  QImage img(QSize(size, size) * dpr, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  if (it != all.end()) {
    QPainter p(&img);
    it->second->render(&p, QRectF(0, 0, img.width(), img.height()));
    // Keep the glyph's coverage, take the caller's colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(img.rect(), color);
  }
  img.setDevicePixelRatio(dpr);
  return QPixmap::fromImage(img);
}

}  // namespace ostrel::desktop
