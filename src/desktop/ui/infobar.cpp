/*
 * Builds and refreshes the header: the drive picker, the Scan/Stop button, and an info row that
 * shows one of three panes for a running scan, a loaded snapshot or neither. The widgets are
 * created once in the constructor; after that toolbar and infoBar push the current session state
 * and theme into them. Most setters compare before they write, so repeated passes with unchanged
 * values cost little. Clicks travel the other way: a button only latches a flag and asks the main
 * window for a frame, and the next pass takes the flag and acts on it.
 */
#include "desktop/ui/infobar.h"

#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include "desktop/format.h"
#include "desktop/header.h"
#include "desktop/menutext.h"
#include "desktop/places.h"
#include "desktop/ui/app.h"
#include "desktop/ui/commands.h"
#include "desktop/ui/icons.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"
#include "index/path.h"
#include "platform/dates.h"

namespace ostrel::desktop {

using namespace std::chrono_literals;

namespace {

// Installs the layout on w, which then owns it. Margins are zeroed because the style would
// otherwise add its own; callers that want some set them afterwards.
QHBoxLayout* row(QWidget* w, int gap) {
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(gap);
  return l;
}

QLabel* oneLine(QWidget* parent) {
  auto* l = new QLabel(parent);
  // QLabel guesses the format by default, so a file name that looks like markup would be rendered
  // as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(false);
  return l;
}

// A label that may shrink to nothing, its text cut at the end.
class shrinkingLabel : public QLabel {
 public:
  explicit shrinkingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(0);
    // The Ignored policy lets the layout make the label narrower than its text; paintEvent then
    // cuts the text with an ellipsis at whatever width is left.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void setFull(const QString& t) {
    if (full_ == t) return;
    full_ = t;
    setText(t);  // for screen readers; the paint cuts it to the room it has
    updateGeometry();
    update();
  }
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

// A row whose fields keep their widths: what does not fit is clipped at the
// right edge, not squeezed into cut words.
class clipRow : public QWidget {
 public:
  explicit clipRow(QWidget* parent) : QWidget(parent), inner_(new QWidget(this)) {
    // No layout manages inner_, so place() has to set its geometry by hand. Horizontally Ignored,
    // the row itself never forces the window to be wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    inner_->installEventFilter(this);
  }
  QWidget* inner() const { return inner_; }
  QSize minimumSizeHint() const override { return {0, inner_->minimumSizeHint().height()}; }
  QSize sizeHint() const override { return inner_->sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  bool eventFilter(QObject* o, QEvent* e) override {
    // A changed text or a field shown or hidden alters the width inner_ needs without resizing
    // this row, so the layout request is the only notice of it. Returning false below leaves the
    // event to inner_ as well.
    if (o == inner_ && e->type() == QEvent::LayoutRequest) place();
    return false;
  }

 private:
  void place() {
    // The inner widget is never narrower than its layout's minimum. If the fields need 900 pixels
    // and the row has 600, inner_ is 900 wide and its last 300 are clipped by this parent; at 1000
    // it simply fills the row.
    const int need = inner_->layout() != nullptr ? inner_->layout()->minimumSize().width() : 0;
    const QRect want(0, 0, std::max(width(), need), height());
    if (inner_->geometry() != want) inner_->setGeometry(want);
  }
  QWidget* inner_;
};

// The clamp keeps the share t within 0 to 1, whatever a caller passes to mix.
Color mixed(Color c, Color o, float t) { return mix(c, o, std::clamp(t, 0.0f, 1.0f)); }

// The used space the scan did not find, in the bar and in its swatch alike.
Color restOfDrive(const desktop::palette& pal) { return mixed(pal.bar, pal.barTrack, 0.55f); }

// The drive's usage: the used part, and over it the part this scan found.
class usageBarWidget : public QWidget {
 public:
  explicit usageBarWidget(QWidget* parent) : QWidget(parent) { setFixedSize(140, 10); }
  void set(const platform::Drive& d, uint64_t scanned, const desktop::palette& pal) {
    d_ = d;
    scanned_ = scanned;
    pal_ = pal;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    auto bar = [&](double w, Color c) {
      QPainterPath path;
      path.addRoundedRect(QRectF(0, 0, w, height()), 2, 2);
      p.fillPath(path, qcolor(c));
    };
    bar(width(), pal_.barTrack);
    // Without a known capacity only the empty track is drawn; going on would divide by zero.
    if (d_.Total == 0) return;
    const double used = double(usedBytes(d_)) / double(d_.Total);
    // The parts are painted over each other from the left, so the order matters. With 1000 GB in
    // total, 500 used and 250 scanned, the 140-pixel track is covered by 70 pixels for used and
    // then 35 for scanned. With nothing scanned the used part takes the full bar colour.
    bar(used * width(), scanned_ == 0 ? pal_.bar : restOfDrive(pal_));
    // A tiny scan still gets 2 pixels, so that it can be seen on a large drive.
    if (scanned_ > 0) bar(std::max(2.0, double(scanned_) / double(d_.Total) * width()), pal_.bar);
  }

