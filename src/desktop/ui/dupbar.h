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
class infoFieldWidget;
class infoSepWidget;
class warnTextWidget;
class linkButtonWidget;

// The duplicate entries of the file row menu: keeping one copy, selecting the others.
void duplicateRowItems(App& app, QMenu& menu);

class duplicateBar : public QFrame {
 public:
  duplicateBar(App& app, QWidget* parent);
  void frame(const desktop::frame& f);
  QLabel* status() const { return status_; }
  warnTextWidget* skipped() const { return skipped_; }

 private:
  App& app_;
  QProgressBar* bar_;
  QLabel* status_;
  infoFieldWidget* groups_;
  infoFieldWidget* files_;
  infoFieldWidget* waste_;
  infoSepWidget* sep_;
  warnTextWidget* skipped_;
  QLabel* filtered_;
  textButtonWidget* stop_;
  linkButtonWidget* retry_;
  textButtonWidget* fold_;
  QLabel* minLabel_;
  QComboBox* min_;
  textButtonWidget* verify_;
  int minChosen_ = -1;
};

}  // namespace ostrel::desktop
