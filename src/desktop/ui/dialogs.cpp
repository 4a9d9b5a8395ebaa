#include "desktop/ui/dialogs.h"

#include <QHeaderView>
#include <QTableWidget>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "desktop/dialogstate.h"
#include "desktop/ui/app.h"
#include "desktop/ui/basket.h"
#include "desktop/ui/compare.h"
#include "desktop/ui/insights.h"
#include "desktop/ui/history.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/refresh.h"
#include "desktop/ui/report.h"
#include "desktop/ui/theme.h"
#include "index/search/query.h"

namespace ostrel::desktop {

namespace {

// Text colours by role, applied each frame from the frame's theme.
constexpr const char* kTone = "tone";

void setTone(QWidget* w, const char* tone) { w->setProperty(kTone, tone); }

void applyTones(QWidget* root, const theme& t) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    const QVariant tone = w->property(kTone);
    if (!tone.isValid()) continue;
    const QString name = tone.toString();
    tint(w, name == "danger" ? t.Danger : name == "warning" ? t.Warning : name == "link" ? t.Focus : t.TextMuted);
  }
}

void setPixelSize(QWidget* w, int px) {
  QFont f = w->font();
  f.setPixelSize(px);
  w->setFont(f);
}

QFont fixedFont() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

// The first parse error of a query, kept until the text changes.
class parseCheck {
 public:
  const std::string& error(const std::string& query) {
    if (!last_ || *last_ != query) {
      last_ = query;
      auto r = index::ParseFilter(query);
      err_ = r ? "" : r.error().message();
    }
    return err_;
  }

 private:
  std::optional<std::string> last_;
  std::string err_;
};

void setPrimary(QPushButton* b, bool primary) {
  if (b->property("primary").toBool() == primary) return;
  b->setProperty("primary", primary);
  b->style()->unpolish(b);
  b->style()->polish(b);
}

}  // namespace

// --- The modal host ---

modalDialog::modalDialog(MainWindow& win, const QString& key, int width, int gap)
    : QWidget(&win), panel_(new QFrame(this)), body_(new QVBoxLayout(panel_)), width_(width) {
  setObjectName(key);
  panel_->setObjectName("modal-panel");
  body_->setContentsMargins(8, 8, 8, 8);
  body_->setSpacing(gap);
  win.installEventFilter(this);
  hide();
}

QSize modalDialog::panelSize(QSize room) const {
  const int w = std::min(width_, room.width());
  const int h = panel_->hasHeightForWidth() ? panel_->heightForWidth(w) : panel_->sizeHint().height();
  return {w, std::min(h, room.height())};
}

void modalDialog::place() {
  QWidget* w = parentWidget();
  int top = 0;
  if (QWidget* bar = w->layout() != nullptr ? w->layout()->menuBar() : nullptr; bar != nullptr && bar->isVisible()) {
    top = bar->geometry().bottom() + 1;
  }
  const QRect area(0, top, w->width(), std::max(0, w->height() - top));
  if (geometry() != area) setGeometry(area);
  const QSize s = panelSize(area.size());
  const QRect r((area.width() - s.width()) / 2, (area.height() - s.height()) / 2, s.width(), s.height());
  if (panel_->geometry() != r) panel_->setGeometry(r);
}

void modalDialog::restyle(const frame& f) {
  if (dark_ != f.t.dark) {
    dark_ = f.t.dark;
    const theme& t = f.t;
    panel_->setStyleSheet(
        QString("QFrame#modal-panel { background: %1; border: 1px solid %2; border-radius: 8px; }"
                "QPushButton[primary=\"true\"] { background: %3; color: %4; border: 1px solid %3;"
                " border-radius: 4px; padding: 4px 14px; }"
                "QPushButton[primary=\"true\"]:hover { background: %5; border-color: %5; }"
                "QPushButton[primary=\"true\"]:disabled { background: %6; color: %7; border-color: %6; }")
            .arg(css(t.Background), css(t.Border), css(t.Accent), css(t.AccentText), css(t.AccentHover), css(t.Surface),
                 css(disabledColor(t))));
  }
  applyTones(panel_, f.t);
}

void modalDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 96));
}

void modalDialog::mousePressEvent(QMouseEvent* e) {
  if (!panel_->geometry().contains(e->position().toPoint()) && dismiss) dismiss();
  e->accept();
}

void modalDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && dismiss) dismiss();
  e->accept();  // nothing behind the dialog takes keys while it is up
}

void modalDialog::wheelEvent(QWheelEvent* e) { e->accept(); }

bool modalDialog::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize && isVisible()) place();
  return false;
}

bool modalDialog::focusNextPrevChild(bool next) {
  // Qt asks this as the dialog hides with the focus inside; cycling the panel would leave it on a hidden button.
  if (!isVisible()) {
    if (returnFocus && returnFocus->isVisible() && returnFocus->isEnabled()) {
      returnFocus->setFocus(Qt::OtherFocusReason);
      return true;
    }
    return QWidget::focusNextPrevChild(next);
  }
  QList<QWidget*> chain;
  for (QWidget* w = panel_->nextInFocusChain(); w != panel_ && w != nullptr; w = w->nextInFocusChain()) {
    if (panel_->isAncestorOf(w) && w->isVisibleTo(panel_) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      chain.push_back(w);
    }
  }
  if (chain.isEmpty()) return true;
  const qsizetype at = chain.indexOf(QApplication::focusWidget());
  const qsizetype n = chain.size();
  const qsizetype to = at < 0 ? 0 : (at + (next ? 1 : n - 1)) % n;
  chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

modalDialog* modal(App& app, const frame& f, const QString& key, bool open, std::function<void()> dismiss,
                   const std::function<modalDialog*(MainWindow&, App&)>& make) {
  if (!app.win) return nullptr;
  MainWindow& w = *app.win;
  auto* d = w.findChild<modalDialog*>(key, Qt::FindDirectChildrenOnly);
  if (!open) {
    if (d != nullptr) {
      if (d->isVisible()) d->hide();
      d->wasOpen = false;
    }
    return nullptr;
  }
  app.modalUp = true;
  if (d == nullptr) d = make(w, app);
  App* self = &app;
  d->dismiss = [self, dismiss = std::move(dismiss)] {
    dismiss();
    self->requestFrame();
  };
  const bool opening = !d->wasOpen;
  if (opening) {
    QWidget* had = QApplication::focusWidget();
    d->returnFocus = had != nullptr && !d->isAncestorOf(had) ? had : nullptr;
  }
  if (!d->isVisible()) d->show();
  d->raise();
  d->restyle(f);
  d->sync(app, f);
  d->restyle(f);  // tones of widgets the sync has just shown
  d->place();
  if (opening) {
    QWidget* first = d->firstFocus();
    if (first == nullptr) {
      for (QWidget* c : d->panel()->findChildren<QWidget*>()) {
        if ((c->focusPolicy() & Qt::TabFocus) && c->isVisibleTo(d) && c->isEnabled()) {
          first = c;
          break;
        }
      }
    }
    if (first != nullptr) first->setFocus();
  }
  d->wasOpen = true;
  return d;
}

// --- Building blocks ---

QTableWidget* listTable(const QString& key, const QStringList& titles) {
  auto* t = new QTableWidget(0, int(titles.size()));
  t->setObjectName(key);
  t->setHorizontalHeaderLabels(titles);
  t->verticalHeader()->hide();
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setWordWrap(false);
  return t;
}

QLabel* oneLine(const QString& name, const char* tone) {
  auto* l = new QLabel;
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(false);
  if (tone != nullptr) l->setProperty("tone", tone);
  return l;
}

void setLabel(QLabel* l, const std::string& text) {
  const QString q = qs(text);
  if (l->text() != q) l->setText(q);
}

QLabel* dialogTitle(QBoxLayout* l, const QString& text) {
  auto* t = new QLabel(text);
  t->setObjectName("dialog-title");
  setPixelSize(t, 14);
  t->setContentsMargins(0, 0, 0, 4);
  l->addWidget(t);
  return t;
}

QHBoxLayout* buttons(QBoxLayout* l) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->setContentsMargins(0, 8, 0, 0);
  row->addStretch(1);
  l->addLayout(row);
  return row;
}

