// Scan Issues, Scan Information and the help pages: the dialogs that mostly
// show what is there.

#include <algorithm>
#include <vector>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include "desktop/format.h"
#include "desktop/helppages.h"
#include "desktop/places.h"
#include "desktop/prefs.h"
#include "desktop/ui/app.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/itemcommands.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/refresh.h"
#include "desktop/ui/theme.h"
#include "index/path.h"
#include "platform/dates.h"

namespace ostrel::desktop {

namespace {

// Forces plain text because a QLabel otherwise guesses the format and could render a path or
// message containing markup as rich text. The label is returned without a parent, and the layout
// it is added to gives it one.
QLabel* selectable(const std::string& text) {
  auto* l = new QLabel(qs(text));
  l->setTextFormat(Qt::PlainText);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return l;
}

void muted(QWidget* w, const frame& f) { tint(w, f.t.TextMuted); }

}  // namespace

// Errors is the full count while Issues holds the listed entries, so the two numbers can differ:
// with Errors at 250 and 100 entries in Issues, the sentence reports 250 items and ends with
// "Showing the first 100."
std::string issuesSentence(const index::Snapshot& s) {
  return fmt::format("{} could not be read. Totals for their folders may be incomplete. Showing the first {}.",
                     plural(s.Errors, "item", "items"), s.Issues.size());
}

// The path style comes from the snapshot's own root, so the path is cleaned by the same rules as
// the scan that reported it.
std::string issueSkipPath(const index::Snapshot& s, std::string_view path) {
  return index::cleanPath(index::styleOf(s.Root), path);
}

// Builds label and value pairs in display order. The result is empty unless both snap and baseSnap
// are set, and the dialog hides its rows and its note on an empty result. The figures come from
// baseSnap, which must hold at least one node because Nodes[0] is read as the root.
std::vector<std::pair<std::string, std::string>> scanInfoRows(const App& app) {
  std::vector<std::pair<std::string, std::string>> rows;
  if (!app.session.snap || !app.session.baseSnap) return rows;
  const index::Snapshot& s = *app.session.baseSnap;
  const index::Node& root = s.Nodes[0];
  uint64_t bytes = root.Size, allocated = root.Allocated, files = root.Files, folders = root.Dirs;
  // While metaHidden is set, the entries in session.meta are added to the root's figures, so the
  // totals here include them. Ids that are not valid in this snapshot are skipped before Nodes is
  // indexed.
  if (app.session.metaHidden) {
    for (index::ID id : app.session.meta) {
      if (!s.valid(id)) continue;
      const index::Node& n = s.Nodes[id];
      bytes += n.Size;
      allocated += n.Allocated;
      if (n.IsDir()) {
        files += n.Files;
        // Dirs counts the folders below this one, and the 1 adds the folder itself: a folder with
        // 10 files and 3 subfolders adds 10 files and 4 folders. The cast widens the value before
        // the addition.
        folders += uint64_t(n.Dirs) + 1;
      } else {
        files += 1;
      }
    }
  }
  auto sized = [&](uint64_t n) { return size(app.settings, n) + "  (" + count(n) + " bytes)"; };
  rows.emplace_back("Scan root", displayedName(s.Root));
  if (!app.session.source.empty()) rows.emplace_back("Saved scan", displayedName(app.session.source));
  rows.emplace_back("Method", s.Engine);
  if (!s.Fallback.empty()) rows.emplace_back("MFT not used", s.Fallback);
  rows.emplace_back("Started", platform::FormatDateTime(s.Started));
  rows.emplace_back("Duration", duration(s.Elapsed));
  rows.emplace_back("Files / folders", count(files) + " / " + count(folders));
  rows.emplace_back("Logical size", sized(bytes));
  rows.emplace_back("Allocated size", sized(allocated));
  // The row is left out when no drive matches the root or its total is zero.
  if (auto d = driveOf(app.drives, s.Root); d && d->Total > 0) {
    // Free is capped at the total so that the unsigned subtraction below can't wrap: a total of
    // 100 with 120 reported free gives 0 used and 100 free.
    const uint64_t free = std::min(d->Free, d->Total);
    rows.emplace_back("Volume used / free",
                      size(app.settings, d->Total - free) + " / " + size(app.settings, free) + " of " + size(app.settings, d->Total));
  }
  rows.emplace_back("Hard-link names", count(s.HardLinks) + " (counted once)");
  rows.emplace_back("Links not followed", count(s.SkippedLinks));
  rows.emplace_back("Unreadable items", count(s.Errors));
  if (s.Unresolved != 0) rows.emplace_back("Unresolved records", count(s.Unresolved));
  // The row depends on there being patterns, not on matches, so it also appears with a count of 0.
  // Patterns are joined as "a; b".
  if (!s.Exclusions.empty()) {
    std::string patterns;
    for (const std::string& p : s.Exclusions) {
      if (!patterns.empty()) patterns += "; ";
      patterns += p;
    }
    rows.emplace_back("Excluded entries", count(s.Excluded) + " (" + patterns + ")");
  }
  if (s.Cancelled) rows.emplace_back("Status", "Stopped before completion - partial results");
  return rows;
}

QString helpTitle(int page) {
  switch (page) {
    case helpKeys:
      return "Keyboard Shortcuts";
    case helpSyntax:
      return "Search Syntax";
    case helpCommandLine:
      return "Command Line";
    case helpAbout:
      return "About Ostrel";
    default:
      return {};
  }
}

// The sections for one help page. A page number without a case, such as the closed state, gives an
// empty list, just as helpTitle gives an empty title.
std::vector<helpSection> helpSections(const App& app, int page) {
  switch (page) {
    case helpKeys:
      return shortcutHelp(app);
    case helpSyntax:
      return syntaxSections();
    case helpCommandLine:
      return commandLineSections();
    case helpAbout:
      // The about text is passed as the note of a single section with no title and no rows, so
      // helpBody lays it out as one wrapped paragraph.
      return {{"", false, {}, aboutText(AppVersion, configDir())}};
    default:
      return {};
  }
}

// Builds the whole page as a new widget without a parent, which the caller has to hand to an
// owner. The theme's muted colour is applied while building, so a change of theme needs a new
// body.
QWidget* helpBody(const frame& f, const std::vector<helpSection>& sections) {
  auto* body = new QWidget;
  body->setObjectName("help-body");
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(18);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  auto paragraphOf = [&f](const std::string& text) {
    QLabel* l = selectable(text);
    l->setWordWrap(true);
    muted(l, f);
    return l;
  };
  // The terms beside their descriptions share one column, wide enough for the
  // widest of them in the fixed font here, which may run wider than planned.
  int termWidth = int(52 * (f.t.spacing > 0 ? f.t.spacing : 4));
  // Collects the terms that stand beside their description. Their common width is known only after
  // the last section, so it is applied in a second pass at the end.
  std::vector<QLabel*> besides;
  for (const helpSection& s : sections) {
    auto* sec = new QVBoxLayout;
    sec->setSpacing(6);
    if (!s.title.empty()) {
      auto* title = new QLabel(qs(s.title));
      QFont bold = title->font();
      bold.setBold(true);
      title->setFont(bold);
      sec->addWidget(title);
    }
    for (const helpRow& r : s.rows) {
      QLabel* term = selectable(r.term);
      term->setFont(fixed);
      // Stacked sections put the description under the term and take no part in the shared column
      // width.
      if (s.stacked) {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(2);
        stack->addWidget(term);
        if (!r.desc.empty()) stack->addWidget(paragraphOf(r.desc));
        sec->addLayout(stack);
      } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        besides.push_back(term);
        // The width only grows. With a spacing of 4 it starts at 52 * 4 = 208, and a term that
        // needs 230 raises the column to 230 for all sections.
        termWidth = std::max(termWidth, term->sizeHint().width());
        QLabel* desc = selectable(r.desc);
        desc->setWordWrap(true);
        // An explicit minimum above zero replaces the label's own minimum size hint in the layout,
        // so a long description can shrink and wrap instead of forcing the page wider.
        desc->setMinimumWidth(1);
        desc->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row->addWidget(term, 0, Qt::AlignTop);
        row->addWidget(desc, 1, Qt::AlignTop);
        sec->addLayout(row);
      }
    }
    if (!s.note.empty()) sec->addWidget(paragraphOf(s.note));
    col->addLayout(sec);
  }
  for (QLabel* term : besides) term->setFixedWidth(termWidth);
  col->addStretch(1);
  return body;
}

