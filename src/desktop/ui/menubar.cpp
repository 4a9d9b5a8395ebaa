/*
 * Builds the window's menu bar from the command table and keeps it in step with the program's
 * state. The menuBar object maps command ids to their actions and to the enabled and checked
 * states last given to them. syncMenu compares these with the commands' present answers and
 * touches only the actions that differ; when the recent locations changed it has installMenu
 * replace the whole bar. A click goes through restoreMarks to App::exec.
 */
#include "desktop/ui/menubar.h"

#include <QActionGroup>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <initializer_list>
#include <string_view>

#include "desktop/menutext.h"
#include "desktop/ui/app.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/view.h"

namespace ostrel::desktop {

namespace {

// Qt checks and unchecks a checkable item itself when it is clicked; the
// marks are ours, so they go back to what the predicates said before the
// command runs.
void restoreMarks(App& app) {
  if (!app.menu) return;
  for (const auto& [id, a] : app.menu->items) {
    if (auto it = app.menu->checked.find(id); it != app.menu->checked.end()) a->setChecked(it->second);
  }
}

// Lives only while buildMenu runs, so the connected lambdas capture the App pointer and never the
// builder.
class builder {
 public:
  builder(App& app, menuBar& mb) : app_(app), mb_(mb) {}

  // Adds the commands in the order given; "-" makes a separator and an id not in the table is
  // skipped. Neighbouring checkable radio commands share one exclusive group, and a separator or a
  // command of another kind ends it, so the next radio command starts a new one.
  void list(QMenu* m, std::initializer_list<std::string_view> ids) {
    QActionGroup* group = nullptr;
    for (std::string_view id : ids) {
      if (id == "-") {
        m->addSeparator();
        group = nullptr;
        continue;
      }
      auto it = app_.cmds.find(id);
      if (it == app_.cmds.end()) continue;
      const command& c = it->second;
      QString text = qs(c.label);
      // Qt shows what follows a tab in the shortcut column without registering a shortcut, so this
      // is display only.
      if (!c.keys.empty()) text += '\t' + qs(c.keys);
      QAction* a = m->addAction(text);
      a->setObjectName(qs(id));
      const std::string key(id);
      if (c.checked) {
        a->setCheckable(true);
        if (c.radio) {
          // The menu owns the group, which therefore goes away with it.
          if (group == nullptr) group = new QActionGroup(m);
          group->addAction(a);
        } else {
          group = nullptr;
        }
        const bool on = c.checked(app_);
        a->setChecked(on);
        // Recorded together with the action's state, so that syncMenu compares with what is really
        // shown.
        mb_.checked[key] = on;
      } else {
        group = nullptr;
      }
      const bool on = app_.can(id);
      a->setEnabled(on);
      mb_.enabled[key] = on;
      mb_.items[key] = a;
      App* self = &app_;
      // triggered comes from the user's activation and not from setChecked, so updating marks
      // never runs a command.
      QObject::connect(a, &QAction::triggered, a, [self, key] {
        restoreMarks(*self);
        self->exec(key);
      });
    }
  }

  // An item that scans a path unless a scan runs.
  void scanItem(QMenu* m, const std::string& label, const std::string& path) {
    QAction* a = m->addAction(qs(label));
    App* self = &app_;
    QObject::connect(a, &QAction::triggered, a, [self, path] {
      // Checked at the click: these items are not in menuBar::items, so syncMenu does not disable
      // them during a scan.
      if (self->session.scanning) return;
      self->scanPath(path);
      self->requestFrame();
    });
  }

