/*
 * Shows an Alert as a modal QMessageBox and turns the result into an AlertAnswer. The answer holds
 * the index of the clicked button, or one past the last button when the box was closed without
 * one, and whether the suppression box was ticked.
 */
#include "app/MessageBoxAlertPresenter.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace sayloom {

AlertAnswer MessageBoxAlertPresenter::run(const Alert& alert) {
  QMessageBox box;
  box.setIcon(alert.style == Alert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
  box.setWindowTitle("Sayloom");
  box.setText(QString::fromStdString(alert.message));
  box.setInformativeText(QString::fromStdString(alert.informativeText));
  std::vector<QAbstractButton*> buttons;
  // An alert without buttons gets a single OK, so its answer is 0 for OK and 1 when the box is
  // closed.
  std::vector<std::string> titles = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
  for (size_t i = 0; i < titles.size(); ++i) {
    // Only the first button accepts, and it is also the default, so Return chooses it. Every later
    // button rejects.
    auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
    QPushButton* button = box.addButton(QString::fromStdString(titles[i]), role);
    if (i == 0) box.setDefaultButton(button);
    buttons.push_back(button);
  }
  QCheckBox* check = nullptr;
  if (alert.suppressionText) {
    // setCheckBox hands the check box to the message box, which owns it from then on.
    check = new QCheckBox(QString::fromStdString(*alert.suppressionText));
    box.setCheckBox(check);
  }
  box.exec();
  AlertAnswer answer;
  // Unless a button is matched below, the answer keeps this count.
  answer.button = static_cast<int>(titles.size());  // closed without a button
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) answer.button = static_cast<int>(i);
  }
  answer.suppressed = check != nullptr && check->isChecked();
  return answer;
}

}  // namespace sayloom
