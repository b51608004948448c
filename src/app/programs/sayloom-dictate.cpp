// Dictates one recording from the command line: captures the microphone (or
// the file in SAYLOOM_AUDIO_INPUT) until the input ends, the given seconds
// pass or Enter is pressed, then prints what the on-device recognizer heard.
//
//   sayloom-dictate [--language en] [--seconds N]
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/AudioCaptureSession.h"
#include "audio/OnDeviceTranscriber.h"
#include "audio/TranscriptionRequest.h"
#include "core/SharedTypes.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ManualMainQueue.h"
#include "platform/audio/PcmConverter.h"

using namespace sayloom;

namespace {

struct Options {
  std::string language = "en";
  std::optional<double> seconds;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--language" && i + 1 < argc) {
      options.language = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      double value = std::strtod(argv[++i], &end);
      if (end == nullptr || *end != '\0' || !(value > 0)) return std::nullopt;
      options.seconds = value;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

bool enterPressed() {
  if (isatty(STDIN_FILENO) == 0) return false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  std::string line;
  std::getline(std::cin, line);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: sayloom-dictate [--language CODE] [--seconds N]\n");
    return 2;
  }
  auto mainQueue = std::make_shared<ManualMainQueue>();
  MainQueue::install(mainQueue);
  const bool live = isatty(STDERR_FILENO) != 0;

  std::mutex pcmLock;
  Bytes pcm;
  std::unique_ptr<PcmConverter> converter;
  std::shared_ptr<OnDeviceTranscriber::Preview> preview;
  std::string lastPartial;

  AudioCaptureSession& capture = AudioCaptureSession::shared();
  AudioCaptureSession::Config config;
  config.bufferSize = 4096;
  config.voiceProcessing = true;
  config.onLevel = [](float) {};
  config.onBuffer = [&](const AudioInput::Buffer& buffer, const AudioInput::Format& format) {
    std::lock_guard lock(pcmLock);
    if (!converter) converter = std::make_unique<PcmConverter>(format);
    auto samples = converter->convert(buffer);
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
        options->language, {PcmConverter::kSampleRate, 1, AudioInput::SampleType::int16},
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
    std::fprintf(stderr, "sayloom-dictate: %s\n", error.errorDescription().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sayloom-dictate: cannot record: %s\n", error.what());
    return 1;
  }

  const auto started = std::chrono::steady_clock::now();
  while (!capture.inputEnded() && !enterPressed()) {
    if (options->seconds &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >= *options->seconds) {
      break;
    }
    mainQueue->runFor(std::chrono::milliseconds(50));
  }
  capture.stop();

  Bytes recording;
  {
    std::lock_guard lock(pcmLock);
    if (preview) preview->stop();
    preview.reset();
    if (converter) {
      Bytes rest = PcmConverter::bytes(converter->flush());
      pcm.insert(pcm.end(), rest.begin(), rest.end());
    }
    recording = std::move(pcm);
  }
  mainQueue->runUntilIdle();
  if (!lastPartial.empty()) std::fprintf(stderr, "\r\033[K");

  if (recording.empty()) {
    std::fprintf(stderr, "sayloom-dictate: %s\n", STTError::noAudioCaptured().errorDescription().c_str());
    return 1;
  }
  try {
    // Lossless on purpose: AAC at the upload bit rate costs this recognizer words.
    TranscriptionRequest::Audio audio{TranscriptionRequest::wav(recording), "wav",
                                      static_cast<double>(recording.size()) / TranscriptionRequest::kBytesPerSecond};
    std::string text = OnDeviceTranscriber::transcribe(audio, options->language);
    std::printf("%s\n", text.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sayloom-dictate: on-device recognition failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