QPushButton* addButton(QHBoxLayout* row, const QString& label, bool primary) {
  auto* b = new QPushButton(label);
  b->setObjectName(label);
  b->setAutoDefault(false);
  if (primary) b->setProperty("primary", true);
  row->addWidget(b);
  return b;
}

QLineEdit* field(QBoxLayout* l, const QString& label, const QString& placeholder) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* name = new QLabel(label);
  name->setFixedWidth(130);
  setTone(name, "muted");
  auto* input = new QLineEdit;
  input->setObjectName(label);
  input->setAccessibleName(label);
  input->setPlaceholderText(placeholder);
  row->addWidget(name, 0, Qt::AlignVCenter);
  row->addWidget(input, 1, Qt::AlignVCenter);
  l->addLayout(row);
  return input;
}

QPushButton* syntaxNote(QBoxLayout* l, const QString& text, App& app) {
  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  auto* note = new QLabel(text);
  setPixelSize(note, 11);
  setTone(note, "muted");
  note->setMinimumWidth(0);
  note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* link = new QPushButton("Search syntax");
  link->setObjectName("syntax-link");
  link->setAccessibleName("Search syntax");
  link->setToolTip("Search Syntax (Help menu)");
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setAutoDefault(false);
  QFont f = link->font();
  f.setPixelSize(11);
  f.setUnderline(true);
  link->setFont(f);
  link->setStyleSheet("QPushButton { border: none; padding: 0; background: transparent; }");
  setTone(link, "link");
  App* self = &app;
  QObject::connect(link, &QPushButton::clicked, link, [self] {
    self->dlg.help = helpSyntax;
    self->requestFrame();
  });
  row->addWidget(note, 1, Qt::AlignVCenter);
  row->addWidget(link, 0, Qt::AlignVCenter);
  l->addLayout(row);
  return link;
}

QLabel* paragraph(QBoxLayout* l, const QString& text, int maxWidth, int fontSize) {
  auto* p = new QLabel(text);
  p->setWordWrap(true);
  p->setMaximumWidth(maxWidth);
  p->setTextFormat(Qt::PlainText);
  if (fontSize > 0) setPixelSize(p, fontSize);
  setTone(p, "muted");
  l->addWidget(p);
  return p;
}

void bindText(QLineEdit* w, const std::string& value) {
  const QString v = qs(value);
  if (w->text() != v) w->setText(v);
}

void tint(QWidget* w, Color c) {
  const QColor q = qcolor(c);
  QPalette p = w->palette();
  if (p.color(QPalette::WindowText) == q && p.color(QPalette::ButtonText) == q) return;
  p.setColor(QPalette::WindowText, q);
  p.setColor(QPalette::ButtonText, q);
  p.setColor(QPalette::Text, q);
  w->setPalette(p);
}

// --- Rename ---

int renameSelectionEnd(const QString& name, bool folder) {
  const qsizetype dot = name.lastIndexOf('.');
  return int(!folder && dot > 0 ? dot : name.size());
}

namespace {

class renameDialogWidget : public modalDialog {
 public:
  renameDialogWidget(MainWindow& w, App& app) : modalDialog(w, "rename", 420, 8), app_(app) {
    dialogTitle(body(), "Rename");
    input_ = new QLineEdit;
    input_->setObjectName("rename-input");
    input_->setAccessibleName("New name");
    body()->addWidget(input_);
    err_ = new QLabel;
    err_->setWordWrap(true);
    err_->setMaximumWidth(390);
    err_->setTextFormat(Qt::PlainText);
    setTone(err_, "danger");
    body()->addWidget(err_);
    QHBoxLayout* row = buttons(body());
    connect(addButton(row, "Cancel"), &QPushButton::clicked, this, [this] { close(); });
    connect(addButton(row, "Rename", true), &QPushButton::clicked, this, [this] { commit(); });
    connect(input_, &QLineEdit::returnPressed, this, [this] { commit(); });
    connect(input_, &QLineEdit::textEdited, this, [this](const QString& t) { app_.dlg.rename.name = t.toStdString(); });
  }

