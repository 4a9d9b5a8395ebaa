/*
 * Shows the state of the duplicate search as a row of widgets and adds the copy-choosing entries
 * to the file menu. The widgets are made once; frame then derives their text, colours and
 * visibility from app.duplicates and app.files. Clicks go the other way: frame collects them and
 * posts closures to the App that cancel, restart or verify the search. A choice in the size box
 * waits in minChosen_ for the next frame, which consumes it.
 */
#include "desktop/ui/dupbar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

#include "desktop/format.h"
#include "desktop/ui/app.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"
#include "desktop/ui/viewtabs.h"

namespace ostrel::desktop {

using namespace std::chrono_literals;

namespace {

// Runs for several labels in every frame, so an unchanged colour returns early and spares the
// palette change and its repaint.
void setColor(QWidget* w, Color c) {
  QPalette p = w->palette();
  if (p.color(QPalette::WindowText) == qcolor(c)) return;
  p.setColor(QPalette::WindowText, qcolor(c));
  w->setPalette(p);
}

}  // namespace

void duplicateRowItems(App& app, QMenu& menu) {
  const duplicateModel& d = app.duplicates;
  if (app.settings.View != viewMode::files || !d.active || d.forSnap == nullptr || !app.session.source.empty()) return;
  App* self = &app;
  menu.addSeparator();
  // Unverified groups match by name and size only, so choosing copies stays disabled and a content
  // check is offered in its place.
  if (!d.verified) {
    menu.addAction("Keep This Copy, Select the Others")->setEnabled(false);
    QObject::connect(menu.addAction("Verify Contents to Choose Copies…"), &QAction::triggered, &menu,
                     [self] { self->post([self] { refreshDuplicates(*self, true); }); });
    return;
  }
  const index::ID focused = app.current();
  // Groups are numbered from 1; 0 stands for no focused file or one outside every group, and
  // leaves the entry out.
  const int32_t group = focused == index::NoID ? 0 : d.groupOf(focused);
  if (group >= 1) {
    QAction* keep = menu.addAction("Keep This Copy, Select the Others");
    keep->setEnabled(app.selected().size() == 1);
    // The menu is the connection's context and ends it, while the posted closure holds only self
    // and copied values, so it does not depend on the menu still existing.
    QObject::connect(keep, &QAction::triggered, &menu, [self, group, focused] {
      self->post([self, group, focused] {
        selectCopies(*self, group, [focused](const index::Snapshot&, std::span<const index::ID> ids) {
          // A copy the search hides is not listed; then the group keeps its first listed one.
          return std::ranges::find(ids, focused) != ids.end() ? focused : ids.front();
        });
      });
    });
  }
  QMenu* every = menu.addMenu("Select Copies in Every Group");
  for (const keepChoice& k : keepChoices()) {
    // Group 0 makes selectCopies go through every group.
    QObject::connect(every->addAction(k.label), &QAction::triggered, &menu,
                     [self, rule = k.rule] { self->post([self, rule] { selectCopies(*self, 0, rule); }); });
  }
}

duplicateBar::duplicateBar(App& app, QWidget* parent) : QFrame(parent), app_(app) {
  setObjectName("dup-bar");
  setFixedHeight(30);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(10, 0, 10, 0);
  l->setSpacing(10);
  bar_ = new QProgressBar(this);
  bar_->setFixedSize(140, 10);
  bar_->setTextVisible(false);
  l->addWidget(bar_);
  groups_ = new infoFieldWidget(this);
  groups_->setObjectName("dup-groups");
  files_ = new infoFieldWidget(this);
  files_->setObjectName("dup-files");
  waste_ = new infoFieldWidget(this);
  waste_->setObjectName("dup-waste");
  waste_->setToolTip("Space taken by all but one file of each group");
  sep_ = new infoSepWidget(this);
  for (QWidget* w : std::initializer_list<QWidget*>{groups_, files_, waste_, sep_}) l->addWidget(w);
  status_ = new QLabel(this);
  status_->setObjectName("dup-status");
  status_->setTextFormat(Qt::PlainText);
  // May shrink to nothing before the buttons do.
  status_->setMinimumWidth(1);
  status_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  l->addWidget(status_);
  skipped_ = new warnTextWidget(this);
  skipped_->setObjectName("dup-skipped");
  l->addWidget(skipped_);
  filtered_ = new QLabel("· filtered by the search", this);
  l->addWidget(filtered_);
  retry_ = new linkButtonWidget("dup-retry", this);
  l->addWidget(retry_);
  // What is added after the stretch sits at the right edge.
  l->addStretch(1);
  stop_ = new textButtonWidget(this);
  stop_->setObjectName("dup-stop");
  l->addWidget(stop_);
  fold_ = new textButtonWidget(this);
  fold_->setObjectName("dup-fold");
  l->addWidget(fold_);
  minLabel_ = new QLabel("Minimum size:", this);
  l->addWidget(minLabel_);
  min_ = new QComboBox(this);
  min_->setObjectName("dup-min");
  min_->setAccessibleName("Minimum size");
  min_->setFixedSize(96, 24);
  for (const minSizeChoice& c : minSizeChoices()) min_->addItem(c.label);
  // activated fires for a user's choice but not for setCurrentIndex, so frame can follow the
  // model's value without starting a search.
  connect(min_, &QComboBox::activated, this, [this](int i) {
    minChosen_ = i;
    app_.requestFrame();
  });
  l->addWidget(min_);
  verify_ = new textButtonWidget(this);
  verify_->setObjectName("dup-verify");
  l->addWidget(verify_);
  // The buttons keep their width; the status text gives way first.
  for (QWidget* b : std::initializer_list<QWidget*>{stop_, fold_, verify_, retry_}) {
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
}

// Called for each frame. Clicks are taken first, then the widgets are set from the model as it
// stands; the effect of a posted action shows in a later frame.
void duplicateBar::frame(const desktop::frame& f) {
  duplicateModel& d = app_.duplicates;
  styleTabRow(this, f.pal);
  App* app = &app_;
  stop_->set("Stop checking", "", true, f.t);
  const bool retry = retry_->set("Check again", "", f.t);
  const fileModel& m = app_.files;
  const bool allOpen = m.allGroupsOpen();
  fold_->set(allOpen ? "Collapse All" : "Expand All", "Show or hide the copies under each group's first file", true,
             f.t);
  verify_->set("Verify Contents", "Read the files and keep only true copies. This can take a while.", true, f.t);
  if (stop_->takeClick()) app->post([app] { cancelDuplicates(*app); });
  if (retry) app->post([app] { refreshDuplicates(*app, false); });
  // allOpen is captured by value, so the closure does what this frame's label says even if groups
  // open or close before it runs.
  if (fold_->takeClick()) app->post([app, allOpen] { app->files.openAllGroups(!allOpen); });
  if (verify_->takeClick()) app->post([app] { refreshDuplicates(*app, true); });
  if (minChosen_ >= 0) {
    const int i = minChosen_;
    // Cleared before posting, so that one choice starts one search. A new minimum goes back to
    // matching by name and size, even after a content check.
    minChosen_ = -1;
    if (i < int(minSizeChoices().size())) {
      app->post([app, v = std::string(minSizeChoices()[size_t(i)].value)] {
        app->duplicates.minSize = v;
        refreshDuplicates(*app, false);
      });
    }
  }
  std::string text;
  Color color = f.t.TextMuted;
  const bool busy = d.busy;
  // A set forSnap alone does not mean success: stop sets it together with notice, and an
  // unreadable minimum size sets it together with err.
  const bool done = !busy && d.err.empty() && d.notice.empty() && d.forSnap != nullptr;
  bar_->setVisible(busy);
  stop_->setVisible(busy);
  retry_->setVisible(!busy && d.err.empty() && !d.notice.empty());
  for (QWidget* w : std::initializer_list<QWidget*>{groups_, files_, waste_, sep_}) w->setVisible(done);
  skipped_->setVisible(done && !d.result.Issues.empty());
  if (busy) {
    const uint64_t total = d.progress ? d.progress->TotalBytes.load() : 0;
    if (d.verify && total > 0) {
      const uint64_t read = d.progress->Bytes.load();
      text = "Comparing contents: " + desktop::size(app_.settings, read) + " of " + desktop::size(app_.settings, total) + ", " +
             count(d.progress->Files.load()) + " files";
      bar_->setRange(0, 1000);
      // Scaled to thousandths because byte counts can exceed the int the bar takes: 300 MB of 1200
      // MB gives 250.
      bar_->setValue(int(1000.0 * double(read) / double(total)));
    } else {
      text = d.verify ? "Comparing contents…" : "Finding files with the same name and size…";
      // An empty range makes Qt show a moving busy indicator, for when no total is known.
      bar_->setRange(0, 0);
    }
    // Keeps frames coming while the search runs, so the display follows the counters about five
    // times a second.
    app_.requestFrameAt(f.now + 200ms);
  } else if (!d.err.empty()) {
    text = d.err;
    color = f.t.Danger;
  } else if (!d.notice.empty()) {
    text = "Check canceled.";
  } else if (done) {
    // Files counts the list's own IDs, while groups and waste come from the whole search result,
    // so a text search can narrow one without the others.
    const size_t listed = m.result.ids ? m.result.ids->size() : 0;
    groups_->set("Groups", count(d.result.Groups.size()), f.t);
    files_->set("Files", count(listed), f.t);
    waste_->set("In extra copies", desktop::size(app_.settings, d.waste), f.t);
    sep_->set(f.pal);
    if (d.verified) {
      text = "Contents verified: " + count(d.result.Checked) + " compared, " + count(d.result.Skipped) + " skipped";
      color = successColor(f.t);
    } else {
      text = "Matched by name and size; contents not compared";
    }
    if (!d.result.Issues.empty()) {
      const size_t n = d.result.Issues.size();
      std::string detail;
      // The tooltip gets one line for each issue, path first, and the visible text only their
      // number.
      for (const index::Issue& i : d.result.Issues) {
        if (!detail.empty()) detail += '\n';
        detail += displayedName(i.Path) + ": " + displayedName(i.Message);
      }
      skipped_->set(n == 1 ? std::string("1 file skipped") : count(n) + " files skipped", detail, f.t);
    }
  }
  const QString q = qs(text);
  if (status_->text() != q) status_->setText(q);
  // The label can shrink until its text is cut off, so an error is also readable in full as the
  // tooltip.
  status_->setToolTip(d.err.empty() ? QString() : q);
  setColor(status_, color);
  // A search of only spaces and tabs counts as no search.
  const bool searching = app_.query.search.find_first_not_of(" \t") != std::string::npos;
  filtered_->setVisible(done && searching);
  setColor(filtered_, f.t.Focus);
  fold_->setVisible(!busy && m.result.ids && m.dupLens.size() < m.result.ids->size());
  minLabel_->setVisible(!busy);
  min_->setVisible(!busy);
  setColor(minLabel_, f.t.TextMuted);
  // A minimum size that equals none of the choices shows as the first entry.
  int current = 0;
  for (size_t i = 0; i < minSizeChoices().size(); ++i) {
    if (d.minSize == minSizeChoices()[i].value) current = int(i);
  }
  if (min_->currentIndex() != current) min_->setCurrentIndex(current);
  verify_->setVisible(!busy && !d.verified);
}

}  // namespace ostrel::desktop
