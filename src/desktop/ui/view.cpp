/*
 * Builds the main window and redraws it in frames. Events mostly leave a mark, such as a button's
 * clicked flag, the noted Escape or the dropped paths, and ask for a frame; view() then acts on
 * the marks and brings the widgets into line with the App's state. Widgets are created once by the
 * build functions and found again by key in keyed_. Two timers drive view(): one for as soon as
 * possible, one for a set time. The order of steps inside view() matters, since later steps show
 * what earlier ones changed.
 */
#include "desktop/ui/view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "desktop/format.h"
#include "desktop/ui/app.h"
#include "desktop/ui/browse.h"
#include "desktop/ui/commands.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/icons.h"
#include "desktop/ui/menubar.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/taskbar.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/treemapview.h"

namespace ostrel::desktop {

using namespace std::chrono_literals;

namespace {

// The edges are smooth only if the caller has set the Antialiasing hint on the painter.
void paintBackground(QPainter& p, const QRectF& r, int radius, const QColor& c) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  p.fillPath(path, c);
}

// The value is what the settings store and what treemapBar compares, so changing one would make
// stored settings match no entry. The position in the array is also the combo box index.
const struct {
  const char* label;
  const char* value;
} kTreemapColors[] = {{"Color by extension", "Extension"}, {"Color by folder", "Folder"}, {"Monochrome", "Mono"}};

}  // namespace

// --- Buttons ---

toolButtonWidget::toolButtonWidget(int side, int glyph, int radius, QWidget* parent)
    : QAbstractButton(parent), glyphSize_(glyph), radius_(radius) {
  setFixedSize(side, side);
  setFocusPolicy(Qt::TabFocus);
  // Makes Qt repaint the button when the pointer enters or leaves, which the underMouse() test in
  // paintEvent depends on.
  setAttribute(Qt::WA_Hover);
  // The click is only noted here; whoever draws the button collects it with takeClick() in the
  // next frame. In a window that is not a MainWindow no frame is requested.
  connect(this, &QAbstractButton::clicked, this, [this] {
    clicked_ = true;
    if (auto* w = dynamic_cast<MainWindow*>(window())) w->requestFrame();
  });
}

// Called in every frame that draws the button, so each property is compared first and an unchanged
// button is not repainted. For the theme only the dark flag is compared: two themes that agree on
// it count as the same.
void toolButtonWidget::set(const std::string& icon, const QString& tip, bool enabled, const theme& t,
                           Color glyphColor) {
  if (icon != icon_ || glyphColor != glyph_ || t.dark != t_.dark) update();
  icon_ = icon;
  t_ = t;
  glyph_ = glyphColor;
  if (toolTip() != tip) setToolTip(tip);
  if (accessibleName() != tip) setAccessibleName(tip);
  if (isEnabled() != enabled) setEnabled(enabled);
}

// Reading the click also clears it, so one press acts once. A click on a button that has been
// disabled since is dropped, not kept for when it is enabled again.
bool toolButtonWidget::takeClick() {
  const bool c = clicked_ && isEnabled();
  clicked_ = false;
  return c;
}

void toolButtonWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (isEnabled() && isDown()) {
    paintBackground(p, rect(), radius_, qcolor(t_.SurfacePressed));
  } else if (isEnabled() && underMouse()) {
    paintBackground(p, rect(), radius_, qcolor(t_.SurfaceHover));
  }
  const QColor c = qcolor(isEnabled() ? glyph_ : disabledColor(t_));
  const QPixmap glyph = iconPixmap(icon_, c, glyphSize_, devicePixelRatioF());
  p.drawPixmap((width() - glyphSize_) / 2, (height() - glyphSize_) / 2, glyph);
}

textButtonWidget::textButtonWidget(QWidget* parent) : QAbstractButton(parent) {
  setFixedHeight(26);
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::clicked, this, [this] {
    clicked_ = true;
    if (auto* w = dynamic_cast<MainWindow*>(window())) w->requestFrame();
  });
}

