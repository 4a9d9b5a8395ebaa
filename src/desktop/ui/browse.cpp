// The browsing regions in the main window's slots and their part of each frame.

#include "desktop/ui/browse.h"

#include <QLayout>
#include <QVBoxLayout>

#include "desktop/ui/app.h"
#include "desktop/ui/dupbar.h"
#include "desktop/ui/emptypage.h"
#include "desktop/ui/filetables.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/locationbar.h"
#include "desktop/ui/searchbox.h"
#include "desktop/ui/treetable.h"
#include "desktop/ui/view.h"
#include "desktop/ui/viewtabs.h"

namespace ostrel::desktop {

namespace {

// Returns the slot's vertical layout with margins and spacing at zero, so that a region added to
// it reaches the slot's edges. An existing QVBoxLayout is kept, along with whatever it already
// holds.
QVBoxLayout* fill(QWidget* slot) {
  auto* l = qobject_cast<QVBoxLayout*>(slot->layout());
  if (l == nullptr) {
    // A widget takes no second layout while it still has one, so a layout of another kind must go
    // first. Deleting null does nothing.
    delete slot->layout();
    l = new QVBoxLayout(slot);
  }
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  return l;
}

}  // namespace

// Defined here because unique_ptr needs the complete headerBar to delete it, and the header only
// declares that class.
browsing::~browsing() = default;

// The raw pointers in browsing do not own their widgets: addWidget makes the slot the parent, and
// Qt deletes them with it. Only the header belongs to browse_.
void MainWindow::buildBrowsing() {
  browse_ = std::make_unique<browsing>();
  browsing& b = *browse_;
  b.header = std::make_unique<headerBar>(app_, *this, widget("drive-picker"), widget("scan-button"), widget("info-bar"));
  QWidget* loc = widget("location");
  b.location = new locationBar(app_, loc);
  // Location, search and tabs use the layout their slot already has, so it must exist by now.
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
  QWidget* files = widget("file-table");
  b.dupBar = new duplicateBar(app_, files);
  fill(files)->addWidget(b.dupBar);
  b.files = new fileTable(app_, files);
  // fill has given this slot its layout above; adding the table second puts it below the duplicate
  // bar.
  files->layout()->addWidget(b.files);
  QWidget* ext = widget("extension-table");
  b.ext = new typeTable(app_, false, ext);
  fill(ext)->addWidget(b.ext);
  QWidget* types = widget("types-panel");
  b.types = new typeTable(app_, true, types);
  fill(types)->addWidget(b.types);
  QWidget* empty = widget("empty-workspace");
  b.empty = new emptyPage(app_, empty);
  fill(empty)->addWidget(b.empty);
}

void MainWindow::browseToolbar(const frame& f) {
  browse_->header->toolbar(f);
  browse_->location->frame(f);
  browse_->search->frame(f);
}

void MainWindow::browseInfoBar(const frame& f) { browse_->header->infoBar(f); }

void MainWindow::browseWorkspace(const frame& f) {
  browse_->tabs->frame(f);
  const viewMode v = app_.settings.View;
  if (v == viewMode::tree) browse_->tree->frame(f);
  if (v == viewMode::files) {
    app_.files.tick(f.now);
    app_.files.ensure();
    browse_->dupBar->setVisible(app_.duplicates.active);
    if (app_.duplicates.active) browse_->dupBar->frame(f);
    browse_->files->frame(f);
  }
  // One call serves both the extension view and the types panel beside the tree; the file view
  // skips it.
  if (v == viewMode::ext || (v == viewMode::tree && app_.settings.ShowTypes)) app_.ext.ensure();
  if (v == viewMode::ext) browse_->ext->frame(f);
  if (v == viewMode::tree && app_.settings.ShowTypes) browse_->types->frame(f);
}

void MainWindow::browseEmpty(const frame& f) { browse_->empty->frame(f); }

}  // namespace ostrel::desktop
