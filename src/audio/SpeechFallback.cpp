#include "audio/SpeechFallback.h"

#include <utility>

namespace sayloom::SpeechFallback {

bool Claim::take() {
  std::lock_guard guard(lock_);
  if (taken_) return false;
  taken_ = true;
  return true;
}

Outcome Outcome::value(std::string transcript, bool fromBackup) {
  return Outcome{Kind::value, std::move(transcript), std::nullopt, fromBackup};
}

Outcome Outcome::failed(STTError error, bool fromBackup) {
  return Outcome{Kind::failed, {}, std::move(error), fromBackup};
}

Outcome Outcome::exhausted(STTError error) { return Outcome{Kind::exhausted, {}, std::move(error), false}; }

Outcome Outcome::idle() { return Outcome{}; }

}  // namespace sayloom::SpeechFallback
