#pragma once
// The desktop's accessibility tree, as far as the dictation session reads
// it: the element that has the keyboard focus, its process, role and text,
// its caret and selection (which it may also set), and its window's name and
// elements. Positions are UTF-16 units whatever the application counts in.
//
// Every call is synchronous and may wait on another process; each message to
// it is bounded by `callTimeout`. Calls may come from any thread but the
// main one; reads that belong together go through `perform`, which runs them
// on the tree's own thread. A failed call (no such element, no answer,
// nothing exposed) is a missing value.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/text/Text.h"

namespace sayloom {

// One element of another application's tree. Handles are cheap to copy and
// may outlive the element (calls on a gone element answer nothing).
class AccessibleElement {
 public:
  virtual ~AccessibleElement() = default;
};
using AXElement = std::shared_ptr<const AccessibleElement>;

// Role names as the accessibility bus spells them.
namespace AccessibleRole {
inline constexpr const char* passwordText = "password text";
inline constexpr const char* label = "label";
inline constexpr const char* staticText = "static";
inline constexpr const char* heading = "heading";
inline constexpr const char* frame = "frame";
inline constexpr const char* window = "window";
inline constexpr const char* dialog = "dialog";
inline constexpr const char* filler = "filler";
inline constexpr const char* text = "text";
inline constexpr const char* pushButton = "push button";
}  // namespace AccessibleRole

class Accessibility {
 public:
  static constexpr Duration callTimeout{0.3};

  // A text field's state, read together so its parts agree.
  struct FieldText {
    // The whole text; none when the element exposes no text.
    std::optional<std::string> value;
    // The selection, or the caret as an empty range when nothing is
    // selected; none when neither can be read.
    std::optional<Utf16Range> selectedRange;
    // The selected text ("" when nothing is selected); none when unreadable.
    std::optional<std::string> selectedText;
  };

  // What a walk over a window needs of one element, in one request.
  struct Summary {
    std::string role;  // "" when unknown
    std::string name;  // the element's name (a label's text, a window's title)
    std::vector<AXElement> children;
  };

  virtual ~Accessibility() = default;

  // The element with the keyboard focus in the application in front; null
  // when there is none or it cannot be found.
  virtual AXElement focusedElement() = 0;
  // The process the element belongs to.
  virtual std::optional<pid_t> processIdentifier(const AXElement& element) = 0;
  // The element's role (see AccessibleRole); "" when it cannot be read.
  virtual std::string role(const AXElement& element) = 0;
  virtual FieldText fieldText(const AXElement& element) = 0;
  // Selects `range` (UTF-16 units; an empty range moves the caret there).
  // False when the application refused or the range does not fit its text.
  virtual bool setSelectedRange(const AXElement& element, Utf16Range range) = 0;
  // The top-level ancestor of the element (its window, whatever its role);
  // null when there is none.
  virtual AXElement window(const AXElement& element) = 0;
  // The element's name; none when it cannot be read.
  virtual std::optional<std::string> name(const AXElement& element) = 0;
  // Role, name and at most `maxChildren` children; none when the element is gone.
  virtual std::optional<Summary> summary(const AXElement& element, std::size_t maxChildren) = 0;
  // Asks the desktop for applications to expose their trees: needed once for
  // a session in which nothing has asked yet. True when the request was made
  // now; false when it was made before in this process or could not be made.
  virtual bool requestTrees() = 0;

  // Runs `work` on the thread that reads this tree (its own: never the main
  // thread nor the shared worker pool), in the order queued, with `budget`
  // for all the reads `work` makes; once spent, reads answer nothing at once.
  virtual void perform(std::function<void()> work, Duration budget);

  // `f()` run through `perform` on the shared tree, waited for at most
  // `budget` and a margin; none when it did not answer in time. For threads
  // that may wait (never the main one).
  template <class F>
  static auto read(F f, Duration budget) -> std::optional<std::invoke_result_t<F&>>;

  // The process-wide tree (the AT-SPI backend unless a test installed a fake).
  static std::shared_ptr<Accessibility> shared();
  static void install(std::shared_ptr<Accessibility> accessibility);
};

template <class F>
auto Accessibility::read(F f, Duration budget) -> std::optional<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto answer = std::make_shared<std::promise<R>>();
  auto future = answer->get_future();
  shared()->perform([answer, f = std::move(f)]() mutable { answer->set_value(f()); }, budget);
  if (future.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(budget + Duration(0.5))) !=
      std::future_status::ready) {
    return std::nullopt;
  }
  return future.get();
}

}  // namespace sayloom
