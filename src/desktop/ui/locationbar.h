#pragma once
// The location bar: the breadcrumbs of the current location, or a text input
// in which a path is typed to go there or to scan it.

#include <string>
#include <vector>

#include <QAbstractButton>
#include <QFrame>
#include <QLineEdit>

#include "desktop/contrast.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

struct App;
struct frame;
class toolButtonWidget;

// The crumbs, painted; a click on one that is not the last picks it.
class crumbsWidget : public QWidget {
 public:
  explicit crumbsWidget(QWidget* parent);
  void set(std::vector<std::string> texts, const theme& t);
  // The crumb clicked since the last frame, or -1.
  int takeChoice();
  // The crumb at a point, -1 for none; crumbs cut away for room are none.
  int crumbAt(const QPoint& p) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 24}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent*) override;

 private:
  struct placed {
    int index;
    QRect rect;
  };
  std::vector<placed> layout() const;
  std::vector<std::string> texts_;
  theme t_;
  int chosen_ = -1;
  int hover_ = -1;
};

class locationBar : public QFrame {
 public:
  locationBar(App& app, QWidget* parent);
  void frame(const desktop::frame& f);
  QLineEdit* input() const { return input_; }
  crumbsWidget* crumbs() const { return crumbs_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void endEdit();
  App& app_;
  QLineEdit* input_;
  QWidget* crumbsPad_;
  crumbsWidget* crumbs_;
  QAbstractButton* edit_;
  std::vector<index::ID> chain_;
  bool escape_ = false, enter_ = false, editClicked_ = false;
  std::string styled_;
};

}  // namespace ostrel::desktop
