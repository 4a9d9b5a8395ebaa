#pragma once
// The row above the tables: the three view tabs, a line about the view, the
// scope of the file list and the allocated-size badge.

#include <optional>
#include <string>

#include <QAbstractButton>
#include <QFrame>

#include "desktop/contrast.h"
#include "desktop/prefs.h"

class QLabel;

namespace ostrel::desktop {

struct App;
struct frame;
class warnTextWidget;

// "Tree", "Files", "Extensions": the tab of the current view underlined.
class tabButtons : public QWidget {
 public:
  explicit tabButtons(QWidget* parent);
  // The view whose tab was clicked since the last frame, if any.
  std::optional<viewMode> set(viewMode current, bool enabled, const theme& t);
  QAbstractButton* tab(int view) const { return tabs_[view]; }

 private:
  QAbstractButton* tabs_[3];
};

// The tab row: chrome background, a bottom separator, 30 high.
void styleTabRow(QFrame* row, const desktop::palette& pal);

class viewTabsRow : public QFrame {
 public:
  viewTabsRow(App& app, QWidget* parent);
  void frame(const desktop::frame& f);
  tabButtons* tabs() const { return tabs_; }
  QLabel* context() const { return context_; }
  warnTextWidget* limited() const { return limited_; }
  QAbstractButton* duplicatesBox() const { return dups_; }
  QAbstractButton* filterChips() const { return chips_; }

 private:
  void scopeMenu();
  App& app_;
  tabButtons* tabs_;
  QLabel* context_;
  warnTextWidget* limited_;
  QAbstractButton* scope_;
  QLabel* allocated_;
  bool scopeClicked_ = false;
  // The file list's "Duplicates only" box and "Filters" button.
  QAbstractButton* dups_;
  QAbstractButton* chips_;
  bool dupsClicked_ = false, chipsClicked_ = false;
};

}  // namespace ostrel::desktop
