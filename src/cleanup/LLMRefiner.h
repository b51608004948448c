#pragma once
// The application's only client of the language model: one chat-completions
// POST through the consent gate (role text) per call. Keeps no state; the
// settings are read from the snapshot the caller passes.
//
// Every operation blocks until the reply (or the time-out) and never throws:
// run it on a worker thread and hand the outcome back to the main queue.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "cleanup/DictationPrompt.h"
#include "core/AppSettings.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

class LLMRefiner {
 public:
  // Success with the reply text, or failure with a short message for the log
  // and a notice.
  class Outcome {
   public:
    static Outcome success(std::string text) { return Outcome(true, std::move(text)); }
    static Outcome failure(std::string message) { return Outcome(false, std::move(message)); }

    bool ok() const { return ok_; }
    // The reply text (success) or the message (failure).
    const std::string& text() const { return value_; }
    const std::string& message() const { return value_; }

    bool operator==(const Outcome&) const = default;

   private:
    Outcome(bool ok, std::string value) : ok_(ok), value_(std::move(value)) {}
    bool ok_;
    std::string value_;
  };

  // What a dictation cleanup gives: the text to use and, when the model
  // failed or its rewrite was rejected, why (the text is then the input).
  struct Refined {
    std::string text;
    std::optional<std::string> note;
    bool operator==(const Refined&) const = default;
  };

  static constexpr const char* notConfiguredMessage = "LLM not configured";
  static constexpr const char* invalidURLMessage = "Invalid LLM URL";
  static constexpr const char* parseFailedMessage = "LLM response parse failed";
  static constexpr const char* rejectedNote = "LLM rewrite rejected";

  // The base URL without "/" at either end, then "/chat/completions".
  static std::string endpointURL(std::string_view baseURL);

  // Sends `body` (built by DictationPrompt) and reads the reply's text.
  Outcome complete(const nlohmann::json& body, const AppSettings::Snapshot& settings, Duration timeout,
                   const CancelToken& token = {}) const;

  // The cleanup rewrite of a dictation in the "smart" or "polish" mode,
  // checked by DictationPrompt::validateRewrite. In "raw" mode, without a
  // configured model or for a blank text, nothing is sent.
  Refined refine(const std::string& text, std::string_view before, const DictationPrompt::Situation& situation,
                 const AppSettings::Snapshot& settings, const CancelToken& token = {}) const;

  // Translates into the `translationTarget` setting.
  Outcome translate(std::string_view text, const AppSettings::Snapshot& settings, const CancelToken& token = {}) const;
};

}  // namespace sayloom
