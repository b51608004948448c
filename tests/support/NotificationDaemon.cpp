/*
 * Acts as the session bus's notification service for tests. It opens a private bus connection
 * attached to its own GMainContext, registers the interface object, and then claims the well-known
 * name, retrying for a while. A background thread iterates the context, so method calls arrive
 * through handleMethod and serve on that thread. Only calls from this process are recorded in
 * calls_ and showing_, under mutex_, and arrived_ wakes waitForCalls. shutDown undoes the steps in
 * reverse: it releases the name, unregisters the object, stops the thread, then drains the context
 * around closing the connection.
 */
#include "support/NotificationDaemon.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace sayloom {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr guint32 kDoNotQueue = 4;    // RequestName flag
constexpr guint32 kPrimaryOwner = 1;  // RequestName answer

// Introspection data for the four methods serve handles; only the first interface is registered.
constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg name="capabilities" type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg name="id" type="u" direction="in"/>
    </method>
  </interface>
</node>)";

// Takes ownership of `error` and frees it after copying its message. It throws runtime_error, not
// Unavailable, so shared() passes it on to the caller.
[[noreturn]] void fail(const std::string& what, GError* error) {
  std::string message = "notification daemon: " + what;
  if (error != nullptr) {
    message += ": ";
    message += error->message;
    g_error_free(error);
  }
  throw std::runtime_error(message);
}

// Runs everything of the context that is ready, from the calling thread.
void drain(GMainContext* context) {
  g_main_context_push_thread_default(context);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
}

}  // namespace

NotificationDaemon::NotificationDaemon() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    throw Unavailable("no session bus: DBUS_SESSION_BUS_ADDRESS is unset (run under scripts/with-test-services)");
  }
  // Callbacks for the connection are dispatched in this context, because it is the thread default
  // when the connection is made.
  context_ = g_main_context_new();
  try {
    // A private connection, so the daemon never shares one with the client
    // under test, and its callbacks run in the daemon's own context.
    g_main_context_push_thread_default(context_);
    // Pops the thread default on every exit from the try block, including a throw.
    struct PopContext {
      GMainContext* context;
      ~PopContext() { g_main_context_pop_thread_default(context); }
    } pop{context_};

    GError* error = nullptr;
    // The two flags make it authenticate as a client and register with the bus, so it has a unique
    // name and can own the well-known one.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) fail("cannot connect to the session bus", error);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, &error);
    if (node == nullptr) fail("bad interface description", error);
    // Static, because the registration keeps using the vtable for as long as the object stays
    // registered. Only method calls are handled; there are no property callbacks.
    static const GDBusInterfaceVTable vtable = {&NotificationDaemon::handleMethod, nullptr, nullptr, {}};
    // `this` is the user data that handleMethod gets back as `self`.
    registration_ = g_dbus_connection_register_object(connection_, kPath, node->interfaces[0], &vtable, this,
                                                      nullptr, &error);
    g_dbus_node_info_unref(node);  // the registration keeps the interface
    if (registration_ == 0) fail("cannot register " + std::string(kPath), error);

    // Test programs run in parallel on one bus: another one's daemon holds
    // the name only for its short run, so wait for it (bounded) before giving up.
    guint32 result = 0;
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      // With the do-not-queue flag, a refused request is answered at once instead of joining the
      // queue for the name, so the loop retries every 20 ms until the 30 s deadline.
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", kName, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
          &error);
      if (reply == nullptr) fail("cannot request " + std::string(kName), error);
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
      if (result == kPrimaryOwner || std::chrono::steady_clock::now() > giveUpAt) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Reached only when the deadline passed without getting primary ownership.
    if (result != kPrimaryOwner) {
      throw Unavailable("another notification daemon owns " + std::string(kName) + " on this session bus");
    }
    // Set only here, so shutDown releases the name only when this daemon actually owned it.
    ownsName_ = true;
  } catch (...) {
    // The thread has not been started yet, so shutDown only releases what the constructor had set
    // up so far.
    shutDown();
    throw;
  }

  // Blocking iteration waits for bus traffic or the wakeup that shutDown sends after setting
  // stopping_.
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    while (!stopping_) g_main_context_iteration(context_, TRUE);
    g_main_context_pop_thread_default(context_);
  });
}

NotificationDaemon::~NotificationDaemon() { shutDown(); }

