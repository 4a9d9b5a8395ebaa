#pragma once
// The HTML storage report's options dialog and its export.

#include <memory>
#include <string>

#include "desktop/report.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

struct App;
struct frame;

// Opens the options dialog on the folder the tools describe.
void openReport(App& app);
// Each frame, from drawDialogs.
void drawReportDialog(App& app, const frame& f);

// What "Save Report…" captured.
struct reportJob {
  std::shared_ptr<const index::Snapshot> snap;
  reportOptions opts;  // now is taken when the file is written
};
reportJob captureReport(const App& app);
// The proposed name: the export stem + " report.html", or "Storage report.html".
std::string reportDefaultName(const App& app);
// Writes the report to path on a background task, with the status messages
// of every export ("Exporting to …", "Saved ….", "Export failed: …").
void exportReport(App& app, reportJob job, std::string path);

}  // namespace ostrel::desktop
