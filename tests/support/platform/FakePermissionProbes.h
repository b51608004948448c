/*
 * Lets a test choose each permission answer through public fields: the current microphone, speech
 * and accessibility states, what a request yields and whether settings can open. Only the request
 * counts and opened addresses are private and locked.
 */
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/PermissionProbes.h"

namespace sayloom {

// In-memory probes for tests: answers are set directly; requests answer
// synchronously with the configured result and are counted.
class FakePermissionProbes : public PermissionProbes {
 public:
  // Both start undetermined, as before any prompt.
  Authorization microphoneAnswer = Authorization::notDetermined;
  Authorization speechAnswer = Authorization::notDetermined;
  bool accessibility = false;
  // Requests refuse by default: the microphone request reports false and speech reports denied,
  // and neither changes the current answers above.
  bool microphoneRequestGrants = false;
  Authorization speechRequestAnswer = Authorization::denied;
  bool settingsOpen = false;  // what canOpenSettings() answers

  Authorization microphone() override;
  Authorization speechRecognition() override;
  bool accessibilityTrusted() override;
  void requestMicrophone(std::function<void(bool granted)> completion) override;
  void requestSpeechRecognition(std::function<void(Authorization)> completion) override;
  void openSettings(const std::string& address) override;
  bool canOpenSettings() override { return settingsOpen; }

  int microphoneRequests() const;
  int speechRequests() const;
  std::vector<std::string> openedAddresses() const;

 private:
  mutable std::mutex mutex_;
  int microphoneRequests_ = 0;
  int speechRequests_ = 0;
  std::vector<std::string> opened_;
};

}  // namespace sayloom
