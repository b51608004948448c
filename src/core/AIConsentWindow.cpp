/*
 * Keeps the window's state in a shared State, so callbacks queued on the main queue hold only a
 * weak pointer and do nothing once the window is gone. The prompter's subscription drives
 * currentChanged. It shows the presenter while a question is pending and, after the last answer,
 * closes it and reactivates the remembered application. startAfterRefocus waits for that
 * activation, or for the fallback timer, before starting the dictation.
 */
#include "core/AIConsentWindow.h"

#include <cstdint>
#include <utility>

#include "core/AIConsentHooks.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"

namespace sayloom {

struct AIConsentWindow::State {
  explicit State(AIConsentPrompter& p) : prompter(p) {}

  AIConsentPrompter& prompter;
  std::shared_ptr<Presenter> presenter;
  bool shown = false;  // the window is on screen
  std::optional<Observable<AIConsentPrompter::Current>::Subscription> watching;
  std::optional<RunningApplication> returnTo;
  NotificationCenter::Observer focusObserver;
  // Each pending start gets a new id from lastStart; a trigger removes the observer only while
  // focusObserverStart still carries its own id.
  std::uint64_t focusObserverStart = 0;  // which pending start owns focusObserver
  std::uint64_t lastStart = 0;
};

AIConsentWindow& AIConsentWindow::shared() {
  static AIConsentWindow window;
  return window;
}

AIConsentWindow::AIConsentWindow(AIConsentPrompter& prompter) : state_(std::make_shared<State>(prompter)) {}

AIConsentWindow::~AIConsentWindow() {
  state_->watching.reset();
  state_->focusObserver.remove();
}

void AIConsentWindow::setPresenter(std::shared_ptr<Presenter> presenter) { state_->presenter = std::move(presenter); }

void AIConsentWindow::startWatching() {
  std::weak_ptr<State> weak = state_;
  State* state = state_.get();
  state->watching = state->prompter.subscribeCurrent([this, weak](const AIConsentPrompter::Current& current) {
    // The subscription dies with the window, so `this` is alive while it delivers.
    if (weak.lock()) currentChanged(current);
  });
}

void AIConsentWindow::rememberFrontApplication() {
  auto front = Workspace::shared()->frontmostApplication();
  // This application itself is not remembered, because reactivating it would not give the focus
  // back to anything.
  if (front && front->processIdentifier == Workspace::currentProcessIdentifier()) front.reset();
  state_->returnTo = std::move(front);
}

void AIConsentWindow::clearReturnTo() { state_->returnTo.reset(); }

void AIConsentWindow::startAfterRefocus(HotkeyMode mode) {
  auto workspace = Workspace::shared();
  auto target = state_->returnTo;
  if (!target || workspace->isActive(*target)) {
    AIConsentHooks::recordingSessionStart(mode);
    return;
  }
  std::uint64_t id = ++state_->lastStart;
  // The observer and the timer share `used`, so whichever fires first starts the dictation and the
  // other does nothing.
  auto used = std::make_shared<bool>(false);
  std::weak_ptr<State> weak = state_;
  auto trigger = [used, weak, id, mode] {
    if (*used) return;
    *used = true;
    // Only this start's observer: a later pending start keeps its own.
    if (auto state = weak.lock(); state && state->focusObserverStart == id) state->focusObserver.remove();
    AIConsentHooks::recordingSessionStart(mode);
  };
  pid_t pid = target->processIdentifier;
  state_->focusObserver = workspace->notificationCenter().addObserver(
      Workspace::didActivateApplicationNotification, &MainQueue::shared(),
      [trigger, pid](const NotificationCenter::Notification& note) {
        auto activated = Workspace::applicationFrom(note.userInfo);
        if (activated && activated->processIdentifier == pid) trigger();
      });
  state_->focusObserverStart = id;
  // The fallback calls the same trigger; after an activation it finds `used` set and returns at
  // once.
  MainQueue::shared().asyncAfter(Duration(refocusFallbackSeconds), trigger);
}

void AIConsentWindow::currentChanged(const AIConsentPrompter::Current& current) {
  if (current) {
    show();
    return;
  }
  // With no window on screen there is nothing to close, and the remembered application is kept.
  if (!state_->shown) return;
  if (state_->presenter) state_->presenter->close();
  state_->shown = false;
  // exchange clears returnTo, so the remembered application is reactivated only once.
  if (auto target = std::exchange(state_->returnTo, std::nullopt)) Workspace::shared()->activate(*target);
}

void AIConsentWindow::show() {
  // A further question while the window is up only brings the existing window to the front.
  if (state_->shown) {
    if (state_->presenter) state_->presenter->bringToFront();
    return;
  }
  if (state_->presenter) state_->presenter->open();
  state_->shown = true;
}

bool AIConsentWindow::isShown() const { return state_->shown; }

std::optional<RunningApplication> AIConsentWindow::returnTo() const { return state_->returnTo; }

}  // namespace sayloom
