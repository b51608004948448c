// The tools that reach the dictation controller: a real RecordingSession on
// the desktop's fakes, a stand-in speech server and language model, a fake
// clock and a pumped main queue. Each call runs on a worker, as a request does.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "audio/RecordingArchive.h"
#include "audio/TranscriptionRequest.h"
#include "mcp/MCPTools.h"
#include "platform/text/Text.h"
#include "support/SessionFixture.h"

namespace sayloom::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Installs only the session branch, wrapped so that beforeSession runs each time a tool fetches
// the session. Control is allowed in SetUp; tests turn it off where needed.
class ControlToolsTest : public RecordingSessionTest {
 protected:
  void SetUp() override {
    RecordingSessionTest::SetUp();
    make();
    MCPTools::installBranches({.session = [this]() -> RecordingSession& {
      // Lets a test act at the moment a tool reaches the session, after whatever the tool did
      // before.
      if (beforeSession) beforeSession();
      return *session;
    }});
    AppSettings::shared().setMcpAllowControl(true);
  }
  void TearDown() override {
    MCPTools::clearBranches();
    MCPTools::installBranches();
    MCPTools::clearBranches();
    RecordingSessionTest::TearDown();
  }
  // Copies the name and arguments into a std::async thread, so the test thread can advance the
  // clock and pump while the call waits.
  std::future<ToolResult> start(const std::string& name, json arguments) {
    return std::async(std::launch::async, [name, arguments] { return MCPTools::call(name, arguments, {}); });
  }
  ToolResult onWorker(const std::string& name, json arguments = json::object()) {
    auto pending = start(name, std::move(arguments));
    // Bounded at 20 s. On timeout the expectation fails, and get() still blocks until the call
    // ends.
    EXPECT_TRUE(waitFor([&] { return pending.wait_for(0s) == std::future_status::ready; }, 20s));
    return pending.get();
  }
  std::function<void()> beforeSession;
};

