/*
 * Maps file extensions to a fixed set of categories and groups per-extension totals by category.
 * One table ties each extension list to a key and a display name, and its row order decides which
 * row wins. A hash index from extension to row number is filled from that table once, before main,
 * and the extension lookups and the summary go through it. Typed words are compared with the table
 * rows directly instead. An extension found in no row gets row -1, which the callers turn into an
 * empty key or "Other".
 */
#include "index/search/categories.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "base/unicode.h"

namespace ostrel::index {

namespace {

using sv = std::string_view;

constexpr sv videos[] = {".mp4", ".mkv", ".mov",  ".avi",  ".wmv", ".m4v", ".webm", ".flv", ".mpg",
                         ".mpeg", ".m2ts", ".mts", ".3gp", ".vob", ".ogv", ".braw", ".r3d"};
constexpr sv images[] = {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".heic",
                         ".heif", ".avif", ".raw", ".cr2", ".cr3", ".nef", ".arw",  ".dng",  ".orf",
                         ".rw2", ".psd",  ".svg", ".ico", ".jxl", ".exr", ".hdr"};
constexpr sv audio[] = {".mp3", ".wav", ".flac", ".aac", ".m4a", ".ogg", ".opus",
                        ".wma", ".aiff", ".aif", ".alac", ".mid", ".midi"};
constexpr sv archives[] = {".zip", ".7z", ".rar", ".tar", ".gz",   ".tgz", ".bz2",
                           ".xz",  ".zst", ".lz", ".lzma", ".cab", ".arj", ".z"};
constexpr sv installers[] = {".msi", ".msix", ".msixbundle", ".appx", ".appxbundle", ".msp",
                             ".msu", ".apk",  ".pkg",        ".dmg",  ".deb",        ".rpm"};
constexpr sv diskimages[] = {".iso", ".img", ".vhd", ".vhdx", ".vmdk", ".vdi",
                             ".qcow2", ".wim", ".esd", ".nrg", ".avhdx"};
constexpr sv documents[] = {".pdf", ".doc", ".docx", ".xls",  ".xlsx",  ".ppt", ".pptx",
                            ".odt", ".ods", ".odp",  ".rtf",  ".txt",   ".md",  ".csv",
                            ".epub", ".pages", ".numbers", ".one", ".xps"};
// ".ts" stands in this list alone, so a video transport stream with that ending counts as code.
constexpr sv code[] = {".go",   ".c",    ".h",    ".cpp",  ".hpp",   ".cc",   ".cs",    ".java", ".kt",
                       ".py",   ".js",   ".mjs",  ".ts",   ".tsx",   ".jsx",  ".rs",    ".rb",   ".php",
                       ".swift", ".m",   ".sh",   ".ps1",  ".bat",   ".cmd",  ".json",  ".xml",  ".yaml",
                       ".yml",  ".toml", ".html", ".htm",  ".css",   ".scss", ".sql",   ".lua",  ".pyc",
                       ".class", ".o",   ".obj",  ".pdb",  ".ipynb"};
constexpr sv programs[] = {".exe", ".dll", ".sys", ".ocx", ".so",  ".dylib",
                           ".jar", ".node", ".mui", ".efi", ".drv", ".winmd"};
constexpr sv databases[] = {".db",  ".sqlite", ".sqlite3", ".mdb", ".accdb", ".mdf",
                            ".ldf", ".ndf",    ".edb",     ".pst", ".ost"};
constexpr sv temporary[] = {".log",   ".tmp",   ".temp", ".bak",        ".old",  ".dmp",
                            ".etl",   ".evtx",  ".cache", ".crdownload", ".part", ".partial"};

// The index stores row numbers, so moving a row changes which one keeps an extension listed twice,
// and also the order of categoryKeys and of the search in FindCategory.
const Category table[] = {
    {"videos", "Videos", videos},
    {"images", "Images", images},
    {"audio", "Audio", audio},
    {"archives", "Archives", archives},
    {"installers", "Installers", installers},
    {"diskimages", "Disk images", diskimages},
    {"documents", "Documents", documents},
    {"code", "Code", code},
    {"programs", "Programs and libraries", programs},
    {"databases", "Databases", databases},
    {"temporary", "Logs and temporary files", temporary},
};

// Built on the first call and constant afterwards. The keys are views into the arrays above, which
// live as long as the program, so nothing is copied.
const std::unordered_map<sv, int>& index() {
  static const std::unordered_map<sv, int> m = [] {
    std::unordered_map<sv, int> out;
    for (int row = 0; row < int(std::size(table)); ++row) {
      for (sv ext : table[row].Extensions) {
        // Filter::matchCategory lower-cases into a 16-byte buffer and gives up on longer
        // extensions, so an entry breaking this rule could never be found. Stopping at startup
        // makes such a slip in the lists visible at once.
        if (ext.size() > 16 || base::toLower(ext) != ext) {
          std::fprintf(stderr, "category extensions must be short and lower case: %.*s\n", int(ext.size()),
                       ext.data());
          std::abort();
        }
        out.emplace(ext, row);  // a later row never replaces an earlier one
      }
    }
    return out;
  }();
  return m;
}

// Built before main so that no thread ever races the first lookup.
[[maybe_unused]] const bool indexReady = !index().empty();

// Lets "Disk images" and "diskimages" compare equal once both are lower case. Tabs and other white
// space inside the word stay.
std::string withoutBlanks(sv s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace

std::span<const Category> Categories() { return table; }

// Callers must fold the case first: ".mp4" gives 0, while ".MP4" gives -1.
int categoryIndex(std::string_view ext) {
  const auto& m = index();
  auto it = m.find(ext);
  return it == m.end() ? -1 : it->second;
}

std::string_view CategoryKey(std::string_view ext) {
  const int row = categoryIndex(ext);
  return row < 0 ? sv() : table[row].Key;
}

std::string_view CategoryOf(std::string_view ext) {
  const int row = categoryIndex(ext);
  return row < 0 ? sv("Other") : table[row].Name;
}

// Returns the first row that passes one of the four tests. "video" fits by the added "s", "Disk
// Images" by the display name, and "arc" as the start of "archives". "im" is too short to
// abbreviate, and "logs" finds nothing because prefixes are tried on keys, not on display names.
const Category* FindCategory(std::string_view word) {
  const std::string t = base::toLower(withoutBlanks(base::trimSpace(word)));
  if (t.empty()) return nullptr;
  for (const Category& c : table) {
    if (t == c.Key || t == base::toLower(withoutBlanks(c.Name)) || t + "s" == c.Key ||
        (t.size() >= 3 && c.Key.starts_with(t)))
      return &c;
  }
  return nullptr;
}

std::string categoryKeys() {
  std::string out;
  for (const Category& c : table) {
    if (!out.empty()) out.append(", ");
    out.append(c.Key);
  }
  return out;
}

std::vector<CategoryTotal> SummarizeCategories(std::span<const FileType> types, bool allocated) {
  struct Group {
    CategoryTotal total;
    std::vector<std::pair<std::string, uint64_t>> exts;
  };
  // Keyed by display name, so extensions from no row all fall into the one "Other" group.
  std::map<std::string, Group, std::less<>> groups;
  for (const FileType& t : types) {
    const int row = categoryIndex(t.Extension);
    const std::string name(row < 0 ? sv("Other") : table[row].Name);
    auto [it, fresh] = groups.try_emplace(name);
    Group& g = it->second;
    if (fresh) {
      g.total.Name = name;
      g.total.Key = std::string(row < 0 ? sv() : table[row].Key);
    }
    g.total.Bytes += t.Bytes;
    g.total.Allocated += t.Allocated;
    g.total.Count += t.Count;
    // Keeps the measure the caller asked for, so Top is ranked by the same number as the
    // categories themselves.
    g.exts.emplace_back(t.Extension, allocated ? t.Allocated : t.Bytes);
  }
  std::vector<CategoryTotal> out;
  out.reserve(groups.size());
  for (auto& [name, g] : groups) {
    // Equal sizes fall back to the extension text, which makes the four chosen ones independent of
    // the input order.
    std::sort(g.exts.begin(), g.exts.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    for (size_t i = 0; i < g.exts.size() && i < 4; ++i) g.total.Top.push_back(g.exts[i].first);
    // Moves the total out, so Top has to be filled before this.
    out.push_back(std::move(g.total));
  }
  std::sort(out.begin(), out.end(), [allocated](const CategoryTotal& a, const CategoryTotal& b) {
    const bool ao = a.Name == "Other", bo = b.Name == "Other";
    // When just one side is "Other", the answer is whether that side is b, which puts "Other" last
    // however large it is.
    if (ao != bo) return bo;
    const uint64_t ma = allocated ? a.Allocated : a.Bytes, mb = allocated ? b.Allocated : b.Bytes;
    if (ma != mb) return ma > mb;
    return a.Name < b.Name;
  });
  return out;
}

}  // namespace ostrel::index
