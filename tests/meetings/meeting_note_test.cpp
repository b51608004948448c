/*
 * Tests MeetingNote: Markdown rendering with Chinese headings, file names built from the start
 * time and title, titles read back from paths, transcript text for the model, speaker labels from
 * diarization segments, and the summary request and reply parsing. The fixture fixes TZ to
 * Asia/Shanghai so rendered local times are stable, and kStart is the shared start. fullNote fills
 * every summary section and four transcript lines with two speakers and one line without a
 * speaker, so one note exercises every rendering branch. The speaker and summary tests use plain
 * TEST because they do not depend on the time zone.
 */
#include "meetings/MeetingNote.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace sayloom {
namespace {

using test::ScopedEnv;
using Line = MeetingNote::Line;

// 2025-06-03 06:30:00 UTC, 14:30 in Shanghai.
const TimePoint kStart = TimePoint(std::chrono::seconds(1748932200));

class MeetingNoteTest : public ::testing::Test {
 protected:
  ScopedEnv zone_{"TZ", std::string("Asia/Shanghai")};
};

MeetingNote fullNote() {
  MeetingNote note;
  note.started = kStart;
  // 1830 s renders as 31 分钟.
  note.duration = 1830;
  note.summary.title = "Weekly sync";
  note.summary.summary = "- Budget approved\n- Launch moves";
  note.summary.decisions = {"Ship it"};
  note.summary.todos = {{"Alice", "Send the deck", "周五"}, {std::nullopt, "Book a room", std::nullopt}};
  note.summary.questions = {{"When is launch?", "June 20"}, {"Who pays?", std::nullopt}};
  note.summary.followUp = "Thanks all.";
  // The 65.7 s start renders as 01:05, and the line without a speaker renders with no name.
  note.lines = {{0, 4, "说话人 B", "Hello."}, {65.7, 70, "说话人 A", "Hi."}, {80, 90, std::nullopt, "（笑）"},
                {100, 101, "说话人 B", "OK."}};
  return note;
}

TEST_F(MeetingNoteTest, EmptyNoteRendersTitleHeaderAndTranscriptHeading) {
  MeetingNote note;
  note.started = kStart;
  // An empty note still gets the default title 会议, the minimum of one minute and the transcript
  // heading; sections with no content are left out.
  EXPECT_EQ(note.markdown(), "# 会议\n\n2025-06-03 14:30 · 1 分钟\n\n## 转写\n\n");
}

TEST_F(MeetingNoteTest, FullNoteRendersEverySectionInOrder) {
  EXPECT_EQ(fullNote().markdown(),
            "# Weekly sync\n\n"
            "2025-06-03 14:30 · 31 分钟 · 说话人 B、说话人 A\n\n"
            "## 纪要\n\n- Budget approved\n- Launch moves\n\n"
            "## 决定\n\n- Ship it\n\n"
            "## 待办\n\n- [ ] **Alice**：Send the deck（周五）\n- [ ] Book a room\n\n"
            "## 问题与回答\n\n- **When is launch?** June 20\n- **Who pays?**（未答）\n\n"
            "## 跟进消息\n\nThanks all.\n\n"
            "## 转写\n\n"
            "**[00:00] 说话人 B** Hello.\n\n"
            "**[01:05] 说话人 A** Hi.\n\n"
            "**[01:20]** （笑）\n\n"
            "**[01:40] 说话人 B** OK.\n\n");
}

TEST_F(MeetingNoteTest, StampsAndDurations) {
  // Stamps truncate rather than round (3599.9 gives 59:59), switch to an unpadded hour form at
  // 3600, and clamp a negative start to 00:00.
  const std::vector<std::pair<double, std::string>> stamps{
      {0, "00:00"}, {65.7, "01:05"}, {3599.9, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {-3, "00:00"}};
  for (const auto& [start, text] : stamps) EXPECT_EQ(MeetingNote::timeStamp(start), text) << start;
  // Durations round to the nearest minute (89 gives 1, 90 gives 2) with a minimum of one; 3570 s
  // is 59.5 minutes, which rounds to 60 and so takes the hour form "1 小时 0 分钟".
  const std::vector<std::pair<double, std::string>> durations{
      {0, "1 分钟"}, {89, "1 分钟"}, {90, "2 分钟"}, {2700, "45 分钟"}, {3570, "1 小时 0 分钟"}, {7500, "2 小时 5 分钟"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(MeetingNote::durationText(seconds), text) << seconds;
}

TEST_F(MeetingNoteTest, FileNames) {
  const std::string fifty = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
  std::string emoji;
  for (int i = 0; i < 40; ++i) emoji += "👩‍👩‍👧‍👦";
  // Forbidden characters are removed rather than replaced, a title with nothing left leaves only
  // date and time, titles are cut to 40 characters, control characters and NUL are dropped, and
  // ideographic spaces are trimmed.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Q3: plan/budget?", "2025-06-03 1430 Q3 planbudget.md"},
      {"", "2025-06-03 1430.md"},
      {" /:*?\"<>|\\ ", "2025-06-03 1430.md"},
      {fifty, "2025-06-03 1430 " + fifty.substr(0, 40) + ".md"},
      {std::string("a\rb\0c", 5), "2025-06-03 1430 abc.md"},
      {"　周会　", "2025-06-03 1430 周会.md"},
  };
  for (const auto& [title, name] : cases) {
    MeetingNote note;
    note.started = kStart;
    note.summary.title = title;
    EXPECT_EQ(note.fileName(), name) << title;
  }
  // Forty family emoji (25 bytes each) would pass the file system's 255 bytes: whole ones are dropped.
  MeetingNote note;
  note.started = kStart;
  note.summary.title = emoji;
  const std::string name = note.fileName();
  EXPECT_LE(name.size(), 255u);
  // The bytes left for the title are a multiple of 25, so no emoji is cut partway.
  EXPECT_EQ((name.size() - std::string("2025-06-03 1430 .md").size()) % std::string("👩‍👩‍👧‍👦").size(), 0u);
  // The Markdown title keeps the whole title.
  note.summary.title = fifty;
  // "# " plus the 50 characters is 52 bytes, all kept.
  EXPECT_EQ(note.markdown().substr(0, 52), "# " + fifty);
}

TEST_F(MeetingNoteTest, TitlesFromFiles) {
  // The "YYYY-MM-DD HHMM " prefix and ".md" are stripped; with nothing after the prefix, or with
  // no prefix at all, the whole stem is the title.
  EXPECT_EQ(MeetingNote::title("/m/2025-06-03 1430 Weekly sync.md"), "Weekly sync");
  EXPECT_EQ(MeetingNote::title("/m/2025-06-03 1430.md"), "2025-06-03 1430");
  EXPECT_EQ(MeetingNote::title("/m/2025-06-03 1430 周会.md"), "周会");
  EXPECT_EQ(MeetingNote::title("/m/notes.md"), "notes");
}

TEST_F(MeetingNoteTest, TranscriptTextForTheModel) {
  // A fullwidth colon follows a speaker, a line without one has none, and lines join with \n with
  // no trailing newline.
  EXPECT_EQ(fullNote().transcriptText(),
            "[00:00] 说话人 B：Hello.\n[01:05] 说话人 A：Hi.\n[01:20] （笑）\n[01:40] 说话人 B：OK.");
  EXPECT_EQ(MeetingNote{}.transcriptText(), "");
}

TEST(MeetingSpeakers, LabelsFollowFirstWinsAndMergeConsecutiveLines) {
  // Each line takes the segment speaker it overlaps most: "two" (5–10 s) overlaps spk_1 for 1 s
  // and spk_0 for 4 s, so it goes to spk_0. Labels follow first appearance (spk_1 gives A, spk_0
  // gives B), and any existing label is replaced. Adjacent lines with one speaker merge, their
  // texts joined by a space and their spans combined (5–15 s); "quiet" overlaps nothing, stays
  // unlabelled and keeps "four" and "five" apart.
  const std::vector<Line> lines{{0, 5, "ignored", "one"},   {5, 10, std::nullopt, "two"}, {10, 15, std::nullopt, "three"},
                                {15, 20, std::nullopt, "four"}, {30, 35, std::nullopt, "quiet"},
                                {40, 45, std::nullopt, "five"}};
  const std::vector<MeetingNote::Segment> segments{
      {0, 6, "spk_1"}, {6, 10, "spk_0"}, {10, 15, "spk_0"}, {15, 20, "spk_1"}, {40, 45, "spk_1"}};
  const auto labelled = MeetingNote::labelSpeakers(lines, segments);
  const std::vector<Line> expected{{0, 5, "说话人 A", "one"},
                                   {5, 15, "说话人 B", "two three"},
                                   {15, 20, "说话人 A", "four"},
                                   {30, 35, std::nullopt, "quiet"},
                                   {40, 45, "说话人 A", "five"}};
  EXPECT_EQ(labelled, expected);
  // No lines give no lines, whatever the segments.
  EXPECT_TRUE(MeetingNote::labelSpeakers({}, segments).empty());
}

TEST(MeetingSpeakers, UnlabelledLinesNeverMergeAndTiesGoToTheEarlierSpeaker) {
  // "a" and "b" overlap no segment; both stay separate and unlabelled.
  const std::vector<Line> lines{{0, 1, std::nullopt, "a"}, {1, 2, std::nullopt, "b"}, {2, 4, std::nullopt, "c"}};
  // "c": x and y both overlap 1 s; x's segment came first.
  const std::vector<MeetingNote::Segment> segments{{2, 3, "x"}, {3, 4, "y"}};
  const auto labelled = MeetingNote::labelSpeakers(lines, segments);
  ASSERT_EQ(labelled.size(), 3u);
  EXPECT_EQ(labelled[0].speaker, std::nullopt);
  EXPECT_EQ(labelled[1].speaker, std::nullopt);
  EXPECT_EQ(labelled[2].speaker, "说话人 A");
}

TEST(MeetingSpeakers, TwentySeventhSpeakerWrapsToA) {
  std::map<std::string, std::string> labels;
  std::string last;
  // id26 is the 27th new id and wraps to A, while ids seen before keep their labels.
  for (int i = 0; i < 27; ++i) last = MeetingNote::speakerLabel("id" + std::to_string(i), labels);
  EXPECT_EQ(last, "说话人 A");
  EXPECT_EQ(MeetingNote::speakerLabel("id25", labels), "说话人 Z");
  EXPECT_EQ(MeetingNote::speakerLabel("id0", labels), "说话人 A");
}

// Start and end of the system message for an English transcript; the test checks only this prefix
// and suffix plus one instruction in the middle.
const char* kSystemStart =
    "You write meeting notes from a speech-recognition transcript. Lines are \"[mm:ss] speaker: text\"; speakers "
    "are 说话人 A, B… unless the transcript shows their names.\n\nReply with JSON only:\n";
const char* kSystemEnd =
    "- Write everything in English. Amounts and numbers exactly as said: never add a currency or unit that wasn't "
    "said. Recognition errors: write the word that was meant; skip a passage you can't make sense of rather than "
    "guess. A name heard in a greeting says nothing about that person's role. Never invent facts, names, numbers or "
    "dates.";

TEST(MeetingSummary, RequestBodyAndSystemMessage) {
  const std::string transcript = "[00:00] 说话人 A：We ship on Friday";
  // An empty memory adds no section about the user.
  const nlohmann::json body = MeetingNote::summaryRequest("some-model", transcript, "");
  EXPECT_EQ(body["model"], "some-model");
  // The default limit is 4000 tokens, and no temperature is sent.
  EXPECT_EQ(body["max_tokens"], 4000);
  EXPECT_FALSE(body.contains("temperature"));
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][1], (nlohmann::json{{"role", "user"}, {"content", transcript}}));
  const std::string system = body["messages"][0]["content"];
  EXPECT_EQ(system.substr(0, std::string(kSystemStart).size()), kSystemStart);
  EXPECT_EQ(system.substr(system.size() - std::string(kSystemEnd).size()), kSystemEnd);
  EXPECT_NE(system.find("(\"周五\", \"by Sep 30\"), never converted to a date, else null. None: [].\n"),
            std::string::npos);

  const std::string withMemory =
      MeetingNote::summaryRequest("m", transcript, "Runs a bakery.")["messages"][0]["content"];
  // Memory is appended after a blank line under its own heading, and the rest of the message is
  // unchanged.
  EXPECT_EQ(withMemory, system + "\n\nAbout the user (reference only):\nRuns a bakery.");
}

TEST(MeetingSummary, WriteInLanguage) {
  // English is chosen only when Latin words outnumber CJK ideographs; a tie or an empty transcript
  // gives Simplified Chinese.
  const std::vector<std::pair<std::string, bool>> cases{
      {"[00:00] 说话人 A：We ship on Friday", true},  // 4 words against 3 ideographs
      {"[00:00] 说话人 A：好的 ok", false},           // 5 ideographs, 1 word
      {"说话 ab cd", false},                          // a tie
      {"", false},
  };
  for (const auto& [transcript, english] : cases) {
    const std::string system = MeetingNote::summaryRequest("m", transcript, "")["messages"][0]["content"];
    EXPECT_EQ(system.find("Write everything in English.") != std::string::npos, english) << transcript;
    EXPECT_EQ(system.find("Write everything in Simplified Chinese (简体中文).") != std::string::npos, !english)
        << transcript;
  }
}

TEST(MeetingSummary, RequestIsAdjustedToTheModel) {
  // gpt-oss spends part of the limit on reasoning, so the adjustment raises it.
  EXPECT_EQ(MeetingNote::summaryRequest("gpt-oss-120b", "x", "")["max_tokens"], 5000);
}

TEST(MeetingSummary, ParsingReplies) {
  using Summary = MeetingNote::Summary;
  struct Case {
    std::string reply;
    std::optional<Summary> expected;
  };
  Summary titled;
  titled.title = "Plan";
  Summary decisions;
  decisions.decisions = {"Ship it"};
  Summary todos;
  todos.todos = {{std::nullopt, "Call Bob", std::nullopt}, {"", "Write", ""}};
  Summary questions;
  questions.questions = {{"Why?", std::nullopt}, {"When?", "Soon"}};
  const std::vector<Case> cases{
      {"```json\n{\"title\": \"  Plan \"}\n```", titled},
      {"Here you go: {\"title\":\"Plan\"} Hope it helps.", titled},
      {"{\"title\":\"A\"} {\"title\":\"B\"}", std::nullopt},
      {"[{\"title\":\"Plan\"}]", titled},
      {"[{\"title\":\"A\"},{\"title\":\"B\"}]", std::nullopt},
      {"{}", Summary{}},
      {"no braces", std::nullopt},
      {"} {", std::nullopt},
      {"{\"decisions\": [\"  \", \"Ship it\", 3]}", decisions},
      {"{\"todos\": [{\"task\": \"Call Bob\"}, \"Write\"]}", Summary{}},
      {"{\"todos\": [{\"task\": \"Call Bob\", \"owner\": null, \"due\": 5}, {\"task\": \" Write \", \"owner\": \"\", "
       "\"due\": \"\"}, {\"task\": \"  \"}]}",
       todos},
      {"{\"questions\": [{\"question\": \"Why?\", \"answer\": \"\"}, {\"question\": \"When?\", \"answer\": \" Soon\"}, "
       "{\"question\": 4}]}",
       questions},
      {"{\"title\": 7, \"summary\": [\"x\"], \"follow_up\": null, \"other\": 1}", Summary{}},
  };
  for (const auto& c : cases) EXPECT_EQ(MeetingNote::parseSummary(c.reply), c.expected) << c.reply;
  // "Write" has its task trimmed while owner and due stay as given.
  EXPECT_EQ(MeetingNote::parseSummary(cases[10].reply)->todos[1].task, "Write");
}

}  // namespace
}  // namespace sayloom
