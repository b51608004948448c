#pragma once
// Pure text functions around the language model's prompts and replies.
// Stateless; the class only groups them.
#include <string>
#include <string_view>
#include <vector>

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "platform/text/Bytes.h"

namespace sayloom {

class DictationPrompt {
 public:
  DictationPrompt() = delete;

  // ---- Language model: cleanup, command, translate and chat prompts ----

  // Where the user is dictating, filled by the dictation controller. Every
  // field may be empty.
  struct Situation {
    std::string app;                  // the front application's display name
    std::string window;               // the focused window's title
    std::string screen;               // text read from the window
    std::vector<std::string> recent;  // texts dictated shortly before, oldest first

    // No application, window or screen text and nothing recent.
    bool isEmpty() const;
    // The "App:", "On screen:" and recent-dictation lines the cleanup prompt
    // carries, each only when its source has something.
    std::string contextBlock() const;

    bool operator==(const Situation&) const = default;
  };

  struct FewShotExample {
    std::string heard;    // sent as a user message
    std::string written;  // sent as the assistant's answer
  };

  // The paragraph about voices that are not the speaker's, shared by the
  // editor, polished-text and translation prompts.
  static const std::string& microphoneNote();
  // System prompts; the fixed ones are built once.
  static const std::string& smartPrompt();
  static const std::string& polishPrompt();
  static const std::string& commandPrompt();
  static std::string translatePrompt(std::string_view target);
  // The editor mode's examples, in the order they are sent.
  static const std::vector<FewShotExample>& fewShotExamples();

  // Chat-completions bodies. Each has passed through adjustForModel.
  // `polish`: the output mode is "polish" (else "smart"); `text` is the
  // trimmed transcript; `before` the text before the cursor.
  static nlohmann::json cleanupBody(std::string_view model, bool polish, std::string_view text, std::string_view before,
                                    const std::vector<std::string>& terms, std::string_view profile,
                                    const Situation& situation);
  // `selection` is absent when nothing is selected (an empty one still counts).
  static nlohmann::json commandBody(std::string_view model, std::string_view instruction,
                                    const std::optional<std::string>& selection, std::string_view before);
  static nlohmann::json translateBody(std::string_view model, std::string_view text, std::string_view target);
  // One user message, no system prompt.
  static nlohmann::json chatBody(std::string_view model, std::string_view prompt, std::int64_t maxTokens);
  // The options some model families need (reasoning off, no temperature...),
  // chosen by the first matching word of the lower-cased "model".
  static nlohmann::json adjustForModel(nlohmann::json body);

  // ---- Language model: replies ----

  // The answer text of a chat-completions reply, without a leading reasoning
  // block, code fence or dangling list number; nullopt when there is none
  // (not the expected shape, cut off by the length limit, empty).
  static std::optional<std::string> parseReply(const Bytes& body);
  // Why a cleanup rewrite of `raw` (the trimmed transcript sent) must not be
  // used; nullopt when it is accepted.
  static std::optional<std::string> validateRewrite(std::string_view raw, std::string_view refined, bool polish);
  // An optional lead-in line, then two or more lines "1. ", "2. ", ...
  static bool isNumberedList(std::string_view text);
  // Share of the non-white-space scalars that are ASCII; 1 when there are none.
  static double asciiShare(std::string_view text);
};

}  // namespace sayloom
