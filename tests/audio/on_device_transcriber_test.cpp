/*
 * Tests the on-device transcriber at two levels: with a fake recognizer installed in place of the
 * system one, for locale mapping and choice, joining of final results, naming, modes and removal
 * of the temporary file, and the threading of the streaming preview; and with the real recognizer
 * on a flite-spoken sample made once per suite. The transcriber writes each request to a file
 * named with an "ondevice-" prefix in the private temp folder, and both fixtures check in TearDown
 * that none is left. Preview callbacks arrive on the preview's own thread, so they are collected
 * under a mutex and awaited with test::eventually rather than read straight after feed().
 */
#include "support/platform/FakeSpeechRecognizer.h"
#include "audio/OnDeviceTranscriber.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <atomic>
#include <condition_variable>
#include <future>
#include <span>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

#include "audio/TranscriptionRequest.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/store/Paths.h"
#include "platform/audio/PcmConverter.h"
#include "support/SpeechSample.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using Failure = OnDeviceTranscriber::Failure;
using Result = SpeechRecognizer::Result;

const std::string kSentence = "hello world this is a test of dictation";

// Only names that begin with "ondevice-" are kept, since rfind at position 0 matches a prefix
// alone; other files in the shared folder are ignored.
std::vector<std::string> leftoverTemporaryFiles() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Paths::privateTempDir())) {
    auto name = entry.path().filename().string();
    if (name.rfind("ondevice-", 0) == 0) names.push_back(name);
  }
  return names;
}

Bytes fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wraps a WAV file on disk as a request's audio under the extension "wav".
TranscriptionRequest::Audio wavAudio(const fs::path& path) { return {fileBytes(path), "wav", 0}; }

