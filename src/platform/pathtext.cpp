/*
 * Works on paths purely as text, with cleanPath as the common base: parentPath, joinPath and
 * exactPath all return its normal form, so their results can be compared as strings. exactPath
 * refuses dot elements before cleaning, because cleanPath would silently resolve them. The URI
 * functions encode bytes and do not clean.
 */
#include "platform/pathtext.h"

#include <algorithm>
#include <vector>

namespace ostrel::platform {

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view el = p.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // "a/../../b" gives "../b": the first ".." removes "a", the second has nothing left to
      // remove and is kept. In a rooted path it is dropped instead, so "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string parentPath(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the prefix so that "/a" leaves "/"; an empty prefix would be cleaned to
  // ".".
  return cleanPath(p.substr(0, slash + 1));
}

std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string s(dir);
  s += '/';
  s += name;
  return cleanPath(s);
}

base::Result<std::string> exactPath(std::string_view p) {
  // System calls end a path at the first zero byte and would act on a shorter one.
  if (p.find('\0') != std::string_view::npos) return base::fail("the path holds a zero byte");
  if (p.empty() || p.front() != '/') return base::fail("the path is not absolute");
  for (size_t i = 0; i < p.size();) {
    size_t j = std::min(p.find('/', i), p.size());
    std::string_view el = p.substr(i, j - i);
    if (el == "." || el == "..") return base::fail("the path holds a \".\" or \"..\" element");
    i = j + 1;
  }
  return cleanPath(p);
}

std::string percentEncodePath(std::string_view p) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(p.size());
  // The unsigned type keeps bytes above 127 from giving a negative index into hex. The byte 0xC3
  // becomes "%C3".
  for (unsigned char c : p) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string fileUri(std::string_view absPath) { return "file://" + percentEncodePath(absPath); }

}  // namespace ostrel::platform
