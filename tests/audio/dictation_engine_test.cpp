// The dictation engine against stand-in speech servers on 127.0.0.1: retries
// and their stop rules, the fallback to the device with its notice, reply
// screening, the race against the Cloudflare backup, cancellation, and the
// recording side fed through an in-memory microphone.
#include "support/platform/FakeSecureStore.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeSpeechRecognizer.h"
#include "support/platform/FakeAudioInput.h"
#include "support/platform/FakeAudioEncoder.h"
#include "audio/DictationEngine.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioCaptureSession.h"
#include "core/NightlyReviewHooks.h"
#include "core/AIConsent.h"
#include "core/AIConsentTexts.h"
#include "core/AppSettings.h"
#include "core/CloudflareAddresses.h"
#include "core/ServicePreset.h"
#include "platform/audio/AudioEncoder.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/dispatch/Clock.h"
#include "platform/store/Paths.h"
#include "platform/store/SecureStore.h"
#include "platform/audio/SpeechRecognizer.h"
#include "platform/text/Text.h"
#include "platform/text/Url.h"
#include "support/ScriptedSpeechServer.h"
#include "support/SpeechSample.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using Audio = TranscriptionRequest::Audio;
using Reply = test::ScriptedSpeechServer::Reply;
using test::ScriptedSpeechServer;

// A 32-character account id used to build the Cloudflare speech address that several tests set as
// the endpoint.
const std::string kAccount = "0123456789abcdef0123456789abcdef";
const std::string kCloudflareWhisper =
    "https://api.cloudflare.com/client/v4/accounts/" + kAccount + "/ai/run/@cf/openai/whisper-large-v3-turbo";
const std::string kDeviceText = "recognized on the device";

// Makes 16 kHz mono samples of a 440 Hz sine, `amplitude` being a fraction of full scale. The
// sample count is rounded, so 1.0 s gives 16000 samples.
std::vector<std::int16_t> tone(double seconds, double amplitude = 0.1) {
  std::vector<std::int16_t> samples(static_cast<size_t>(seconds * 16000 + 0.5));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
  }
  return samples;
}

// Writes each sample as two little-endian bytes, low byte first. 16000 samples become 32000 bytes.
Bytes pcmOf(const std::vector<std::int16_t>& samples) {
  Bytes bytes;
  for (auto s : samples) {
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
  }
  return bytes;
}

Audio wavAudio(const Bytes& pcm, double seconds) { return {TranscriptionRequest::wav(pcm), "wav", seconds}; }

// Names of the files made in a folder while it is watched.
class FolderWatch {
 public:
  // The descriptor is non-blocking, so `created` can drain pending events without waiting for
  // more. It watches for files created in the folder or moved into it.
  explicit FolderWatch(const std::filesystem::path& folder) : fd_(inotify_init1(IN_NONBLOCK)) {
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool watching() const { return fd_ >= 0 && watch_ >= 0; }
  // Reads until `read` stops returning data, which on a non-blocking descriptor with no events
  // means -1. Events have variable length, so the cursor advances by the header size plus each
  // event's `len`.
  std::vector<std::string> created() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // Only events that carry a name, meaning a file inside the watched folder, are reported.
        if (event->len > 0) names.emplace_back(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_;
  int watch_ = -1;
};

// The real encoder, counting the streams it starts and the pieces they are fed.
class CountingEncoder : public AudioEncoder {
 public:
  // Wraps the real encoder's stream so that every `feed` call is counted. A null stream from the
  // real encoder is passed on without counting a start.
  std::unique_ptr<Stream> startAacM4a(int sampleRate, int bitRate) override {
    auto inner = real_.startAacM4a(sampleRate, bitRate);
    if (!inner) return nullptr;
    ++started;
    return std::make_unique<Counted>(std::move(inner), feeds);
  }
  std::atomic<int> started{0};
  std::atomic<int> feeds{0};

 private:
  class Counted : public Stream {
   public:
    Counted(std::unique_ptr<Stream> inner, std::atomic<int>& feeds) : inner_(std::move(inner)), feeds_(feeds) {}
    bool feed(std::span<const std::int16_t> samples) override {
      ++feeds_;
      return inner_->feed(samples);
    }
    std::optional<Bytes> finish() override { return inner_->finish(); }
    std::int64_t framesFed() const override { return inner_->framesFed(); }

   private:
    std::unique_ptr<Stream> inner_;
    // The counter is shared by reference with the encoder, so it must outlive every stream handed
    // out.
    std::atomic<int>& feeds_;
  };
  LibavAudioEncoder real_;
};

std::string describe(const DictationEngine::Result& result) {
  return result.ok() ? "text \"" + result.text() + "\"" : std::string("error ") + result.error().what();
}

class DictationEngineTest : public test::TempHomeTest {
 protected:
  // Each test starts with the cloud engine pointed at the local scripted server, microphone access
  // granted, and device recognition set to answer with `kDeviceText`. This way a fallback is
  // recognisable by its text.
  void SetUp() override {
    AppSettings::resetSharedForTesting();
    settings().setSttEngineType(STTEngineType::cloud);
    settings().setSttEndpoint(server.endpoint());
    recognizer->finishResults = {{kDeviceText, true}};
    probes->microphoneAnswer = PermissionProbes::Authorization::authorized;
  }
  void TearDown() override {
    // Hint terms are process-wide hooks, so they are reset here to keep one test's hints out of
    // the next test's prompts.
    NightlyReviewHooks::hintTerms.reset();
    AppSettings::resetSharedForTesting();
  }

  static AppSettings& settings() { return AppSettings::shared(); }

  // Cloudflare's hosts reach the `cloudflare` stand-in; the consent gate
  // still judges each request's own address.
  DictationEngine::Transport routed() {
    return [this](const HttpRequest& request, const CancelToken& token) {
      {
        std::lock_guard lock(sentLock);
        sentTimeouts.push_back(request.timeout.count());
      }
      const auto url = Url::parse(request.url);
      if (url && url->host && isCloudflareServiceHost(Text::lowercased(*url->host))) {
        return cloudflare.receive(request, token);
      }
      return Http::send(request, token);
    };
  }
  // The Cloudflare backup with speech allowed for it.
  void connectBackup() {
    settings().setSttBackupEnabled(true);
    settings().setCloudflareAccount(kAccount);
    ASSERT_TRUE(settings().setCloudflareToken("cf-token"));
    ASSERT_TRUE(AIConsent::record("api.cloudflare.com", true, {AIConsent::Role::speech}));
    ASSERT_TRUE(settings().cloudflareBackup());
  }

  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<PermissionProbes, FakePermissionProbes> probes;
  test::Installed<SpeechRecognizer, FakeSpeechRecognizer> recognizer;
  test::ScopedMainQueue main;
  ScriptedSpeechServer server;      // the user's own server
  ScriptedSpeechServer cloudflare;  // stands in for Cloudflare's hosts
  std::mutex sentLock;
  std::vector<double> sentTimeouts;

  // One second of tone gives 32000 bytes of PCM, uploaded as a 1.0 s WAV.
  const Bytes pcm = pcmOf(tone(1.0));
  const Audio audio = wavAudio(pcm, 1.0);
};

// ---- Server failures, retries and the fallback to the device ----

TEST_F(DictationEngineTest, FailingStatusesRetryOrStopAndFallBackToTheDeviceWithANotice) {
  struct Case {
    int status;
    size_t uploads;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {401, 1, "Check the API key \u2014 recognized on this computer"},
      {403, 1, "Check the API key \u2014 recognized on this computer"},
      {400, 1, "Server unreachable \u2014 recognized on this computer"},
      {503, 3, "Server unreachable \u2014 recognized on this computer"},
      {429, 3, "Server busy \u2014 recognized on this computer"},  // a custom server's 429 is retried
      {408, 3, "Server unreachable \u2014 recognized on this computer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedSpeechServer own;
    own.script({ScriptedSpeechServer::status(c.status)});
    settings().setSttEndpoint(own.endpoint());
    const auto streamsBefore = recognizer->streamsStarted().size();
    const auto samplesBefore = recognizer->samplesFed();

    DictationEngine engine;
    const auto result = engine.transcribe(audio, "", {}, "en", 3, {}, pcm);
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.text(), kDeviceText);
    EXPECT_EQ(own.uploadCount(), c.uploads);
    EXPECT_EQ(result.fallbackNotice, c.notice);
    EXPECT_EQ(engine.fallbackNotice(), c.notice);
    EXPECT_EQ(recognizer->streamsStarted().size(), streamsBefore + 1);
    // The device got the PCM as WAV, sample for sample, not the upload.
    EXPECT_EQ(recognizer->samplesFed() - samplesBefore, static_cast<std::int64_t>(pcm.size() / 2));
  }
}

TEST_F(DictationEngineTest, DeviceFallbackRecognizesRealSpeechFromTheRecordingsPcm) {
  // Installing null puts the real recognizer back, so this test hears actual speech synthesised
  // into the temporary home.
  SpeechRecognizer::install(nullptr);  // the real recognizer
  const std::string sentence = "hello world this is a test of dictation";
  const Bytes speech = pcmOf(AudioFileReader::readMono16k(test::makeSpeechSample(tempHome.root(), sentence)));
  server.script({ScriptedSpeechServer::status(401)});
  StoppedRecording recording{speech, "en", /*hasVoice=*/true, /*keep=*/false};
  DictationEngine engine;
  const auto transcription = engine.transcribe(recording, "", {});
  ASSERT_TRUE(transcription.result.ok()) << describe(transcription.result);
  // Recognition only has to hear at least 70% of the sentence's words, not match it exactly.
  EXPECT_GE(test::wordsHeard(transcription.result.text(), sentence), 0.7) << transcription.result.text();
  EXPECT_EQ(server.uploadCount(), 1u);
}

// The system clock, noting each sleep asked of it.
class SleepLog : public Clock {
 public:
  // Delegates everything to the system clock and only records the length of each `sleep` it is
  // asked for.
  TimePoint now() const override { return system_->now(); }
  std::shared_ptr<Scheduled> schedule(Duration delay, std::function<void()> work) override {
    return system_->schedule(delay, std::move(work));
  }
  bool sleep(Duration delay, const CancelToken& token) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(delay.count());
    }
    return system_->sleep(delay, token);
  }
  std::vector<double> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::shared_ptr<Clock> system_ = Clock::system();
  mutable std::mutex mutex_;
  std::vector<double> sleeps_;
};

