#pragma once
// The fixed file categories and their lookups.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/analysis/summarize.h"

namespace ostrel::index {

struct Category {
  std::string_view Key;   // lower-case ASCII letters; the word after "cat:"
  std::string_view Name;  // display name
  std::span<const std::string_view> Extensions;  // lower case, with the dot, at most 16 bytes
};

// The eleven rows in their meaningful order: the first row that lists an
// extension owns it, and menus list categories in this order.
std::span<const Category> Categories();

// The row of a lower-case extension with its dot (compared byte for byte), or -1.
int categoryIndex(std::string_view ext);

// Key of the extension's row, "" when it is in no category.
std::string_view CategoryKey(std::string_view ext);
// Display name of the extension's row, "Other" when it is in no category.
std::string_view CategoryOf(std::string_view ext);

// The row a typed word names (key, display name, singular, or an abbreviation
// of at least 3 bytes); nullptr when none does.
const Category* FindCategory(std::string_view word);

// The keys in table order joined by ", ".
std::string categoryKeys();

struct CategoryTotal {
  std::string Key;   // "" for Other
  std::string Name;  // "Other" for the rest
  uint64_t Bytes = 0;
  uint64_t Allocated = 0;
  uint64_t Count = 0;
  std::vector<std::string> Top;  // up to four extensions, largest first

  bool operator==(const CategoryTotal&) const = default;
};

// Per-extension totals grouped by category, largest first (by Allocated when
// allocated, else Bytes), equal measures by Name; Other always last.
std::vector<CategoryTotal> SummarizeCategories(std::span<const FileType> types, bool allocated);

}  // namespace ostrel::index
