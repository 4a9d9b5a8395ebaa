/*
 * Draws the toolbar's search field and turns keys, clicks and typing into query changes. Event
 * handlers mostly just record what happened in flags such as escape_, tab_ and picked_ and ask for
 * a frame; frame() then acts on the flags and clears them. The text itself lives in app_.query, as
 * the search or as the extension filter depending on the view, and the line edit is brought into
 * line with it on each frame. Operator suggestions are worked out inside frame(), after that text
 * is in place and before the caret and focus requests are handled.
 */
#include "desktop/ui/searchbox.h"

#include <algorithm>
#include <utility>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "desktop/menutext.h"
#include "desktop/query.h"
#include "desktop/ui/app.h"
#include "desktop/ui/commands.h"
#include "desktop/ui/icons.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"

namespace ostrel::desktop {

using namespace std::chrono_literals;

// One suggestion: the operator in the fixed font, its hint, and "Tab" on the first.
class suggestionRow : public QAbstractButton {
 public:
  explicit suggestionRow(QWidget* parent) : QAbstractButton(parent) {
    // A row must not take the focus on a click: suggestions() offers nothing once the input has
    // lost it, so the panel would hide and the pick would be dropped.
    setFocusPolicy(Qt::NoFocus);
    // paintEvent depends on underMouse(), and this attribute makes Qt repaint when the pointer
    // enters or leaves.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void set(const operatorHint& h, bool first, const theme& t) {
    // Compared before the fields are overwritten, and only on what sizeHint and paintEvent depend
    // on, so an unchanged row costs no layout or repaint on each frame.
    const bool same = h.text == text_ && h.hint == hint_ && first == first_ && t.Text == t_.Text &&
                      t.SurfaceHover == t_.SurfaceHover && t.TextMuted == t_.TextMuted && t.fontSize == t_.fontSize;
    text_ = h.text;
    hint_ = h.hint;
    first_ = first;
    t_ = t;
    if (!same) {
      setObjectName(qs("suggest-" + h.text));
      setAccessibleName(qs(h.text + ", " + h.hint));
      setText(qs(h.text));
      updateGeometry();
      update();
    }
  }
  QSize sizeHint() const override {
    const QFontMetrics fixed(fixedFont());
    // The 8 extra pixels are the 4 above and 4 below that paintEvent leaves free.
    return {344, std::max(fixed.height(), fontMetrics().height()) + 8};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 4, 4);
      p.fillPath(path, qcolor(t_.SurfaceHover));
    }
    const QRect inner = rect().adjusted(8, 4, -8, -4);
    int right = inner.right();
    if (first_) {
      QFont small = font();
      // One pixel below the rounded theme size, but at least 1: a size of 12.6 rounds to 13 and
      // gives 12.
      small.setPixelSize(std::max(1, int(t_.fontSize + 0.5f) - 1));
      p.setFont(small);
      const int w = QFontMetrics(small).horizontalAdvance("Tab");
      p.setPen(qcolor(t_.TextMuted));
      // QRect::right() is the last pixel inside, hence the + 1: the label's rectangle then ends
      // exactly at right.
      p.drawText(QRect(right - w + 1, inner.top(), w, inner.height()), Qt::AlignVCenter | Qt::AlignRight, "Tab");
      right -= w + 10;
    }
    const QFont fixed = fixedFont();
    p.setFont(fixed);
    p.setPen(qcolor(t_.Text));
    const int tw = QFontMetrics(fixed).horizontalAdvance(text());
    p.drawText(QRect(inner.left(), inner.top(), tw, inner.height()), Qt::AlignVCenter | Qt::TextSingleLine, text());
    const int x = inner.left() + tw + 10;
    // The hint gets what the operator and the "Tab" label leave over, shortened with an ellipsis,
    // and is left out when nothing remains.
    if (right > x) {
      p.setFont(font());
      p.setPen(qcolor(t_.TextMuted));
      const QString hint = fontMetrics().elidedText(qs(hint_), Qt::ElideRight, right - x);
      p.drawText(QRect(x, inner.top(), right - x, inner.height()), Qt::AlignVCenter | Qt::TextSingleLine, hint);
    }
  }

 private:
  static QFont fixedFont() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }
  std::string text_, hint_;
  bool first_ = false;
  theme t_;
};