  void sync(App& app, const frame&) override {
    renameDialog& d = app.dlg.rename;
    bindText(input_, d.name);
    if (!d.selected) {
      const bool folder = app.session.snap && app.session.snap->valid(d.id) && app.session.snap->Nodes[d.id].IsDir();
      input_->setSelection(0, renameSelectionEnd(input_->text(), folder));
      d.selected = true;
    }
    const QString err = qs(d.err);
    if (err_->text() != err) err_->setText(err);
    err_->setVisible(!d.err.empty());
  }

  QWidget* firstFocus() const override { return input_; }

 private:
  void close() {
    app_.dlg.rename.open = false;
    app_.requestFrame();
  }
  void commit() {
    renameDialog& d = app_.dlg.rename;
    if (auto st = commitRename(app_, d.id, d.name); !st) {
      d.err = st.error().message();
    } else {
      d.open = false;
    }
    app_.requestFrame();
  }

  App& app_;
  QLineEdit* input_;
  QLabel* err_;
};

// --- Show/Hide Filter ---

class filterDialogWidget : public modalDialog {
 public:
  filterDialogWidget(MainWindow& w, App& app) : modalDialog(w, "filter", 560, 8), app_(app) {
    filterDialog& d = app.dlg.filter;
    dialogTitle(body(), "Show/Hide Filter");
    paragraph(body(),
              "Narrows the results already scanned; nothing is rescanned. Totals and percentages are recalculated for "
              "what remains.",
              520);
    include_ = field(body(), "Show only", "e.g. ext:log;txt size:>100MB modified:<2024-01-01");
    syntaxNote(body(), "Files matching a search, written as in the search box.", app);
    exclude_ = field(body(), "Hide", "e.g. node_modules; *.tmp; /var/cache");
    paragraph(body(), "Names, wildcards or full folder paths, separated by ; or one per line.", 520, 11);
    isolate_ = new QCheckBox("Hide folders that contain no remaining files");
    mapToo_ = new QCheckBox("Apply the filter to the treemap");
    body()->addWidget(isolate_);
    body()->addWidget(mapToo_);
    err_ = paragraph(body(), "", 520);
    setTone(err_, "danger");
    QHBoxLayout* row = buttons(body());
    clear_ = addButton(row, "Clear Filter");
    QPushButton* cancel = addButton(row, "Cancel");
    apply_ = addButton(row, "Apply", true);
    connect(include_, &QLineEdit::textEdited, this, [&d](const QString& t) { d.include = t.toStdString(); });
    connect(exclude_, &QLineEdit::textEdited, this, [&d](const QString& t) { d.exclude = t.toStdString(); });
    connect(isolate_, &QCheckBox::toggled, this, [&d](bool on) { d.isolate = on; });
    connect(mapToo_, &QCheckBox::toggled, this, [&d](bool on) { d.mapToo = on; });
    connect(clear_, &QPushButton::clicked, this, [this] {
      app_.dlg.filter.open = false;
      app_.exec("tools.clearFilter");
      app_.requestFrame();
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
      app_.dlg.filter.open = false;
      app_.requestFrame();
    });
    connect(apply_, &QPushButton::clicked, this, [this] {
      filterDialog& f = app_.dlg.filter;
      f.open = false;
      app_.settings.FilterMap = f.mapToo;
      app_.session.filter = {f.include, f.exclude, f.isolate, {}};
      app_.applyFilter();
      app_.requestFrame();
    });
  }

