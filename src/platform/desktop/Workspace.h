#pragma once
// The desktop's workspace: which application is in front, bringing one to the
// front, and a notification when another application becomes active. The X11
// backend reads the window manager's _NET_ACTIVE_WINDOW and _NET_WM_PID; tests
// install a FakeWorkspace.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/dispatch/NotificationCenter.h"

namespace sayloom {

// An application with a window on screen, known by its process.
struct RunningApplication {
  pid_t processIdentifier = 0;
  std::string bundleIdentifier;  // WM_CLASS class (mapped, see WindowClasses.h), or ""
  std::string localizedName;     // WM_CLASS instance, or "" when the window has none
  std::uint64_t window = 0;      // the window it was seen by (0 when unknown)

  bool operator==(const RunningApplication&) const = default;
};

class Workspace {
 public:
  // Posted on notificationCenter() when an application other than the one in
  // front before becomes active; userInfo holds it (see applicationFrom).
  static constexpr const char* didActivateApplicationNotification = "Workspace.didActivateApplication";

  virtual ~Workspace() = default;

  // The application in front now; nullopt when none is known.
  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  // Asks for `application` to come to the front; false when it has no window
  // left or the request could not be made. The activation itself is reported
  // by the notification.
  virtual bool activate(const RunningApplication& application) = 0;
  // Where the activation notifications are posted (from any thread).
  virtual NotificationCenter& notificationCenter() = 0;

  // Whether `application` is the one in front now (by process).
  bool isActive(const RunningApplication& application);

  // The process-wide workspace: the X11 backend unless a test installed a
  // fake; install(nullptr) brings a fresh backend on the next use.
  static std::shared_ptr<Workspace> shared();
  static void install(std::shared_ptr<Workspace> workspace);

  // This process, for telling our own windows from others.
  static pid_t currentProcessIdentifier();

  // The userInfo of an activation notification and back; nullopt when it
  // names no process.
  static nlohmann::json userInfo(const RunningApplication& application);
  static std::optional<RunningApplication> applicationFrom(const nlohmann::json& userInfo);
};

}  // namespace sayloom
