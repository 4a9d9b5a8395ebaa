#pragma once
// The one home of Unicode handling: UTF-8 decoding with U+FFFD for invalid
// bytes, simple per-code-point lower-casing and case folding, and Go-style
// %q quoting. Everything that lower-cases goes through here.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::base {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; advances i by the bytes consumed (1 for an
// invalid byte, which decodes as U+FFFD).
char32_t decodeRune(std::string_view s, size_t& i);
void appendRune(std::string& dst, char32_t r);
bool validUTF8(std::string_view s);
// s with every invalid byte sequence replaced by U+FFFD.
std::string toValidUTF8(std::string_view s);

// The Unicode White_Space property.
bool isSpace(char32_t r);
// s without Unicode white space at either end.
std::string_view trimSpace(std::string_view s);
// s without ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view trimASCIISpace(std::string_view s);

char32_t lowerRune(char32_t r);
char32_t foldRune(char32_t r);
// Simple (one-to-one) lower-casing of every code point; invalid bytes become U+FFFD.
std::string toLower(std::string_view s);
void appendLower(std::string& dst, std::string_view s);
// Simple case folding of every code point; invalid bytes become U+FFFD.
std::string foldCase(std::string_view s);

// Go's %q: a double-quoted text with Go escapes; printable Unicode stays as is.
std::string quote(std::string_view s);

}  // namespace ostrel::base