 private:
  platform::Drive d_;
  uint64_t scanned_ = 0;
  desktop::palette pal_{};
};

// A scan's progress; below 0 the share is not known and a segment sweeps.
class progressWidget : public QWidget {
 public:
  explicit progressWidget(QWidget* parent) : QWidget(parent) { setFixedSize(140, 10); }
  void set(double fraction, const desktop::palette& pal, const theme& t) {
    fraction_ = fraction;
    pal_ = pal;
    accent_ = t.Focus;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 2, 2);
    p.fillPath(track, qcolor(pal_.barTrack));
    QRectF done;
    if (fraction_ >= 0) {
      done = QRectF(0, 0, std::clamp(fraction_, 0.0, 1.0) * width(), height());
    } else {
      // The phase runs from 0 to 1 every 1.5e9 clock ticks. The segment is 0.4 of the width and
      // starts at -0.4, so on the 140-pixel track it goes from x = -56, just outside the left
      // edge, through 42 at half phase, to 140, just past the right. Intersecting with the
      // rectangle trims the ends. Nothing here drives a timer: it moves only as often as the
      // widget is repainted.
      const double phase = std::fmod(double(uiClock::now().time_since_epoch().count()) / 1.5e9, 1.0);
      done = QRectF((phase * 1.4 - 0.4) * width(), 0, 0.4 * width(), height()).intersected(QRectF(rect()));
    }
    QPainterPath path;
    path.addRoundedRect(done, 2, 2);
    p.fillPath(path, qcolor(accent_));
  }

 private:
  // Starts as unknown, so a paint before the first set() shows the sweep and not an empty bar.
  double fraction_ = -1;
  desktop::palette pal_{};
  Color accent_;
};

// Free space and the file system of one drive, after its usage bar.
struct driveUsageWidgets {
  usageBarWidget* bar;
  QLabel* percent;
  infoSepWidget* sepA;
  infoFieldWidget* free;
  warnTextWidget* freeWarn;
  infoSepWidget* sepB;
  QLabel* fs;

  // Appends its widgets to l at the point of construction, so where the caller creates this struct
  // decides where the group stands in the row. The widgets belong to their Qt parent, not to the
  // struct.
  explicit driveUsageWidgets(QWidget* parent, QHBoxLayout* l) {
    bar = new usageBarWidget(parent);
    percent = oneLine(parent);
    sepA = new infoSepWidget(parent);
    free = new infoFieldWidget(parent);
    freeWarn = new warnTextWidget(parent);
    sepB = new infoSepWidget(parent);
    fs = oneLine(parent);
    for (QWidget* w : std::initializer_list<QWidget*>{bar, percent, sepA, free, freeWarn, sepB, fs}) l->addWidget(w);
  }
  void show(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{bar, percent, sepA, free, freeWarn, sepB, fs}) w->setVisible(on);
  }
  void set(const App& app, const platform::Drive& d, uint64_t scanned, const frame& f) {
    // Has to come first: it makes the whole group visible, and the lines below then hide whichever
    // of free and freeWarn, and sepB and fs, do not apply.
    show(true);
    bar->set(d, scanned, f.pal);
    const double pct = usedPercent(d);
    setText(percent, percentText(pct) + " used");
    sepA->set(f.pal);
    sepB->set(f.pal);
    const std::string freeText = size(app.settings, d.Free) + " of " + size(app.settings, d.Total);
    // From 90 percent used, the warning takes the place of the plain field. Their visibility is
    // set from opposite values, so exactly one of them shows the free space.
    const bool full = pct >= 90;
    setTextColor(percent, full ? f.t.Warning : f.t.Text);
    free->setVisible(!full);
    freeWarn->setVisible(full);
    if (full) {
      freeWarn->set("Free " + freeText, "The drive is " + percentText(pct) + " full.", f.t);
    } else {
      free->set("Free", freeText, f.t);
    }
    sepB->setVisible(!d.FileSystem.empty());
    fs->setVisible(!d.FileSystem.empty());
    setText(fs, d.FileSystem);
    setTextColor(fs, f.t.TextMuted);
  }
};

// A separator and a warning, shown together.
struct condition {
  // The separator is tied to its warning so that a hidden warning does not leave a stray line
  // between its neighbours.
  infoSepWidget* sep;
  warnTextWidget* warn;
  condition(QWidget* parent, QHBoxLayout* l) : sep(new infoSepWidget(parent)), warn(new warnTextWidget(parent)) {
    l->addWidget(sep);
    l->addWidget(warn);
  }
  void set(bool on, const std::string& text, const std::string& tip, const frame& f) {
    sep->setVisible(on);
    warn->setVisible(on);
    // While off, the widgets keep their last text and colours; these are written anew before the
    // next pass that shows them ends.
    if (!on) return;
    sep->set(f.pal);
    warn->set(text, tip, f.t);
  }
};

}  // namespace

