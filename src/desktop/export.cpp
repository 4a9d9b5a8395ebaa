/*
 * Builds the texts the desktop needs around an export: a dated default name, a completed file
 * name, filter descriptions and a CSV summary by extension. The name and filter helpers work on
 * their arguments or constant tables alone. The CSV writer collects rows in a buffer over the
 * caller's output and passes the first failed status back.
 */
#include "desktop/export.h"

#include <array>

#include <fmt/format.h>

#include "index/path.h"

namespace ostrel::desktop {

namespace {

std::string_view trimNameEnds(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// The last element, trailing separators left out; "" when only separators remain.
std::string_view lastElement(index::PathStyle style, std::string_view p) {
  while (!p.empty() && index::isSeparator(style, p.back())) p.remove_suffix(1);
  for (size_t i = p.size(); i-- > 0;) {
    if (index::isSeparator(style, p[i])) return p.substr(i + 1);
  }
  return p;
}

// The filters hold views into these arrays, whose static storage keeps the span from
// snapshotFileFilters valid for the whole run.
constexpr std::array<std::string_view, 2> kSnapshotExtensions = {"ostrel", "vornake"};
constexpr std::array<fileFilter, 1> kSnapshotFilters = {fileFilter{"Ostrel scan", kSnapshotExtensions}};

}  // namespace

std::string exportStem(std::optional<std::string_view> root, localDate date) {
  std::string stem = "ostrel";
  if (root) {
    const index::PathStyle style = index::styleOf(*root);
    // Drive letters and Windows separators go; under Windows style "/" is one too.
    const std::string_view trim = style == index::PathStyle::Windows ? "\\:/" : "\\:";
    // Under Windows style "C:\" loses its separator, then its colon, and leaves "C".
    std::string_view name = trimNameEnds(lastElement(style, *root), trim);
    // With no usable last element the whole root is tried: "/" under POSIX style stays "/" here
    // and becomes "root" below.
    if (name.empty() || name == ".") name = trimNameEnds(*root, trim);
    // "/" (the POSIX root) names no folder.
    stem = name.empty() || name.find('/') != std::string_view::npos ? "root" : std::string(name);
    for (char& c : stem) {
      // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; the
      // cast keeps UTF-8 names intact.
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7f) c = '_';
    }
  }
  return fmt::format("{} {:04}-{:02}-{:02}", stem, date.year, date.month, date.day);
}

std::string withExtension(std::string name, std::string_view ext) {
  // Searches backwards and stops at the first separator of either kind, so the dot in "a.b/scan"
  // doesn't count and "ostrel" makes it "a.b/scan.ostrel".
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '.') return name;
    if (name[i] == '/' || name[i] == '\\') break;
  }
  name += '.';
  name += ext;
  return name;
}

std::span<const fileFilter> snapshotFileFilters() { return kSnapshotFilters; }

std::string filterText(const fileFilter& f) {
  std::string s(f.name);
  s += " (";
  for (size_t i = 0; i < f.extensions.size(); ++i) {
    if (i > 0) s += ' ';
    s += "*.";
    s += f.extensions[i];
  }
  s += ')';
  return s;
}

base::Status writeExtensionCSV(std::span<const index::FileType> types, bool allocated, std::string_view scope,
                               const std::function<std::string(std::string_view ext)>& typeName,
                               const index::Output& out) {
  // Percentages need the total before the first row is written, hence a separate pass.
  uint64_t sum = 0;
  for (const index::FileType& t : types) sum += allocated ? t.Allocated : t.Bytes;
  index::exportBuffer b(out);
  b.buf += "Extension,Type,Files,Size,Allocated,Percent,Scope\n";
  for (const index::FileType& t : types) {
    const bool none = t.Extension == index::noExtension;
    const uint64_t measure = allocated ? t.Allocated : t.Bytes;
    // A zero total gives 0.000 in every row instead of dividing by zero; 1 byte of 3 gives 33.333.
    const double pct = sum == 0 ? 0.0 : double(measure) * 100.0 / double(sum);
    index::appendCSVField(b.buf, t.Extension);
    b.buf += ',';
    // Files without an extension get an empty Type field, and typeName isn't asked about them.
    if (!none) index::appendCSVField(b.buf, typeName(t.Extension));
    fmt::format_to(std::back_inserter(b.buf), ",{},{},{},{:.3f},", t.Count, t.Bytes, t.Allocated, pct);
    index::appendCSVField(b.buf, scope);
    b.buf += '\n';
    if (auto st = b.done(); !st) return st;
  }
  return b.flush();
}

}  // namespace ostrel::desktop
