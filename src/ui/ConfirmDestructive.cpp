#include "ui/ConfirmDestructive.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <memory>

#include "ui/ReadablePalette.h"

namespace sayloom {
namespace {

// Room for a short sentence on one line, as desktop alerts give it.
constexpr int kTextWidth = 360;

}  // namespace

QMessageBox* makeDestructiveAlert(const std::string& title, const std::string& message,
                                  const std::string& confirmTitle, QWidget* parent) {
  auto* box = new QMessageBox(parent);
  useReadablePalette(box);
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(title));
  box->setInformativeText(QString::fromStdString(message));
  QPushButton* confirm = box->addButton(QString::fromStdString(confirmTitle), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // Drawn as a destructive action.
  QPalette palette = confirm->palette();
  palette.setColor(QPalette::ButtonText, destructiveRed(box->palette()));
  confirm->setPalette(palette);
  box->setDefaultButton(confirm);
  box->setEscapeButton(cancel);
  // The box sizes its text column from the text alone and wraps even a short
  // sentence; a spacer across the bottom row keeps the column wide enough.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    grid->addItem(new QSpacerItem(kTextWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                  1, grid->columnCount());
  }
  return box;
}

bool confirmDestructive(const std::string& title, const std::string& message, const std::string& confirmTitle,
                        QWidget* parent) {
  std::unique_ptr<QMessageBox> box(makeDestructiveAlert(title, message, confirmTitle, parent));
  box->exec();
  return box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole;
}

}  // namespace sayloom
