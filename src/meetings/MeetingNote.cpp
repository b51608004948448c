/*
 * Builds everything derived from one meeting: the note's Markdown, its file name, the transcript
 * text for the model, the summary request body and the parsed reply. The flow starts with
 * labelSpeakers, which gives each transcript line the raw speaker id that overlaps it most.
 * transcriptText then feeds summaryRequest, parseSummary turns the reply into a Summary, and
 * markdown() and fileName() render the finished note. No state is kept between calls; each
 * function reads only its arguments or the note.
 */
#include "meetings/MeetingNote.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "audio/TranscriptPieces.h"
#include "cleanup/DictationPrompt.h"
#include "platform/text/DatePattern.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

// The prompt is these lines joined by newlines; the last is left open so summaryRequest appends
// the reply language after "in ", and kRules, starting with a full stop, ends that sentence.
constexpr const char* kSystemLines[] = {
    R"~(You write meeting notes from a speech-recognition transcript. Lines are "[mm:ss] speaker: text"; speakers are 说话人 A, B… unless the transcript shows their names.)~",
    R"~()~",
    R"~(Reply with JSON only:)~",
    R"~({"title": "…", "summary": "…", "decisions": ["…"], "todos": [{"owner": "…", "task": "…", "due": "…"}], "questions": [{"question": "…", "answer": "…"}], "follow_up": "…"})~",
    R"~()~",
    R"~(- title: a few words naming what the meeting was about.)~",
    R"~(- summary: Markdown bullet lines ("- …"): the key points, in the order discussed. Concise; no filler.)~",
    R"~(- decisions: what was settled, including spoken agreement ("就这么定了", "OK let's do that"). None: [].)~",
    R"~(- todos: a commitment, or a request someone accepted — not a mere suggestion. owner: a name if one was said, else the speaker label, else null; due: exactly as said ("周五", "by Sep 30"), never converted to a date, else null. None: [].)~",
    R"~(- questions: questions raised, with the answer given in the meeting, else answer null. None: [].)~",
    R"~(- follow_up: a short message to the attendees recapping decisions and who does what, ready to send.)~",
    R"~(- Write everything in )~",
};
constexpr const char* kRules = R"~(. Amounts and numbers exactly as said: never add a currency or unit that wasn't said. Recognition errors: write the word that was meant; skip a passage you can't make sense of rather than guess. A name heard in a greeting says nothing about that person's role. Never invent facts, names, numbers or dates.)~";

// Whole seconds, never negative (a stamp is only ever shown).
long long wholeSeconds(double start) {
  // The negated test also sends NaN to 0, since every comparison with NaN is false; the cap keeps
  // the cast to long long defined.
  if (!(start > 0)) return 0;
  if (start > 1e15) return static_cast<long long>(1e15);
  return static_cast<long long>(std::floor(start));
}

// Labels in order of first appearance, each once, joined by "、"; with no speakers the string is
// empty and markdown() leaves that part out.
std::string speakersList(const std::vector<MeetingNote::Line>& lines) {
  std::vector<std::string> seen;
  for (const auto& line : lines) {
    if (line.speaker && std::find(seen.begin(), seen.end(), *line.speaker) == seen.end()) seen.push_back(*line.speaker);
  }
  std::string out;
  for (std::size_t i = 0; i < seen.size(); ++i) out += (i ? "、" : "") + seen[i];
  return out;
}

// Characters a file name may not hold, and C0 controls and DEL, which the
// file system refuses (NUL) or shows as garbage.
bool isRemovedFromFileName(char32_t c) {
  switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': case '\n':
      return true;
    default:
      return c < 0x20 || c == 0x7F;
  }
}

std::string trimmedField(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return Text::trimmingWhitespaceAndNewlines(it->get<std::string>());
}

// Unlike trimmedField, keeps the text as written and reports a missing or null field as absent
// rather than empty.
std::optional<std::string> untrimmedString(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The elements of `key` when it is a list of objects only; otherwise none.
std::vector<const nlohmann::json*> objectList(const nlohmann::json& object, const char* key) {
  std::vector<const nlohmann::json*> out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    // One non-object element drops the whole list, not just itself.
    if (!element.is_object()) return {};
    out.push_back(&element);
  }
  return out;
}

}  // namespace

// NaN, negatives and anything under a minute give 1; lround rounds half away from zero, so 90 s
// (1.5 minutes) gives 2 and 89 s gives 1.
long meetingMinutes(double seconds) {
  const double minutes = seconds / 60;
  if (!(minutes >= 1)) return 1;
  if (minutes > 1e12) return static_cast<long>(1e12);
  return std::max(1L, std::lround(minutes));
}

