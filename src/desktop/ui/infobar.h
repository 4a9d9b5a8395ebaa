#pragma once
// The header: the drive picker and the Scan/Stop button at the start of the
// toolbar, and the information bar under it with the scan's progress, its
// facts, the drive's usage and what makes the totals incomplete. Also the
// small widgets other panels reuse: infoSep, infoField, swatchField,
// warnText and linkButton.

#include <functional>
#include <string>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

class QMenu;

#include "desktop/contrast.h"

namespace ostrel::desktop {

struct App;
struct frame;
class MainWindow;

// Sets a label's text colour when it differs.
void setTextColor(QWidget* w, Color c);
// Sets text and tooltip when they differ.
void setText(QLabel* l, const std::string& text);
void setTip(QWidget* w, const std::string& tip);

class infoSepWidget : public QWidget {
 public:
  explicit infoSepWidget(QWidget* parent);
  void set(const desktop::palette& pal);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Color color_;
};

// A muted label and a value, or, with a swatch, a coloured square first.
class infoFieldWidget : public QWidget {
 public:
  explicit infoFieldWidget(QWidget* parent, bool swatch = false);
  void set(const std::string& label, const std::string& value, const theme& t);
  void setSwatch(Color fill, Color border);
  QLabel* value() const { return value_; }

 private:
  QWidget* swatch_ = nullptr;
  QLabel* label_;
  QLabel* value_;
};

// The warning icon and a text, both in the warning colour.
class warnTextWidget : public QWidget {
 public:
  explicit warnTextWidget(QWidget* parent);
  void set(const std::string& text, const std::string& tip, const theme& t);
  QLabel* text() const { return text_; }

 private:
  QLabel* icon_;
  QLabel* text_;
};

// An underlined text in the focus colour; clicks are kept for the frame.
class linkButtonWidget : public QAbstractButton {
 public:
  linkButtonWidget(const std::string& key, QWidget* parent);
  bool set(const std::string& label, const std::string& tip, const theme& t);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  theme t_;
  bool clicked_ = false;
};

// The drive picker and the scan button: a bordered button with an icon, a
// label and, for the picker, a chevron.
class chromeButton : public QAbstractButton {
 public:
  chromeButton(const std::string& key, QWidget* parent);
  struct look {
    std::string icon;
    Color iconColor, textColor;
    bool fill = true;
    bool chevron = false;
    int iconSize = 14;
    int padLeft = 8, padRight = 6;
    int width = 0;  // 0: as wide as the content
  };
  void set(const look& l, const theme& t, bool underModal);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool takeClick();
  const look& current() const { return look_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  look look_;
  theme t_;
  bool underModal_ = false;
  bool clicked_ = false;
};

// The drive picker's menu: the drives, the recent locations that are not
// drive roots, and the commands that scan a folder or open a saved scan.
void fillPickerMenu(App& app, QMenu& menu);

class headerBar {
 public:
  // The picker and the button go into the toolbar's slots, the bar into its own.
  headerBar(App& app, MainWindow& win, QWidget* pickerSlot, QWidget* buttonSlot, QWidget* barSlot);
  ~headerBar();
  void toolbar(const frame& f);
  void infoBar(const frame& f);
  chromeButton* picker() const { return picker_; }
  chromeButton* scanButton() const { return scan_; }
  QWidget* bar() const { return bar_; }

 private:
  struct panes;
  // The info bar while a scan runs, before any scan, and with a snapshot shown.
  void scanningPane(const frame& f);
  void idlePane(const frame& f);
  void resultPane(const frame& f);
  void resultConditions(const frame& f);
  void resultFilter(const frame& f);
  App& app_;
  MainWindow& win_;
  chromeButton* picker_;
  chromeButton* scan_;
  QWidget* bar_;
  std::unique_ptr<panes> p_;
};

}  // namespace ostrel::desktop
