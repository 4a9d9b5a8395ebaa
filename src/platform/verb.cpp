/*
 * Writes, checks and removes the desktop entry that puts this program in the folder menu.
 * Installing escapes the executable's path into the Exec line, and the installed check reads that
 * line back through the inverse parser, so the escaping and the parsing have to change together.
 * All three operations find the file through the same environment lookup. After an install or a
 * removal the desktop database is refreshed.
 */
#include "platform/verb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/pathtext.h"
#include "platform/process.h"

namespace ostrel::platform {

using base::Error;
using base::Status;

namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string applicationsDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the base directory specification asks.
  if (xdg != nullptr && xdg[0] == '/') return joinPath(xdg, "applications");
  const char* home = std::getenv("HOME");
  return joinPath(home != nullptr ? home : "/", ".local/share/applications");
}

int makeDirs(const std::string& path) {
  // Tries the full path first and climbs only on ENOENT, so an existing parent costs one call.
  // EEXIST is success, which also covers another process making the folder in between.
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  std::string parent = parentPath(path);
  if (parent == path) return ENOENT;
  if (int e = makeDirs(parent); e != 0) return e;
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST ? 0 : errno;
}

// The menus learn of a new entry through the desktop database, where the
// tool for it is installed; without it they find the entry on their own.
void announce(const std::string& dir) {
  auto tool = findProgram("update-desktop-database");
  if (!tool) return;
  if (auto pid = startProcess(*tool, {"update-desktop-database", dir})) (void)waitProcess(*pid);
}

std::optional<std::string> execValue(const std::string& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  bool inEntry = false;
  while (std::getline(in, line)) {
    // Other groups, such as desktop actions, can hold Exec keys of their own, so only those under
    // the main header count.
    if (!line.empty() && line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (inEntry && line.starts_with("Exec=")) return line.substr(5);
  }
  return std::nullopt;
}

}  // namespace

// Applies two layers, quoting first: /opt/a $b becomes "/opt/a \$b", and the file's escapes then
// double the backslash, giving "/opt/a \\$b". A percent sign is doubled, quoted or not, so that it
// can't read as a field code.
std::string desktopExecArgument(std::string_view arg) {
  std::string quoted;
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) quoted += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (quote) quoted += '"';
  // The string escapes of the file apply on top of the quoting.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Undoes the file's escapes over the whole value first, then splits at spaces and removes the
// quoting; the other order would misread doubled backslashes. An empty value gives an empty list,
// not none.
std::optional<std::vector<std::string>> parseDesktopExec(std::string_view value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char n = value[++i];
      switch (n) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': text += '\\'; break;
        // An unknown escape keeps its backslash, so that the quoting pass below can still act on
        // it: \$ inside quotes ends as $.
        default: text += '\\'; text += n;
      }
    } else {
      text += value[i];
    }
  }
  std::vector<std::string> args;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < text.size()) c = text[i++];
        arg += c;
      }
      if (!closed) return std::nullopt;
      if (i < text.size() && text[i] != ' ') return std::nullopt;
    } else {
      while (i < text.size() && text[i] != ' ') arg += text[i++];
    }
    // "%%" is a literal percent; other field codes stay for the caller.
    std::string plain;
    for (size_t k = 0; k < arg.size(); ++k) {
      plain += arg[k];
      if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
    }
    args.push_back(std::move(plain));
  }
  return args;
}

std::string ExplorerVerbPath() { return joinPath(applicationsDir(), kVerbFileName); }

bool ExplorerVerbInstalled() {
  auto exe = SelfExecutable();
  auto value = execValue(ExplorerVerbPath());
  if (!exe || !value) return false;
  auto args = parseDesktopExec(*value);
  // An entry left by a copy of the program at another path counts as not installed.
  return args && !args->empty() && args->front() == *exe;
}

Status InstallExplorerVerb() {
  auto exe = SelfExecutable();
  if (!exe) return std::unexpected(exe.error());
  const std::string dir = applicationsDir();
  if (int e = makeDirs(dir); e != 0) return std::unexpected(Error::wrap(dir, Error::os(e)));
  const std::string text = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Analyze with Ostrel\n"
      "Exec={} %f\n"
      "MimeType=inode/directory;\n"
      "NoDisplay=true\n"
      "Terminal=false\n",
      desktopExecArgument(*exe));
  const std::string target = ExplorerVerbPath();
  // Written beside the target and renamed over it, so that a menu never reads half an entry;
  // rename needs both on one file system. The process ID keeps two installers from sharing a
  // temporary file.
  const std::string tmp = fmt::format("{}.tmp{}", target, ::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(Error::wrap(tmp, Error::os(errno)));
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int e = ok ? 0 : (errno != 0 ? errno : EIO);
  // A failed close can be the first sign of a failed write, but an earlier error is kept.
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(Error::wrap(target, Error::os(e)));
  }
  announce(dir);
  return {};
}

Status RemoveExplorerVerb() {
  const std::string target = ExplorerVerbPath();
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::wrap(target, Error::os(errno)));
  announce(applicationsDir());
  return {};
}

}  // namespace ostrel::platform
