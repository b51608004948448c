#include "ui/ConfirmDestructive.h"

#include <QMessageBox>
#include <QPushButton>

namespace sayloom {

bool confirmDestructive(const std::string& title, const std::string& message, const std::string& confirmTitle,
                        QWidget* parent) {
  QMessageBox box(parent);
  box.setIcon(QMessageBox::Warning);
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(title));
  box.setInformativeText(QString::fromStdString(message));
  QPushButton* confirm = box.addButton(QString::fromStdString(confirmTitle), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // Drawn as a destructive action.
  QPalette palette = confirm->palette();
  palette.setColor(QPalette::ButtonText, QColor(0xd7, 0x26, 0x1e));
  confirm->setPalette(palette);
  box.setDefaultButton(confirm);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == confirm;
}

}  // namespace sayloom
