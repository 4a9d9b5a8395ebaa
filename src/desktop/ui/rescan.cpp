#include "desktop/ui/rescan.h"

#include "desktop/ui/app.h"
#include "scan/scan.h"

namespace ostrel::desktop {

scanRunner scanner(const App& app) {
  if (app.runScan) return app.runScan;
  return [](const base::Cancel& c, const std::string& p, scan::Progress* pr, scan::Options o) {
    return scan::Run(c, p, pr, std::move(o));
  };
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
