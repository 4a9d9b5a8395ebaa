/*
 * Shows the current location as clickable crumbs or as a text input, and carries out what the user
 * picks or types. The event handlers only note what happened (a crumb, Enter, Escape, a click
 * beside the crumbs) and ask for a frame; locationBar::frame then acts on the notes and clears
 * them. The editing state is in app.loc, shared with the App methods at the end: editLocation
 * fills it, frame shows it, and goToLocation ends the edit once the typed path leads somewhere.
 */
#include "desktop/ui/locationbar.h"

#include <sys/stat.h>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

#include "desktop/format.h"
#include "desktop/location.h"
#include "desktop/places.h"
#include "desktop/ui/app.h"
#include "desktop/ui/icons.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"

namespace ostrel::desktop {

using index::ID;

namespace {

constexpr int kChevron = 10, kGap = 3;

// A flat button that fills the rest of the bar and only takes clicks.
class fillButton : public QAbstractButton {
 public:
  explicit fillButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("location-edit");
    setAccessibleName("Edit location");
    setCursor(Qt::IBeamCursor);
    setFixedHeight(24);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {0, 24}; }

 protected:
  // QAbstractButton leaves paintEvent pure virtual, so it needs a body; the empty one lets the
  // bar's own background show through.
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace

// --- The crumbs ---

crumbsWidget::crumbsWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("crumbs");
  setAccessibleName("Location");
  // Without tracking, Qt sends move events only while a button is held, and hovering would not
  // underline a crumb.
  setMouseTracking(true);
  setFixedHeight(24);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Called on each frame that shows the crumbs. The geometry is invalidated only when the texts
// differ, which spares the parent layout a new pass per frame.
void crumbsWidget::set(std::vector<std::string> texts, const theme& t) {
  if (texts != texts_) {
    texts_ = std::move(texts);
    updateGeometry();
  }
  t_ = t;
  update();
}

// Reading clears the choice, so one click leads to one navigation.
int crumbsWidget::takeChoice() {
  const int c = chosen_;
  chosen_ = -1;
  return c;
}

// Computed afresh from the present width and texts by painting and hit testing alike, so what is
// drawn and what is clickable agree.
std::vector<crumbsWidget::placed> crumbsWidget::layout() const {
  const QFontMetrics fm(font());
  QFont bold = font();
  bold.setWeight(QFont::DemiBold);
  const QFontMetrics fb(bold);
  std::vector<int> widths;
  for (size_t i = 0; i < texts_.size(); ++i) {
    // The last crumb is painted in the heavier font and must be measured in it, or its text would
    // be elided.
    widths.push_back((i + 1 == texts_.size() ? fb : fm).horizontalAdvance(qs(texts_[i])) + 4);
  }
  // From the current crumb back, as many as fit; the cut ones give way to "…".
  const int ellipsis = fm.horizontalAdvance(QString::fromUtf8("…")) + kChevron + 2 * kGap;
  size_t first = texts_.size();
  int used = 0;
  while (first > 0) {
    // Each crumb but the last carries a chevron with a gap on both sides, 10 + 2 * 3 = 16 pixels.
    // While crumbs remain to the left, room for the ellipsis is held back. Example: width 200,
    // ellipsis 26, widths 60, 80, 90. The last takes 90 of 174; the middle one would need 90 + 96
    // = 186, so only the last is shown, at x = 26.
    const int w = widths[first - 1] + (first - 1 + 1 < texts_.size() ? kChevron + 2 * kGap : 0);
    const int room = width() - (first - 1 > 0 ? ellipsis : 0);
    // The last crumb is taken even when it is too wide; paintEvent then shortens its text.
    if (used + w > room && first < texts_.size()) break;
    used += w;
    --first;
  }
  std::vector<placed> out;
  int x = first > 0 ? ellipsis : 0;
  for (size_t i = first; i < texts_.size(); ++i) {
    out.push_back({int(i), QRect(x, 0, widths[i], height())});
    x += widths[i] + kChevron + 2 * kGap;
  }
  return out;
}

// The chevrons lie between the rectangles, so a point on one gives -1.
int crumbsWidget::crumbAt(const QPoint& p) const {
  for (const placed& c : layout()) {
    if (c.rect.contains(p)) return c.index;
  }
  return -1;
}

// Asks for the width of all crumbs uncut, counting a chevron after the last one too. The minimum
// width is 0, so the bar may still shrink it.
QSize crumbsWidget::sizeHint() const {
  const QFontMetrics fm(font());
  QFont bold = font();
  bold.setWeight(QFont::DemiBold);
  const QFontMetrics fb(bold);
  int w = 0;
  for (size_t i = 0; i < texts_.size(); ++i) {
    w += (i + 1 == texts_.size() ? fb : fm).horizontalAdvance(qs(texts_[i])) + 4 + kChevron + 2 * kGap;
  }
  return {w, 24};
}

void crumbsWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const std::vector<placed> crumbs = layout();
  const qreal dpr = devicePixelRatioF();
  const QPixmap chevron = iconPixmap("chevron_right", qcolor(t_.TextMuted), kChevron, dpr);
  // A first index above 0 means that layout() cut crumbs and left this space for the ellipsis.
  if (!crumbs.empty() && crumbs.front().index > 0) {
    p.setPen(qcolor(t_.TextMuted));
    p.drawText(QRect(0, 0, crumbs.front().rect.left(), height()), Qt::AlignLeft | Qt::AlignVCenter, "…");
    p.drawPixmap(crumbs.front().rect.left() - kChevron - kGap, (height() - kChevron) / 2, chevron);
  }
  for (size_t k = 0; k < crumbs.size(); ++k) {
    const placed& c = crumbs[k];
    const bool current = size_t(c.index) + 1 == texts_.size();
    QFont f = font();
    if (current) f.setWeight(QFont::DemiBold);
    if (!current && c.index == hover_) f.setUnderline(true);
    p.setFont(f);
    p.setPen(qcolor(current ? t_.Text : t_.TextMuted));
    // Clipping to the widget gives elidedText the visible width, which matters for a last crumb
    // wider than the bar.
    const QRect r = c.rect.intersected(rect());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(f).elidedText(qs(texts_[size_t(c.index)]), Qt::ElideRight, r.width()));
    // QRect::right() is the last pixel inside, hence the + 1: a crumb at x = 0 with width 50 has
    // its chevron at 53.
    if (!current) p.drawPixmap(c.rect.right() + 1 + kGap, (height() - kChevron) / 2, chevron);
  }
}

