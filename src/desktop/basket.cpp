/*
 * Judges collected paths against the scan and the disk, and keeps the collection free of
 * duplicates. Paths are compared through a normalised key, which the model uses to refuse repeats
 * and the evaluation uses to find enclosing folders. Evaluation asks the scan first, then the
 * disk, and gives one row per item; the totals and the status texts are made from those rows. A
 * change to the model's items drops its rows, so they must be evaluated again.
 */
#include "desktop/basket.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "base/unicode.h"
#include "index/path.h"

namespace ostrel::desktop {

namespace {

index::PathStyle styleOfPath(std::string_view path) { return index::styleOf(path); }

std::string lastElement(std::string_view path) {
  const index::PathStyle style = styleOfPath(path);
  size_t end = path.size();
  while (end > 1 && index::isSeparator(style, path[end - 1])) --end;
  size_t i = end;
  while (i > 0 && !index::isSeparator(style, path[i - 1])) --i;
  return std::string(path.substr(i, end - i));
}

}  // namespace

std::string basketKey(std::string_view path) {
  const index::PathStyle style = styleOfPath(path);
  std::string key = style == index::PathStyle::Windows ? base::foldCase(path) : std::string(path);
  // With one trailing separator dropped, /a/ and /a share a key; the size test keeps a lone "/"
  // from becoming empty.
  if (key.size() > 1 && key.back() == index::separatorOf(style)) key.pop_back();
  return key;
}

std::string statusText(const basketRow& r) {
  switch (r.status) {
    case basketReady:
      return r.risky.empty() ? "Ready" : "Ready · caution";
    case basketIncluded:
      // For an included row the note holds the covering folder's path; for other statuses it is a
      // sentence or empty.
      return "Included in " + lastElement(r.note);
    case basketProtected:
      return "Protected";
    case basketMissing:
      return "No longer on disk";
    case basketChanged:
      return "Changed since the scan";
    case basketNotInScan:
      return "Not in the current scan";
  }
  return {};
}

std::vector<basketRow> evaluateBasket(std::span<const basketItem> items,
                                      const std::function<basketFound(size_t)>& found, const basketStat& stat) {
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // A folder's path is shorter than any path inside it, so this order settles folders before their
  // contents. Only the indexes are sorted: rows keep the order of items.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return items[a].path.size() < items[b].path.size(); });
  std::vector<basketRow> rows(items.size());
  std::map<std::string, std::string, std::less<>> readyFolders;  // key → path
  for (size_t i : order) {
    const basketItem& item = items[i];
    basketRow& row = rows[i];
    row.item = item;
    row.status = basketReady;
    const std::string key = basketKey(item.path);
    const char sep = index::separatorOf(styleOfPath(key));
    bool covered = false;
    // Walks up the ancestors: /a/b/c tries /a/b, then /a. It stops at position 0, where at - 1
    // would wrap around.
    for (size_t at = key.rfind(sep); at != std::string::npos && at >= 1; at = key.rfind(sep, at - 1)) {
      if (auto it = readyFolders.find(std::string_view(key).substr(0, at)); it != readyFolders.end()) {
        row.status = basketIncluded;
        row.note = it->second;
        covered = true;
        break;
      }
    }
    if (covered) continue;
    // A covered item never gets here, so its row keeps NoID and no risk text, and the disk is not
    // asked about it.
    const basketFound f = found(i);
    if (!f.ok) {
      row.status = basketNotInScan;
      row.note = "The current scan does not contain it.";
      continue;
    }
    row.id = f.id;
    if (!f.reason.empty()) {
      row.status = basketProtected;
      row.note = "Ostrel does not delete " + f.reason + ".";
      continue;
    }
    row.risky = f.risky;
    // A file is compared with the size stored in the basket, a folder with its time in the scan.
    // An empty modified differs from every time, so a folder without one counts as changed.
    auto disk = stat(item.path);
    if (!disk) {
      row.status = basketMissing;
      row.note = "It was moved or deleted after the scan.";
    } else if (disk->other || disk->dir != item.dir) {
      row.status = basketChanged;
      row.note = "Something else now has this path. Rescan to include it.";
    } else if (!item.dir && disk->size != item.size) {
      row.status = basketChanged;
      row.note = "Its size changed after the scan. Rescan to include it.";
    } else if (item.dir && disk->modified != f.modified) {
      // Entries came or went inside it: they were never shown.
      row.status = basketChanged;
      row.note = "Its contents changed after the scan. Rescan to include it.";
    }
    // Only a ready folder covers what is inside it. Items under a protected or changed folder are
    // judged on their own.
    if (row.status == basketReady && item.dir) readyFolders.emplace(key, item.path);
  }
  return rows;
}

basketSums sumBasket(std::span<const basketRow> rows) {
  basketSums s;
  for (const basketRow& r : rows) {
    // The covering folder's figures stand for these. A ready folder of 10 files, one file included
    // in it and one missing item give ready 1, files 10 and leftAlone 1.
    if (r.status == basketIncluded) continue;
    if (r.status != basketReady) {
      ++s.leftAlone;
      continue;
    }
    ++s.ready;
    s.files += r.item.dir ? r.item.files : 1;
    s.size += r.item.size;
    s.allocated += r.item.allocated;
    s.caution = s.caution || !r.risky.empty();
  }
  return s;
}

bool basketModel::add(basketItem item) {
  // keys and items must change together: has() looks only at keys, and remove() starts from them.
  if (!keys.insert(basketKey(item.path)).second) return false;
  items.push_back(std::move(item));
  rows.clear();
  return true;
}

size_t basketModel::remove(std::span<const std::string> paths) {
  std::set<std::string> gone;
  for (const std::string& p : paths) {
    if (std::string k = basketKey(p); keys.erase(k) > 0) gone.insert(std::move(k));
  }
  const size_t before = items.size();
  std::erase_if(items, [&](const basketItem& i) { return gone.contains(basketKey(i.path)); });
  rows.clear();
  return before - items.size();
}

void basketModel::clear() {
  items.clear();
  keys.clear();
  rows.clear();
}

}  // namespace ostrel::desktop
