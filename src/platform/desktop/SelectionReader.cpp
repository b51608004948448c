#include "platform/desktop/SelectionReader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "platform/dispatch/SerialQueue.h"

namespace sayloom::SelectionReader {
namespace {

using Steady = std::chrono::steady_clock;

constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";

// One connection and one hidden window for the reader's thread, made on
// first use; never closed (the thread lives as long as the process).
struct Connection {
  Display* display = nullptr;
  Window window = None;
  Atom property = None, targets = None, incr = None, utf8 = None;

  bool open() {
    if (display) return true;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    display = XOpenDisplay(nullptr);
    if (!display) return false;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    property = XInternAtom(display, "SAYLOOM_SELECTION", False);
    targets = XInternAtom(display, "TARGETS", False);
    incr = XInternAtom(display, "INCR", False);
    utf8 = XInternAtom(display, "UTF8_STRING", False);
    return true;
  }
  // After an owner did not answer in time: its answer may still come, so the
  // next read starts on a fresh window that no late answer can reach.
  void close() {
    if (!display) return;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    display = nullptr;
    window = None;
  }
};

// Each caller's own: readNow may run on any thread.
thread_local Connection connection;

// The next event for our window that `wanted` accepts, or false at the deadline.
template <class Wanted>
bool nextEvent(Display* display, Window window, Steady::time_point deadline, Wanted wanted, XEvent& event) {
  for (;;) {
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      if (event.xany.window == window && wanted(event)) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
  }
}

// Each answer of the owner (a reply, a piece of a large transfer) is awaited
// for the bound; the whole read for at most kWholeReads bounds, so an owner
// that keeps answering slowly cannot hold the reader for ever.
constexpr int kWholeReads = 6;
struct Limits {
  Steady::duration answer;
  Steady::time_point end;
  Steady::time_point next() const { return std::min(Steady::now() + answer, end); }
};

struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;  // 32-bit items as longs, as Xlib gives them
};

// Reads and deletes our property (deleting asks an incremental sender for more).
Property takeProperty(Connection& c) {
  Property p;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(c.display, c.window, c.property, 0, LONG_MAX / 4, True, AnyPropertyType, &p.type, &p.format,
                         &count, &after, &data) == Success &&
      data) {
    std::size_t unit = p.format == 32 ? sizeof(long) : static_cast<std::size_t>(p.format / 8);
    p.bytes.assign(reinterpret_cast<const char*>(data), count * unit);
  }
  if (data) XFree(data);
  return p;
}

// The owner's answer for one target; nullopt when refused or not in time
// (`late` then tells the two apart).
std::optional<Property> convert(Connection& c, Atom selection, Atom target, const Limits& limits, bool& late) {
  XDeleteProperty(c.display, c.window, c.property);
  XConvertSelection(c.display, selection, target, c.property, c.window, CurrentTime);
  XFlush(c.display);
  XEvent event;
  auto notified = [&](const XEvent& e) {
    return e.type == SelectionNotify && e.xselection.selection == selection && e.xselection.target == target;
  };
  if (!nextEvent(c.display, c.window, limits.next(), notified, event)) {
    late = true;
    return std::nullopt;
  }
  if (event.xselection.property == None) return std::nullopt;
  Property answer = takeProperty(c);
  if (answer.type != c.incr) return answer;
  // Large contents come in pieces: each new value of the property is the next one, an empty one ends them.
  Property whole;
  auto newValue = [&c](const XEvent& e) {
    return e.type == PropertyNotify && e.xproperty.atom == c.property && e.xproperty.state == PropertyNewValue;
  };
  for (;;) {
    if (!nextEvent(c.display, c.window, limits.next(), newValue, event)) {
      late = true;
      return std::nullopt;
    }
    Property piece = takeProperty(c);
    if (piece.bytes.empty()) return whole;
    whole.type = piece.type;
    whole.format = piece.format;
    whole.bytes += piece.bytes;
  }
}

std::string atomName(Display* display, Atom atom) {
  char* name = XGetAtomName(display, atom);
  if (!name) return {};
  std::string result(name);
  XFree(name);
  return result;
}

// The protocol's own targets (TARGETS, TIMESTAMP, UTF8_STRING ...) are all upper case; data types are not.
bool isProtocolTarget(const std::string& name) {
  return std::none_of(name.begin(), name.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; });
}

bool isPlainText(const std::string& name) {
  return name == "text/plain" || name == Pasteboard::plainTextType || name == "text/plain;charset=UTF-8";
}

}  // namespace

namespace {

Items readOn(Connection& c, const std::string& selectionName, const Limits& limits, bool& late);

}  // namespace

Items readNow(const std::string& selectionName, Duration bound) {
  const auto answer = std::chrono::duration_cast<Steady::duration>(bound);
  const Limits limits{answer, Steady::now() + answer * kWholeReads};
  Connection& c = connection;
  if (!c.open()) return std::nullopt;
  bool late = false;
  Items items = readOn(c, selectionName, limits, late);
  if (late) c.close();
  return items;
}

namespace {

Items readOn(Connection& c, const std::string& selectionName, const Limits& limits, bool& late) {
  Atom selection = XInternAtom(c.display, selectionName.c_str(), False);
  if (XGetSelectionOwner(c.display, selection) == None) return std::vector<PasteboardItem>{};

  auto list = convert(c, selection, c.targets, limits, late);
  if (late) return std::nullopt;
  if (!list || list->format != 32) return std::vector<PasteboardItem>{};
  std::vector<Atom> offered;
  for (std::size_t at = 0; at + sizeof(long) <= list->bytes.size(); at += sizeof(long)) {
    long atom = 0;
    std::copy_n(list->bytes.data() + at, sizeof(long), reinterpret_cast<char*>(&atom));
    offered.push_back(static_cast<Atom>(atom));
  }

  PasteboardItem item;
  bool concealed = false;
  bool text = false;
  for (Atom target : offered) {
    std::string name = atomName(c.display, target);
    const bool plain = isPlainText(name) || target == c.utf8;
    if (plain ? text : isProtocolTarget(name)) continue;
    auto data = convert(c, selection, target, limits, late);
    if (late) return std::nullopt;
    if (!data) continue;
    if (plain) {
      text = true;
      item.emplace_back(Pasteboard::plainTextType, std::move(data->bytes));
      continue;
    }
    if (name == kPasswordManagerHint && data->bytes.starts_with("secret")) concealed = true;
    item.emplace_back(std::move(name), std::move(data->bytes));
  }
  if (concealed) item.emplace_back(Pasteboard::concealedType, "");
  if (item.empty()) return std::vector<PasteboardItem>{};
  return std::vector<PasteboardItem>{std::move(item)};
}

}  // namespace

void read(std::string selection, Duration bound, std::function<void(Items)> done) {
  // Never destroyed: a read may still wait for an owner as the process exits.
  static SerialQueue* queue = new SerialQueue("Selection");
  queue->async([selection = std::move(selection), bound, done = std::move(done)] { done(readNow(selection, bound)); });
}

}  // namespace sayloom::SelectionReader