// Three tries leave two sleeps, 0.3 s and then 0.6 s. The server's measured gaps allow 10 ms of
// slack below each.
TEST_F(DictationEngineTest, ServiceUnavailableIsTriedThreeTimesWithGapsOfPointThreeAndPointSixSeconds) {
  server.script({ScriptedSpeechServer::status(503)});
  auto clock = std::make_shared<SleepLog>();
  Clock::install(clock);
  DictationEngine engine;
  engine.transcribe(audio, "", {}, "en", 3);
  // The recording clock is uninstalled before the asserts, so a failing assertion cannot leave it
  // in place for later tests.
  Clock::install(nullptr);
  EXPECT_EQ(clock->sleeps(), (std::vector<double>{0.3, 0.6}));
  // The sleeps really passed between the tries; how much longer a busy
  // machine takes to send the next one is not the engine's doing.
  const auto gaps = server.gaps();
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_GE(gaps[0], 0.29);
  EXPECT_GE(gaps[1], 0.59);
}

// On a Cloudflare address, 429 means the daily quota. It ends the attempts after one upload,
// unlike the three tries a custom server's 429 gets.
TEST_F(DictationEngineTest, CloudflaresQuotaStatusEndsTheLoopAtOnceWithTheQuotaNotice) {
  settings().setSttEndpoint(kCloudflareWhisper);
  ASSERT_TRUE(AIConsent::record("api.cloudflare.com", true, {AIConsent::Role::speech}));
  cloudflare.script({ScriptedSpeechServer::status(429)});
  DictationEngine engine(routed());
  const auto result = engine.transcribe(audio, "", {}, "en", 3, {}, pcm);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(cloudflare.uploadCount(), 1u);
  EXPECT_EQ(result.fallbackNotice, "Cloudflare free quota used up for today \u2014 recognized on this computer");
  // Cloudflare's own address gets the JSON form.
  EXPECT_EQ(cloudflare.uploads()[0].header("Content-Type"), "application/json");
}

// Without recorded speech consent for the host, nothing reaches it at all, and the fallback notice
// is the AI-off message.
TEST_F(DictationEngineTest, HostWithoutSpeechConsentIsNeverSentToAndFallsBackWithTheAiOffNotice) {
  settings().setSttEndpoint(kCloudflareWhisper);
  DictationEngine engine(routed());
  const auto result = engine.transcribe(audio, "", {}, "en", 3, {}, pcm);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), kDeviceText);
  EXPECT_EQ(cloudflare.loopback().requestCount(), 0u);
  EXPECT_EQ(result.fallbackNotice, AIConsent::aiOffMessage());
}

// The preset's Cloudflare address still holds its account placeholder, so the engine reports
// `notConfigured`. It sends no request, leaves no timeout record and does not fall back to the
// device.
TEST_F(DictationEngineTest, PlaceholderAccountIsNotConfiguredWithoutRequestOrFallback) {
  settings().setSttEndpoint(ServicePreset::cloudflare().sttEndpoint);
  ASSERT_TRUE(isCloudflareAccountPlaceholder(settings().sttEndpoint()));
  DictationEngine engine(routed());
  const auto result = engine.transcribe(audio, "", {}, "en", 3, {}, pcm);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), STTError::Kind::notConfigured);
  EXPECT_EQ(cloudflare.loopback().requestCount(), 0u);
  EXPECT_TRUE(sentTimeouts.empty());
  EXPECT_TRUE(recognizer->streamsStarted().empty());
  EXPECT_FALSE(result.fallbackNotice);
}