void textButtonWidget::set(const QString& label, const QString& tip, bool enabled, const theme& t) {
  // sizeHint() is computed from the label, so the layout has to be told when it changes.
  if (text() != label) setText(label), updateGeometry();
  if (accessibleName() != label) setAccessibleName(label);
  if (toolTip() != tip) setToolTip(tip);
  if (isEnabled() != enabled) setEnabled(enabled);
  if (t.dark != t_.dark) update();
  t_ = t;
}

bool textButtonWidget::takeClick() {
  const bool c = clicked_ && isEnabled();
  clicked_ = false;
  return c;
}

// The 20 pixels are the 10 on either side that paintEvent leaves free: a label 60 wide asks for a
// button of 80.
QSize textButtonWidget::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 20, 26}; }

void textButtonWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Color bg = t_.Surface;
  if (isEnabled() && isDown()) {
    bg = t_.SurfacePressed;
  } else if (isEnabled() && underMouse()) {
    bg = t_.SurfaceHover;
  }
  // Half a pixel inwards, so that the 1 pixel border runs along pixel centres and stays sharp
  // instead of spreading over two.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, 4, 4);
  p.fillPath(path, qcolor(bg));
  p.setPen(QPen(qcolor(t_.Border), 1));
  p.drawPath(path);
  p.setPen(qcolor(isEnabled() ? t_.Text : disabledColor(t_)));
  p.drawText(rect().adjusted(10, 0, -10, 0), Qt::AlignCenter | Qt::TextSingleLine, text());
}

namespace {

// A 1 pixel line with 4 pixels free on either side. The colour is a plain field, so whoever sets
// it must call update() as well.
class vsepWidget : public QWidget {
 public:
  explicit vsepWidget(QWidget* parent) : QWidget(parent) { setFixedSize(9, 18); }
  Color color;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(4, 0, 1, 18, qcolor(color));
  }
};

}  // namespace

// --- The window ---

MainWindow::MainWindow(App& app) : app_(app), now_(new QTimer(this)), later_(new QTimer(this)) {
  now_->setSingleShot(true);
  now_->setInterval(0);
  later_->setSingleShot(true);
  connect(now_, &QTimer::timeout, this, [this] { view(); });
  connect(later_, &QTimer::timeout, this, [this] {
    laterAt_.reset();
    view();
  });
  setWindowTitle("Ostrel");
  setMinimumSize(760, 480);
  resize(1280, 800);
  // The filter reads main_ and workspace_, so the widgets are built before it is installed.
  // Installed on the application, it sees the events of every widget and has to check which window
  // they belong to.
  build();
  setAcceptDrops(true);
  qApp->installEventFilter(this);
}

MainWindow::~MainWindow() { qApp->removeEventFilter(this); }

// With an interval of 0 the timer fires once control is back in the event loop, so any number of
// requests made during one event end in a single view().
void MainWindow::requestFrame() {
  if (!now_->isActive()) now_->start();
}

// Only the earliest wake-up is kept. A later one is dropped, so code that waits for a time must
// ask again in each frame, as messageTiming does. The wait is rounded up so that the timer is not
// set short of the time: 10.2 ms becomes 11. A time already past gives 0.
void MainWindow::requestFrameAt(uiClock::time_point when) {
  if (laterAt_ && *laterAt_ <= when && later_->isActive()) return;
  laterAt_ = when;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - uiClock::now());
  later_->start(int(std::max<int64_t>(0, wait.count())));
}

QWidget* MainWindow::widget(const std::string& key) const {
  auto it = keyed_.find(key);
  return it == keyed_.end() ? nullptr : it->second;
}

// keyed_ holds plain pointers and owns nothing; the widgets belong to their Qt parents. The key
// doubles as the object name.
toolButtonWidget* MainWindow::keep(const std::string& key, toolButtonWidget* w) {
  keyed_[key] = w;
  w->setObjectName(qs(key));
  return w;
}

// An empty holder, with its own row layout, that other code finds by key and fills. The layout
// passed in must already sit on a widget, which becomes the holder's parent.
QWidget* MainWindow::slot(QBoxLayout* l, const char* key, int stretch) {
  auto* w = new QWidget(l->parentWidget());
  w->setObjectName(key);
  auto* inner = new QHBoxLayout(w);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(4);
  l->addWidget(w, stretch);
  keyed_[key] = w;
  return w;
}

