#pragma once
// The start page shown while no snapshot is: the shape of the working window
// (view tabs, the tree's column headers over an empty table, an empty treemap
// pane) with a message on how to begin.

#include <QWidget>

class QFrame;
class QLabel;
class QSplitter;

namespace ostrel::desktop {

struct App;
struct frame;
class tabButtons;
class scanTable;

class emptyPage : public QWidget {
 public:
  emptyPage(App& app, QWidget* parent);
  void frame(const desktop::frame& f);
  QLabel* message() const { return message_; }
  scanTable* table() const { return table_; }
  QWidget* treemapPane() const { return treemap_; }

 private:
  App& app_;
  QSplitter* split_;
  QFrame* tabRow_;
  tabButtons* tabs_;
  scanTable* table_;
  QLabel* message_;
  QWidget* treemap_;
  QFrame* treemapHeader_;
  QLabel* treemapTitle_;
  QWidget* treemapBox_;
  bool placing_ = false;
};

}  // namespace ostrel::desktop