TEST_F(DictationEngineTest, RedirectsAreJudgedTheSameWithOrWithoutAStandInTransport) {
  // The consent session follows a redirect only to the same host; a test's
  // transport must not change that.
  struct Case {
    const char* name;
    bool standIn;
    bool sameHost;
  };
  const std::vector<Case> cases = {
      {"shared session, same host", false, true},
      {"stand-in transport, same host", true, true},
      {"shared session, other host", false, false},
      {"stand-in transport, other host", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSpeechServer own;
    ScriptedSpeechServer moved;  // another port on 127.0.0.1
    moved.script({ScriptedSpeechServer::transcript("from the new address")});
    std::string location = moved.endpoint();
    if (!c.sameHost) location.replace(location.find("127.0.0.1"), 9, "localhost");
    own.script({Reply::redirect(location, 307)});
    settings().setSttEndpoint(own.endpoint());

    // A default `Transport()` means the engine's shared session, so each case runs with and
    // without the routed transport.
    DictationEngine engine(c.standIn ? routed() : DictationEngine::Transport());
    const auto result = engine.transcribe(audio, "", {}, "en", 1, {}, pcm);
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(own.uploadCount(), 1u);
    if (c.sameHost) {
      EXPECT_EQ(result.text(), "from the new address");
      EXPECT_EQ(moved.uploadCount(), 1u);  // 307 repeats the upload
      EXPECT_FALSE(result.fallbackNotice);
    } else {
      // A redirect that is not followed counts as the server failing, so the device answers and a
      // notice is set.
      EXPECT_EQ(result.text(), kDeviceText);  // the 307 itself is the server's failure
      EXPECT_EQ(moved.loopback().requestCount(), 0u);
      EXPECT_TRUE(result.fallbackNotice);
    }
  }
}

// Re-transcription of a kept item makes two attempts at most and never falls back to the device.
// It returns an empty optional on failure and sets no notice.
TEST_F(DictationEngineTest, NightlyReTranscriptionUsesTwoAttemptsAndNeverTheDevice) {
  auto item = RecordingArchive::keep(audio, "en");
  ASSERT_TRUE(item);
  server.script({ScriptedSpeechServer::status(503)});
  DictationEngine engine;
  EXPECT_FALSE(engine.transcribeWithServer(*item, {"Sayloom"}));
  EXPECT_EQ(server.uploadCount(), 2u);
  EXPECT_TRUE(recognizer->streamsStarted().empty());
  EXPECT_FALSE(engine.fallbackNotice());

  // Its hint terms replace the reviewer's and reach the prompt.
  server.script({ScriptedSpeechServer::transcript("hello Sayloom")});
  EXPECT_EQ(engine.transcribeWithServer(*item, {"Sayloom"}), "hello Sayloom");
  const auto uploads = server.uploads();
  const auto* prompt = uploads.back().part("prompt");
  ASSERT_NE(prompt, nullptr);
  EXPECT_NE(prompt->content.find("Sayloom"), std::string::npos);
}

TEST_F(DictationEngineTest, EngineTypeAndEndpointChooseTheDevice) {
  DictationEngine engine;
  // With an empty endpoint, the cloud engine type still goes straight to the device.
  settings().setSttEndpoint("");
  auto result = engine.transcribe(audio, "", {}, "en", 3, {}, pcm);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), kDeviceText);

  settings().setSttEndpoint(server.endpoint());
  // The apple engine type ignores the configured endpoint, uploads nothing and sets no notice,
  // since no server failed.
  settings().setSttEngineType(STTEngineType::apple);
  result = engine.transcribe(audio, "", {}, "en", 3, {}, pcm);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), kDeviceText);
  EXPECT_EQ(server.uploadCount(), 0u);
  EXPECT_FALSE(result.fallbackNotice);
}

// A token already stopped ends the call before any upload or fallback, reported as
// `engineUnavailable`.
TEST_F(DictationEngineTest, CancelledBeforeTheFirstAttemptSendsNothing) {
  CancelSource cancel;
  cancel.request_stop();
  DictationEngine engine;
  const auto result = engine.transcribe(audio, "", {}, "en", 3, cancel.get_token(), pcm);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), STTError::Kind::engineUnavailable);
  EXPECT_EQ(server.uploadCount(), 0u);
  EXPECT_TRUE(recognizer->streamsStarted().empty());
}

// The endpoint is read once per transcription. Changing it after the first upload leaves all three
// 429 retries and the "Server busy" notice tied to the original server.
TEST_F(DictationEngineTest, AnEndpointChangedDuringTheRetriesReachesNeitherTheirRequestsNorTheNotice) {
  // A custom server's 429 is retried; had the retries read the new endpoint,
  // they would go to Cloudflare, stop at its quota rule and name its quota.
  server.script({ScriptedSpeechServer::status(429)});
  DictationEngine engine(routed());
  auto pending = std::async(std::launch::async, [&] { return engine.transcribe(audio, "", {}, "en", 3, {}, pcm); });
  ASSERT_TRUE(server.waitForUploads(1));
  settings().setSttEndpoint(kCloudflareWhisper);
  ASSERT_TRUE(AIConsent::record("api.cloudflare.com", true, {AIConsent::Role::speech}));
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto result = pending.get();
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), kDeviceText);
  EXPECT_EQ(server.uploadCount(), 3u);
  EXPECT_EQ(cloudflare.loopback().requestCount(), 0u);
  EXPECT_EQ(result.fallbackNotice, "Server busy \u2014 recognized on this computer");
  EXPECT_EQ(engine.fallbackNotice(), result.fallbackNotice);
}

TEST_F(DictationEngineTest, ADictationCancelledBeforeItsTranscriptionNeverSendsEvenWithABackup) {
  connectBackup();
  CancelSource cancel;
  cancel.request_stop();
  DictationEngine engine(routed());
  // Two hundred rounds give any race between the cancelled token and the backup's start many
  // chances to send something.
  for (int round = 0; round < 200; ++round) {
    const auto result = engine.transcribe(wavAudio(pcm, 10), "", {}, "en", 3, cancel.get_token(), pcm);
    ASSERT_FALSE(result.ok());
  }
  EXPECT_EQ(server.loopback().requestCount(), 0u);
  EXPECT_EQ(cloudflare.loopback().requestCount(), 0u);
  EXPECT_TRUE(recognizer->streamsStarted().empty());
}

// ---- Requests and reply screening ----

