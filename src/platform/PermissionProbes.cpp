/*
 * Answers permission questions on Linux by probing the desktop directly, behind a replaceable
 * shared PermissionProbes holder. Microphone access is judged by listing the audio server's
 * sources through a private PulseAudio main loop, limited to two seconds. Speech recognition is
 * judged by a model folder and two files being present, and accessibility by an enabled AT-SPI bus
 * plus the XTest extension on the X display. The request calls run probes on detached threads, and
 * opening settings only logs. FakePermissionProbes returns configured answers, calls completions
 * at once, and counts requests and records addresses under a mutex.
 */
#include "platform/PermissionProbes.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gio/gio.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Log.h"
#include "platform/SharedInstance.h"

namespace sayloom {
namespace {

using Authorization = PermissionProbes::Authorization;

const Logger& log() {
  static const Logger logger("Permissions");
  return logger;
}

// Built on first use as a function-local static.
SharedInstance<PermissionProbes, LinuxPermissionProbes>& sharedProbes() {
  static SharedInstance<PermissionProbes, LinuxPermissionProbes> instance;
  return instance;
}

// One listing of the audio server's sources, bounded in time.
struct SourceProbe {
  // pending lasts until a callback or a failed connect settles the probe; the loop below runs only
  // while it is pending.
  enum class Outcome { pending, noServer, failed, listed };
  Outcome outcome = Outcome::pending;
  int sources = 0;
  pa_context* context = nullptr;

  static void onState(pa_context* c, void* userdata) {
    auto* self = static_cast<SourceProbe*>(userdata);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: {
        // The listing is asked for once the context is ready. Its result arrives through onSource,
        // so the operation reference is dropped at once.
        pa_operation* op = pa_context_get_source_info_list(c, &SourceProbe::onSource, self);
        if (op == nullptr) {
          self->outcome = Outcome::failed;
        } else {
          pa_operation_unref(op);
        }
        break;
      }
      case PA_CONTEXT_FAILED:
        // Only a pending probe is changed, so a failure after the list has finished keeps listed.
        if (self->outcome == Outcome::pending) self->outcome = Outcome::noServer;
        break;
      case PA_CONTEXT_TERMINATED:
        if (self->outcome == Outcome::pending) self->outcome = Outcome::failed;
        break;
      default:
        break;
    }
  }

  static void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<SourceProbe*>(userdata);
    // eol < 0 means the listing failed, eol > 0 marks its end, and each other call carries one
    // source.
    if (eol < 0) {
      self->outcome = Outcome::failed;
    } else if (eol > 0) {
      self->outcome = Outcome::listed;
    } else if (info != nullptr) {
      ++self->sources;
    }
  }
};

Authorization probeAudioSources() {
  pa_mainloop* loop = pa_mainloop_new();
  // Without a loop or context nothing can be judged, so the answer is notDetermined, not denied.
  if (loop == nullptr) return Authorization::notDetermined;
  SourceProbe probe;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Sayloom permission check");
  if (context == nullptr) {
    pa_mainloop_free(loop);
    return Authorization::notDetermined;
  }
  pa_context_set_state_callback(context, &SourceProbe::onState, &probe);
  // NOAUTOSPAWN means no server is started for the probe, so a refused connect counts as no
  // server.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    probe.outcome = SourceProbe::Outcome::noServer;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (probe.outcome == SourceProbe::Outcome::pending) {
    // The remaining time is the poll timeout in microseconds, so each wait ends by the deadline.
    // Running out of time or a loop error leaves a pending outcome, which maps to notDetermined.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
        pa_mainloop_dispatch(loop) < 0) {
      break;
    }
  }
  // The callback is cleared before disconnecting, so the termination does not write into probe as
  // it goes out of scope.
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);

  switch (probe.outcome) {
    case SourceProbe::Outcome::listed:
      // A finished listing with 3 sources is authorized; one with 0 sources is denied.
      return probe.sources > 0 ? Authorization::authorized : Authorization::denied;
    case SourceProbe::Outcome::noServer:
      return Authorization::denied;
    default:
      return Authorization::notDetermined;
  }
}

