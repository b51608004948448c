// Dictation from end to end below the engine: the capture session records a
// real input (a private PulseAudio server's null sink, or a file standing in
// for the microphone), the PCM is converted to 16 kHz, and the on-device
// recognizer writes down what flite said.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioCaptureSession.h"
#include "audio/OnDeviceTranscriber.h"
#include "audio/TranscriptionRequest.h"
#include "core/SharedTypes.h"
#include "platform/audio/PcmConverter.h"
#include "support/PulseServer.h"
#include "support/SpeechSample.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

const std::string kSentence = "hello world this is a test of dictation";

// What the capture hands over, converted as the dictation engine does.
struct Recorder {
  std::mutex mutex;
  std::unique_ptr<PcmConverter> converter;
  std::vector<std::int16_t> pcm;
  std::atomic<int> buffers{0};
  std::atomic<bool> endedAtFirstBuffer{false};
  AudioCaptureSession* session = nullptr;

  AudioCaptureSession::Config config(bool voiceProcessing = true) {
    AudioCaptureSession::Config c;
    c.voiceProcessing = voiceProcessing;
    c.bufferSize = 4096;
    c.onLevel = [](float) {};
    c.onBuffer = [this](const AudioInput::Buffer& buffer, const AudioInput::Format& format) {
      std::lock_guard lock(mutex);
      if (!converter) converter = std::make_unique<PcmConverter>(format);
      auto samples = converter->convert(buffer);
      pcm.insert(pcm.end(), samples.begin(), samples.end());
      ++buffers;
    };
    return c;
  }

  std::string transcript() {
    std::lock_guard lock(mutex);
    if (converter) {
      auto rest = converter->flush();
      pcm.insert(pcm.end(), rest.begin(), rest.end());
    }
    Bytes wav = TranscriptionRequest::wav(PcmConverter::bytes(pcm));
    return OnDeviceTranscriber::transcribe({wav, "wav", 0}, "en");
  }
};

class MicrophoneCaptureTest : public test::WithMainQueue {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(fs::temp_directory_path() / ("sayloom-mic-" + std::to_string(::getpid())));
    fs::create_directories(*folder_);
    sample_ = test::makeSpeechSample(*folder_, kSentence);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    delete folder_;
  }

  // The system input, whatever an earlier test installed.
  test::Installed<AudioInput, SystemAudioInput> input;
  static fs::path* folder_;
  static fs::path sample_;
};
fs::path* MicrophoneCaptureTest::folder_ = nullptr;
fs::path MicrophoneCaptureTest::sample_;

TEST_F(MicrophoneCaptureTest, RecognizesSpeechPlayedIntoTheDefaultSource) {
  test::PulseServer server;
  ScopedEnv pulse("PULSE_SERVER", server.address());
  ScopedEnv file("SAYLOOM_AUDIO_INPUT", std::nullopt);

  AudioCaptureSession session;
  Recorder recorder;
  auto format = session.start(recorder.config());
  EXPECT_GT(format.sampleRate, 0);
  EXPECT_EQ(format.channels, 1);  // voice processing mixes down
  // Recording may take a moment to begin: play only once it delivers.
  ASSERT_TRUE(test::eventually([&] { return recorder.buffers > 0; }));
  ASSERT_EQ(server.run({"paplay", "-d", "virt", sample_.string()}), 0);
  int after = recorder.buffers;
  ASSERT_TRUE(test::eventually([&] { return recorder.buffers >= after + 4; }));  // the tail of the sample
  session.stop();

  std::string text = recorder.transcript();
  EXPECT_GE(test::wordsHeard(text, kSentence), 0.8) << text;
}

