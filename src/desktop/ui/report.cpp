#include "desktop/ui/report.h"

#include <QCheckBox>
#include <QDate>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/atomicfile.h"
#include "desktop/format.h"
#include "desktop/help.h"
#include "desktop/insights.h"
#include "desktop/mutable.h"
#include "desktop/ui/app.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/insights.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"
#include "index/path.h"
#include "platform/dates.h"
#include "platform/pathtext.h"

namespace ostrel::desktop {

namespace {

// The one place the report reaches the disk: the export's atomic replacement.
base::Status writeExportFile(const std::string& path, const std::function<base::Status(const index::Output&)>& write) {
  auto file = base::AtomicFile::Create(path, ".ostrel-export-");
  if (!file) return std::unexpected(file.error());
  base::Status wrote = write([&](std::string_view bytes) { return file->Write(bytes); });
  if (!wrote) {
    file->Discard();
    return wrote;
  }
  return file->Commit(false);
}

// The stem of export file names: the scanned folder's name and the local date.
std::string exportStem(const App& app) {
  const std::string date = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
  if (!app.session.snap) return "ostrel " + date;
  const std::string& root = app.session.snap->Root;
  auto trim = [](std::string_view s) {
    constexpr std::string_view cut = "\\/:";
    const size_t b = s.find_first_not_of(cut);
    if (b == std::string_view::npos) return std::string();
    return std::string(s.substr(b, s.find_last_not_of(cut) - b + 1));
  };
  std::string name = trim(index::rootName(root));
  if (name.empty() || name == ".") name = trim(root);
  if (name.empty()) name = "ostrel";
  return name + " " + date;
}

// The chosen name keeps an extension it has; else ".html" is added.
std::string withExtension(std::string path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '.') return path;
    if (path[i] == '/' || path[i] == '\\') break;
  }
  return path + ".html";
}

void chooseReportFile(App& app, const std::string& name, std::function<void(std::string)> done) {
  auto* d = new QFileDialog(app.win.get(), "Export Report", qs(name), "Web page (*.html)");
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setAcceptMode(QFileDialog::AcceptSave);
  d->setFileMode(QFileDialog::AnyFile);
  auto answered = std::make_shared<bool>(false);
  QObject::connect(d, &QFileDialog::fileSelected, d, [done, answered](const QString& path) {
    *answered = true;
    done(QFile::encodeName(path).toStdString());
  });
  QObject::connect(d, &QDialog::finished, d, [done, answered](int) {
    if (!*answered) done({});
  });
  d->open();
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
      reportJob job = captureReport(a);
      if (!job.snap) return;
      chooseReportFile(a, reportDefaultName(a), [&a, job = std::move(job)](std::string path) mutable {
        if (path.empty() || a.closed) return;
        exportReport(a, std::move(job), withExtension(std::move(path)));
      });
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
  const index::ID scope = app.settings.View == viewMode::tree ? insightScope(app) : app.files.scope;
  app.dlg.report = reportDialog{.open = true, .scope = scope, .redactUsers = true, .hideNames = false, .files = true};
  app.requestFrame();
}

void drawReportDialog(App& app, const frame& f) {
  reportDialog& d = app.dlg.report;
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
  o.size = [settings = app.settings](uint64_t n) { return size(settings, n); };
  o.date = [](std::chrono::system_clock::time_point t) { return platform::FormatDateTime(t); };
  o.privacy = newReportPrivacy(job.snap->Root, d.redactUsers, d.hideNames);
  o.version = AppVersion;
  return job;
}

std::string reportDefaultName(const App& app) {
  const reportDialog& d = app.dlg.report;
  return reportFileName(exportStem(app), d.redactUsers, d.hideNames);
}

void exportReport(App& app, reportJob job, std::string path) {
  app.notify("Exporting to {}…", platform::baseName(path));
  App* self = &app;
  app.tasks.start([self, job = std::move(job), path = std::move(path)](std::stop_token) mutable {
    job.opts.now = std::chrono::system_clock::now();
    const base::Status st = writeExportFile(path, [&](const index::Output& out) {
      return writeReport(base::Cancel{}, out, *job.snap, job.opts);
    });
    self->post([self, st, path] {
      if (!st) {
        self->fail("Export failed: {}", st.error().message());
      } else {
        self->notify("Saved {}.", path);
      }
      self->requestFrame();
    });
  });
}

}  // namespace ostrel::desktop
