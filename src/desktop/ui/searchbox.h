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
class QVBoxLayout;

namespace ostrel::desktop {

struct App;
struct frame;
class toolButtonWidget;
class suggestionRow;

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
  // The suggestion panel, once it was first shown.
  QFrame* suggestionPanel() const { return panel_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Completes on Tab or shows the operator suggestions under the box.
  void suggestions(const desktop::frame& f);
  void complete(const std::string& text, const desktop::frame& f);
  void placePanel();

  App& app_;
  QFrame* field_;
  QLabel* icon_;
  QLineEdit* input_;
  toolButtonWidget* clear_;
  QAbstractButton* options_;
  // The suggestion panel lies over the window's content, so it is the window's child.
  QFrame* panel_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::string picked_;
  bool escape_ = false, down_ = false, enter_ = false, changed_ = false, menu_ = false, tab_ = false;
  std::string styled_;
};

}  // namespace ostrel::desktop
