/*
 * Turns numbers, durations and names into the text shown on screen. The size functions share one
 * scaling loop, and the shortening functions work on the byte offsets where characters start, so a
 * cut falls between characters. Nothing is stored between calls; fitMiddleText depends on the
 * caller's measure for widths.
 */
#include "desktop/format.h"

#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"

namespace ostrel::desktop {

namespace {

std::string scaled(uint64_t n, double base, const std::array<const char*, 6>& units) {
  if (n < uint64_t(base)) return fmt::format("{} B", n);
  double d = double(n) / base;
  size_t unit = 0;
  // 1536 gives 1.5 in the first unit; 1048576 is 1024 after the first division, so it is divided
  // again and becomes "1.0 MiB". The second condition stops at the last unit, so units is never
  // read past its end.
  while (d >= base && unit + 1 < units.size()) {
    d /= base;
    ++unit;
  }
  return fmt::format("{:.1f} {}", d, units[unit]);
}

}  // namespace

std::string binaryBytes(uint64_t n) { return scaled(n, 1024, {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"}); }

std::string decimalBytes(uint64_t n) { return scaled(n, 1000, {"KB", "MB", "GB", "TB", "PB", "EB"}); }

std::string count(uint64_t n) {
  const std::string digits = fmt::format("{}", n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: 1234567 gets one at i = 1 and
    // one at i = 4, giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string plural(uint64_t n, std::string_view one, std::string_view many) {
  if (n == 1) return fmt::format("1 {}", one);
  return fmt::format("{} {}", count(n), many);
}

double percent(double part, double whole) { return whole == 0 ? 0 : 100 * part / whole; }

std::string percentText(double x) {
  // Written as a negation because each comparison with NaN is false; zero and negative values end
  // here too.
  if (!(x > 0)) return "0 %";  // NaN included
  if (x < 0.1) return "<0.1 %";
  // From 99.95 up, one decimal would round to "100.0 %", which is left for a share that is really
  // full.
  if (x >= 99.95 && x < 100) return ">99.9 %";
  return fmt::format("{:.1f} %", x);
}

std::string duration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d < 1s) return fmt::format("{} ms", d.count() / 1'000'000);
  if (d < 60s) return fmt::format("{:.2f} s", double(d.count()) / 1e9);
  const auto secs = duration_cast<seconds>(d).count();
  // Minutes are not folded into hours: 3905 seconds give "65m 05s".
  return fmt::format("{}m {:02}s", secs / 60, secs % 60);
}

// A cut text has 23 + 1 + 23 = 47 characters, within the limit of 48.
std::string truncateMiddle(std::string_view s) { return truncateMiddle(s, 48, 23); }

std::string truncateMiddle(std::string_view s, size_t most, size_t keep) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size();) {
    starts.push_back(i);
    (void)base::decodeRune(s, i);
  }
  if (starts.size() <= most) return std::string(s);
  // keep must be at least 1 and no larger than the number of characters, or the offsets are read
  // out of range.
  return std::string(s.substr(0, starts[keep])) + "…" + std::string(s.substr(starts[starts.size() - keep]));
}

std::string fitMiddleText(std::string_view text, const std::function<double(std::string_view)>& measure, double max) {
  if (measure(text) <= max) return std::string(text);
  std::vector<size_t> starts;
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  // In ASCII text each byte is a character, so the offsets need no decoding.
  if (ascii) {
    starts.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) starts[i] = i;
  } else {
    for (size_t i = 0; i < text.size();) {
      starts.push_back(i);
      (void)base::decodeRune(text, i);
    }
  }
  const size_t n = starts.size();
  auto candidate = [&](size_t k) {
    return std::string(text.substr(0, starts[k])) + "…" + std::string(text.substr(starts[n - k]));
  };
  // The fallback is not measured, so it is returned even when max is too narrow for it.
  std::string best = "…";
  // The upper bound makes sure at least one character is left out: for n = 10 it is 4 from each
  // end, for n = 11 it is 5.
  size_t lo = 1, hi = n >= 1 ? (n - 1) / 2 : 0;
  // A binary search over k, which relies on the width not shrinking as k grows. As lo starts at 1,
  // k - 1 cannot wrap below zero.
  while (lo <= hi) {
    const size_t k = lo + (hi - lo) / 2;
    std::string c = candidate(k);
    if (measure(c) <= max) {
      best = std::move(c);
      lo = k + 1;
    } else {
      hi = k - 1;
    }
  }
  return best;
}

namespace {

// Characters that change how the text around them is ordered or broken.
bool hidden(char32_t r) {
  return (r >= 0x80 && r <= 0x9F) || r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x2028 && r <= 0x202E) ||
         (r >= 0x2066 && r <= 0x2069);
}

}  // namespace

std::string displayedName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char32_t r = base::decodeRune(s, i);
    if (r < 0x20) {
      // The pictures stand in the same order as the controls, so a tab (0x09) becomes U+2409. DEL
      // does not follow that offset and has its own case.
      base::appendRune(out, 0x2400 + r);
    } else if (r == 0x7F) {
      base::appendRune(out, 0x2421);
    } else if (hidden(r)) {
      base::appendRune(out, base::kReplacement);
    } else {
      base::appendRune(out, r);
    }
  }
  return out;
}

}  // namespace ostrel::desktop
