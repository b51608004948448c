/*
 * Implements the reader's static operations over the shared Accessibility backend. Each starts
 * from readableFocus, then reads the field's value, selected text and selected range in one
 * fieldText call, converting UTF-16 positions through the Text helpers. When a read yields nothing
 * usable, requestAccessibilityTree asks the backend for trees at most once per process id, tracked
 * in a mutex-guarded set. screenText walks the focused window breadth first, bounded both by an
 * element cap and by a clock deadline.
 */
#include "session/FocusedTextReader.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "core/AppFamily.h"
#include "platform/desktop/Workspace.h"
#include "platform/dispatch/Log.h"
#include "platform/text/Text.h"

namespace sayloom {

namespace {

Logger& log() {
  static Logger logger("FocusedText");
  return logger;
}

// Processes whose tree was already requested in this run; only grows.
std::mutex requestedMutex;
// Function-local static, built on first use and only touched while requestedMutex is held.
std::set<pid_t>& requestedPIDs() {
  static std::set<pid_t> pids;
  return pids;
}

// The UTF-16 units start ..< end of `text`, moved inward off the halves of a
// surrogate pair (an application may put a position between them).
std::string slice(const std::string& text, std::size_t start, std::size_t end) {
  // At most two narrowing rounds. For "a😀b" (units a=0, the pair at 1 and 2, b=3), slice(2, 4)
  // fails first because 2 is inside the pair; start moves to 3, and the next try returns "b".
  for (int shift = 0; shift < 2 && start < end; ++shift) {
    if (auto piece = Text::substring(text, Utf16Range{start, end - start})) return *piece;
    if (!Text::utf8Offset(text, start)) ++start;
    if (start < end && !Text::utf8Offset(text, end)) --end;
  }
  // Narrowing can meet or cross the ends, giving an empty result rather than a reversed range.
  if (start >= end) return {};
  // A last attempt after both rounds; if it still fails, the result is the empty string.
  return Text::substring(text, Utf16Range{start, end - start}).value_or(std::string());
}

// The focused element when it may be read: not ours, not a password field.
AXElement readableFocus() {
  AXElement element = FocusedTextReader::focusedElement();
  if (!element || FocusedTextReader::isSecureField(element)) return nullptr;
  return element;
}

// The walk records the names of these roles, as well as the text roles.
bool isWindowRole(std::string_view role) {
  return role == AccessibleRole::frame || role == AccessibleRole::window || role == AccessibleRole::dialog;
}

}  // namespace

const char* toString(FocusedTextReader::Selecting selecting) {
  switch (selecting) {
    case FocusedTextReader::Selecting::selected: return "selected";
    case FocusedTextReader::Selecting::atCaret: return "atCaret";
    case FocusedTextReader::Selecting::notThere: return "notThere";
    case FocusedTextReader::Selecting::unreadable: return "unreadable";
  }
  // Reached only for a value outside the enumerators.
  return "unreadable";
}

bool FocusedTextReader::isTextRole(std::string_view role) {
  return role == AccessibleRole::label || role == AccessibleRole::staticText || role == AccessibleRole::heading;
}

AXElement FocusedTextReader::focusedElement() {
  auto accessibility = Accessibility::shared();
  AXElement element = accessibility->focusedElement();
  if (!element) return nullptr;
  // Our own windows are never read; an element whose process is unknown still is.
  if (auto pid = accessibility->processIdentifier(element); pid && *pid == getpid()) return nullptr;
  return element;
}

bool FocusedTextReader::isSecureField(const AXElement& element) {
  return Accessibility::shared()->role(element) == AccessibleRole::passwordText;
}

void FocusedTextReader::requestAccessibilityTree(const AXElement& element) {
  auto accessibility = Accessibility::shared();
  auto pid = accessibility->processIdentifier(element);
  // A missing or non-positive pid is not recorded, so a later call with a valid pid can still make
  // the request.
  if (!pid || *pid <= 0) return;
  {
    std::lock_guard lock(requestedMutex);
    // insert reports false for a pid already recorded; the lock's scope ends before requestTrees,
    // so the backend call runs unlocked.
    if (!requestedPIDs().insert(*pid).second) return;
  }
  // The desktop enables trees for the whole session, not per application;
  // the backend asks at most once per run.
  accessibility->requestTrees();
  log().info("Requested AX tree for pid {}", *pid);
}

std::optional<std::string> FocusedTextReader::focusedText() {
  AXElement element = readableFocus();
  if (!element) return std::nullopt;
  auto field = Accessibility::shared()->fieldText(element);
  // The value wins even when it is empty; selected text is the fallback only when non-empty.
  if (field.value) return field.value;
  if (field.selectedText && !field.selectedText->empty()) return field.selectedText;
  requestAccessibilityTree(element);
  log().debug("Focused element did not expose text via AX");
  return std::nullopt;
}

std::optional<Utf16Range> FocusedTextReader::selectedRange(const AXElement& element) {
  // Reads the given element directly, without the focus and password checks.
  return Accessibility::shared()->fieldText(element).selectedRange;
}

std::pair<std::optional<std::string>, std::optional<std::string>> FocusedTextReader::readContext(
    bool before, bool selection, std::size_t limit) {
  AXElement element = readableFocus();
  if (!element) return {std::nullopt, std::nullopt};
  auto field = Accessibility::shared()->fieldText(element);
  const auto& range = field.selectedRange;

  std::optional<std::string> selected;
  if (selection && field.selectedText) {
    // A selection the application reports but whose text it keeps back
    // counts as unreadable, not as nothing selected.
    if (!(field.selectedText->empty() && range && range->length >= 1)) selected = field.selectedText;
  }
  if (!before) {
    // Also runs when selection was not asked for, since selected is then unset too.
    if (!selected) requestAccessibilityTree(element);
    return {std::nullopt, selected};
  }

  std::optional<std::string> beforeText;
  if (field.value && !field.value->empty()) {
    const std::string& text = *field.value;
    const std::size_t length = Text::utf16Length(text);
    // The caret is the selection's start, clamped to the text; with no range it is the end.
    // Example: length 10, caret 8, limit 5 gives slice(3, 8).
    std::size_t caret = range ? std::min(range->location, length) : length;
    std::size_t start = caret > limit ? caret - limit : 0;
    std::string piece = slice(text, start, caret);
    // Whitespace-only text counts as none, but kept text is returned untrimmed.
    if (!Text::trimmingWhitespaceAndNewlines(piece).empty()) beforeText = std::move(piece);
  }
  if (!beforeText && !selected) requestAccessibilityTree(element);
  return {beforeText, selected};
}

std::optional<FocusedTextReader::TextAround> FocusedTextReader::textAround(std::string_view inserted) {
  AXElement element = readableFocus();
  if (!element) return std::nullopt;
  auto field = Accessibility::shared()->fieldText(element);
  if (!field.selectedRange || !field.value) return std::nullopt;
  const std::string& text = *field.value;
  // Only the selection's start is used; its length is ignored here, unlike in select.
  const std::size_t n = Text::utf16Length(inserted), caret = field.selectedRange->location;
  // Rejects an inserted text longer than what precedes the caret, and a caret beyond the text's
  // end.
  if (caret < n || Text::utf16Length(text) < caret) return std::nullopt;
  const std::size_t start = caret - n;
  auto piece = Text::substring(text, Utf16Range{start, n});
  if (!piece || *piece != inserted) return std::nullopt;
  auto head = Text::substring(text, Utf16Range{0, start});
  // The tail runs from the caret to the end, so any selected text is part of it.
  auto tail = Text::substring(text, Utf16Range{caret, Text::utf16Length(text) - caret});
  if (!head || !tail) return std::nullopt;
  return TextAround{std::move(*head), std::move(*tail)};
}

FocusedTextReader::Selecting FocusedTextReader::select(std::string_view wanted) {
  AXElement element = readableFocus();
  if (!element) return Selecting::unreadable;
  auto accessibility = Accessibility::shared();
  auto field = accessibility->fieldText(element);
  if (!field.selectedRange || !field.value) return Selecting::unreadable;
  const std::string& text = *field.value;
  const std::size_t n = Text::utf16Length(wanted), caret = field.selectedRange->location;
  // Any existing selection gives notThere. Example: "hello world" with the caret at 11 and wanted
  // "world" gives the target range {6, 5}.
  if (field.selectedRange->length != 0 || caret < n || Text::utf16Length(text) < caret) return Selecting::notThere;
  const Utf16Range target{caret - n, n};
  auto piece = Text::substring(text, target);
  if (!piece || *piece != wanted) return Selecting::notThere;
  // The text was found but could not be selected, so the caret stays where it was.
  if (!accessibility->setSelectedRange(element, target)) return Selecting::atCaret;
  // Reads the range back; if the application did not apply it exactly, the result is notThere.
  return selectedRange(element) == target ? Selecting::selected : Selecting::notThere;
}

std::optional<std::string> FocusedTextReader::windowTitle() {
  AXElement element = readableFocus();
  if (!element) return std::nullopt;
  auto accessibility = Accessibility::shared();
  AXElement window = accessibility->window(element);
  if (!window) return std::nullopt;
  auto title = accessibility->name(window);
  if (!title || title->empty()) return std::nullopt;
  return title;
}

std::optional<std::string> FocusedTextReader::screenText(const std::string& bundleID,
                                                         const std::vector<std::string>& excluding,
                                                         Duration deadline) {
  AXElement element = readableFocus();
  if (!element) return std::nullopt;
  auto accessibility = Accessibility::shared();
  // Only the application the caller names, and only while it is in front.
  auto pid = accessibility->processIdentifier(element);
  // An empty bundleID always yields nothing.
  if (!pid || bundleID.empty()) return std::nullopt;
  auto front = Workspace::shared()->frontmostApplication();
  // The focused element's process must be the frontmost application, and that application's bundle
  // id must equal bundleID.
  if (!front || front->processIdentifier != *pid || front->bundleIdentifier != bundleID) return std::nullopt;
  if (appFamilyListContains(excluding, bundleID)) return std::nullopt;
  AXElement window = accessibility->window(element);
  if (!window) return std::nullopt;

  Clock& clock = Clock::shared();
  const TimePoint until = clock.now() + std::chrono::duration_cast<TimePoint::duration>(deadline);
  // Breadth first over an array walked by index; what is queued stays queued.
  std::vector<AXElement> queue{window};
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < queue.size() && clock.now() < until; ++i) {
    // room is how many more elements may still be queued, never below zero; children pushed are
    // capped by it, so the queue never exceeds walkElementLimit. Example: with 590 queued, room is
    // 10.
    const std::size_t room = walkElementLimit - std::min(walkElementLimit, queue.size());
    auto summary = accessibility->summary(queue[i], room);
    // An element with no summary contributes nothing, and its children are never queued.
    if (!summary) continue;
    // The window contributes its title, whatever its role.
    if ((i == 0 || isWindowRole(summary->role) || isTextRole(summary->role)) && !summary->name.empty()) {
      // Each name is cut to walkTextLimit graphemes before it is joined.
      texts.push_back(Text::graphemePrefix(summary->name, walkTextLimit));
    }
    for (std::size_t c = 0; c < summary->children.size() && c < room; ++c) queue.push_back(summary->children[c]);
  }
  if (texts.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  return joined;
}

}  // namespace sayloom
