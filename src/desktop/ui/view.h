#pragma once
// The main window. One pass of view is a frame: it reads the App and sets the
// state of widgets that were made once and are kept by their keys.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

#include "desktop/contrast.h"
#include "desktop/ui/clock.h"
#include "index/snapshot.h"

class QComboBox;
class QFrame;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QSplitter;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace ostrel::desktop {

struct App;
struct browsing;
class treemapWidget;

struct frame {
  uiClock::time_point now;
  theme t;
  desktop::palette pal;
};

// A square glyph button; clicks are kept until the frame takes them.
class toolButtonWidget : public QAbstractButton {
 public:
  toolButtonWidget(int side, int glyph, int radius, QWidget* parent);
  void set(const std::string& icon, const QString& tip, bool enabled, const theme& t, Color glyphColor);
  bool takeClick();
  const std::string& icon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string icon_;
  theme t_;
  Color glyph_;
  int glyphSize_, radius_;
  bool clicked_ = false;
};

class textButtonWidget : public QAbstractButton {
 public:
  explicit textButtonWidget(QWidget* parent);
  void set(const QString& label, const QString& tip, bool enabled, const theme& t);
  bool takeClick();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  theme t_;
  bool clicked_ = false;
};

class MainWindow : public QWidget {
 public:
  explicit MainWindow(App& app);
  ~MainWindow() override;

  void requestFrame();
  void requestFrameAt(uiClock::time_point when);
  // One frame, now.
  void view();
  bool shownForReal() const { return ready_; }
  // Runs once the first frame is on screen.
  std::function<void()> onReadyToShow;
  // For tests: runs when the frame syncs the menu bar.
  std::function<void()> onSyncMenu;

  bool toolButton(const frame& f, const std::string& key, const std::string& icon, const QString& tip,
                  bool enabled);
  textButtonWidget* textButton(const frame& f, const std::string& key, const QString& label, const QString& tip,
                               bool enabled);
  QWidget* vsep(const frame& f, QWidget* parent);
  std::string itemStatus(index::ID id, bool other) const;
  void scanProgress();

  // Kept widgets by key, for tests and later regions.
  QWidget* widget(const std::string& key) const;
  QLabel* statusText() const { return statusText_; }
  // The header, location bar, search box, view tabs, tree and start page.
  browsing& browse() { return *browse_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void build();
  void buildToolbar(QVBoxLayout* root);
  void buildInfoBar(QVBoxLayout* root);
  void buildWorkspace(QVBoxLayout* root);
  void buildTablesPane();
  void buildTreemapPane();
  void buildStatusBar(QVBoxLayout* root);
  // A keyed empty widget with a row layout, for a region to fill later.
  QWidget* slot(QBoxLayout* l, const char* key, int stretch);
  // The browsing regions (browse.cpp).
  void buildBrowsing();
  void browseToolbar(const frame& f);
  void browseInfoBar(const frame& f);
  void browseWorkspace(const frame& f);
  void browseEmpty(const frame& f);
  void restyle(const desktop::palette& pal, const theme& t);
  void toolbar(const frame& f);
  void workspace(const frame& f);
  void treemapBar(const frame& f);
  void statusBar(const frame& f);
  void messageTiming(const frame& f);
  // Puts the divider at pct percent of length without taking it as a drag.
  void placeSplit(QSplitter* split, int length, float pct);
  toolButtonWidget* keep(const std::string& key, toolButtonWidget* w);

  App& app_;
  QTimer* now_;
  QTimer* later_;
  std::optional<uiClock::time_point> laterAt_;
  bool ready_ = false, readyQueued_ = false, inFrame_ = false;
  bool escapePressed_ = false;
  std::vector<std::string> dropped_;  // paths dropped since the last frame
  int wheelRest_ = 0;  // Ctrl+wheel short of a whole turn
  std::optional<std::tuple<bool, bool>> styled_;
  std::map<std::string, QWidget*> keyed_;

  QFrame* toolbar_ = nullptr;
  QWidget* infoBar_ = nullptr;
  QStackedWidget* main_ = nullptr;
  QWidget* emptyPage_ = nullptr;
  QWidget* workspace_ = nullptr;
  QSplitter* split_ = nullptr;
  QSplitter* typesSplit_ = nullptr;
  QWidget* tablesPane_ = nullptr;
  QWidget* treemapPane_ = nullptr;
  QFrame* treemapBar_ = nullptr;
  QLabel* treemapBusy_ = nullptr;
  QComboBox* treemapColors_ = nullptr;
  treemapWidget* treemap_ = nullptr;
  QFrame* statusBar_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  QLabel* statusText_ = nullptr;
  toolButtonWidget* dismiss_ = nullptr;
  QLabel* selection_ = nullptr;
  bool settingSplit_ = false;
  std::unique_ptr<browsing> browse_;
};

}  // namespace ostrel::desktop
