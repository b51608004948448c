// A whole meeting on a private PulseAudio server: one null sink plays the
// far side of a call (the default output, whose monitor the recorder hears),
// a second one stands in for the microphone (its monitor is the default input).
#include <gtest/gtest.h>

#include <fstream>

#include "audio/OnDeviceTranscriber.h"
#include "audio/SystemAudioMuter.h"
#include "history/CloudDocuments.h"
#include "meetings/MeetingIndex.h"
#include "meetings/MeetingTranscriber.h"
#include "platform/store/Defaults.h"
#include "support/PulseServer.h"
#include "support/ScriptedSpeechServer.h"
#include "support/SpeechSample.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeSecureStore.h"
#include "support/platform/FakeUserNotificationCenter.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using Reply = LoopbackServer::Reply;

// Spoken into the two samples and also returned by the scripted transcription, so the audio and
// the text match.
const std::string kNear = "hello world this is a test of dictation";
const std::string kFar = "open the settings window";

// The error_code overload gives an empty list for a missing folder instead of throwing.
std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) out.push_back(entry.path().filename().string());
  return out;
}

TEST(MeetingRecorderDevicesTest, RecordsBothSidesIntoOneNoteWithTwoSpeakers) {
  test::TempHome home;
  test::PulseServer server;
  ScopedEnv pulse("PULSE_SERVER", server.address());
  // Unset so the recorder uses the server's default source.
  ScopedEnv input("SAYLOOM_AUDIO_INPUT", std::nullopt);
  ScopedEnv cloud("SAYLOOM_CLOUD_DIR", (home.root() / "cloud").string());
  test::ScopedMainQueue main;
  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<UserNotificationCenter, FakeUserNotificationCenter> notices;
  // Authorized so the finished-note notice is delivered; the English interface gives the English
  // notice title checked below.
  notices->setStatus(UserNotificationCenter::AuthorizationStatus::authorized);
  AppSettings::resetSharedForTesting();
  Defaults::standard().setString("interfaceLanguage", "en");

  // The room sink plays the near voice, its monitor becomes the default input, and virt, the
  // default output, plays the far side.
  ASSERT_EQ(server.run({"pactl", "load-module", "module-null-sink", "sink_name=room"}), 0);
  ASSERT_EQ(server.run({"pactl", "set-default-source", "room.monitor"}), 0);
  ASSERT_EQ(server.run({"pactl", "set-default-sink", "virt"}), 0);
  const fs::path near = test::makeSpeechSample(home.root(), kNear, "near");
  const fs::path far = test::makeSpeechSample(home.root(), kFar, "far");

  test::ScriptedSpeechServer speech;
  // One transcription reply with two segments: 0.5–3 s for the near text, 4–6 s for the far text.
  speech.script({Reply::json(nlohmann::json{{"text", kNear + " " + kFar},
                                            {"segments",
                                             {{{"start", 0.5}, {"end", 3}, {"text", kNear}},
                                              {{"start", 4}, {"end", 6}, {"text", kFar}}}}}
                                 .dump())});
  // Near covers 0–3.5 s and far 3.5–7 s, so each segment overlaps only one speaker and the note
  // gets two labels.
  speech.loopback().on("/v1/audio/diarize", Reply::json(R"({"segments":[{"start":0,"end":3.5,"speaker":"near"},)"
                                                        R"({"start":3.5,"end":7,"speaker":"far"}]})"));
  AppSettings::shared().setSttEndpoint(speech.endpoint());
  AppSettings::shared().setSelectedLanguage("en");

  MeetingTranscriber recorder;
  // Muting is told a meeting is being recorded, so the mute below must leave the output playing.
  SystemAudioMuter::meetingRecording.set([&] { return recorder.phase().isRecording(); });
  recorder.start();
  // Both the microphone and the output's monitor record before anything plays.
  ASSERT_TRUE(test::eventually([&] { return server.sourceOutputCount() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(server.run({"paplay", "-d", "room", near.string()}), 0);
  SystemAudioMuter::mute();
  // virt stays unmuted while recording, so the far side still reaches the monitor.
  EXPECT_EQ(server.sinkMute("virt"), "no");
  ASSERT_EQ(server.run({"paplay", "-d", "virt", far.string()}), 0);
  // Time for the tail of the far sample to be captured before stopping.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  recorder.stop();
  // Transcription, diarization and saving finish on the main queue, so it is pumped until the
  // recorder is idle, for at most 60 s.
  ASSERT_TRUE(main->runUntil([&] { return recorder.phase().isIdle(); }, Duration(60.0)));
  SystemAudioMuter::meetingRecording.reset();
  // Restore output and drop the hook so later tests see no recording.
  SystemAudioMuter::restore();

  // One upload, and both voices are in it.
  ASSERT_EQ(speech.uploadCount(), 1u);
  const auto uploads = speech.uploads();
  const auto* file = uploads[0].part("file");
  ASSERT_NE(file, nullptr);
  const std::string extension = fs::path(file->filename).extension().string().substr(1);
  EXPECT_EQ(extension, "m4a");
  // On-device recognition checks that the uploaded audio really holds both voices, at least half
  // the words of each.
  const std::string heard = OnDeviceTranscriber::transcribe({bytesOf(file->content), extension, 0}, "en");
  EXPECT_GE(test::wordsHeard(heard, kNear), 0.5) << heard;
  EXPECT_GE(test::wordsHeard(heard, kFar), 0.5) << heard;

  const fs::path folder = home.root() / "cloud" / "Documents" / "Meetings";
  const auto notes = filesIn(folder);
  ASSERT_EQ(notes.size(), 1u);
  std::ifstream stream(folder / notes[0]);
  const std::string md((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  EXPECT_NE(md.find("说话人 A"), std::string::npos) << md;
  EXPECT_NE(md.find("说话人 B"), std::string::npos) << md;
  // The work folder is emptied once the note is saved.
  EXPECT_TRUE(filesIn(MeetingTranscriber::workFolder()).empty());

  const auto index = CloudDocuments::load(MeetingIndex::kDocumentName);
  ASSERT_TRUE(index && *index);
  // The index row names the same file that was written.
  const auto rows = MeetingIndex::decodeEntries(**index);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().name, notes[0]);
  // The notice arrives asynchronously, so the test waits for it.
  ASSERT_TRUE(test::eventually([&] { return notices->deliveries() == 1; }));
  EXPECT_EQ(notices->notices().at("meeting").title, "Meeting note written");
  // Reset so later tests do not inherit this endpoint or language.
  AppSettings::resetSharedForTesting();
}

}  // namespace
}  // namespace sayloom
