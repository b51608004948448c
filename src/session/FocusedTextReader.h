#pragma once
// Reads the text field that has the keyboard focus in the application in
// front, through the accessibility tree (never through the clipboard): the
// selection, the text before the caret, the whole text, the window's title
// and readable text, and whether a just-pasted text stands right before the
// caret (which it can then select).
//
// Every operation is synchronous and asks for the focused element afresh;
// each message to the other application is bounded (0.3 s), so callers keep
// them off the main thread. Any thread may call them. Nothing is ever read
// from a password field or from this program's own windows. Positions and the
// before-caret limit count UTF-16 units; the walk's text cap counts characters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop/Accessibility.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

class FocusedTextReader {
 public:
  FocusedTextReader() = delete;

  enum class Selecting { selected, atCaret, notThere, unreadable };

  // The field's text before and after a text that was just inserted.
  struct TextAround {
    std::string before;
    std::string after;
    bool operator==(const TextAround&) const = default;
  };

  // Roles whose name counts as text on the screen.
  static bool isTextRole(std::string_view role);
  // The window walk's bounds: elements ever queued, characters per text.
  static constexpr std::size_t walkElementLimit = 600;
  static constexpr std::size_t walkTextLimit = 2000;

  // The focused element; null when none, or when it belongs to this process.
  static AXElement focusedElement();
  // A password field (nothing is read from it).
  static bool isSecureField(const AXElement& element);
  // Asks the element's application to expose its tree, once per process for
  // the whole run (whatever came of it).
  static void requestAccessibilityTree(const AXElement& element);
  // The whole text of the focused field ("" for an empty one).
  static std::optional<std::string> focusedText();
  static std::optional<Utf16Range> selectedRange(const AXElement& element);
  // (text before the caret, at most `limit` UTF-16 units, untrimmed; the
  // selected text, "" when nothing is selected), each only when asked for.
  static std::pair<std::optional<std::string>, std::optional<std::string>> readContext(bool before,
                                                                                        bool selection,
                                                                                        std::size_t limit);
  // When `inserted` stands right before the caret: the text before it and
  // the text after the caret.
  static std::optional<TextAround> textAround(std::string_view inserted);
  // Selects `text` when it stands right before the caret with nothing selected.
  static Selecting select(std::string_view text);
  // The title of the focused element's window.
  static std::optional<std::string> windowTitle();
  // The readable text of the focused window (its title first, then labels
  // and headings, breadth first), when the focused element belongs to the
  // application in front and that is `bundleID`, not one in `excluding`.
  // The walk stops at `deadline` from now, 600 elements queued, and keeps
  // 2000 characters of each text.
  static std::optional<std::string> screenText(const std::string& bundleID,
                                               const std::vector<std::string>& excluding, Duration deadline);
};

const char* toString(FocusedTextReader::Selecting selecting);

}  // namespace sayloom