  void sync(App& app, const frame&) override {
    const filterDialog& d = app.dlg.filter;
    bindText(include_, d.include);
    bindText(exclude_, d.exclude);
    if (isolate_->isChecked() != d.isolate) isolate_->setChecked(d.isolate);
    if (mapToo_->isChecked() != d.mapToo) mapToo_->setChecked(d.mapToo);
    const std::string& err = parse_.error(d.include);
    err_->setText(qs(err));
    err_->setVisible(!err.empty());
    apply_->setEnabled(err.empty());
    clear_->setEnabled(app.session.filter.active());
  }

 private:
  App& app_;
  QLineEdit *include_, *exclude_;
  QCheckBox *isolate_, *mapToo_;
  QLabel* err_;
  QPushButton *clear_, *apply_;
  parseCheck parse_;
};

// --- Advanced Search ---

// The search box takes the query and the file list shows what it finds.
void runSearch(App& app, const std::string& query, bool currentLocation) {
  app.showQuery({.text = query,
                 .scope = currentLocation ? queryShow::scopes::location : queryShow::scopes::folder,
                 .folder = 0,
                 .duplicates = queryShow::dups::narrow});
}

constexpr const char* kKinds[] = {"Files and folders", "Files", "Folders"};
constexpr const char* kEntireScan = "Entire scan";
constexpr const char* kCurrentLocation = "Current location";

class searchDialogWidget : public modalDialog {
 public:
  searchDialogWidget(MainWindow& w, App& app) : modalDialog(w, "search", 560, 6), app_(app) {
    searchDialog& d = app.dlg.search;
    dialogTitle(body(), "Advanced Search");
    bind(field(body(), "Name", "words or wildcards, e.g. *.mp4 or backup*"), d.name);
    bind(field(body(), "Path contains", "e.g. node_modules"), d.path);
    bind(field(body(), "Extensions", "e.g. log;txt"), d.ext);
    bind(field(body(), "Minimum size", "e.g. 500MB"), d.minSize);
    bind(field(body(), "Maximum size", "e.g. 4GiB"), d.maxSize);
    bind(field(body(), "Modified on or after", "YYYY-MM-DD"), d.after);
    bind(field(body(), "Modified on or before", "YYYY-MM-DD"), d.before);

    auto* kinds = new QHBoxLayout;
    kinds->setSpacing(8);
    auto* type = new QLabel("Type");
    type->setFixedWidth(130);
    setTone(type, "muted");
    kind_ = new QComboBox;
    kind_->setObjectName("kind");
    kind_->setAccessibleName("Type");
    kind_->setFixedWidth(170);
    for (const char* k : kKinds) kind_->addItem(k);
    auto* scopeLabel = new QLabel("Scope");
    setTone(scopeLabel, "muted");
    scope_ = new QComboBox;
    scope_->setObjectName("scope");
    scope_->setAccessibleName("Scope");
    scope_->setFixedWidth(150);
    kinds->addWidget(type, 0, Qt::AlignVCenter);
    kinds->addWidget(kind_, 0, Qt::AlignVCenter);
    kinds->addWidget(scopeLabel, 0, Qt::AlignVCenter);
    kinds->addWidget(scope_, 0, Qt::AlignVCenter);
    kinds->addStretch(1);
    body()->addLayout(kinds);
    connect(kind_, &QComboBox::activated, this, [this, &d](int) { d.kind = kind_->currentText().toStdString(); });
    connect(scope_, &QComboBox::activated, this, [this, &d](int) { d.scope = scope_->currentText().toStdString(); });

    auto* q = new QHBoxLayout;
    q->setSpacing(8);
    auto* ql = new QLabel("Query");
    ql->setFixedWidth(130);
    setTone(ql, "muted");
    query_ = new QLabel;
    query_->setObjectName("query");
    query_->setFont(fixedFont());
    query_->setTextFormat(Qt::PlainText);
    query_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    query_->setMinimumWidth(0);
    query_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    q->addWidget(ql, 0, Qt::AlignVCenter);
    q->addWidget(query_, 1, Qt::AlignVCenter);
    body()->addLayout(q);

    err_ = paragraph(body(), "", 520);
    setTone(err_, "danger");
    QHBoxLayout* row = buttons(body());
    connect(addButton(row, "Cancel"), &QPushButton::clicked, this, [this] {
      app_.dlg.search.open = false;
      app_.requestFrame();
    });
    search_ = addButton(row, "Search", true);
    connect(search_, &QPushButton::clicked, this, [this] {
      searchDialog& s = app_.dlg.search;
      s.open = false;
      runSearch(app_, s.query(), s.scope == kCurrentLocation);
      app_.requestFrame();
    });
  }

