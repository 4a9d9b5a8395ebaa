#pragma once
// The process entry: the file-manager helper mode, the window-less scan and
// the hand-over to the desktop application.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "index/export.h"
#include "index/snapshot.h"

namespace ostrel::cli {

// The whole entry, given argv without the program name.
int entry(const std::vector<std::string>& args);
// Option parsing and the choice between the window-less scan and the desktop.
int run(const std::vector<std::string>& args);

struct HeadlessArgs {
  std::string scan, csv, save;
  bool json = false, walk = false, quiet = false;
  int workers = 0;
  std::vector<std::string> exclude;
};
int headless(const HeadlessArgs& a);

// 1234567 -> "1,234,567".
std::string fmtCount(uint32_t n);
// The nearest millisecond as "1h2m3.5s", "4m0.25s", "12.345s", "345ms" or "0s".
std::string durationText(std::chrono::nanoseconds d);
// The JSON summary of -json: keys sorted, two-space indent, one line break after.
std::string jsonSummary(const index::Snapshot& s);

// Whether two output paths reach one file (by device and inode, once both
// exist or the first has been made for the moment).
bool sameOutputFile(const std::string& a, const std::string& b);

}  // namespace ostrel::cli
