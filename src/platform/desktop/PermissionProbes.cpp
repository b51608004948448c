/*
 * Answers the permission questions from what the system has: audio sources from the audio listing,
 * the speech model's files on disk, and accessibility as AT-SPI enabled on the session bus plus
 * XTest on the display. The microphone and accessibility answers are cached in one LastAnswers
 * object under a mutex. On the main thread callers get the cached value while a serial queue reads
 * fresh answers and posts changedNotification if either differs. Elsewhere the probes run
 * synchronously and store their result. Requests run the probe on a detached thread and call the
 * completion there.
 */
#include "platform/desktop/PermissionProbes.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gio/gio.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/audio/AudioSources.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {
namespace {

using Authorization = PermissionProbes::Authorization;

const Logger& log() {
  static const Logger logger("Permissions");
  return logger;
}

SharedInstance<PermissionProbes, LinuxPermissionProbes>& sharedProbes() {
  static SharedInstance<PermissionProbes, LinuxPermissionProbes> instance;
  return instance;
}

// A server that refuses means no microphone, one that stays silent leaves it open.
Authorization probeAudioSources() {
  // The listing waits at most 2000 ms, so a caller off the main thread can block that long.
  switch (listAudioSources(std::chrono::milliseconds(2000))) {
    case AudioSourceListing::some: return Authorization::authorized;
    case AudioSourceListing::none:
    case AudioSourceListing::unreachable: return Authorization::denied;
    case AudioSourceListing::noAnswer: return Authorization::notDetermined;
  }
  // Reached only if the listing returns a value outside the four handled cases.
  return Authorization::notDetermined;
}

bool atSpiEnabled() {
  GError* error = nullptr;
  // Without a session bus there is nothing to ask, so accessibility reads as off; any error is
  // freed.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error) g_error_free(error);
    return false;
  }
  // Ask only a running accessibility bus; starting one would not enable it.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  // Stays false when the call fails, times out after 2000 ms, or the property holds anything but a
  // boolean.
  bool enabled = false;
  if (reply != nullptr) {
    GVariant* boxed = nullptr;
    // The "v" format hands back its own reference to the inner value, released below whether or
    // not it was a boolean.
    g_variant_get(reply, "(v)", &boxed);
    if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) {
      enabled = g_variant_get_boolean(boxed);
    }
    if (boxed != nullptr) g_variant_unref(boxed);
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  // g_bus_get_sync returned a reference that this call owns.
  g_object_unref(bus);
  return enabled;
}

bool xTestPresent() {
  // Opens and closes a fresh connection on each call; with no display reachable, XTest counts as
  // absent.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  bool present = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
  XCloseDisplay(display);
  return present;
}

Authorization probeSpeechModel() {
  namespace fs = std::filesystem;
  fs::path dir(LinuxPermissionProbes::kSpeechModelDir);
  std::error_code ec;
  // All three model parts must be present; a filesystem error makes a check false, so an
  // unreadable directory reads as denied.
  bool installed = fs::is_directory(dir / "en-us", ec) && fs::is_regular_file(dir / "en-us.lm.bin", ec) &&
                   fs::is_regular_file(dir / "cmudict-en-us.dict", ec);
  return installed ? Authorization::authorized : Authorization::denied;
}

// The answers of the probes that ask other processes, as last read.
struct Answers {
  // The answers before the first read completes: notDetermined and untrusted.
  Authorization microphone = Authorization::notDetermined;
  bool accessibility = false;
  bool operator==(const Answers&) const = default;
};

class LastAnswers {
 public:
  static LastAnswers& shared() {
    // Queued reads capture this, so the object is never deleted.
    static auto* answers = new LastAnswers;  // outlives the reading thread
    return *answers;
  }

  Answers get() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  void setMicrophone(Authorization a) { update([a](Answers& answers) { answers.microphone = a; }); }
  void setAccessibility(bool trusted) { update([trusted](Answers& answers) { answers.accessibility = trusted; }); }

