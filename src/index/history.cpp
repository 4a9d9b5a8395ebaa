/*
 * Keeps a directory of small JSON records, one per scan, some with a full snapshot beside them,
 * and compares two such records for growth. RecordHistory condenses a snapshot to its largest
 * folders, saves the full scan if asked, commits the record and then prunes. Listing reads the
 * records back newest first and derives each scan's path from its record's name; pruning then
 * works through that list. No state is held between calls, so the file names and the root stored
 * in each record are what ties everything together.
 */
#include "index/history.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>

#include <zlib.h>

#include "base/atomicfile.h"
#include "base/configdir.h"
#include "base/json.h"
#include "base/readfile.h"
#include "base/unicode.h"
#include "index/path.h"

namespace ostrel::index {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

Error fsError(std::string_view op, const std::string& path, const std::error_code& ec) {
  return Error::wrap(fmt::format("{} {}", op, path), Error::os(ec.value()));
}

// An empty dir gives the bare name; adding a separator would turn it into an absolute path.
std::string joinDir(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Largest first; equal sizes by path, byte by byte.
void sortFolders(std::vector<FolderSize>& v) {
  std::sort(v.begin(), v.end(), [](const FolderSize& a, const FolderSize& b) {
    if (a.Size != b.Size) return a.Size > b.Size;
    return a.Path < b.Path;
  });
}

// A key without the trailing separator and without lower-casing.
std::string trimmedClean(PathStyle style, std::string_view root) {
  std::string c = cleanPath(style, root);
  if (!c.empty() && c.back() == separatorOf(style)) c.pop_back();
  return c;
}

// Removes path; a file that is already gone is no error.
Status removeIfPresent(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(fsError("remove", path, ec));
  return {};
}

// The file's bytes, or nothing when it cannot be read, is not a regular file
// or is over the limit.
std::optional<std::string> readRecord(const std::string& path) {
  Result<base::FileBytes> bytes = base::readRegularFile(path, maxHistoryRecordBytes);
  if (!bytes) return std::nullopt;
  return std::string(bytes->view());
}

}  // namespace

Result<std::string> historyDir() {
  Result<std::string> dir = base::configDir();
  if (!dir) return dir;
  return joinDir(*dir, "history");
}

// The key feeds the checksum in every record's file name. If it were normalised differently,
// existing records would no longer match their root's tag and would drop out of its list.
std::string rootKey(std::string_view root) {
  const PathStyle style = styleOf(root);
  std::string key = trimmedClean(style, root);
  return style == PathStyle::Windows ? base::toLower(key) : key;
}

std::string rootTag(std::string_view root) {
  const std::string key = rootKey(root);
  // The checksum is zero-padded to eight hex digits, so 0x1a2b gives "-00001a2b". Two roots can
  // share a tag, which is why ListHistory also compares the stored root.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(key.data()), uInt(key.size()));
  return fmt::format("-{:08x}", uint32_t(crc));
}

// Roots of different path styles are never the same. The exact comparison comes first, and case is
// ignored for Windows paths alone.
bool sameRoot(std::string_view a, std::string_view b) {
  const PathStyle style = styleOf(a);
  if (styleOf(b) != style) return false;
  const std::string ca = trimmedClean(style, a), cb = trimmedClean(style, b);
  if (ca == cb) return true;
  return style == PathStyle::Windows && base::foldCase(ca) == base::foldCase(cb);
}

std::string historyStem(std::string_view root, TimePoint started) {
  using namespace std::chrono;
  // Rounded down to whole seconds in UTC: a start at 07:08:09.9 gives 070809. Two scans of one
  // root that start within the same second therefore share their file names.
  const auto secs = floor<seconds>(started);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{secs - day};
  return fmt::format("scan-{:04}{:02}{:02}-{:02}{:02}{:02}{}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     rootTag(root));
}

// Symbolic links are followed. A directory, a missing file and a failed lookup all give false.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

ScanSummary SummarizeHistory(const Snapshot& s, size_t limit) {
  ScanSummary sum;
  sum.Root = s.Root;
  sum.Started = s.Started;
  sum.Engine = s.Engine;
  sum.Partial = s.Cancelled;
  // Without nodes there is no root to read, so the totals and the folder list keep their defaults.
  if (s.Nodes.empty()) return sum;
  const Node& root = s.Nodes[0];
  sum.Size = root.Size;
  sum.Allocated = root.Allocated;
  sum.Files = root.Files;
  sum.Dirs = root.Dirs;

  // Subfolders count from a thousandth of the root's size: 5,000 bytes for a root of 5,000,000.
  // The minimum of 1 keeps empty subfolders out when the root is smaller than 1,000 bytes.
  const uint64_t threshold = std::max<uint64_t>(root.Size / 1000, 1);
  const char sep = separatorOf(styleOf(s.Root));
  const size_t count = s.Nodes.size();
  std::vector<FolderSize> top, sub;
  // Bounded by the record count, so that a corrupt sibling chain cannot loop.
  size_t steps = 0;
  for (ID c = root.FirstChild; c != NoID && c < count && steps < count; c = s.Nodes[c].NextSibling, ++steps) {
    const Node& n = s.Nodes[c];
    if (!n.IsDir()) continue;
    const std::string_view name = s.NameView(c);
    // Top-level folders are taken at any size; the threshold applies to the level below them.
    // Nothing deeper is visited.
    top.push_back({std::string(name), n.Size, n.Allocated});
    for (ID g = n.FirstChild; g != NoID && g < count && steps < count; g = s.Nodes[g].NextSibling, ++steps) {
      const Node& m = s.Nodes[g];
      if (!m.IsDir() || m.Size < threshold) continue;
      std::string path(name);
      path.push_back(sep);
      path.append(s.NameView(g));
      sub.push_back({std::move(path), m.Size, m.Allocated});
    }
  }
  if (top.size() > historyTopFolders) {
    // The sort has to come before the cut, so that the largest folders are the ones that stay.
    sortFolders(top);
    top.resize(historyTopFolders);
  }
  sortFolders(sub);
  // limit bounds the subfolders alone, so the merged list can hold up to historyTopFolders + limit
  // entries.
  if (sub.size() > limit) sub.resize(limit);
  // The list now mixes folders with their own subfolders, whose bytes are counted in both, so its
  // sizes must not be added up.
  top.insert(top.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
  sortFolders(top);
  sum.Top = std::move(top);
  return sum;
}

// The keys must agree with those decodeSummary looks up, or a value is lost on the way back.
Result<std::string> encodeSummary(const ScanSummary& s) {
  base::JSONWriter w;
  w.beginObject();
  w.key("Root").string(s.Root);
  w.key("Started").time(s.Started);
  w.key("Engine").string(s.Engine);
  w.key("Size").uint(s.Size);
  w.key("Allocated").uint(s.Allocated);
  w.key("Files").uint(s.Files);
  w.key("Dirs").uint(s.Dirs);
  w.key("Partial").boolean(s.Partial);
  w.key("Top");
  if (s.Top.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const FolderSize& f : s.Top) {
      w.beginObject().key("Path").string(f.Path).key("Size").uint(f.Size).key("Allocated").uint(f.Allocated);
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
  return w.take();
}

Result<ScanSummary> decodeSummary(std::string_view json) {
  Result<base::JSON> doc = base::parseJSON(json);
  if (!doc) return std::unexpected(doc.error());
  ScanSummary s;
  // Scan and File are not fields here: they come from the listing alone.
  base::JSONFields fields;
  fields.field("Root", s.Root)
      .field("Started", s.Started)
      .field("Engine", s.Engine)
      .field("Size", s.Size)
      .field("Allocated", s.Allocated)
      .field("Files", s.Files)
      .field("Dirs", s.Dirs)
      .field("Partial", s.Partial)
      .field("Top", [&s](const base::JSON& v) {
        return base::decodeJSONArray(v, s.Top, [](const base::JSON& e, FolderSize& f) {
          return base::JSONFields().field("Path", f.Path).field("Size", f.Size).field("Allocated", f.Allocated).decode(e);
        });
      });
  if (Status st = fields.decode(*doc); !st) return std::unexpected(st.error());
  return s;
}

// The status can be an error although the record was written: a failed pruning still returns the
// filled summary. If File is empty, there is no record to point at.
std::pair<ScanSummary, Status> RecordHistory(const Snapshot& s, const std::string& dir, bool fullScan, int keepScans,
                                             int keepRecords, const SaveScan& save) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return {ScanSummary{}, std::unexpected(fsError("mkdir", dir, ec))};

  ScanSummary sum = SummarizeHistory(s, historySubfolders);
  const std::string stemPath = joinDir(dir, historyStem(sum.Root, sum.Started));
  // The full scan is saved before the record, so a record never appears in a listing while its
  // scan is still being written.
  if (fullScan && save) {
    std::string scan = stemPath + ".ostrel";
    // A failed save only leaves the record without its full scan, and
    // nothing it may have left under that name.
    if (save(scan)) {
      sum.Scan = std::move(scan);
    } else {
      (void)removeIfPresent(scan);
    }
  }
  // A saved scan without a record would never be listed or pruned again.
  auto failed = [&](Error e) -> std::pair<ScanSummary, Status> {
    if (!sum.Scan.empty()) {
      (void)removeIfPresent(sum.Scan);
      sum.Scan.clear();
    }
    return {std::move(sum), std::unexpected(std::move(e))};
  };
  Result<std::string> json = encodeSummary(sum);
  if (!json) return failed(json.error());
  const std::string record = stemPath + ".json";
  Result<base::AtomicFile> file = base::AtomicFile::Create(record, ".summary-");
  if (!file) return failed(file.error());
  if (Status st = file->Write(*json); !st) return failed(st.error());
  if (Status st = file->Commit(false); !st) return failed(st.error());
  // Set only after the commit, so the earlier failures return a summary without a File.
  sum.File = record;

  // The new record gets no special treatment: with keepRecords at 0 it is removed again right
  // here, along with the older ones.
  Status pruned = PruneHistory(dir, s.Root, keepScans, keepRecords);
  // What the pruning took is no longer there to point at.
  if (!sum.Scan.empty() && !fileExists(sum.Scan)) sum.Scan.clear();
  if (!fileExists(sum.File)) sum.File.clear();
  return {std::move(sum), std::move(pruned)};
}

Result<std::vector<ScanSummary>> ListHistory(const std::string& dir, std::string_view root) {
  std::vector<ScanSummary> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // A directory that does not exist yet means an empty history, not a failure.
    if (ec == std::errc::no_such_file_or_directory) return out;
    return std::unexpected(fsError("open", dir, ec));
  }
  // With a root given, the tag in the name rules out most foreign records before they are opened.
  // An empty root lists the records of all roots.
  const std::string suffix = root.empty() ? std::string(".json") : rootTag(root) + ".json";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(fsError("readdir", dir, ec));
    const fs::directory_entry& entry = *it;
    std::error_code tec;
    // Looks at the entry itself, so a symbolic link to a directory gets past this test and is left
    // to readRecord to judge.
    if (entry.symlink_status(tec).type() == fs::file_type::directory) continue;
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("scan-") || !name.ends_with(suffix)) continue;
    const std::string path = joinDir(dir, name);
    std::optional<std::string> bytes = readRecord(path);
    // Records that cannot be read or decoded are skipped, so that one bad file does not hide the
    // others. Since pruning works from this list, it leaves them in place too.
    if (!bytes) continue;
    Result<ScanSummary> rec = decodeSummary(*bytes);
    if (!rec || rec->Root.empty()) continue;
    // Settles the case of two roots with the same checksum.
    if (!root.empty() && !sameRoot(rec->Root, root)) continue;
    rec->File = path;
    // Drops the 5 characters of ".json", so "scan-x.json" leads to "scan-x.ostrel".
    std::string scan = path.substr(0, path.size() - 5) + ".ostrel";
    if (fileExists(scan)) rec->Scan = std::move(scan);
    out.push_back(std::move(*rec));
  }
  // A failed increment leaves the iterator at the end, so the loop stops as if it were done and
  // the error has to be picked up here.
  if (ec) return std::unexpected(fsError("readdir", dir, ec));
  // Newest first, which PruneHistory relies on. Records with equal start times come in no fixed
  // order.
  std::sort(out.begin(), out.end(), [](const ScanSummary& a, const ScanSummary& b) { return a.Started > b.Started; });
  return out;
}