void crumbsWidget::mousePressEvent(QMouseEvent* e) {
  const int c = crumbAt(e->position().toPoint());
  // The last crumb is the location already shown, so a click on it picks nothing.
  if (e->button() != Qt::LeftButton || c < 0 || size_t(c) + 1 == texts_.size()) return;
  chosen_ = c;
  if (auto* w = dynamic_cast<MainWindow*>(window())) w->requestFrame();
}

void crumbsWidget::mouseMoveEvent(QMouseEvent* e) {
  const int c = crumbAt(e->position().toPoint());
  // Repaint and change the cursor only when the pointer enters another crumb, not on each move.
  if (c == hover_) return;
  hover_ = c;
  setCursor(c >= 0 && size_t(c) + 1 < texts_.size() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void crumbsWidget::leaveEvent(QEvent*) {
  hover_ = -1;
  update();
}

// --- The bar ---

locationBar::locationBar(App& app, QWidget* parent) : QFrame(parent), app_(app) {
  setObjectName("location-bar");
  setFixedHeight(26);
  setMinimumWidth(60);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(1, 1, 1, 1);
  l->setSpacing(0);
  input_ = new QLineEdit(this);
  input_->setObjectName("location");
  input_->setAccessibleName("Location");
  input_->setPlaceholderText("Type a folder path and press Enter to scan it");
  input_->setFrame(false);
  input_->setFixedHeight(24);
  input_->setTextMargins(6, 0, 6, 0);
  input_->installEventFilter(this);
  // textEdited is emitted for the user's typing but not for setText, so frame() can write the text
  // without it coming back here.
  connect(input_, &QLineEdit::textEdited, this, [this](const QString& t) { app_.loc.locText = t.toStdString(); });
  l->addWidget(input_, 1);
  crumbsPad_ = new QWidget(this);
  crumbsPad_->setFixedWidth(6);
  l->addWidget(crumbsPad_);
  crumbs_ = new crumbsWidget(this);
  l->addWidget(crumbs_, 0);
  edit_ = new fillButton(this);
  connect(edit_, &QAbstractButton::clicked, this, [this] {
    editClicked_ = true;
    app_.requestFrame();
  });
  l->addWidget(edit_, 1);
}

// Returning true keeps Enter and Escape from the line edit and from its parents. Focus changes
// pass through and only ask for a frame, since the border colour and the end of an edit depend on
// them.
bool locationBar::eventFilter(QObject* watched, QEvent* e) {
  if (watched == input_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Escape) {
      escape_ = true;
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

void locationBar::endEdit() {
  app_.loc.locEdit = false;
  app_.loc.locArmed = false;
}

void locationBar::frame(const desktop::frame& f) {
  // Without a snapshot there is no location to break into crumbs, so the input stays.
  const bool typing = app_.loc.locEdit || !app_.session.snap;
  const std::string css = "QFrame#location-bar { background: " + qcolor(f.pal.grid).name().toStdString() +
                          "; border: 1px solid " +
                          qcolor(input_->hasFocus() && typing ? f.t.Focus : fieldBorder(f.t)).name().toStdString() +
                          "; border-radius: 4px; } QLineEdit#location { background: transparent; }";
  // Setting a style sheet makes Qt restyle the widget and its children, so it is done only when
  // the text of it changed.
  if (css != styled_) {
    styled_ = css;
    setStyleSheet(qs(css));
  }
  input_->setVisible(typing);
  crumbsPad_->setVisible(!typing);
  crumbs_->setVisible(!typing);
  edit_->setVisible(!typing);
  if (typing) {
    // setText moves the text cursor to the end and drops the undo history, so equal text is left
    // alone.
    if (input_->text() != qs(app_.loc.locText)) input_->setText(qs(app_.loc.locText));
    // An edit ends when the input loses the focus, but only after it had it. In the first frame
    // wantLoc asks for the focus, a later one finds it and arms, and from then on losing it ends
    // the edit. Without the arming, the edit would end before the focus arrived.
    if (input_->hasFocus()) {
      app_.loc.locArmed = true;
    } else if (app_.loc.locArmed && app_.session.snap) {
      endEdit();
      app_.requestFrame();
    }
    if (app_.loc.wantLoc) {
      app_.loc.wantLoc = false;
      input_->setFocus(Qt::ShortcutFocusReason);
      input_->selectAll();
      app_.requestFrame();
    }
    // When both keys came in before this frame, Escape wins.
    if (escape_) {
      endEdit();
      app_.askTableFocus(app_.session.snap != nullptr);
      app_.requestFrame();
    } else if (enter_) {
      app_.goToLocation(app_.loc.locText);
      app_.requestFrame();
    }
    escape_ = enter_ = false;
    return;
  }
  // Keys noted while the crumbs are showing are dropped, or they would act on the next edit.
  escape_ = enter_ = false;
  chain_ = crumbChain(*app_.session.snap, app_.browse.location);
  std::vector<std::string> texts;
  for (ID id : chain_) texts.push_back(crumbText(*app_.session.snap, id));
  crumbs_->set(std::move(texts), f.t);
  // The choice is an index into the crumbs, which match chain_ one to one; the range check covers
  // a chain that got shorter since the click.
  if (const int c = crumbs_->takeChoice(); c >= 0 && size_t(c) < chain_.size()) app_.navigate(chain_[size_t(c)]);
  setTip(edit_, displayedName(app_.pathOf(app_.browse.location)) + "\nClick to type a path (Ctrl+L)");
  if (editClicked_) {
    editClicked_ = false;
    app_.editLocation();
    app_.requestFrame();
  }
}

// --- What the App does with a location ---

void App::editLocation() {
  loc.locText = session.snap ? pathOf(browse.location) : target;
  loc.locEdit = true;
  // Disarmed until the input has the focus, else frame() would end this edit at once.
  loc.locArmed = false;
  loc.wantLoc = true;
  requestFrame();
}

std::pair<ID, bool> App::findPath(std::string_view path) const {
  if (!session.snap) return {index::NoID, false};
  return desktop::findPath(*session.snap, path);
}

// Looks in the snapshot first and on disk only after that. An empty path does nothing. Each
// failure leaves locEdit as it was, so the typed text stays in the input to be corrected.
void App::goToLocation(std::string_view text) {
  const std::string path = typedLocation(text);
  if (path.empty()) return;
  if (const auto [id, found] = findPath(path); found) {
    loc.locEdit = false;
    loc.locArmed = false;
    if (session.snap->Nodes[id].IsDir()) {
      navigate(id);
    } else {
      reveal(id);
    }
    askTableFocus();
    requestFrame();
    return;
  }
  struct stat st {};
  // stat follows symbolic links, so a link to a folder is scanned like the folder.
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    if (session.scanning) {
      fail("Wait for the current scan to finish, or stop it (Esc).");
      return;
    }
    loc.locEdit = false;
    loc.locArmed = false;
    target = path;
    startScan();
  } else if (exists && S_ISREG(st.st_mode) && isScanFile(path)) {
    loc.locEdit = false;
    loc.locArmed = false;
    openSnapshot(path);
  } else {
    fail("Cannot find {}.", path);
  }
}

}  // namespace ostrel::desktop