namespace {

// --- Scan Issues ---

class issuesDialogWidget : public modalDialog {
 public:
  // The selected row is kept in app.dlg.issueCursor rather than in the dialog. The table's handler
  // writes it, sync reads it back, and the Retry and Skip buttons act on it through selected().
  issuesDialogWidget(MainWindow& w, App& app) : modalDialog(w, "issues", 760, 8), app_(app) {
    dialogTitle(body(), "Scan Issues");
    sentence_ = paragraph(body(), "", 744);
    table_ = listTable("issue-table", {"Path", "Problem"});
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->horizontalHeader()->setMinimumSectionSize(160);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(0, 420);
    table_->setMinimumHeight(0);
    table_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    body()->addWidget(table_, 1);
    // Stores -1 when nothing is selected. The requested frame lets sync update which buttons are
    // enabled.
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
      const auto rows = table_->selectionModel()->selectedRows();
      app_.dlg.issueCursor = rows.isEmpty() ? -1 : rows.front().row();
      app_.requestFrame();
    });
    QHBoxLayout* row = buttons(body());
    copy_ = addButton(row, "Copy List");
    retry_ = addButton(row, "Retry");
    retry_->setToolTip(
        "Read the folder of the selected item again, as after fixing its permissions or reconnecting a drive");
    skip_ = addButton(row, "Skip in Future Scans…");
    skip_->setToolTip("Stop reading the selected item in future scans");
    restart_ = addButton(row, "Restart as Root");
    QPushButton* close = addButton(row, "Close", true);
    connect(copy_, &QPushButton::clicked, this, [this] {
      if (!app_.session.snap) return;
      std::vector<std::string> lines;
      // Copies the stored path and message with a tab between them, not the displayedName forms
      // that the table shows.
      for (const index::Issue& i : app_.session.snap->Issues) lines.push_back(i.Path + "\t" + i.Message);
      copyText(app_, lines, "issues");
    });
    connect(retry_, &QPushButton::clicked, this, [this] {
      if (const index::Issue* i = selected()) {
        // The path is copied first because i points into the snapshot's list and would dangle if
        // the snapshot were replaced during the retry. The dialog is marked closed before the
        // retry starts.
        const std::string path = i->Path;
        app_.dlg.issues = false;
        app_.retryIssue(path);
      }
      app_.requestFrame();
    });
    connect(skip_, &QPushButton::clicked, this, [this] {
      if (const index::Issue* i = selected()) {
        // selected() returns an entry only when a snapshot exists, so the snapshot can be
        // dereferenced here.
        const std::string path = issueSkipPath(*app_.session.snap, i->Path);
        app_.dlg.issues = false;
        skipPath(app_, path);
      }
      app_.requestFrame();
    });
    connect(restart_, &QPushButton::clicked, this, [this] { app_.restartElevated(); });
    connect(close, &QPushButton::clicked, this, [this] {
      app_.dlg.issues = false;
      app_.requestFrame();
    });
  }

  // 760 by 440, limited to the room available: a room of 600 by 400 gives exactly 600 by 400.
  QSize panelSize(QSize room) const override { return {std::min(760, room.width()), std::min(440, room.height())}; }

  void sync(App& app, const frame& f) override {
    // Without a snapshot only the title and the Close button stay visible, and the rest of the
    // sync is skipped.
    const bool any = app.session.snap != nullptr;
    for (QWidget* w : {static_cast<QWidget*>(sentence_), static_cast<QWidget*>(table_), static_cast<QWidget*>(copy_),
                       static_cast<QWidget*>(retry_), static_cast<QWidget*>(skip_), static_cast<QWidget*>(restart_)}) {
      w->setVisible(any);
    }
    if (!any) return;
    const index::Snapshot& s = *app.session.snap;
    // The rows are refilled only when the snapshot pointer differs from the one last filled in.
    // The sentence, border colour, selection and buttons are updated each time.
    if (shown_ != &s) {
      shown_ = &s;
      fill(s);
    }
    sentence_->setText(qs(issuesSentence(s)));
    table_->setStyleSheet(QString("QTableWidget#issue-table { border: 1px solid %1; }").arg(css(f.t.Border)));
    const int cursor = app.dlg.issueCursor;
    // The sign is tested before the cast, since -1 as a size_t would be a huge number.
    const bool inRange = cursor >= 0 && size_t(cursor) < s.Issues.size();
    const auto rows = table_->selectionModel()->selectedRows();
    const int shownRow = rows.isEmpty() ? -1 : rows.front().row();
    // The selection is touched only when it disagrees with the cursor. Changing it runs the
    // selection handler, which requests another frame, so doing it unconditionally could keep
    // requesting frames. With cursor 7 and 5 issues, a selected row is cleared and the handler
    // then stores -1.
    if (inRange && shownRow != cursor) {
      table_->selectRow(cursor);
    } else if (!inRange && shownRow >= 0) {
      table_->clearSelection();
    }
    // Retrying reads the folder again, so besides a selected row it needs a live scan with no scan
    // or refresh running. Skipping needs only the row.
    retry_->setEnabled(inRange && liveScan(app) && !app.session.scanning && !app.session.refreshing);
    skip_->setEnabled(inRange);
    // Has to follow the loop above, which makes this button visible whenever there is a snapshot.
    restart_->setVisible(!app.admin);
  }

 private:
  // Returns a borrowed pointer into the snapshot, or null when there is no snapshot or the cursor
  // lies outside the list. It is valid only as long as that snapshot lives.
  const index::Issue* selected() const {
    if (!app_.session.snap) return nullptr;
    const int c = app_.dlg.issueCursor;
    if (c < 0 || size_t(c) >= app_.session.snap->Issues.size()) return nullptr;
    return &app_.session.snap->Issues[size_t(c)];
  }

  void fill(const index::Snapshot& s) {
    // Removing rows can change the selection, and the handler would then overwrite issueCursor.
    // With signals blocked the cursor survives the refill, and sync selects its row again
    // afterwards.
    const QSignalBlocker quiet(table_);
    table_->clearContents();
    table_->setRowCount(int(s.Issues.size()));
    for (size_t i = 0; i < s.Issues.size(); ++i) {
      const QString path = qs(displayedName(s.Issues[i].Path)), problem = qs(displayedName(s.Issues[i].Message));
      auto* a = new QTableWidgetItem(path);
      // The column elides long paths in the middle, so the tooltip carries the full text.
      a->setToolTip(path);
      auto* b = new QTableWidgetItem(problem);
      b->setToolTip(problem);
      table_->setItem(int(i), 0, a);
      table_->setItem(int(i), 1, b);
    }
  }

  App& app_;
  QLabel* sentence_;
  QTableWidget* table_;
  QPushButton *copy_, *retry_, *skip_, *restart_;
  const index::Snapshot* shown_ = nullptr;
};