std::string MeetingNote::timeStamp(double start) {
  const long long s = wholeSeconds(start);
  char buffer[48];
  // Example: 65 s gives "01:05"; 3725 s gives "1:02:05", the hour unpadded. 48 bytes hold even the
  // capped 1e15 seconds.
  if (s < 3600) {
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", s / 60, s % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  }
  return buffer;
}

std::string MeetingNote::durationText(double seconds) {
  const long m = meetingMinutes(seconds);
  // Example: 3900 s is 65 minutes, "1 小时 5 分钟"; exactly 120 minutes gives "2 小时 0 分钟".
  if (m >= 60) return std::to_string(m / 60) + " 小时 " + std::to_string(m % 60) + " 分钟";
  return std::to_string(m) + " 分钟";
}

// MeetingMarkdown cuts exactly the line shapes written here and treats any other as a paragraph,
// so a new shape must be taught there too.
std::string MeetingNote::markdown() const {
  std::string md = "# " + (summary.title.empty() ? std::string("会议") : summary.title) + "\n\n";
  md += DatePattern::format(started, "yyyy-MM-dd HH:mm") + " · " + durationText(duration);
  if (const std::string speakers = speakersList(lines); !speakers.empty()) md += " · " + speakers;
  md += "\n\n";
  if (!summary.summary.empty()) md += "## 纪要\n\n" + summary.summary + "\n\n";
  if (!summary.decisions.empty()) {
    md += "## 决定\n\n";
    for (const auto& decision : summary.decisions) md += "- " + decision + "\n";
    md += "\n";
  }
  if (!summary.todos.empty()) {
    md += "## 待办\n\n";
    for (const auto& todo : summary.todos) {
      md += "- [ ] ";
      if (todo.owner) md += "**" + *todo.owner + "**：";
      md += todo.task;
      if (todo.due) md += "（" + *todo.due + "）";
      md += "\n";
    }
    md += "\n";
  }
  if (!summary.questions.empty()) {
    md += "## 问题与回答\n\n";
    for (const auto& q : summary.questions) {
      // A question without an answer shows "（未答）" after it.
      md += "- **" + q.question + "**" + (q.answer ? " " + *q.answer : std::string("（未答）")) + "\n";
    }
    md += "\n";
  }
  if (!summary.followUp.empty()) md += "## 跟进消息\n\n" + summary.followUp + "\n\n";
  md += "## 转写\n\n";
  for (const auto& line : lines) {
    // Each line becomes "**[01:05] 说话人 A** text" and a blank line; the speaker is left out when
    // none was assigned.
    md += "**[" + timeStamp(line.start) + "]";
    if (line.speaker) md += " " + *line.speaker;
    md += "** " + line.text + "\n\n";
  }
  return md;
}

std::string MeetingNote::fileName() const {
  const std::string date = DatePattern::format(started, "yyyy-MM-dd HHmm");
  std::string kept;
  const std::string& raw = summary.title;
  // Characters are tested one Unicode scalar at a time and kept by their byte range, so multi-byte
  // characters survive whole.
  Text::forEachScalar(raw, [&](UChar32 c, std::size_t from, std::size_t to) {
    if (!isRemovedFromFileName(static_cast<char32_t>(c))) kept.append(raw, from, to - from);
  });
  std::string title = Text::trimmingWhitespace(kept);
  if (title.empty()) return date + ".md";
  title = Text::graphemePrefix(title, 40);
  // Most file systems take 255 bytes a name: drop whole characters from the end.
  constexpr std::size_t kMaxNameBytes = 255;
  // The fixed part is the date, one space and ".md": 15 + 1 + 3 = 19 bytes, leaving 236 for the
  // title.
  const std::size_t fixed = date.size() + 1 + 3;
  // A grapheme can span many bytes, so 40 of them may still pass 236 bytes; each pass drops the
  // last whole grapheme until the name fits.
  for (std::size_t n = Text::graphemeCount(title); fixed + title.size() > kMaxNameBytes && n > 0;) {
    title = Text::graphemePrefix(title, --n);
  }
  return title.empty() ? date + ".md" : date + " " + title + ".md";
}

std::string MeetingNote::title(const std::filesystem::path& fileURL) {
  const std::string name = fileURL.filename().has_extension() ? fileURL.stem().string() : fileURL.filename().string();
  // Longer names lose their first 16 graphemes, which in names from fileName are "yyyy-MM-dd HHmm"
  // and its space, leaving the title.
  if (Text::graphemeCount(name) <= 16) return name;
  return name.substr(Text::graphemePrefix(name, 16).size());
}

// Lines are joined by single newlines with none at the end; the full-width colon follows the
// speaker only when there is one.
std::string MeetingNote::transcriptText() const {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += "[" + timeStamp(lines[i].start) + "] ";
    if (lines[i].speaker) out += *lines[i].speaker + "：";
    out += lines[i].text;
  }
  return out;
}

std::string MeetingNote::speakerLabel(const std::string& rawSpeaker, std::map<std::string, std::string>& labels) {
  if (auto it = labels.find(rawSpeaker); it != labels.end()) return it->second;
  std::string label = "说话人 ";
  // Each new raw id takes the next letter: first "说话人 A", second "说话人 B"; after 26 ids the letter
  // starts again at A.
  label += static_cast<char>('A' + labels.size() % 26);
  labels.emplace(rawSpeaker, label);
  return label;
}

