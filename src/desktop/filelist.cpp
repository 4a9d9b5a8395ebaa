/*
 * Turns lists of paths into the text handed over by drag or clipboard. The two URI formats run
 * each path through fileURI and differ only in separators and framing, while the plain format
 * joins the paths untouched. Order and duplicates are kept as given.
 */
#include "desktop/filelist.h"

#include "index/path.h"

namespace ostrel::desktop {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string joined(const std::vector<std::string>& lines, std::string_view sep, bool trailing) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += sep;
    out += lines[i];
  }
  // With trailing set the separator also ends the last line, but an empty list still gives an
  // empty string rather than a lone separator.
  if (trailing && !lines.empty()) out += sep;
  return out;
}

std::vector<std::string> uris(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.push_back(fileURI(p));
  return out;
}

}  // namespace

std::string fileURI(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const bool windows = index::styleOf(path) == index::PathStyle::Windows;
  std::string out = windows ? "file:///" : "file://";
  for (size_t i = 0; i < path.size(); ++i) {
    // The cast keeps bytes above 0x7F positive, so that c >> 4 stays within 0 to 15 as an index
    // into hex.
    const auto c = static_cast<unsigned char>(path[i]);
    // A backslash is a separator only in a Windows path; elsewhere it is part of a name and is
    // written as %5C.
    if (c == '/' || (windows && c == '\\')) {
      out.push_back('/');
    } else if (unreserved(c) || (windows && i == 1 && c == ':')) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      // The high half of the byte comes first: 0xE9 gives hex[14] and hex[9], so "%E9".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string uriList(const std::vector<std::string>& paths) { return joined(uris(paths), "\r\n", true); }

std::string gnomeCopiedFiles(const std::vector<std::string>& paths, bool cut) {
  std::string out = cut ? "cut" : "copy";
  for (const std::string& u : uris(paths)) out += "\n" + u;
  return out;
}

std::string plainPaths(const std::vector<std::string>& paths) { return joined(paths, "\r\n", false); }

}  // namespace ostrel::desktop