searchBox::searchBox(App& app, QWidget* parent) : QWidget(parent), app_(app) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  field_ = new QFrame(this);
  field_->setObjectName("search-field");
  field_->setFixedSize(280, 26);
  auto* fl = new QHBoxLayout(field_);
  fl->setContentsMargins(6, 0, 4, 0);
  fl->setSpacing(4);
  icon_ = new QLabel(field_);
  icon_->setFixedSize(13, 13);
  fl->addWidget(icon_);
  input_ = new QLineEdit(field_);
  input_->setObjectName("search");
  input_->setAccessibleName("Search");
  input_->setFrame(false);
  input_->installEventFilter(this);
  // textEdited reports the user's edits only, not setText, so the syncing in frame() never sets
  // changed_ and never starts a query by itself.
  connect(input_, &QLineEdit::textEdited, this, [this](const QString& t) {
    (app_.settings.View == viewMode::ext ? app_.query.extFilter : app_.query.search) = t.toStdString();
    changed_ = true;
    app_.requestFrame();
  });
  fl->addWidget(input_, 1);
  clear_ = new toolButtonWidget(18, 11, 3, field_);
  clear_->setObjectName("search-clear");
  fl->addWidget(clear_);
  l->addWidget(field_);
  auto* options = new toolButtonWidget(20, 11, 4, this);
  options->setFixedSize(20, 26);
  options->setObjectName("search-menu");
  options_ = options;
  connect(options_, &QAbstractButton::clicked, this, [this] { menu_ = true; });
  l->addWidget(options_);
}

// Sees the input's keys before the line edit does. Returning true swallows the key, which has been
// noted in a flag for the next frame; anything else goes on to the line edit as usual.
bool searchBox::eventFilter(QObject* watched, QEvent* e) {
  if (watched == input_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Escape && k->modifiers() == Qt::NoModifier) {
      escape_ = true;
    } else if (k->key() == Qt::Key_Down && k->modifiers() == Qt::NoModifier) {
      down_ = true;
    } else if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      enter_ = true;
    } else if (k->key() == Qt::Key_Tab && k->modifiers() == Qt::NoModifier && app_.settings.View != viewMode::ext &&
               !operatorSuggestions(app_.query.search).empty()) {
      // Only a Tab that completes is kept from moving the focus.
      tab_ = true;
    } else {
      return false;
    }
    app_.requestFrame();
    return true;
  }
  // The border colour and the suggestions depend on the focus and are updated only in frame(). The
  // event itself is not consumed.
  if (watched == input_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) app_.requestFrame();
  return false;
}

