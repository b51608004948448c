// Dictates one recording from the command line: captures the microphone (or
// the file in SAYLOOM_AUDIO_INPUT) until the input ends, the given seconds
// pass or Enter is pressed, then prints what the on-device recognizer heard.
// Standard output carries the transcript only.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/AudioCaptureSession.h"
#include "audio/OnDeviceTranscriber.h"
#include "audio/TranscriptionRequest.h"
#include "core/SharedTypes.h"
#include "platform/audio/PcmConverter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/dispatch/ManualMainQueue.h"
#include "platform/store/Paths.h"

using namespace sayloom;

namespace {

constexpr const char* kProgram = "sayloom-dictate";

constexpr const char* kHelp =
    "usage: sayloom-dictate [--language CODE] [--seconds N] [--verbose]\n"
    "\n"
    "Records from the microphone until Enter is pressed (or the input ends, or\n"
    "N seconds pass), then prints what the on-device recognizer heard.\n"
    "Standard output carries only the transcript; warnings and errors go to\n"
    "standard error.\n"
    "\n"
    "options:\n"
    "  --language CODE  the language spoken: en (the default) or a locale such\n"
    "                   as en-US; the on-device recognizer knows en-US only\n"
    "  --seconds N      stop after N seconds (a number above 0, e.g. 2.5)\n"
    "  --verbose        show the log's info lines as well\n"
    "  -h, --help       show this help and exit\n"
    "\n"
    "environment:\n"
    "  SAYLOOM_AUDIO_INPUT=FILE    dictate this audio file (WAV, FLAC, ...) as if\n"
    "                              it were spoken into the microphone\n"
    "  SAYLOOM_AUDIO_INPUT_FAST=1  play that file as fast as it can be read,\n"
    "                              not at its own pace\n"
    "\n"
    "exit status: 0 with a transcript; 1 when recording or recognition failed or\n"
    "the input file ended early; 2 for a usage error or a language the\n"
    "recognizer cannot serve.\n";

struct Options {
  std::string language = "en";
  std::optional<double> seconds;
  bool verbose = false;
  bool help = false;
};

struct UsageError {
  std::string text;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError{std::string(arg) + " needs a value"};
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--language") {
      options.language = value();
      if (options.language.empty()) throw UsageError{"--language needs a language code, such as en"};
    } else if (arg == "--seconds") {
      const std::string text = value();
      char* end = nullptr;
      const double seconds = std::strtod(text.c_str(), &end);
      if (text.empty() || end == nullptr || *end != '\0' || std::isnan(seconds)) {
        throw UsageError{"--seconds " + text + ": not a number of seconds"};
      }
      if (!std::isfinite(seconds) || !(seconds > 0)) {
        throw UsageError{"--seconds " + text + ": the number of seconds must be finite and above 0"};
      }
      options.seconds = seconds;
    } else {
      throw UsageError{"unknown option " + std::string(arg)};
    }
  }
  return options;
}

// Enter, or the end of input (Ctrl+D), on a terminal. Input that is not a
// terminal is left alone: the demo and scripts run with it closed.
bool enterPressed() {
  if (isatty(STDIN_FILENO) == 0) return false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  std::string line;
  std::getline(std::cin, line);
  return true;
}

// Ctrl+C or SIGTERM ends the program at once, from a thread of its own (so
// any wait, even recognition under way, is cut short) without leaving the
// recording behind in the temporary folder. Call before any other thread
// starts, so that every thread inherits the blocked signals.
// Set by the signal thread before it cleans up: the main thread may then see
// its work fail (its files are being removed) and must not exit first with
// that failure's status.
std::atomic<bool> ending{false};

void endOnSignals(bool live) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, live] {
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    ending = true;
    Paths::removePrivateTempDir();
    if (live) std::fputs("\r\033[K", stderr);
    std::_Exit(128 + received);
  }).detach();
}

int fail(const std::string& text, int status = 1) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  return status;
}

}  // namespace

