#include "platform/desktop/AtspiAccessibility.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/desktop/Workspace.h"
#include "platform/dispatch/Log.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {

namespace {

// Never destroyed: the accessibility thread may still log while the process exits.
Logger& log() {
  static auto* logger = new Logger("Accessibility");
  return *logger;
}

// The thread libatspi lives on, with a GLib main context of its own that
// only this thread iterates. The library is not thread-safe, and a
// connection dispatched by another thread's loop (Qt's, on the default
// context) while this one waits on it for a reply deadlocks both.
// Never destroyed: elements may be released late, and the library's state
// lives as long as the process.
class AtspiThread {
 public:
  static AtspiThread& shared() {
    static AtspiThread* thread = new AtspiThread;
    return *thread;
  }

  // The context every libatspi connection is attached to; null before the
  // thread exists.
  static inline std::atomic<GMainContext*> ownContext{nullptr};
  // Set once libatspi has handed a connection to us (see below).
  static inline std::atomic<bool> handedOver{false};

  bool isCurrent() const { return std::this_thread::get_id() == id_; }

  // Queues `work`; it runs on this thread in the order queued (also when
  // queued from this thread: never nested in the work running now).
  void post(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }

 private:
  AtspiThread() : context_(g_main_context_new()) {
    ownContext = context_;
    std::thread thread([this] { run(); });
    id_ = thread.get_id();
    thread.detach();
  }

  void run() {
    g_main_context_push_thread_default(context_);
    if (atspi_init() > 1) log().error("The accessibility bus could not be reached");
    // Also moves what the library set up on the default context before the
    // connections were handed to us.
    atspi_set_main_context(context_);
    if (!handedOver.load()) {
      log().error("Accessibility connections could not be kept off the main loop");
    }
    const int ms = static_cast<int>(std::lround(Accessibility::callTimeout.count() * 1000));
    // No grace period for applications that have just started: every
    // message is bounded the same way.
    atspi_set_timeout(ms, -1);
    GMainLoop* loop = g_main_loop_new(context_, FALSE);
    g_main_loop_run(loop);
  }

  GMainContext* context_;
  std::thread::id id_;
};

}  // namespace
}  // namespace sayloom

// libatspi attaches every connection it opens to the default main context,
// whatever context it was given: the accessibility bus at start-up and,
// later, the direct connection to each application that offers one (GTK
// does). Qt's main thread runs the default context. Taking this symbol
// makes every such connection ours.
extern "C" __attribute__((visibility("default"))) void atspi_dbus_connection_setup_with_g_main(
    DBusConnection* connection, GMainContext* context) {
  using Setup = void (*)(DBusConnection*, GMainContext*);
  static const Setup library = reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
  if (library == nullptr) return;
  GMainContext* own = sayloom::AtspiThread::ownContext.load();
  if (own != nullptr) sayloom::AtspiThread::handedOver = true;
  library(connection, own != nullptr ? own : context);
}