std::vector<MeetingNote::Line> MeetingNote::labelSpeakers(const std::vector<Line>& lines,
                                                          const std::vector<Segment>& segments) {
  std::map<std::string, std::string> labels;
  std::vector<Line> result;
  for (const auto& line : lines) {
    // Totals in the order of each id's first overlapping segment; on a tie the earlier id keeps the line.
    std::vector<std::pair<const std::string*, double>> totals;
    for (const auto& segment : segments) {
      // A segment that only touches or misses the line gives zero or less and is skipped.
      const double overlap = std::min(segment.end, line.end) - std::max(segment.start, line.start);
      if (!(overlap > 0)) continue;
      auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return *t.first == segment.speaker; });
      if (it == totals.end()) {
        totals.emplace_back(&segment.speaker, overlap);
      } else {
        it->second += overlap;
      }
    }
    std::optional<std::string> speaker;
    if (!totals.empty()) {
      auto best = totals.begin();
      for (auto it = totals.begin() + 1; it != totals.end(); ++it) {
        // Example: id A overlapping 1.2 s and 0.8 s (2.0 in all) beats B's single 1.5 s.
        if (it->second > best->second) best = it;
      }
      // Only a winning id is labelled, so an id that never wins a line takes no letter.
      speaker = speakerLabel(*best->first, labels);
    }
    // A line with no overlapping segment has no speaker and is never merged; two adjacent lines
    // with the same label become one, spanning both, with texts joined by joinTranscriptPieces.
    if (!result.empty() && result.back().speaker && speaker && *result.back().speaker == *speaker) {
      result.back().end = line.end;
      result.back().text = joinTranscriptPieces({result.back().text, line.text});
    } else {
      result.push_back(Line{line.start, line.end, speaker, line.text});
    }
  }
  return result;
}

nlohmann::json MeetingNote::summaryRequest(const std::string& model, const std::string& transcript,
                                           const std::string& memory) {
  // The reply language comes from counting ideographs against runs of ASCII letters, each run one
  // word.
  std::size_t ideographs = 0;
  std::size_t words = 0;
  bool inWord = false;
  Text::forEachScalar(transcript, [&](UChar32 c, std::size_t, std::size_t) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && !inWord) ++words;
    inWord = letter;
    if (u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC)) ++ideographs;
  });
  std::string system;
  for (std::size_t i = 0; i < std::size(kSystemLines); ++i) system += (i ? "\n" : "") + std::string(kSystemLines[i]);
  // English only when words outnumber ideographs; a tie, such as an empty transcript, picks
  // Chinese. Example: "OK 就这样" has 1 word and 3 ideographs: Chinese.
  system += ideographs < words ? "English" : "Simplified Chinese (简体中文)";
  system += kRules;
  if (!memory.empty()) system += "\n\nAbout the user (reference only):\n" + memory;
  nlohmann::json body = {
      {"model", model},
      {"messages",
       nlohmann::json::array({{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", transcript}}})},
      {"max_tokens", 4000},
  };
  return DictationPrompt::adjustForModel(std::move(body));
}

std::optional<MeetingNote::Summary> MeetingNote::parseSummary(std::string_view reply) {
  // First '{' to last '}' lets the JSON sit inside prose or a code fence.
  const auto open = reply.find('{');
  const auto close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  // With exceptions off, malformed JSON gives a discarded value, checked on the next line.
  nlohmann::json object = nlohmann::json::parse(reply.substr(open, close - open + 1), nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;

  Summary summary;
  summary.title = trimmedField(object, "title");
  summary.summary = trimmedField(object, "summary");
  summary.followUp = trimmedField(object, "follow_up");
  if (auto it = object.find("decisions"); it != object.end() && it->is_array()) {
    for (const auto& element : *it) {
      // Non-string or blank decisions are skipped one by one.
      if (!element.is_string()) continue;
      std::string decision = Text::trimmingWhitespaceAndNewlines(element.get<std::string>());
      if (!decision.empty()) summary.decisions.push_back(std::move(decision));
    }
  }
  for (const nlohmann::json* todo : objectList(object, "todos")) {
    std::string task = trimmedField(*todo, "task");
    if (task.empty()) continue;
    summary.todos.push_back(Todo{untrimmedString(*todo, "owner"), std::move(task), untrimmedString(*todo, "due")});
  }
  for (const nlohmann::json* q : objectList(object, "questions")) {
    std::string question = trimmedField(*q, "question");
    if (question.empty()) continue;
    // An empty or missing answer is stored as absent, so the note shows it as unanswered.
    std::string answer = trimmedField(*q, "answer");
    summary.questions.push_back(
        Question{std::move(question), answer.empty() ? std::nullopt : std::optional<std::string>(std::move(answer))});
  }
  return summary;
}

}  // namespace sayloom
