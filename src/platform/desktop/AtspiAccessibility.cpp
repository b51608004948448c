#include "platform/desktop/AtspiAccessibility.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "platform/desktop/Workspace.h"
#include "platform/dispatch/Log.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {

namespace {

Logger& log() {
  static Logger logger("Accessibility");
  return logger;
}

// The one thread libatspi is used from. Never destroyed: elements may be
// released late, and the library's state lives as long as the process.
SerialQueue& atspiQueue() {
  static SerialQueue* queue = [] {
    auto* q = new SerialQueue("com.sayloom.atspi");
    q->sync([] {
      if (atspi_init() > 1) log().error("The accessibility bus could not be reached");
      const int ms = static_cast<int>(std::lround(Accessibility::callTimeout.count() * 1000));
      // No grace period for applications that have just started: every
      // message is bounded the same way.
      atspi_set_timeout(ms, -1);
    });
    return q;
  }();
  return *queue;
}

// Runs `f` on the libatspi queue (or right away when already on it).
template <class F>
auto onAtspi(F&& f) {
  SerialQueue& queue = atspiQueue();
  if (queue.isCurrent()) return f();
  return queue.sync(std::forward<F>(f));
}

class AtspiElement final : public AccessibleElement {
 public:
  explicit AtspiElement(AtspiAccessible* object) : object_(object) {}  // takes the reference
  ~AtspiElement() override {
    AtspiAccessible* object = std::exchange(object_, nullptr);
    SerialQueue& queue = atspiQueue();
    if (queue.isCurrent()) {
      g_object_unref(object);
    } else {
      queue.async([object] { g_object_unref(object); });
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

std::vector<AtspiAccessible*> childrenOf(AtspiAccessible* object, std::size_t max) {
  std::vector<AtspiAccessible*> children;
  GError* error = nullptr;
  gint count = atspi_accessible_get_child_count(object, &error);
  if (failed(error) || count <= 0) return children;
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(count), max);
  children.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, static_cast<gint>(i), &error);
    if (failed(error) || child == nullptr) continue;
    children.push_back(child);
  }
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
  // Visits `node` (taking its reference): found, entered, or dropped.
  auto visit = [&](AtspiAccessible* node) {
    ++visited;
    AtspiStateSet* set = atspi_accessible_get_state_set(node);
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
    gint count = enter ? atspi_accessible_get_child_count(node, &error) : 0;
    if (failed(error) || count <= 0) {
      g_object_unref(node);
      return;
    }
    path.push_back(Level{node, 0, count});
  };
  visit(static_cast<AtspiAccessible*>(g_object_ref(root)));
  while (!path.empty() && found == nullptr && visited < maxVisited) {
    Level& level = path.back();
    if (level.next >= level.count) {
      g_object_unref(level.node);
      path.pop_back();
      continue;
    }
    GError* error = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(level.node, level.next++, &error);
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

AtspiAccessibility::AtspiAccessibility() { atspiQueue(); }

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
      if (found != nullptr) break;
      // Read afresh every time: nothing here follows the application's events.
      atspi_accessible_set_cache_mask(app, ATSPI_CACHE_NONE);
      if (front && pidOf(app) != front) continue;
      auto windows = childrenOf(app, 1000);
      for (AtspiAccessible* window : windows) {
        if (hasState(window, ATSPI_STATE_ACTIVE)) found = focusedDescendant(window);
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
  return onAtspi([object] { return pidOf(object); });
}

std::string AtspiAccessibility::role(const AXElement& element) {
  AtspiAccessible* object = objectOf(element);
  if (object == nullptr) return {};
  return onAtspi([object]() -> std::string {
    auto role = roleOf(object);
    return role ? takeString(atspi_role_get_name(*role)) : std::string();
  });
}

Accessibility::FieldText AtspiAccessibility::fieldText(const AXElement& element) {
  AtspiAccessible* object = objectOf(element);
  if (object == nullptr) return {};
  return onAtspi([object]() -> FieldText {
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
  return onAtspi([object, range] {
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
  return onAtspi([object]() -> AXElement {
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
  return onAtspi([object]() -> std::optional<std::string> {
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
  return onAtspi([object, maxChildren]() -> std::optional<Summary> {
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
