/*
 * Turns a chat-completion JSON reply into cleaned dictation text and checks a rewrite against the
 * raw transcript it came from. parseReply takes only the first choice's message content and
 * rejects truncated or unfinished replies. It then strips a leading reasoning block, trailing
 * blanks, dangling bare list numbers and an enclosing code fence. validateRewrite returns a reason
 * string when the refined text breaks a rule, or nothing when it passes. isNumberedList and
 * asciiShare are helpers for validateRewrite's rules.
 */
#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include "cleanup/DictationPrompt.h"
#include "core/EchoKey.h"
#include "platform/text/Regex.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

// Always yields at least one line: empty text gives one empty string, and a trailing newline gives
// a trailing empty line.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

std::string trimmed(std::string_view s) { return Text::trimmingWhitespaceAndNewlines(s); }

// Calls `visit` with every scalar of `text` (ill-formed bytes read as U+FFFD).
template <class Visit>
void forEachScalar(std::string_view text, Visit visit) {
  Text::forEachScalar(text, [&visit](UChar32 c, std::size_t, std::size_t) { visit(c); });
}

std::size_t ideographCount(std::string_view text) {
  std::size_t count = 0;
  forEachScalar(text, [&count](UChar32 c) { count += u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC) ? 1 : 0; });
  return count;
}

bool matches(const Regex& regex, std::string_view text) { return regex.firstMatch(text).has_value(); }

const Regex& leadingThink() {
  static const Regex regex(R"(^\s*<think>[\s\S]*?</think>)");
  return regex;
}

}  // namespace

std::optional<std::string> DictationPrompt::parseReply(const Bytes& body) {
  // Parsing without exceptions turns a malformed body into a discarded value that is not an
  // object, so the next check returns nothing.
  const auto document = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto choices = document.find("choices");
  if (choices == document.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const auto& first = choices->front();
  if (!first.is_object()) return std::nullopt;
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return std::nullopt;
  const auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return std::nullopt;
  // A reply cut off by the length limit may read as complete text: never use it.
  if (const auto finish = first.find("finish_reason");
      finish != first.end() && finish->is_string() && finish->get_ref<const std::string&>() == "length") {
    return std::nullopt;
  }

  // The pattern is anchored at the start and non-greedy, so only the first closed reasoning block
  // goes.
  std::string text = trimmed(leadingThink().replacingMatchesLiteral(content->get_ref<const std::string&>(), ""));
  // A reasoning block that never closed: the answer never came.
  if (text.starts_with("<think>")) return std::nullopt;

  // Anchored at the start of a blank run: the plain pattern retried from every
  // blank of a long run in mid-line, quadratic in its length.
  static const Regex trailingBlanks(R"((?<![ \t])[ \t]+$)");
  static const Regex bareNumber(R"(^\d+\.\s*$)");
  static const Regex listItem(R"(^\d+\. )");
  std::vector<std::string> lines = splitLines(trimmed(text));
  for (auto& line : lines) line = trailingBlanks.replacingMatchesLiteral(line, "");
  // A numbered list cut short leaves a bare number such as "1. a\n2. b\n3.": "3." is dropped
  // because the line above it is an item, and the loop repeats for further such lines.
  while (lines.size() >= 2 && matches(bareNumber, lines.back()) && matches(listItem, lines[lines.size() - 2])) {
    lines.pop_back();
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  text = trimmed(joined);

  // With at least seven graphemes, the opening and closing fences are distinct, so the substring
  // drops three bytes from each end.
  if (text.starts_with("```") && text.ends_with("```") && Text::graphemeCount(text) >= 7) {
    std::string inner = text.substr(3, text.size() - 6);
    static const Regex languageTag(R"(^[A-Za-z0-9_+.-]{0,20}$)");
    if (const auto newline = inner.find('\n'); newline != std::string::npos) {
      // The first inner line is removed only if it is a tag of up to 20 such characters, or empty:
      // "```cpp\nx\n```" gives "x", while "```a b\nx```" keeps "a b".
      if (matches(languageTag, std::string_view(inner).substr(0, newline))) inner.erase(0, newline + 1);
    }
    text = trimmed(inner);
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// Blank lines are ignored, and "1. " may follow at most one preamble line. There must be at least
// two items, numbered consecutively to the end: "Notes\n1. a\n2. b" passes, "1. a\n3. b" fails.
bool DictationPrompt::isNumberedList(std::string_view text) {
  std::vector<std::string> lines;
  for (auto& line : splitLines(text)) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  std::size_t first = 0;
  while (first < lines.size() && !lines[first].starts_with("1. ")) ++first;
  if (first == lines.size() || first > 1) return false;
  if (lines.size() - first < 2) return false;
  for (std::size_t k = 1; first + k - 1 < lines.size(); ++k) {
    if (!lines[first + k - 1].starts_with(std::to_string(k) + ". ")) return false;
  }
  return true;
}

double DictationPrompt::asciiShare(std::string_view text) {
  std::size_t total = 0;
  std::size_t ascii = 0;
  forEachScalar(text, [&](UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return;
    ++total;
    ascii += c <= 0x7F ? 1 : 0;
  });
  // Whitespace is not counted; text with nothing else reads as fully ASCII.
  return total == 0 ? 1.0 : static_cast<double>(ascii) / static_cast<double>(total);
}

std::optional<std::string> DictationPrompt::validateRewrite(std::string_view raw, std::string_view refined, bool polish) {
  if (!polish && refined.find('\n') != std::string_view::npos && !isNumberedList(refined)) {
    return "contains newline outside a numbered list";
  }
  const std::size_t refinedCount = Text::graphemeCount(refined);
  if (refinedCount > (polish ? 4000u : 2000u)) return "refined too long (" + std::to_string(refinedCount) + ")";
  if (!polish) {
    const std::size_t rawKey = Text::graphemeCount(echoKey(raw));
    // Only for raw keys of 40 or more graphemes: with a raw key of 50, a refined key of 14 fails
    // (140 < 150).
    if (rawKey >= 40 && 10 * Text::graphemeCount(echoKey(refined)) < 3 * rawKey) return "refined < 0.3x raw";
  }
  const std::size_t factor = polish ? 6 : 3;
  const std::size_t slack = polish ? 200 : 6;
  // For 10 raw graphemes, the limit is 36 in plain mode and 260 in polish mode.
  if (refinedCount > Text::graphemeCount(raw) * factor + slack) return "refined > " + std::to_string(factor) + "x raw";
  if (!polish && asciiShare(raw) > 0.7 && asciiShare(refined) < 0.4) return "ASCII input → CJK output";
  // Six or more raw ideographs must keep at least one in the output.
  if (ideographCount(raw) >= 6 && ideographCount(refined) == 0) return "Chinese input → no Chinese output";
  return std::nullopt;
}

}  // namespace sayloom
