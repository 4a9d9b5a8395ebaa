/*
 * Decides between light and dark, builds the theme from that and the settings, and installs it
 * into Qt as style, palette and font. The desktop's preference is kept in one process-wide state:
 * start() fills it from the palette, then portal replies and change signals update it through
 * setPortalAnswer, which runs the callback. dark() reads that state only when the settings name
 * neither theme. The rest formats sizes and dates by the settings and picks the colours of
 * extensions.
 */
#include "desktop/ui/theme.h"

#include <algorithm>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include "desktop/ui/app.h"
#include "desktop/format.h"
#include "platform/dates.h"

namespace ostrel::desktop {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// portal stays empty until an answer arrives, and is emptied again by one that is not a number;
// paletteDark decides meanwhile.
struct schemeState {
  std::optional<uint32_t> portal;  // 0 no preference, 1 dark, 2 light
  bool paletteDark = false;
  std::function<void()> changed;
};

schemeState& scheme() {
  static schemeState s;
  return s;
}

// The portal wraps the value in one or two variants, by version.
std::optional<uint32_t> unwrapScheme(QVariant v) {
  // Peels one wrapper a pass, three at most: a 1 inside two variants takes two passes. The
  // userType check stops at the bare value, even if that could be converted to a variant.
  for (int i = 0; i < 3 && v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>(); ++i) {
    v = v.value<QDBusVariant>().variant();
  }
  bool ok = false;
  const uint32_t u = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  return u;
}

class portalListener : public QObject {
  Q_OBJECT
 public slots:
  void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    // The signal tells of other desktop settings too, so those are dropped here.
    if (ns != "org.freedesktop.appearance" || key != "color-scheme") return;
    systemScheme::setPortalAnswer(unwrapScheme(value.variant()));
  }
};

Color blendKey(const theme& t) { return t.Background; }

}  // namespace

void systemScheme::start(std::function<void()> changed) {
  schemeState& s = scheme();
  s.changed = std::move(changed);
  // Taken once, at the start: after installTheme the application palette holds the app's own
  // colours and no longer tells what the desktop prefers. Lightness runs from 0 to 255, so 128 is
  // the middle.
  s.paletteDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  static portalListener* listener = new portalListener;  // lives as long as the process
  // The slot's QDBusVariant is found by its name, which Qt 6 knows only once registered.
  qRegisterMetaType<QDBusVariant>();
  // Subscribed before the read below is sent, so that a change made while the read is under way is
  // not missed.
  bus.connect(kPortal, kPortalPath, kSettings, "SettingChanged", listener,
              SLOT(settingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(kPortal, kPortalPath, kSettings, "Read");
  read << QString("org.freedesktop.appearance") << QString("color-scheme");
  // Asked without waiting: the first frames use the palette's answer.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), listener);
  // An error, the 2000 ms timeout included, leaves the state as it was. The watcher serves one
  // reply and then deletes itself; deleteLater is needed because it is still emitting its signal
  // here.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, listener, [](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QVariant> reply = *w;
    if (!reply.isError()) setPortalAnswer(unwrapScheme(reply.value()));
    w->deleteLater();
  });
}

// Later answers are still stored, but there is no callback left to run.
void systemScheme::stop() { scheme().changed = nullptr; }

// Only 1 and 2 settle the matter; 0, an unknown number or no answer falls back to the palette.
bool systemScheme::dark() {
  const schemeState& s = scheme();
  if (s.portal && *s.portal == 1) return true;
  if (s.portal && *s.portal == 2) return false;
  return s.paletteDark;
}

void systemScheme::setPortalAnswer(std::optional<uint32_t> colorScheme) {
  schemeState& s = scheme();
  // Stored before the callback runs, so that a callback asking dark() gets the new answer.
  s.portal = colorScheme;
  if (s.changed) s.changed();
}

bool dark(const prefs& settings) {
  if (settings.Theme == themeMode::dark) return true;
  if (settings.Theme == themeMode::light) return false;
  return systemScheme::dark();
}

