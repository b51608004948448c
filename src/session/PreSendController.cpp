/*
 * Sends Return automatically to the app and window that received a paste, after a delay. schedule
 * records the key, the bundle ID and the front window, then arms a one-shot main-queue timer. When
 * the timer fires, the app and window are checked, firingOwnEnterFlag_ is raised for
 * ownEnterWindow seconds so the key monitor can recognise the synthetic Return, the session is
 * told of the Return, and the key down and up are posted. While a send is pending, a real Return
 * ends it just as a sent one would, and any other key cancels it. The alive_ token stops timer and
 * delayed callbacks after destruction.
 */
#include "session/PreSendController.h"

#include <utility>

#include "platform/desktop/KeySynth.h"
#include "platform/desktop/Workspace.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/text/EnumStrings.h"
#include "session/RecordingSession.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("PreSend");
  return logger;
}

struct Front {
  std::optional<std::string> bundleID;
  std::uint64_t window = 0;
};

Front front() {
  auto app = Workspace::shared()->frontmostApplication();
  if (!app) return {};
  Front f;
  if (!app->bundleIdentifier.empty()) f.bundleID = app->bundleIdentifier;
  f.window = app->window;
  return f;
}

}  // namespace

PreSendController& PreSendController::shared() { return RecordingSession::shared().preSendController(); }

PreSendController::PreSendController(Session session) : session_(std::move(session)) {}

PreSendController::~PreSendController() { timer_.cancel(); }

void PreSendController::schedule(SendKeyType key, const std::optional<std::string>& bundleID, double delay) {
  // A new schedule replaces a pending one, because cancel stops the earlier timer first.
  cancel();
  pendingSendKey_ = key;
  pendingBundleID_ = bundleID;
  pendingWindow_ = front().window;
  log().info("schedule: delay={}s, key={}", delay, pub(std::string(toString(key))));
  std::weak_ptr<Alive> weak = alive_;
  timer_ = Timer::oneShot(MainQueue::shared(), Duration(delay), [this, weak] {
    if (weak.lock()) fire();
  });
  // isPending reads this flag from the key monitor, so it is atomic.
  pendingFlag_ = true;
}

void PreSendController::cancel() {
  if (!pendingFlag_.load()) return;
  log().info("cancel");
  reset();
}

void PreSendController::reset() {
  timer_.cancel();
  pendingFlag_ = false;
}

void PreSendController::fire() {
  Front now = front();
  // A Return into another chat is a message sent to the wrong person: the
  // window that got the paste must still be the active one.
  bool sameWindow = pendingWindow_ == 0 || now.window == pendingWindow_;
  if (now.bundleID != pendingBundleID_ || !sameWindow) {
    log().info("auto-send skipped: another app is in front");
    cancel();
    return;
  }
  // The flag is raised before the key is posted, so the monitor already sees it when the synthetic
  // Return arrives.
  firingOwnEnterFlag_ = true;
  // reset clears the pending state first, so observeKeyDown ignores the Return being posted.
  reset();
  if (session_.returnKeyPressed) session_.returnKeyPressed();
  std::uint64_t flags = pendingSendKey_ == SendKeyType::cmdEnter ? KeySynth::commandFlag : 0;
  auto synth = KeySynth::shared();
  bool posted = synth->post(KeySynth::keyReturn, true, flags);
  // The key-up is posted even when the key-down failed, so no Return is left held down.
  posted = synth->post(KeySynth::keyReturn, false, flags) && posted;
  if (!posted) log().error("auto-send: the Return key could not be posted");
  if (session_.endAfterPasteWatch) session_.endAfterPasteWatch();
  std::weak_ptr<Alive> weak = alive_;
  MainQueue::shared().asyncAfter(Duration(ownEnterWindow), [this, weak] {
    if (weak.lock()) firingOwnEnterFlag_ = false;
  });
}

// The flags argument is not used. Only key-downs while a send is pending count.
void PreSendController::observeKeyDown(std::uint64_t keyCode, std::uint64_t) {
  if (!pendingFlag_.load()) return;
  if (keyCode == KeySynth::keyReturn) {
    log().info("manual Enter observed");
    reset();
    if (session_.returnKeyPressed) session_.returnKeyPressed();
    if (session_.endAfterPasteWatch) session_.endAfterPasteWatch();
    return;
  }
  cancel();
}

}  // namespace sayloom