TEST_F(DictationEngineTest, RequestCarriesLanguageExceptForMixedAndScalesItsTimeout) {
  DictationEngine engine(routed());
  engine.transcribe(audio, "", {}, "mixed", 1);
  engine.transcribe(audio, "", {}, "zh", 1);
  const auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].part("language"), nullptr);
  ASSERT_NE(uploads[1].part("language"), nullptr);
  EXPECT_EQ(uploads[1].part("language")->content, "zh");

  // The timeout grows with the value given: 10,000,000 gives 100 s, while 1,000,000 gives 20 s,
  // the same 20 s recorded for the small one-second upload.
  EXPECT_EQ(DictationEngine::requestTimeout(10'000'000), 100.0);
  EXPECT_EQ(DictationEngine::requestTimeout(1'000'000), 20.0);
  std::lock_guard lock(sentLock);
  ASSERT_EQ(sentTimeouts.size(), 2u);
  EXPECT_EQ(sentTimeouts[0], 20.0);
}

// Replies judged to be no speech become an empty transcript, and none of them triggers a second
// upload. That covers a subtitle credit alone and an echo of the previous text passed as context.
// A credit followed by real speech is kept whole, and surrounding whitespace is trimmed.
TEST_F(DictationEngineTest, RepliesThatAreNoSpeechBecomeSilenceWithoutAnotherAttempt) {
  const std::string previous = "我们昨天讨论了季度预算和新产品的发布时间安排问题";
  struct Case {
    const char* name;
    std::string reply;
    std::string transcript;
  };
  const std::vector<Case> cases = {
      {"subtitle credit alone", "谢谢大家观看", ""},
      {"echo of the earlier text", previous, ""},
      {"credit followed by speech is kept whole", "Thank you for watching! We ship the release on Monday.",
       "Thank you for watching! We ship the release on Monday."},
      {"trimmed at both ends", "  hello there \n", "hello there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSpeechServer own;
    own.script({ScriptedSpeechServer::transcript(c.reply)});
    settings().setSttEndpoint(own.endpoint());
    DictationEngine engine;
    const auto result = engine.transcribe(audio, previous, {}, "zh", 3);
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.text(), c.transcript);
    EXPECT_EQ(own.uploadCount(), 1u);
  }
}

// The prompt holds the first ten hints, then up to four caller terms, then the remaining hints.
// "sayloom" repeats hint 3 in another case, so it takes one of the four slots and is dropped. That
// leaves c1 to c3, c4 falls outside the four, and h11 and h12 follow.
TEST_F(DictationEngineTest, PromptTermsPutTenHintsFirstThenFourOfTheCallersWithoutRepeats) {
  NightlyReviewHooks::hintTerms.set([](int) {
    std::vector<std::string> hints;
    for (int i = 1; i <= 12; ++i) hints.push_back(i == 3 ? "Sayloom" : "h" + std::to_string(i));
    return hints;
  });
  DictationEngine engine;
  // "sayloom" repeats a hint (in another case) and is dropped; "c4" is the caller's fifth term.
  engine.transcribe(audio, "", {"sayloom", "c1", "c2", "c3", "c4"}, "en", 1);
  const auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_NE(uploads[0].part("prompt"), nullptr);
  EXPECT_EQ(uploads[0].part("prompt")->content, "术语：h1、h2、Sayloom、h4、h5、h6、h7、h8、h9、h10、c1、c2、c3、h11、h12");
}

TEST_F(DictationEngineTest, StuckOrSkippingReplyIsAskedAgainWithoutThePromptAndTheLongerWins) {
  // The engine asks the hint hook for at most 20 terms.
  NightlyReviewHooks::hintTerms.set([](int limit) {
    EXPECT_EQ(limit, 20);
    return std::vector<std::string>{"Sayloom"};
  });
  DictationEngine engine;

  // Stuck: the second, prompt-free answer is longer and wins.
  server.script({ScriptedSpeechServer::transcript("well … … … …"),
                 ScriptedSpeechServer::transcript("well the whole sentence")});
  auto result = engine.transcribe(audio, "", {}, "en", 3);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), "well the whole sentence");
  auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  ASSERT_NE(uploads[0].part("prompt"), nullptr);
  EXPECT_NE(uploads[0].part("prompt")->content.find("术语：Sayloom"), std::string::npos);
  EXPECT_EQ(uploads[1].part("prompt"), nullptr);

  // A failed second request keeps the first answer.
  ScriptedSpeechServer own;
  // When the prompt-free retry fails, the first answer stands even though it looked stuck.
  own.script({ScriptedSpeechServer::transcript("well … … … …"), ScriptedSpeechServer::status(500)});
  settings().setSttEndpoint(own.endpoint());
  result = engine.transcribe(audio, "", {}, "en", 3);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), "well … … … …");
  EXPECT_EQ(own.uploadCount(), 2u);

  // Without a prompt a stuck reply is returned as it is.
  NightlyReviewHooks::hintTerms.reset();
  ScriptedSpeechServer bare;
  bare.script({ScriptedSpeechServer::transcript("well … … … …")});
  settings().setSttEndpoint(bare.endpoint());
  result = engine.transcribe(audio, "", {}, "en", 3);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), "well … … … …");
  EXPECT_EQ(bare.uploadCount(), 1u);
  EXPECT_EQ(bare.uploads()[0].part("prompt"), nullptr);

  // A long recording whose reply covers too little of it counts as skipped speech.
  NightlyReviewHooks::hintTerms.set([](int) { return std::vector<std::string>{"Sayloom"}; });
  ScriptedSpeechServer skipping;
  // The reply's only segment ends at 2 s. Against a 30 s recording that covers too little, and it
  // triggers a prompt-free second request.
  const auto shortReply = Reply::json(R"({"text":"short","segments":[{"start":0,"end":2,"text":"short"}]})");
  skipping.script({shortReply, shortReply, ScriptedSpeechServer::transcript("the long answer")});
  settings().setSttEndpoint(skipping.endpoint());
  const Bytes longPcm = pcmOf(tone(0.1));
  // With a duration of 0, coverage cannot be judged, so the short reply is accepted after one
  // upload.
  result = engine.transcribe(wavAudio(longPcm, 0), "", {}, "en", 3);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(skipping.uploadCount(), 1u);  // a file without a duration is never judged by coverage
  // Here the second short reply comes back first, then a prompt-free request gets "the long
  // answer". That takes the total to three uploads.
  result = engine.transcribe(wavAudio(longPcm, 30), "", {}, "en", 3);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), "the long answer");
  EXPECT_EQ(skipping.uploadCount(), 3u);
}

// ---- The backup race ----

TEST_F(DictationEngineTest, FastServerWinsWithoutAnyBackupRequest) {
  // A server that answers before the backup delay means Cloudflare is never contacted and no
  // notice is set.
  connectBackup();
  server.script({ScriptedSpeechServer::transcript("from the server")});
  DictationEngine engine(routed());
  const auto result = engine.transcribe(wavAudio(pcm, 10), "", {}, "en", 3);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), "from the server");
  EXPECT_FALSE(result.fallbackNotice);
  EXPECT_FALSE(engine.fallbackNotice());
  EXPECT_EQ(cloudflare.loopback().requestCount(), 0u);
}

