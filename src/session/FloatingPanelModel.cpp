/*
 * Implements the panel state's change notification: each setter compares the new value with the
 * stored one, stores it, and calls notify, which passes the changed field to each entry in a
 * shared list. An Observation holds a weak pointer to that list and a strong pointer to its own
 * entry, so it can still unregister after the model is destroyed.
 */
#include "session/FloatingPanelModel.h"

#include <algorithm>
#include <utility>

namespace sayloom {

// Drops this observation's own registration before taking the other's; the moved-from pointers are
// left empty, so the other's destructor then does nothing.
FloatingPanelModel::Observation& FloatingPanelModel::Observation::operator=(Observation&& other) noexcept {
  if (this != &other) {
    reset();
    entries_ = std::move(other.entries_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void FloatingPanelModel::Observation::reset() {
  // Moving entry_ out first makes a second reset, or the destructor after a reset, return at once.
  auto entry = std::move(entry_);
  if (!entry) return;
  entry->removed = true;  // a notification already under way skips it
  // Erases by pointer identity, so only this entry goes; when the model is gone there is no list
  // to erase from.
  if (auto entries = entries_.lock()) std::erase(*entries, entry);
  entries_.reset();
}

void FloatingPanelModel::setAudioLevel(float level) {
  if (level == audioLevel_) return;
  audioLevel_ = level;
  notify(Field::audioLevel);
}

void FloatingPanelModel::setRefining(bool refining) {
  if (refining == isRefining_) return;
  isRefining_ = refining;
  notify(Field::isRefining);
}

void FloatingPanelModel::setPartialText(std::optional<std::string> text) {
  if (text == partialText_) return;
  partialText_ = std::move(text);
  notify(Field::partialText);
}

void FloatingPanelModel::setToastText(std::optional<std::string> text) {
  if (text == toastText_) return;
  toastText_ = std::move(text);
  notify(Field::toastText);
}

void FloatingPanelModel::setErrorText(std::optional<std::string> text) {
  if (text == errorText_) return;
  errorText_ = std::move(text);
  notify(Field::errorText);
}

FloatingPanelModel::Observation FloatingPanelModel::observe(Observer observer) {
  auto entry = std::make_shared<Entry>();
  entry->observer = std::move(observer);
  entries_->push_back(entry);
  return Observation(entries_, std::move(entry));
}

void FloatingPanelModel::notify(Field field) {
  // A copy, so observers may start or stop observing while being told.
  const Entries entries = *entries_;
  // Entries removed after the copy was taken are skipped through their flag; entries added during
  // the loop are first called on the next change.
  for (const auto& entry : entries)
    if (!entry->removed) entry->observer(field);
}

}  // namespace sayloom
