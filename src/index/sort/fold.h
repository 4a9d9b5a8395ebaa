#pragma once
// The one case-insensitive name order of the system. Two names compare as the
// bytes of their lower-case forms: ASCII letters folded, anything holding a
// byte of 0x80 or above lower-cased as UTF-8 (invalid bytes as U+FFFD).

#include <string_view>

namespace ostrel::index {

// -1, 0 or 1; 0 exactly when the lower-case forms are equal.
int compareFold(std::string_view a, std::string_view b) noexcept;

}  // namespace ostrel::index
