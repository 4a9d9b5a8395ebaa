// Runs what the platform tests need in a process of its own.
//   --reveal-in-explorer PATH...           the program's helper mode
//   --show PATH...                         ShowInExplorer as an ordinary user
//   --properties PATH...                   ShowProperties as an ordinary user
//   --format-date SECONDS                  FormatDateTime
//   --fake-file-manager RECORD             serve FileManager1 until killed
//   --with-fake-file-manager RECORD -- PROGRAM ARG...
//                                          run PROGRAM while the fake serves
// Errors of --show and --properties go to standard output.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QtDBus/QDBusConnection>

#include "fake_file_manager.h"
#include "platform/dates.h"
#include "platform/items.h"
#include "platform/process.h"
#include "platform/reveal.h"
#include "platform/testing.h"

namespace platform = ostrel::platform;

namespace {

int serve(int argc, char** argv, const QString& record) {
  QCoreApplication app(argc, argv);
  FakeFileManager fm(record);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject("/org/freedesktop/FileManager1", &fm, QDBusConnection::ExportAllSlots)) return 3;
  if (!bus.registerService("org.freedesktop.FileManager1")) return 3;
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  return app.exec();
}

int withFake(const std::string& self, const std::string& record, std::vector<std::string> command) {
  int ready[2];
  if (::pipe(ready) != 0) return 3;
  platform::SpawnOptions opts;
  opts.stdoutFd = ready[1];
  auto fake = platform::startProcess(self, {self, "--fake-file-manager", record}, opts);
  ::close(ready[1]);
  if (!fake) return 3;
  char buf[6] = {};
  ssize_t n = ::read(ready[0], buf, sizeof buf);
  ::close(ready[0]);
  int code = 3;
  if (n == 6) {
    auto pid = platform::startProcess(command.front(), command);
    if (pid) code = platform::waitProcess(*pid).value_or(3);
  }
  ::kill(*fake, SIGTERM);
  (void)platform::waitProcess(*fake);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  const std::string mode = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  if (mode == "--reveal-in-explorer") return platform::RevealHelperMain(rest);
  if (mode == "--show" || mode == "--properties") {
    platform::testing::overrideElevated(false);
    auto st = mode == "--show" ? platform::ShowInExplorer(rest) : platform::ShowProperties(0, rest);
    if (!st) std::printf("%s\n", st.error().what());
    return st ? 0 : 1;
  }
  if (mode == "--format-date" && rest.size() == 1) {
    auto t = std::chrono::system_clock::time_point(std::chrono::seconds(std::stoll(rest[0])));
    std::printf("%s\n", platform::FormatDateTime(t).c_str());
    return 0;
  }
  if (mode == "--fake-file-manager" && rest.size() == 1) return serve(argc, argv, QString::fromStdString(rest[0]));
  if (mode == "--with-fake-file-manager" && rest.size() >= 3 && rest[1] == "--") {
    auto self = platform::SelfExecutable();
    if (!self) return 3;
    return withFake(*self, rest[0], std::vector<std::string>(rest.begin() + 2, rest.end()));
  }
  return 3;
}