// Fills out and the returned theme from the same dark flag, so that the two cannot disagree.
theme appTheme(const prefs& settings, palette& out) {
  const bool d = dark(settings);
  out = chromePalette(d);
  return baseTheme(d, settings.Compact);
}

float zoom(const prefs& settings) { return zoomOf(settings.Zoom); }

namespace {

// The stock styles outline a check box in a shade of the window colour, which
// in the dark theme is next to black on black: the box is drawn here in the
// field outline, and filled with the focus colour once ticked.
class checkBoxStyle : public QProxyStyle {
 public:
  // The proxy takes ownership of base.
  explicit checkBoxStyle(QStyle* base) : QProxyStyle(base) {}
  theme t;

  void drawPrimitive(PrimitiveElement pe, const QStyleOption* o, QPainter* p, const QWidget* w) const override {
    if (pe != PE_IndicatorCheckBox) {
      QProxyStyle::drawPrimitive(pe, o, p, w);
      return;
    }
    const bool enabled = (o->state & State_Enabled) != 0;
    // Focus gained by a mouse click does not change the outline; only focus moved by the keyboard
    // does.
    const bool keyFocus = (o->state & State_HasFocus) && (o->state & State_KeyboardFocusChange);
    // On whole pixels plus a half, so that the 1-wide outline is not smeared.
    const int side = std::min(o->rect.width(), o->rect.height()) - 1;
    // The largest square that fits, centred vertically. A 13 × 17 rect at (0, 0) gives side 12 and
    // a top of 2.5: the integer division keeps the offset whole before the half is added.
    const QRectF box(o->rect.x() + 0.5, o->rect.y() + (o->rect.height() - side) / 2 + 0.5, side, side);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // A partly checked box (State_NoChange) is filled like a ticked one, but gets a dash instead
    // of the tick.
    if (o->state & (State_On | State_NoChange)) {
      const QColor fill = qcolor(enabled ? t.Focus : disabledColor(t));
      p->setPen(QPen(keyFocus ? qcolor(t.Text) : fill, 1));
      p->setBrush(fill);
      p->drawRoundedRect(box, 2, 2);
      // The mark is cut out in the background colour. Its width grows with the box, 2 at side 16,
      // and stays at 1.5 for sides of 12 and less.
      p->setPen(QPen(qcolor(t.Background), std::max(1.5, side / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      if (o->state & State_On) {
        const QPointF mark[] = {{box.left() + side * 0.22, box.top() + side * 0.52},
                                {box.left() + side * 0.42, box.top() + side * 0.72},
                                {box.left() + side * 0.78, box.top() + side * 0.30}};
        p->drawPolyline(mark, 3);
      } else {
        p->drawLine(QPointF(box.left() + side * 0.25, box.center().y()), QPointF(box.right() - side * 0.25, box.center().y()));
      }
    } else {
      // Disabled wins over keyboard focus.
      p->setPen(QPen(qcolor(!enabled ? disabledColor(t) : keyFocus ? t.Focus : fieldBorder(t)), 1));
      p->setBrush(qcolor(t.Background));
      p->drawRoundedRect(box, 2, 2);
    }
    p->restore();
  }
};

}  // namespace

void installTheme(const theme& t) {
  static QPointer<checkBoxStyle> style;
  // QApplication owns its style and deletes it when another is set, which turns the QPointer null.
  // The proxy is then made anew, over a fresh instance of the style now in use.
  if (style.isNull() || QApplication::style() != style) {
    style = new checkBoxStyle(QStyleFactory::create(QApplication::style()->name()));
    QApplication::setStyle(style);
  }
  // Set before the early return below, so that check boxes are drawn with the current theme even
  // when palette and font stay as they are.
  style->t = t;
  static std::optional<std::tuple<bool, float, Color>> last;
  // A new palette or font makes Qt notify the widgets, so both are set only when one of these
  // three values changes. A theme colour that can change on its own must join the key to reach the
  // palette.
  const auto key = std::make_tuple(t.dark, t.fontSize, blendKey(t));
  if (last == key) return;
  last = key;
  QPalette p;
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    // Only the three plain text roles differ in the disabled group; the other roles get the same
    // colour in each group.
    const bool off = g == QPalette::Disabled;
    const QColor text = qcolor(off ? disabledColor(t) : t.Text);
    p.setColor(g, QPalette::Window, qcolor(t.Background));
    p.setColor(g, QPalette::WindowText, text);
    p.setColor(g, QPalette::Base, qcolor(t.Background));
    p.setColor(g, QPalette::AlternateBase, qcolor(t.Surface));
    p.setColor(g, QPalette::Text, text);
    p.setColor(g, QPalette::Button, qcolor(t.Surface));
    p.setColor(g, QPalette::ButtonText, text);
    p.setColor(g, QPalette::BrightText, qcolor(t.Danger));
    p.setColor(g, QPalette::Highlight, qcolor(t.Selection));
    p.setColor(g, QPalette::HighlightedText, qcolor(t.Text));
    p.setColor(g, QPalette::ToolTipBase, qcolor(t.Surface));
    p.setColor(g, QPalette::ToolTipText, qcolor(t.Text));
    p.setColor(g, QPalette::PlaceholderText, qcolor(placeholderColor(t)));
    p.setColor(g, QPalette::Link, qcolor(t.Focus));
    p.setColor(g, QPalette::Light, qcolor(t.SurfaceHover));
    p.setColor(g, QPalette::Midlight, qcolor(t.Border));
    p.setColor(g, QPalette::Mid, qcolor(t.Border));
    p.setColor(g, QPalette::Dark, qcolor(t.Border));
    p.setColor(g, QPalette::Shadow, qcolor(t.Scrollbar));
  }
  QApplication::setPalette(p);
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // Rounded to the nearest whole pixel, since Qt takes an int here: 13.5 becomes 14.
  f.setPixelSize(int(t.fontSize + 0.5f));
  QApplication::setFont(f);
}

bool metricAllocated(const prefs& settings) { return settings.Metric == sizeMetric::allocated; }

uint64_t metric(const prefs& settings, const index::Node& n) {
  return metricAllocated(settings) ? n.Allocated : n.Size;
}

std::string size(const prefs& settings, uint64_t bytes) {
  // Any value other than "Decimal" means binary units.
  return settings.Units == "Decimal" ? decimalBytes(bytes) : binaryBytes(bytes);
}

std::string signedSize(const prefs& settings, int64_t delta) {
  if (delta == 0) return "0";
  // Negated as unsigned, so that the lowest value has its magnitude too.
  // Appended rather than joined with operator+, which GCC 12 warns about wrongly.
  std::string text = delta > 0 ? "+" : "−";
  // For −1 the cast gives 2^64 − 1, and 0 minus that wraps round to 1.
  text += size(settings, delta > 0 ? uint64_t(delta) : uint64_t(0) - uint64_t(delta));
  return text;
}

std::string dateText(uint64_t unixSeconds) {
  if (unixSeconds == 0) return "";
  return platform::FormatDateTime(std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds)));
}

Color extColor(const App& app, std::string_view extension) {
  if (auto it = app.tm.ranks.find(std::string(extension)); it != app.tm.ranks.end()) {
    // The rank wraps round the palette: with 10 colours, rank 12 would share the colour of rank 2.
    // An extension without a rank gets a colour computed from its text.
    return treemapPalette()[size_t(it->second) % treemapPalette().size()];
  }
  return hashColor(extension);
}

Color swatchColor(const App& app, std::string_view extension) {
  const Color c = extColor(app, extension);
  return dark(app.settings) ? deepen(c) : c;
}

// Leaves its font and pen set on the painter, so a caller that needs its own must save them. y is
// the baseline of the text, not its top.
void label(QPainter& p, const QString& text, bool shadow, qreal x, qreal y, Color color) {
  QFont f = p.font();
  f.setPixelSize(11);
  p.setFont(f);
  if (shadow) {
    // Drawn first, so that the text covers it; 0x8C is about 55% opaque.
    p.setPen(QColor(0, 0, 0, 0x8C));
    p.drawText(QPointF(x + 1, y + 1), text);
  }
  p.setPen(qcolor(color));
  p.drawText(QPointF(x, y), text);
}

}  // namespace ostrel::desktop

#include "theme.moc"
