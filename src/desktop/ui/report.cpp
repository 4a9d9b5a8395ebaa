/*
 * Lets the user choose the options of an HTML storage report and hands a frozen copy of them to a
 * writer. The state in app.dlg.report drives the dialog: openReport fills it, sync copies it into
 * the check boxes, and the check boxes write changes back. Saving closes the dialog, captures
 * snapshot and options in a reportJob, and passes a writer built from that job to saveAs. From
 * then on the job reads neither the dialog nor the live settings.
 */
#include "desktop/ui/report.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/format.h"
#include "desktop/help.h"
#include "desktop/insights.h"
#include "desktop/mutable.h"
#include "desktop/ui/app.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/exports.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/insights.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"
#include "index/path.h"
#include "platform/dates.h"
#include "platform/pathtext.h"

namespace ostrel::desktop {

namespace {

// Runs the report of the job to out; the clock is read when the writing starts.
writeFunction reportWriter(reportJob job) {
  // The closure owns the job, so its shared snapshot stays alive as long as the writer does. It is
  // mutable because it sets now in its own options. The job must hold a snapshot, since the writer
  // dereferences it.
  return [job = std::move(job)](const index::Output& out, const base::Cancel& cancel) mutable {
    job.opts.now = std::chrono::system_clock::now();
    return writeReport(cancel, out, *job.snap, job.opts);
  };
}

class reportDialogWidget : public modalDialog {
 public:
  reportDialogWidget(MainWindow& w, App& app) : modalDialog(w, "report", 520, 8), app_(app) {
    reportDialog& d = app.dlg.report;
    dialogTitle(body(), "Export Report (HTML)");
    paragraph(body(),
              "A single web page with totals, the largest folders and files, kinds of files and their age, for "
              "sharing with someone who does not have Ostrel.",
              490);
    folder_ = new infoFieldWidget(this);
    body()->addWidget(folder_);
    files_ = new QCheckBox("Include the largest files");
    users_ = new QCheckBox("Replace user names in paths");
    names_ = new QCheckBox("Hide every file and folder name (keep sizes and extensions)");
    for (QCheckBox* c : {files_, users_, names_}) body()->addWidget(c);
    paragraph(body(), "Nothing leaves this computer: the report is saved where you choose.", 490, 11);
    QHBoxLayout* row = buttons(body());
    QPushButton* cancel = addButton(row, "Cancel");
    QPushButton* save = addButton(row, "Save Report…", true);
    // toggled also fires when sync calls setChecked, but it then stores the value that sync has
    // just read, so the two directions cannot chase each other.
    connect(files_, &QCheckBox::toggled, this, [&d](bool on) { d.files = on; });
    connect(users_, &QCheckBox::toggled, this, [&d](bool on) { d.redactUsers = on; });
    connect(names_, &QCheckBox::toggled, this, [&d](bool on) { d.hideNames = on; });
    connect(cancel, &QPushButton::clicked, this, [this] {
      app_.dlg.report.open = false;
      app_.requestFrame();
    });
    connect(save, &QPushButton::clicked, this, [this] {
      App& a = app_;
      a.dlg.report.open = false;
      a.requestFrame();
      // Closing the dialog only cleared its open flag, so the scope and the options are still
      // there to capture.
      reportJob job = captureReport(a);
      if (!job.snap) return;
      saveAs(a, "Export Report", reportDefaultName(a), "html", "Web page", reportWriter(std::move(job)));
    });
  }

  void sync(App& app, const frame& f) override {
    const reportDialog& d = app.dlg.report;
    folder_->set("Folder", truncateMiddle(displayedName(app.pathOf(d.scope)), 60, 29), f.t);
    if (files_->isChecked() != d.files) files_->setChecked(d.files);
    if (users_->isChecked() != d.redactUsers) users_->setChecked(d.redactUsers);
    if (names_->isChecked() != d.hideNames) names_->setChecked(d.hideNames);
  }

 private:
  App& app_;
  infoFieldWidget* folder_;
  QCheckBox *files_, *users_, *names_;
};

}  // namespace

void openReport(App& app) {
  // The tree view has its own notion of scope; the other views use the file list's.
  const index::ID scope = app.settings.View == viewMode::tree ? insightScope(app) : app.files.scope;
  // Each opening starts from these defaults, so choices made in an earlier dialog do not carry
  // over.
  app.dlg.report = reportDialog{.open = true, .scope = scope, .redactUsers = true, .hideNames = false, .files = true};
  app.requestFrame();
}

void drawReportDialog(App& app, const frame& f) {
  reportDialog& d = app.dlg.report;
  // A new snapshot may have replaced the one the dialog was opened on. The scope is checked before
  // the widget shows its path, and falls back to entry 0 when it no longer fits.
  if (d.open) {
    const index::Snapshot* s = app.session.snap.get();
    if (s == nullptr) {
      d.open = false;
    } else if (d.scope == index::NoID || !s->valid(d.scope) || !insightReachable(*s, d.scope)) {
      d.scope = 0;
    }
  }
  modal<reportDialogWidget>(app, f, "report", d.open, [&d] { d.open = false; });
}

reportJob captureReport(const App& app) {
  const reportDialog& d = app.dlg.report;
  reportJob job;
  job.snap = app.session.snap;
  if (!job.snap) return job;
  reportOptions& o = job.opts;
  o.scope = d.scope;
  o.allocated = metricAllocated(app.settings);
  o.files = d.files;
  // The settings are captured by value, so a change made while the report is being written cannot
  // mix two size formats in it.
  o.size = [settings = app.settings](uint64_t n) { return size(settings, n); };
  o.date = [](std::chrono::system_clock::time_point t) { return platform::FormatDateTime(t); };
  o.privacy = newReportPrivacy(job.snap->Root, d.redactUsers, d.hideNames);
  o.version = AppVersion;
  return job;
}

std::string reportDefaultName(const App& app) {
  const reportDialog& d = app.dlg.report;
  return reportFileName(baseName(app), d.redactUsers, d.hideNames);
}

void exportReport(App& app, reportJob job, std::string path) { writeChosen(app, path, reportWriter(std::move(job))); }

}  // namespace ostrel::desktop
