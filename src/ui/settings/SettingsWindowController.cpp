/*
 * Keeps one settings window per process behind a singleton that is never deleted. show() builds
 * the window and its root view once; later calls only retitle it and bring it forward. Both are
 * held through QPointer, so once the window is destroyed (resetForTesting included) the pointers
 * turn null and the next show() builds afresh.
 */
#include "ui/settings/SettingsWindowController.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "core/AppSettings.h"
#include "core/TextPicker.h"
#include "platform/store/Defaults.h"
#include "settings/SettingsNavigation.h"
#include "ui/ReadablePalette.h"
#include "ui/settings/SettingsRootView.h"

namespace sayloom {
namespace {

QString windowTitle() { return QString::fromStdString(L("Sayloom Settings", "Sayloom设置")); }

void bringForward(QWidget* window) {
  window->show();
  // Clears only the minimized bit, so a maximized or full-screen window keeps that state while
  // becoming active.
  window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window->raise();
  window->activateWindow();
}

}  // namespace

SettingsWindowController& SettingsWindowController::shared() {
  static SettingsWindowController* controller = new SettingsWindowController;
  return *controller;
}

void SettingsWindowController::show(std::optional<SettingsPage> page) {
  // First, so that the window, old or new, opens on the page.
  if (page) SettingsNavigation::shared().page.set(*page);
  if (window_) {
    window_->setWindowTitle(windowTitle());
    bringForward(window_);
    return;
  }
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setObjectName(QStringLiteral("settingsWindow"));
  window->setAttribute(Qt::WA_DeleteOnClose, false);  // closing only hides
  window->setWindowTitle(windowTitle());
  useReadablePalette(window);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* root = new SettingsRootView(AppSettings::shared(), Defaults::standard(), window);
  layout->addWidget(root);
  window->setMinimumSize(760, 520);
  window->resize(920, 640);
  if (QScreen* screen = QApplication::primaryScreen()) {
    QRect frame(QPoint(), window->size());
    // Centres the window on the primary screen's usable area: a 920 × 640 frame on an area centred
    // at (960, 540) lands with its top-left at (500, 220).
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  window_ = window;
  root_ = root;
  bringForward(window);
}

void SettingsWindowController::resetForTesting() {
  // Deleting the window also deletes the root view, which is its child.
  delete window_.data();
  window_ = nullptr;
  root_ = nullptr;
}

}  // namespace sayloom