// The fake clock makes the backup timer fire only when advanced. For 10 s of audio the delay is
// 2.5 + 0.15 × 10 = 4.0 s. At 3.99 s nothing has gone to Cloudflare, and the last 0.01 s starts
// the backup, which wins.
TEST_F(DictationEngineTest, SlowServerLosesToTheBackupStartedAfterTwoPointFivePlusPointFifteenPerSecond) {
  test::ScopedFakeClock clock;
  connectBackup();
  server.script({Reply::hangUntilStopped()});
  cloudflare.script({ScriptedSpeechServer::whisperTranscript("from cloudflare")});
  DictationEngine engine(routed());
  auto pending = std::async(std::launch::async, [&] { return engine.transcribe(wavAudio(pcm, 10), "", {}, "en", 3); });
  ASSERT_TRUE(server.waitForUploads(1));
  ASSERT_TRUE(test::eventually([&] { return clock->pendingCount() >= 1; }));

  EXPECT_EQ(DictationEngine::backupDelay(10), 4.0);
  clock->advance(Duration(3.99));
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(cloudflare.uploadCount(), 0u);
  clock->advance(Duration(0.01));

  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto result = pending.get();
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), "from cloudflare");
  EXPECT_EQ(result.fallbackNotice, "Own server slow \u2014 recognized by the Cloudflare backup");
  EXPECT_EQ(engine.fallbackNotice(), result.fallbackNotice);
  EXPECT_EQ(cloudflare.uploadCount(), 1u);
  EXPECT_EQ(server.uploadCount(), 1u);
  // The backup is one attempt with the Cloudflare token and no model.
  EXPECT_EQ(cloudflare.uploads()[0].header("Authorization"), "Bearer cf-token");
}

// When both fail, the fallback goes to the device, and the notice reports the user's own server's
// 401 rather than the backup's 500.
TEST_F(DictationEngineTest, BothFailingGivesTheServersErrorAndOneBackupRequest) {
  connectBackup();
  server.script({ScriptedSpeechServer::status(401)});
  cloudflare.script({ScriptedSpeechServer::status(500)});
  DictationEngine engine(routed());
  const auto result = engine.transcribe(wavAudio(pcm, 10), "", {}, "en", 3, {}, pcm);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), kDeviceText);
  // The notice speaks of the user's server (401), not of the backup (500).
  EXPECT_EQ(result.fallbackNotice, "Check the API key \u2014 recognized on this computer");
  EXPECT_EQ(server.uploadCount(), 1u);
  EXPECT_EQ(cloudflare.uploadCount(), 1u);
}

TEST_F(DictationEngineTest, ServerFailingFirstStartsTheBackupAtOnce) {
  // The fake clock is never advanced, so only the server's failure can start the backup here.
  test::ScopedFakeClock clock;  // the timer side never wakes: only the server's side can start the backup
  connectBackup();
  server.script({ScriptedSpeechServer::status(401)});
  cloudflare.script({ScriptedSpeechServer::whisperTranscript("from cloudflare")});
  DictationEngine engine(routed());
  const auto result = engine.transcribe(wavAudio(pcm, 10), "", {}, "en", 3);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), "from cloudflare");
  EXPECT_EQ(result.fallbackNotice, "Own server slow \u2014 recognized by the Cloudflare backup");
  EXPECT_EQ(cloudflare.uploadCount(), 1u);
}

// Audio with duration 0 never starts the backup race, so a failing server goes straight to the
// device.
TEST_F(DictationEngineTest, AudioWithoutDurationNeverRaces) {
  connectBackup();
  server.script({ScriptedSpeechServer::status(401)});
  DictationEngine engine(routed());
  const auto result = engine.transcribe(wavAudio(pcm, 0), "", {}, "en", 3, {}, pcm);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), kDeviceText);
  EXPECT_EQ(cloudflare.loopback().requestCount(), 0u);
}

// Cancelling while the server hangs returns an error promptly. No backup request is sent and the
// device is not tried.
TEST_F(DictationEngineTest, CancellingMidRequestEndsTheTranscriptionPromptly) {
  connectBackup();
  server.script({Reply::hangUntilStopped()});
  DictationEngine engine(routed());
  CancelSource cancel;
  auto pending = std::async(std::launch::async, [&] {
    return engine.transcribe(wavAudio(pcm, 10), "", {}, "en", 3, cancel.get_token(), pcm);
  });
  ASSERT_TRUE(server.waitForUploads(1));
  const auto cancelled = std::chrono::steady_clock::now();
  cancel.request_stop();
  // The server would hang until the test ends; the requirement is 100 ms, the
  // bound here only keeps a loaded machine from failing the test.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count();
  RecordProperty("cancel_ms", std::to_string(took * 1000));
  // The 0.5 s bound allows 0.4 s of slack on top of the 100 ms target.
  EXPECT_LT(took, 0.1 + 0.4);
  const auto result = pending.get();
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(server.uploadCount(), 1u);
  EXPECT_EQ(cloudflare.loopback().requestCount(), 0u);
  EXPECT_TRUE(recognizer->streamsStarted().empty());  // no fallback once cancelled
}

// ---- Sources ----

TEST_F(DictationEngineTest, FilesAreLimitedInSizeAndTheirExtensionIsSanitised) {
  // Writes a file of exactly `size` bytes in chunks of at most 1 MiB, so a 25 MB file does not
  // need a buffer of that size.
  const auto write = [&](const std::string& name, size_t size) {
    const auto path = tempHome.root() / name;
    std::ofstream out(path, std::ios::binary);
    std::string chunk(1 << 20, 'a');
    for (size_t left = size; left > 0;) {
      const size_t n = std::min(left, chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    return path;
  };
  server.script({ScriptedSpeechServer::transcript("from a file")});
  settings().setSelectedLanguage("en");
  DictationEngine engine;

  // One byte over 25,000,000, or an empty file, is rejected as `noAudioCaptured` before any
  // upload. A missing file fails too.
  for (const auto& [name, size] : std::vector<std::pair<std::string, size_t>>{{"big.wav", 25'000'001}, {"empty.wav", 0}}) {
    SCOPED_TRACE(name);
    const auto result = engine.transcribe(DictationEngine::AudioSource::fromFile(write(name, size)));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), STTError::Kind::noAudioCaptured);
  }
  EXPECT_FALSE(engine.transcribe(DictationEngine::AudioSource::fromFile(tempHome.root() / "missing.wav")).ok());
  EXPECT_EQ(server.uploadCount(), 0u);

  // Exactly 25,000,000 bytes is accepted. The extension is lowercased and the upload is named
  // "audio.mp3" rather than the file's own name.
  auto result = engine.transcribe(DictationEngine::AudioSource::fromFile(write("Largest.MP3", 25'000'000)));
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), "from a file");
  ASSERT_EQ(server.uploadCount(), 1u);
  auto upload = server.uploads()[0];
  ASSERT_NE(upload.part("file"), nullptr);
  EXPECT_EQ(upload.part("file")->filename, "audio.mp3");
  EXPECT_EQ(upload.part("file")->content.size(), 25'000'000u);
  EXPECT_EQ(upload.part("language")->content, "en");
  // A file has no known duration, so no "vad" part is sent.
  EXPECT_EQ(upload.part("vad"), nullptr);  // a file without a duration keeps the server's voice detection

  // An extension that does not pass the screening is dropped, leaving the name "audio".
  result = engine.transcribe(DictationEngine::AudioSource::fromFile(write("odd.m4a\"x", 100)));
  ASSERT_TRUE(result.ok()) << describe(result);
  upload = server.uploads().back();
  EXPECT_EQ(upload.part("file")->filename, "audio");
}