// A folder for the test's own files, removed afterwards.
class Scratch {
 public:
  // The process id keeps test processes running at once out of each other's folders; the
  // destructor removes the folder with all its contents.
  Scratch() : path_(fs::temp_directory_path() / ("sayloom-ondevice-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~Scratch() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The Debian model, loaded once for the whole program by the recognizer.
class OnDeviceRecognitionTest : public ::testing::Test {
 protected:
  // The speech sample is synthesized once and shared by every test of the suite; the Scratch lives
  // on the heap until TearDownTestSuite deletes it and so removes the folder.
  static void SetUpTestSuite() {
    scratch_ = new Scratch;
    sample_ = test::makeSpeechSample(scratch_->path(), kSentence);
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  // Every test must leave no "ondevice-" file behind, whether it passed or threw.
  void TearDown() override { EXPECT_TRUE(leftoverTemporaryFiles().empty()); }

  static Scratch* scratch_;
  static fs::path sample_;
};
Scratch* OnDeviceRecognitionTest::scratch_ = nullptr;
fs::path OnDeviceRecognitionTest::sample_;

// Matching is exact and case-sensitive: "mixed" and the Chinese spellings become zh-CN and "en"
// becomes en-US, while "EN", "Mixed", the empty string and full locales such as ja-JP pass through
// unchanged.
TEST(OnDeviceTranscriberLocale, MapsTheLanguageSettingExactly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mixed", "zh-CN"}, {"zh", "zh-CN"},     {"zh-CN", "zh-CN"}, {"zh-Hans", "zh-CN"},
      {"en", "en-US"},    {"ja-JP", "ja-JP"},  {"EN", "EN"},       {"Mixed", "Mixed"},
      {"", ""},
  };
  for (const auto& [setting, locale] : cases) EXPECT_EQ(OnDeviceTranscriber::locale(setting), locale) << setting;
}

TEST(OnDeviceTranscriberFailure, DescribesEachCase) {
  EXPECT_STREQ(Failure::unsupportedLanguage().what(), "This language isn't available for on-device recognition");
  EXPECT_STREQ(Failure::unavailable().what(), "On-device speech recognition is unavailable");
  EXPECT_STREQ(Failure::permission().what(), "Speech recognition permission denied");
  // Failures compare by value, so two permission failures are equal and a permission failure
  // differs from an unavailable one.
  EXPECT_EQ(Failure::permission(), Failure::permission());
  EXPECT_FALSE(Failure::permission() == Failure::unavailable());
}

class WithFakeRecognizer : public ::testing::Test {
 protected:
  // For each test the fake stands in as the recognizer, and recognizer-> reaches its settings and
  // what it recorded.
  test::Installed<SpeechRecognizer, FakeSpeechRecognizer> recognizer;
  void TearDown() override { EXPECT_TRUE(leftoverTemporaryFiles().empty()); }
};

// Trace with zh-CN, en-US, en-GB supported: en-GB matches itself; en-AU and bare "en" have no
// exact match and take en-US, the first with language "en"; zh-TW takes zh-CN; ja-JP finds no
// locale with its language and gives none. The second argument sets volatileResults.
TEST_F(WithFakeRecognizer, ChoosesTheSameLocaleElseTheFirstWithItsLanguage) {
  recognizer->supported = {"zh-CN", "en-US", "en-GB"};
  struct Case {
    std::string locale;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {"en-GB", "en-GB"}, {"en-AU", "en-US"}, {"en", "en-US"}, {"zh-TW", "zh-CN"}, {"ja-JP", std::nullopt},
  };
  for (const auto& c : cases) {
    auto transcriber = OnDeviceTranscriber::transcriber(c.locale, true);
    ASSERT_EQ(transcriber.has_value(), c.chosen.has_value()) << c.locale;
    if (transcriber) {
      EXPECT_EQ(transcriber->locale, *c.chosen);
      EXPECT_TRUE(transcriber->volatileResults);
    }
  }
  EXPECT_FALSE(OnDeviceTranscriber::transcriber("en-US", false)->volatileResults);
}

TEST_F(WithFakeRecognizer, ReturnsOnlyFinalResultsJoinedAndTrimmed) {
  Scratch scratch;
  auto wav = scratch.path() / "short.wav";
  test::writeWav(wav, std::vector<std::int16_t>(16000, 0), 16000);
  // Only results marked final are kept, from feeds and from finish alike, so "hel", " and" and "
  // ignored" drop out; the rest join in order into " hello world and more\n the end ", and
  // trimming both ends removes only the outer spaces, leaving the newline inside.
  recognizer->feedResults = {{{"hel", false}}, {{" hello world", true}}, {{" and", false}, {" and more\n", true}}};
  recognizer->finishResults = {{" the end ", true}, {" ignored", false}};

  EXPECT_EQ(OnDeviceTranscriber::transcribe(wavAudio(wav), "en"), "hello world and more\n the end");
  ASSERT_EQ(recognizer->streamsStarted().size(), 1u);
  // A whole-file transcription starts a single stream with volatile results off and feeds every
  // one of the 16,000 samples.
  EXPECT_EQ(recognizer->streamsStarted()[0], (SpeechRecognizer::Transcriber{"en-US", false}));
  EXPECT_EQ(recognizer->samplesFed(), 16000);
}

TEST_F(WithFakeRecognizer, ThrowsTheAssetErrorAndTheReaderErrorAndLeavesNoFile) {
  Scratch scratch;
  auto wav = scratch.path() / "short.wav";
  test::writeWav(wav, std::vector<std::int16_t>(1600, 0), 16000);

  // With assetsError set the call throws SpeechRecognizer::Error, and the check right after shows
  // the temporary file is removed on that path too.
  recognizer->assetsError = "model missing";
  EXPECT_THROW(OnDeviceTranscriber::transcribe(wavAudio(wav), "en"), SpeechRecognizer::Error);
  EXPECT_TRUE(leftoverTemporaryFiles().empty());

  recognizer->assetsError.reset();
  // The reader's failure comes back as our error, not as libav's chatter on stderr.
  testing::internal::CaptureStderr();
  EXPECT_THROW(OnDeviceTranscriber::transcribe({bytesOf("not audio at all"), "m4a", 0}, "en"),
               AudioFileReader::Error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(WithFakeRecognizer, AnExtensionThatIsNotAPlainWordStaysOutOfTheFileName) {
  Scratch scratch;
  auto wav = scratch.path() / "short.wav";
  test::writeWav(wav, std::vector<std::int16_t>(1600, 0), 16000);
  // Other test processes add and remove files beside the private folder at
  // the same time: look for the escaped name itself, not for a count.
  const auto escapedFiles = [] {
    // Looks in the private folder and the two folders above it; the error_code form skips a folder
    // that cannot be listed instead of throwing.
    std::vector<fs::path> found;
    fs::path dir = Paths::privateTempDir();
    for (int level = 0; level < 3; ++level, dir = dir.parent_path()) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().find("escape") != std::string::npos) found.push_back(entry.path());
    }
    return found;
  };
  const auto before = escapedFiles();

  // The fake has no results set, so the text is empty; what matters is that no file named after
  // the extension turns up in the scanned folders.
  EXPECT_EQ(OnDeviceTranscriber::transcribe({fileBytes(wav), "../../escape", 0}, "en"), "");
  EXPECT_EQ(escapedFiles(), before);
}

// Notes which temporary files exist while recognition runs, and their modes.
class PeekingRecognizer : public FakeSpeechRecognizer {
 public:
  std::vector<std::string> seen;
  std::vector<mode_t> modes;
  // Runs while the transcriber's temporary file exists, so the names and permission bits seen here
  // are those of the file under recognition.
  std::unique_ptr<Stream> startStream(const Transcriber& transcriber) override {
    seen = leftoverTemporaryFiles();
    modes.clear();
    for (const auto& name : seen) modes.push_back(test::modeOf(Paths::privateTempDir() / name));
    return FakeSpeechRecognizer::startStream(transcriber);
  }
};

TEST(OnDeviceTranscriberFile, IsNamedOndeviceUuidAndTheExtensionWhenItIsAPlainWord) {
  test::Installed<SpeechRecognizer, PeekingRecognizer> recognizer;
  Scratch scratch;
  auto wav = scratch.path() / "short.wav";
  test::writeWav(wav, std::vector<std::int16_t>(1600, 0), 16000);
  // Uppercase hexadecimal in the layout of a random version 4 UUID, with the variant nibble one of
  // 8, 9, A or B.
  const std::string uuid = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";
  // Only the lowercase words "wav" and "m4a" are appended as extensions; "WAV", the empty string
  // and a path-like value all give the bare name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wav", "ondevice-" + uuid + "\\.wav"},
      {"m4a", "ondevice-" + uuid + "\\.m4a"},
      {"../../escape", "ondevice-" + uuid},
      {"WAV", "ondevice-" + uuid},
      {"", "ondevice-" + uuid},
  };
  for (const auto& [extension, pattern] : cases) {
    recognizer->seen.clear();
    EXPECT_EQ(OnDeviceTranscriber::transcribe({fileBytes(wav), extension, 0}, "en"), "") << extension;
    ASSERT_EQ(recognizer->seen.size(), 1u) << extension;
    EXPECT_TRUE(std::regex_match(recognizer->seen[0], std::regex(pattern)))
        << extension << ": " << recognizer->seen[0];
    // 0600 lets only the owner read and write the file.
    EXPECT_EQ(recognizer->modes[0], 0600u) << extension;
    EXPECT_TRUE(leftoverTemporaryFiles().empty()) << extension;
  }
}

// "RIFF" alone is no playable audio, yet each call ends in unsupportedLanguage, and no stream is
// started, so the language is checked before the audio is read or recognition begins.
TEST_F(WithFakeRecognizer, UnsupportedLanguageFailsBeforeRecognition) {
  for (const std::string language : {"zh", "mixed", "zh-TW", "ja-JP"}) {
    try {
      OnDeviceTranscriber::transcribe({bytesOf("RIFF"), "wav", 0}, language);
      ADD_FAILURE() << language << " was recognized";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure, Failure::unsupportedLanguage()) << language;
    }
  }
  EXPECT_TRUE(recognizer->streamsStarted().empty());
}

// Builds a silent mono 16 kHz int16 buffer; 1,600 frames are a tenth of a second.
AudioInput::Buffer pcmBuffer(size_t frames) {
  AudioInput::Buffer buffer;
  buffer.format = {16000, 1, AudioInput::SampleType::int16};
  buffer.frameLength = static_cast<std::int64_t>(frames);
  buffer.int16ChannelData = {std::vector<std::int16_t>(frames, 0)};
  return buffer;
}

// Already the recognizer's own rate and sample type, so buffers in this format go in without
// resampling.
const AudioInput::Format kPcm{16000, 1, AudioInput::SampleType::int16};

// Collects reports from the preview's thread.
struct Reports {
  std::mutex mutex;
  std::vector<std::string> texts;
  // The callback captures this, so the Reports must outlive the preview that calls it.
  OnDeviceTranscriber::Preview::OnPartial callback() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex);
      texts.push_back(text);
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return texts.size();
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return texts;
  }
};