// A stop does not wait for the read under way: that reader must still never
// deliver into the recording started right after it, nor after the stop.
TEST_F(MicrophoneCaptureTest, AStopLeavesNothingForTheNextRecording) {
  test::PulseServer server;
  ScopedEnv pulse("PULSE_SERVER", server.address());
  ScopedEnv file("SAYLOOM_AUDIO_INPUT", std::nullopt);

  AudioCaptureSession session;
  for (int round = 0; round < 5; ++round) {
    Recorder first, second;
    session.start(first.config(false));
    ASSERT_TRUE(test::eventually([&] { return first.buffers > 0; }));
    session.stop();
    const int stopped = first.buffers;
    session.start(second.config(false));
    ASSERT_TRUE(test::eventually([&] { return second.buffers > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    session.stop();
    EXPECT_EQ(first.buffers, stopped) << "round " << round;
  }
}

TEST_F(MicrophoneCaptureTest, ANewDefaultSourceIsPickedUpByTheNextStart) {
  test::PulseServer server;
  ScopedEnv pulse("PULSE_SERVER", server.address());
  ScopedEnv file("SAYLOOM_AUDIO_INPUT", std::nullopt);

  AudioCaptureSession session;
  Recorder recorder;
  auto before = session.start(recorder.config(false));
  session.stop();
  ASSERT_EQ(server.run({"pactl", "load-module", "module-null-sink", "sink_name=other", "rate=22050", "channels=1"}), 0);
  ASSERT_EQ(server.run({"pactl", "set-default-source", "other.monitor"}), 0);
  ASSERT_NE(before.sampleRate, 22050);

  // The server tells the engine in its own time; each start after that builds anew.
  AudioInput::Format now;
  ASSERT_TRUE(test::eventually([&] {
    now = session.start(recorder.config(false));
    session.stop();
    return now.sampleRate == 22050;
  }));
  EXPECT_EQ(now.channels, 1);
}

TEST_F(MicrophoneCaptureTest, RecognizesAFileStandingInForTheMicrophone) {
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "as fast as possible" : "at the real pace");
    ScopedEnv file("SAYLOOM_AUDIO_INPUT", sample_.string());
    ScopedEnv pace("SAYLOOM_AUDIO_INPUT_FAST", fast ? std::optional<std::string>("1") : std::nullopt);

    AudioCaptureSession session;
    Recorder recorder;
    auto format = session.start(recorder.config());
    EXPECT_EQ(format, (AudioInput::Format{16000, 1, AudioInput::SampleType::float32}));
    if (!fast) {
      ASSERT_TRUE(test::eventually([&] { return recorder.buffers > 0; }));
      // A file of several seconds played at its pace is not over at its first buffer.
      EXPECT_FALSE(session.inputEnded());
    }
    ASSERT_TRUE(test::eventually([&] { return session.inputEnded(); }, std::chrono::seconds(30)));
    session.stop();

    std::string text = recorder.transcript();
    EXPECT_GE(test::wordsHeard(text, kSentence), 0.8) << text;
  }
}

TEST_F(MicrophoneCaptureTest, EndingTheSessionMidRecordingEndsTheCaptureThread) {
  ScopedEnv file("SAYLOOM_AUDIO_INPUT", sample_.string());
  ScopedEnv pace("SAYLOOM_AUDIO_INPUT_FAST", std::nullopt);
  Recorder recorder;
  std::atomic<bool> gone{false};
  std::atomic<int> late{0};
  auto config = recorder.config();
  config.onBuffer = [&, record = config.onBuffer](const AudioInput::Buffer& buffer, const AudioInput::Format& format) {
    if (gone) ++late;
    record(buffer, format);
  };
  {
    auto session = std::make_unique<AudioCaptureSession>();
    session->start(config);
    ASSERT_TRUE(test::eventually([&] { return recorder.buffers > 0; }));
    ASSERT_FALSE(session->inputEnded());
  }
  gone = true;
  // At the real pace the next buffer would be due within a quarter second.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(late, 0);
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string bytesOfFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MicrophoneCaptureTest, AFileThatCannotBePlayedIsNamedWithTheReason) {
  const fs::path dir = *folder_ / "unplayable";
  fs::create_directories(dir / "folder.wav");
  writeBytes(dir / "empty.wav", "");
  writeBytes(dir / "text.wav", "these are not the samples you are looking for\n");
  test::writeWav(dir / "4khz.wav", std::vector<std::int16_t>(4000, 0), 4000);
  test::writeWav(dir / "400khz.wav", std::vector<std::int16_t>(4000, 0), 400000);
  // A WAV header that says zero channels.
  std::string noChannels = bytesOfFile(sample_);
  noChannels[22] = 0;
  noChannels[23] = 0;
  writeBytes(dir / "no-channels.wav", noChannels);

  struct Row {
    std::string name;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"missing.wav", "No such file or directory"},
      {"folder.wav", "is a folder"},
      {"empty.wav", "is empty"},
      {"text.wav", "is not audio that can be read"},
      {"4khz.wav", "sample rate of 4000 Hz, outside 8,000-384,000 Hz"},
      {"400khz.wav", "sample rate of 400000 Hz, outside 8,000-384,000 Hz"},
      {"no-channels.wav", ""},  // libsndfile or our check, either names it
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = dir / row.name;
    ScopedEnv file("SAYLOOM_AUDIO_INPUT", path.string());
    AudioCaptureSession session;
    Recorder recorder;
    try {
      session.start(recorder.config());
      ADD_FAILURE() << "started";
      session.stop();
    } catch (const AudioInput::Error& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find("the audio input file " + path.string()), std::string::npos) << text;
      EXPECT_NE(text.find(row.reason), std::string::npos) << text;
    } catch (const std::exception& error) {
      ADD_FAILURE() << "another error: " << error.what();
    }
  }
}

TEST_F(MicrophoneCaptureTest, AFileThatStopsEarlySaysSo) {
  const fs::path dir = *folder_ / "early";
  fs::create_directories(dir);
  // A WAV cut in the middle: its header still promises all the samples.
  const std::string whole = bytesOfFile(sample_);
  writeBytes(dir / "cut.wav", whole.substr(0, whole.size() / 2));
  // A FLAC whose middle is garbage: the decoder loses its way.
  ASSERT_EQ(std::system(("sox -q '" + sample_.string() + "' '" + (dir / "whole.flac").string() + "'").c_str()), 0);
  std::string flac = bytesOfFile(dir / "whole.flac");
  for (size_t i = flac.size() / 3; i < flac.size() / 3 + 4000 && i < flac.size(); ++i) flac[i] = 0x55;
  writeBytes(dir / "garbled.flac", flac);

  struct Row {
    fs::path path;
    std::string problem;
  };
  const std::vector<Row> rows = {
      {dir / "cut.wav", "ends early"},
      {dir / "garbled.flac", "could not be read after"},
      {sample_, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.filename().string());
    ScopedEnv file("SAYLOOM_AUDIO_INPUT", row.path.string());
    ScopedEnv pace("SAYLOOM_AUDIO_INPUT_FAST", "1");
    AudioCaptureSession session;
    Recorder recorder;
    session.start(recorder.config());
    ASSERT_TRUE(test::eventually([&] { return session.inputEnded(); }));
    const std::string problem = session.inputProblem();
    session.stop();
    if (row.problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find("the audio input file " + row.path.string()), std::string::npos) << problem;
      EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
      EXPECT_GT(recorder.buffers.load(), 0);  // what came before the fault still arrives
    }
  }
}

}  // namespace
}  // namespace sayloom