void MainWindow::build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  buildToolbar(root);
  buildInfoBar(root);
  buildWorkspace(root);
  buildStatusBar(root);
  buildBrowsing();
}

// The drive picker, the scan button, the location bar and the search box
// take their slots as their regions arrive.
void MainWindow::buildToolbar(QVBoxLayout* root) {
  toolbar_ = new QFrame(this);
  toolbar_->setObjectName("toolbar");
  toolbar_->setFixedHeight(36);
  auto* tb = new QHBoxLayout(toolbar_);
  tb->setContentsMargins(6, 0, 6, 0);
  tb->setSpacing(4);
  slot(tb, "drive-picker", 0);
  slot(tb, "scan-button", 0);
  // There is no frame yet, so the separator starts with the colour of an empty one; the first
  // restyle() finds it by its object name and sets the real colour.
  tb->addWidget(vsep({}, toolbar_));
  for (const char* key : {"back", "forward", "up"}) tb->addWidget(keep(key, new toolButtonWidget(26, 15, 4, toolbar_)));
  slot(tb, "location", 1);
  tb->addWidget(vsep({}, toolbar_));
  slot(tb, "search", 0);
  root->addWidget(toolbar_);
}

void MainWindow::buildInfoBar(QVBoxLayout* root) {
  infoBar_ = new QWidget(this);
  infoBar_->setObjectName("info-bar");
  new QVBoxLayout(infoBar_);
  infoBar_->layout()->setContentsMargins(0, 0, 0, 0);
  keyed_["info-bar"] = infoBar_;
  root->addWidget(infoBar_);
}

// The empty page and the workspace: the tables over the treemap.
void MainWindow::buildWorkspace(QVBoxLayout* root) {
  main_ = new QStackedWidget(this);
  main_->setMinimumHeight(0);
  emptyPage_ = new QWidget(main_);
  emptyPage_->setObjectName("empty-workspace");
  keyed_["empty-workspace"] = emptyPage_;
  main_->addWidget(emptyPage_);

  workspace_ = new QWidget(main_);
  workspace_->setObjectName("workspace");
  keyed_["workspace"] = workspace_;
  auto* wl = new QVBoxLayout(workspace_);
  wl->setContentsMargins(0, 0, 0, 0);
  wl->setSpacing(0);
  split_ = new QSplitter(Qt::Vertical, workspace_);
  split_->setObjectName("split");
  split_->setChildrenCollapsible(false);
  split_->setHandleWidth(4);
  keyed_["split"] = split_;
  wl->addWidget(split_);

  // A widget created with the splitter as parent becomes its next pane, so this order puts the
  // tables first and the treemap second. typesSplit_ is also created here, which follow() needs
  // further down.
  buildTablesPane();
  buildTreemapPane();

  // Dragging a divider moves its setting: the first pane's share in percent.
  auto follow = [this](QSplitter* split, float prefs::*pct) {
    connect(split, &QSplitter::splitterMoved, this, [this, split, pct] {
      // Set while placeSplit applies a setting; without this test its rounded pixel sizes could be
      // written back as a new percentage.
      if (settingSplit_) return;
      const QList<int> s = split->sizes();
      // Sizes of 360 and 240 store 60. The sum is checked because a splitter without room would
      // divide by zero.
      if (s.size() == 2 && s[0] + s[1] > 0) app_.settings.*pct = 100.0f * float(s[0]) / float(s[0] + s[1]);
      requestFrame();
    });
  };
  // By the pane order, TreemapPct is the share of the tables above the treemap, not that of the
  // treemap itself.
  follow(split_, &prefs::TreemapPct);
  follow(typesSplit_, &prefs::TypesPct);
  main_->addWidget(workspace_);
  root->addWidget(main_, 1);
}