// --- The small widgets ---

void setTextColor(QWidget* w, Color c) {
  QPalette p = w->palette();
  // Setting a palette sends a change event and repaints, so an unchanged colour returns early.
  if (p.color(QPalette::WindowText) == qcolor(c)) return;
  p.setColor(QPalette::WindowText, qcolor(c));
  w->setPalette(p);
}

void setText(QLabel* l, const std::string& text) {
  const QString q = qs(text);
  // QLabel::setText is not virtual, and a shrinkingLabel paints its own full_ copy. Going through
  // setFull keeps the painted text, the size hint and the label's text in step.
  if (auto* s = dynamic_cast<shrinkingLabel*>(l)) {
    s->setFull(q);
  } else if (l->text() != q) {
    l->setText(q);
  }
}

void setTip(QWidget* w, const std::string& tip) {
  const QString q = qs(tip);
  if (w->toolTip() != q) w->setToolTip(q);
}

infoSepWidget::infoSepWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("info-sep");
  setFixedSize(1, 14);
}

void infoSepWidget::set(const desktop::palette& pal) {
  if (color_ == pal.separator) return;
  color_ = pal.separator;
  update();
}

void infoSepWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), qcolor(color_));
}

// The swatch exists only when asked for; otherwise swatch_ stays null and setSwatch does nothing.
// The Fixed horizontal policy holds the field at the width of its label and value, so a row that
// is too narrow clips it instead of squeezing it.
infoFieldWidget::infoFieldWidget(QWidget* parent, bool swatch) : QWidget(parent) {
  auto* l = row(this, 4);
  if (swatch) {
    swatch_ = new QWidget(this);
    swatch_->setFixedSize(8, 8);
    l->addWidget(swatch_);
  }
  label_ = oneLine(this);
  value_ = oneLine(this);
  l->addWidget(label_);
  l->addWidget(value_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void infoFieldWidget::set(const std::string& label, const std::string& value, const theme& t) {
  setText(label_, label);
  setText(value_, value);
  setTextColor(label_, t.TextMuted);
  setTextColor(value_, t.Text);
}

void infoFieldWidget::setSwatch(Color fill, Color border) {
  if (swatch_ == nullptr) return;
  const QString css = QString("background: %1; border: 1px solid %2; border-radius: 1px;")
                          .arg(qcolor(fill).name(QColor::HexArgb), qcolor(border).name(QColor::HexArgb));
  // Assigning a style sheet makes Qt parse it and polish the widget again, hence the comparison.
  if (swatch_->styleSheet() != css) swatch_->setStyleSheet(css);
}

warnTextWidget::warnTextWidget(QWidget* parent) : QWidget(parent) {
  auto* l = row(this, 4);
  icon_ = new QLabel(this);
  icon_->setFixedSize(12, 12);
  text_ = oneLine(this);
  l->addWidget(icon_);
  l->addWidget(text_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void warnTextWidget::set(const std::string& text, const std::string& tip, const theme& t) {
  setText(text_, text);
  setTip(this, tip);
  setTextColor(text_, t.Warning);
  // The last tint is remembered as a dynamic property, so the SVG is rendered again only when the
  // warning colour changes. An unset property reads as 0, which no opaque colour equals, so the
  // first call draws the icon.
  const qint64 key = qcolor(t.Warning).rgba();
  if (icon_->property("tint").toLongLong() != key) {
    icon_->setProperty("tint", key);
    icon_->setPixmap(iconPixmap("warning", qcolor(t.Warning), 12, devicePixelRatioF()));
  }
}

linkButtonWidget::linkButtonWidget(const std::string& key, QWidget* parent) : QAbstractButton(parent) {
  setObjectName(qs(key));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The click is only recorded here. The frame request makes sure that a pass follows in which
  // set() can hand it to the caller, even if nothing else is going on.
  connect(this, &QAbstractButton::clicked, this, [this] {
    clicked_ = true;
    if (auto* w = dynamic_cast<MainWindow*>(window())) w->requestFrame();
  });
}

// Refreshes the link and reports whether it was clicked since the previous call. Reading clears
// the flag, so a click is reported once, and a caller that ignores the result loses it.
bool linkButtonWidget::set(const std::string& label, const std::string& tip, const theme& t) {
  if (text() != qs(label)) {
    setText(qs(label));
    updateGeometry();
  }
  if (accessibleName() != qs(label)) setAccessibleName(qs(label));
  setTip(this, tip);
  // Compared before t_ is overwritten; the focus colour is the only part of the theme that
  // paintEvent uses.
  if (t.Focus != t_.Focus) update();
  t_ = t;
  const bool c = clicked_;
  clicked_ = false;
  return c;
}

// The 4 extra pixels match the inset of 2 on the left and right in paintEvent.
QSize linkButtonWidget::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 4, fontMetrics().height()}; }

void linkButtonWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f = font();
  f.setUnderline(true);
  p.setFont(f);
  p.setPen(qcolor(t_.Focus));
  p.drawText(rect().adjusted(2, 0, -2, 0), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// WA_Hover repaints the button when the pointer enters or leaves, which the underMouse() test in
// paintEvent relies on. With TabFocus the button can be reached by keyboard, but a mouse click
// does not move the focus to it.
chromeButton::chromeButton(const std::string& key, QWidget* parent) : QAbstractButton(parent) {
  setObjectName(qs(key));
  setFixedHeight(26);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QAbstractButton::clicked, this, [this] {
    clicked_ = true;
    if (auto* w = dynamic_cast<MainWindow*>(window())) w->requestFrame();
  });
}

void chromeButton::set(const look& l, const theme& t, bool underModal) {
  // Only the parts of the look that enter sizeHint are compared, and before look_ is replaced. The
  // text is not among them, so whoever changes it must call updateGeometry as well, as toolbar
  // does.
  const bool resized = l.width != look_.width || l.iconSize != look_.iconSize || l.chevron != look_.chevron ||
                       l.padLeft != look_.padLeft || l.padRight != look_.padRight;
  look_ = l;
  if (resized) updateGeometry();
  t_ = t;
  underModal_ = underModal;
  update();
}

// A look with a width asks for just that. Otherwise the sum mirrors the positions in paintEvent,
// and the two must be changed together: the Scan button gets 8 + 13 + 6 + text + 2 + 10, that is
// 39 plus the text, of which 2 are spare room so the text is not elided. A chevron adds its 10
// pixels and a gap of 6.
QSize chromeButton::sizeHint() const {
  if (look_.width > 0) return {look_.width, 26};
  int w = look_.padLeft + look_.iconSize + 6 + fontMetrics().horizontalAdvance(text()) + 2 + look_.padRight;
  if (look_.chevron) w += 6 + 10;
  return {w, 26};
}

// A button with a preferred width may be squeezed and elides its text; one sized by its text may
// not.
QSize chromeButton::minimumSizeHint() const { return look_.width > 0 ? QSize(0, 26) : sizeHint(); }

// The flag is cleared even when the button is disabled, so a click latched just before it was
// disabled is dropped and not acted on once it is enabled again.
bool chromeButton::takeClick() {
  const bool c = clicked_ && isEnabled();
  clicked_ = false;
  return c;
}

void chromeButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1-pixel border on pixel centres, where antialiasing does not
  // smear it over two rows.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, 4, 4);
  if (look_.fill) {
    Color bg = t_.Surface;
    if (isDown()) {
      bg = t_.SurfacePressed;
    } else if (underMouse() && !underModal_) {
      bg = t_.SurfaceHover;
    }
    p.fillPath(path, qcolor(bg));
  }
  p.setPen(QPen(qcolor(t_.Border), 1));
  p.drawPath(path);
  const qreal dpr = devicePixelRatioF();
  int x = look_.padLeft;
  const int cy = height() / 2;
  p.drawPixmap(x, cy - look_.iconSize / 2, iconPixmap(look_.icon, qcolor(look_.iconColor), look_.iconSize, dpr));
  x += look_.iconSize + 6;
  int right = width() - look_.padRight;
  if (look_.chevron) {
    p.drawPixmap(right - 10, cy - 5, iconPixmap("chevron_down", qcolor(t_.TextMuted), 10, dpr));
    right -= 10 + 6;
  }
  p.setPen(qcolor(look_.textColor));
  // In a very narrow button the icon and chevron can use up the whole width; the clamp at 0 then
  // draws no text instead of passing on a negative width.
  p.drawText(QRect(x, 0, std::max(0, right - x), height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, right - x)));
}

