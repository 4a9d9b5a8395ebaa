/*
 * Builds the row of view tabs and, beside them, the duplicates box, the filter menu button, a line
 * of context text and the scope menu button. The widgets are made once; each call of
 * viewTabsRow::frame then pushes the app's state and the theme into them. A click does not act at
 * once: its handler raises a flag and asks for a frame, and that frame clears the flag and does
 * the work. The app's models thus stay the single source of what is shown, and the widgets hold
 * just copies for painting.
 */
#include "desktop/ui/viewtabs.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include "desktop/format.h"
#include "desktop/menutext.h"
#include "desktop/ui/app.h"
#include "desktop/ui/icons.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/searchbox.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"

namespace ostrel::desktop {

namespace {

// Indexed by the numeric value of viewMode, so the order here must match that enum. The index also
// gives the object name and the shortcut in the tip: 1 yields "tabFiles" and "Files (Ctrl+2)".
constexpr const char* kNames[] = {"Tree", "Files", "Extensions"};

class tabButton : public QAbstractButton {
 public:
  tabButton(int view, QWidget* parent) : QAbstractButton(parent), view_(view) {
    setObjectName(QString("tab") + kNames[view]);
    setText(kNames[view]);
    setAccessibleName(QString(kNames[view]) + " view");
    setToolTip(QString("%1 (Ctrl+%2)").arg(kNames[view]).arg(view + 1));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The window is looked up at click time, not at construction. Under a window that is not a
    // MainWindow the click is still recorded, but no frame is requested for it.
    connect(this, &QAbstractButton::clicked, this, [this] {
      clicked_ = true;
      if (auto* w = dynamic_cast<MainWindow*>(window())) w->requestFrame();
    });
  }
  void set(bool current, bool enabled, const theme& t) {
    current_ = current;
    t_ = t;
    // A disabled tab ignores clicks and hovering.
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
    enabled_ = enabled;
    update();
  }
  // Reading consumes the click even when the tab is disabled, so a click made just before
  // disabling is dropped and does not fire once the tab is enabled again.
  bool takeClick() {
    const bool c = clicked_ && enabled_;
    clicked_ = false;
    return c;
  }
  // The extra 20 is the 10 pixels that paintEvent leaves free on each side of the label.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 20, 30}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!current_ && enabled_ && underMouse()) p.fillRect(rect(), qcolor(t_.SurfaceHover));
    Color c = current_ ? t_.Text : t_.TextMuted;
    // The current tab keeps its normal text colour and its underline even when disabled, so the
    // active view stays recognisable.
    if (!enabled_ && !current_) c = disabledColor(t_);
    p.setPen(qcolor(c));
    p.drawText(rect().adjusted(10, 0, -10, 0), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (current_) p.fillRect(QRect(0, height() - 2, width(), 2), qcolor(t_.Focus));
  }

