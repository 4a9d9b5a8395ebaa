#include "desktop/ui/searchbox.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>

#include "desktop/menutext.h"
#include "desktop/ui/app.h"
#include "desktop/ui/commands.h"
#include "desktop/ui/icons.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"

namespace ostrel::desktop {

using namespace std::chrono_literals;

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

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
  connect(input_, &QLineEdit::textEdited, this, [this](const QString& t) {
    (app_.settings.View == 2 ? app_.extFilter : app_.search) = t.toStdString();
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

bool searchBox::eventFilter(QObject* watched, QEvent* e) {
  if (watched == input_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Escape && k->modifiers() == Qt::NoModifier) {
      escape_ = true;
    } else if (k->key() == Qt::Key_Down && k->modifiers() == Qt::NoModifier) {
      down_ = true;
    } else if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      enter_ = true;
    } else {
      return false;
    }
    app_.requestFrame();
    return true;
  }
  if (watched == input_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) app_.requestFrame();
  return false;
}

void searchBox::frame(const desktop::frame& f) {
  const bool ext = app_.settings.View == 2;
  std::string& text = ext ? app_.extFilter : app_.search;
  const QString placeholder =
      ext ? "Filter this list by extension or type (Ctrl+F)" : "Search files and folders (Ctrl+F)";
  if (input_->placeholderText() != placeholder) input_->setPlaceholderText(placeholder);
  const std::string css = "QFrame#search-field { background: " + qcolor(f.t.Background).name().toStdString() +
                          "; border: 1px solid " +
                          qcolor(input_->hasFocus() ? f.t.Focus : f.t.Border).name().toStdString() +
                          "; border-radius: 4px; } QLineEdit#search { background: transparent; }";
  if (css != styled_) {
    styled_ = css;
    setStyleSheet(qs(css));
  }
  const qint64 tint = qcolor(f.t.TextMuted).rgba();
  if (icon_->property("tint").toLongLong() != tint) {
    icon_->setProperty("tint", tint);
    icon_->setPixmap(iconPixmap("search", qcolor(f.t.TextMuted), 13, devicePixelRatioF()));
  }
  if (input_->text() != qs(text)) input_->setText(qs(text));
  input_->setEnabled(app_.snap != nullptr);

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

  if (app_.searchCaretEnd) {
    app_.searchCaretEnd = false;
    input_->setCursorPosition(int(input_->text().size()));
  }
  if (escape_) {
    if (!text.empty()) {
      text.clear();
      input_->clear();
      if (!ext) app_.searchCleared(f.now);
    } else {
      app_.focusTable = true;
    }
  }
  if (down_) app_.focusTable = true;
  escape_ = down_ = false;
  if (app_.wantSearch && app_.snap) {
    app_.wantSearch = false;
    app_.focusTable = false;
    input_->setFocus(Qt::ShortcutFocusReason);
    input_->selectAll();
    app_.requestFrame();
  }
  if (changed_ && !ext) {
    if (app_.settings.View == 0 && !blank(app_.search)) {
      app_.setViewMode(1);
      app_.searchLeftTree = true;
      app_.focusTable = false;
    } else if (blank(app_.search) && app_.searchLeftTree) {
      app_.searchCleared(f.now);
      app_.focusTable = false;
    }
    app_.files.queryChanged(f.now);
    app_.requestFrameAt(f.now + 160ms);
  }
  changed_ = false;
  if (enter_ && app_.settings.View == 1) {
    app_.files.dirty = true;
    app_.focusTable = true;
  }
  enter_ = false;
  if (menu_) {
    menu_ = false;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillSearchMenu(app_, *menu);
    menu->popup(options_->mapToGlobal(QPoint(0, options_->height())));
  }
}

void fillSearchMenu(App& app, QMenu& menu) {
  App* self = &app;
  const std::vector<std::string> history = app.settings.SearchHistory.value_or(std::vector<std::string>{});
  for (const std::string& q : history) {
    QObject::connect(menu.addAction(qs(menuText(q))), &QAction::triggered, &menu, [self, q] {
      self->search = q;
      const bool fromTree = self->settings.View == 0;
      self->setViewMode(1);
      if (fromTree) self->searchLeftTree = true;
      self->files.invalidate();
      self->requestFrame();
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

void App::searchCleared(uiClock::time_point at) {
  files.queryChanged(at);
  if (searchLeftTree && settings.View == 1) setViewMode(0);
  searchLeftTree = false;
  requestFrame();
}

}  // namespace ostrel::desktop
