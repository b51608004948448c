#pragma once
// Backend of platform/audio: include it only from that room (and tests).
// Voice processing for microphone input: the channels mixed down to one and
// denoised with the speexdsp preprocessor, in 10 ms frames. Frames that do
// not yet fill a 10 ms frame wait for the next call, so the output of one
// call may be a little shorter or longer than its input. One instance per
// stream; not thread-safe.
#include <cstdint>
#include <vector>

struct SpeexPreprocessState_;

namespace sayloom {

class VoiceProcessor {
 public:
  // Throws AudioInput::Error when the preprocessor cannot be made for the rate.
  explicit VoiceProcessor(int sampleRate);
  ~VoiceProcessor();
  VoiceProcessor(const VoiceProcessor&) = delete;
  VoiceProcessor& operator=(const VoiceProcessor&) = delete;

  // `channels` hold `frames` float samples each (full scale 1.0).
  std::vector<float> process(const std::vector<std::vector<float>>& channels, std::int64_t frames);

 private:
  SpeexPreprocessState_* state_ = nullptr;
  int frameSize_;
  std::vector<float> pending_;  // mixed samples not yet processed
};

}  // namespace sayloom