void MainWindow::buildTablesPane() {
  tablesPane_ = new QWidget(split_);
  tablesPane_->setObjectName("tables-pane");
  auto* tl = new QVBoxLayout(tablesPane_);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->setSpacing(0);
  slot(tl, "view-tabs", 0);
  auto* tables = new QStackedWidget(tablesPane_);
  tables->setObjectName("tables");
  keyed_["tables"] = tables;
  typesSplit_ = new QSplitter(Qt::Horizontal, tables);
  typesSplit_->setObjectName("types-split");
  typesSplit_->setChildrenCollapsible(false);
  keyed_["types-split"] = typesSplit_;
  // These are holders found by key later. The folder tree comes first, so TypesPct is its share
  // and the types panel gets the rest.
  for (const char* key : {"folder-tree", "types-panel"}) {
    auto* w = new QWidget(typesSplit_);
    w->setObjectName(key);
    keyed_[key] = w;
  }
  tables->addWidget(typesSplit_);
  for (const char* key : {"file-table", "extension-table"}) {
    auto* w = new QWidget(tables);
    w->setObjectName(key);
    keyed_[key] = w;
    tables->addWidget(w);
  }
  tl->addWidget(tables, 1);
}

void MainWindow::buildTreemapPane() {
  treemapPane_ = new QWidget(split_);
  treemapPane_->setObjectName("treemap-pane");
  auto* ml = new QVBoxLayout(treemapPane_);
  ml->setContentsMargins(0, 0, 0, 0);
  ml->setSpacing(0);
  treemapBar_ = new QFrame(treemapPane_);
  treemapBar_->setObjectName("treemap-bar");
  treemapBar_->setFixedHeight(28);
  auto* bl = new QHBoxLayout(treemapBar_);
  bl->setContentsMargins(10, 0, 6, 0);
  bl->setSpacing(6);
  auto* title = new QLabel("Treemap", treemapBar_);
  title->setToolTip("Click selects in Tree View · double-click opens a folder · Backspace or the mouse back button goes up");
  bl->addWidget(title);
  treemapBusy_ = new QLabel("Updating…", treemapBar_);
  bl->addWidget(treemapBusy_);
  bl->addStretch(1);
  treemapColors_ = new QComboBox(treemapBar_);
  treemapColors_->setObjectName("tm-colors");
  treemapColors_->setFixedWidth(150);
  treemapColors_->setAccessibleName("Treemap colors");
  for (const auto& c : kTreemapColors) treemapColors_->addItem(c.label);
  keyed_["tm-colors"] = treemapColors_;
  // activated comes only from a choice by the user, so the setCurrentIndex call in treemapBar does
  // not write the setting back.
  connect(treemapColors_, &QComboBox::activated, this, [this](int i) {
    if (i >= 0 && i < int(std::size(kTreemapColors))) app_.settings.TreemapColors = kTreemapColors[i].value;
    requestFrame();
  });
  bl->addWidget(treemapColors_);
  for (const char* key : {"tm-max", "tm-hide"}) bl->addWidget(keep(key, new toolButtonWidget(26, 15, 4, treemapBar_)));
  ml->addWidget(treemapBar_);
  treemap_ = new treemapWidget(app_, treemapPane_);
  keyed_["treemap"] = treemap_;
  ml->addWidget(treemap_, 1);
}

void MainWindow::buildStatusBar(QVBoxLayout* root) {
  statusBar_ = new QFrame(this);
  statusBar_->setObjectName("status-bar");
  statusBar_->setFixedHeight(24);
  auto* sl = new QHBoxLayout(statusBar_);
  sl->setContentsMargins(10, 0, 10, 0);
  sl->setSpacing(16);
  statusIcon_ = new QLabel(statusBar_);
  statusIcon_->setFixedSize(12, 12);
  sl->addWidget(statusIcon_);
  statusText_ = new QLabel(statusBar_);
  statusText_->setObjectName("status-text");
  statusText_->setMinimumWidth(0);
  // The text's own width is ignored, so a long path cannot force the window wider.
  statusText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Names and messages may contain characters that look like markup; they have to appear as
  // written.
  statusText_->setTextFormat(Qt::PlainText);
  sl->addWidget(statusText_, 1);
  dismiss_ = keep("error-dismiss", new toolButtonWidget(18, 10, 3, statusBar_));
  sl->addWidget(dismiss_);
  sl->addStretch(0);
  selection_ = new QLabel(statusBar_);
  selection_->setObjectName("selection-summary");
  sl->addWidget(selection_);
  root->addWidget(statusBar_);
}