namespace sayloom {
namespace {

// Time left for the reads of the job running on the accessibility thread.
thread_local std::optional<std::chrono::steady_clock::time_point> jobDeadline;

bool spent() { return jobDeadline && std::chrono::steady_clock::now() >= *jobDeadline; }

std::chrono::steady_clock::duration toSteady(Duration d) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

// Runs `work` on the accessibility thread with `budget` for its reads.
void performOnAtspi(std::function<void()> work, Duration budget) {
  auto until = std::chrono::steady_clock::now() + toSteady(budget);
  AtspiThread::shared().post([work = std::move(work), until] {
    jobDeadline = until;
    work();
    jobDeadline.reset();
  });
}

// Runs `f` on the accessibility thread (at once when already on it) and
// waits at most `bound` for its answer; a default answer when it did not
// come in time (the work still ends on its own, its answer dropped).
template <class F>
auto onAtspi(F&& f, Duration bound = AtspiAccessibility::readBudget) {
  using R = std::invoke_result_t<F&>;
  if (AtspiThread::shared().isCurrent()) {
    if (spent()) return R{};
    return f();
  }
  struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<R> value;
  };
  auto answer = std::make_shared<Answer>();
  performOnAtspi(
      [answer, f = std::forward<F>(f)]() mutable {
        R value = spent() ? R{} : f();
        std::lock_guard lock(answer->mutex);
        answer->value = std::move(value);
        answer->ready.notify_all();
      },
      bound);
  std::unique_lock lock(answer->mutex);
  if (!answer->ready.wait_for(lock, toSteady(bound + AtspiAccessibility::answerMargin),
                              [&] { return answer->value.has_value(); })) {
    log().info("An accessibility read got no answer in time");
    return R{};
  }
  return std::move(*answer->value);
}

// Applications that let a request run out of time are left alone for a
// while: a stopped process would cost every later read its full timeout.
std::map<std::string, std::chrono::steady_clock::time_point>& silentApplications() {
  static auto* silent = new std::map<std::string, std::chrono::steady_clock::time_point>;
  return *silent;
}
constexpr std::chrono::seconds silenceKept{10};

std::string busNameOf(AtspiAccessible* object) {
  AtspiApplication* app = object != nullptr ? ATSPI_OBJECT(object)->app : nullptr;
  return app != nullptr && app->bus_name != nullptr ? app->bus_name : std::string();
}

bool answering(AtspiAccessible* object) {
  auto& silent = silentApplications();
  auto it = silent.find(busNameOf(object));
  if (it == silent.end()) return true;
  if (std::chrono::steady_clock::now() < it->second) return false;
  silent.erase(it);
  return true;
}

// Times the requests made about one application in a scope; one that took
// about the whole timeout marks the application silent.
class Asking {
 public:
  explicit Asking(AtspiAccessible* object) : object_(object) {}
  // Whether the last request ran out of time; restarts the clock.
  bool timedOut() {
    auto now = std::chrono::steady_clock::now();
    bool out = now - started_ >= toSteady(Accessibility::callTimeout * 0.9);
    started_ = now;
    if (out) {
      std::string name = busNameOf(object_);
      if (!name.empty()) silentApplications()[name] = now + silenceKept;
      log().info("An application did not answer an accessibility request in time");
    }
    return out;
  }

 private:
  AtspiAccessible* object_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Runs a read about `object` on the accessibility thread: nothing while its
// application is left alone; a read that ran out of time leaves it alone.
template <class F>
auto aboutElement(AtspiAccessible* object, F&& f) {
  using R = std::invoke_result_t<F&>;
  return onAtspi([object, f = std::forward<F>(f)]() mutable -> R {
    if (!answering(object)) return R{};
    atspi_accessible_clear_cache(object);
    Asking asking(object);
    R value = f();
    asking.timedOut();
    return value;
  });
}

class AtspiElement final : public AccessibleElement {
 public:
  explicit AtspiElement(AtspiAccessible* object) : object_(object) {}  // takes the reference
  ~AtspiElement() override {
    AtspiAccessible* object = std::exchange(object_, nullptr);
    AtspiThread& thread = AtspiThread::shared();
    if (thread.isCurrent()) {
      g_object_unref(object);
    } else {
      thread.post([object] { g_object_unref(object); });
    }
  }
  AtspiElement(const AtspiElement&) = delete;
  AtspiElement& operator=(const AtspiElement&) = delete;

  AtspiAccessible* object() const { return object_; }

 private:
  AtspiAccessible* object_;
};

AXElement wrap(AtspiAccessible* object) {
  if (object == nullptr) return nullptr;
  return std::make_shared<AtspiElement>(object);
}

AtspiAccessible* objectOf(const AXElement& element) {
  auto* atspi = dynamic_cast<const AtspiElement*>(element.get());
  return atspi != nullptr ? atspi->object() : nullptr;
}

// Clears a GError and says whether there was one.
bool failed(GError*& error) {
  if (error == nullptr) return false;
  g_error_free(error);
  error = nullptr;
  return true;
}

std::string takeString(gchar* chars) {
  if (chars == nullptr) return {};
  std::string s(chars);
  g_free(chars);
  return s;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(object);
  if (set == nullptr) return false;
  bool has = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return has;
}

std::optional<AtspiRole> roleOf(AtspiAccessible* object) {
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(object, &error);
  if (failed(error)) return std::nullopt;
  return role;
}

// Up to `max` children; fewer when the application stops answering or the
// job's time is spent.
std::vector<AtspiAccessible*> childrenOf(AtspiAccessible* object, std::size_t max) {
  std::vector<AtspiAccessible*> children;
  Asking asking(object);
  GError* error = nullptr;
  gint count = atspi_accessible_get_child_count(object, &error);
  if (failed(error) || count <= 0 || asking.timedOut()) return children;
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(count), max);
  children.reserve(n);
  for (std::size_t i = 0; i < n && !spent(); ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, static_cast<gint>(i), &error);
    if (asking.timedOut()) break;
    if (failed(error) || child == nullptr) continue;
    children.push_back(child);
  }
  if (error != nullptr) failed(error);
  return children;
}

