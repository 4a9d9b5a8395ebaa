#pragma once
// What the desktop's exports decide without the window: default file names,
// the extension a chosen name gets, the file filters of saved scans and the
// per-extension summary CSV.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "index/analysis/summarize.h"
#include "index/export.h"

namespace ostrel::desktop {

struct localDate {
  int year = 0;
  unsigned month = 0, day = 0;
};

// The stem of every default export name: the scanned folder's name (none
// without a shown scan), a space and the date as YYYY-MM-DD. It never holds
// a "/" nor a control character.
std::string exportStem(std::optional<std::string_view> root, localDate date);

// The chosen name, with "." and ext appended when its last element has no
// extension (a trailing "." counts as one).
std::string withExtension(std::string name, std::string_view ext);

struct fileFilter {
  std::string_view name;
  std::span<const std::string_view> extensions;
};
// The filters of every dialog that opens a saved scan.
std::span<const fileFilter> snapshotFileFilters();
// As a file dialog's filter text: "Name (*.a *.b)".
std::string filterText(const fileFilter& f);

// The per-extension summary of the types in their order: logical or
// allocated bytes as the measure, scope the same text on every line.
base::Status writeExtensionCSV(std::span<const index::FileType> types, bool allocated, std::string_view scope,
                               const std::function<std::string(std::string_view ext)>& typeName,
                               const index::Output& out);

}  // namespace ostrel::desktop