QWidget* MainWindow::vsep(const frame& f, QWidget* parent) {
  auto* w = new vsepWidget(parent);
  w->color = f.pal.separator;
  w->setObjectName("vsep");
  return w;
}

// Shows the button's current state, then reports whether it was clicked since the last frame. The
// state is set first, so a click on a button that this frame disables is dropped. The key must
// name a toolButtonWidget, because the cast is not checked.
bool MainWindow::toolButton(const frame& f, const std::string& key, const std::string& icon, const QString& tip,
                            bool enabled) {
  auto* w = static_cast<toolButtonWidget*>(widget(key));
  if (w == nullptr) return false;
  w->set(icon, tip, enabled, f.t, f.t.Text);
  return w->takeClick();
}

// Created on first use and the same widget afterwards. It starts as a child of the window without
// a place in a layout, and the caller also collects the click.
textButtonWidget* MainWindow::textButton(const frame& f, const std::string& key, const QString& label,
                                         const QString& tip, bool enabled) {
  auto* w = static_cast<textButtonWidget*>(widget(key));
  if (w == nullptr) {
    w = new textButtonWidget(this);
    w->setObjectName(qs(key));
    keyed_[key] = w;
  }
  w->set(label, tip, enabled, f.t);
  return w;
}

// Setting a style sheet makes Qt restyle the whole widget tree, so it is done only when the dark
// flag or the Compact setting changes.
void MainWindow::restyle(const desktop::palette& pal, const theme& t) {
  const auto key = std::make_tuple(t.dark, app_.settings.Compact);
  if (styled_ == key) return;
  styled_ = key;
  const QString chrome = css(pal.chrome), sep = css(pal.separator);
  setStyleSheet(QString("QFrame#toolbar { background: %1; border: none; border-bottom: 1px solid %2; }"
                        "QFrame#status-bar { background: %1; border: none; border-top: 1px solid %2; }"
                        "QFrame#treemap-bar { background: %1; border: none; border-top: 1px solid %2;"
                        " border-bottom: 1px solid %2; }")
                    .arg(chrome, sep));
  for (QObject* o : findChildren<QWidget*>("vsep")) {
    // The cast relies on the name alone, so no other kind of widget in the window may be called
    // "vsep".
    static_cast<vsepWidget*>(o)->color = pal.separator;
    static_cast<QWidget*>(o)->update();
  }
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, qcolor(pal.grid));
  setPalette(p);
}

// The first paint queues the ready callback once. The zero timer lets it run after that paint has
// returned to the event loop.
void MainWindow::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  if (readyQueued_) return;
  readyQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    ready_ = true;
    if (onReadyToShow) onReadyToShow();
  });
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

// Takes only local files, as bytes in the system's file name encoding. A later drop before the
// next frame replaces the list.
void MainWindow::dropEvent(QDropEvent* e) {
  std::vector<std::string> paths;
  for (const QUrl& u : e->mimeData()->urls()) {
    if (u.isLocalFile()) paths.push_back(QFile::encodeName(u.toLocalFile()).toStdString());
  }
  if (paths.empty()) return;
  e->acceptProposedAction();
  dropped_ = std::move(paths);
  requestFrame();
}

