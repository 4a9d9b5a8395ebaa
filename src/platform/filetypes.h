#pragma once
// Display names of file types (".pdf" -> "PDF document") from the MIME database,
// cached for the whole process.

#include <span>
#include <string>
#include <string_view>

#include "base/cancel.h"

namespace ostrel::platform {

// The type name of an extension with its leading period, asking the MIME
// database when the cache has none; empty for a text without the period and
// for types the database does not know (cached too, so it is asked once).
std::string FileTypeName(std::string_view extension);
// The cached name; empty when the extension was not resolved yet. Never asks.
std::string CachedFileTypeName(std::string_view extension);
// Fills the cache for the extensions not resolved yet on up to 8 workers, and
// returns once they are done or `cancel` fired, with every worker ended.
void ResolveFileTypeNames(const base::Cancel& cancel, std::span<const std::string> extensions);

}  // namespace ostrel::platform
