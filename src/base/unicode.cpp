/*
 * Converts between UTF-8 and code points, and builds trimming, validation, case mapping and
 * quoting on that. decodeRune is the shared decoder: callers loop while the index is inside the
 * text, and it moves the index by one sequence, or by one byte with kReplacement when the bytes
 * are invalid. Since a real U+FFFD takes three bytes, the step length tells the two apart.
 * appendRune is the way back, and ICU supplies character classes and case mappings beyond ASCII.
 */
#include "base/unicode.h"

#include <algorithm>

#include <unicode/uchar.h>

#include <fmt/format.h>

namespace ostrel::base {

// i must be below s.size(). The lead byte gives the length and the top bits, each continuation
// byte six more: E2 82 AC yields 2 << 12 | 2 << 6 | 0x2C, which is U+20AC.
char32_t decodeRune(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // Gives the six payload bits of byte i + k, or -1 when it is past the end or not a continuation
  // byte, so a cut-off sequence fails like a malformed one.
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 >= 0) {
      i += 2;
      return (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1);
    if (c1 >= 0) {
      // Reject overlong forms and surrogates, as Go does.
      bool ok = !(b0 == 0xE0 && c1 < 0x20) && !(b0 == 0xED && c1 >= 0x20);
      int c2 = ok ? cont(2) : -1;
      if (c2 >= 0) {
        i += 3;
        return (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1);
    if (c1 >= 0) {
      // After F0 a smaller c1 would be an overlong form of a value below 0x10000; after F4 a c1 of
      // 0x10 would already mean 0x110000, past the last code point.
      bool ok = !(b0 == 0xF0 && c1 < 0x10) && !(b0 == 0xF4 && c1 >= 0x10);
      int c2 = ok ? cont(2) : -1;
      int c3 = c2 >= 0 ? cont(3) : -1;
      if (c3 >= 0) {
        i += 4;
        return (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
      }
    }
  }
  // Only one byte is skipped, so E2 82 41 gives two replacements and then A, and no valid
  // character is swallowed.
  ++i;
  return kReplacement;
}

bool isSpace(char32_t r) { return u_isUWhiteSpace(UChar32(r)) != 0; }

void appendRune(std::string& dst, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    dst.push_back(char(r));
  } else if (r < 0x800) {
    dst.push_back(char(0xC0 | (r >> 6)));
    dst.push_back(char(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    dst.push_back(char(0xE0 | (r >> 12)));
    dst.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    dst.push_back(char(0x80 | (r & 0x3F)));
  } else {
    dst.push_back(char(0xF0 | (r >> 18)));
    dst.push_back(char(0x80 | ((r >> 12) & 0x3F)));
    dst.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    dst.push_back(char(0x80 | (r & 0x3F)));
  }
}

std::string_view trimSpace(std::string_view s) {
  // The text is scanned forward to its end: for " a " first becomes 1 and end 2. Blank text leaves
  // first at s.size() and end at 0, which gives an empty view.
  size_t first = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    if (!isSpace(decodeRune(s, i))) {
      first = std::min(first, at);
      end = i;
    }
  }
  return first >= end ? std::string_view() : s.substr(first, end - first);
}

std::string_view trimASCIISpace(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t start = i;
    char32_t r = decodeRune(s, i);
    // A literal U+FFFD in the text is valid; only a one-byte step means invalid.
    if (r == kReplacement && i - start == 1) return false;
  }
  return true;
}

std::string toValidUTF8(std::string_view s) {
  if (validUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t r = decodeRune(s, i);
    if (r == kReplacement && i - start == 1) {
      appendRune(out, kReplacement);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

char32_t lowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 0x20 : r;
  return char32_t(u_tolower(UChar32(r)));
}

// Differs from lowerRune where several lower-case forms should match: final sigma U+03C2 folds to
// U+03C3, but lowerRune leaves it as it is.
char32_t foldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 0x20 : r;
  return char32_t(u_foldCase(UChar32(r), U_FOLD_CASE_DEFAULT));
}

// s must not view dst, whose storage the reserve may move. The reserve is an estimate: U+023A has
// two bytes, its lower case U+2C65 three.
void appendLower(std::string& dst, std::string_view s) {
  dst.reserve(dst.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      dst.push_back(char(b >= 'A' && b <= 'Z' ? b + 0x20 : b));
      ++i;
      continue;
    }
    appendRune(dst, lowerRune(decodeRune(s, i)));
  }
}

std::string toLower(std::string_view s) {
  std::string out;
  appendLower(out, s);
  return out;
}

std::string foldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) appendRune(out, foldRune(decodeRune(s, i)));
  return out;
}

namespace {
// Go's notion of printable: letters, marks, numbers, punctuation and symbols.
bool goPrintable(char32_t r) {
  switch (u_charType(UChar32(r))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
      return false;
    default:
      return true;
  }
}
}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t r = decodeRune(s, i);
    // Tested before the switch so that the bad byte's own value is kept: FF becomes \xff, while a
    // real U+FFFD is printed as it stands.
    if (r == kReplacement && i - start == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[start]));
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (r < 0x80) {
      if (r < 0x20 || r == 0x7F) {
        out += fmt::format("\\x{:02x}", unsigned(r));
      } else {
        out.push_back(char(r));
      }
    } else if (goPrintable(r)) {
      out.append(s.substr(start, i - start));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", unsigned(r));
    } else {
      out += fmt::format("\\U{:08x}", unsigned(r));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace ostrel::base