void MainWindow::closeEvent(QCloseEvent* e) {
  app_.shutdown();
  e->accept();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (app_.closed) return false;
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Drop:
      // The event has not reached its widget yet. The frame runs from a timer afterwards, so it
      // sees what the widget made of the event.
      if (auto* w = qobject_cast<QWidget*>(watched); w != nullptr && w->window() == this) requestFrame();
      break;
    default:
      break;
  }
  if (e->type() == QEvent::Wheel) {
    auto* w = qobject_cast<QWidget*>(watched);
    auto* wheel = static_cast<QWheelEvent*>(e);
    const int dy = wheel->angleDelta().y();
    if (w != nullptr && dy != 0 && (wheel->modifiers() & Qt::ControlModifier) && main_->currentWidget() == workspace_ &&
        (w == workspace_ || workspace_->isAncestorOf(w))) {
      // A turn is one notch (120); fine wheels and touchpads send parts of one.
      if ((wheelRest_ > 0) != (dy > 0)) wheelRest_ = 0;
      // Three parts of 40 add up to one zoom step. A turn the other way first drops what was
      // saved: with 80 saved, -40 leaves -40, not 40.
      wheelRest_ += dy;
      for (; wheelRest_ >= 120; wheelRest_ -= 120) app_.settings.Zoom = steppedZoom(app_.settings.Zoom, 0.1f);
      for (; wheelRest_ <= -120; wheelRest_ += 120) app_.settings.Zoom = steppedZoom(app_.settings.Zoom, -0.1f);
      requestFrame();
      // The event is used up here, so the view under the pointer does not scroll as well.
      return true;
    }
  } else if (e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    auto* w = qobject_cast<QWidget*>(watched);
    // Escape closes a dialog before it stops a scan.
    if (w != nullptr && w->window() == this && key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier &&
        app_.session.scanning && !app_.underModal) {
      escapePressed_ = true;
      requestFrame();
      return true;
    }
    if (w != nullptr && w->window() == this && takeShortcut(app_, *key)) {
      requestFrame();
      return true;
    }
  }
  return false;
}

void MainWindow::view() {
  // A view() reached while a frame is still running, for instance from an event loop started
  // inside it, returns without drawing.
  if (app_.closed || inFrame_) return;
  inFrame_ = true;
  frame f;
  // One time for the whole frame, so the message and scan timings below agree with each other.
  f.now = uiClock::now();
  // Closures posted before the window could be woken run first, so that this
  // frame, its menu too, shows what they changed.
  if (app_.drain()) requestFrame();
  // Everything below draws with the theme, and the settings may have changed it.
  f.t = appTheme(app_.settings, f.pal);
  installTheme(f.t);
  restyle(f.pal, f.t);
  // The widgets drawn in this frame set these again; stale marks would linger.
  app_.browse.hover = index::NoID;
  app_.browse.hoverOther = false;
  app_.modalUp = false;
  // The menu follows what changed above; the combinations pressed since the
  // last frame run only once it does.
  syncMenu(app_);
  if (onSyncMenu) onSyncMenu();
  shortcuts(app_);
  // The key filter only notes Escape; the scan stops here, between frames.
  if (escapePressed_) {
    escapePressed_ = false;
    if (app_.session.scanning) app_.stopScan();
  }
  // A scan's figures change with no event to redraw on, so the frame repeats.
  if (app_.session.scanning) {
    scanProgress();
    requestFrameAt(f.now + 150ms);
  }
  // Before statusBar, so that an expired message is gone when the line is drawn.
  messageTiming(f);
  // Opened here rather than in the drop handler, which the source application
  // waits on.
  if (!dropped_.empty()) {
    // Swapped out first, so the list is already empty when dropped() runs and paths arriving
    // meanwhile wait for the next frame.
    std::vector<std::string> paths;
    paths.swap(dropped_);
    app_.dropped(paths);
  }
  toolbar(f);
  browseInfoBar(f);
  main_->setCurrentWidget(app_.session.snap ? workspace_ : emptyPage_);
  if (app_.session.snap) {
    workspace(f);
  } else {
    browseEmpty(f);
  }
  statusBar(f);
  // Last, so that a dialog sits over what the frame drew; an open modal one
  // marks the frame.
  drawDialogs(app_, f);
  // What the window allows depends on a modal being up, so a change needs
  // another frame.
  if (app_.modalUp != app_.underModal) {
    app_.underModal = app_.modalUp;
    requestFrame();
  }
  app_.trimAfterShown(f.now);
  inFrame_ = false;
}