// --- The header ---

struct headerBar::panes {
  // While a scan runs.
  QWidget* scanning;
  progressWidget* progress;
  shrinkingLabel* scanText;
  infoSepWidget* sepS1;
  infoFieldWidget* sFiles;
  infoFieldWidget* sFolders;
  infoSepWidget* sepS2;
  infoFieldWidget* elapsed;
  infoSepWidget* sepS3;
  warnTextWidget* sErrors;
  // A snapshot shown.
  QWidget* result;
  infoFieldWidget* sizeField;
  std::unique_ptr<driveUsageWidgets> usage;
  infoSepWidget* sepU;
  infoFieldWidget* swatchA;
  infoFieldWidget* swatchB;
  infoSepWidget* sepR1;
  infoFieldWidget* files;
  infoFieldWidget* folders;
  infoSepWidget* sepR2;
  infoFieldWidget* readBy;
  std::unique_ptr<condition> partial, stale, excluded, errors;
  linkButtonWidget* details;
  infoSepWidget* sepF;
  shrinkingLabel* filter;
  linkButtonWidget* clear;
  // Before any scan.
  QWidget* idle;
  std::unique_ptr<driveUsageWidgets> idleUsage;
  infoSepWidget* sepI;
  shrinkingLabel* notScanned;
  // The separators of all panes, including those inside the usage groups and conditions, so that
  // infoBar can recolour them in one loop.
  std::vector<infoSepWidget*> seps;
};

