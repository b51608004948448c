/*
 * Translates PermissionProbes' authorization values into the three-state Status. It wraps the two
 * permission requests so that their answers are posted to the main queue. It opens the privacy
 * page for a Pane only after its address parses with a scheme. Every call reads
 * PermissionProbes::shared() at the moment it runs; the manager keeps no state of its own.
 */
#include "core/PermissionsManager.h"

#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/text/Url.h"

namespace sayloom {
namespace {

using Authorization = PermissionProbes::Authorization;

// Restricted and denied both map to denied, so callers only ever see granted, denied or
// undetermined.
PermissionsManager::Status statusOf(Authorization authorization) {
  switch (authorization) {
    case Authorization::notDetermined: return PermissionsManager::Status::undetermined;
    case Authorization::restricted:
    case Authorization::denied: return PermissionsManager::Status::denied;
    case Authorization::authorized: return PermissionsManager::Status::granted;
  }
  // A value the system adds later is treated as not yet decided.
  return PermissionsManager::Status::undetermined;
}

}  // namespace

PermissionsManager::Status PermissionsManager::microphoneStatus() {
  return statusOf(PermissionProbes::shared()->microphone());
}

PermissionsManager::Status PermissionsManager::speechRecognitionStatus() {
  return statusOf(PermissionProbes::shared()->speechRecognition());
}

PermissionsManager::Status PermissionsManager::accessibilityStatus() {
  // The accessibility probe is a plain boolean with no undecided state, so false reads as denied.
  return PermissionProbes::shared()->accessibilityTrusted() ? Status::granted : Status::denied;
}

void PermissionsManager::requestMicrophone(std::function<void(bool)> completion) {
  PermissionProbes::shared()->requestMicrophone([completion = std::move(completion)](bool granted) {
    // The probe's answer may arrive on another thread; this hop makes the completion run on the
    // main queue, with granted copied into the task.
    MainQueue::shared().async([completion, granted] { completion(granted); });
  });
}

void PermissionsManager::requestSpeechRecognition(std::function<void(bool)> completion) {
  PermissionProbes::shared()->requestSpeechRecognition([completion = std::move(completion)](Authorization answer) {
    // Only authorized counts as a grant; restricted, denied and not-determined answers all give
    // false.
    bool granted = answer == Authorization::authorized;
    MainQueue::shared().async([completion, granted] { completion(granted); });
  });
}

std::string_view PermissionsManager::address(Pane pane) {
  switch (pane) {
    case Pane::microphone: return "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    case Pane::speechRecognition:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition";
    case Pane::accessibility: return "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  }
  return {};
}

void PermissionsManager::openSystemSettings(Pane pane) {
  auto target = address(pane);
  auto url = Url::parse(target);
  // An address that does not parse or has no scheme is never passed to the probe. This includes
  // the empty address an unknown pane gets.
  if (!url || url->scheme.empty()) return;
  PermissionProbes::shared()->openSettings(std::string(target));
}

bool PermissionsManager::canOpenSystemSettings() { return PermissionProbes::shared()->canOpenSettings(); }

}  // namespace sayloom
