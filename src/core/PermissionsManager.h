#pragma once
// The three permissions the program needs (microphone, speech recognition,
// accessibility): their states, the two requests the program can make, and
// opening the matching privacy page. Reads go to the installed
// PermissionProbes; request completions always arrive on the main queue.
#include <functional>
#include <string_view>

namespace sayloom {

class PermissionsManager {
 public:
  enum class Status { granted, denied, undetermined };
  enum class Pane { microphone, speechRecognition, accessibility };

  PermissionsManager() = delete;

  static Status microphoneStatus();
  static Status speechRecognitionStatus();
  // granted or denied, never undetermined.
  static Status accessibilityStatus();

  static void requestMicrophone(std::function<void(bool granted)> completion);
  // The completion gets true exactly when the answer is authorized.
  static void requestSpeechRecognition(std::function<void(bool granted)> completion);

  static std::string_view address(Pane pane);
  static void openSystemSettings(Pane pane);
  // Whether the system has a page that openSystemSettings can show.
  static bool canOpenSystemSettings();
};

}  // namespace sayloom
