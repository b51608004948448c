#pragma once
// An in-memory accessibility tree for tests: windows of made-up processes
// holding elements with roles, names and texts, one of them focused. Fields
// count in UTF-16 units as the seam does; a test can make an application
// hide its selected text, refuse a selection, or answer slowly. Counts the
// calls it serves. Thread-safe.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Accessibility.h"

namespace sayloom {

class FakeAccessibility final : public Accessibility {
 public:
  using NodeID = int;

  struct Node {
    std::string role;
    std::string name;
    pid_t pid = 0;
    // The field's text; none when the element exposes no text.
    std::optional<std::string> value;
    // Selection or caret; none when the application does not report it.
    std::optional<Utf16Range> selectedRange;
    // False: the application gives no selected text. Otherwise the text at
    // the selected range, unless `selectedTextOverride` says otherwise.
    bool exposesSelectedText = true;
    std::optional<std::string> selectedTextOverride;
    // The application refuses to change the selection.
    bool refusesSelection = false;
  };

  AXElement focusedElement() override;
  std::optional<pid_t> processIdentifier(const AXElement& element) override;
  std::string role(const AXElement& element) override;
  FieldText fieldText(const AXElement& element) override;
  bool setSelectedRange(const AXElement& element, Utf16Range range) override;
  AXElement window(const AXElement& element) override;
  std::optional<std::string> name(const AXElement& element) override;
  std::optional<Summary> summary(const AXElement& element, std::size_t maxChildren) override;
  bool requestTrees() override;

  // A top-level window of process `pid` (role "frame" unless given).
  NodeID addWindow(pid_t pid, std::string title, std::string role = "frame");
  // A child of `parent`, after its other children; it takes the parent's process.
  NodeID add(NodeID parent, Node node);
  // An element with a role and a name (a label, a heading, a button) under `parent`.
  NodeID addNamed(NodeID parent, std::string role, std::string name);
  // A text field under `parent` with `text` and the caret (or selection) at `range`.
  NodeID addField(NodeID parent, std::string text, std::optional<Utf16Range> range,
                  std::string role = "text");
  // Runs `change` on a node under the lock.
  template <class F>
  void update(NodeID id, F&& change) {
    std::lock_guard lock(mutex_);
    change(nodes_.at(static_cast<std::size_t>(id)).node);
  }
  Node node(NodeID id) const;
  // The element that has the focus; none: nothing has.
  void setFocus(std::optional<NodeID> id);
  // Removes a node: calls on its handles answer nothing from now on.
  void remove(NodeID id);
  // A handle of a node, as the seam would give it.
  AXElement element(NodeID id) const;
  // Each summary() sleeps this long first (real time), like a slow application.
  void setSummaryDelay(Duration delay);

  int requestTreesCount() const { return requestTrees_; }
  // Calls served by the seam's methods so far (all of them).
  int callCount() const { return calls_; }
  // Those of them made on the main queue (which must make none).
  int mainThreadCallCount() const { return mainThreadCalls_; }
  // Elements summarised so far (the walk's visits).
  int summaryCount() const { return summaries_; }

 private:
  struct Entry {
    Node node;
    NodeID parent = -1;
    std::vector<NodeID> children;
    bool removed = false;
  };
  const Entry* entryOf(const AXElement& element) const;  // under the lock
  void served();

  mutable std::mutex mutex_;
  std::vector<Entry> nodes_;
  std::optional<NodeID> focus_;
  Duration summaryDelay_{0};
  std::atomic<int> requestTrees_{0};
  std::atomic<int> calls_{0};
  std::atomic<int> mainThreadCalls_{0};
  std::atomic<int> summaries_{0};
};

}  // namespace sayloom
