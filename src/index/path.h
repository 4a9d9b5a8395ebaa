#pragma once
// Path styles and the text helpers paths are built with.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ostrel::index {

// Windows style: the root starts with a drive letter and colon or with two
// backslashes; "\" and "/" separate and letter case is ignored in identity.
// POSIX style otherwise: "/" alone separates and identity is byte-exact.
enum class PathStyle { Windows, Posix };

PathStyle styleOf(std::string_view root) noexcept;
inline char separatorOf(PathStyle s) noexcept { return s == PathStyle::Windows ? '\\' : '/'; }
inline bool isWindowsSeparator(char c) noexcept { return c == '\\' || c == '/'; }
inline bool isSeparator(PathStyle s, char c) noexcept { return c == '/' || (s == PathStyle::Windows && c == '\\'); }

// The volume name of a Windows path: "C:" or "\\server\share" (either separator); empty otherwise.
std::string_view volumeName(std::string_view path) noexcept;

// Lexical clean: separators unified and collapsed, "." dropped, ".." removes
// the element before it, no trailing separator; "" becomes ".".
std::string cleanPath(PathStyle style, std::string_view path);
// Joins the non-empty elements with the style's separator and cleans the result.
std::string joinPaths(PathStyle style, std::string_view a, std::string_view b);

// Whether two paths name the same item under the style's identity rule.
bool samePath(PathStyle style, std::string_view a, std::string_view b);
// Whether path is prefix itself or lies below it (identity rule of the style).
bool pathHasPrefix(PathStyle style, std::string_view path, std::string_view prefix);

// Whether paths may be built below root by plain concatenation.
bool cleanRoot(std::string_view root) noexcept;
// The name contains a "\" or "/" byte.
bool hasSeparator(std::string_view name) noexcept;
// A name that joins as exactly one path element in this style: not empty,
// not "." or "..", and without a separator of the style.
bool regularName(PathStyle style, std::string_view name) noexcept;

// Reads 8 bytes as a big-endian number.
inline uint64_t load64BE(const char* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return __builtin_bswap64(w);
}
// ASCII-lower-cases 8 bytes that are all below 0x80.
inline uint64_t foldASCII8(uint64_t w) noexcept {
  uint64_t upper = (w + 0x3F3F3F3F3F3F3F3FULL) & ~(w + 0x2525252525252525ULL) & 0x8080808080808080ULL;
  return w | (upper >> 2);
}
// load64BE and foldASCII8 together; ascii reports whether all bytes were below 0x80.
inline uint64_t foldedWord(const char* p, bool& ascii) noexcept {
  uint64_t w = load64BE(p);
  ascii = (w & 0x8080808080808080ULL) == 0;
  return foldASCII8(w);
}

// Appends s with A-Z lower-cased; false (with dst to be truncated by the
// caller) when s holds a byte of 0x80 or above.
bool AppendFoldedASCII(std::string& dst, std::string_view s);

inline constexpr std::string_view unresolvedPrefix = "[unresolved metadata]";

}  // namespace ostrel::index
