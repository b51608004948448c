/*
 * Sends one chat-completions request and turns its result into an Outcome. endpointURL builds the
 * target, complete checks the settings and URL, sends the POST through AIConsent::data with the
 * text role, and maps every failure (not configured, bad URL, serialisation error, denial,
 * transport error, non-200 status, unreadable reply) to a failure message. refine and translate
 * build their bodies with DictationPrompt and go through complete; refine falls back to the
 * caller's untrimmed text on any failure and carries the reason as its note.
 */
#include "cleanup/LLMRefiner.h"

#include <exception>

#include "core/NightlyReviewHooks.h"
#include "core/AIConsent.h"
#include "core/AIConsentSession.h"
#include "platform/text/JsonWriter.h"
#include "platform/dispatch/Log.h"
#include "platform/text/Text.h"
#include "platform/text/Url.h"

namespace sayloom {
namespace {

const Logger& logger() {
  static const Logger log("LLMRefiner");
  return log;
}

// What the transport will actually connect to must be what the gate judges,
// so anything a parser could read two ways is refused here.
bool isUsableURL(const std::string& url) { return Url::parse(url).has_value() && AIConsent::isPlainURL(url); }

}  // namespace

std::string LLMRefiner::endpointURL(std::string_view baseURL) {
  const auto first = baseURL.find_first_not_of('/');
  if (first == std::string_view::npos) return "/chat/completions";
  const auto last = baseURL.find_last_not_of('/');
  return std::string(baseURL.substr(first, last - first + 1)) + "/chat/completions";
}

LLMRefiner::Outcome LLMRefiner::complete(const nlohmann::json& body, const AppSettings::Snapshot& settings,
                                         Duration timeout, const CancelToken& token) const {
  const auto& values = settings.values();
  if (!values.isLLMConfigured()) return Outcome::failure(notConfiguredMessage);
  HttpRequest request;
  request.method = "POST";
  request.url = endpointURL(values.llmBaseURL);
  // The assembled URL, not the base, is checked, so a rejected endpoint never reaches the consent
  // gate.
  if (!isUsableURL(request.url)) return Outcome::failure(invalidURLMessage);
  // An empty key sends no Authorization header at all rather than a bare "Bearer ".
  if (!values.llmAPIKey.empty()) request.headers.emplace_back("Authorization", "Bearer " + values.llmAPIKey);
  request.headers.emplace_back("Content-Type", "application/json");
  request.timeout = timeout;
  // Serialisation may throw; catching here keeps complete from throwing and reports the exception
  // text as the failure.
  try {
    request.body = bytesOf(JsonWriter::write(body));
  } catch (const std::exception& error) {
    logger().error("Failed: {}", pub(error.what()));
    return Outcome::failure(error.what());
  }

  auto result = AIConsent::data(request, AIConsent::Role::text, token);
  // A denial is reported with the gate's own "AI off" message, apart from transport errors.
  if (result.isDenied()) return Outcome::failure(AIConsent::aiOffMessage());
  if (result.isError()) {
    logger().error("Failed: {}", pub(result.error().message));
    return Outcome::failure(result.error().message);
  }
  const auto& response = result.response();
  // Only 200 counts as success; any other status, including other 2xx codes, fails with the status
  // number in the message.
  if (response.status != 200) {
    logger().error("LLM HTTP {}", response.status);
    return Outcome::failure("LLM HTTP " + std::to_string(response.status));
  }
  if (auto text = DictationPrompt::parseReply(response.body)) return Outcome::success(std::move(*text));
  logger().error("LLM response parse failed");
  return Outcome::failure(parseFailedMessage);
}

LLMRefiner::Refined LLMRefiner::refine(const std::string& text, std::string_view before,
                                       const DictationPrompt::Situation& situation,
                                       const AppSettings::Snapshot& settings, const CancelToken& token) const {
  const auto& values = settings.values();
  const auto mode = values.dictationOutputMode;
  // In raw mode or without a configured model the input comes back unchanged with no note, so
  // nothing is sent.
  if (mode == DictationOutputMode::raw || !values.isLLMConfigured()) return {text, std::nullopt};
  // The model sees the trimmed text, while every fallback below returns the original `text`.
  const std::string trimmed = Text::trimmingWhitespaceAndNewlines(text);
  if (trimmed.empty()) return {text, std::nullopt};

  const bool polish = mode == DictationOutputMode::polish;
  // At most 50 hint terms and the memory profile are added; when a hook gives nothing, an empty
  // list or string is used.
  const auto terms = NightlyReviewHooks::hintTerms(50).value_or(std::vector<std::string>{});
  const auto profile = NightlyReviewHooks::memoryProfile().value_or(std::string{});
  const auto body = DictationPrompt::cleanupBody(values.llmModel, polish, trimmed, before, terms, profile, situation);

  // Polish rewrites get 30 seconds, smart cleanup 12.
  auto outcome = complete(body, settings, Duration(polish ? 30.0 : 12.0), token);
  if (!outcome.ok()) return {text, outcome.message()};
  // validateRewrite returns a reason only when the reply must be refused; the input is then kept
  // and the note is rejectedNote.
  if (auto reason = DictationPrompt::validateRewrite(trimmed, outcome.text(), polish)) {
    logger().error("LLM rewrite rejected: {}", pub(*reason));
    return {text, rejectedNote};
  }
  logger().info("{} -> {}", priv(trimmed), priv(outcome.text()));
  return {outcome.text(), std::nullopt};
}

LLMRefiner::Outcome LLMRefiner::translate(std::string_view text, const AppSettings::Snapshot& settings,
                                          const CancelToken& token) const {
  const auto& values = settings.values();
  return complete(DictationPrompt::translateBody(values.llmModel, text, values.translationTarget), settings,
                  Duration(30.0), token);
}

}  // namespace sayloom
