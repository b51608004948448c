#pragma once
// What the system says about the permissions the program needs. Linux has no
// per-application grants or prompts, so the backend answers from what is
// present: an audio source, the speech model, and the desktop's accessibility
// and synthetic-input support.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sayloom {

class PermissionProbes {
 public:
  // The system's authorization values; callers map them to their own states.
  enum class Authorization { notDetermined, restricted, denied, authorized };

  virtual ~PermissionProbes() = default;
  virtual Authorization microphone() = 0;
  virtual Authorization speechRecognition() = 0;
  virtual bool accessibilityTrusted() = 0;
  // Ask for access; the answer may arrive on any thread.
  virtual void requestMicrophone(std::function<void(bool granted)> completion) = 0;
  virtual void requestSpeechRecognition(std::function<void(Authorization)> completion) = 0;
  // Show the settings page at `address` to the user.
  virtual void openSettings(const std::string& address) = 0;
  // Whether openSettings can show the user a page where the permissions are
  // changed; without one, offering to open it would lead nowhere.
  virtual bool canOpenSettings() { return false; }

  // Posted (NotificationCenter::shared()) when an answer read in the
  // background differs from the one shown before.
  static constexpr const char* changedNotification = "Sayloom.PermissionsChanged";

  // The process-wide probes (the Linux backend unless a test installed a fake).
  static std::shared_ptr<PermissionProbes> shared();
  static void install(std::shared_ptr<PermissionProbes> probes);
};

// Linux backend:
// - microphone: connects to the PulseAudio server (PULSE_SERVER or the
//   default) and lists its sources, within 2 s. At least one source →
//   authorized; no server reachable or no source → denied; a server that
//   does not answer in time or fails the listing → notDetermined.
// - speech recognition: the pocketsphinx en-us model files are installed →
//   authorized, otherwise denied.
// - accessibility: the session bus reports AT-SPI as enabled (org.a11y.Status
//   IsEnabled, without starting the accessibility bus) and the X display in
//   $DISPLAY has the XTest extension.
// - requests: no prompt exists; the answer is the probe's, delivered from a
//   worker thread. Opening settings only logs the address: the desktop has
//   no such page, so canOpenSettings() is false.
// The microphone and accessibility probes ask other processes. On the main
// thread they answer the last answer read (notDetermined and false before
// the first) and start a fresh read on a thread of their own, which posts
// `changedNotification` when it differs; elsewhere they read and wait,
// except that a microphone last read as authorized is answered at once.
class LinuxPermissionProbes : public PermissionProbes {
 public:
  static constexpr const char* kSpeechModelDir = "/usr/share/pocketsphinx/model/en-us";

  Authorization microphone() override;
  Authorization speechRecognition() override;
  bool accessibilityTrusted() override;
  void requestMicrophone(std::function<void(bool granted)> completion) override;
  void requestSpeechRecognition(std::function<void(Authorization)> completion) override;
  void openSettings(const std::string& address) override;
};

}  // namespace sayloom
