/*
 * Mixes a stream's channels down to mono and buffers the mixed samples until they fill whole
 * frames of a hundredth of a second. Each frame then goes through one speex preprocess state,
 * which keeps its noise estimate from call to call. The constructor sets that state up once. Each
 * `process` call appends its input, converts whole frames to 16-bit, denoises them in place and
 * returns only complete frames; the rest waits in `pending_` for the next call.
 */
#include "platform/audio/VoiceProcessor.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

#include "platform/audio/AudioInput.h"

namespace sayloom {

// At 48000 Hz the frame is 480 samples; the max keeps it at least one sample when the rate is
// below 100.
VoiceProcessor::VoiceProcessor(int sampleRate) : frameSize_(std::max(sampleRate / 100, 1)) {
  if (sampleRate <= 0) throw AudioInput::Error("voice processing needs a sample rate");
  state_ = speex_preprocess_state_init(frameSize_, sampleRate);
  if (state_ == nullptr) throw AudioInput::Error("the speex preprocessor refused the format");
  int on = 1;
  int off = 0;
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &on);
  // Milder than the default -15 dB, which costs the recognizer words.
  int suppress = -10;
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
  // Level changes would make the meter and the pause detection lie.
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
}

VoiceProcessor::~VoiceProcessor() {
  if (state_ != nullptr) speex_preprocess_state_destroy(state_);
}

std::vector<float> VoiceProcessor::process(const std::vector<std::vector<float>>& channels, std::int64_t frames) {
  if (!channels.empty() && frames > 0) {
    const auto count = static_cast<size_t>(frames);
    const float scale = 1.0f / static_cast<float>(channels.size());
    const size_t start = pending_.size();
    // Each channel adds into the zero-filled tail at 1/channels, so two full-scale channels in
    // phase stay at 1.0. A channel shorter than `frames` leaves its missing samples as silence.
    pending_.resize(start + count, 0.0f);
    for (const auto& channel : channels) {
      const size_t n = std::min(count, channel.size());
      for (size_t i = 0; i < n; ++i) pending_[start + i] += channel[i] * scale;
    }
  }
  const auto frameSize = static_cast<size_t>(frameSize_);
  // With 480-sample frames and 1000 samples pending, whole is 960 and the other 40 samples stay
  // pending.
  const size_t whole = pending_.size() / frameSize * frameSize;
  std::vector<float> out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
  std::vector<spx_int16_t> frame(frameSize);
  for (size_t at = 0; at < whole; at += frameSize) {
    for (size_t i = 0; i < frameSize; ++i) {
      // The clamp comes before rounding, so 1.0 becomes 32767 rather than overflowing the int16.
      float v = std::clamp(out[at + i] * 32768.0f, -32768.0f, 32767.0f);
      frame[i] = static_cast<spx_int16_t>(std::lround(v));
    }
    speex_preprocess_run(state_, frame.data());
    for (size_t i = 0; i < frameSize; ++i) out[at + i] = static_cast<float>(frame[i]) / 32768.0f;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
  return out;
}

}  // namespace sayloom
