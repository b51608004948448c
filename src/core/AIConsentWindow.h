#pragma once
// The consent window's behaviour: it follows the prompter (shown while a
// question is pending, hidden after the last answer), gives the focus back to
// the application that was in front, and for a dictation starts the recording
// only once that application is active again (or 1.0 s after the last answer,
// whichever comes first). The platform window itself is drawn by a Presenter
// that the user interface installs.
//
// Main thread only: the prompter's changes, the activation observer and the
// fallback all arrive on the main queue.
#include <memory>
#include <optional>

#include "core/AIConsentPrompter.h"
#include "core/HotkeyMode.h"
#include "platform/desktop/Workspace.h"

namespace sayloom {

class AIConsentWindow {
 public:
  // The platform window showing the consent sheet of the shared prompter.
  class Presenter {
   public:
    virtual ~Presenter() = default;
    // Makes the window, centres it, brings it to the front and activates this
    // application.
    virtual void open() = 0;
    // The window exists: make it key, bring it to the front, activate this application.
    virtual void bringToFront() = 0;
    // Orders the window out and lets it go.
    virtual void close() = 0;
  };

  // How long a dictation waits for the remembered application to come back.
  static constexpr double refocusFallbackSeconds = 1.0;

  static AIConsentWindow& shared();

  explicit AIConsentWindow(AIConsentPrompter& prompter = AIConsentPrompter::shared());
  ~AIConsentWindow();
  AIConsentWindow(const AIConsentWindow&) = delete;
  AIConsentWindow& operator=(const AIConsentWindow&) = delete;

  void setPresenter(std::shared_ptr<Presenter> presenter);

  // Subscribes to the prompter's current question (once, at start-up).
  void startWatching();
  // Remembers the application in front, unless it is this one.
  void rememberFrontApplication();
  // Forgets it (the dictation toggle does so when nothing had to be asked).
  void clearReturnTo();
  // Starts the dictation in `mode` through the dictation-start hook: at once
  // when nothing is remembered or it is already active, else when it becomes
  // active again or after the fallback, whichever comes first.
  void startAfterRefocus(HotkeyMode mode);

  // The reaction to a change of the prompter's current question.
  void currentChanged(const AIConsentPrompter::Current& current);
  void show();

  bool isShown() const;
  std::optional<RunningApplication> returnTo() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sayloom
