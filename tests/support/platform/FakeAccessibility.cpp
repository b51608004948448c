/*
 * Keeps an in-memory tree of accessibility nodes in a vector indexed by NodeID and answers the
 * Accessibility seam from it. Handles given out carry only a node's id, so every seam method
 * counts the call through served(), takes the mutex, resolves the handle with entryOf() and reads
 * the node as it is at that moment. A foreign, unknown or removed handle gets an empty answer.
 * Builder methods append entries and link them to their parent, and removal only marks an entry,
 * so ids never shift. summary() can sleep for a set delay outside the lock before it answers.
 */
#include "support/platform/FakeAccessibility.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"

namespace sayloom {

namespace {

// Holds nothing but the id, so changes made through update() or remove() after a handle was given
// out show up in every later answer for it.
class FakeElement final : public AccessibleElement {
 public:
  explicit FakeElement(FakeAccessibility::NodeID id) : id(id) {}
  const FakeAccessibility::NodeID id;
};

}  // namespace

// Must be called with mutex_ held. Returns null for handles that are not FakeElement, for negative
// or out-of-range ids, and for removed entries.
const FakeAccessibility::Entry* FakeAccessibility::entryOf(const AXElement& element) const {
  auto* fake = dynamic_cast<const FakeElement*>(element.get());
  if (fake == nullptr || fake->id < 0 || static_cast<std::size_t>(fake->id) >= nodes_.size()) return nullptr;
  const Entry& entry = nodes_[static_cast<std::size_t>(fake->id)];
  return entry.removed ? nullptr : &entry;
}

// Makes a new handle on each call and checks nothing; an id that was never added gives a handle
// that every method answers with nothing.
AXElement FakeAccessibility::element(NodeID id) const { return std::make_shared<FakeElement>(id); }

// The counters are atomics, so this runs before the lock is taken and counts even calls that find
// nothing.
void FakeAccessibility::served() {
  ++calls_;
  if (MainQueue::isMainThread()) ++mainThreadCalls_;
}

AXElement FakeAccessibility::focusedElement() {
  served();
  std::lock_guard lock(mutex_);
  // A focus left on a removed node reads as no focus.
  if (!focus_ || nodes_.at(static_cast<std::size_t>(*focus_)).removed) return nullptr;
  return element(*focus_);
}

std::optional<pid_t> FakeAccessibility::processIdentifier(const AXElement& element) {
  served();
  std::lock_guard lock(mutex_);
  const Entry* entry = entryOf(element);
  // A pid of 0 counts as no process; children take their window's pid through add().
  if (entry == nullptr || entry->node.pid == 0) return std::nullopt;
  return entry->node.pid;
}

std::string FakeAccessibility::role(const AXElement& element) {
  served();
  std::lock_guard lock(mutex_);
  const Entry* entry = entryOf(element);
  return entry != nullptr ? entry->node.role : std::string();
}

Accessibility::FieldText FakeAccessibility::fieldText(const AXElement& element) {
  served();
  std::lock_guard lock(mutex_);
  const Entry* entry = entryOf(element);
  if (entry == nullptr) return {};
  const Node& n = entry->node;
  // The selected text starts empty and is filled only when the node exposes it: the override wins,
  // otherwise it is cut from the value at the selected range, and only when both are present.
  FieldText field{n.value, n.selectedRange, std::nullopt};
  if (n.exposesSelectedText) {
    if (n.selectedTextOverride) {
      field.selectedText = n.selectedTextOverride;
    } else if (n.value && n.selectedRange) {
      field.selectedText = Text::substring(*n.value, *n.selectedRange);
    }
  }
  return field;
}

bool FakeAccessibility::setSelectedRange(const AXElement& element, Utf16Range range) {
  served();
  std::lock_guard lock(mutex_);
  // The const_cast only strips the const that entryOf adds; the entry lives in the non-const
  // nodes_.
  auto* entry = const_cast<Entry*>(entryOf(element));
  if (entry == nullptr || entry->node.refusesSelection || !entry->node.value) return false;
  // The range is checked by asking Text::substring for it; a range it rejects returns false and
  // leaves the old selection in place.
  if (!Text::substring(*entry->node.value, range)) return false;
  entry->node.selectedRange = range;
  return true;
}

AXElement FakeAccessibility::window(const AXElement& element) {
  served();
  std::lock_guard lock(mutex_);
  const Entry* entry = entryOf(element);
  if (entry == nullptr) return nullptr;
  // Cannot be null here, since entryOf already succeeded on this handle.
  auto* fake = dynamic_cast<const FakeElement*>(element.get());
  NodeID id = fake->id;
  while (nodes_[static_cast<std::size_t>(id)].parent >= 0) id = nodes_[static_cast<std::size_t>(id)].parent;
  return this->element(id);
}

std::optional<std::string> FakeAccessibility::name(const AXElement& element) {
  served();
  std::lock_guard lock(mutex_);
  const Entry* entry = entryOf(element);
  if (entry == nullptr) return std::nullopt;
  return entry->node.name;
}

std::optional<Accessibility::Summary> FakeAccessibility::summary(const AXElement& element,
                                                                 std::size_t maxChildren) {
  served();
  // Counted before the delay and even when the element turns out to be gone.
  ++summaries_;
  Duration delay;
  {
    std::lock_guard lock(mutex_);
    delay = summaryDelay_;
  }
  // The delay is copied under the lock but slept without it, so other calls go on being answered
  // during a slow summary.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  std::lock_guard lock(mutex_);
  const Entry* entry = entryOf(element);
  if (entry == nullptr) return std::nullopt;
  Summary summary{entry->node.role, entry->node.name, {}};
  // Children come in insertion order, capped: with 5 children and maxChildren 3, the first 3.
  // Removed children are still listed.
  const std::size_t n = std::min(maxChildren, entry->children.size());
  for (std::size_t i = 0; i < n; ++i) summary.children.push_back(this->element(entry->children[i]));
  return summary;
}

bool FakeAccessibility::requestTrees() {
  served();
  // Only the first call returns true; every later call returns false but is still counted.
  return ++requestTrees_ == 1;
}

// Leaves parent at -1, which makes the entry a root for window().
FakeAccessibility::NodeID FakeAccessibility::addWindow(pid_t pid, std::string title, std::string role) {
  std::lock_guard lock(mutex_);
  Entry entry;
  entry.node.role = std::move(role);
  entry.node.name = std::move(title);
  entry.node.pid = pid;
  nodes_.push_back(std::move(entry));
  return static_cast<NodeID>(nodes_.size() - 1);
}

FakeAccessibility::NodeID FakeAccessibility::add(NodeID parent, Node node) {
  std::lock_guard lock(mutex_);
  // Throws std::out_of_range for an unknown parent. The parent's pid replaces any pid the caller
  // put in the node.
  Entry& p = nodes_.at(static_cast<std::size_t>(parent));
  node.pid = p.node.pid;
  const auto id = static_cast<NodeID>(nodes_.size());
  // Linked before the push_back below, because growing nodes_ can move the entries and leave `p`
  // dangling.
  p.children.push_back(id);
  Entry entry;
  entry.node = std::move(node);
  entry.parent = parent;
  nodes_.push_back(std::move(entry));
  return id;
}

FakeAccessibility::NodeID FakeAccessibility::addNamed(NodeID parent, std::string role, std::string name) {
  Node node;
  node.role = std::move(role);
  node.name = std::move(name);
  return add(parent, std::move(node));
}

FakeAccessibility::NodeID FakeAccessibility::addField(NodeID parent, std::string text,
                                                      std::optional<Utf16Range> range, std::string role) {
  Node node;
  node.role = std::move(role);
  node.value = std::move(text);
  node.selectedRange = range;
  return add(parent, std::move(node));
}

// Returns a copy, so it can be read after the lock is released; removed nodes are still returned.
FakeAccessibility::Node FakeAccessibility::node(NodeID id) const {
  std::lock_guard lock(mutex_);
  return nodes_.at(static_cast<std::size_t>(id)).node;
}

void FakeAccessibility::setFocus(std::optional<NodeID> id) {
  std::lock_guard lock(mutex_);
  focus_ = id;
}

// Only marks this entry; its children stay answerable through their own handles, and the mark is
// never cleared.
void FakeAccessibility::remove(NodeID id) {
  std::lock_guard lock(mutex_);
  nodes_.at(static_cast<std::size_t>(id)).removed = true;
}

void FakeAccessibility::setSummaryDelay(Duration delay) {
  std::lock_guard lock(mutex_);
  summaryDelay_ = delay;
}

}  // namespace sayloom
