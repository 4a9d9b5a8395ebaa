/*
 * Turns a progress fraction into a LauncherEntry signal on the session bus, through one send()
 * that remembers the last state sent and drops repeats.
 */
#include "desktop/ui/taskbar.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace ostrel::desktop {

namespace {

struct shown {
  bool visible = false;
  double progress = 0;
  bool operator==(const shown&) const = default;
};

std::optional<shown>& lastSent() {
  static std::optional<shown> s;
  return s;
}

void send(shown s) {
  if (lastSent() == s) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Recorded only once the bus is there, so that a state dropped without one is tried again on the
  // next call.
  lastSent() = s;
  QDBusMessage m = QDBusMessage::createSignal("/io/ostrel/Ostrel", "com.canonical.Unity.LauncherEntry", "Update");
  QVariantMap props;
  props.insert("progress", s.progress);
  props.insert("progress-visible", s.visible);
  m << QString("application://ostrel.desktop") << props;
  bus.send(m);
}

}  // namespace

void setTaskbarProgress(std::optional<double> fraction) {
  if (!fraction) return send({false, 0});
  const double f = std::clamp(*fraction, 0.0, 1.0);
  // 0 hides the bar just as clearTaskbarProgress does; 1.7 is sent as 1.
  send({f > 0, f});
}

void clearTaskbarProgress() { send({false, 0}); }

}  // namespace ostrel::desktop
