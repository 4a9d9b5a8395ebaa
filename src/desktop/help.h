#pragma once
// Help is data: sections of term/description rows, drawn as a page in the
// window or written as plain text for a console.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::desktop {

struct helpRow {
  std::string term;
  std::string desc;
  friend bool operator==(const helpRow&, const helpRow&) = default;
};

struct helpSection {
  std::string title;
  bool stacked = false;  // descriptions under their terms instead of beside them
  std::vector<helpRow> rows;
  std::string note;
  friend bool operator==(const helpSection&, const helpSection&) = default;
};

// Greedy fill at width bytes, splitting at any white space; a longer word
// stands alone. Signed, so that a width worked out below zero stays narrow.
std::vector<std::string> wrapWords(std::string_view text, std::ptrdiff_t width);
// The console form of sections: lines joined by "\n", none after the last.
std::string helpText(const std::vector<helpSection>& sections);
std::vector<helpSection> commandLineSections();

// The command-line reference, made once at start-up.
const std::string& CommandLineHelp();

// The program's version text; empty until the program entry stores it.
extern std::string AppVersion;

}  // namespace ostrel::desktop