// Each report is the finalized text so far followed by the latest guess, trimmed: "hel", then
// "hello wor" without its trailing space, then the final "hello world", then "hello world" with
// the guess " next". The preview starts its stream with volatile results on.
TEST_F(WithFakeRecognizer, PreviewReportsFinalizedTextFollowedByTheCurrentGuess) {
  recognizer->feedResults = {
      {{"hel", false}},
      {{"hello wor ", false}},
      {{"hello world", true}},
      {{" next", false}},
  };
  Reports reports;
  auto preview = OnDeviceTranscriber::Preview::start("en", kPcm, reports.callback());
  ASSERT_NE(preview, nullptr);
  for (int i = 0; i < 4; ++i) preview->feed(pcmBuffer(1600));
  ASSERT_TRUE(test::eventually([&] { return reports.count() == 4; }));
  preview->stop();
  EXPECT_EQ(reports.all(), (std::vector<std::string>{"hel", "hello wor", "hello world", "hello world next"}));
  EXPECT_EQ(recognizer->streamsStarted()[0], (SpeechRecognizer::Transcriber{"en-US", true}));
}

// No preview is returned for "zh" with the fake as it stands, nor for "en" once the fake lists no
// installed locales, and neither attempt starts a stream.
TEST_F(WithFakeRecognizer, PreviewIsNotOfferedWithoutAnInstalledRecognizer) {
  Reports reports;
  EXPECT_EQ(OnDeviceTranscriber::Preview::start("zh", kPcm, reports.callback()), nullptr);
  recognizer->installed.clear();
  EXPECT_EQ(OnDeviceTranscriber::Preview::start("en", kPcm, reports.callback()), nullptr);
  EXPECT_TRUE(recognizer->streamsStarted().empty());
}

