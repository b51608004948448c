/*
 * Creates the history window lazily on the first show() and reuses it afterwards. The window is a
 * parentless top-level QWidget holding one SessionsRootView, whose delete confirmation goes to
 * confirmDestructive with the window as its parent. The QPointer members let the accessors return
 * null if the widgets are ever destroyed.
 */
#include "ui/history/SessionsWindowController.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "history/SessionsRootModel.h"
#include "ui/ConfirmDestructive.h"
#include "ui/history/SessionsRootView.h"

namespace sayloom {

SessionsWindowController& SessionsWindowController::shared() {
  // The controller is allocated once and never deleted, so it is not subject to static destruction
  // order at exit.
  static SessionsWindowController* controller = new SessionsWindowController;
  return *controller;
}

void SessionsWindowController::show() {
  // Later calls only show, raise and activate the existing window.
  if (window_) {
    window_->show();
    window_->raise();
    window_->activateWindow();
    return;
  }
  auto* window = new QWidget(nullptr, Qt::Window);
  // With WA_DeleteOnClose off, closing keeps the widgets and their state for the next show().
  window->setAttribute(Qt::WA_DeleteOnClose, false);  // closing only hides
  window->setWindowTitle(QString::fromStdString(SessionsRootModel::windowTitle()));
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* root = new SessionsRootView(
      [window](const std::string& title, const std::string& message, const std::string& confirmTitle) {
        return confirmDestructive(title, message, confirmTitle, window);
      },
      window);
  layout->addWidget(root);
  window->resize(900, 600);
  // Centres the window on the primary screen's available area; this step is skipped when there is
  // no primary screen.
  if (QScreen* screen = QApplication::primaryScreen()) {
    QRect frame(QPoint(), window->size());
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  window_ = window;
  root_ = root;
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace sayloom
