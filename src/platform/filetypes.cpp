/*
 * Turns a file extension into a readable type name and remembers the answer. A request reads the
 * shared map first; on a miss it asks the MIME database, or the function a test has set, and
 * stores the result. The batch function sends many extensions down the same path.
 */
#include "platform/filetypes.h"

#include <QMimeDatabase>
#include <QMimeType>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "base/unicode.h"
#include "base/parallel.h"
#include "platform/testing.h"

namespace ostrel::platform {

namespace {

std::shared_mutex cacheMu;
std::unordered_map<std::string, std::string> typeNames;  // lower-cased extension -> name

std::mutex lookupMu;
std::function<std::string(std::string_view)> lookupOverride;

std::string mimeLookup(std::string_view extension) {
  QMimeDatabase db;
  // The database matches whole file names, so ".pdf" is asked as "a.pdf".
  const QString file = QStringLiteral("a") + QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size()));
  const QList<QMimeType> types = db.mimeTypesForFileName(file);
  if (types.isEmpty()) return {};
  return types.front().comment().toStdString();
}

std::string lookup(std::string_view extension) {
  std::function<std::string(std::string_view)> fn;
  {
    // The function is copied out and called after the lock is released, so a slow lookup does not
    // hold up other threads.
    std::lock_guard lock(lookupMu);
    fn = lookupOverride;
  }
  return fn ? fn(extension) : mimeLookup(extension);
}

// Returns a copy, since another thread may assign the entry once the lock is gone. No value means
// never asked; an empty string is a stored answer.
std::optional<std::string> cached(const std::string& key) {
  std::shared_lock lock(cacheMu);
  auto it = typeNames.find(key);
  if (it == typeNames.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void testing::overrideTypeNameLookup(std::function<std::string(std::string_view)> fn) {
  std::lock_guard lock(lookupMu);
  lookupOverride = std::move(fn);
}

std::string FileTypeName(std::string_view extension) {
  if (extension.empty() || extension.front() != '.') return {};
  // ".PDF" and ".pdf" share one entry.
  const std::string key = base::toLower(extension);
  if (auto hit = cached(key)) return *hit;
  std::string name = lookup(extension);
  // Taken only after the lookup, so readers are not blocked by it. Two threads that miss together
  // both ask, and the later one overwrites the entry.
  std::unique_lock lock(cacheMu);
  typeNames[key] = name;
  return name;
}

std::string CachedFileTypeName(std::string_view extension) {
  return cached(base::toLower(extension)).value_or(std::string());
}

void ResolveFileTypeNames(const base::Cancel& cancel, std::span<const std::string> extensions) {
  // Names are taken in order, one at a time, so a cancel stops the lookups at once.
  base::forEachPiece(extensions.size(), 8, [&](size_t, size_t i) {
    const std::string& ext = extensions[i];
    // An extension cached with an empty name gets past this test, but FileTypeName then finds it
    // in the cache and does not ask again.
    if (cancel.cancelled() || ext.empty() || ext.front() != '.' || !CachedFileTypeName(ext).empty()) return;
    FileTypeName(ext);
  });
}

}  // namespace ostrel::platform