void unrefAll(std::vector<AtspiAccessible*>& objects) {
  for (AtspiAccessible* o : objects) g_object_unref(o);
  objects.clear();
}

// Depth-first search for the focused element under `root` (a new reference,
// or null). Children are fetched one at a time as the search reaches them
// (each is a round trip). Lists and tables that manage their descendants
// hold cells, not text fields, and can be huge: they are not entered.
AtspiAccessible* focusedDescendant(AtspiAccessible* root) {
  constexpr std::size_t maxVisited = 4000;
  struct Level {
    AtspiAccessible* node;
    gint next = 0;
    gint count = 0;
  };
  std::vector<Level> path;
  std::size_t visited = 0;
  AtspiAccessible* found = nullptr;
  Asking asking(root);
  bool silent = false;
  // Visits `node` (taking its reference): found, entered, or dropped.
  auto visit = [&](AtspiAccessible* node) {
    ++visited;
    AtspiStateSet* set = atspi_accessible_get_state_set(node);
    silent = silent || asking.timedOut();
    const bool isRoot = path.empty();
    bool focused = set != nullptr && !isRoot && atspi_state_set_contains(set, ATSPI_STATE_FOCUSED);
    bool enter = set != nullptr && !atspi_state_set_contains(set, ATSPI_STATE_MANAGES_DESCENDANTS) &&
                 (isRoot || atspi_state_set_contains(set, ATSPI_STATE_SHOWING));
    if (set != nullptr) g_object_unref(set);
    if (focused) {
      found = node;
      return;
    }
    GError* error = nullptr;
    gint count = enter && !silent ? atspi_accessible_get_child_count(node, &error) : 0;
    silent = silent || asking.timedOut();
    if (failed(error) || count <= 0) {
      g_object_unref(node);
      return;
    }
    path.push_back(Level{node, 0, count});
  };
  visit(static_cast<AtspiAccessible*>(g_object_ref(root)));
  while (!path.empty() && found == nullptr && visited < maxVisited && !silent && !spent()) {
    Level& level = path.back();
    if (level.next >= level.count) {
      g_object_unref(level.node);
      path.pop_back();
      continue;
    }
    GError* error = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(level.node, level.next++, &error);
    silent = silent || asking.timedOut();
    if (failed(error) || child == nullptr) continue;
    visit(child);
  }
  for (Level& level : path) g_object_unref(level.node);
  return found;
}

// Offsets of a field: the application counts either UTF-16 units (Qt) or
// code points (GTK). The count it reports for the whole text tells which.
class Units {
 public:
  Units(const std::string& text, gint reportedCount) : text_(text) {
    const std::size_t u16 = Text::utf16Length(text), scalars = Text::scalarCount(text);
    utf16_ = reportedCount < 0 || static_cast<std::size_t>(reportedCount) == u16 || u16 == scalars;
  }

  // The application's offset as UTF-16 units, clamped to the text.
  std::size_t toUtf16(gint offset) const {
    if (offset <= 0) return 0;
    if (utf16_) return std::min(static_cast<std::size_t>(offset), Text::utf16Length(text_));
    std::size_t points = 0, units = 0;
    Text::forEachScalar(text_, [&](UChar32 c, std::size_t, std::size_t) {
      if (points == static_cast<std::size_t>(offset)) return false;
      ++points;
      units += c > 0xFFFF ? 2 : 1;
      return true;
    });
    return units;
  }

  // A UTF-16 offset in the application's units; none inside a surrogate pair
  // or past the end.
  std::optional<gint> fromUtf16(std::size_t offset) const {
    if (offset > Text::utf16Length(text_)) return std::nullopt;
    if (utf16_) return static_cast<gint>(offset);
    std::size_t points = 0, units = 0;
    bool exact = offset == 0;
    Text::forEachScalar(text_, [&](UChar32 c, std::size_t, std::size_t) {
      if (units >= offset) return false;
      ++points;
      units += c > 0xFFFF ? 2 : 1;
      exact = units == offset;
      return true;
    });
    if (!exact) return std::nullopt;
    return static_cast<gint>(points);
  }

 private:
  const std::string& text_;
  bool utf16_ = true;
};

struct TextState {
  std::string value;
  gint count = -1;
};

