/*
 * Opens the report dialog through its command and runs the export it leads to. An export takes a
 * captured copy of the report's settings and finishes in the background, so the tests wait for the
 * final message. Each opening resets the options and takes its scope from the view in use: the
 * current folder in the Tree view, the file list's scope elsewhere.
 */
#include "desktop/ui/report.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/ui/dialogs.h"
#include "../scans.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using testsupport::Window;

struct Shown : Window {
  Shown() {
    ready();
    // One snapshot serves both as the base and as the one on view.
    app->session.snap = app->session.baseSnap = testsupport::smallScan();
    app->target = "/r";
    settle();
  }
};

TEST(ReportDialog, EveryOpeningStartsFromTheDefaultsOnTheCurrentFolder) {
  Shown w;
  const index::ID a = testsupport::idOf(*w.app->session.snap, "a");
  w.app->navigate(a);
  w.app->exec("export.report");
  w.settle();
  reportDialog& d = w.app->dlg.report;
  EXPECT_TRUE(d.open);
  EXPECT_EQ(d.scope, a);
  auto* panel = w.win().findChild<modalDialog*>("report", Qt::FindDirectChildrenOnly);
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->findChild<QLabel*>("dialog-title")->text().toStdString(), "Export Report (HTML)");
  EXPECT_EQ(reportDefaultName(*w.app), "Storage report.html");

  // Every option is moved off its default before closing, so the next opening shows whether it
  // resets them.
  d.hideNames = true;
  d.files = false;
  d.redactUsers = false;
  d.open = false;
  w.settle();
  EXPECT_FALSE(panel->isVisible());
  // Outside the Tree view the report describes the file list's scope.
  w.app->setViewMode(viewMode::files);
  w.app->files.scope = 0;
  w.app->exec("export.report");
  EXPECT_TRUE(d.open && d.files && d.redactUsers && !d.hideNames);
  EXPECT_EQ(d.scope, 0u);
  // With user names redacted the suggested file name leaves out the folder; without, it begins
  // with the root's name, r.
  d.redactUsers = false;
  EXPECT_TRUE(reportDefaultName(*w.app).starts_with("r "));
  EXPECT_TRUE(reportDefaultName(*w.app).ends_with(" report.html"));
}

TEST(ReportDialog, ExportWritesThePageOrSaysWhyNot) {
  Shown w;
  w.app->exec("export.report");
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/out.html";
  exportReport(*w.app, captureReport(*w.app), path);
  EXPECT_TRUE(w.app->message.starts_with("Exporting to out.html"));
  ASSERT_TRUE(w.wait([&] { return w.app->message.starts_with("Saved"); })) << w.app->message;
  EXPECT_EQ(w.app->message, "Saved " + path + ".");
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_NE(text.str().find("<h1>Storage report: /r</h1>"), std::string::npos);
  EXPECT_NE(text.str().find("User names are replaced."), std::string::npos);

  // The parent folder does not exist, so writing must fail; the first report is then still the
  // only file.
  exportReport(*w.app, captureReport(*w.app), dir.path() + "/missing/out.html");
  ASSERT_TRUE(w.wait([&] { return w.app->message.starts_with("Export failed: "); })) << w.app->message;
  EXPECT_TRUE(w.app->errorMsg);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary file left beside the report
}

}  // namespace
}  // namespace ostrel::desktop
