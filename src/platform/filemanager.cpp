/*
 * Reaches the desktop's file manager over the session bus, waiting for each answer. One function
 * asks the bus whether the service has an owner or could be started; the other sends it URIs and
 * turns an error reply into a failed Status.
 */
#include "platform/filemanager.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>
#include <QStringList>

#include "platform/pathtext.h"

namespace ostrel::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
}  // namespace

bool fileManagerAvailable() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusConnectionInterface* iface = bus.interface();
  if (iface == nullptr) return false;
  QDBusReply<bool> owned = iface->isServiceRegistered(kService);
  if (owned.isValid() && owned.value()) return true;
  // A service nobody owns yet still counts when the bus can start it on demand. An invalid reply
  // counts as no.
  QDBusReply<QStringList> activatable = iface->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(kService);
}

base::Status callFileManager(const char* method, const std::vector<std::string>& paths) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return base::fail(bus.lastError().name().toStdString());
  QStringList uris;
  for (const auto& p : paths) uris << QString::fromLatin1(fileUri(p));
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QString::fromLatin1(method));
  // The interface's methods take an array of URIs and then a startup id, so the second argument is
  // sent even when empty.
  call << uris << QString();
  QDBusMessage reply = bus.call(call, QDBus::Block);
  if (reply.type() == QDBusMessage::ErrorMessage) return base::fail(reply.errorName().toStdString());
  return {};
}

}  // namespace ostrel::platform