TEST_F(WithFakeRecognizer, PreviewConvertsOtherFormatsAndTakesNothingAfterStop) {
  Reports reports;
  // The preview is told the capture format up front, here 48 kHz stereo float, and converts each
  // buffer to 16 kHz mono before recognition.
  auto preview = OnDeviceTranscriber::Preview::start("en", {48000, 2, AudioInput::SampleType::float32},
                                                     reports.callback());
  ASSERT_NE(preview, nullptr);
  AudioInput::Buffer stereo;
  stereo.format = {48000, 2, AudioInput::SampleType::float32};
  stereo.frameLength = 48000;
  stereo.floatChannelData = {std::vector<float>(48000, 0.1f), std::vector<float>(48000, -0.1f)};
  preview->feed(stereo);
  // One second at 48 kHz comes out as about a second at 16 kHz (the resampler keeps a little back).
  ASSERT_TRUE(test::eventually([&] { return recognizer->samplesFed() > 15000; }));
  EXPECT_LE(recognizer->samplesFed(), 16000);

  // After stop() a further feed is ignored: the fed count taken before stop stays the same 50 ms
  // later.
  auto fed = recognizer->samplesFed();
  preview->stop();
  preview->feed(stereo);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recognizer->samplesFed(), fed);
}

// Streams stop inside feed() until the test lets them through, like a
// recognizer busy with a long stretch of audio. Each feed guesses "word".
class StalledRecognizer : public SpeechRecognizer, public std::enable_shared_from_this<StalledRecognizer> {
 public:
  std::vector<std::string> supportedLocales() override { return {"en-US"}; }
  std::vector<std::string> installedLocales() override { return {"en-US"}; }
  void installAssets(const Transcriber&) override {}
  std::unique_ptr<Stream> startStream(const Transcriber&) override {
    ++alive;
    return std::make_unique<GatedStream>(shared_from_this());
  }

