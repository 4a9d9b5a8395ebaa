#include "platform/filetypes.h"

#include <QMimeDatabase>
#include <QMimeType>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/unicode.h"
#include "platform/testing.h"

namespace ostrel::platform {

namespace {

std::shared_mutex cacheMu;
std::unordered_map<std::string, std::string> typeNames;  // lower-cased extension -> name

std::mutex lookupMu;
std::function<std::string(std::string_view)> lookupOverride;

std::string mimeLookup(std::string_view extension) {
  QMimeDatabase db;
  const QString file = QStringLiteral("a") + QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size()));
  const QList<QMimeType> types = db.mimeTypesForFileName(file);
  if (types.isEmpty()) return {};
  return types.front().comment().toStdString();
}

std::string lookup(std::string_view extension) {
  std::function<std::string(std::string_view)> fn;
  {
    std::lock_guard lock(lookupMu);
    fn = lookupOverride;
  }
  return fn ? fn(extension) : mimeLookup(extension);
}

std::optional<std::string> cached(const std::string& key) {
  std::shared_lock lock(cacheMu);
  auto it = typeNames.find(key);
  if (it == typeNames.end()) return std::nullopt;
  return it->second;
}

// An unbuffered hand-over: put waits until a worker has taken the item.
class HandOver {
 public:
  void put(std::string item) {
    std::unique_lock lock(mu_);
    item_ = std::move(item);
    ready_.notify_one();
    taken_.wait(lock, [&] { return !item_; });
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    ready_.notify_all();
  }
  std::optional<std::string> take() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return item_ || closed_; });
    if (!item_) return std::nullopt;
    std::optional<std::string> out = std::move(item_);
    item_.reset();
    taken_.notify_one();
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_, taken_;
  std::optional<std::string> item_;
  bool closed_ = false;
};

}  // namespace

void testing::overrideTypeNameLookup(std::function<std::string(std::string_view)> fn) {
  std::lock_guard lock(lookupMu);
  lookupOverride = std::move(fn);
}

std::string FileTypeName(std::string_view extension) {
  if (extension.empty() || extension.front() != '.') return {};
  const std::string key = base::toLower(extension);
  if (auto hit = cached(key)) return *hit;
  std::string name = lookup(extension);
  std::unique_lock lock(cacheMu);
  typeNames[key] = name;
  return name;
}

std::string CachedFileTypeName(std::string_view extension) {
  return cached(base::toLower(extension)).value_or(std::string());
}

void ResolveFileTypeNames(const base::Cancel& cancel, std::span<const std::string> extensions) {
  const size_t workers = std::clamp<size_t>(extensions.size(), 1, 8);
  HandOver queue;
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (size_t i = 0; i < workers; ++i) {
      pool.emplace_back([&queue] {
        while (auto ext = queue.take()) FileTypeName(*ext);
      });
    }
    for (const auto& ext : extensions) {
      if (cancel.cancelled()) break;
      if (ext.empty() || ext.front() != '.' || !CachedFileTypeName(ext).empty()) continue;
      queue.put(ext);
    }
    queue.close();
  }
}

}  // namespace ostrel::platform
