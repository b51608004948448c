#pragma once
// What a speech transcription gives back: a transcript (empty: no speech was
// recognized) or the speech error, and the notice when the text did not come
// from the configured server in the usual way.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/SharedTypes.h"

namespace sayloom {

class SpeechResult {
 public:
  SpeechResult(std::string text) : value_(std::move(text)) {}
  SpeechResult(STTError error) : value_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<std::string>(value_); }
  // Only valid for the matching side.
  const std::string& text() const { return std::get<std::string>(value_); }
  const STTError& error() const { return std::get<STTError>(value_); }

  // Set when the text did not come from the configured server in the usual
  // way (the same one-line notice the engine keeps in fallbackNotice(), but
  // belonging to this result).
  std::optional<std::string> fallbackNotice;

 private:
  std::variant<std::string, STTError> value_;
};

}  // namespace sayloom
