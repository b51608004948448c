#include "core/PermissionsManager.h"

#include <string>

#include "platform/DispatchQueue.h"
#include "platform/PermissionProbes.h"

namespace sayloom {
namespace {

using Authorization = PermissionProbes::Authorization;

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

// An address like "scheme:rest" with a scheme of letters, digits, "+", "-", ".".
bool parsesAsAddress(std::string_view address) {
  auto colon = address.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = address[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' ||
                                                                             c == '-' || c == '.'));
    if (!ok) return false;
  }
  for (char c : address)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

PermissionsManager::Status PermissionsManager::microphoneStatus() {
  return statusOf(PermissionProbes::shared()->microphone());
}

PermissionsManager::Status PermissionsManager::speechRecognitionStatus() {
  return statusOf(PermissionProbes::shared()->speechRecognition());
}

PermissionsManager::Status PermissionsManager::accessibilityStatus() {
  return PermissionProbes::shared()->accessibilityTrusted() ? Status::granted : Status::denied;
}

void PermissionsManager::requestMicrophone(std::function<void(bool)> completion) {
  PermissionProbes::shared()->requestMicrophone([completion = std::move(completion)](bool granted) {
    MainQueue::shared().async([completion, granted] { completion(granted); });
  });
}

void PermissionsManager::requestSpeechRecognition(std::function<void(bool)> completion) {
  PermissionProbes::shared()->requestSpeechRecognition([completion = std::move(completion)](Authorization answer) {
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
  if (!parsesAsAddress(target)) return;
  PermissionProbes::shared()->openSettings(std::string(target));
}

}  // namespace sayloom