// With keepScans 1, keepRecords 3 and five records that all have scans, the newest keeps both
// files, the next two lose their scans and the last two lose everything. An empty root prunes all
// roots as one list.
Status PruneHistory(const std::string& dir, std::string_view root, int keepScans, int keepRecords) {
  Result<std::vector<ScanSummary>> list = ListHistory(dir, root);
  if (!list) return std::unexpected(list.error());
  int64_t keptScans = 0;
  for (size_t i = 0; i < list->size(); ++i) {
    const ScanSummary& rec = (*list)[i];
    // The signed comparison lets a negative keepRecords act like 0; compared as unsigned it would
    // keep everything.
    const bool dropRecord = int64_t(i) >= int64_t(keepRecords);
    if (!rec.Scan.empty()) {
      // Counts scans, not positions, so records without a scan do not use up keepScans.
      ++keptScans;
      // A scan within keepScans stays even when its record goes; it is then no longer listed.
      if (keptScans > keepScans) {
        // The scan goes before its record. If removing it fails, the record is still listed and a
        // later run can try again.
        if (Status st = removeIfPresent(rec.Scan); !st) return st;
      }
    }
    if (dropRecord) {
      if (Status st = removeIfPresent(rec.File); !st) return st;
    }
  }
  return {};
}

Status DeleteHistory(const ScanSummary& s) {
  if (s.File.empty()) return base::fail("not a history record");
  if (!s.Scan.empty()) {
    // Removed first, so that a failure leaves the record in the list and the deletion can be
    // repeated.
    if (Status st = removeIfPresent(s.Scan); !st) return st;
  }
  std::error_code ec;
  // For a missing file, fs::remove returns false without setting ec. Unlike a missing scan, a
  // missing record is reported, so the error is filled in by hand.
  if (!fs::remove(s.File, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return std::unexpected(fsError("remove", s.File, ec));
  return {};
}

// A folder found in just one list keeps its starting value on the other side. It need not be new
// or deleted, as it may only have missed that summary's size cuts.
std::vector<FolderGrowth> CompareSummaries(bool allocated, const ScanSummary& previous, const ScanSummary& current) {
  // The previous root decides the path style only when the current one is empty.
  const PathStyle style = styleOf(current.Root.empty() ? previous.Root : current.Root);
  auto key = [style](const std::string& path) {
    return style == PathStyle::Windows ? base::toLower(path) : path;
  };
  auto value = [allocated](const FolderSize& f) { return allocated ? f.Allocated : f.Size; };
  std::vector<FolderGrowth> out;
  std::unordered_map<std::string, size_t> index;
  // The returned reference holds only until the next call, because adding an entry can move the
  // vector's contents.
  auto entry = [&](const std::string& path) -> FolderGrowth& {
    // The map stores positions in out. A new key gets the current size, which is the index of the
    // element pushed next.
    auto [it, fresh] = index.try_emplace(key(path), out.size());
    if (fresh) out.push_back({});
    return out[it->second];
  };
  for (const FolderSize& f : previous.Top) {
    FolderGrowth& g = entry(f.Path);
    g.Path = f.Path;
    g.Before = value(f);
  }
  for (const FolderSize& f : current.Top) {
    FolderGrowth& g = entry(f.Path);
    // On Windows "Docs" and "docs" share one entry, and the spelling of the current scan replaces
    // the older one.
    g.Path = f.Path;
    g.After = value(f);
  }
  // The largest Delta comes first. Ties keep their order of insertion: that of previous.Top, then
  // the folders found only in current.Top.
  std::stable_sort(out.begin(), out.end(), [](const FolderGrowth& a, const FolderGrowth& b) { return a.Delta() > b.Delta(); });
  return out;
}

}  // namespace ostrel::index
