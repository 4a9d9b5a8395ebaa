#include <QMessageBox>
#include <QPushButton>

#include "desktop/ui/app.h"
#include "desktop/ui/qtext.h"
#include "desktop/ui/view.h"

namespace ostrel::desktop {

void ask(App& app, const question& q, std::function<void(int)> done) {
  if (app.askQuestion) {
    app.askQuestion(q, std::move(done));
    return;
  }
  if (!app.win) {
    done(-1);
    return;
  }
  auto* box = new QMessageBox(q.icon == "warning" ? QMessageBox::Warning : QMessageBox::Question, qs(q.title),
                              qs(q.message), QMessageBox::NoButton, app.win.get());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setInformativeText(qs(q.detail));
  std::vector<QAbstractButton*> buttons;
  for (size_t i = 0; i < q.buttons.size(); ++i) {
    const auto role = int(i) == q.cancelButton ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
    QPushButton* b = box->addButton(qs(q.buttons[i]), role);
    buttons.push_back(b);
    if (int(i) == q.defaultButton) box->setDefaultButton(b);
    if (int(i) == q.cancelButton) box->setEscapeButton(b);
  }
  QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done, cancel = q.cancelButton](int) {
    QAbstractButton* chosen = box->clickedButton();
    for (size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i] == chosen) {
        done(int(i));
        return;
      }
    }
    done(cancel);
  });
  box->open();
}

}  // namespace ostrel::desktop
