/*
 * Compares two names by their lower-case forms in steps of rising cost: equal bytes, then eight
 * ASCII bytes at a time, then single bytes. A byte of 0x80 or above met before any difference
 * sends both whole names to the rune-by-rune comparison. If one name runs out with no difference
 * found, it sorts first.
 */
#include "index/sort/fold.h"

#include <cstdint>
#include <cstring>

#include "base/unicode.h"
#include "index/path.h"

namespace ostrel::index {

namespace {

// Byte-wise order of the lower-case forms, compared rune by rune: UTF-8 keeps
// code-point order, so no lower-cased copy of either text is needed.
int compareLowerForms(std::string_view a, std::string_view b) noexcept {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ra = base::lowerRune(base::decodeRune(a, i));
    char32_t rb = base::lowerRune(base::decodeRune(b, j));
    if (ra != rb) return ra < rb ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

inline unsigned char foldByte(unsigned char c) noexcept { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }

}  // namespace

int compareFold(std::string_view a, std::string_view b) noexcept {
  if (a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0)) return 0;
  const size_t m = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  for (; i + 8 <= m; i += 8) {
    uint64_t wa = load64BE(a.data() + i), wb = load64BE(b.data() + i);
    if (((wa | wb) & 0x8080808080808080ULL) != 0) break;
    if (wa != wb) {
      // Big-endian loading makes integer order the same as byte order. Folding must come before
      // the comparison: '_' is 0x5F, above 'A' (0x41) but below its folded form 0x61.
      wa = foldASCII8(wa);
      wb = foldASCII8(wb);
      if (wa != wb) return wa < wb ? -1 : 1;
    }
  }
  for (; i < m; ++i) {
    auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca >= 0x80 || cb >= 0x80) return compareLowerForms(a, b);
    ca = foldByte(ca);
    cb = foldByte(cb);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace ostrel::index