  void sync(App& app, const frame&) override {
    searchDialog& d = app.dlg.search;
    for (auto& [w, text] : bound_) bindText(w, *text);
    QStringList scopes{kEntireScan};
    if (app.session.snap && app.browse.location != 0) scopes.push_back(kCurrentLocation);
    if (!scopes.contains(qs(d.scope))) d.scope = kEntireScan;
    QStringList shown;
    for (int i = 0; i < scope_->count(); ++i) shown.push_back(scope_->itemText(i));
    if (shown != scopes) {
      scope_->clear();
      scope_->addItems(scopes);
    }
    scope_->setCurrentIndex(scope_->findText(qs(d.scope)));
    kind_->setCurrentIndex(kind_->findText(qs(d.kind)));
    const std::string query = d.query();
    query_->setText(qs(query));
    const std::string& err = parse_.error(query);
    err_->setText(qs(err));
    err_->setVisible(!err.empty());
    search_->setEnabled(err.empty() && !query.empty());
  }

 private:
  void bind(QLineEdit* w, std::string& text) {
    bound_.emplace_back(w, &text);
    connect(w, &QLineEdit::textEdited, this, [&text](const QString& t) { text = t.toStdString(); });
  }

  App& app_;
  std::vector<std::pair<QLineEdit*, std::string*>> bound_;
  QComboBox *kind_, *scope_;
  QLabel *query_, *err_;
  QPushButton* search_;
  parseCheck parse_;
};

// --- Skip During Scan ---

class exclusionsDialogWidget : public modalDialog {
 public:
  exclusionsDialogWidget(MainWindow& w, App& app) : modalDialog(w, "exclusions", 560, 8), app_(app) {
    exclusionsDialog& d = app.dlg.exclusions;
    dialogTitle(body(), "Skip During Scan");
    paragraph(body(),
              "Scans do not read entries matching these patterns. To hide entries from results you already have, use "
              "Tools → Show/Hide Filter instead.",
              520);
    text_ = new QPlainTextEdit;
    text_->setObjectName("excl-text");
    text_->setAccessibleName("Patterns to skip");
    text_->setFixedHeight(160);
    text_->setFont(fixedFont());
    text_->setTabChangesFocus(true);
    body()->addWidget(text_);
    paragraph(body(), "Names, wildcards or full folder paths, separated by ; or one per line.", 520, 11);
    use_ = new QCheckBox("Skip these when scanning");
    body()->addWidget(use_);
    QLabel* warn = paragraph(body(),
                             "Skipped entries are not counted, so scan totals will be incomplete. Ostrel shows how "
                             "many entries were skipped.",
                             520, 11);
    setTone(warn, "warning");
    QHBoxLayout* row = buttons(body());
    connect(addButton(row, "Cancel"), &QPushButton::clicked, this, [this] {
      app_.dlg.exclusions.open = false;
      app_.requestFrame();
    });
    save_ = addButton(row, "Save", true);
    rescan_ = addButton(row, "Save and Rescan", true);
    connect(text_, &QPlainTextEdit::textChanged, this, [this, &d] {
      d.text = text_->toPlainText().toStdString();
      shown_ = d.text;
    });
    connect(use_, &QCheckBox::toggled, this, [&d](bool on) { d.use = on; });
    connect(save_, &QPushButton::clicked, this, [this] {
      if (save() && rescanPossible(app_)) app_.notify("Saved. The list applies to the next scan (F5).");
    });
    connect(rescan_, &QPushButton::clicked, this, [this] {
      if (!save()) return;
      App* self = &app_;
      app_.post([self] { self->rescan(); });
    });
  }

