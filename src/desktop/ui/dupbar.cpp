#include "desktop/ui/dupbar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

#include "desktop/format.h"
#include "desktop/ui/app.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"
#include "desktop/ui/viewtabs.h"

namespace ostrel::desktop {

using namespace std::chrono_literals;

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

void setColor(QWidget* w, Color c) {
  QPalette p = w->palette();
  if (p.color(QPalette::WindowText) == qcolor(c)) return;
  p.setColor(QPalette::WindowText, qcolor(c));
  w->setPalette(p);
}

}  // namespace

void duplicateRowItems(App& app, QMenu& menu) {
  const duplicateModel& d = app.duplicates;
  if (app.settings.View != 1 || !d.active || d.forSnap == nullptr || !app.source.empty()) return;
  App* self = &app;
  menu.addSeparator();
  if (!d.verified) {
    menu.addAction("Keep This Copy, Select the Others")->setEnabled(false);
    QObject::connect(menu.addAction("Verify Contents to Choose Copies…"), &QAction::triggered, &menu,
                     [self] { self->post([self] { refreshDuplicates(*self, true); }); });
    return;
  }
  const index::ID focused = app.current();
  const int32_t group = focused == index::NoID ? 0 : d.groupOf(focused);
  if (group >= 1) {
    QAction* keep = menu.addAction("Keep This Copy, Select the Others");
    keep->setEnabled(app.selected().size() == 1);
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
  status_ = new QLabel(this);
  status_->setObjectName("dup-status");
  status_->setTextFormat(Qt::PlainText);
  status_->setMinimumWidth(0);
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  l->addWidget(status_, 1);
  filtered_ = new QLabel("· filtered by the search", this);
  l->addWidget(filtered_);
  auto button = [this, l](const char* key, const char* label, int code) {
    auto* b = new QPushButton(label, this);
    b->setObjectName(key);
    b->setAccessibleName(label);
    connect(b, &QAbstractButton::clicked, this, [this, code] {
      clicked_ = code;
      app_.requestFrame();
    });
    l->addWidget(b);
    return b;
  };
  stop_ = button("dup-stop", "Stop checking", 1);
  retry_ = button("dup-retry", "Check again", 2);
  fold_ = button("dup-fold", "Expand All", 3);
  fold_->setToolTip("Show or hide the copies under each group's first file");
  minLabel_ = new QLabel("Minimum size:", this);
  l->addWidget(minLabel_);
  min_ = new QComboBox(this);
  min_->setObjectName("dup-min");
  min_->setAccessibleName("Minimum size");
  min_->setFixedSize(96, 24);
  for (const minSizeChoice& c : minSizeChoices()) min_->addItem(c.label);
  connect(min_, &QComboBox::activated, this, [this](int i) {
    minChosen_ = i;
    app_.requestFrame();
  });
  l->addWidget(min_);
  verify_ = button("dup-verify", "Verify Contents", 4);
  verify_->setToolTip("Read the files and keep only true copies. This can take a while.");
}

void duplicateBar::frame(const desktop::frame& f) {
  duplicateModel& d = app_.duplicates;
  styleTabRow(this, f.pal);
  App* app = &app_;
  if (clicked_ != 0) {
    const int c = clicked_;
    clicked_ = 0;
    app->post([app, c] {
      if (c == 1) cancelDuplicates(*app);
      if (c == 2) refreshDuplicates(*app, false);
      if (c == 3) app->files.openAllGroups(!app->files.allGroupsOpen());
      if (c == 4) refreshDuplicates(*app, true);
    });
  }
  if (minChosen_ >= 0) {
    const int i = minChosen_;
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
  bar_->setVisible(busy);
  stop_->setVisible(busy);
  retry_->setVisible(!busy && d.err.empty() && !d.notice.empty());
  if (busy) {
    const uint64_t total = d.progress ? d.progress->TotalBytes.load() : 0;
    if (d.verify && total > 0) {
      const uint64_t done = d.progress->Bytes.load();
      text = "Comparing contents: " + desktop::size(app_, done) + " of " + desktop::size(app_, total) + ", " +
             count(d.progress->Files.load()) + " files";
      bar_->setRange(0, 1000);
      bar_->setValue(int(1000.0 * double(done) / double(total)));
    } else {
      text = d.verify ? "Comparing contents…" : "Finding files with the same name and size…";
      bar_->setRange(0, 0);
    }
    app_.requestFrameAt(f.now + 200ms);
  } else if (!d.err.empty()) {
    text = d.err;
    color = f.t.Danger;
  } else if (!d.notice.empty()) {
    text = "Check canceled.";
  } else if (d.forSnap != nullptr) {
    const size_t files = app_.files.result.ids ? app_.files.result.ids->size() : 0;
    text = "Groups " + count(d.result.Groups.size()) + "   Files " + count(files) + "   In extra copies " +
           desktop::size(app_, d.waste) + "   |   ";
    if (d.verified) {
      text += "Contents verified: " + count(d.result.Checked) + " compared, " + count(d.result.Skipped) + " skipped";
      color = f.t.dark ? Color{0x6C, 0xCB, 0x5F, 255} : Color{0x10, 0x7C, 0x10, 255};  // success
    } else {
      text += "Matched by name and size; contents not compared";
    }
    if (!d.result.Issues.empty()) {
      text += d.result.Issues.size() == 1 ? "   1 file skipped" : "   " + count(d.result.Issues.size()) + " files skipped";
    }
  }
  const QString q = qs(text);
  if (status_->text() != q) status_->setText(q);
  status_->setToolTip(d.err.empty() ? QString() : q);
  setColor(status_, color);
  const bool searching = app_.search.find_first_not_of(" \t") != std::string::npos;
  filtered_->setVisible(!busy && d.forSnap != nullptr && d.err.empty() && d.notice.empty() && searching);
  setColor(filtered_, f.t.Focus);
  const fileModel& m = app_.files;
  fold_->setVisible(!busy && m.result.ids && m.dupLens.size() < m.result.ids->size());
  const QString foldLabel = m.allGroupsOpen() ? "Collapse All" : "Expand All";
  if (fold_->text() != foldLabel) fold_->setText(foldLabel);
  minLabel_->setVisible(!busy);
  min_->setVisible(!busy);
  setColor(minLabel_, f.t.TextMuted);
  int current = 0;
  for (size_t i = 0; i < minSizeChoices().size(); ++i) {
    if (d.minSize == minSizeChoices()[i].value) current = int(i);
  }
  if (min_->currentIndex() != current) min_->setCurrentIndex(current);
  verify_->setVisible(!busy && !d.verified);
}

}  // namespace ostrel::desktop
