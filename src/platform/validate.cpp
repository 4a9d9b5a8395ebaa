/*
 * Decides whether a string may serve as a file name under the Windows naming rules, running its
 * checks in turn and returning the message of the first that fails, or success.
 */
#include <array>

#include "base/unicode.h"
#include "platform/items.h"

namespace ostrel::platform {

namespace {

constexpr std::array<std::string_view, 22> kReserved = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

}  // namespace

base::Status ValidateName(std::string_view name) {
  if (base::trimSpace(name).empty()) return base::fail("A name is required.");
  if (name.find_first_of("\\/:*?\"<>|") != std::string_view::npos)
    return base::fail("A file name can't contain any of the following characters: \\ / : * ? \" < > |");
  // decodeRune moves i past the character it reads; nothing else advances the loop.
  for (size_t i = 0; i < name.size();) {
    if (base::decodeRune(name, i) < 0x20) return base::fail("A file name can't contain control characters.");
  }
  // back() needs a non-empty name, which the first check guarantees.
  if (name.back() == '.' || name.back() == ' ') return base::fail("A file name can't end with a period or a space.");
  // Only the part before the first period counts: "nul.tar.gz" gives "NUL" and is refused,
  // "console.txt" gives "CONSOLE" and passes.
  std::string stem(base::trimSpace(name.substr(0, name.find('.'))));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (auto r : kReserved) {
    if (stem == r) return base::failf("{} is a reserved device name.", stem);
  }
  if (name.size() >= 256) return base::fail("The name is too long.");
  return {};
}

}  // namespace ostrel::platform
