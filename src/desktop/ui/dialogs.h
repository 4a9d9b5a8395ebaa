#pragma once
// The modal dialogs: overlays inside the main window that dim its content and
// take its input while they are up. Each is drawn from its state record every
// frame; the widgets are made once and kept.

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/help.h"
#include "desktop/ui/view.h"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class QTableWidget;

namespace ostrel::desktop {

class modalDialog : public QWidget {
 public:
  modalDialog(MainWindow& win, const QString& key, int width, int gap);
  QVBoxLayout* body() const { return body_; }
  QFrame* panel() const { return panel_; }
  // Each frame while the dialog is open.
  virtual void sync(App& app, const frame& f) = 0;
  // The panel's size in the room the window leaves it.
  virtual QSize panelSize(QSize room) const;
  // Takes the keyboard focus when the dialog opens; none: the first field.
  virtual QWidget* firstFocus() const { return nullptr; }

  // Set by modal: Escape, or a click beside the panel.
  std::function<void()> dismiss;
  void restyle(const frame& f);
  void place();
  bool wasOpen = false;
  // Where the keyboard was when the dialog opened; it goes back there when the dialog closes.
  QPointer<QWidget> returnFocus;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  QFrame* panel_;
  QVBoxLayout* body_;
  int width_;
  std::optional<bool> dark_;
};

// The modal under key while open is set: made with make on first use, marked
// as covering the window in this frame, put above the modals drawn before it,
// and synchronised. Hidden, and none returned, while open is not set.
modalDialog* modal(App& app, const frame& f, const QString& key, bool open, std::function<void()> dismiss,
                   const std::function<modalDialog*(MainWindow&, App&)>& make);
template <typename D>
D* modal(App& app, const frame& f, const QString& key, bool open, std::function<void()> dismiss) {
  return static_cast<D*>(
      modal(app, f, key, open, std::move(dismiss), [](MainWindow& w, App& a) -> modalDialog* { return new D(w, a); }));
}

// Building blocks of every dialog.
// A table of rows chosen one at a time, never edited, each cell on one line.
QTableWidget* listTable(const QString& key, const QStringList& titles);
// A plain-text label on one line; the dialog host colours it by its tone each frame.
QLabel* oneLine(const QString& name = {}, const char* tone = nullptr);
// Sets the text only when it changed, so that a frame does not relayout for nothing.
void setLabel(QLabel* l, const std::string& text);
QLabel* dialogTitle(QBoxLayout* l, const QString& text);
// The button row: its buttons pushed to the right; the plain ones first, the primary one last.
QHBoxLayout* buttons(QBoxLayout* l);
QPushButton* addButton(QHBoxLayout* row, const QString& label, bool primary = false);
// A labelled one-line input; the label is its accessible name and its key.
QLineEdit* field(QBoxLayout* l, const QString& label, const QString& placeholder);
// A small note and the link to the search-syntax help.
QPushButton* syntaxNote(QBoxLayout* l, const QString& text, App& app);
// A muted, wrapping paragraph at most maxWidth wide.
QLabel* paragraph(QBoxLayout* l, const QString& text, int maxWidth, int fontSize = 0);

// Frame-time bindings: the widget follows the state when they differ.
void bindText(QLineEdit* w, const std::string& value);
void tint(QWidget* w, Color c);

// The per-frame host: every open dialog, in its order.
void drawDialogs(App& app, const frame& f);
// Its part for Scan Issues, Scan Information and the help pages.
void drawInfoDialogs(App& app, const frame& f);

// Open operations of the commands.
void openFilter(App& app);
void openSearch(App& app);
void openExclusions(App& app);
void beginRename(App& app);
base::Status commitRename(App& app, index::ID id, std::string_view text);

// Saves the settings; a failure says so in the status line. True on success.
bool saveSettingsReported(App& app);

// Pure parts of the dialogs, for their tests.
// Where the first selection of a rename ends: before the extension of a file.
int renameSelectionEnd(const QString& name, bool folder);
std::vector<std::pair<std::string, std::string>> scanInfoRows(const App& app);
std::string issuesSentence(const index::Snapshot& s);
// An issue's path cleaned for the skip list; ".." takes the element before it away.
std::string issueSkipPath(const index::Snapshot& s, std::string_view path);
QString helpTitle(int page);
std::vector<helpSection> helpSections(const App& app, int page);
// The help page body: sections, rows of terms and descriptions, notes.
QWidget* helpBody(const frame& f, const std::vector<helpSection>& sections);

}  // namespace ostrel::desktop
