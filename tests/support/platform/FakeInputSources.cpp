/*
 * Holds a test-set list of input sources and the identifier of the active one. current() and
 * select() find sources by identifier, and select() records every request before deciding whether
 * it succeeds.
 */
#include "support/platform/FakeInputSources.h"

#include <algorithm>
#include <utility>

namespace sayloom {

std::optional<InputSource> FakeInputSources::current() {
  std::lock_guard lock(mutex_);
  // nullopt both when no active identifier is set and when it names no listed source.
  if (!active_) return std::nullopt;
  auto it = std::ranges::find(sources_, *active_, &InputSource::identifier);
  if (it == sources_.end()) return std::nullopt;
  return *it;
}

std::vector<InputSource> FakeInputSources::enabledASCIICapable() {
  std::lock_guard lock(mutex_);
  std::vector<InputSource> found;
  // Keeps the order that setSources gave.
  for (const auto& source : sources_)
    if (source.enabled && source.asciiCapable == true) found.push_back(source);
  return found;
}

bool FakeInputSources::select(const InputSource& source) {
  std::lock_guard lock(mutex_);
  // Recorded before any check, so selections() also lists failed and disabled requests.
  selections_.push_back(source.identifier);
  if (!selectWorks_) return false;
  auto it = std::ranges::find(sources_, source.identifier, &InputSource::identifier);
  // Only a listed, enabled source becomes active; the match uses the identifier alone, not the
  // passed object's other fields.
  if (it == sources_.end() || !it->enabled) return false;
  active_ = source.identifier;
  return true;
}

void FakeInputSources::setSources(std::vector<InputSource> sources,
                                  std::optional<std::string> activeIdentifier) {
  std::lock_guard lock(mutex_);
  sources_ = std::move(sources);
  active_ = std::move(activeIdentifier);
}

void FakeInputSources::setSelectWorks(bool works) {
  std::lock_guard lock(mutex_);
  selectWorks_ = works;
}

std::vector<std::string> FakeInputSources::selections() const {
  std::lock_guard lock(mutex_);
  return selections_;
}

}  // namespace sayloom