 private:
  App& app_;
  menuBar& mb_;
};

}  // namespace

std::string driveLabel(const platform::Drive& d, const App& app) {
  return desktop::driveLabel(d, app.settings.Units == "Decimal");
}

std::unique_ptr<menuBar> buildMenu(App& app) {
  auto mb = std::make_unique<menuBar>();
  auto* bar = new QMenuBar();
  mb->menu = bar;
  builder b(app, *mb);

  QMenu* file = bar->addMenu("&File");
  QMenu* drives = file->addMenu("Scan Drive");
  for (const platform::Drive& d : app.drives) b.scanItem(drives, driveLabel(d, app), d.Path);
  b.list(file, {"scan.folder", "scan.rescan", "scan.stop", "-"});
  QMenu* recent = file->addMenu("Recent Locations");
  // A setting that was never given counts as an empty list.
  const std::vector<std::string> paths = app.settings.Recent.value_or(std::vector<std::string>{});
  if (paths.empty()) {
    recent->addAction("(none)")->setEnabled(false);
  } else {
    for (const std::string& p : paths) b.scanItem(recent, menuText(p), p);
    recent->addSeparator();
    App* self = &app;
    QObject::connect(recent->addAction("Clear Recent Locations"), &QAction::triggered, recent, [self] {
      // Only a flag is set here; syncMenu rebuilds the bar in the next frame, and the menu is not
      // replaced while its own action is still running.
      self->settings.Recent = std::vector<std::string>{};
      if (self->menu) self->menu->recentChanged = true;
      self->requestFrame();
    });
  }
  b.list(file, {"-", "item.open", "item.explorer", "item.properties", "-", "file.openScan", "file.saveScan"});
  QMenu* exports = file->addMenu("Export");
  b.list(exports,
         {"export.view", "export.selection", "export.scan", "export.ext", "export.json", "-", "export.report"});
  b.list(file, {"-", "file.newWindow", "-", "file.exit"});

  QMenu* edit = bar->addMenu("&Edit");
  b.list(edit, {"edit.cut", "edit.copy", "edit.copyPath", "edit.copyName", "edit.copySize", "edit.copyRows", "-",
                "edit.selectAll", "-", "edit.rename", "edit.delete", "edit.deletePerm", "-", "edit.find"});

  QMenu* view = bar->addMenu("&View");
  b.list(view, {"view.tree", "view.files", "view.ext", "-", "nav.back", "nav.forward", "nav.up", "nav.root",
                "nav.location", "-", "tree.expandLevel", "tree.collapseLvl", "tree.collapseAll", "-", "view.treemap",
                "view.maxTreemap", "view.types", "view.resetLayout", "-"});
  // Submenus take their place when addMenu is called, so the order of these calls is the order on
  // screen.
  b.list(view->addMenu("Size Metric"), {"metric.logical", "metric.allocated"});
  b.list(view->addMenu("Treemap Colors"), {"color.ext", "color.folder", "color.mono"});
  b.list(view, {"view.mapMatches"});
  b.list(view->addMenu("Size Units"), {"units.binary", "units.decimal"});
  b.list(view, {"-", "zoom.in", "zoom.out", "zoom.reset", "view.compact"});
  b.list(view->addMenu("Theme"), {"theme.system", "theme.dark", "theme.light"});

  QMenu* tools = bar->addMenu("&Tools");
  b.list(tools,
         {"tools.search", "tools.filter", "tools.clearFilter", "-", "tools.insights", "tools.age", "tools.categories",
          "tools.dups", "-", "tools.basket", "-", "tools.compare", "tools.history", "-", "tools.issues", "tools.info"});

  QMenu* options = bar->addMenu("&Options");
  b.list(options, {"opt.exclusions", "opt.useExcl", "-"});
  b.list(options->addMenu("Scan Method"), {"opt.scanAuto", "opt.scanEnum"});
  b.list(options, {"opt.admin", "-", "opt.showMeta", "opt.explorer", "opt.confirm", "-", "opt.history"});

  QMenu* help = bar->addMenu("&Help");
  b.list(help, {"help.keys", "help.syntax", "help.cli", "-", "help.about"});
  return mb;
}

void installMenu(App& app) {
  if (!app.win) return;
  std::unique_ptr<menuBar> mb = buildMenu(app);
  MainWindow& w = *app.win;
  QLayout* l = w.layout();
  // Read before setMenuBar puts the new bar in its place, or the old one could no longer be
  // reached.
  QWidget* old = l->menuBar();
  mb->menu->setParent(&w);
  mb->menu->setObjectName("menu-bar");
  l->setMenuBar(mb->menu);
  // An old bar is hidden now and destroyed from the event loop. Only the first bar makes the
  // window grow: with a bar of 22 pixels a window 600 high becomes 622, and a rebuild leaves it at
  // 622.
  if (old != nullptr) {
    old->hide();
    old->deleteLater();
  } else {
    // The bar sits above the content, whose size stays the window's own.
    const int h = mb->menu->sizeHint().height();
    w.setMinimumSize(w.minimumWidth(), w.minimumHeight() + h);
    w.resize(w.width(), w.height() + h);
  }
  mb->menu->show();
  // The new object starts with recentChanged false, which ends the rebuild, and its maps no longer
  // point to the old bar's actions.
  app.menu = std::move(mb);
}

void syncMenu(App& app) {
  if (!app.win || !app.menu) return;
  if (app.menu->recentChanged) {
    installMenu(app);
    // The new bar was built from the present states, so there is nothing left to compare.
    return;
  }
  menuBar& mb = *app.menu;
  for (const auto& [id, a] : mb.items) {
    const bool on = app.can(id);
    if (bool& last = mb.enabled[id]; last != on) {
      last = on;
      a->setEnabled(on);
    }
    auto c = app.cmds.find(id);
    // Commands without a check predicate have no mark to keep.
    if (c == app.cmds.end() || !c->second.checked) continue;
    const bool mark = c->second.checked(app);
    if (bool& last = mb.checked[id]; last != mark) {
      last = mark;
      a->setChecked(mark);
    }
  }
}

}  // namespace ostrel::desktop
