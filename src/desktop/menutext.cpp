#include "desktop/menutext.h"

#include "base/unicode.h"
#include "desktop/format.h"

namespace ostrel::desktop {

std::string menuText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char32_t r = base::decodeRune(s, i);
    if (r == '&') {
      out += "&&";
    } else if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) {
      base::appendRune(out, base::kReplacement);
    } else {
      base::appendRune(out, r);
    }
  }
  return out;
}

std::string driveLabel(const platform::Drive& d, bool decimalUnits) {
  std::string text = d.Path;
  if (!d.Name.empty()) text += "  " + d.Name;
  if (d.Total > 0) {
    auto size = [&](uint64_t n) { return decimalUnits ? decimalBytes(n) : binaryBytes(n); };
    text += "  (" + size(d.Free) + " free of " + size(d.Total) + ")";
  }
  return menuText(text);
}

}  // namespace ostrel::desktop
