#pragma once
// A stand-in desktop notification daemon for tests: it owns
// "org.freedesktop.Notifications" on the session bus, answers the
// freedesktop notification interface and logs every Notify call. It serves
// from its own GLib main context on its own thread over a private bus
// connection, and gives up the name and stops in its destructor.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"

// Kept opaque so that tests need no GLib headers.
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GVariant GVariant;

namespace sayloom {

class NotificationDaemon {
 public:
  // The daemon cannot run here (no session bus, or another daemon has the
  // name); tests skip on it. Other failures are plain runtime_errors.
  struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  struct Call {
    std::uint32_t replacesId = 0;
    std::string summary;
    std::string body;
    std::uint32_t id = 0;  // what the daemon answered
  };

  // Connects to the bus in DBUS_SESSION_BUS_ADDRESS and takes the name.
  NotificationDaemon();
  ~NotificationDaemon();
  NotificationDaemon(const NotificationDaemon&) = delete;
  NotificationDaemon& operator=(const NotificationDaemon&) = delete;

  // libnotify keeps its link to the first daemon it reached for the whole
  // process, so a test program uses one daemon, started on first use and
  // kept until exit. nullptr with `whyNot` set when it cannot run here.
  static NotificationDaemon* shared(std::string& whyNot);

  // Every Notify call from this program, in arrival order.
  std::vector<Call> calls() const;
  // The notices on screen now by id: a replacement overwrites, a close removes.
  std::map<std::uint32_t, Call> showing() const;
  // False when fewer than `count` Notify calls arrived within `timeout`.
  bool waitForCalls(std::size_t count, Duration timeout = Duration(10.0)) const;

 private:
  static void handleMethod(GDBusConnection* connection, const char* sender, const char* objectPath,
                           const char* interfaceName, const char* methodName, GVariant* parameters,
                           GDBusMethodInvocation* invocation, void* self);
  void serve(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation, bool record);
  bool isOwnProcess(const char* sender);  // only on the daemon's thread
  void shutDown();

  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;
  bool ownsName_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  std::map<std::string, bool> senderIsOwn_;  // daemon's thread only
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Call> calls_;
  std::map<std::uint32_t, Call> showing_;
  std::uint32_t lastId_ = 0;
};

}  // namespace sayloom