// Contents handed over in memory go through the same size limits and extension lowercasing as
// files. The bytes are sent exactly as given.
TEST_F(DictationEngineTest, CheckedFileContentsAreSentAsGivenWithoutOpeningAnything) {
  server.script({ScriptedSpeechServer::transcript("from the bytes")});
  settings().setSelectedLanguage("en");
  DictationEngine engine;
  const Bytes data = {'I', 'D', '3', 0, 1, 2, 3};

  auto empty = engine.transcribe(DictationEngine::AudioSource::fromContents({}, "mp3"));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), STTError::Kind::noAudioCaptured);
  auto big = engine.transcribe(DictationEngine::AudioSource::fromContents(Bytes(25'000'001, 1), "mp3"));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(server.uploadCount(), 0u);

  auto result = engine.transcribe(DictationEngine::AudioSource::fromContents(data, "MP3"));
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), "from the bytes");
  ASSERT_EQ(server.uploadCount(), 1u);
  auto upload = server.uploads()[0];
  ASSERT_NE(upload.part("file"), nullptr);
  EXPECT_EQ(upload.part("file")->filename, "audio.mp3");
  EXPECT_EQ(upload.part("file")->content, std::string(data.begin(), data.end()));
}

TEST_F(DictationEngineTest, KeptRecordingIsTranscribedAgainAndGetsItsText) {
  auto item = RecordingArchive::keep(audio, "en");
  ASSERT_TRUE(item);
  server.script({ScriptedSpeechServer::transcript("again")});
  DictationEngine engine;
  // Transcribing a kept recording again stores the new text on its archive item.
  auto result = engine.transcribe(DictationEngine::AudioSource::recording(*item));
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.text(), "again");
  ASSERT_FALSE(RecordingArchive::recentItems().empty());
  EXPECT_EQ(RecordingArchive::recentItems().front().text, "again");

  // Each id that is not a plain name within limits is refused before any upload. The list covers
  // parent-folder steps, an absolute path, a slash, "..", an empty id, an embedded NUL byte and
  // 300 characters.
  for (const std::string& id : {std::string("../../elsewhere"), std::string("/etc/x"), std::string("a/b"),
                                 std::string(".."), std::string(""), std::string("a\0b", 3), std::string(300, 'a')}) {
    auto forged = *item;
    forged.id = id;
    result = engine.transcribe(DictationEngine::AudioSource::recording(forged));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), STTError::Kind::noAudioCaptured);
  }
  EXPECT_EQ(server.uploadCount(), 1u);

  // The kept file swapped for a link to something else is not followed.
  const auto file = *RecordingArchive::folderURL() / item->fileName();
  const auto elsewhere = file.parent_path().parent_path() / "elsewhere.wav";
  std::filesystem::rename(file, elsewhere);
  std::filesystem::create_symlink(elsewhere, file);
  result = engine.transcribe(DictationEngine::AudioSource::recording(*item));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), STTError::Kind::noAudioCaptured);
  EXPECT_EQ(server.uploadCount(), 1u);
}

// ---- Recording ----

class DictationEngineRecordingTest : public DictationEngineTest {
 protected:
  void SetUp() override {
    DictationEngineTest::SetUp();
    // The fake input delivers 16 kHz mono int16, the same format `feed` builds.
    input->setFormat({16000, 1, AudioInput::SampleType::int16});
    // The shared capture session may still hold an engine from an earlier test's input. Marking it
    // stale makes the next start build one from this test's `FakeAudioInput`.
    AudioCaptureSession::shared().markStale();  // build an engine from this test's input
  }

  // Delivers the samples in buffers of at most 1600 frames, which is 0.1 s at 16 kHz. Each
  // delivery must reach an installed tap.
  void feed(const std::vector<std::int16_t>& samples) {
    auto fake = input->lastEngine();
    ASSERT_TRUE(fake);
    for (size_t at = 0; at < samples.size(); at += 1600) {
      AudioInput::Buffer buffer;
      buffer.format = {16000, 1, AudioInput::SampleType::int16};
      const size_t n = std::min<size_t>(1600, samples.size() - at);
      buffer.frameLength = static_cast<std::int64_t>(n);
      buffer.int16ChannelData = {std::vector<std::int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                           samples.begin() + static_cast<std::ptrdiff_t>(at + n))};
      ASSERT_TRUE(fake->deliver(buffer));
    }
  }
  void voice(double seconds) { feed(tone(seconds)); }
  void silence(double seconds) { feed(std::vector<std::int16_t>(static_cast<size_t>(seconds * 16000 + 0.5), 0)); }

  test::Installed<AudioInput, FakeAudioInput> input;
  DictationEngine engine;
};

// A recording without voice is still kept in the archive with its language and keep flag. Its
// transcript is empty and nothing is uploaded.
TEST_F(DictationEngineRecordingTest, RecordingWithoutVoiceIsKeptButNeverSent) {
  engine.startRecording("en", /*keep=*/true, /*preview=*/false);
  silence(1.0);
  auto pcm = engine.stopRecording();
  ASSERT_TRUE(pcm);
  const auto recording = engine.stoppedRecording(*pcm);
  EXPECT_FALSE(recording.hasVoice);
  EXPECT_EQ(recording.language, "en");
  EXPECT_TRUE(recording.keep);

  const auto transcription = engine.transcribe(recording, "", {});
  ASSERT_TRUE(transcription.result.ok());
  EXPECT_EQ(transcription.result.text(), "");
  ASSERT_TRUE(transcription.keptID);
  EXPECT_EQ(RecordingArchive::recentItems().front().id, *transcription.keptID);
  EXPECT_EQ(server.uploadCount(), 0u);
}

