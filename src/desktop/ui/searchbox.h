#pragma once
// The search box of the toolbar: the file list's search text, or the filter
// text of the Extensions view, with its clear button and its menu of recent
// searches and search aids.

#include <string>

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>

class QMenu;

namespace ostrel::desktop {

struct App;
struct frame;
class toolButtonWidget;

// The options menu: the recent searches, their clearing, and the search aids.
void fillSearchMenu(App& app, QMenu& menu);
// The preset searches as check-mark items (filesearch.cpp).
void presetItems(App& app, QMenu& menu);
// The "Filters" button's menu: Size, Modified and Kind, the presets, Clear Filters.
void filterChipsMenu(App& app, QMenu& menu);

class searchBox : public QWidget {
 public:
  searchBox(App& app, QWidget* parent);
  void frame(const desktop::frame& f);
  QLineEdit* input() const { return input_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  App& app_;
  QFrame* field_;
  QLabel* icon_;
  QLineEdit* input_;
  toolButtonWidget* clear_;
  QAbstractButton* options_;
  bool escape_ = false, down_ = false, enter_ = false, changed_ = false, menu_ = false;
  std::string styled_;
};

}  // namespace ostrel::desktop
