/*
 * Lists the XKB groups of the core keyboard as input sources and switches between them. Each
 * public call takes the shared X connection through a Use and builds the group list again from the
 * server, so a changed keymap shows up at the next call. A group is named from the root window's
 * _XKB_RULES_NAMES layouts by position, with the server's group name as a fallback. It counts as
 * ASCII-capable when some key's first level in that group is XK_v. select() finds a group by
 * identifier and locks its index.
 */
#include "platform/desktop/XkbInputSources.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/desktop/X11Connection.h"

namespace sayloom {
namespace {

// Empty parts are kept so positions stay aligned: "us,,de" gives {"us", "", "de"} and "" gives
// {""}. With no further comma, `comma - start` is huge and substr stops at the end of the text.
std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// The layouts of the root window's _XKB_RULES_NAMES (rules, model, layout,
// variant, options, each NUL-terminated), as "layout" or "layout(variant)".
std::vector<std::string> ruleLayouts(Display* display) {
  std::vector<std::string> layouts;
  // With only_if_exists set, an atom the server has never seen gives None, and the result is no
  // layouts.
  Atom property = XInternAtom(display, "_XKB_RULES_NAMES", True);
  if (property == None) return layouts;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so at most 4096 bytes of the property are read.
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, XA_STRING, &type, &format,
                         &count, &after, &data) != Success || !data) {
    return layouts;
  }
  std::vector<std::string> fields;
  std::string field;
  // Empty fields between NULs are kept so that index 2 is always the layout and index 3 the
  // variant; a last field without a closing NUL is kept too.
  for (unsigned long i = 0; i < count; ++i) {
    if (data[i] == 0) {
      fields.push_back(field);
      field.clear();
    } else {
      field += static_cast<char>(data[i]);
    }
  }
  if (!field.empty()) fields.push_back(field);
  XFree(data);
  if (fields.size() < 3 || fields[2].empty()) return layouts;
  auto names = splitCommas(fields[2]);
  auto variants = fields.size() > 3 ? splitCommas(fields[3]) : std::vector<std::string>{};
  // With layout "us,de" and variant ",nodeadkeys", the result is "us" and "de(nodeadkeys)".
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string name = names[i];
    if (i < variants.size() && !variants[i].empty()) name += "(" + variants[i] + ")";
    layouts.push_back(name);
  }
  return layouts;
}

// The group count is the largest group count of any key, so a group that only some keys define is
// still listed.
std::vector<InputSource> groups(Display* display) {
  std::vector<InputSource> sources;
  XkbDescPtr xkb = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
  if (!xkb) return sources;
  int count = 0;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code)
    count = std::max(count, static_cast<int>(XkbKeyNumGroups(xkb, code)));
  std::vector<bool> typesV(static_cast<std::size_t>(count), false);
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    int keyGroups = XkbKeyNumGroups(xkb, code);
    for (int group = 0; group < keyGroups; ++group) {
      // Only shift level 0 is checked, so a group counts only if a key types lowercase "v" without
      // modifiers.
      if (XkbKeySymEntry(xkb, code, 0, group) == XK_v) typesV[static_cast<std::size_t>(group)] = true;
    }
  }
  auto layouts = ruleLayouts(display);
  XkbGetNames(display, XkbGroupNamesMask, xkb);  // only a fallback: failure leaves no names
  for (int group = 0; group < count; ++group) {
    InputSource source;
    if (static_cast<std::size_t>(group) < layouts.size()) {
      source.identifier = layouts[static_cast<std::size_t>(group)];
    } else if (xkb->names && xkb->names->groups[group] != None) {
      if (char* name = XGetAtomName(display, xkb->names->groups[group])) {
        source.identifier = name;
        XFree(name);
      }
    }
    source.asciiCapable = typesV[static_cast<std::size_t>(group)];
    source.enabled = true;
    sources.push_back(source);
  }
  // Passing True frees the whole description, including the names that XkbGetNames added.
  XkbFreeKeyboard(xkb, 0, True);
  return sources;
}

}  // namespace

XkbInputSources::XkbInputSources() : connection_(std::make_unique<X11Connection>()) {}

XkbInputSources::~XkbInputSources() = default;

std::vector<InputSource> XkbInputSources::all() {
  X11Connection::Use use(*connection_);
  if (!use.display()) return {};
  return groups(use.display());
}

std::optional<InputSource> XkbInputSources::current() {
  X11Connection::Use use(*connection_);
  Display* display = use.display();
  if (!display) return std::nullopt;
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  auto sources = groups(display);
  // A locked group index beyond the listed groups gives nullopt rather than a wrong source.
  if (state.group >= sources.size()) return std::nullopt;
  return sources[state.group];
}

std::vector<InputSource> XkbInputSources::enabledASCIICapable() {
  std::vector<InputSource> found;
  // This is simply all() filtered, because every group is reported as enabled.
  for (auto& source : all())
    if (source.asciiCapable == true) found.push_back(source);
  return found;
}

bool XkbInputSources::select(const InputSource& source) {
  X11Connection::Use use(*connection_);
  Display* display = use.display();
  if (!display) return false;
  auto sources = groups(display);
  auto it = std::find_if(sources.begin(), sources.end(),
                         [&](const InputSource& s) { return s.identifier == source.identifier; });
  if (it == sources.end()) return false;
  // The index of the first group with a matching identifier is locked, so groups with the same
  // identifier always select the first one. XSync makes sure the server has handled the lock
  // before this returns true.
  if (!XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(it - sources.begin()))) return false;
  XSync(display, False);
  return true;
}

}  // namespace sayloom
