/*
 * Splits note text into lines at any Unicode line break, trims each line, and drops empty ones.
 * Each line that is left becomes one block, tried in a fixed order: section, title, checkbox,
 * bullet, timed transcript line, and paragraph as the fallback.
 */
#include "meetings/MeetingMarkdown.h"

#include <unicode/uchar.h>

#include "platform/text/Text.h"

namespace sayloom {
namespace {

// Matches LF, VT, FF, CR, NEL, LS and PS. In a CRLF pair both characters count as breaks, and the
// empty line between them is dropped.
bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::optional<MeetingMarkdown::Block> checkBox(std::string_view t) {
  if (!startsWith(t, "- [") && !startsWith(t, "* [")) return std::nullopt;
  const std::string_view rest = t.substr(3);
  if (rest.empty()) return std::nullopt;
  // The mark is one character (a whole scalar), then "] ".
  std::size_t markEnd = 0;
  // Stops after the first scalar, so a mark of several bytes is still taken whole.
  Text::forEachScalar(rest, [&](UChar32, std::size_t, std::size_t to) {
    markEnd = to;
    return false;
  });
  const std::string_view mark = rest.substr(0, markEnd);
  if (!startsWith(rest.substr(markEnd), "] ")) return std::nullopt;
  return MeetingMarkdown::Block::todo(std::string(rest.substr(markEnd + 2)), mark == "x" || mark == "X");
}

// "**[12:30] Speaker 1** hello" gives the time "12:30", the speaker "Speaker 1" and the text
// "hello". If nothing stands between "]" and "**", the speaker is empty.
std::optional<MeetingMarkdown::Block> timedLine(std::string_view t) {
  if (!startsWith(t, "**[")) return std::nullopt;
  const auto close = t.find(']', 3);
  if (close == std::string_view::npos) return std::nullopt;
  const auto bold = t.find("**", close + 1);
  if (bold == std::string_view::npos) return std::nullopt;
  const std::string_view time = t.substr(3, close - 3);
  if (time.empty()) return std::nullopt;
  bool numeric = true;
  Text::forEachScalar(time, [&](UChar32 c, std::size_t, std::size_t) {
    // Accepts ':' or any character Unicode gives a numeric type, so digits from any script pass.
    // The scan stops at the first character that fails.
    numeric = c == ':' || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    return numeric;
  });
  if (!numeric) return std::nullopt;
  std::string speaker = Text::trimmingWhitespace(t.substr(close + 1, bold - close - 1));
  return MeetingMarkdown::Block::line(std::string(time),
                                      speaker.empty() ? std::nullopt : std::optional<std::string>(std::move(speaker)),
                                      Text::trimmingWhitespace(t.substr(bold + 2)));
}

MeetingMarkdown::Block blockOf(const std::string& t) {
  // "## " has to be tested before "# ", and the checkbox before the bullet, or "- [x] ..." would
  // become a plain bullet.
  if (startsWith(t, "## ")) return MeetingMarkdown::Block::section(t.substr(3));
  if (startsWith(t, "# ")) return MeetingMarkdown::Block::title(t.substr(2));
  if (auto todo = checkBox(t)) return *todo;
  if (startsWith(t, "- ") || startsWith(t, "* ")) return MeetingMarkdown::Block::bullet(t.substr(2));
  if (auto line = timedLine(t)) return *line;
  return MeetingMarkdown::Block::paragraph(t);
}

}  // namespace

std::vector<MeetingMarkdown::Block> MeetingMarkdown::blocks(std::string_view markdown) {
  std::vector<Block> out;
  std::size_t lineStart = 0;
  auto take = [&](std::size_t end) {
    std::string t = Text::trimmingWhitespace(markdown.substr(lineStart, end - lineStart));
    if (!t.empty()) out.push_back(blockOf(t));
  };
  Text::forEachScalar(markdown, [&](UChar32 c, std::size_t from, std::size_t to) {
    if (!isLineBreak(c)) return;
    take(from);
    lineStart = to;
  });
  take(markdown.size());
  return out;
}

}  // namespace sayloom
