#pragma once
// The fourteen embedded glyphs, parsed once, drawn in whatever colour a view
// needs.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QPixmap>

class QSvgRenderer;

namespace ostrel::desktop {

// By file name without ".svg"; an embedded file that is not valid SVG stops
// the program. UI thread.
const std::map<std::string, std::shared_ptr<QSvgRenderer>>& icons();
// The glyph at size logical pixels square, every painted pixel in color.
QPixmap iconPixmap(const std::string& name, const QColor& color, int size, qreal dpr);

}  // namespace ostrel::desktop
