/*
 * Tests MeetingSession, which takes 16 kHz 16-bit mono PCM through append, cuts it into 60-second
 * chunks in a work file, uploads chunks that are not silent to a scripted speech server, keeps an
 * in-progress draft note and, on finish, writes a titled note from a chat summary. The helpers
 * build PCM byte buffers and feed them in 0.1 s blocks. The fixture wires the session's on-device,
 * chat and quiet callbacks to recorders guarded by one mutex. A fixed fake clock and the UTC zone
 * make note names predictable, and SAYLOOM_CLOUD_DIR points the notes folder into the temporary
 * home. Static helpers for speaker separation and file naming are tested directly at the end.
 */
#include "meetings/MeetingSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>

#include "cleanup/LLMRefiner.h"
#include "meetings/MeetingLibrary.h"
#include "platform/store/Files.h"
#include "platform/text/DatePattern.h"
#include "support/ChatCompletionsServer.h"
#include "support/ScriptedSpeechServer.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using Reply = LoopbackServer::Reply;
using Kind = MeetingSession::Outcome::Kind;
using test::ChatCompletionsServer;
using test::ScriptedSpeechServer;

// 2025-06-03 14:30:00 UTC.
const TimePoint kStart{std::chrono::seconds(1748961000)};

// `seconds` of a 440 Hz tone at `amplitude` (full scale 32767).
Bytes tone(double seconds, double amplitude = 8000) {
  // Samples run at 16 kHz, so 0.5 s gives llround(8000) = 8000 samples, which is 16000 bytes.
  const auto count = static_cast<std::size_t>(std::llround(seconds * 16000));
  Bytes out(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    // The sine is cast to int16 first and then to uint16, so a negative sample keeps its two's
    // complement bits; the low byte is stored first (little-endian).
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(amplitude * std::sin(i * 2 * M_PI * 440 / 16000)));
    out[2 * i] = static_cast<std::uint8_t>(v & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

// Every sample `value`: its level is |value| / 32768.
Bytes level(double seconds, std::int16_t value) {
  const auto count = static_cast<std::size_t>(std::llround(seconds * 16000));
  Bytes out(2 * count);
  // The cast keeps the two's complement bits, so a negative value is stored the same way as the
  // samples of tone.
  const auto v = static_cast<std::uint16_t>(value);
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(v & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

// Silence is a level of zero, so every byte is 0.
Bytes silence(double seconds) { return level(seconds, 0); }

// Feeds `audio` in blocks of 0.1 s, as the capture does.
void feed(MeetingSession& session, const Bytes& audio) {
  // 3200 bytes are 1600 samples of 2 bytes each, which is 0.1 s at 16 kHz.
  constexpr std::size_t kBlock = 3200;
  for (std::size_t at = 0; at < audio.size(); at += kBlock) {
    // The last block is shorter when the audio is not a whole number of blocks: 0.05 s is 1600
    // bytes and goes out as one block of 1600.
    session.append(std::span<const std::uint8_t>(audio).subspan(at, std::min(kBlock, audio.size() - at)));
  }
}

// Takes the left side by value, so the sum is built in that copy and the caller's buffer is
// untouched; used to join silence and tone into one recording.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code error;
  // The error_code overload turns a missing folder into an empty list instead of an exception, and
  // the "nothing left" checks rely on that.
  for (const auto& entry : fs::directory_iterator(folder, error)) out.push_back(entry.path().filename().string());
  // Sorted so the list compares equal whatever order the directory yields.
  std::sort(out.begin(), out.end());
  return out;
}

// A missing file reads as "<missing>", so content checks fail with a message instead of
// dereferencing an empty optional.
std::string read(const fs::path& path) { return Files::read(path).value_or("<missing>"); }

class MeetingSessionTest : public ::testing::Test {
 protected:
  // The session's work folder, where the raw audio file stays until a note is written.
  fs::path workFolder() const { return home.home() / ".sayloom" / "meeting-audio"; }
  // Notes land here because the fixture points SAYLOOM_CLOUD_DIR at root/cloud.
  fs::path notes() const { return home.root() / "cloud" / "Documents" / "Meetings"; }

  MeetingSession::Config config(std::string stt = {}) {
    MeetingSession::Config c;
    // An empty argument means the fixture's scripted server; tests pass another endpoint to reach
    // a separate server or a refused address.
    c.stt = stt.empty() ? speech.endpoint() : stt;
    c.sttKey = "sk-test";
    c.language = "en";
    c.sentLanguage = "en";
    c.llmModel = "gpt-test";
    // Records each on-device request's file extension and answers with onDeviceText; the lock
    // guards the vectors shared with the test body.
    c.onDevice = [this](const TranscriptionRequest::Audio& audio) -> std::optional<std::string> {
      std::lock_guard guard(mutex);
      onDeviceCalls.push_back(audio.fileExtension);
      return onDeviceText;
    };
    // Forwards the session's chat body through LLMRefiner to the fixture's chat server with a 10 s
    // limit; any failed outcome becomes nullopt, which is what tests get when chat is not
    // scripted.
    c.chat = [this](const nlohmann::json& body) -> std::optional<std::string> {
      AppSettings::Values values;
      values.llmBaseURL = chat.baseURL();
      auto outcome = LLMRefiner().complete(body, AppSettings::Snapshot(std::make_shared<const AppSettings::Values>(values)),
                                           Duration(10.0));
      if (!outcome.ok()) return std::nullopt;
      return outcome.text();
    };
    // Records every quiet-state change in order, so tests can check that it flips once per
    // crossing.
    c.quietChanged = [this](bool quiet) {
      std::lock_guard guard(mutex);
      quietCalls.push_back(quiet);
    };
    return c;
  }

  // The session creates its audio file at construction, as the permissions check in the first test
  // shows.
  std::unique_ptr<MeetingSession> make(std::string stt = {}) {
    return std::make_unique<MeetingSession>(config(std::move(stt)), workFolder());
  }

  // Declared before the env members because cloud's initializer calls home.root(), and members are
  // built in declaration order.
  test::TempHome home;
  // The clock stays at kStart, so drafts and notes are named "2025-06-03 1430 …".
  test::ScopedFakeClock clock{std::make_shared<FakeClock>(kStart)};
  ScopedEnv zone{"TZ", std::string("UTC")};
  ScopedEnv cloud{"SAYLOOM_CLOUD_DIR", (home.root() / "cloud").string()};
  test::ScriptedSpeechServer speech;
  test::ChatCompletionsServer chat;
  std::mutex mutex;
  std::vector<std::string> onDeviceCalls;
  // Non-empty by default, so the on-device fallback produces a line.
  std::optional<std::string> onDeviceText = "recognized here";
  std::vector<bool> quietCalls;
};

TEST_F(MeetingSessionTest, HalfASecondLeavesNothing) {
  auto session = make();
  // The work file exists at once and is readable and writable by the owner only.
  EXPECT_EQ(fs::status(session->audioFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  feed(*session, tone(0.5));
  // Half a second is not kept: finish returns an empty Outcome, nothing is uploaded and both
  // folders stay empty.
  EXPECT_EQ(session->finish(), MeetingSession::Outcome{});
  EXPECT_EQ(speech.uploadCount(), 0u);
  EXPECT_TRUE(filesIn(workFolder()).empty());
  EXPECT_TRUE(filesIn(notes()).empty());
}

TEST_F(MeetingSessionTest, AChunkIsCutAtSixtySecondsNotBefore) {
  speech.script({ScriptedSpeechServer::transcript("We talked about the budget.")});
  chat.reply(ChatCompletionsServer::answer(R"({"title":"Budget","summary":"- Money"})"));
  auto session = make();
  // 59.9 s is 599 blocks of 0.1 s and stays short of a chunk, so nothing is captured or written
  // yet.
  feed(*session, tone(59.9));
  EXPECT_EQ(session->captured(), 0);
  EXPECT_EQ(fs::file_size(session->audioFile()), 0u);
  // The 600th block completes 60 s: captured reports 60, and the work file holds one chunk, 60 ×
  // 16000 × 2 = 1,920,000 bytes.
  feed(*session, tone(0.1));
  EXPECT_EQ(session->captured(), 60);
  EXPECT_EQ(fs::file_size(session->audioFile()), MeetingSession::kChunkBytes);
  // The upload runs in the background, so the test waits for it before reading the form.
  ASSERT_TRUE(speech.waitForUploads(1));

  // The upload: 120 s idle time-out is the client's; the form has no "vad".
  const auto upload = speech.uploads()[0];
  EXPECT_EQ(upload.part("vad"), nullptr);
  ASSERT_NE(upload.part("language"), nullptr);
  EXPECT_EQ(upload.part("language")->content, "en");
  EXPECT_EQ(upload.header("Authorization"), "Bearer sk-test");

  // The in-progress note, then the final note in its place.
  session->waitForChunks();
  // The draft name joins the start time from the fake clock with a fixed placeholder title.
  const fs::path draft = notes() / "2025-06-03 1430 会议（进行中）.md";
  ASSERT_EQ(session->draft(), draft);
  EXPECT_NE(read(draft).find("We talked about the budget."), std::string::npos);
  // finish names the note after the chat reply's title and removes the draft, as the folder
  // listing below shows.
  const auto outcome = session->finish();
  EXPECT_EQ(outcome, (MeetingSession::Outcome{Kind::written, notes() / "2025-06-03 1430 Budget.md"}));
  EXPECT_EQ(filesIn(notes()), std::vector<std::string>{"2025-06-03 1430 Budget.md"});
  EXPECT_TRUE(filesIn(workFolder()).empty());
  EXPECT_EQ(speech.uploadCount(), 1u);  // the empty rest is not sent
}

TEST_F(MeetingSessionTest, ASilentFirstMinuteIsKeptButNotSentAndMovesTheTimeAxis) {
  struct Case {
    const char* name;
    Reply reply;
    std::vector<MeetingNote::Line> lines;
  };
  // Case one: a reply with text only becomes one line spanning the uploaded 5 s, from 60 to 65,
  // trimmed. Case two: segment times shift by 60 and the whitespace-only segment is dropped, so
  // 1–2 and 3–4.5 become 61–62 and 63–64.5.
  const Case cases[] = {
      {"no segments: one line over the chunk",
       ScriptedSpeechServer::transcript("  Hello there.\n"),
       {{60, 65, std::nullopt, "Hello there."}}},
      {"segments: one line each with text, shifted",
       Reply::json(R"({"text":"A B","segments":[{"start":1,"end":2,"text":" A "},{"start":2,"end":3,"text":"  "},)"
                   R"({"start":3,"end":4.5,"text":"B"}]})"),
       {{61, 62, std::nullopt, "A"}, {63, 64.5, std::nullopt, "B"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per case, so each case gets exactly its own scripted reply.
    test::ScriptedSpeechServer server;
    server.script({c.reply});
    std::vector<MeetingNote::Line> lines;
    auto session = std::make_unique<MeetingSession>(config(server.endpoint()), workFolder());
    // 60 s of silence fills one chunk, and the 5 s tone is the rest that finish sends.
    feed(*session, silence(60) + tone(5));
    EXPECT_EQ(fs::file_size(session->audioFile()), MeetingSession::kChunkBytes);
    // Chat is not scripted: the summary fails and the note keeps the date alone.
    const auto outcome = session->finish();
    ASSERT_EQ(outcome.kind, Kind::written);
    EXPECT_EQ(server.uploadCount(), 1u);
    const std::string md = read(*outcome.file);
    // Each expected line appears as a bold time stamp built by MeetingNote::timeStamp, followed by
    // the text.
    for (const auto& line : c.lines) {
      EXPECT_NE(md.find("**[" + MeetingNote::timeStamp(line.start) + "]** " + line.text), std::string::npos) << md;
    }
    // Removed so the next case does not find its name taken and get a numbered one.
    fs::remove(*outcome.file);
  }
}

TEST_F(MeetingSessionTest, ScreensRepliesThatOnlyHoldSilencePhrases) {
  struct Case {
    const char* reply;
    bool kept;
  };
  // A reply made only of a screened phrase counts as nothing heard, and so does an empty reply; a
  // longer reply that ends with such a phrase is kept.
  const Case cases[] = {
      {"谢谢大家收看", false},
      {"Thank you for watching.", false},
      {"今天我们讨论了下个季度的预算安排。谢谢大家收看", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    speech.script({ScriptedSpeechServer::transcript(c.reply)});
    auto session = make();
    feed(*session, tone(3));
    const auto outcome = session->finish();
    EXPECT_EQ(outcome.kind, c.kept ? Kind::written : Kind::nothingHeard);
    if (c.kept) {
      // Used in full, the phrase included.
      EXPECT_NE(read(*outcome.file).find(c.reply), std::string::npos);
      fs::remove(*outcome.file);
    }
    // Whether or not a note was written, finish clears the work folder.
    EXPECT_TRUE(filesIn(workFolder()).empty());
  }
}

TEST_F(MeetingSessionTest, ARefusedServerIsReplacedByOnDeviceRecognition) {
  // Names under "localhost" reach the loopback server but need consent, which nobody gave.
  const std::string outside = "http://speech.localhost:" + std::to_string(speech.loopback().port()) +
                              test::ScriptedSpeechServer::kPath;
  // The session is pointed at this address instead of the scripted server's own endpoint.
  auto session = make(outside);
  feed(*session, tone(2));
  const auto outcome = session->finish();
  ASSERT_EQ(outcome.kind, Kind::written);
  EXPECT_EQ(speech.uploadCount(), 0u);
  // The fallback got exactly one request, with the wav extension.
  EXPECT_EQ(onDeviceCalls, std::vector<std::string>{"wav"});
  // The on-device text becomes the note's line, stamped at 00:00.
  EXPECT_NE(read(*outcome.file).find("**[00:00]** recognized here"), std::string::npos);
  // Diarization goes through the same gate: nothing was sent at all.
  EXPECT_EQ(speech.loopback().requestCount(), 0u);
}

TEST_F(MeetingSessionTest, QuietTurnsTrueOnceAfterTwentySecondsAndFalseOnALouderBlock) {
  auto session = make();
  feed(*session, level(19.9, 29));  // 29 / 32768 ≈ 0.00089
  EXPECT_TRUE(quietCalls.empty());
  // Quiet is reported once the quiet stretch passes 20 s, and only once even though 5 more seconds
  // follow.
  feed(*session, level(5, 29));
  EXPECT_EQ(quietCalls, std::vector<bool>{true});
  // A single 0.1 s block at 33 ends the quiet at once.
  feed(*session, level(0.1, 33));  // ≈ 0.001
  EXPECT_EQ(quietCalls, (std::vector<bool>{true, false}));
  // Staying at 33 reports nothing more, because only changes are reported.
  feed(*session, level(1, 33));
  EXPECT_EQ(quietCalls, (std::vector<bool>{true, false}));
  session->finish();
}

TEST_F(MeetingSessionTest, ATakenNameGetsANumberAndNoOtherMeetingsFileIsReplaced) {
  speech.script({ScriptedSpeechServer::transcript("Planning the launch.")});
  chat.reply(ChatCompletionsServer::answer(R"({"title":"Launch","summary":"- Dates"})"));
  fs::create_directories(notes());
  const fs::path earlierDraft = notes() / "2025-06-03 1430 会议（进行中）.md";
  const fs::path earlierNote = notes() / "2025-06-03 1430 Launch.md";
  const fs::path earlierSecond = notes() / "2025-06-03 1430 Launch 2.md";
  // Three files already hold names this session would pick: the draft name, the final name and its
  // " 2" variant.
  for (const auto& path : {earlierDraft, earlierNote, earlierSecond}) std::ofstream(path) << "another meeting";

  auto session = make();
  feed(*session, tone(60));
  session->waitForChunks();
  // The draft skips its taken name and gets " 2".
  EXPECT_EQ(session->draft(), notes() / "2025-06-03 1430 会议（进行中） 2.md");
  const auto outcome = session->finish();
  // The final name skips both "Launch" and "Launch 2", so the number climbs to 3.
  EXPECT_EQ(outcome, (MeetingSession::Outcome{Kind::written, notes() / "2025-06-03 1430 Launch 3.md"}));
  for (const auto& path : {earlierDraft, earlierNote, earlierSecond}) EXPECT_EQ(read(path), "another meeting");
  // The session's own numbered draft is removed once the note is written.
  EXPECT_FALSE(fs::exists(notes() / "2025-06-03 1430 会议（进行中） 2.md"));
}

TEST_F(MeetingSessionTest, TheFinalNoteReplacesItsOwnDraftWhenTheNamesMeet) {
  speech.script({ScriptedSpeechServer::transcript("Planning the launch.")});
  // The chat title equals the draft's placeholder title, so the final name is the draft's own.
  chat.reply(ChatCompletionsServer::answer(R"({"title":"会议（进行中）","summary":"- Dates"})"));
  auto session = make();
  feed(*session, tone(60));
  const auto outcome = session->finish();
  // The draft is replaced rather than given a number, and its content is now the summary.
  EXPECT_EQ(outcome, (MeetingSession::Outcome{Kind::written, notes() / "2025-06-03 1430 会议（进行中）.md"}));
  EXPECT_NE(read(*outcome.file).find("- Dates"), std::string::npos);
}

TEST_F(MeetingSessionTest, AFolderThatCannotBeWrittenKeepsTheAudio) {
  // The meetings folder is a file: neither the draft nor the note can be written, also as root.
  ScopedEnv noCloud("SAYLOOM_CLOUD_DIR", (home.root() / "blocked" / "cloud").string());
  // A regular file sits where the cloud path's parent should be, so that folder cannot be created.
  std::ofstream(home.root() / "blocked") << "not a folder";
  fs::create_directories(home.home() / ".sayloom");
  // The other notes folder, under ~/.sayloom, is blocked the same way.
  std::ofstream(home.home() / ".sayloom" / "meetings") << "not a folder";
  speech.script({ScriptedSpeechServer::transcript("Keep this.")});
  auto session = make();
  feed(*session, tone(61));
  const auto outcome = session->finish();
  // With no folder writable, finish reports notWritten and names no file.
  EXPECT_EQ(outcome, (MeetingSession::Outcome{Kind::notWritten, std::nullopt}));
  ASSERT_TRUE(fs::exists(session->audioFile()));
  // All 61 s stay in the work file: 61 × 16000 × 2 = 1,952,000 bytes, the full chunk plus the 1 s
  // rest.
  EXPECT_EQ(fs::file_size(session->audioFile()), tone(61).size());
}

// --- Speaker separation ---

TEST(MeetingDiarizeTest, TheAddressFollowsTheTranscriptionAddress) {
  // A final "/audio/transcriptions" in the path becomes "/audio/diarize", with host, port and
  // query kept; the hosted services listed, other paths and a trailing slash give no address.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://10.0.0.5:8000/speech/audio/transcriptions", "http://10.0.0.5:8000/speech/audio/diarize"},
      {"https://stt.example.com/v1/audio/transcriptions?lang=auto", "https://stt.example.com/v1/audio/diarize?lang=auto"},
      {"https://api.openai.com/v1/audio/transcriptions", std::nullopt},
      {"https://api.groq.com/openai/v1/audio/transcriptions", std::nullopt},
      {"https://api.cloudflare.com/client/v4/accounts/0123456789abcdef0123456789abcdef/ai/run/@cf/openai/whisper",
       std::nullopt},
      {"https://stt.example.com/v1/transcribe", std::nullopt},
      {"https://stt.example.com/v1/audio/transcriptions/", std::nullopt},
  };
  for (const auto& [stt, expected] : cases) {
    SCOPED_TRACE(stt);
    EXPECT_EQ(MeetingSession::diarizationURL(stt), expected);
  }
}

TEST(MeetingDiarizeTest, TheUploadIsTheOneFilePartByteForByte) {
  // The boundary is passed in, so the whole body can be compared byte for byte.
  const auto request = MeetingSession::diarizationRequest(
      "http://127.0.0.1:9/v1/audio/diarize", {Bytes{'A', 'A', 'C', 0, 1}, "m4a", 3}, "Boundary-1234");
  EXPECT_EQ(request.method, "POST");
  // A fixed limit of 1800 s for the whole request.
  EXPECT_EQ(request.timeout, Duration(1800.0));
  EXPECT_EQ(request.headers, (HttpHeaders{{"Content-Type", "multipart/form-data; boundary=Boundary-1234"}}));
  const std::string expected = std::string(
                                   "--Boundary-1234\r\n"
                                   "Content-Disposition: form-data; name=\"file\"; filename=\"meeting.m4a\"\r\n"
                                   "Content-Type: audio/mp4\r\n\r\nAAC") +
                               std::string("\0\1", 2) + "\r\n--Boundary-1234--\r\n";
  EXPECT_EQ(stringOf(request.body), expected);

  // A wav file gets the wav filename and the audio/wav content type.
  const auto wav = MeetingSession::diarizationRequest("http://127.0.0.1:9/a", {Bytes{'W'}, "wav", 1}, "B");
  EXPECT_NE(stringOf(wav.body).find("filename=\"meeting.wav\"\r\nContent-Type: audio/wav\r\n\r\nW\r\n--B--\r\n"),
            std::string::npos);
}

TEST(MeetingDiarizeTest, TheWorkFileIsEncodedInBlocksToTheSameBytesAsAtOnce) {
  test::TempHome home;
  const fs::path file = home.root() / "w.pcm";
  // 23.3 s of tone and 1.1 s of silence, written to the file as raw PCM.
  const Bytes audio = tone(23.3) + silence(1.1);
  ASSERT_TRUE(Files::writeAtomically(file, audio));
  const auto streamed = MeetingSession::encodeFile(file);
  ASSERT_TRUE(streamed);
  // Encoding the file piece by piece must give exactly the bytes that encoding the whole buffer at
  // once gives.
  EXPECT_EQ(*streamed, TranscriptionRequest::audio(audio));
  EXPECT_EQ(streamed->fileExtension, "m4a");

  // An empty file and a missing file both give nullopt.
  ASSERT_TRUE(Files::writeAtomically(file, std::string_view()));
  EXPECT_EQ(MeetingSession::encodeFile(file), std::nullopt);
  EXPECT_EQ(MeetingSession::encodeFile(home.root() / "missing.pcm"), std::nullopt);
}

TEST(MeetingDiarizeTest, ReadsSegmentsStrictlyAndSkipsOddElements) {
  // An element needs a numeric start and end and a string speaker; extra keys are ignored, and an
  // end before its start is kept. Objects with a wrong type or a missing key are skipped, but a
  // non-object element, a non-array "segments", a top-level array, a missing key or text that is
  // not JSON fails the whole reply.
  const std::pair<const char*, std::optional<std::vector<MeetingNote::Segment>>> cases[] = {
      {R"({"segments":[]})", std::vector<MeetingNote::Segment>{}},
      {R"({"segments":[{"start":0,"end":1.5,"speaker":"s1"},{"start":3,"end":2,"speaker":"s0","x":1}]})",
       std::vector<MeetingNote::Segment>{{0, 1.5, "s1"}, {3, 2, "s0"}}},
      {R"({"segments":[{"start":0,"end":1,"speaker":7},{"start":"0","end":1,"speaker":"a"},{"end":1,"speaker":"a"},)"
       R"({"start":2,"end":3,"speaker":"b"}]})",
       std::vector<MeetingNote::Segment>{{2, 3, "b"}}},
      {R"({"segments":[{"start":0,"end":1,"speaker":"a"},5]})", std::nullopt},
      {R"({"segments":{}})", std::nullopt},
      {R"([{"start":0,"end":1,"speaker":"a"}])", std::nullopt},
      {R"({"other":[]})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(MeetingSession::parseSegments(bytesOf(reply)), expected);
  }
}

TEST_F(MeetingSessionTest, DiarizeAsksOnlyWithAudioAndGivesNothingOnFailure) {
  const std::string path = "/v1/audio/diarize";
  auto session = make();
  // An empty work file: no request.
  EXPECT_EQ(session->diarize(), std::nullopt);
  EXPECT_EQ(speech.loopback().requestCount(), 0u);

  const Bytes audio = tone(2);
  ASSERT_TRUE(Files::writeAtomically(session->audioFile(), audio));
  // The four replies are served in order to the next four requests.
  speech.loopback().on(path, {Reply::json("{}", 404), Reply::json(R"({"segments":[]})"),
                              Reply::json(R"({"segments":[{"start":0,"end":2,"speaker":"x"},1]})"),
                              Reply::json(R"({"segments":[{"start":0,"end":2,"speaker":"x"}]})")});
  // A 404 gives nullopt.
  EXPECT_EQ(session->diarize(), std::nullopt);
  // An empty list is a success, distinct from a failure.
  EXPECT_EQ(session->diarize(), std::vector<MeetingNote::Segment>{});
  // A non-object element fails the whole reply, as in parseSegments.
  EXPECT_EQ(session->diarize(), std::nullopt);
  EXPECT_EQ(session->diarize(), (std::vector<MeetingNote::Segment>{{0, 2, "x"}}));

  const auto requests = speech.loopback().requests();
  ASSERT_EQ(requests.size(), 4u);
  const auto& sent = requests.back();
  EXPECT_EQ(sent.path, path);
  EXPECT_EQ(sent.header("Authorization"), "");  // the key is not sent
  // The boundary is chosen by the session and starts with "Boundary-".
  EXPECT_EQ(sent.header("Content-Type").rfind("multipart/form-data; boundary=Boundary-", 0), 0u);
  ASSERT_EQ(sent.parts.size(), 1u);
  EXPECT_EQ(sent.parts[0].name, "file");
  EXPECT_EQ(sent.parts[0].filename, "meeting.m4a");
  EXPECT_EQ(sent.parts[0].contentType, "audio/mp4");
  // The single part is the m4a encoding of the whole work file.
  EXPECT_EQ(bytesOf(sent.parts[0].content), TranscriptionRequest::audio(audio).data);
}

TEST_F(MeetingSessionTest, SpeakersFromDiarizationLabelTheNote) {
  // Two transcript segments, 0–1 and 1.2–2, each lying inside one of the two diarized spans.
  speech.script({Reply::json(R"({"text":"x","segments":[{"start":0,"end":1,"text":"Hi."},)"
                             R"({"start":1.2,"end":2,"text":"Hello."}]})")});
  speech.loopback().on("/v1/audio/diarize",
                       Reply::json(R"({"segments":[{"start":0,"end":1.1,"speaker":"spk9"},{"start":1.1,"end":2.2,"speaker":"spk3"}]})"));
  auto session = make();
  feed(*session, tone(3));
  const auto outcome = session->finish();
  ASSERT_EQ(outcome.kind, Kind::written);
  const std::string md = read(*outcome.file);
  // The raw labels spk9 and spk3 appear in the note as lettered labels A and B.
  EXPECT_NE(md.find("说话人 A"), std::string::npos) << md;
  EXPECT_NE(md.find("说话人 B"), std::string::npos) << md;
}

TEST(MeetingFileNameTest, AnyTitleStaysOneFileInTheFolder) {
  test::TempHome home;
  const fs::path folder = home.root() / "meetings";
  fs::create_directories(folder);
  const std::string date = "2024-05-01 0900 ";
  // Titles that climb out of the folder, are absolute, hold a slash, are empty, hold a NUL or run
  // to 300 characters.
  for (const std::string& title : {std::string("../x"), std::string("/etc/x"), std::string("a/b"), std::string(".."),
                                   std::string(""), std::string("a\0b", 3), std::string(300, 'm')}) {
    SCOPED_TRACE(testing::PrintToString(title));
    MeetingNote note;
    note.started = *DatePattern::parse("2024-05-01 0900", "yyyy-MM-dd HHmm");
    note.summary.title = title;
    const fs::path first = MeetingSession::freeName(folder, note.fileName(), std::nullopt);
    EXPECT_EQ(first.parent_path(), folder);
    // The first 15 characters are the date and time "2024-05-01 0900", without the trailing space.
    EXPECT_TRUE(first.filename().string().starts_with(date.substr(0, 15)));
    // A taken name gets a number and still fits.
    std::ofstream(first) << "taken";
    const fs::path second = MeetingSession::freeName(folder, first.filename().string(), std::nullopt);
    EXPECT_EQ(second.parent_path(), folder);
    EXPECT_NE(second, first);
    // 255 bytes is the usual file-name limit, so a long title must be cut to leave room for the
    // number.
    EXPECT_LE(second.filename().string().size(), 255u);
    std::ofstream probe(second);
    // Opening the name for writing shows it is a usable file name.
    EXPECT_TRUE(probe.good()) << second;
  }
  // Names handed in directly are confined too.
  for (const std::string& name : {std::string("../x.md"), std::string("/etc/x.md"), std::string("..")}) {
    EXPECT_EQ(MeetingSession::freeName(folder, name, std::nullopt).parent_path(), folder) << name;
  }
}

}  // namespace
}  // namespace sayloom