// Frames are requested for the moments when the message line changes. statusBar shows a plain
// message for 5 seconds, and after 12 it is cleared here; a frame at 3 seconds asks for one at 5,
// and that one for the end.
void MainWindow::messageTiming(const frame& f) {
  if (!app_.messageAt) return;
  const auto at = *app_.messageAt;
  const auto age = f.now - at;
  if (!app_.errorMsg) {
    if (age > 12s) {
      app_.message.clear();
      app_.messageAt.reset();
    } else if (age < 5s) {
      requestFrameAt(at + 5s);
    } else {
      // The extra millisecond is needed because clearing tests for more than 12 seconds, not for
      // exactly 12.
      requestFrameAt(at + 12s + 1ms);
    }
  } else if (age < 12s) {
    requestFrameAt(at + 12s);
  }
}

void MainWindow::toolbar(const frame& f) {
  if (toolButton(f, "back", "arrow_left", "Back (Alt+Left)", app_.canBack())) app_.back();
  if (toolButton(f, "forward", "arrow_right", "Forward (Alt+Right)", app_.canForward())) app_.forward();
  if (toolButton(f, "up", "arrow_up", "Up one level (Alt+Up)", app_.canUp())) app_.up();
  browseToolbar(f);
}

// With a length of 604, a handle of 4 and 60 percent, the panes get 360 and 240. The second takes
// the remainder, so the two add up in spite of rounding. A splitter without a size yet is left
// alone.
void MainWindow::placeSplit(QSplitter* split, int length, float pct) {
  const int total = length - split->handleWidth();
  if (total <= 0) return;
  const int first = int(float(total) * pct / 100 + 0.5f);
  const QList<int> want{first, total - first};
  if (split->sizes() == want) return;
  settingSplit_ = true;
  split->setSizes(want);
  settingSplit_ = false;
}

void MainWindow::workspace(const frame& f) {
  const bool maximized = app_.tm.maximized;
  tablesPane_->setVisible(!maximized);
  // A maximized treemap is shown even when ShowTreemap is off.
  treemapPane_->setVisible(maximized || app_.settings.ShowTreemap);
  if (!maximized && app_.settings.ShowTreemap) placeSplit(split_, split_->height(), app_.settings.TreemapPct);
  auto* tables = static_cast<QStackedWidget*>(widget("tables"));
  const viewMode v = app_.settings.View;
  // Any view other than files or extensions shows the tree page.
  tables->setCurrentWidget(v == viewMode::files ? widget("file-table")
                           : v == viewMode::ext ? widget("extension-table")
                                                : typesSplit_);
  widget("types-panel")->setVisible(v == viewMode::tree && app_.settings.ShowTypes);
  if (v == viewMode::tree && app_.settings.ShowTypes) {
    placeSplit(typesSplit_, typesSplit_->width(), app_.settings.TypesPct);
  }
  browseWorkspace(f);
  treemapBar(f);
  if (maximized || app_.settings.ShowTreemap) treemap_->frame(f);
}

void MainWindow::treemapBar(const frame& f) {
  treemapBusy_->setVisible(app_.tm.busy);
  QPalette muted = treemapBusy_->palette();
  muted.setColor(QPalette::WindowText, qcolor(f.t.TextMuted));
  treemapBusy_->setPalette(muted);
  // A setting that matches no entry leaves -1, which shows the box without a choice.
  int current = -1;
  for (size_t i = 0; i < std::size(kTreemapColors); ++i) {
    if (app_.settings.TreemapColors == kTreemapColors[i].value) current = int(i);
  }
  if (treemapColors_->currentIndex() != current) treemapColors_->setCurrentIndex(current);
  // Read before the click is handled, so the button shows the old state in this frame and the
  // requested one shows the new.
  const bool maximized = app_.tm.maximized;
  if (toolButton(f, "tm-max", maximized ? "chevron_down" : "arrow_up",
                 maximized ? "Restore treemap (Ctrl+Shift+M)" : "Maximize treemap (Ctrl+Shift+M)", true)) {
    app_.tm.maximized = !maximized;
    requestFrame();
  }
  if (toolButton(f, "tm-hide", "dismiss", "Hide treemap (Ctrl+T)", true)) {
    app_.settings.ShowTreemap = false;
    // Cleared too, because workspace() would otherwise keep showing the treemap as maximized.
    app_.tm.maximized = false;
    requestFrame();
  }
}

