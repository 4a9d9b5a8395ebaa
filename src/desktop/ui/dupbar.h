#pragma once
// The bar above the file list in duplicate mode: the search's progress, its
// counts and waste, the minimum size and the content check.

#include <QAbstractButton>
#include <QFrame>

class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;

namespace ostrel::desktop {

struct App;
struct frame;
class textButtonWidget;

// The duplicate entries of the file row menu: keeping one copy, selecting the others.
void duplicateRowItems(App& app, QMenu& menu);

class duplicateBar : public QFrame {
 public:
  duplicateBar(App& app, QWidget* parent);
  void frame(const desktop::frame& f);
  QLabel* status() const { return status_; }

 private:
  App& app_;
  QProgressBar* bar_;
  QLabel* status_;
  QLabel* filtered_;
  QAbstractButton* stop_;
  QAbstractButton* retry_;
  QAbstractButton* fold_;
  QLabel* minLabel_;
  QComboBox* min_;
  QAbstractButton* verify_;
  int clicked_ = 0;  // 1 stop, 2 retry, 3 fold, 4 verify
  int minChosen_ = -1;
};

}  // namespace ostrel::desktop