TEST_F(DictationEngineRecordingTest, RecordingWithVoiceIsSentAndItsTextKept) {
  server.script({ScriptedSpeechServer::transcript("hello")});
  engine.startRecording("en", true, false);
  // The warm-up reaches the local speech server without a key.
  ASSERT_TRUE(server.loopback().waitForRequests(1));
  const auto warmUp = server.loopback().requests()[0];
  EXPECT_EQ(warmUp.method, "GET");
  EXPECT_EQ(warmUp.header("Authorization"), "");

  voice(1.0);
  auto pcm = engine.stopRecording();
  ASSERT_TRUE(pcm);
  // One second at 16 kHz with two bytes per sample is 32,000 bytes.
  EXPECT_EQ(pcm->size(), 32'000u);
  const auto transcription = engine.transcribe(engine.stoppedRecording(*pcm), "", {});
  ASSERT_TRUE(transcription.result.ok()) << describe(transcription.result);
  EXPECT_EQ(transcription.result.text(), "hello");
  EXPECT_EQ(server.uploadCount(), 1u);
  ASSERT_TRUE(transcription.keptID);
  EXPECT_EQ(RecordingArchive::recentItems().front().text, "hello");
}

// The first start finds no consent decision for the Cloudflare host and warms nothing. After text
// consent is recorded, the second start warms both the speech address and the LLM address on that
// host.
TEST_F(DictationEngineRecordingTest, WarmUpGoesOnlyToHostsWithAnAnswer) {
  settings().setSttEndpoint(kCloudflareWhisper);
  settings().setLlmBaseURL("https://api.cloudflare.com/client/v4/accounts/" + kAccount + "/ai/v1");
  DictationEngine routedEngine(routed());
  routedEngine.startRecording("en", false, false);
  routedEngine.stopRecording();
  ASSERT_TRUE(AIConsent::record("api.cloudflare.com", true, {AIConsent::Role::text}));
  routedEngine.startRecording("en", false, false);
  routedEngine.stopRecording();
  // Only the second start found a decision: both of its addresses were warmed up.
  ASSERT_TRUE(cloudflare.loopback().waitForRequests(2));
  // The short wait gives any extra warm-up request time to arrive before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(cloudflare.loopback().requestCount(), 2u);
  for (const auto& request : cloudflare.loopback().requests()) EXPECT_EQ(request.method, "GET");
}

// A second `startRecording` during a recording changes neither its language nor its keep flag.
// 4800 samples, which is 9,600 bytes or 0.3 s, is the shortest recording returned. 4799 samples
// give no PCM.
TEST_F(DictationEngineRecordingTest, StartAndStopRulesAndTheShortestRecording) {
  engine.startRecording("en", false, false);
  EXPECT_TRUE(engine.isRecording());
  engine.startRecording("zh", true, false);  // changes nothing
  EXPECT_EQ(engine.recordingLanguage(), "en");
  EXPECT_FALSE(engine.recordingKeeps());
  feed(std::vector<std::int16_t>(4800, 0));  // 9,600 bytes
  auto pcm = engine.stopRecording();
  ASSERT_TRUE(pcm);
  EXPECT_EQ(pcm->size(), 9'600u);
  EXPECT_FALSE(engine.isRecording());
  // After a stop, another `stopRecording` returns nothing.
  EXPECT_FALSE(engine.stopRecording());

  engine.startRecording("en", false, false);
  feed(std::vector<std::int16_t>(4799, 0));
  EXPECT_FALSE(engine.stopRecording());
}

TEST_F(DictationEngineRecordingTest, WithoutMicrophoneAccessNothingStarts) {
  probes->microphoneAnswer = PermissionProbes::Authorization::denied;
  try {
    engine.startRecording("en", false, false);
    FAIL() << "started without access";
  } catch (const STTError& error) {
    EXPECT_EQ(error.kind(), STTError::Kind::noPermission);
  }
  EXPECT_FALSE(engine.isRecording());
  EXPECT_FALSE(input->lastEngine() && input->lastEngine()->tapInstalled());
}

// Cutting at a pause needs a long enough recording and a long enough quiet tail. Under 8 s never
// cuts. 30 s needs 2.5 s of quiet and 61 s needs 0.7 s. 120 s of silence is cut without voice.
TEST_F(DictationEngineRecordingTest, SegmentsAreCutAtPausesByLength) {
  struct Case {
    const char* name;
    double voiceSeconds;
    double silenceSeconds;
    bool cut;
    bool hasVoice;
  };
  const std::vector<Case> cases = {
      {"7.9 s never", 2.0, 5.9, false, false},
      {"120 s without voice", 0.0, 120.0, true, false},
      {"30 s, 2.4 s quiet", 27.6, 2.4, false, false},
      {"30 s, 2.5 s quiet", 27.5, 2.5, true, true},
      {"61 s, 0.6 s quiet", 60.4, 0.6, false, false},
      {"61 s, 0.7 s quiet", 60.3, 0.7, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine.startRecording("en", false, false);
    voice(c.voiceSeconds);
    silence(c.silenceSeconds);
    const auto segment = engine.takeSegmentAtPause();
    EXPECT_EQ(segment.has_value(), c.cut);
    if (segment) {
      EXPECT_EQ(segment->hasVoice, c.hasVoice);
      // The segment carries all the PCM fed so far at 32,000 bytes per second, so 27.5 s + 2.5 s
      // gives 960,000 bytes.
      EXPECT_EQ(segment->pcm.size(), static_cast<size_t>((c.voiceSeconds + c.silenceSeconds) * 32000 + 0.5));
      EXPECT_FALSE(engine.takeSegmentAtPause());  // the next segment starts empty
    }
    // `finishSegments` ends the recording and returns whatever follows the last cut, which is
    // empty right after a cut.
    const auto rest = engine.finishSegments();
    EXPECT_EQ(rest.pcm.empty(), c.cut);
    EXPECT_FALSE(engine.isRecording());
  }
  EXPECT_FALSE(engine.takeSegmentAtPause());  // not recording
  EXPECT_TRUE(engine.finishSegments().pcm.empty());
}

TEST_F(DictationEngineRecordingTest, PreviewReportsPartialTextOfTheCurrentRecordingOnly) {
  recognizer->feedResults = {{{"hello", false}}, {{"hello world", true}}};
  std::vector<std::string> partials;
  engine.setOnPartialTranscript([&](const std::string& text) { partials.push_back(text); });

  // Switched off before the start: this recording gets no preview.
  engine.stopPreview();
  engine.startRecording("en", false, true);
  voice(0.5);
  engine.stopRecording();
  main->runFor(Duration(0.05));
  EXPECT_TRUE(recognizer->streamsStarted().empty());
  EXPECT_TRUE(partials.empty());

  // The next recording has one again.
  engine.startRecording("en", false, true);
  ASSERT_TRUE(test::eventually([&] { return recognizer->streamsStarted().size() == 1; }));
  // Voice keeps being fed while the main queue runs, until the first partial result arrives.
  ASSERT_TRUE(main->runUntil(
      [&] {
        voice(0.1);
        return !partials.empty();
      },
      Duration(10.0)));
  EXPECT_EQ(partials.front(), "hello");

  // Switched off during the recording: text still queued is dropped.
  partials.clear();
  // Stopping the preview mid-recording also drops partial text already queued on the main queue.
  engine.stopPreview();
  main->runFor(Duration(0.05));
  EXPECT_TRUE(partials.empty());
  engine.stopRecording();
}

// With keep off, no path writes a file into the private temp folder: not a server answer, not a
// server failure followed by the device, not the device alone.
TEST_F(DictationEngineRecordingTest, ADictationThatIsNotKeptWritesNoFile) {
  struct Case {
    const char* name;
    std::string endpoint;
    Reply reply;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"server", server.endpoint(), ScriptedSpeechServer::transcript("from the server"), "from the server"},
      {"server fails, then the device", server.endpoint(), ScriptedSpeechServer::status(401), kDeviceText},
      {"device only", "", ScriptedSpeechServer::status(500), kDeviceText},
  };
  const auto folder = Paths::privateTempDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.script({c.reply});
    settings().setSttEndpoint(c.endpoint);
    FolderWatch watch(folder);
    ASSERT_TRUE(watch.watching());
    engine.startRecording("en", /*keep=*/false, /*preview=*/false);
    voice(1.0);
    auto pcm = engine.stopRecording();
    ASSERT_TRUE(pcm);
    const auto transcription = engine.transcribe(engine.stoppedRecording(*pcm), "", {});
    ASSERT_TRUE(transcription.result.ok()) << describe(transcription.result);
    EXPECT_EQ(transcription.result.text(), c.text);
    EXPECT_EQ(watch.created(), std::vector<std::string>());
  }
}

// The microphone starts before the encoder is set up (the first one loads its
// library): what arrives meanwhile is caught up, so the upload is still the
// whole recording's.
class LateEncoder : public CountingEncoder {
 public:
  explicit LateEncoder(FakeAudioInput& input) : input_(input) {}
  // Before making its stream, this encoder delivers 0.1 s of tone through the running engine, as
  // if the microphone had started first. `capturing` records whether an engine was already
  // running.
  std::unique_ptr<Stream> startAacM4a(int sampleRate, int bitRate) override {
    auto engine = input_.lastEngine();
    capturing = engine && engine->running();
    if (capturing) {
      AudioInput::Buffer buffer;
      buffer.format = {16000, 1, AudioInput::SampleType::int16};
      buffer.frameLength = 1600;
      buffer.int16ChannelData = {tone(0.1)};
      engine->deliver(buffer);
    }
    return CountingEncoder::startAacM4a(sampleRate, bitRate);
  }
  bool capturing = false;

 private:
  FakeAudioInput& input_;
};

TEST_F(DictationEngineRecordingTest, TheMicrophoneRunsBeforeTheEncoderIsMadeAndLosesNothing) {
  auto encoder = std::make_shared<LateEncoder>(*input);
  test::Installed<AudioEncoder, LateEncoder> installed(encoder);
  engine.startRecording("en", false, false);
  EXPECT_TRUE(encoder->capturing);
  voice(1.0);
  auto pcm = engine.stopRecording();
  ASSERT_TRUE(pcm);
  // 1.0 s fed by the test plus the 0.1 s delivered early is 1.1 s, which gives 2 × 16000 × 1.1 =
  // 35,200 bytes.
  EXPECT_EQ(pcm->size(), 2u * 16000 * 11 / 10);
  EXPECT_EQ(encoder->started, 1);
  // The live upload already includes the early buffer, so it equals a fresh encoding of the whole
  // PCM. That fresh encoding is the second stream started.
  EXPECT_EQ(engine.upload(*pcm), TranscriptionRequest::audio(*pcm));
  EXPECT_EQ(encoder->started, 2);  // the one at the stop only made the comparison
}

TEST_F(DictationEngineRecordingTest, UploadEncodedWhileRecordingIsByteForByteTheUploadEncodedAtTheStop) {
  auto encoder = std::make_shared<CountingEncoder>();
  test::Installed<AudioEncoder, CountingEncoder> installed(encoder);

  // A whole recording.
  engine.startRecording("en", false, false);
  voice(3.3);
  auto pcm = engine.stopRecording();
  ASSERT_TRUE(pcm);
  EXPECT_EQ(encoder->started, 1);
  // 3.3 s is 52,800 samples, delivered as 33 buffers of 1600 frames. One feed per buffer shows the
  // encoding happened as the audio came in.
  EXPECT_EQ(encoder->feeds, 33);  // one piece per buffer: it was encoded as it came
  const auto live = engine.upload(*pcm);
  EXPECT_EQ(encoder->started, 1);
  const auto atStop = TranscriptionRequest::audio(*pcm);
  EXPECT_EQ(encoder->started, 2);
  EXPECT_EQ(live, atStop);
  EXPECT_EQ(live.fileExtension, "m4a");

  // Handed out once, and never for other PCM of the same length.
  auto changed = *pcm;
  changed[1000] ^= 1;
  engine.startRecording("en", false, false);
  voice(3.3);
  pcm = engine.stopRecording();
  ASSERT_TRUE(pcm);
  EXPECT_EQ(engine.upload(changed), TranscriptionRequest::audio(changed));
  // The count goes 2, then 3 for the second recording. The changed PCM is encoded once by `upload`
  // and once by `audio`, reaching 5.
  EXPECT_EQ(encoder->started, 5);  // the recording's, then one each for the changed PCM
  // The live upload was not used up by the mismatched request. Only `audio` starts a stream here,
  // making 6.
  EXPECT_EQ(engine.upload(*pcm), TranscriptionRequest::audio(*pcm));
  EXPECT_EQ(encoder->started, 6);

  // Segments cut at pauses: each has its own encoder.
  engine.startRecording("en", false, false);
  voice(27.5);
  silence(2.5);
  const auto first = engine.takeSegmentAtPause();
  ASSERT_TRUE(first);
  voice(3.0);
  const auto rest = engine.finishSegments();
  // Each segment was encoded while recording, so uploading both starts no new stream.
  const int started = encoder->started;
  const auto firstLive = engine.upload(first->pcm);
  const auto restLive = engine.upload(rest.pcm);
  EXPECT_EQ(encoder->started, started);
  EXPECT_EQ(firstLive, TranscriptionRequest::audio(first->pcm));
  EXPECT_EQ(restLive, TranscriptionRequest::audio(rest.pcm));
}

// When the live stream's writes fail, `upload` encodes again at the stop with one new stream. It
// returns the bytes that stream wrote.
TEST_F(DictationEngineRecordingTest, AFailedLiveEncoderLeavesTheEncodingToTheStop) {
  test::Installed<AudioEncoder, FakeAudioEncoder> encoder;
  encoder->failWrites = true;
  engine.startRecording("en", false, false);
  voice(1.0);
  auto pcm = engine.stopRecording();
  ASSERT_TRUE(pcm);
  const int started = encoder->streamsStarted();
  encoder->failWrites = false;
  const auto audio = engine.upload(*pcm);
  EXPECT_EQ(encoder->streamsStarted(), started + 1);
  EXPECT_EQ(audio.data, encoder->fileContents);
}

}  // namespace
}  // namespace sayloom
