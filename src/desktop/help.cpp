/*
 * Turns sections of terms and descriptions into plain text for a console. helpText lays the
 * sections out as a list of lines, calling wrapWords for each text it has to fit, and joins the
 * lines at the end. The command-line sections go through it once and the result is kept. Widths
 * and padding count bytes, so the columns line up for ASCII terms.
 */
#include "desktop/help.h"

#include <algorithm>

namespace ostrel::desktop {

std::string AppVersion;

// With width 10, "alpha beta gamma" gives "alpha beta" (5 + 1 + 4 = 10) and "gamma". Empty or
// blank text gives no lines at all, which helpText has to allow for.
std::vector<std::string> wrapWords(std::string_view text, std::ptrdiff_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  // A newline counts as plain space, so one inside a term or a note does not force a line break.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !space(text[j])) ++j;
    // Only trailing white space was left. Going on would append an empty word, and with it a stray
    // space.
    if (j == i) break;
    std::string_view word = text.substr(i, j - i);
    i = j;
    if (line.empty()) {
      line = word;
    } else if (std::ptrdiff_t(line.size() + 1 + word.size()) <= width) {
      line += ' ';
      line += word;
    } else {
      lines.push_back(std::move(line));
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

namespace {
void trimRight(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}
}  // namespace

std::string helpText(const std::vector<helpSection>& sections) {
  std::vector<std::string> out;
  for (size_t si = 0; si < sections.size(); ++si) {
    const helpSection& sec = sections[si];
    if (si > 0) out.emplace_back();
    if (!sec.title.empty()) out.push_back(sec.title + ":");
    size_t b = 0;
    // The longest term sets the description column for the whole section, so b - r.term.size()
    // below can't wrap around.
    for (const auto& r : sec.rows) b = std::max(b, r.term.size());
    for (size_t ri = 0; ri < sec.rows.size(); ++ri) {
      const helpRow& r = sec.rows[ri];
      if (sec.stacked) {
        if (ri > 0) out.emplace_back();
        auto term = wrapWords(r.term, 76);
        for (size_t k = 0; k < term.size(); ++k) out.push_back(std::string(k == 0 ? 2 : 4, ' ') + term[k]);
        for (const auto& d : wrapWords(r.desc, 72)) out.push_back(std::string(6, ' ') + d);
      } else {
        // Two spaces, b bytes of term and two more spaces leave 74 - b of a 78-byte line. In the
        // Options section the longest term has 18 bytes, so descriptions get 56 and start after
        // 22.
        auto pieces = wrapWords(r.desc, 74 - std::ptrdiff_t(b));
        // An empty description still needs one piece, because the term's line reads pieces[0];
        // trimRight then removes the padding left behind the term.
        if (pieces.empty()) pieces.emplace_back();
        std::string first = "  " + r.term + std::string(b - r.term.size(), ' ') + "  " + pieces[0];
        trimRight(first);
        out.push_back(std::move(first));
        for (size_t k = 1; k < pieces.size(); ++k) out.push_back(std::string(b + 4, ' ') + pieces[k]);
      }
    }
    if (!sec.note.empty()) {
      for (auto& l : wrapWords(sec.note, 78)) out.push_back(std::move(l));
    }
  }
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) text += '\n';
    text += out[i];
  }
  return text;
}

std::vector<helpSection> commandLineSections() {
  return {
      {"Usage",
       true,
       {
           {"ostrel [folder | drive | file.ostrel]", "Open the window and analyze the folder, or open a saved scan."},
           {"ostrel -scan <folder> [-csv out.csv] [-save out.ostrel] [-json]\n"
            "[-exclude pattern]... [-walk] [-quiet] [-workers n]",
            "Scan without a window; the options below apply."},
       },
       ""},
      {"Options",
       false,
       {
           {"-scan <folder>", "Scan a folder or drive without opening a window"},
           {"-csv <file>", "Write every entry (path, sizes in bytes, counts, modified time)"},
           {"-save <file>", "Write an Ostrel scan that the app can open later"},
           {"-json", "Print a summary as JSON to standard output"},
           {"-exclude <pattern>", "Skip a folder path or a name pattern, e.g. node_modules. Repeat for more."},
           {"-walk", "Enumerate folders even when direct MFT reading is possible"},
           {"-workers <n>", "Folder readers to run in parallel, at most 64 (default: from the CPU count)"},
           {"-quiet", "Print nothing except errors"},
       },
       "-csv, -save and -json require -scan."},
      {"Exit codes",
       false,
       {
           {"0", "Success"},
           {"1", "The scan or an output file failed, or the scan was stopped"},
           {"2", "Invalid arguments"},
           {"3", "The scan finished, but some items could not be read; results are incomplete"},
       },
       ""},
      {"Examples",
       true,
       {
           {"ostrel -scan \"/Projects\" -csv projects.csv", "Save a CSV of everything under /Projects"},
           {"ostrel -scan /mnt/data -save data-drive.ostrel -exclude \".Trash-1000\"",
            "Scan /mnt/data, keep the result, and skip the Trash"},
           {"ostrel data-drive.ostrel", "Open a saved scan in the window"},
       },
       ""},
  };
}

const std::string& CommandLineHelp() {
  // The first call builds the text and later calls return the same string; concurrent first calls
  // wait for the one that builds it.
  static const std::string text = helpText(commandLineSections());
  return text;
}

}  // namespace ostrel::desktop