  // Lets `count` more feeds finish.
  void allow(int count) {
    {
      std::lock_guard lock(mutex);
      allowed += count;
    }
    wake.notify_all();
  }

  std::atomic<int> entered{0};
  std::atomic<int> alive{0};

 private:
  class GatedStream final : public Stream {
   public:
    explicit GatedStream(std::shared_ptr<StalledRecognizer> owner) : owner_(std::move(owner)) {}
    ~GatedStream() override { --owner_->alive; }
    // entered rises before the wait, so the test can tell that a feed has reached the recognizer
    // and is now blocked there.
    std::vector<Result> feed(std::span<const std::int16_t>) override {
      ++owner_->entered;
      std::unique_lock lock(owner_->mutex);
      owner_->wake.wait(lock, [this] { return owner_->allowed > 0; });
      --owner_->allowed;
      return {{"word", false}};
    }
    std::vector<Result> finish() override { return {}; }

   private:
    std::shared_ptr<StalledRecognizer> owner_;
  };

  std::mutex mutex;
  std::condition_variable wake;
  int allowed = 0;
};

// The first feed blocks in the recognizer while five more must return at once; one permit lets it
// report "word" and the preview moves on to the next queued buffer, which blocks again. stop()
// must then return although that feed is still stuck.
TEST(OnDeviceTranscriberPreview, FeedAndStopNeverWaitForRecognition) {
  test::Installed<SpeechRecognizer, StalledRecognizer> recognizer;
  Reports reports;
  auto preview = OnDeviceTranscriber::Preview::start("en", kPcm, reports.callback());
  ASSERT_NE(preview, nullptr);

  preview->feed(pcmBuffer(1600));
  ASSERT_TRUE(test::eventually([&] { return recognizer->entered == 1; }));
  // The recognizer is stuck; the capture thread goes on handing buffers over.
  for (int i = 0; i < 5; ++i) preview->feed(pcmBuffer(1600));
  recognizer->allow(1);
  ASSERT_TRUE(test::eventually([&] { return recognizer->entered == 2; }));
  EXPECT_EQ(reports.all(), (std::vector<std::string>{"word"}));

  // Stuck again, on the second buffer: stop returns all the same.
  auto stopping = std::async(std::launch::async, [&] { preview->stop(); });
  const bool returned = stopping.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Permits are granted whether or not stop returned, so the blocked thread is freed and the test
  // can end instead of hanging.
  recognizer->allow(100);
  ASSERT_TRUE(returned) << "stop() waited for the recognizer";
  // alive reaching zero shows the preview destroys its stream once the stuck feed is let through.
  ASSERT_TRUE(test::eventually([&] { return recognizer->alive == 0; }));
  // What was still queued at the stop is not recognized, and nothing is reported.
  EXPECT_EQ(recognizer->entered, 2);
  EXPECT_EQ(reports.all(), (std::vector<std::string>{"word"}));
}

// Uses the real recognizer: at least 80% of the sentence's words, with no space left at either
// end.
TEST_F(OnDeviceRecognitionTest, RecognizesFliteSpeechInAWavFile) {
  std::string text = OnDeviceTranscriber::transcribe(wavAudio(sample_), "en");
  EXPECT_GE(test::wordsHeard(text, kSentence), 0.8) << text;
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.front(), ' ');
  EXPECT_NE(text.back(), ' ');
}