// Needs a snapshot and a valid id, which statusBar checks before calling. An item without a path
// is shown by its name. With other set, the text stands for the grouped small items of the folder,
// so no size is given.
std::string MainWindow::itemStatus(index::ID id, bool other) const {
  const index::Snapshot& s = *app_.session.snap;
  std::string text = app_.pathOf(id);
  if (text.empty()) text = std::string(s.displayName(id));
  if (other) return "Smaller items in " + text;
  const index::Node& n = s.Nodes[id];
  text += "  ·  " + desktop::size(app_.settings, desktop::metric(app_.settings, n));
  if (n.IsDir()) text += "  ·  " + (n.Files == 1 ? std::string("1 file") : count(n.Files) + " files");
  return text;
}

// The line shows the first of these that has text: an error, a plain message up to 5 seconds old
// while no scan runs, the hovered item, the current item.
void MainWindow::statusBar(const frame& f) {
  std::string text;
  Color color = f.t.Text;
  const bool error = app_.errorMsg;
  if (error) {
    text = app_.message;
    color = f.t.Danger;
  } else if (!app_.session.scanning && app_.messageAt && f.now - *app_.messageAt <= 5s) {
    text = app_.message;
  }
  if (text.empty() && app_.session.snap) {
    color = f.t.TextMuted;
    if (app_.browse.hover != index::NoID && app_.session.snap->valid(app_.browse.hover)) {
      text = itemStatus(app_.browse.hover, app_.browse.hoverOther);
    } else if (const index::ID c = app_.current(); c != index::NoID && app_.session.snap->valid(c)) {
      text = itemStatus(c, false);
    }
  }
  statusIcon_->setVisible(error);
  if (error) statusIcon_->setPixmap(iconPixmap("warning", qcolor(f.t.Danger), 12, devicePixelRatioF()));
  // Messages carry paths; the line shows them as every view does.
  const QString q = qs(displayedName(text));
  if (statusText_->text() != q) statusText_->setText(q);
  statusText_->setToolTip(error ? q : QString());
  QPalette p = statusText_->palette();
  // Palette and text are set only when they differ, since this runs every frame.
  if (p.color(QPalette::WindowText) != qcolor(color)) {
    p.setColor(QPalette::WindowText, qcolor(color));
    statusText_->setPalette(p);
  }
  dismiss_->setVisible(error);
  dismiss_->set("dismiss", "Dismiss", true, f.t, f.t.TextMuted);
  // The click is taken in every frame, even when the button is hidden, so an old one cannot
  // dismiss a later error. Testing errorMsg keeps it from clearing a plain message.
  if (dismiss_->takeClick() && app_.errorMsg) {
    app_.message.clear();
    app_.messageAt.reset();
    app_.errorMsg = false;
    requestFrame();
  }
  // The total is worked out only for two or more items; a single one is already described on the
  // left.
  const size_t picked = app_.session.snap ? app_.selected().size() : 0;
  selection_->setVisible(picked >= 2);
  if (picked >= 2) {
    const QString summary = qs(count(picked) + " selected · " + desktop::size(app_.settings, app_.facts().total));
    if (selection_->text() != summary) selection_->setText(summary);
    QPalette sp = selection_->palette();
    if (sp.color(QPalette::WindowText) != qcolor(f.t.TextMuted)) {
      sp.setColor(QPalette::WindowText, qcolor(f.t.TextMuted));
      selection_->setPalette(sp);
    }
  }
}

// 150 of 200 records give 0.75. A total of 0 means there is no fraction to show, so an empty value
// is passed instead of dividing by it. The clamp covers a record count above the total.
void MainWindow::scanProgress() {
  if (!app_.session.progress) return;
  const uint64_t total = app_.session.progress->TotalRecords.load();
  if (total > 0) {
    setTaskbarProgress(std::clamp(double(app_.session.progress->Records.load()) / double(total), 0.0, 1.0));
  } else {
    setTaskbarProgress(std::nullopt);
  }
}

}  // namespace ostrel::desktop