// The whole text of a text interface; none when it cannot be read.
std::optional<TextState> readText(AtspiText* text) {
  GError* error = nullptr;
  TextState state;
  state.count = atspi_text_get_character_count(text, &error);
  if (failed(error)) state.count = -1;
  gchar* chars = atspi_text_get_text(text, 0, -1, &error);
  if (failed(error) || chars == nullptr) {
    if (chars != nullptr) g_free(chars);
    return std::nullopt;
  }
  state.value = Text::repairedUtf8(takeString(chars));
  return state;
}

// The application's process, or none.
std::optional<pid_t> pidOf(AtspiAccessible* object) {
  GError* error = nullptr;
  guint pid = atspi_accessible_get_process_id(object, &error);
  if (failed(error) || pid == 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

SharedInstance<Accessibility, AtspiAccessibility>& sharedAccessibility() {
  static SharedInstance<Accessibility, AtspiAccessibility> instance;
  return instance;
}

}  // namespace

std::shared_ptr<Accessibility> Accessibility::shared() { return sharedAccessibility().get(); }

void Accessibility::install(std::shared_ptr<Accessibility> accessibility) {
  sharedAccessibility().install(std::move(accessibility));
}

void Accessibility::perform(std::function<void()> work, Duration) {
  // Trees without a thread of their own (stand-ins) are read here, one job
  // at a time. Never destroyed, like the backend's thread.
  static auto* queue = new SerialQueue("com.sayloom.accessibility");
  queue->async(std::move(work));
}

AtspiAccessibility::AtspiAccessibility() { AtspiThread::shared(); }

void AtspiAccessibility::perform(std::function<void()> work, Duration budget) {
  performOnAtspi(std::move(work), budget);
}

AXElement AtspiAccessibility::focusedElement() {
  std::optional<pid_t> front;
  if (auto app = Workspace::shared()->frontmostApplication(); app && app->processIdentifier > 0) {
    front = app->processIdentifier;
  }
  return onAtspi([front]() -> AXElement {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return nullptr;
    auto apps = childrenOf(desktop, 1000);
    g_object_unref(desktop);
    AtspiAccessible* found = nullptr;
    for (AtspiAccessible* app : apps) {
      if (found != nullptr || spent()) break;
      if (!answering(app)) continue;
      // Read afresh every time: nothing here follows the application's
      // events. The cache itself stays on: without it libatspi asks the
      // application from inside its own dispatch of a reply (the first
      // GetItems of a GTK application) and deadlocks on itself.
      atspi_accessible_clear_cache(app);
      if (front && pidOf(app) != front) continue;
      auto windows = childrenOf(app, 1000);
      for (AtspiAccessible* window : windows) {
        Asking asking(window);
        bool active = hasState(window, ATSPI_STATE_ACTIVE);
        if (asking.timedOut()) break;
        if (active) found = focusedDescendant(window);
        if (found != nullptr) break;
      }
      unrefAll(windows);
    }
    unrefAll(apps);
    return wrap(found);
  });
}

std::optional<pid_t> AtspiAccessibility::processIdentifier(const AXElement& element) {
  AtspiAccessible* object = objectOf(element);
  if (object == nullptr) return std::nullopt;
  return aboutElement(object, [object] { return pidOf(object); });
}

std::string AtspiAccessibility::role(const AXElement& element) {
  AtspiAccessible* object = objectOf(element);
  if (object == nullptr) return {};
  return aboutElement(object, [object]() -> std::string {
    auto role = roleOf(object);
    return role ? takeString(atspi_role_get_name(*role)) : std::string();
  });
}

Accessibility::FieldText AtspiAccessibility::fieldText(const AXElement& element) {
  AtspiAccessible* object = objectOf(element);
  if (object == nullptr) return {};
  return aboutElement(object, [object]() -> FieldText {
    FieldText field;
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (text == nullptr) return field;
    auto state = readText(text);
    if (!state) {
      g_object_unref(text);
      return field;
    }
    Units units(state->value, state->count);
    GError* error = nullptr;
    gint selections = atspi_text_get_n_selections(text, &error);
    if (failed(error)) selections = 0;
    if (selections > 0) {
      AtspiRange* range = atspi_text_get_selection(text, 0, &error);
      if (!failed(error) && range != nullptr) {
        std::size_t start = units.toUtf16(std::min(range->start_offset, range->end_offset));
        std::size_t end = units.toUtf16(std::max(range->start_offset, range->end_offset));
        field.selectedRange = Utf16Range{start, end - start};
      }
      if (range != nullptr) g_free(range);
    }
    if (selections <= 0) {
      gint caret = atspi_text_get_caret_offset(text, &error);
      if (!failed(error) && caret >= 0) field.selectedRange = Utf16Range{units.toUtf16(caret), 0};
    }
    if (field.selectedRange) {
      field.selectedText = Text::substring(state->value, *field.selectedRange);
    } else if (selections == 0) {
      field.selectedText = std::string();
    }
    field.value = std::move(state->value);
    g_object_unref(text);
    return field;
  });
}

bool AtspiAccessibility::setSelectedRange(const AXElement& element, Utf16Range range) {
  AtspiAccessible* object = objectOf(element);
  if (object == nullptr) return false;
  return aboutElement(object, [object, range] {
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (text == nullptr) return false;
    bool done = false;
    if (auto state = readText(text)) {
      Units units(state->value, state->count);
      auto start = units.fromUtf16(range.location), end = units.fromUtf16(range.end());
      if (start && end) {
        GError* error = nullptr;
        gint selections = atspi_text_get_n_selections(text, &error);
        if (failed(error)) selections = 0;
        if (range.length == 0) {
          for (gint i = selections - 1; i >= 0; --i) {
            atspi_text_remove_selection(text, i, &error);
            failed(error);
          }
          done = atspi_text_set_caret_offset(text, *start, &error);
        } else if (selections > 0) {
          done = atspi_text_set_selection(text, 0, *start, *end, &error);
        } else {
          done = atspi_text_add_selection(text, *start, *end, &error);
        }
        if (failed(error)) done = false;
      }
    }
    g_object_unref(text);
    return done;
  });
}

AXElement AtspiAccessibility::window(const AXElement& element) {
  AtspiAccessible* object = objectOf(element);
  if (object == nullptr) return nullptr;
  return aboutElement(object, [object]() -> AXElement {
    // Up the parents to the child of the application.
    auto* node = static_cast<AtspiAccessible*>(g_object_ref(object));
    for (int depth = 0; depth < 100; ++depth) {
      GError* error = nullptr;
      AtspiAccessible* parent = atspi_accessible_get_parent(node, &error);
      if (failed(error) || parent == nullptr) break;
      auto parentRole = roleOf(parent);
      if (parentRole == ATSPI_ROLE_APPLICATION || parentRole == ATSPI_ROLE_DESKTOP_FRAME) {
        g_object_unref(parent);
        return wrap(node);
      }
      g_object_unref(node);
      node = parent;
    }
    g_object_unref(node);
    return nullptr;
  });
}

std::optional<std::string> AtspiAccessibility::name(const AXElement& element) {
  AtspiAccessible* object = objectOf(element);
  if (object == nullptr) return std::nullopt;
  return aboutElement(object, [object]() -> std::optional<std::string> {
    GError* error = nullptr;
    gchar* chars = atspi_accessible_get_name(object, &error);
    if (failed(error)) {
      if (chars != nullptr) g_free(chars);
      return std::nullopt;
    }
    return Text::repairedUtf8(takeString(chars));
  });
}

std::optional<Accessibility::Summary> AtspiAccessibility::summary(const AXElement& element,
                                                                  std::size_t maxChildren) {
  AtspiAccessible* object = objectOf(element);
  if (object == nullptr) return std::nullopt;
  return aboutElement(object, [object, maxChildren]() -> std::optional<Summary> {
    auto role = roleOf(object);
    if (!role) return std::nullopt;
    Summary summary;
    summary.role = takeString(atspi_role_get_name(*role));
    GError* error = nullptr;
    summary.name = Text::repairedUtf8(takeString(atspi_accessible_get_name(object, &error)));
    failed(error);
    if (maxChildren > 0) {
      for (AtspiAccessible* child : childrenOf(object, maxChildren)) summary.children.push_back(wrap(child));
    }
    return summary;
  });
}

bool AtspiAccessibility::requestTrees() {
  static std::atomic<bool> requested{false};
  if (requested.exchange(true)) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    failed(error);
    log().info("No session bus: cannot ask applications to expose their accessibility trees");
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  bool done = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  if (failed(error)) done = false;
  g_object_unref(bus);
  if (done) {
    log().info("Enabled accessibility for the session (org.a11y.Status IsEnabled)");
  } else {
    log().info("Could not enable accessibility for the session");
  }
  return done;
}

}  // namespace sayloom