// The slots must already have layouts, since the widgets are added through layout() without a
// check. Within a pane, the order of the addWidget calls and of the helper structs is the order on
// screen.
headerBar::headerBar(App& app, MainWindow& win, QWidget* pickerSlot, QWidget* buttonSlot, QWidget* barSlot)
    : app_(app), win_(win), p_(std::make_unique<panes>()) {
  picker_ = new chromeButton("drive-picker", pickerSlot);
  picker_->setAccessibleName("Drive or folder");
  picker_->setMinimumWidth(110);
  picker_->setMaximumWidth(200);
  picker_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  pickerSlot->layout()->addWidget(picker_);
  scan_ = new chromeButton("scan", buttonSlot);
  scan_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  buttonSlot->layout()->addWidget(scan_);

  bar_ = new QFrame(barSlot);
  // The style sheet in infoBar selects the frame by this name, which keeps its border off the
  // child widgets.
  bar_->setObjectName("info-row");
  bar_->setFixedHeight(28);
  barSlot->layout()->addWidget(bar_);
  auto* outer = row(bar_, 0);
  outer->setContentsMargins(10, 0, 10, 0);
  panes& p = *p_;
  // Creates one clipped pane, stores it in w and returns the layout of its inner widget. Widgets
  // are then created with the pane as parent, but adding them to that layout moves them to the
  // inner widget, which is what makes them clip together.
  auto pane = [&](QWidget*& w) {
    auto* clip = new clipRow(bar_);
    w = clip;
    outer->addWidget(w, 1);
    auto* l = row(clip->inner(), 10);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
  };
  QHBoxLayout* l = pane(p.scanning);
  QWidget* s = p.scanning;
  p.progress = new progressWidget(s);
  p.scanText = new shrinkingLabel(s);
  p.sepS1 = new infoSepWidget(s);
  p.sFiles = new infoFieldWidget(s);
  p.sFolders = new infoFieldWidget(s);
  p.sepS2 = new infoSepWidget(s);
  p.elapsed = new infoFieldWidget(s);
  p.sepS3 = new infoSepWidget(s);
  p.sErrors = new warnTextWidget(s);
  for (QWidget* w : std::initializer_list<QWidget*>{p.progress, p.scanText, p.sepS1, p.sFiles, p.sFolders, p.sepS2,
                                                    p.elapsed, p.sepS3, p.sErrors}) {
    l->addWidget(w);
  }
  // Index 1 is scanText, which takes the room left over; the number has to follow if the list
  // above is reordered.
  l->setStretch(1, 1);

  l = pane(p.result);
  QWidget* r = p.result;
  p.sizeField = new infoFieldWidget(r);
  l->addWidget(p.sizeField);
  p.usage = std::make_unique<driveUsageWidgets>(r, l);
  p.sepU = new infoSepWidget(r);
  p.swatchA = new infoFieldWidget(r, true);
  p.swatchB = new infoFieldWidget(r, true);
  p.sepR1 = new infoSepWidget(r);
  p.files = new infoFieldWidget(r);
  p.folders = new infoFieldWidget(r);
  p.sepR2 = new infoSepWidget(r);
  p.readBy = new infoFieldWidget(r);
  for (QWidget* w : std::initializer_list<QWidget*>{p.sepU, p.swatchA, p.swatchB, p.sepR1, p.files, p.folders,
                                                    p.sepR2, p.readBy}) {
    l->addWidget(w);
  }
  p.partial = std::make_unique<condition>(r, l);
  p.stale = std::make_unique<condition>(r, l);
  p.excluded = std::make_unique<condition>(r, l);
  p.errors = std::make_unique<condition>(r, l);
  p.details = new linkButtonWidget("issues", r);
  l->addWidget(p.details);
  p.sepF = new infoSepWidget(r);
  p.filter = new shrinkingLabel(r);
  p.clear = new linkButtonWidget("clear-filter", r);
  l->addWidget(p.sepF);
  l->addWidget(p.filter, 1);
  l->addWidget(p.clear);
  l->addStretch(0);

  l = pane(p.idle);
  p.idleUsage = std::make_unique<driveUsageWidgets>(p.idle, l);
  p.sepI = new infoSepWidget(p.idle);
  p.notScanned = new shrinkingLabel(p.idle);
  p.notScanned->setObjectName("not-scanned");
  l->addWidget(p.sepI);
  l->addWidget(p.notScanned, 1);
  // Runs last because it can only find separators that exist by now; the search is recursive and
  // so reaches into the inner widgets.
  for (QWidget* w : bar_->findChildren<QWidget*>()) {
    if (auto* sep = dynamic_cast<infoSepWidget*>(w)) p.seps.push_back(sep);
  }
}

