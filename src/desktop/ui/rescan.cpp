/*
 * Supplies the scan function and options for reading a folder again, and corrects the top folder's
 * time in the result.
 */
#include "desktop/ui/rescan.h"

#include "desktop/ui/app.h"
#include "platform/entry.h"
#include "scan/scan.h"

namespace ostrel::desktop {

scanRunner scanner(const App& app) {
  // Both results are independent of app's lifetime: a copy of runScan, or a lambda without
  // captures.
  if (app.runScan) return app.runScan;
  return [](const base::Cancel& c, const std::string& p, scan::Progress* pr, scan::Options o) {
    return scan::Run(c, p, pr, std::move(o));
  };
}

base::Result<index::Snapshot> readFolderAgain(const scanRunner& run, const base::Cancel& cancel,
                                              const std::string& path, scan::Progress* progress,
                                              scan::Options opt) {
  auto s = run(cancel, path, progress, std::move(opt));
  // A failed or empty scan is returned unchanged; if the time cannot be read, Nodes[0] keeps its
  // own.
  if (s && !s->Nodes.empty()) {
    if (const auto t = platform::ModifiedSeconds(path)) s->Nodes[0].Modified = index::unixSeconds(*t);
  }
  return s;
}

scan::Options refreshOptions(const prefs& p) {
  scan::Options opt;
  opt.Workers = 0;
  opt.ForceWalk = true;
  opt.AllowFallback = true;
  if (p.UseExclusions && p.Exclusions) opt.Exclude = *p.Exclusions;
  return opt;
}

}  // namespace ostrel::desktop