// The overload that takes samples directly must give the same text as the WAV route and still
// reject Chinese.
TEST_F(OnDeviceRecognitionTest, RecognizesFliteSpeechFromSamplesWithoutAFile) {
  const auto samples = AudioFileReader::readMono16k(sample_);
  const std::string text = OnDeviceTranscriber::transcribe(samples, "en");
  EXPECT_GE(test::wordsHeard(text, kSentence), 0.8) << text;
  EXPECT_EQ(text, OnDeviceTranscriber::transcribe(wavAudio(sample_), "en"));
  EXPECT_THROW(OnDeviceTranscriber::transcribe(samples, "zh"), Failure);
}

TEST_F(OnDeviceRecognitionTest, SilenceGivesAnEmptyText) {
  auto wav = scratch_->path() / "silence.wav";
  // Two seconds of zero samples.
  test::writeWav(wav, std::vector<std::int16_t>(2 * 16000, 0), 16000);
  EXPECT_EQ(OnDeviceTranscriber::transcribe(wavAudio(wav), "en"), "");
}

TEST_F(OnDeviceRecognitionTest, ChineseIsNotAvailable) {
  try {
    OnDeviceTranscriber::transcribe(wavAudio(sample_), "zh");
    FAIL() << "Chinese was recognized";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure, Failure::unsupportedLanguage());
  }
}

TEST_F(OnDeviceRecognitionTest, ReadsTheCompressedUploadFormatToo) {
  // AAC at the upload bit rate loses too much for a word-for-word check;
  // what matters here is that it decodes to the right length of audio.
  auto pcm = AudioFileReader::readMono16k(sample_);
  // TranscriptionRequest::audio encodes the PCM for upload as m4a; decoding it back must give a
  // length within 1,600 samples, a tenth of a second, of the original.
  auto audio = TranscriptionRequest::audio(PcmConverter::bytes(pcm));
  ASSERT_EQ(audio.fileExtension, "m4a");
  auto m4a = scratch_->path() / "sample.m4a";
  std::ofstream(m4a, std::ios::binary).write(reinterpret_cast<const char*>(audio.data.data()),
                                             static_cast<std::streamsize>(audio.data.size()));
  auto decoded = AudioFileReader::readMono16k(m4a);
  EXPECT_NEAR(static_cast<double>(decoded.size()), static_cast<double>(pcm.size()), 0.1 * 16000);
  EXPECT_NE(OnDeviceTranscriber::transcribe(audio, "en"), "");
}

TEST_F(OnDeviceRecognitionTest, PreviewReportsGrowingTextWhileFed) {
  Reports reports;
  auto preview = OnDeviceTranscriber::Preview::start("en", kPcm, reports.callback());
  ASSERT_NE(preview, nullptr);
  auto pcm = AudioFileReader::readMono16k(sample_);
  // Feeds the sample in 4,096-sample chunks, the last one shorter, as a capture would hand them
  // over.
  for (size_t at = 0; at < pcm.size(); at += 4096) {
    AudioInput::Buffer buffer;
    buffer.format = kPcm;
    std::vector<std::int16_t> chunk(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                    pcm.begin() + static_cast<std::ptrdiff_t>(std::min(pcm.size(), at + 4096)));
    buffer.frameLength = static_cast<std::int64_t>(chunk.size());
    buffer.int16ChannelData.push_back(std::move(chunk));
    preview->feed(buffer);
  }
  // Only the latest report is checked, against the sentence without its last two words.
  ASSERT_TRUE(test::eventually([&] {
    auto all = reports.all();
    return !all.empty() && test::wordsHeard(all.back(), "hello world this is a test") >= 0.8;
  })) << (reports.count() > 0 ? reports.all().back() : "(nothing)");
  preview->stop();
}

}  // namespace
}  // namespace sayloom