TEST_F(ControlToolsTest, DictateClampsItsLimitAndAnswersWithTheControllersOutcome) {
  // Arguments and expected limit in seconds. Absent gives 120; 1 is raised to 3 and 900 is lowered
  // to 600. 2.5 is raised to 3, the string "60" is ignored in favour of 120, and 4.5 is kept.
  const std::vector<std::pair<json, double>> cases = {
      {json::object(), 120}, {{{"max_seconds", 1}}, 3},      {{{"max_seconds", 900}}, 600},
      {{{"max_seconds", 2.5}}, 3}, {{{"max_seconds", "60"}}, 120}, {{{"max_seconds", 4.5}}, 4.5},
  };
  for (const auto& [arguments, limit] : cases) {
    SCOPED_TRACE(arguments.dump());
    auto pending = start("dictate", arguments);
    // Time is advanced only once recording has begun, so the limit counts from there.
    ASSERT_TRUE(waitFor([&] { return session->dictationEngine().isRecording(); }));
    // For {"max_seconds":1} the limit is 3: at 2.9 s the session still records. The last 0.1 s
    // ends it, and the call answers with the agent-cancelled message flagged as an error.
    advance(limit - 0.1);
    EXPECT_EQ(session->state(), RecognitionState::recording);
    advance(0.1);
    ASSERT_TRUE(waitFor([&] { return pending.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(pending.get(), (ToolResult{RecordingSession::agentCancelledMessage, true}));
    // Each case returns to idle before the next dictate starts, so that call is not refused as
    // busy.
    ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  }

  // Spoken and finished by the user: the cleaned-up text, typed nowhere.
  speech.script({ScriptedSpeechServer::transcript("for the assistant")});
  chat.reply(ChatCompletionsServer::answer("For the assistant."));
  auto pending = start("dictate", {{"max_seconds", 60}});
  // The test also waits for the input tap, so the one second of speech is captured.
  ASSERT_TRUE(waitFor([&] {
    return session->state() == RecognitionState::recording && session->dictationEngine().isRecording() &&
           input->lastEngine() && input->lastEngine()->tapInstalled();
  }));
  speak(1.0);
  // A second client meanwhile is told the controller is busy.
  EXPECT_EQ(onWorker("dictate"), (ToolResult{"Sayloom is busy with another dictation", true}));
  advance(1.0);
  session->stop();
  ASSERT_TRUE(waitFor([&] { return pending.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(pending.get(), (ToolResult{"For the assistant.", false}));
  // The dictated text goes back to the caller only; no keystrokes are posted.
  EXPECT_TRUE(synth->posted().empty());

  AppSettings::shared().setMcpAllowControl(false);
  // With control disallowed the call is refused, and the session stays idle.
  EXPECT_EQ(onWorker("dictate"), (ToolResult{MCPTools::notAllowedText(), true}));
  EXPECT_EQ(session->state(), RecognitionState::idle);
}

TEST_F(ControlToolsTest, InsertTextCountsCharactersAndPassesRefusalsOn) {
  struct Case {
    std::string text, answer, typed;
  };
  // The count is of user-perceived characters: "👍🏽é" is 2, with the emoji and its skin-tone
  // modifier counted once.
  const std::vector<Case> cases = {
      {"hello", "Inserted 5 characters", "hello"}, {"a", "Inserted 1 characters", "a"},
      {"你好", "Inserted 2 characters", "你好"},    {"👍🏽é", "Inserted 2 characters", "👍🏽é"},
      {" ", "Inserted 1 characters", " "},
      // Trailing line breaks are not typed, so they are not counted.
      {"hi\n", "Inserted 2 characters", "hi"},   {"hi\r\n\u2029\n", "Inserted 2 characters", "hi"},
      {"\nhi", "Inserted 3 characters", "\nhi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(onWorker("insert_text", {{"text", c.text}}), (ToolResult{c.answer, false})) << c.text;
    EXPECT_EQ(pasteboard->string(), c.typed);
  }
  const auto keys = synth->posted().size();
  // A missing text, an empty one, a non-string one and one of line breaks only all answer "Empty
  // text".
  for (const json& arguments : {json::object(), json{{"text", ""}}, json{{"text", 5}}, json{{"text", "\n"}},
                                json{{"text", "\r\n\n"}}}) {
    EXPECT_EQ(onWorker("insert_text", arguments), (ToolResult{"Empty text", true})) << arguments.dump();
  }
  // With the front app's id on the excluded list, the insert is refused with its own message.
  AppSettings::shared().setSessionBlacklist({"org.test.Editor"});
  EXPECT_EQ(onWorker("insert_text", {{"text", "no"}}),
            (ToolResult{"The app in front is on Sayloom's excluded list", true}));
  AppSettings::shared().setMcpAllowControl(false);
  EXPECT_EQ(onWorker("insert_text", {{"text", "no"}}), (ToolResult{MCPTools::notAllowedText(), true}));
  // Compared with the count taken before the refused calls, so none of them posted a key.
  EXPECT_EQ(synth->posted().size(), keys);  // nothing typed by any refused call
}

// The manual vocabulary entry maps "sail loom" to "Sayloom" in the transcript. The lowercased id
// still finds the kept recording.
TEST_F(ControlToolsTest, KeptRecordingsAndFilesAreTranscribedWithTheVocabulary) {
  ASSERT_TRUE(vocabulary.addManual("sail loom", "Sayloom"));
  auto item = RecordingArchive::keep(TranscriptionRequest::audio(pcmBytes(1.0)), "en");
  ASSERT_TRUE(item);
  speech.script({ScriptedSpeechServer::transcript("hello sail loom")});
  EXPECT_EQ(onWorker("transcribe_recording", {{"id", Text::lowercased(item->id)}}),
            (ToolResult{"hello Sayloom", false}));

  // Its audio gone: the recognition's failure text, flagged.
  fs::remove(*RecordingArchive::folderURL() / item->fileName());
  // With its audio file removed, the recording fails with noAudioCaptured's short text. The upload
  // count stays at 1, so no upload was made for this call.
  auto failed = onWorker("transcribe_recording", {{"id", item->id}});
  EXPECT_TRUE(failed.isError);
  EXPECT_EQ(failed.text, STTError::noAudioCaptured().shortText());
  EXPECT_EQ(speech.uploadCount(), 1u);
}

// The path given is a symlink to clip.WAV. When the tool fetches the session, the hook renames a
// 2000-byte file over clip.WAV. The upload must still carry the 1000 checked bytes.
TEST_F(ControlToolsTest, AFileSwappedAfterItsCheckStillSendsTheCheckedBytes) {
  const auto dir = tempHome.root() / "audio";
  fs::create_directories(dir);
  const std::string checked(1000, 'c');
  std::ofstream(dir / "clip.WAV", std::ios::binary) << checked;
  std::ofstream(dir / "other.wav", std::ios::binary) << std::string(2000, 'o');
  fs::create_symlink(dir / "clip.WAV", dir / "link.wav");
  // Once the path has been judged and read, something else takes its place.
  beforeSession = [&] { fs::rename(dir / "other.wav", dir / "clip.WAV"); };
  speech.script({ScriptedSpeechServer::transcript("from the file")});
  EXPECT_EQ(onWorker("transcribe_file", {{"path", (dir / "link.wav").string()}}),
            (ToolResult{"from the file", false}));
  ASSERT_EQ(speech.uploadCount(), 1u);
  const auto upload = speech.uploads()[0];
  ASSERT_NE(upload.part("file"), nullptr);
  EXPECT_EQ(upload.part("file")->content, checked);
  // The file goes out under a fixed name, not under the link's or the target's.
  EXPECT_EQ(upload.part("file")->filename, "audio.wav");
}

}  // namespace
}  // namespace sayloom::test
