// The browsing regions in the main window's slots, their part of each frame,
// and files dropped on the window.

#include "desktop/ui/browse.h"

#include <sys/stat.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "desktop/places.h"
#include "desktop/ui/app.h"
#include "desktop/ui/emptypage.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/locationbar.h"
#include "desktop/ui/searchbox.h"
#include "desktop/ui/taskbar.h"
#include "desktop/ui/treetable.h"
#include "desktop/ui/view.h"
#include "desktop/ui/viewtabs.h"

namespace ostrel::desktop {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QVBoxLayout* fill(QWidget* slot) {
  auto* l = qobject_cast<QVBoxLayout*>(slot->layout());
  if (l == nullptr) {
    delete slot->layout();
    l = new QVBoxLayout(slot);
  }
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  return l;
}

// The question a drop asks while results are shown or a scan runs; answers
// 0 "Scan Here", 1 "New Window", anything else nothing.
void askAboutDrop(App& app, const std::string& path, std::function<void(int)> answer) {
  auto* box = new QMessageBox(app.win.get());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Question);
  box->setWindowTitle("Ostrel");
  box->setText(qs("Analyze " + path + "?"));
  box->setInformativeText("Scanning here replaces the current results. You can open it in a new window instead.");
  QPushButton* here = box->addButton("Scan Here", QMessageBox::AcceptRole);
  QPushButton* window = box->addButton("New Window", QMessageBox::ActionRole);
  QPushButton* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
  box->setDefaultButton(here);
  box->setEscapeButton(cancel);
  QObject::connect(box, &QMessageBox::finished, box, [box, here, window, answer] {
    const QAbstractButton* b = box->clickedButton();
    answer(b == here ? 0 : b == window ? 1 : 2);
  });
  box->open();
}

}  // namespace

browsing::~browsing() = default;

void MainWindow::buildBrowsing() {
  browse_ = std::make_unique<browsing>();
  browsing& b = *browse_;
  b.header = std::make_unique<headerBar>(app_, *this, widget("drive-picker"), widget("scan-button"), widget("info-bar"));
  QWidget* loc = widget("location");
  b.location = new locationBar(app_, loc);
  loc->layout()->addWidget(b.location);
  QWidget* search = widget("search");
  b.search = new searchBox(app_, search);
  search->layout()->addWidget(b.search);
  QWidget* tabs = widget("view-tabs");
  b.tabs = new viewTabsRow(app_, tabs);
  tabs->layout()->addWidget(b.tabs);
  QWidget* tree = widget("folder-tree");
  b.tree = new treeTable(app_, tree);
  fill(tree)->addWidget(b.tree);
  QWidget* empty = widget("empty-workspace");
  b.empty = new emptyPage(app_, empty);
  fill(empty)->addWidget(b.empty);
  setAcceptDrops(true);
}

void MainWindow::browseToolbar(const frame& f) {
  browse_->header->toolbar(f);
  browse_->location->frame(f);
  browse_->search->frame(f);
}

void MainWindow::browseInfoBar(const frame& f) { browse_->header->infoBar(f); }

void MainWindow::browseWorkspace(const frame& f) {
  browse_->tabs->frame(f);
  if (app_.settings.View == 0) browse_->tree->frame(f);
}

void MainWindow::browseEmpty(const frame& f) { browse_->empty->frame(f); }

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
  std::vector<std::string> paths;
  for (const QUrl& u : e->mimeData()->urls()) {
    if (u.isLocalFile()) paths.push_back(QFile::encodeName(u.toLocalFile()).toStdString());
  }
  if (paths.empty()) return;
  e->acceptProposedAction();
  app_.dropped(paths);
  requestFrame();
}

void App::dropped(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const std::string path = paths.front();
  if (isScanFile(path)) {
    openSnapshot(path);
    return;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fail("Drop a folder or drive to analyze it.");
    return;
  }
  if (!snap && !scanning) {
    target = path;
    startScan();
    return;
  }
  App* self = this;
  auto answer = [self, path](int choice) {
    if (self->closed) return;
    if (choice == 0) {
      if (self->scanning) {
        self->stopScan();
        ++self->scanGen;  // its completion is dropped
        self->scanning = false;
        self->cancelScan.reset();
        clearTaskbarProgress();
      }
      self->target = path;
      self->startScan();
    } else if (choice == 1) {
      self->newWindow(path);
    }
    self->requestFrame();
  };
  if (askDrop) {
    askDrop(path, answer);
  } else if (win) {
    askAboutDrop(*this, path, answer);
  }
}

}  // namespace ostrel::desktop