  void sync(App& app, const frame&) override {
    const exclusionsDialog& d = app.dlg.exclusions;
    if (d.text != shown_) {
      shown_ = d.text;
      text_->setPlainText(qs(d.text));
    }
    if (use_->isChecked() != d.use) use_->setChecked(d.use);
    const bool rescan = rescanPossible(app);
    rescan_->setVisible(rescan);
    setPrimary(save_, !rescan);
  }

 private:
  static bool rescanPossible(App& app) {
    return app.session.baseSnap && app.session.source.empty() && app.can("scan.rescan");
  }

  bool save() {
    exclusionsDialog& d = app_.dlg.exclusions;
    d.open = false;
    app_.settings.Exclusions = splitPatterns(d.text);
    app_.settings.UseExclusions = d.use;
    app_.requestFrame();
    return saveSettingsReported(app_);
  }

  App& app_;
  QPlainTextEdit* text_;
  QCheckBox* use_;
  QPushButton *save_, *rescan_;
  std::string shown_;
};

}  // namespace

// --- Open operations ---

void openFilter(App& app) {
  filterDialog& d = app.dlg.filter;
  d.include = app.session.filter.Include;
  d.exclude = app.session.filter.Exclude;
  d.isolate = app.session.filter.Isolate;
  d.mapToo = app.settings.FilterMap;
  d.open = true;
}

void openSearch(App& app) {
  searchDialog& d = app.dlg.search;
  if (d.kind.empty()) d.kind = "Files";
  const bool elsewhere = app.files.pinned && app.files.scope != app.browse.location;
  d.scope = app.browse.location != 0 && !elsewhere ? kCurrentLocation : kEntireScan;
  d.open = true;
}

void openExclusions(App& app) {
  exclusionsDialog& d = app.dlg.exclusions;
  d.text.clear();
  for (const std::string& p : app.settings.Exclusions.value_or(std::vector<std::string>{})) {
    if (!d.text.empty()) d.text += "\r\n";
    d.text += p;
  }
  d.use = app.settings.UseExclusions;
  d.open = true;
}

void beginRename(App& app) {
  const index::ID id = app.current();
  if (id == index::NoID || !app.session.snap || !app.session.snap->valid(id)) return;
  if (const std::string why = app.blocked(id); !why.empty()) {
    app.fail("Ostrel does not rename {}.", why);
    return;
  }
  renameDialog& d = app.dlg.rename;
  d.open = true;
  d.id = id;
  d.name = std::string(app.session.snap->displayName(id));
  d.err.clear();
  d.selected = false;
  d.path = app.pathOf(id);
}


bool saveSettingsReported(App& app) {
  if (auto st = app.savePrefs(); !st) {
    app.fail("Could not save settings: {}", st.error());
    return false;
  }
  return true;
}

void drawDialogs(App& app, const frame& f) {
  dialogs& d = app.dlg;
  modal<renameDialogWidget>(app, f, "rename", d.rename.open, [&d] { d.rename.open = false; });
  modal<filterDialogWidget>(app, f, "filter", d.filter.open, [&d] { d.filter.open = false; });
  modal<searchDialogWidget>(app, f, "search", d.search.open, [&d] { d.search.open = false; });
  modal<exclusionsDialogWidget>(app, f, "exclusions", d.exclusions.open, [&d] { d.exclusions.open = false; });
  drawInfoDialogs(app, f);
  comparisonDialog(app, f);
  insightsDialog(app, f);
  historyDialog(app, f);
  drawReportDialog(app, f);
  basketDialog(app, f);
  drawSkipDialog(app, f);
}

}  // namespace ostrel::desktop