int run(int argc, char** argv) {
  Options options;
  try {
    options = parse(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more.\n", kProgram, error.text.c_str(), kProgram);
    return 2;
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  Logger::setMinimumLevel(options.verbose ? Logger::Level::info : Logger::Level::error);
  const bool live = isatty(STDERR_FILENO) != 0;
  endOnSignals(live);
  Paths::removeStaleTempDirs();
  Paths::privateTempDir();  // made now, so that a signal at any point finds it to remove

  // Refused before recording: nobody should speak for nothing.
  const std::string locale = OnDeviceTranscriber::locale(options.language);
  const auto transcriber = OnDeviceTranscriber::transcriber(locale, false);
  if (!transcriber) {
    return fail("--language " + options.language + ": " + OnDeviceTranscriber::Failure::unsupportedLanguage().what() +
                    " (it knows en-US)",
                2);
  }
  try {
    OnDeviceTranscriber::installAssets(*transcriber);
  } catch (const std::exception& error) {
    return fail(std::string("the on-device recognizer is not ready: ") + error.what());
  }

  auto mainQueue = std::make_shared<ManualMainQueue>();
  MainQueue::install(mainQueue);

  std::mutex pcmLock;
  Bytes pcm;
  std::unique_ptr<PcmConverter> converter;
  std::string conversionError;
  std::atomic<bool> conversionFailed{false};
  std::shared_ptr<OnDeviceTranscriber::Preview> preview;
  std::string lastPartial;

  AudioCaptureSession& capture = AudioCaptureSession::shared();
  AudioCaptureSession::Config config;
  config.bufferSize = 4096;
  config.voiceProcessing = true;
  config.onLevel = [](float) {};
  config.onBuffer = [&](const AudioInput::Buffer& buffer, const AudioInput::Format& format) {
    std::lock_guard lock(pcmLock);
    if (conversionFailed) return;
    std::vector<std::int16_t> samples;
    try {
      if (!converter) converter = std::make_unique<PcmConverter>(format);
      samples = converter->convert(buffer);
    } catch (const std::exception& error) {
      conversionError = error.what();
      conversionFailed = true;
      return;
    }
    Bytes bytes = PcmConverter::bytes(samples);
    pcm.insert(pcm.end(), bytes.begin(), bytes.end());
    if (preview) {
      AudioInput::Buffer converted;
      converted.format = {PcmConverter::kSampleRate, 1, AudioInput::SampleType::int16};
      converted.frameLength = static_cast<std::int64_t>(samples.size());
      converted.int16ChannelData.push_back(std::move(samples));
      preview->feed(converted);
    }
  };

  if (live) {
    // Partial text on the terminal while the recording runs.
    preview = OnDeviceTranscriber::Preview::start(
        options.language, {PcmConverter::kSampleRate, 1, AudioInput::SampleType::int16},
        [&lastPartial](const std::string& text) {
          MainQueue::shared().async([&lastPartial, text] {
            lastPartial = text;
            std::fprintf(stderr, "\r\033[K%s", text.c_str());
          });
        });
  }
  try {
    capture.start(config);
  } catch (const STTError& error) {
    return fail(error.errorDescription());
  } catch (const AudioInput::Error& error) {
    // Names the file and why it cannot be played, or why the device does not start.
    return fail(error.what());
  } catch (const std::exception& error) {
    return fail(std::string("cannot record: ") + error.what());
  }

  const auto started = std::chrono::steady_clock::now();
  while (!capture.inputEnded() && !conversionFailed && !enterPressed()) {
    if (options.seconds &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >= *options.seconds) {
      break;
    }
    mainQueue->runFor(std::chrono::milliseconds(50));
  }
  const std::string inputProblem = capture.inputProblem();
  capture.stop();

  Bytes recording;
  {
    std::lock_guard lock(pcmLock);
    if (preview) preview->stop();
    preview.reset();
    if (converter && !conversionFailed) {
      Bytes rest = PcmConverter::bytes(converter->flush());
      pcm.insert(pcm.end(), rest.begin(), rest.end());
    }
    recording = std::move(pcm);
  }
  mainQueue->runUntilIdle();
  if (!lastPartial.empty()) std::fprintf(stderr, "\r\033[K");

  // What went wrong with the input is said even when some audio came through;
  // that audio is still recognized, so nothing heard is lost.
  int status = 0;
  if (conversionFailed) status = fail("cannot convert the recorded audio: " + conversionError);
  if (!inputProblem.empty()) status = fail(inputProblem);
  if (recording.empty()) return fail(STTError::noAudioCaptured().errorDescription());
  try {
    // Lossless on purpose: AAC at the upload bit rate costs this recognizer words.
    TranscriptionRequest::Audio audio{TranscriptionRequest::wav(recording), "wav",
                                      static_cast<double>(recording.size()) / TranscriptionRequest::kBytesPerSecond};
    std::string text = OnDeviceTranscriber::transcribe(audio, options.language);
    std::printf("%s\n", text.c_str());
  } catch (const std::exception& error) {
    return fail(std::string("on-device recognition failed: ") + error.what());
  }
  return status;
}

int main(int argc, char** argv) {
  int status = run(argc, argv);
  // A signal came meanwhile: its thread ends the process with its own status.
  while (ending) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return status;
}