void searchBox::frame(const desktop::frame& f) {
  const bool ext = app_.settings.View == viewMode::ext;
  // A reference, so clearing text below empties the string that belongs to the current view.
  std::string& text = ext ? app_.query.extFilter : app_.query.search;
  const QString extHint = "Filter this list by extension or type (Ctrl+F)", filesHint = "Search files and folders (Ctrl+F)";
  const QString& placeholder = ext ? extHint : filesHint;
  if (input_->placeholderText() != placeholder) input_->setPlaceholderText(placeholder);
  // 280 holds the longer placeholder in a narrow font only; with a wider one the
  // field grows to it, in every view alike so that the toolbar keeps still:
  // its border and padding, the icon and gap, the input's own margin of 2 a side.
  const QFontMetrics fm(input_->font());
  const int hint = std::max(fm.horizontalAdvance(extHint), fm.horizontalAdvance(filesHint));
  // The fixed parts add up to 33: a hint 260 wide gives 293, while one 240 wide gives 273 and the
  // minimum of 280 applies.
  const int width = std::max(280, 1 + 6 + 13 + 4 + 2 + hint + 2 + 4 + 1);
  if (field_->width() != width) field_->setFixedSize(width, 26);
  const std::string css = "QFrame#search-field { background: " + qcolor(f.t.Background).name().toStdString() +
                          "; border: 1px solid " +
                          qcolor(input_->hasFocus() ? f.t.Focus : fieldBorder(f.t)).name().toStdString() +
                          "; border-radius: 4px; } QLineEdit#search { background: transparent; }";
  // Setting a style sheet makes Qt restyle the widget and its children, so it is done only when
  // the text of the sheet differs.
  if (css != styled_) {
    styled_ = css;
    setStyleSheet(qs(css));
  }
  const qint64 tint = qcolor(f.t.TextMuted).rgba();
  if (icon_->property("tint").toLongLong() != tint) {
    icon_->setProperty("tint", tint);
    icon_->setPixmap(iconPixmap("search", qcolor(f.t.TextMuted), 13, devicePixelRatioF()));
  }
  // setText moves the cursor to the end and drops the undo history, so it must not run while the
  // user types. It does not, because the edit handler has already stored the same text.
  if (input_->text() != qs(text)) input_->setText(qs(text));
  input_->setEnabled(app_.session.snap != nullptr);
  suggestions(f);

  clear_->setVisible(!text.empty());
  clear_->set("dismiss", "Clear (Esc)", true, f.t, f.t.TextMuted);
  clear_->setAccessibleName("Clear search");
  if (clear_->takeClick()) {
    text.clear();
    input_->clear();
    if (!ext) app_.searchCleared(f.now);
  }
  static_cast<toolButtonWidget*>(options_)->set("chevron_down", "Recent searches and search help", true, f.t,
                                                f.t.TextMuted);
  options_->setAccessibleName("Search options");

  // Handled after suggestions(), so a completion made in this frame also gets its caret placed in
  // this frame.
  if (app_.query.searchCaretEnd) {
    app_.query.searchCaretEnd = false;
    input_->setCursorPosition(int(input_->text().size()));
  }
  // Escape works in two steps: with text in the field it clears the text, and with an empty field
  // it moves the focus to the table.
  if (escape_) {
    if (!text.empty()) {
      text.clear();
      input_->clear();
      if (!ext) app_.searchCleared(f.now);
    } else {
      app_.askTableFocus();
    }
  }
  if (down_) app_.askTableFocus();
  escape_ = down_ = false;
  // The request stays pending until there is a snapshot, because the input is disabled without one
  // and could not take the focus.
  if (app_.query.wantSearch && app_.session.snap) {
    app_.query.wantSearch = false;
    app_.askTableFocus(false);
    input_->setFocus(Qt::ShortcutFocusReason);
    input_->selectAll();
    app_.requestFrame();
  }
  if (changed_ && !ext) app_.showQuery({.duplicates = queryShow::dups::narrow, .typedAt = f.now});
  changed_ = false;
  // Enter has an effect in the file list only; in other views the flag is simply dropped below.
  if (enter_ && app_.settings.View == viewMode::files) {
    app_.files.invalidate();
    app_.askTableFocus();
  }
  enter_ = false;
  if (menu_) {
    menu_ = false;
    // popup() returns at once, unlike exec(), so the frame is not held up while the menu is open.
    // The menu deletes itself on closing.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillSearchMenu(app_, *menu);
    menu->popup(options_->mapToGlobal(QPoint(0, options_->height())));
  }
}