void NotificationDaemon::shutDown() {
  // Released first, so another test program waiting for the name can take it while this one
  // finishes shutting down.
  if (connection_ != nullptr && ownsName_) {
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", kName),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    ownsName_ = false;
  }
  // Calls that arrive from now on are refused by GDBus itself.
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  registration_ = 0;
  // The wakeup makes the blocking g_main_context_iteration return, so the loop sees stopping_ and
  // exits.
  if (thread_.joinable()) {
    stopping_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
  }
  // A second shutDown finds every member already reset and returns here.
  if (context_ == nullptr) return;
  // With the thread gone, whatever is still queued runs here, on the calling thread.
  drain(context_);
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    // The "closed" notice is queued in our context and holds the connection.
    drain(context_);
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  drain(context_);
  g_main_context_unref(context_);
  context_ = nullptr;
}

// The daemon is created on the first call and kept for the rest of the program. An Unavailable
// reason is remembered, so later calls return null with that reason without trying again. whyNot
// is empty when a daemon is returned. Other exceptions propagate and leave the state unchanged, so
// the next call tries again.
NotificationDaemon* NotificationDaemon::shared(std::string& whyNot) {
  static std::mutex mutex;
  static std::unique_ptr<NotificationDaemon> daemon;
  static std::string unavailable;
  std::lock_guard lock(mutex);
  if (daemon == nullptr && unavailable.empty()) {
    try {
      daemon = std::make_unique<NotificationDaemon>();
    } catch (const Unavailable& e) {
      unavailable = e.what();
    }
  }
  whyNot = unavailable;
  return daemon.get();
}

// GDBus C callback; it restores the daemon from the user data.
void NotificationDaemon::handleMethod(GDBusConnection*, const char* sender, const char*, const char*,
                                      const char* methodName, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, void* self) {
  auto* daemon = static_cast<NotificationDaemon*>(self);
  daemon->serve(methodName, parameters, invocation, daemon->isOwnProcess(sender));
}

// Test programs run in parallel on one session bus, and whichever holds the
// name gets every program's notices: only this program's are recorded.
bool NotificationDaemon::isOwnProcess(const char* sender) {
  if (sender == nullptr) return false;
  if (auto it = senderIsOwn_.find(sender); it != senderIsOwn_.end()) return it->second;
  bool own = false;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr);
  if (reply != nullptr) {
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    // Compares the bus-reported pid of the sender with this process's own pid.
    own = pid == static_cast<guint32>(::getpid());
  }
  senderIsOwn_[sender] = own;
  return own;
}

void NotificationDaemon::serve(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               bool record) {
  if (method == "Notify") {
    guint32 replacesId = 0;
    const char* summary = nullptr;
    const char* body = nullptr;
    // Children 1, 3 and 4 are replaces_id, summary and body. "&s" borrows the strings from
    // `parameters` without copying them.
    g_variant_get_child(parameters, 1, "u", &replacesId);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    Call call{replacesId, summary, body, 0};
    {
      std::lock_guard lock(mutex_);
      // A non-zero replaces_id is reused; otherwise ids count up from 1. Foreign notices get ids
      // too, so ids stay distinct across programs. For example, two new notices get 1 and 2; a
      // third with replaces_id 2 gets 2 and overwrites showing_[2] while adding a third entry to
      // calls_.
      call.id = replacesId != 0 ? replacesId : ++lastId_;
      if (record) {
        calls_.push_back(call);
        showing_[call.id] = call;
      }
    }
    arrived_.notify_all();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
  } else if (method == "GetCapabilities") {
    // Only the "body" capability is advertised.
    g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(['body'],)"));
  } else if (method == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "Sayloom test daemon", "Sayloom", "1.0", "1.2"));
  } else if (method == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    // Closing is tracked only for this process's notices; any id is accepted, even one that is not
    // showing.
    if (record) {
      std::lock_guard lock(mutex_);
      showing_.erase(id);
    }
    // A null value sends an empty reply, matching the method's lack of out arguments.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    // Calls to any other method get the standard unknown-method error.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method.c_str());
  }
}

std::vector<NotificationDaemon::Call> NotificationDaemon::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::map<std::uint32_t, NotificationDaemon::Call> NotificationDaemon::showing() const {
  std::lock_guard lock(mutex_);
  return showing_;
}

bool NotificationDaemon::waitForCalls(std::size_t count, Duration timeout) const {
  std::unique_lock lock(mutex_);
  // Counts recorded Notify calls, replacements included; notices from other processes never count.
  return arrived_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

}  // namespace sayloom