// Defined here, where panes is a complete type, as the unique_ptr needs that to destroy it.
headerBar::~headerBar() = default;

void headerBar::toolbar(const frame& f) {
  const bool scanning = app_.session.scanning;
  // The picker.
  const std::string label = displayedName(targetLabel(app_.drives, app_.drivesReady, app_.target));
  chromeButton::look pick;
  pick.icon = namesDrive(app_.drives, app_.target) ? "hard_drive" : "folder";
  pick.iconSize = 14;
  pick.chevron = true;
  pick.width = 200;
  pick.fill = !scanning;
  pick.textColor = pick.iconColor = scanning ? disabledColor(f.t) : f.t.Text;
  // chromeButton::set does not look at the text, so the new size hint is announced here.
  if (picker_->text() != qs(label)) {
    picker_->setText(qs(label));
    picker_->updateGeometry();
  }
  setTip(picker_, "Drive or folder to scan: " + displayedName(app_.target));
  // Enabled state is set before takeClick, which discards a click on a disabled button; during a
  // scan the picker therefore cannot open.
  picker_->setEnabled(!scanning);
  picker_->set(pick, f.t, app_.underModal);
  if (picker_->takeClick() && !app_.session.scanning) {
    // popup() returns at once while the menu stays open, so the menu lives on the heap and deletes
    // itself when closed.
    auto* menu = new QMenu(picker_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillPickerMenu(app_, *menu);
    menu->popup(picker_->mapToGlobal(QPoint(0, picker_->height())));
  }

  // Scan or Stop.
  const bool enabled = scanning || app_.can("scan.rescan");
  chromeButton::look btn;
  btn.icon = scanning ? "stop" : "arrow_clockwise";
  btn.iconSize = 13;
  btn.padLeft = 8;
  btn.padRight = 10;
  btn.textColor = enabled ? f.t.Text : disabledColor(f.t);
  btn.iconColor = scanning ? f.t.Danger : btn.textColor;
  const QString text = scanning ? "Stop" : "Scan";
  if (scan_->text() != text) {
    scan_->setText(text);
    scan_->setAccessibleName(text);
    scan_->updateGeometry();
  }
  setTip(scan_, scanning ? "Stop scanning (Esc)" : "Scan " + displayedName(app_.target) + " (F5)");
  scan_->setEnabled(enabled);
  scan_->set(btn, f.t, app_.underModal);
  if (scan_->takeClick()) {
    if (app_.session.scanning) {
      app_.stopScan();
    } else {
      app_.exec("scan.rescan");
    }
  }
}

void fillPickerMenu(App& app, QMenu& menu) {
  // The handlers run after this function has returned, so they capture this pointer and a copy of
  // the path by value; capturing the references would leave them dangling. The app must outlive
  // the menu.
  App* self = &app;
  auto entry = [&](const std::string& label, const std::string& path) {
    QAction* a = menu.addAction(qs(label));
    a->setCheckable(true);
    // Paths are compared by the rules of the entry's own style, not as plain strings. With no
    // target set, nothing is checked.
    a->setChecked(!app.target.empty() && index::samePath(index::styleOf(path), path, app.target));
    QObject::connect(a, &QAction::triggered, &menu, [self, path] {
      // Choosing an entry only changes the target and asks for a frame; no scan is started from
      // here.
      self->target = path;
      self->requestFrame();
    });
  };
  for (const platform::Drive& d : app.drives) {
    std::string label = driveTitle(d);
    if (d.Total > 0) label += "  —  " + size(app.settings, d.Free) + " free of " + size(app.settings, d.Total);
    entry(menuText(label), d.Path);
  }
  bool first = true;
  for (const std::string& r : app.settings.Recent.value_or(std::vector<std::string>{})) {
    // Short entries such as C: without its separator are left out of the recent list. The
    // separator is added only before the first entry kept, so a list with none leaves no doubled
    // line.
    if (withoutTrailingSeparator(r).size() <= 2) continue;
    if (first) menu.addSeparator();
    first = false;
    entry(menuText(r), r);
  }
  menu.addSeparator();
  static constexpr std::string_view kScanItems[] = {"scan.folder", "file.openScan"};
  contextItems(app, menu, kScanItems);
}

void headerBar::infoBar(const frame& f) {
  panes& p = *p_;
  const std::string css = "QFrame#info-row { background: " + qcolor(f.pal.chrome).name().toStdString() +
                          "; border: none; border-bottom: 1px solid " + qcolor(f.pal.separator).name().toStdString() +
                          "; }";
  if (bar_->styleSheet() != qs(css)) bar_->setStyleSheet(qs(css));
  for (infoSepWidget* s : p.seps) s->set(f.pal);
  // The conditions exclude one another, so one pane is visible at a time. A running scan takes
  // precedence over a snapshot that is still held.
  p.scanning->setVisible(app_.session.scanning);
  p.result->setVisible(!app_.session.scanning && app_.session.snap);
  p.idle->setVisible(!app_.session.scanning && !app_.session.snap);

  if (app_.session.scanning) {
    scanningPane(f);
  } else if (!app_.session.snap) {
    idlePane(f);
  } else {
    resultPane(f);
  }
}

void headerBar::scanningPane(const frame& f) {
  panes& p = *p_;
  const scan::Progress* pr = app_.session.progress.get();
  const uint64_t total = pr != nullptr ? pr->TotalRecords.load() : 0;
  // A total of 0 means the share is not known and gives -1, which makes the bar sweep; 250 of 1000
  // records give 0.25. The counters are loaded one by one while the scan may be advancing, so the
  // share can be slightly off; the bar clamps it.
  const double fraction = total > 0 ? double(pr->Records.load()) / double(total) : -1;
  p.progress->set(fraction, f.pal, f.t);
  setText(p.scanText, scanningText(app_.target, fraction));
  setTextColor(p.scanText, f.t.Text);
  // The progress object may be absent while scanning is already set; the counters are then hidden
  // and not read.
  const bool counts = pr != nullptr;
  for (QWidget* w : std::initializer_list<QWidget*>{p.sepS1, p.sFiles, p.sFolders, p.sepS2, p.elapsed}) {
    w->setVisible(counts);
  }
  const uint64_t errors = counts ? pr->Errors.load() : 0;
  p.sepS3->setVisible(errors > 0);
  p.sErrors->setVisible(errors > 0);
  if (counts) {
    p.sFiles->set("Files", count(pr->Files.load()), f.t);
    p.sFolders->set("Folders", count(pr->Folders.load()), f.t);
    p.elapsed->set("Elapsed", elapsedText(uiClock::now() - app_.session.scanStart), f.t);
  }
  if (errors > 0) p.sErrors->set(plural(errors, "item could not be read", "items could not be read"), "", f.t);
}

void headerBar::idlePane(const frame& f) {
  panes& p = *p_;
  const std::optional<platform::Drive> d = driveOf(app_.drives, app_.target);
  if (d) {
    // A scanned size of 0 makes the bar paint the used part in its full colour, with no split.
    p.idleUsage->set(app_, *d, 0, f);
  } else {
    p.idleUsage->show(false);
  }
  p.sepI->setVisible(d.has_value());
  setText(p.notScanned, "Not scanned");
  setTextColor(p.notScanned, f.t.TextMuted);
}

void headerBar::resultPane(const frame& f) {
  panes& p = *p_;
  // Callers must make sure that a snapshot is present; infoBar comes here only when there is one.
  const index::Snapshot& snap = *app_.session.snap;
  // Only the file and folder counts below come from these totals. The sizes are read from node 0
  // of the snapshot shown, with or without a base snapshot.
  const index::Node totals = app_.session.baseSnap
                                 ? scanTotals(*app_.session.baseSnap, app_.session.meta, app_.session.metaHidden)
                                 : snap.Nodes[0];
  const std::optional<platform::Drive> d = driveOf(app_.drives, snap.Root);
  // The drive's present usage is shown only for a scan that has no source and whose root lies on a
  // known drive. Otherwise a single size field takes its place.
  const bool plain = !d || !app_.session.source.empty();
  p.sizeField->setVisible(plain);
  p.usage->show(!plain);
  for (QWidget* w : std::initializer_list<QWidget*>{p.sepU, p.swatchA, p.swatchB}) w->setVisible(!plain);
  if (plain) {
    const std::string label = app_.session.source.empty()
                                  ? std::string("Scan size")
                                  : "Saved scan of " + platform::FormatDateTime(snap.Started) + ":";
    p.sizeField->set(label, size(app_.settings, metric(app_.settings, snap.Nodes[0])), f.t);
  } else {
    const uint64_t used = usedBytes(*d);
    // Capped at the used space, because the values are unsigned and used - scanned below would
    // wrap to a huge number. With 520 allocated and 500 used, scanned becomes 500 and the rest 0.
    // Allocated size is taken whatever metric is set, as it is compared with drive usage.
    const uint64_t scanned = std::min(snap.Nodes[0].Allocated, used);
    p.usage->set(app_, *d, scanned, f);
    const bool whole = index::samePath(index::styleOf(snap.Root), snap.Root, d->Path);
    p.swatchA->set(whole ? "Scanned" : "This folder", size(app_.settings, scanned), f.t);
    p.swatchA->setSwatch(f.pal.bar, mixed(f.pal.bar, f.pal.barTrack, 0.3f));
    p.swatchB->set(whole ? "Not listed" : "Rest of drive", size(app_.settings, used - scanned), f.t);
    p.swatchB->setSwatch(restOfDrive(f.pal), mixed(f.pal.bar, f.pal.barTrack, 0.3f));
    std::string where(withoutTrailingSeparator(d->Path));
    // Keeps just the drive letter and colon of a Windows path, so the tip says C: and not a longer
    // form.
    if (index::styleOf(d->Path) == index::PathStyle::Windows) where = where.substr(0, 2);
    setTip(p.swatchB, whole ? "Used space the scan does not list: file system structures, shadow copies and "
                              "anything that could not be read."
                            : "Used by everything on " + displayedName(where) + " outside " + displayedName(snap.Root));
  }
  p.files->set("Files", count(totals.Files), f.t);
  p.folders->set("Folders", count(totals.Dirs), f.t);
  p.readBy->set("Read by", std::string(engineName(snap.Engine)) + " in " + duration(snap.Elapsed), f.t);
  std::string tip = snap.Engine;
  if (!snap.Fallback.empty()) {
    tip += "\nDirect MFT reading was not used: " + snap.Fallback;
    if (!app_.admin) tip += "\nOptions → Restart as Root enables it for NTFS drives.";
  }
  if (app_.session.baseSnap && app_.session.metaHidden) {
    tip +=
        "\nNTFS metadata (" +
        size(app_.settings, metadataBytes(*app_.session.baseSnap, app_.session.meta, metricAllocated(app_.settings))) +
        ") is not listed; Options → Show NTFS Metadata Files lists it.";
  }
  setTip(p.readBy, tip);

  resultConditions(f);
  resultFilter(f);
}

// What makes the totals incomplete.
void headerBar::resultConditions(const frame& f) {
  panes& p = *p_;
  const index::Snapshot& snap = *app_.session.snap;
  p.partial->set(snap.Cancelled, "Partial scan: stopped before it finished", "Totals are incomplete.", f);
  p.stale->set(!app_.session.stale.empty(), "Results may be outdated", app_.session.stale + "\nPress F5 to rescan.", f);
  std::string patterns;
  // Each pattern goes on a line of its own under the tip's heading. The text is built even without
  // exclusions, when it stays empty and the warning is hidden.
  for (const std::string& x : snap.Exclusions) patterns += "\n" + x;
  p.excluded->set(!snap.Exclusions.empty(), plural(snap.Excluded, "entry skipped", "entries skipped"),
                  "Options → Skip During Scan kept these out; totals are incomplete:" + patterns, f);
  p.errors->set(snap.Errors > 0, plural(snap.Errors, "item could not be read", "items could not be read"),
                "Totals may be incomplete.", f);
  p.details->setVisible(snap.Errors > 0);
  // set() stands first in the condition so that it runs on every pass and clears the latched
  // click. With the operands swapped, a click could stay pending while there are no errors and
  // open the list later.
  if (p.details->set("Details", "List the items that could not be read", f.t) && snap.Errors > 0) {
    app_.dlg.issues = true;
    app_.requestFrame();
  }
}

void headerBar::resultFilter(const frame& f) {
  panes& p = *p_;
  const bool filtered = app_.session.filter.active();
  p.sepF->setVisible(filtered);
  p.filter->setVisible(filtered);
  p.clear->setVisible(filtered);
  // Stays empty without a filter, which also clears the label and tip left by an earlier one.
  std::string ftext;
  if (filtered) {
    // While the filter is still being applied, its summary and hidden count are held back.
    if (app_.session.filterBusy) {
      ftext = "Applying filter…";
    } else {
      ftext = "Filtered: " + app_.session.filter.summary();
      if (app_.session.filter.stats.HiddenFiles > 0) {
        ftext += " · " + plural(app_.session.filter.stats.HiddenFiles, "file", "files") + " hidden";
      }
    }
  }
  setText(p.filter, ftext);
  setTip(p.filter, ftext);
  setTextColor(p.filter, f.t.Focus);
  if (p.clear->set("Clear", "Show all entries again", f.t) && filtered) {
    // applyFilter takes no arguments, so the session's filter has to be replaced by an empty one
    // before the call.
    app_.session.filter = analysisFilter{};
    app_.applyFilter();
    app_.requestFrame();
  }
}

}  // namespace ostrel::desktop
