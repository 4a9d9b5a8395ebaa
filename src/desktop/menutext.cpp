/*
 * Builds menu labels; driveLabel puts the raw text together first and passes it through menuText
 * once, so that no "&" is doubled twice.
 */
#include "desktop/menutext.h"

#include "desktop/format.h"

namespace ostrel::desktop {

std::string menuText(std::string_view s) {
  std::string out;
  for (const char c : displayedName(s)) {
    // "R&D" becomes "R&&D".
    if (c == '&') out += '&';
    out += c;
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
