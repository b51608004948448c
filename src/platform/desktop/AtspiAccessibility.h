#pragma once
// AT-SPI backend of the accessibility tree (libatspi on the accessibility
// bus). libatspi is not thread-safe: it lives on one thread of the process,
// shared by all instances, with a GLib main context of its own that nothing
// else runs, and a 0.3 s timeout per message. A caller on another thread
// waits at most `readBudget` (and a margin) for an answer; an application
// that let a message run out of time is left alone for a few seconds. The
// focused element is found from the application in front (by process, from
// the Workspace): its window with the "active" state, then the descendant
// with the "focused" state. Offsets are converted per field:
// Qt counts UTF-16 units, GTK code points; the whole text is read and the
// field's character count tells which.
#include "platform/desktop/Accessibility.h"

namespace sayloom {

class AtspiAccessibility final : public Accessibility {
 public:
  // How long one read may take when asked from another thread.
  static constexpr Duration readBudget{2.0};
  static constexpr Duration answerMargin{0.5};

  AtspiAccessibility();

  void perform(std::function<void()> work, Duration budget) override;
  AXElement focusedElement() override;
  std::optional<pid_t> processIdentifier(const AXElement& element) override;
  std::string role(const AXElement& element) override;
  FieldText fieldText(const AXElement& element) override;
  bool setSelectedRange(const AXElement& element, Utf16Range range) override;
  AXElement window(const AXElement& element) override;
  std::optional<std::string> name(const AXElement& element) override;
  std::optional<Summary> summary(const AXElement& element, std::size_t maxChildren) override;
  // Sets org.a11y.Status IsEnabled on the session bus (which starts the
  // accessibility bus by activation), at most once per process.
  bool requestTrees() override;
};

}  // namespace sayloom
