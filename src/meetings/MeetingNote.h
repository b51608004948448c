#pragma once
// One recorded meeting: its timed transcript and the summary the language
// model wrote. Everything made from a note (the Markdown file, its name, the
// transcript sent for the summary, speaker labels) is a pure function here.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "audio/TranscriptLine.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

struct MeetingNote {
  using Line = TranscriptLine;

  struct Todo {
    std::optional<std::string> owner;  // a name or a speaker label
    std::string task;
    std::optional<std::string> due;    // kept exactly as said
    bool operator==(const Todo&) const = default;
  };

  struct Question {
    std::string question;
    std::optional<std::string> answer;  // absent: not answered in the meeting
    bool operator==(const Question&) const = default;
  };

  struct Summary {
    std::string title;
    std::string summary;  // Markdown bullet lines
    std::vector<std::string> decisions;
    std::vector<Todo> todos;
    std::vector<Question> questions;
    std::string followUp;
    bool operator==(const Summary&) const = default;
  };

  // One time span of speaker separation, tagged with the server's raw speaker id.
  struct Segment {
    double start = 0;
    double end = 0;
    std::string speaker;
    bool operator==(const Segment&) const = default;
  };

  TimePoint started{};
  double duration = 0;  // seconds
  Summary summary;
  std::vector<Line> lines;

  bool operator==(const MeetingNote&) const = default;

  // The whole text of the note's file.
  std::string markdown() const;
  // The file's name, with ".md".
  std::string fileName() const;
  // The transcript as sent for the summary: "[stamp] speaker：text" lines.
  std::string transcriptText() const;

  // The title to show for a note file.
  static std::string title(const std::filesystem::path& fileURL);
  // Gives each line the raw speaker that overlaps it most, labelled
  // "说话人 A", "说话人 B"… in order of first win; merges consecutive lines of one speaker.
  static std::vector<Line> labelSpeakers(const std::vector<Line>& lines, const std::vector<Segment>& segments);
  static std::string speakerLabel(const std::string& rawSpeaker, std::map<std::string, std::string>& labels);

  // The chat-completions body asking for the summary, adjusted to the model.
  static nlohmann::json summaryRequest(const std::string& model, const std::string& transcript,
                                       const std::string& memory);
  // Reads the model's reply; nullopt when it holds no usable JSON object.
  static std::optional<Summary> parseSummary(std::string_view reply);

  // "01:05" below an hour, "1:02:05" from one hour on.
  static std::string timeStamp(double start);
  // "1 分钟", "45 分钟", "2 小时 5 分钟".
  static std::string durationText(double seconds);
};

// Minutes of a meeting: rounded half away from zero, at least 1.
long meetingMinutes(double seconds);

}  // namespace sayloom
