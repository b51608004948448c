#pragma once
// Owns the history window: built on the first show() (900 × 600, its title
// chosen then in the interface language), hidden when closed, and brought
// back as it was by every later show().
#include <QPointer>
#include <QWidget>

namespace sayloom {

class SessionsRootView;

class SessionsWindowController {
 public:
  static SessionsWindowController& shared();

  // On the UI thread.
  void show();
  // Null until the first show().
  QWidget* window() const { return window_.data(); }
  SessionsRootView* rootView() const { return root_.data(); }

 private:
  SessionsWindowController() = default;

  // The window lives until the process ends; Qt tears it down with the application.
  QPointer<QWidget> window_;
  QPointer<SessionsRootView> root_;
};

}  // namespace sayloom
