#pragma once
// The command line's options, in the platform's usual single-dash form.

#include <string>
#include <vector>

#include "base/error.h"

namespace ostrel::cli {

struct Options {
  std::string scan, csv, save, path;
  bool json = false, walk = false, quiet = false, fallback = true;
  int workers = 0;
  std::vector<std::string> exclude;
  std::vector<std::string> positional;
  bool help = false;  // -h or -help was given
};

// Parses the arguments after the program name. Parsing stops at the first
// argument that is not an option, or after "--".
base::Result<Options> parseOptions(const std::vector<std::string>& args);

}  // namespace ostrel::cli