// --- Scan Information ---

class infoDialogWidget : public modalDialog {
 public:
  infoDialogWidget(MainWindow& w, App& app) : modalDialog(w, "info", 600, 4), app_(app) {
    dialogTitle(body(), "Scan Information");
    rowsBox_ = new QWidget;
    rowsBox_->setObjectName("info-rows");
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(4);
    body()->addWidget(rowsBox_);
    note_ = paragraph(body(),
                      "Logical size is the sum of file lengths. Allocated size is the disk space those files occupy "
                      "(smaller for compressed or sparse files, larger due to cluster rounding). The volume's used "
                      "space also includes filesystem structures, shadow copies and files Ostrel could not read, so "
                      "the numbers are not expected to match.",
                      560);
    note_->setContentsMargins(0, 8, 0, 0);
    QHBoxLayout* row = buttons(body());
    connect(addButton(row, "Close", true), &QPushButton::clicked, this, [this] {
      app_.dlg.info = false;
      app_.requestFrame();
    });
  }

  void sync(App& app, const frame& f) override {
    const auto rows = scanInfoRows(app);
    rowsBox_->setVisible(!rows.empty());
    note_->setVisible(!rows.empty());
    // Unchanged rows keep their widgets, which also preserves any text the user has selected in
    // them. Only the label colours are applied again, as the theme may have changed.
    if (rows == shown_) {
      for (QLabel* l : labels_) muted(l, f);
      return;
    }
    shown_ = rows;
    // These pointers refer to labels inside the lines deleted below, so they are dropped first.
    labels_.clear();
    // takeAt hands over the layout item but not its widget, so both are disposed of separately.
    // The name and value labels go with the line widget that is their parent.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
      if (QWidget* w = item->widget()) w->deleteLater();
      delete item;
    }
    for (const auto& [label, value] : rows) {
      auto* line = new QWidget;
      auto* l = new QHBoxLayout(line);
      l->setContentsMargins(0, 0, 0, 0);
      l->setSpacing(8);
      auto* name = new QLabel(qs(label));
      name->setFixedWidth(170);
      muted(name, f);
      labels_.push_back(name);
      QLabel* v = selectable(value);
      // The value carries its row's label as object name, so it can be looked up by that label.
      v->setObjectName(qs(label));
      v->setMinimumWidth(0);
      // With the Ignored policy a long value, such as a deep path, doesn't widen the dialog.
      v->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      l->addWidget(name, 0, Qt::AlignTop);
      l->addWidget(v, 1, Qt::AlignTop);
      rowsLayout_->addWidget(line);
    }
  }

 private:
  App& app_;
  QWidget* rowsBox_;
  QVBoxLayout* rowsLayout_;
  QLabel* note_;
  std::vector<QLabel*> labels_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

