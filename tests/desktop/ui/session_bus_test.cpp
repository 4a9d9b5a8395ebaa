// What the window hears on the session bus, over a private bus of its own.
// The connection to the session bus is made once per process, so the checks
// run in a child started under dbus-run-session.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include "desktop/ui/theme.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

constexpr const char* kChildVar = "OSTREL_SESSION_BUS_CHILD";

// Another process on the bus: its own connection.
QDBusConnection peerBus() { return QDBusConnection::connectToBus(QDBusConnection::SessionBus, "peer"); }

// The desktop settings portal as the desktop offers it: Read answers with
// the value wrapped in two variants.
class fakePortal : public QDBusVirtualObject {
 public:
  uint32_t scheme = 1;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.interface() != "org.freedesktop.portal.Settings" || m.member() != "Read") return false;
    const QList<QVariant> args = m.arguments();
    if (args.size() != 2 || args[0] != "org.freedesktop.appearance" || args[1] != "color-scheme") {
      return bus.send(m.createErrorReply("org.freedesktop.portal.Error.NotFound", "no such setting"));
    }
    return bus.send(m.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme)))))));
  }
};

void emitSchemeChange(const QString& key, uint32_t value) {
  QDBusMessage m = QDBusMessage::createSignal("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                              "SettingChanged");
  m << QString("org.freedesktop.appearance") << key << QVariant::fromValue(QDBusVariant(QVariant(value)));
  ASSERT_TRUE(peerBus().send(m));
}

TEST(SessionBusChild, SystemSchemeFollowsThePortal) {
  if (std::getenv(kChildVar) == nullptr) GTEST_SKIP() << "run by SessionBus.InAPrivateBus";
  testsupport::qtApp();
  QDBusConnection bus = peerBus();
  ASSERT_TRUE(bus.isConnected());
  fakePortal portal;
  ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
  ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/portal/desktop", &portal));
  int changes = 0;
  systemScheme::start([&] { changes++; });
  EXPECT_TRUE(QTest::qWaitFor([] { return systemScheme::dark(); }, 5000)) << "the portal's answer never came";
  emitSchemeChange("accent-color", 2);  // another key changes nothing
  emitSchemeChange("color-scheme", 2);
  EXPECT_TRUE(QTest::qWaitFor([] { return !systemScheme::dark(); }, 5000)) << "the change signal was not followed";
  EXPECT_EQ(changes, 2);
  systemScheme::stop();
}

// Runs the child tests of this file in a child under a bus of its own.
TEST(SessionBus, InAPrivateBus) {
  if (::access("/usr/bin/dbus-run-session", X_OK) != 0) GTEST_SKIP() << "dbus-run-session is missing";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kChildVar, "1", 1);
    ::execl("/usr/bin/dbus-run-session", "dbus-run-session", "--", self.c_str(), "--gtest_filter=SessionBusChild.*",
            nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child test failed; its output is above";
}

}  // namespace
}  // namespace ostrel::desktop