  // Starts a fresh read unless one is under way.
  void refresh() {
    {
      std::lock_guard lock(mutex_);
      if (reading_) return;
      reading_ = true;
    }
    queue_.async([this] {
      // Both probes run on the serial queue, outside the lock; accessibility needs both AT-SPI and
      // XTest.
      Answers fresh{probeAudioSources(), atSpiEnabled() && xTestPresent()};
      {
        std::lock_guard lock(mutex_);
        reading_ = false;
      }
      // Replaces both answers at once, so one notification covers a change in either.
      update([&fresh](Answers& answers) { answers = fresh; });
    });
  }

 private:
  // Applies the change under the lock and compares before and after; the notification is posted
  // after the lock is released, so an observer that calls get() from inside the post cannot block
  // on the non-recursive mutex.
  template <class F>
  void update(F&& change) {
    bool changed;
    {
      std::lock_guard lock(mutex_);
      Answers before = answers_;
      change(answers_);
      changed = !(before == answers_);
    }
    if (changed) NotificationCenter::shared().post(PermissionProbes::changedNotification);
  }

  std::mutex mutex_;
  Answers answers_;
  bool reading_ = false;
  SerialQueue queue_{"com.sayloom.permissions"};
};

bool onMainThread() { return MainQueue::isMainThread(); }

}  // namespace

std::shared_ptr<PermissionProbes> PermissionProbes::shared() { return sharedProbes().get(); }

void PermissionProbes::install(std::shared_ptr<PermissionProbes> probes) {
  sharedProbes().install(std::move(probes));
}

// On the main thread this returns the cached answer, notDetermined on the first call, and the
// refreshed value arrives through changedNotification.
Authorization LinuxPermissionProbes::microphone() {
  LastAnswers& last = LastAnswers::shared();
  if (onMainThread()) {
    last.refresh();
    return last.get().microphone;
  }
  // A recording asks as it starts: asking the server again would hold up its
  // first samples. A microphone the server had stays granted (one gone since
  // fails the capture's start instead); the main thread's reads keep the
  // answer current.
  if (last.get().microphone == Authorization::authorized) return Authorization::authorized;
  // Any other cached answer is checked again, waiting up to 2 s, and the result is stored for the
  // main thread's next read.
  Authorization answer = probeAudioSources();
  last.setMicrophone(answer);
  return answer;
}

Authorization LinuxPermissionProbes::speechRecognition() { return probeSpeechModel(); }

// Same split as microphone, but with no shortcut: off the main thread it always probes both AT-SPI
// and XTest.
bool LinuxPermissionProbes::accessibilityTrusted() {
  LastAnswers& last = LastAnswers::shared();
  if (onMainThread()) {
    last.refresh();
    return last.get().accessibility;
  }
  bool trusted = atSpiEnabled() && xTestPresent();
  last.setAccessibility(trusted);
  return trusted;
}

void LinuxPermissionProbes::requestMicrophone(std::function<void(bool)> completion) {
  // The probe may take a few seconds; keep it off the caller's thread.
  std::thread([completion = std::move(completion)] {
    Authorization answer = probeAudioSources();
    LastAnswers::shared().setMicrophone(answer);
    // Only authorized counts as granted; notDetermined after a silent server reports false.
    completion(answer == Authorization::authorized);
  }).detach();
}

void LinuxPermissionProbes::requestSpeechRecognition(std::function<void(Authorization)> completion) {
  // Runs on a detached thread only to match the asynchronous contract; the check itself is a few
  // filesystem lookups.
  std::thread([completion = std::move(completion)] { completion(probeSpeechModel()); }).detach();
}

void LinuxPermissionProbes::openSettings(const std::string& address) {
  // There is no settings page, so the request is only logged.
  log().notice("No settings page to open on this system: {}", pub(address));
}

}  // namespace sayloom
