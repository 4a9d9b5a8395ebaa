#pragma once
// Stands in for the desktop's file manager on a session bus and writes down
// every call it receives, one line each: the method, then its URIs, tab-separated.

#include <QFile>
#include <QObject>
#include <QStringList>

class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  explicit FakeFileManager(const QString& record) : record_(record) {}

 public slots:
  void ShowItems(const QStringList& uris, const QString&) { note("ShowItems", uris); }
  void ShowFolders(const QStringList& uris, const QString&) { note("ShowFolders", uris); }
  void ShowItemProperties(const QStringList& uris, const QString&) { note("ShowItemProperties", uris); }

 private:
  void note(const char* method, const QStringList& uris) {
    QFile f(record_);
    if (!f.open(QIODevice::Append)) return;
    QByteArray line(method);
    for (const auto& u : uris) line += '\t' + u.toUtf8();
    f.write(line + '\n');
  }
  QString record_;
};