void searchBox::suggestions(const desktop::frame& f) {
  const bool on = input_->hasFocus() && app_.settings.View != viewMode::ext;
  std::vector<operatorHint> list = on ? operatorSuggestions(app_.query.search) : std::vector<operatorHint>{};
  // Taking the pick empties picked_, so a click counts for one frame only, even if it turns out
  // not to apply.
  std::string pick = std::exchange(picked_, {});
  if (tab_ && !list.empty()) pick = list.front().text;
  tab_ = false;
  // The text may have changed between the click and this frame, so a pick is used only if it is
  // still among the suggestions.
  if (on && !pick.empty() && std::ranges::any_of(list, [&](const operatorHint& h) { return h.text == pick; })) {
    complete(pick, f);
    // The completed text can have suggestions of its own, so the list is worked out again before
    // the panel is filled.
    list = operatorSuggestions(app_.query.search);
  }
  if (list.empty()) {
    if (panel_ != nullptr) panel_->hide();
    return;
  }
  if (panel_ == nullptr) {
    panel_ = new QFrame(window());
    panel_->setObjectName("search-suggest");
    panel_->setFocusPolicy(Qt::NoFocus);
    panel_->setFixedWidth(360);
    rows_ = new QVBoxLayout(panel_);
    rows_->setContentsMargins(4, 4, 4, 4);
    rows_->setSpacing(0);
    auto* shadow = new QGraphicsDropShadowEffect(panel_);
    shadow->setOffset(0, 4);
    shadow->setBlurRadius(12);
    shadow->setColor(QColor(0, 0, 0, 64));
    panel_->setGraphicsEffect(shadow);
  }
  const std::string css = "QFrame#search-suggest { background: " + qcolor(f.t.Surface).name().toStdString() +
                          "; border: 1px solid " + qcolor(f.t.Border).name().toStdString() +
                          "; border-radius: 6px; }";
  if (panel_->property("css").toString() != qs(css)) {
    panel_->setProperty("css", qs(css));
    panel_->setStyleSheet(qs(css));
  }
  // Rows are kept and given the frame's suggestions; extra ones are hidden.
  while (rows_->count() < int(list.size())) {
    auto* row = new suggestionRow(panel_);
    connect(row, &QAbstractButton::clicked, this, [this, row] {
      // Only notes the choice; the completion runs in the next frame, against the suggestions
      // valid then.
      picked_ = row->text().toStdString();
      app_.requestFrame();
    });
    rows_->addWidget(row);
  }
  for (int i = 0; i < rows_->count(); ++i) {
    auto* row = static_cast<suggestionRow*>(rows_->itemAt(i)->widget());
    if (i < int(list.size())) row->set(list[size_t(i)], i == 0, f.t);
    row->setVisible(i < int(list.size()));
  }
  // Placed after the rows are filled and shown or hidden, since adjustSize() measures them.
  placePanel();
  panel_->show();
  panel_->raise();
}

void searchBox::placePanel() {
  QWidget* w = window();
  QPoint at = field_->mapTo(w, QPoint(0, field_->height() + 2));
  panel_->adjustSize();
  // Keeps the panel inside the window sideways: with a window 800 wide and a panel of 360, x is at
  // most 440. If the window is narrower than the panel the limit turns negative, and the outer max
  // pins x to 0.
  at.setX(std::max(0, std::min(at.x(), w->width() - panel_->width())));
  if (panel_->pos() != at) panel_->move(at);
}

void searchBox::complete(const std::string& text, const desktop::frame& f) {
  app_.query.search = completeOperator(app_.query.search, text);
  // setText emits no textEdited, so changed_ stays as it was and the query is started by the
  // showQuery call below.
  input_->setText(qs(app_.query.search));
  app_.query.searchCaretEnd = true;
  // An operator without its value is no search yet: the tree stays.
  const bool partial = text.empty() || text.back() == ':' || text.back() == '>' || text.back() == '<';
  app_.showQuery({.duplicates = queryShow::dups::narrow, .typedAt = f.now, .partial = partial});
}

void fillSearchMenu(App& app, QMenu& menu) {
  App* self = &app;
  const std::vector<std::string> history = app.settings.SearchHistory.value_or(std::vector<std::string>{});
  for (const std::string& q : history) {
    // Each action keeps its own copy of the query, because the local history is gone by the time
    // the menu is used. What runs is q itself, not its menu form.
    QObject::connect(menu.addAction(qs(menuText(q))), &QAction::triggered, &menu, [self, q] {
      self->showQuery({.text = q, .duplicates = queryShow::dups::narrow});
    });
  }
  if (!history.empty()) {
    QObject::connect(menu.addAction("Clear Search History"), &QAction::triggered, &menu,
                     [self] { self->settings.SearchHistory = std::vector<std::string>{}; });
    menu.addSeparator();
  }
  presetItems(app, *menu.addMenu("Quick Filters"));
  menu.addSeparator();
  static constexpr std::string_view kAids[] = {"tools.search", "tools.filter", "help.syntax"};
  contextItems(app, menu, kAids);
}

}  // namespace ostrel::desktop
