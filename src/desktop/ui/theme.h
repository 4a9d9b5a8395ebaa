#pragma once
// The theme and palette of the settings, installed into Qt, and the formats
// that need the settings or the shell.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QColor>
#include <QString>

class QPainter;

#include "desktop/contrast.h"
#include "desktop/prefs.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

struct App;

inline QColor qcolor(Color c) { return QColor(c.r, c.g, c.b, c.a); }
// A style sheet's colour, without its alpha.
inline QString css(Color c) { return QString::asprintf("#%02X%02X%02X", c.r, c.g, c.b); }
// What went well: a shrinking folder, space freed.
inline Color successColor(const theme& t) {
  return t.dark ? Color{0x6C, 0xCB, 0x5F, 255} : Color{0x10, 0x7C, 0x10, 255};
}

// The desktop's own light or dark preference: the settings portal's
// color-scheme, followed as it changes; without a portal answer, the
// lightness of the palette Qt started with.
class systemScheme {
 public:
  // UI thread, once the application object exists; changed runs when the
  // answer changes.
  static void start(std::function<void()> changed);
  // The window closed: changes are no longer passed on.
  static void stop();
  static bool dark();
  // For tests: what the portal said (nullopt: no answer).
  static void setPortalAnswer(std::optional<uint32_t> colorScheme);
};

bool dark(const prefs& settings);
theme appTheme(const prefs& settings, palette& out);
float zoom(const prefs& settings);
// Makes t the application's palette and font, when it differs from the last one.
void installTheme(const theme& t);

bool metricAllocated(const prefs& settings);
uint64_t metric(const prefs& settings, const index::Node& n);
std::string size(const prefs& settings, uint64_t bytes);
// A difference of sizes: "+1.0 MiB", "−1.0 MiB" (U+2212) or "0".
std::string signedSize(const prefs& settings, int64_t delta);
// The local date and time for people; "" for 0.
std::string dateText(uint64_t unixSeconds);
Color extColor(const App& app, std::string_view extension);
Color swatchColor(const App& app, std::string_view extension);
// A treemap label at text size 11, with an offset black shadow when asked.
void label(QPainter& p, const QString& text, bool shadow, qreal x, qreal y, Color color);

}  // namespace ostrel::desktop
