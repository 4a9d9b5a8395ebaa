#pragma once
// The HTML storage report: one self-contained page about a folder of a scan,
// with the user's names and the scan's file names optionally hidden. Pure:
// any thread.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "desktop/insights.h"
#include "index/export.h"
#include "index/path.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

// How paths are written into one report.
struct reportPrivacy {
  bool users = false;  // replace user names
  bool names = false;  // hide file and folder names below root
  std::string root;
  std::vector<std::string> who;  // user names replaced wherever they occur
  index::PathStyle style = index::PathStyle::Posix;

  std::string path(std::string_view full) const;
};

// who takes the candidates longer than 2 bytes (shorter ones would match
// too much), once each, when users is on.
reportPrivacy newReportPrivacy(std::string_view root, bool users, bool names, const std::vector<std::string>& candidates);
// The candidates are the USER and LOGNAME of the environment.
reportPrivacy newReportPrivacy(std::string_view root, bool users, bool names);

// Every occurrence of old, letter case ignored, replaced by repl.
std::string replaceFold(std::string_view s, std::string_view old, std::string_view repl);

// Text for HTML: invalid UTF-8 and control characters shown as every view
// shows them, then & < > ' " as entities.
std::string htmlEscape(std::string_view s);

struct reportOptions {
  index::ID scope = 0;
  bool allocated = false;
  bool files = true;  // include the largest files
  std::function<std::string(uint64_t)> size;
  // Dates for people (the modification times, the scan's start and now).
  std::function<std::string(std::chrono::system_clock::time_point)> date;
  reportPrivacy privacy;
  std::chrono::system_clock::time_point now{};
  std::string version;
};

// The page from a computed overview of opts.scope.
std::string reportPage(const index::Snapshot& s, const insightOverview& o, const reportOptions& opts);
// Computes the overview and writes the page with one write.
base::Status writeReport(const base::Cancel& cancel, const index::Output& out, const index::Snapshot& s,
                         const reportOptions& opts);

// The proposed file name: "Storage report.html" when a privacy option is on.
std::string reportFileName(std::string_view stem, bool users, bool names);

}  // namespace ostrel::desktop