bool atSpiEnabled() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // No session bus counts as not enabled.
  if (bus == nullptr) {
    if (error) g_error_free(error);
    return false;
  }
  // Ask only a running accessibility bus; starting one would not enable it.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  bool enabled = false;
  if (reply != nullptr) {
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    // Only a boolean value counts; any other type leaves enabled false.
    if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) {
      enabled = g_variant_get_boolean(boxed);
    }
    if (boxed != nullptr) g_variant_unref(boxed);
    g_variant_unref(reply);
  }
  // The error can be set by the call even after the bus was obtained.
  if (error) g_error_free(error);
  g_object_unref(bus);
  return enabled;
}

bool xTestPresent() {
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
  // The three checks share one error code and stop at the first miss; any miss or error means
  // denied.
  bool installed = fs::is_directory(dir / "en-us", ec) && fs::is_regular_file(dir / "en-us.lm.bin", ec) &&
                   fs::is_regular_file(dir / "cmudict-en-us.dict", ec);
  return installed ? Authorization::authorized : Authorization::denied;
}

}  // namespace

std::shared_ptr<PermissionProbes> PermissionProbes::shared() { return sharedProbes().get(); }

void PermissionProbes::install(std::shared_ptr<PermissionProbes> probes) {
  sharedProbes().install(std::move(probes));
}

Authorization LinuxPermissionProbes::microphone() { return probeAudioSources(); }

Authorization LinuxPermissionProbes::speechRecognition() { return probeSpeechModel(); }

// Both must hold; the X check runs only when the accessibility bus reports enabled.
bool LinuxPermissionProbes::accessibilityTrusted() { return atSpiEnabled() && xTestPresent(); }

void LinuxPermissionProbes::requestMicrophone(std::function<void(bool)> completion) {
  // The probe may take up to 2 s; keep it off the caller's thread.
  std::thread([completion = std::move(completion)] {
    // Reports true only for authorized, so notDetermined also reports false; the completion runs
    // on the detached thread.
    completion(probeAudioSources() == Authorization::authorized);
  }).detach();
}

void LinuxPermissionProbes::requestSpeechRecognition(std::function<void(Authorization)> completion) {
  std::thread([completion = std::move(completion)] { completion(probeSpeechModel()); }).detach();
}

void LinuxPermissionProbes::openSettings(const std::string& address) {
  // Only logs the address; nothing is opened.
  log().notice("No settings page to open on this system: {}", pub(address));
}

Authorization FakePermissionProbes::microphone() { return microphoneAnswer; }
Authorization FakePermissionProbes::speechRecognition() { return speechAnswer; }
bool FakePermissionProbes::accessibilityTrusted() { return accessibility; }

void FakePermissionProbes::requestMicrophone(std::function<void(bool)> completion) {
  {
    std::lock_guard lock(mutex_);
    ++microphoneRequests_;
  }
  // The count is taken under the mutex, but the completion runs after it is released, on the
  // caller's thread.
  completion(microphoneRequestGrants);
}

void FakePermissionProbes::requestSpeechRecognition(std::function<void(Authorization)> completion) {
  {
    std::lock_guard lock(mutex_);
    ++speechRequests_;
  }
  completion(speechRequestAnswer);
}

void FakePermissionProbes::openSettings(const std::string& address) {
  std::lock_guard lock(mutex_);
  opened_.push_back(address);
}

int FakePermissionProbes::microphoneRequests() const {
  std::lock_guard lock(mutex_);
  return microphoneRequests_;
}

int FakePermissionProbes::speechRequests() const {
  std::lock_guard lock(mutex_);
  return speechRequests_;
}

std::vector<std::string> FakePermissionProbes::openedAddresses() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace sayloom