// --- Help pages ---

class helpDialogWidget : public modalDialog {
 public:
  helpDialogWidget(MainWindow& w, App& app) : modalDialog(w, "help", 640, 8), app_(app) {
    title_ = dialogTitle(body(), "");
    scroll_ = new QScrollArea;
    scroll_->setObjectName("help-scroll");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setMinimumHeight(0);
    body()->addWidget(scroll_, 1);
    QHBoxLayout* row = buttons(body());
    copy_ = addButton(row, "Copy");
    connect(copy_, &QPushButton::clicked, this, [this] {
      std::vector<std::string> lines;
      const std::string& text = CommandLineHelp();
      size_t start = 0;
      // Splits the text at newlines and keeps empty lines. The test is <= so that the piece after
      // a final newline counts too: "a\n" gives "a" and an empty line, and an empty text gives one
      // empty line.
      while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
      }
      copyText(app_, lines, "command line reference");
    });
    connect(addButton(row, "Close", true), &QPushButton::clicked, this, [this] {
      app_.dlg.help = helpNone;
      app_.requestFrame();
    });
  }

  QSize panelSize(QSize room) const override {
    const int w = std::min(640, room.width());
    return {w, std::min(660, room.height())};
  }

  void sync(App& app, const frame& f) override {
    const int page = app.dlg.help;
    const QString title = helpTitle(page);
    if (title_->text() != title) title_->setText(title);
    panel()->setAccessibleName(title);
    // The sections are fetched on each sync because the shortcut list is built from the app's
    // state and may change while the page is open.
    auto sections = helpSections(app, page);
    // Replacing the body discards the old widgets and any text selected in them, so it happens
    // only when the page, its content or the dark setting differs. The dark setting counts because
    // the colours are fixed when the body is built.
    if (page != page_ || sections != sections_ || f.t.dark != dark_) {
      page_ = page;
      dark_ = f.t.dark;
      sections_ = std::move(sections);
      // Uses the member, since the local list has been moved from. The scroll area takes ownership
      // of the new body and deletes the previous one.
      scroll_->setWidget(helpBody(f, sections_));
    }
    copy_->setVisible(page == helpCommandLine);
  }

 private:
  App& app_;
  QLabel* title_;
  QScrollArea* scroll_;
  QPushButton* copy_;
  int page_ = helpNone;
  bool dark_ = false;
  std::vector<helpSection> sections_;
};

}  // namespace

// Whether a dialog is open is decided by app.dlg alone: the dialogs' own buttons and the callbacks
// passed here reset the same fields. For help the page number doubles as the flag, with helpNone
// meaning closed. The callbacks hold a reference to app.dlg, not to a local copy, so they stay
// usable after this function returns.
void drawInfoDialogs(App& app, const frame& f) {
  dialogs& d = app.dlg;
  modal<issuesDialogWidget>(app, f, "issues", d.issues, [&d] { d.issues = false; });
  modal<infoDialogWidget>(app, f, "info", d.info, [&d] { d.info = false; });
  modal<helpDialogWidget>(app, f, "help", d.help != helpNone, [&d] { d.help = helpNone; });
}

}  // namespace ostrel::desktop
