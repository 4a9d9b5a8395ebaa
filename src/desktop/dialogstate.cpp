/*
 * Turns the fields of the search dialog into one query string. Each filled field adds its terms to
 * a list in a fixed order, and the list is then joined with single blanks. Fields that are empty
 * or all white space add nothing, so an untouched dialog gives "".
 */
#include "desktop/dialogstate.h"

#include <algorithm>

#include "base/unicode.h"

namespace ostrel::desktop {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string withoutBlanks(std::string_view s) {
  std::string out(s);
  std::erase(out, ' ');
  return out;
}

}  // namespace

std::string_view trimSpace(std::string_view s) { return base::trimASCIISpace(s); }

std::string searchDialog::query() const {
  std::vector<std::string> terms;
  // Splits the name at white space: " foo  bar" gives the terms "foo" and "bar". The j > i test
  // keeps trailing white space from adding an empty term.
  for (size_t i = 0; i < name.size();) {
    while (i < name.size() && space(name[i])) ++i;
    size_t j = i;
    while (j < name.size() && !space(name[j])) ++j;
    if (j > i) terms.emplace_back(name.substr(i, j - i));
    i = j;
  }
  if (std::string_view p = trimSpace(path); !p.empty()) {
    const bool quote = p.find_first_of(" \t") != std::string_view::npos;
    terms.push_back(quote ? "path:\"" + std::string(p) + "\"" : "path:" + std::string(p));
  }
  // Inner blanks would split the term in two, so "10 MB" as the minimum becomes "size:>=10MB".
  if (std::string_view e = trimSpace(ext); !e.empty()) terms.push_back("ext:" + withoutBlanks(e));
  if (std::string_view s = trimSpace(minSize); !s.empty()) terms.push_back("size:>=" + withoutBlanks(s));
  if (std::string_view s = trimSpace(maxSize); !s.empty()) terms.push_back("size:<=" + withoutBlanks(s));
  if (std::string_view d = trimSpace(after); !d.empty()) terms.push_back("modified:>=" + std::string(d));
  if (std::string_view d = trimSpace(before); !d.empty()) terms.push_back("modified:<=" + std::string(d));
  // Any other kind adds no type term.
  if (kind == "Files") terms.emplace_back("type:file");
  if (kind == "Folders") terms.emplace_back("type:folder");
  std::string q;
  for (const std::string& t : terms) {
    if (!q.empty()) q += ' ';
    q += t;
  }
  return q;
}

}  // namespace ostrel::desktop
