#pragma once
// Owns the settings window: made on the first show() (920 × 640, centred, no
// smaller than 760 × 520), hidden when closed, and brought back with its size
// and place by every later show(). show(page) turns to that page first, so
// the window opens on it; show() keeps the page shown last. The title is
// chosen in the interface language at each show() and only then.
#include <QPointer>
#include <QWidget>

#include <optional>

#include "settings/SettingsPage.h"

namespace sayloom {

class SettingsRootView;

class SettingsWindowController {
 public:
  static SettingsWindowController& shared();

  // On the UI thread.
  void show(std::optional<SettingsPage> page = std::nullopt);
  // Null until the first show().
  QWidget* window() const { return window_.data(); }
  SettingsRootView* rootView() const { return root_.data(); }

  // Destroys the window so that the next show() makes a new one (tests, benchmarks).
  void resetForTesting();

 private:
  SettingsWindowController() = default;

  QPointer<QWidget> window_;
  QPointer<SettingsRootView> root_;
};

}  // namespace sayloom
