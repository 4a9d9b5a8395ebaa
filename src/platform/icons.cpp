/*
 * Renders a fixed set of icons to raw RGBA pixels once and hands out the same map from then on.
 * StockIcons checks a flag under the mutex, has the application's thread do the rendering if
 * needed, and checks the flag again. The map is not written after the flag is set, so callers can
 * read the returned reference without the lock. Without a GUI application they get an empty map,
 * and a later call tries again.
 */
#include "platform/icons.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QStyle>
#include <QThread>

#include <cstring>
#include <mutex>
#include <optional>

namespace ostrel::platform {

namespace {

struct StockIcon {
  const char* key;
  // Tried in order until the theme has one; a null ends the list early.
  const char* themeNames[2];
  QStyle::StandardPixmap fallback;
};

constexpr StockIcon kIcons[] = {
    {"file", {"application-x-generic", "text-x-generic"}, QStyle::SP_FileIcon},
    {"folder", {"folder", nullptr}, QStyle::SP_DirIcon},
    {"drive", {"drive-harddisk", nullptr}, QStyle::SP_DriveHDIcon},
};

std::optional<RGBAImage> renderStockIcon(const StockIcon& which, int size) {
  QIcon icon;
  for (const char* name : which.themeNames) {
    if (name == nullptr) break;
    icon = QIcon::fromTheme(QString::fromLatin1(name));
    if (!icon.isNull()) break;
  }
  if (icon.isNull()) {
    // Styles belong to QApplication. Under a plain QGuiApplication the icon stays null and is left
    // out of the map.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()); app != nullptr)
      icon = QApplication::style()->standardIcon(which.fallback);
  }
  if (icon.isNull()) return std::nullopt;
  QImage image(size, size, QImage::Format_RGBA8888_Premultiplied);
  if (image.isNull()) return std::nullopt;
  // A new QImage has uninitialized pixels, which would show through the icon's transparent parts.
  image.fill(Qt::transparent);
  {
    // The block ends the painter before the pixels are read.
    QPainter painter(&image);
    icon.paint(&painter, QRect(0, 0, size, size));
  }
  RGBAImage out{size, size, std::vector<std::uint8_t>(static_cast<size_t>(size) * size * 4)};
  for (int y = 0; y < size; ++y) {
    // Copied by row because QImage sets its own row stride, while the output is packed: at size
    // 32, row 2 starts at byte 256.
    std::memcpy(out.pixels.data() + static_cast<size_t>(y) * size * 4, image.constScanLine(y),
                static_cast<size_t>(size) * 4);
  }
  return out;
}

std::map<std::string, RGBAImage> renderAll() {
  std::map<std::string, RGBAImage> icons;
  for (const auto& which : kIcons) {
    if (auto img = renderStockIcon(which, kStockIconSize)) icons.emplace(which.key, std::move(*img));
  }
  return icons;
}

std::mutex mu;
bool rendered = false;  // guarded by mu; icons is read-only once it is set
std::map<std::string, RGBAImage> icons;
const std::map<std::string, RGBAImage> none;

// Runs on the application's thread, which therefore never waits for another one.
void renderOnce() {
  std::lock_guard lock(mu);
  // Several threads can see the flag unset and each queue a call; the later ones stop here.
  if (rendered) return;
  icons = renderAll();
  rendered = true;
}

}  // namespace

const std::map<std::string, RGBAImage>& StockIcons() {
  {
    std::lock_guard lock(mu);
    if (rendered) return icons;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (qobject_cast<QGuiApplication*>(app) == nullptr) return none;
  if (QThread::currentThread() == app->thread()) {
    renderOnce();
  } else {
    // Pixmaps belong to the application's thread.
    QMetaObject::invokeMethod(app, [] { renderOnce(); }, Qt::BlockingQueuedConnection);
  }
  std::lock_guard lock(mu);
  return rendered ? icons : none;
}

}  // namespace ostrel::platform