 private:
  int view_;
  bool current_ = false, enabled_ = true, clicked_ = false;
  theme t_;
};

// "Look in:", the scope's name and a chevron, in a bordered button.
class scopeButtonWidget : public QAbstractButton {
 public:
  explicit scopeButtonWidget(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("scope");
    setAccessibleName("Scope");
    setFixedHeight(22);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  void set(const QString& name, const theme& t) {
    // The size policy is fixed, so the width follows sizeHint and the layout must be told when the
    // name changes. Comparing first avoids a new layout pass on every frame.
    if (name != text()) {
      setText(name);
      updateGeometry();
    }
    t_ = t;
    update();
  }
  // Must add up the same steps as paintEvent. With "Look in:" 40 wide and a name 60 wide the sum
  // is 130: the name starts at 50, the chevron at 114, and it ends at 124 with 6 left over.
  QSize sizeHint() const override {
    return {6 + fontMetrics().horizontalAdvance("Look in:") + 4 + fontMetrics().horizontalAdvance(text()) + 4 + 10 + 6,
            22};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Insetting by half a pixel centres the one-pixel pen on pixel centres; on whole coordinates
    // the antialiased border would smear over two pixels.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    if (underMouse()) p.fillPath(path, qcolor(t_.SurfaceHover));
    p.setPen(QPen(qcolor(t_.Border), 1));
    p.drawPath(path);
    int x = 6;
    const int look = fontMetrics().horizontalAdvance("Look in:");
    p.setPen(qcolor(t_.TextMuted));
    p.drawText(QRect(x, 0, look, height()), Qt::AlignLeft | Qt::AlignVCenter, "Look in:");
    x += look + 4;
    const int name = fontMetrics().horizontalAdvance(text());
    p.setPen(qcolor(t_.Text));
    p.drawText(QRect(x, 0, name, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    x += name + 4;
    p.drawPixmap(x, (height() - 10) / 2, iconPixmap("chevron_down", qcolor(t_.TextMuted), 10, devicePixelRatioF()));
  }

 private:
  theme t_;
};

// The "Filters" button: its label, in the focus colour while terms are set, and a chevron.
class chipsButtonWidget : public QAbstractButton {
 public:
  explicit chipsButtonWidget(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("filter-chips");
    setAccessibleName("Filters");
    setToolTip("Narrow the list by size, age or kind of file. These add ordinary search terms.");
    setText("Filters");
    setFixedHeight(22);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  void set(const QString& label, bool active, bool underModal, const theme& t) {
    if (label != text()) {
      setText(label);
      updateGeometry();
    }
    active_ = active;
    underModal_ = underModal;
    t_ = t;
    update();
  }
  bool active() const { return active_; }
  // Same sum as in paintEvent: a label 50 wide gives 76, with the chevron at 60.
  QSize sizeHint() const override { return {6 + fontMetrics().horizontalAdvance(text()) + 4 + 10 + 6, 22}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    // Under a modal the hover fill is withheld, so the button does not look ready to be pressed.
    if (underMouse() && !underModal_) p.fillPath(path, qcolor(t_.SurfaceHover));
    p.setPen(QPen(qcolor(t_.Border), 1));
    p.drawPath(path);
    const int w = fontMetrics().horizontalAdvance(text());
    p.setPen(qcolor(active_ ? t_.Focus : t_.Text));
    p.drawText(QRect(6, 0, w, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    p.drawPixmap(6 + w + 4, (height() - 10) / 2,
                 iconPixmap("chevron_down", qcolor(t_.TextMuted), 10, devicePixelRatioF()));
  }

 private:
  theme t_;
  bool active_ = false, underModal_ = false;
};

}  // namespace

tabButtons::tabButtons(QWidget* parent) : QWidget(parent) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  for (int v = 0; v < 3; ++v) {
    tabs_[v] = new tabButton(v, this);
    l->addWidget(tabs_[v]);
  }
}

// Updates the three tabs and returns the one clicked since the last call, or nothing. Each tab
// gets its new enabled state before its click is taken, so the click is judged by the new state.
// Should two tabs hold a click, the later one wins. Switching the view is left to the caller.
std::optional<viewMode> tabButtons::set(viewMode current, bool enabled, const theme& t) {
  std::optional<viewMode> clicked;
  // The tabs stand in the views' own order.
  for (int v = 0; v < 3; ++v) {
    auto* b = static_cast<tabButton*>(tabs_[v]);
    b->set(current == viewMode(v), enabled, t);
    if (b->takeClick()) clicked = viewMode(v);
  }
  return clicked;
}

// Needs the row's object name to be set already, since the selector uses it to keep the border and
// background off child widgets. The comparison matters because this runs every frame and setting a
// style sheet makes Qt restyle the row and its children.
void styleTabRow(QFrame* row, const palette& pal) {
  const QString css = QString("QFrame#%1 { background: %2; border: none; border-bottom: 1px solid %3; }")
                          .arg(row->objectName(), qcolor(pal.chrome).name(), qcolor(pal.separator).name());
  if (row->styleSheet() != css) row->setStyleSheet(css);
}

viewTabsRow::viewTabsRow(App& app, QWidget* parent) : QFrame(parent), app_(app) {
  setObjectName("tab-row");
  setFixedHeight(30);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(6, 0, 6, 0);
  l->setSpacing(2);
  tabs_ = new tabButtons(this);
  l->addWidget(tabs_);
  l->addSpacing(10);
  auto* dups = new QCheckBox("Duplicates only", this);
  dups->setObjectName("dups");
  dups->setAccessibleName("Duplicates");
  dups->setToolTip("List only files with the same name and size, in groups");
  dups_ = dups;
  // Listens to clicked, not toggled: setChecked does not emit clicked, so when frame syncs the box
  // it is not mistaken for the user.
  connect(dups_, &QAbstractButton::clicked, this, [this] {
    dupsClicked_ = true;
    app_.requestFrame();
  });
  l->addWidget(dups_);
  chips_ = new chipsButtonWidget(this);
  connect(chips_, &QAbstractButton::clicked, this, [this] {
    chipsClicked_ = true;
    app_.requestFrame();
  });
  l->addWidget(chips_);
  l->addStretch(1);
  auto* ctx = new QWidget(this);
  ctx->setMinimumWidth(0);
  // With the width hint ignored, this group can shrink to nothing, so long context text does not
  // force a wider row.
  ctx->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* cl = new QHBoxLayout(ctx);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(10);
  cl->addStretch(1);
  context_ = new QLabel(ctx);
  context_->setObjectName("view-context");
  // The label can show error text, which must not be read as markup.
  context_->setTextFormat(Qt::PlainText);
  context_->setMinimumWidth(0);
  context_->setMaximumWidth(420);
  cl->addWidget(context_);
  limited_ = new warnTextWidget(ctx);
  limited_->setObjectName("expansion-limited");
  cl->addWidget(limited_);
  auto* scope = new scopeButtonWidget(ctx);
  scope_ = scope;
  connect(scope_, &QAbstractButton::clicked, this, [this] {
    scopeClicked_ = true;
    app_.requestFrame();
  });
  cl->addWidget(scope_);
  allocated_ = new QLabel("Allocated size", ctx);
  allocated_->setObjectName("allocated-badge");
  allocated_->setToolTip(
      "Percentages, default sorting and the treemap use the disk space files take.\n"
      "View → Size Metric → Logical Size goes back to file lengths.");
  cl->addWidget(allocated_);
  l->addWidget(ctx, 1);
}

void viewTabsRow::frame(const desktop::frame& f) {
  styleTabRow(this, f.pal);
  // The tab click is applied before the view is read below, so the rest of the row follows a
  // switch within the same frame.
  if (const auto v = tabs_->set(app_.settings.View, true, f.t)) app_.setViewMode(*v);
  const viewMode view = app_.settings.View;
  dups_->setVisible(view == viewMode::files && app_.session.snap);
  // Qt has already flipped the box on a click; this puts it back to what the model says. The
  // branch below therefore tests duplicates.active and not the box, which shows the new state once
  // the model has it.
  if (dups_->isChecked() != app_.duplicates.active) dups_->setChecked(app_.duplicates.active);
  if (dupsClicked_) {
    dupsClicked_ = false;
    if (!app_.duplicates.active) {
      refreshDuplicates(app_, false);
    } else {
      showDuplicates(app_, false);
    }
  }
  chips_->setVisible(view == viewMode::files && app_.session.snap && !app_.duplicates.active);
  if (chips_->isVisible()) {
    int active = 0;
    // Counts groups, not terms: two size terms and one age term give "Filters · 2".
    for (fieldSet g : {sizeFields(), ageFields(), kindFields()}) active += queryTerms(app_.query.search, g).empty() ? 0 : 1;
    const QString label = active > 0 ? QString("Filters · %1").arg(active) : QString("Filters");
    static_cast<chipsButtonWidget*>(chips_)->set(label, active > 0, app_.modalUp, f.t);
  }
  if (chipsClicked_) {
    chipsClicked_ = false;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    filterChipsMenu(app_, *menu);
    // popup returns at once, so the frame finishes while the menu is open; the menu deletes itself
    // on closing.
    menu->popup(chips_->mapToGlobal(QPoint(0, chips_->height())));
  }
  std::string text;
  Color color = f.t.TextMuted;
  const bool limited = view == viewMode::tree && !app_.tree.notice.empty();
  if (view == viewMode::files) {
    const fileResult& r = app_.files.result;
    // An error outranks a running search, and that outranks the count. With no result yet, or with
    // duplicates listed, the text stays empty and the label is hidden.
    if (r.err) {
      text = *r.err;
      color = f.t.Danger;
    } else if (app_.files.busy) {
      text = "Searching…";
    } else if (r.ids && !app_.duplicates.active) {
      // A search of just spaces and tabs counts as no search, so the total reads as files, not
      // matches.
      const bool query = app_.query.search.find_first_not_of(" \t") != std::string::npos;
      text = query ? plural(r.ids->size(), "match", "matches") : plural(r.ids->size(), "file", "files");
      text += " · " + desktop::size(app_.settings, r.total);
    }
  } else if (view == viewMode::ext && app_.session.snap) {
    if (app_.ext.busy) {
      text = "Analyzing…";
    } else {
      // The filter must be applied before the sizes are read. If it leaves 5 of 40 the text says
      // "5 of 40 extensions"; if it hides none, just the total is given.
      app_.ext.refresh(app_.query.extFilter);
      const size_t shown = app_.ext.shown.size(), all = app_.ext.size();
      text = shown == all ? plural(all, "extension", "extensions")
                          : count(shown) + " of " + count(all) + " extensions";
      text += " · double-click one to list its files";
    }
  }
  setText(context_, text);
  // The label is at most 420 wide, so a long error may not fit; the tip repeats it in full.
  setTip(context_, view == viewMode::files && app_.files.result.err ? text : std::string());
  setTextColor(context_, color);
  context_->setVisible(!text.empty());
  limited_->setVisible(limited);
  if (limited) limited_->set("Expansion limited", app_.tree.notice, f.t);
  scope_->setVisible(view != viewMode::tree && app_.session.snap);
  if (view != viewMode::tree && app_.session.snap) {
    static_cast<scopeButtonWidget*>(scope_)->set(qs(truncateMiddle(displayedName(app_.files.scopeName()))), f.t);
    setTip(scope_, app_.files.pinned ? "Where Files and Extensions look: fixed, navigation does not change it"
                                     : "Where Files and Extensions look: the current location, following navigation");
  }
  allocated_->setVisible(metricAllocated(app_.settings));
  setTextColor(allocated_, f.t.Focus);
  if (scopeClicked_) {
    scopeClicked_ = false;
    scopeMenu();
  }
}

// Opens the scope choices under the button. Exactly one entry is ticked, except when Files is
// pinned to a folder that is not offered: pinned to 7 with the cursor on 9, none is.
void viewTabsRow::scopeMenu() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto* group = new QActionGroup(menu);
  App* app = &app_;
  auto radio = [&](const QString& label, bool on, std::function<void()> pick) {
    QAction* a = menu->addAction(label);
    a->setCheckable(true);
    a->setChecked(on);
    group->addAction(a);
    // The entry is picked after this function has returned, so the handler copies app and pick and
    // must not capture locals by reference. Using the menu as context ends the connection with it.
    QObject::connect(a, &QAction::triggered, menu, [app, pick] {
      pick();
      app->requestFrame();
    });
  };
  fileModel& files = app_.files;
  radio("Current Location", !files.pinned, [app] { app->files.followLocation(); });
  radio("Entire Scan", files.pinned && files.scope == 0, [app] { app->files.pinScope(0); });
  const index::ID cur = app_.tree.cursorID();
  // The NoID test has to come before the cursor indexes Nodes. The scan root (0) and the current
  // location are left out because the two entries above already cover them. The ID is captured by
  // value, so later cursor moves do not change what the entry pins.
  if (app_.session.snap && cur != index::NoID && cur != 0 && cur != app_.browse.location &&
      app_.session.snap->Nodes[cur].IsDir()) {
    radio(qs(menuText("Selected Folder: " + std::string(app_.session.snap->NameView(cur)))),
          files.pinned && files.scope == cur, [app, cur] { app->files.pinScope(cur); });
  }
  menu->popup(scope_->mapToGlobal(QPoint(0, scope_->height())));
}

}  // namespace ostrel::desktop
