/*
 * Renders the storage insights for one scope of a snapshot as a single HTML page with its styles
 * inside. writeReport computes the insights, has reportPage build the whole text in memory and
 * passes it to the output in one call. Paths go through reportPrivacy::path, which hides names
 * first and masks users second, and only then through htmlEscape, so that the masking works on
 * plain path text.
 */
#include "desktop/report.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/unicode.h"
#include "desktop/format.h"
#include "index/analysis/age.h"

namespace ostrel::desktop {

namespace {

using index::PathStyle;

constexpr std::string_view kBullets = "\u2022\u2022\u2022";
constexpr std::string_view kUser = "user";

// The offset must not exceed the length of s, or the unsigned subtraction wraps, and lowerWord
// must already be lower case. Only A to Z are folded, so offsets stay those of the original path.
bool asciiStartsFold(std::string_view s, size_t at, std::string_view lowerWord) {
  if (s.size() - at < lowerWord.size()) return false;
  for (size_t i = 0; i < lowerWord.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

// The element after a "\Users\" or "\Documents and Settings\" folder, letter
// case ignored, anywhere in the path.
std::string maskWindowsHomes(std::string_view p) {
  static constexpr std::string_view folders[] = {"\\users\\", "\\documents and settings\\"};
  std::string out;
  size_t i = 0, copied = 0;
  while (i < p.size()) {
    size_t matched = 0;
    for (std::string_view f : folders) {
      if (asciiStartsFold(p, i, f)) {
        matched = f.size();
        break;
      }
    }
    const size_t nameAt = i + matched;
    // A name at the very end has no closing backslash; find then returns npos, which min turns
    // into the length.
    const size_t nameEnd = matched == 0 ? nameAt : std::min(p.find('\\', nameAt), p.size());
    if (matched == 0 || nameEnd == nameAt) {
      ++i;
      continue;
    }
    out.append(p.substr(copied, nameAt - copied));
    out.append(kUser);
    // Scanning resumes on the backslash after the name, not past it, because that backslash may
    // begin another "\Users\".
    copied = i = nameEnd;
  }
  out.append(p.substr(copied));
  return out;
}

// "/home/NAME" anywhere (a copied system keeps its homes too) and root's own
// home "/root" at the start: the element that names the user becomes "user".
std::string maskPosixHomes(std::string_view p) {
  std::string out;
  size_t copied = 0;
  // The second test includes the slash so that "/rootfs" is left alone. The 5 below is the length
  // of "/root".
  if (p == "/root" || p.starts_with("/root/")) {
    out.append("/").append(kUser);
    copied = 5;
  }
  constexpr std::string_view home = "/home/";
  for (size_t at = p.find(home, copied); at != std::string_view::npos; at = p.find(home, copied)) {
    const size_t nameAt = at + home.size();
    const size_t nameEnd = std::min(p.find('/', nameAt), p.size());
    // In "/home//x" the name is empty. The text up to the second slash is copied and the search
    // goes on from there, since that slash may itself begin "/home/".
    if (nameEnd == nameAt) {
      out.append(p.substr(copied, nameAt - copied));
      copied = nameAt;
      continue;
    }
    out.append(p.substr(copied, nameAt - copied));
    out.append(kUser);
    // The slash after the name stays available for the next match: "/mnt/home/ann/home/bob"
    // becomes "/mnt/home/user/home/user".
    copied = nameEnd;
  }
  out.append(p.substr(copied));
  return out;
}

bool startsWithFold(PathStyle style, std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  if (style == PathStyle::Posix) return s.starts_with(prefix);
  // Just as many bytes as the prefix has are compared, so the caller can cut the path at the
  // prefix's length.
  return base::toLower(s.substr(0, prefix.size())) == base::toLower(prefix);
}

uint64_t measure(const index::Node& n, bool allocated) { return allocated ? n.Allocated : n.Size; }

// An empty whole counts as 1, so the share is 0 instead of a division by zero; 50 of 200 gives 25.
double share(uint64_t part, uint64_t whole) { return double(part) * 100.0 / double(std::max<uint64_t>(whole, 1)); }

void bar(std::string& h, double pct) {
  // fmt writes the width with a dot whatever the locale, as CSS requires; the visible text comes
  // from percentText.
  fmt::format_to(std::back_inserter(h), "<span class=\"bar\"><span style=\"width:{:.1f}%\"></span></span> {}", pct,
                 htmlEscape(percentText(pct)));
}

// The dark scheme overrides only the colour variables, so rules should take their colours from
// these. The class names are the ones reportPage and bar write.
constexpr std::string_view kStyle =
    ":root{--bg:#fff;--fg:#1b1b1b;--muted:#666;--line:#e3e3e3;--accent:#0f6cbd;--warn:#b35c00;color-scheme:light dark}"
    "@media (prefers-color-scheme:dark){:root{--bg:#161616;--fg:#e8e8e8;--muted:#9a9a9a;--line:#333;"
    "--accent:#4aa3f0;--warn:#f0a040}}"
    "body{max-width:960px;margin:0 auto;padding:24px 16px;background:var(--bg);color:var(--fg);"
    "font:14px/1.45 \"Segoe UI\",system-ui,sans-serif}"
    "h1{font-size:20px;margin:0 0 4px}"
    "h2{font-size:15px;margin:28px 0 8px}"
    "p.meta{margin:0;color:var(--muted)}"
    "table{width:100%;border-collapse:collapse}"
    "th,td{padding:4px 8px;border-bottom:1px solid var(--line);text-align:left;vertical-align:middle}"
    "th{color:var(--muted);font-weight:600}"
    "td.n{text-align:right;white-space:nowrap}"
    "td.p{word-break:break-all}"
    "td.stale{color:var(--warn)}"
    ".bar{display:inline-block;width:120px;height:8px;border-radius:2px;background:var(--line);vertical-align:middle}"
    ".bar span{display:block;height:100%;border-radius:2px;background:var(--accent)}"
    ".facts{display:flex;flex-wrap:wrap;gap:8px 28px}"
    ".facts span{color:var(--muted);margin-right:6px}"
    "footer{color:var(--muted);font-size:12px;margin-top:32px}";

}  // namespace

// With names set, the root stays readable and the elements below it become bullets: under the root
// "C:\Data\", "C:\Data\a\b.txt" becomes "C:\Data\•••\•••.txt". A path outside the root is hidden
// from its first element on. User masking comes second, so it also covers the root that was left
// readable.
std::string reportPrivacy::path(std::string_view full) const {
  const char sep = index::separatorOf(style);
  std::string p(full);
  if (names) {
    std::string_view r = root;
    // The loop below writes a separator before each element, so the root must not end in one:
    // "C:\" becomes "C:", and "/" becomes empty.
    if (r.size() > 1 && r.back() == sep) r.remove_suffix(1);
    if (style == PathStyle::Posix && r == "/") r = {};
    std::string prefix;
    std::string_view rest = full;
    // Only at an element boundary: "/data" is no prefix of "/database".
    if (startsWithFold(style, full, r) &&
        (full.size() == r.size() || full[r.size()] == sep || (!r.empty() && r.back() == sep))) {
      // Cut from the path, not from root, so the path's own letter case is kept.
      prefix = full.substr(0, r.size());
      rest = full.substr(r.size());
    }
    while (!rest.empty() && rest.front() == sep) rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == sep) rest.remove_suffix(1);
    std::vector<std::string_view> elems;
    for (size_t at = 0;;) {
      const size_t cut = rest.find(sep, at);
      // An empty rest still yields one empty element, so front() below is valid and the root
      // itself comes out as the prefix alone.
      elems.push_back(rest.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
      if (cut == std::string_view::npos) break;
      at = cut + 1;
    }
    p = prefix;
    if (!elems.front().empty()) {
      for (size_t i = 0; i < elems.size(); ++i) {
        p.push_back(sep);
        // A doubled separator inside the path is kept, with no bullets between.
        if (elems[i].empty()) continue;
        p.append(kBullets);
        if (i + 1 == elems.size()) {
          // Only the part from the last dot is kept: "a.tar.gz" becomes "•••.gz".
          const size_t dot = elems[i].rfind('.');
          if (dot != std::string_view::npos) {
            const std::string_view ext = elems[i].substr(dot);
            // A POSIX name may contain a backslash; if one follows the dot, the ending is left
            // out.
            if (ext.find_first_of("/\\") == std::string_view::npos) p.append(ext);
          }
        }
      }
    }
    // This is the case of the root "/" itself, which has neither prefix nor elements.
    if (p.empty()) p.assign(1, sep);
  }
  if (users) {
    p = style == PathStyle::Windows ? maskWindowsHomes(p) : maskPosixHomes(p);
    // These names are replaced wherever they occur, also outside home folders and inside longer
    // names: with "ann" in the list, "/data/ann-backup" becomes "/data/user-backup".
    for (const std::string& name : who) p = replaceFold(p, name, kUser);
  }
  return p;
}

reportPrivacy newReportPrivacy(std::string_view root, bool users, bool names,
                               const std::vector<std::string>& candidates) {
  reportPrivacy r;
  r.users = users;
  r.names = names;
  r.root = std::string(root);
  r.style = index::styleOf(root);
  if (users) {
    for (const std::string& c : candidates) {
      // Names of one or two bytes are skipped because replaceFold would hit them inside ordinary
      // words.
      if (c.size() > 2 && std::find(r.who.begin(), r.who.end(), c) == r.who.end()) r.who.push_back(c);
    }
  }
  return r;
}

reportPrivacy newReportPrivacy(std::string_view root, bool users, bool names) {
  std::vector<std::string> env;
  // Either variable may be unset, which getenv reports as null. Often both hold the same name; the
  // other overload drops the repeat.
  for (const char* var : {"USER", "LOGNAME"}) {
    if (const char* v = std::getenv(var)) env.emplace_back(v);
  }
  return newReportPrivacy(root, users, names, env);
}

std::string replaceFold(std::string_view s, std::string_view old, std::string_view repl) {
  // An empty string is found at every position without moving forward, so the loop below would
  // never end.
  if (old.empty()) return std::string(s);
  const std::string ls = base::toLower(s), lo = base::toLower(old);
  // Lower-casing that changes the length would misplace the matches: match exactly.
  const bool exact = ls.size() != s.size();
  const std::string_view hay = exact ? s : std::string_view(ls);
  const std::string_view needle = exact ? old : std::string_view(lo);
  std::string out;
  size_t copied = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, copied)) {
    // Matches are located in the lower-cased copy but the text is cut from s, so the rest keeps
    // its letter case. Inserted text is not searched again.
    out.append(s.substr(copied, at - copied));
    out.append(repl);
    copied = at + needle.size();
  }
  out.append(s.substr(copied));
  return out;
}

std::string htmlEscape(std::string_view s) {
  // Escaping comes after displayedName, so whatever that returns is escaped too.
  const std::string shown = displayedName(s);
  std::string out;
  out.reserve(shown.size());
  for (char c : shown) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string reportFileName(std::string_view stem, bool users, bool names) {
  // With either option on, the caller's stem is left out, so the file name cannot show what the
  // page hides.
  if (users || names) return "Storage report.html";
  return fmt::format("{} report.html", stem);
}

std::string reportPage(const index::Snapshot& s, const insightOverview& o, const reportOptions& opts) {
  const reportPrivacy& priv = opts.privacy;
  const bool alloc = opts.allocated;
  auto path = [&](index::ID id) { return htmlEscape(priv.path(s.Path(id))); };
  auto size = [&](uint64_t n) { return htmlEscape(opts.size(n)); };
  std::string h;
  h.reserve(64 * 1024);
  // The iterator refers to the string itself, so writing through it and appending with += can be
  // mixed freely.
  auto out = std::back_inserter(h);
  const std::string scopePath = path(opts.scope);

  // The style sheet is passed as an argument because its braces would be read as replacement
  // fields in the format string.
  fmt::format_to(out,
                 "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                 "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
                 "<title>Storage report: {}</title>\n<style>{}</style>\n</head>\n<body>\n",
                 scopePath, kStyle);
  fmt::format_to(out, "<h1>Storage report: {}</h1>\n<p class=\"meta\">Scanned {} \u00b7 {} \u00b7 sizes by {}</p>\n",
                 scopePath, htmlEscape(opts.date(s.Started)),
                 s.Engine.find("MFT") != std::string::npos ? "NTFS MFT" : "Directory scan",
                 alloc ? "allocated size (disk space)" : "logical size");

  h += "<h2>Summary</h2>\n<div class=\"facts\">";
  // Label and value are inserted as they are, so text that needs escaping must be escaped by the
  // caller.
  auto fact = [&](std::string_view label, const std::string& value) {
    fmt::format_to(out, "<div><span>{}</span>{}</div>", label, value);
  };
  fact("Size", size(o.node.Size));
  fact("Allocated", size(o.node.Allocated));
  fact("Files", count(o.node.Files));
  fact("Folders", count(o.node.Dirs));
  // This fact and the two after it appear only when they are not zero.
  if (o.old.Stale.Files != 0) {
    fact("Large files unchanged for a year", fmt::format("{} ({})", size(o.old.Stale.Bytes), count(o.old.Stale.Files)));
  }
  if (o.dupWaste != 0) fact("Possible duplicates by name and size", size(o.dupWaste));
  if (s.Errors != 0) fact("Unreadable items", count(s.Errors));
  h += "</div>\n";

  // Folder shares are taken of the scope in the same measure, allocated or logical, as the folders
  // themselves.
  const uint64_t scopeSize = measure(o.node, alloc);
  if (!o.folders.empty()) {
    h += "<h2>Largest folders</h2>\n<table><tr><th>Folder</th><th>Size</th><th>Share</th><th>Files</th></tr>\n";
    for (size_t i = 0; i < o.folders.size() && i < index::analysisFolders; ++i) {
      const index::Node& n = s.Nodes[o.folders[i]];
      fmt::format_to(out, "<tr><td class=\"p\">{}</td><td class=\"n\">{}</td><td>", path(o.folders[i]),
                     size(measure(n, alloc)));
      bar(h, share(measure(n, alloc), scopeSize));
      fmt::format_to(out, "</td><td class=\"n\">{}</td></tr>\n", count(n.Files));
    }
    h += "</table>\n";
  }

  if (opts.files && !o.topFiles.empty()) {
    h += "<h2>Largest files</h2>\n<table><tr><th>File</th><th>Size</th><th>Modified</th></tr>\n";
    // writeReport passes the same 25 to computeInsights, so keep the two numbers in step.
    for (size_t i = 0; i < o.topFiles.size() && i < 25; ++i) {
      const index::Node& n = s.Nodes[o.topFiles[i]];
      // Modified counts seconds from 1970; 0 leaves the cell empty instead of printing that date.
      const std::string when =
          n.Modified == 0
              ? std::string()
              : htmlEscape(opts.date(std::chrono::system_clock::time_point(std::chrono::seconds(n.Modified))));
      fmt::format_to(out, "<tr><td class=\"p\">{}</td><td class=\"n\">{}</td><td class=\"n\">{}</td></tr>\n",
                     path(o.topFiles[i]), size(measure(n, alloc)), when);
    }
    h += "</table>\n";
  }

  if (!o.categories.empty()) {
    // Shares here are of the listed categories' own sum, not of the scope's size, so together they
    // make up 100 percent.
    uint64_t sum = 0;
    for (const auto& c : o.categories) sum += c.Bytes;
    h += "<h2>By kind of file</h2>\n<table><tr><th>Category</th><th>Size</th><th>Share</th><th>Files</th></tr>\n";
    for (const auto& c : o.categories) {
      fmt::format_to(out, "<tr><td>{}</td><td class=\"n\">{}</td><td>", htmlEscape(c.Name), size(c.Bytes));
      bar(h, share(c.Bytes, sum));
      fmt::format_to(out, "</td><td class=\"n\">{}</td></tr>\n", count(c.Count));
    }
    h += "</table>\n";
  }

  if (!o.all.Ranges.empty()) {
    h += "<h2>By time since last change</h2>\n"
         "<table><tr><th>Last changed</th><th>Size</th><th>Share</th><th>Files</th></tr>\n";
    // Labels and totals are matched by position, so both must be in the same order; the shorter
    // one ends the table.
    for (size_t i = 0; i < index::AgeRanges.size() && i < o.all.Ranges.size(); ++i) {
      const index::AgeRange& r = index::AgeRanges[i];
      const index::AgeTotals& t = o.all.Ranges[i];
      fmt::format_to(out, "<tr><td{}>{}</td><td class=\"n\">{}</td><td>", r.Stale ? " class=\"stale\"" : "",
                     htmlEscape(r.Label), size(t.Bytes));
      bar(h, share(t.Bytes, o.all.Total.Bytes));
      fmt::format_to(out, "</td><td class=\"n\">{}</td></tr>\n", count(t.Files));
    }
    h += "</table>\n";
  }

  std::string foot = fmt::format("Generated by Ostrel {} on {}.", opts.version, opts.date(opts.now));
  // With both options on, only the sentence about hidden names appears.
  if (priv.names) {
    foot += " File and folder names are hidden.";
  } else if (priv.users) {
    foot += " User names are replaced.";
  }
  fmt::format_to(out, "<footer>{}</footer>\n</body>\n</html>\n", htmlEscape(foot));
  return h;
}

base::Status writeReport(const base::Cancel& cancel, const index::Output& out, const index::Snapshot& s,
                         const reportOptions& opts) {
  auto o = computeInsights(cancel, s, opts.scope, opts.allocated, opts.now, 25);
  // On an error the output is never called, so no partial page is written.
  if (!o) return std::unexpected(o.error());
  return out(reportPage(s, *o, opts));
}

}  // namespace ostrel::desktop
