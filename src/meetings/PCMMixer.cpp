#include "meetings/PCMMixer.h"

#include <algorithm>
#include <cstring>

namespace sayloom {
namespace {

std::int32_t sampleAt(const std::uint8_t* p, std::size_t i) {
  std::int16_t v;
  std::memcpy(&v, p + 2 * i, 2);
  return v;
}

void putSample(std::uint8_t* p, std::size_t i, std::int32_t value) {
  const auto v = static_cast<std::int16_t>(value);
  std::memcpy(p + 2 * i, &v, 2);
}

}  // namespace

Bytes PCMMixer::takeLocked(std::size_t n) {
  // Samples each side has towards the n released; the rest of a side is silence.
  const std::size_t a = std::min(n, mic_.size() / 2);
  const std::size_t b = std::min(n, system_.size() / 2);
  Bytes out(2 * n);
  const std::size_t both = std::min(a, b);
  for (std::size_t i = 0; i < both; ++i) {
    putSample(out.data(), i, std::clamp(sampleAt(mic_.data(), i) + sampleAt(system_.data(), i), -32768, 32767));
  }
  if (a > both) std::memcpy(out.data() + 2 * both, mic_.data() + 2 * both, 2 * (a - both));
  if (b > both) std::memcpy(out.data() + 2 * both, system_.data() + 2 * both, 2 * (b - both));
  mic_.erase(mic_.begin(), mic_.begin() + static_cast<std::ptrdiff_t>(std::min(2 * n, mic_.size())));
  system_.erase(system_.begin(), system_.begin() + static_cast<std::ptrdiff_t>(std::min(2 * n, system_.size())));
  return out;
}

Bytes PCMMixer::pushLocked(std::span<const std::uint8_t> bytes, bool system) {
  if (closed_) return {};
  Bytes& side = system ? system_ : mic_;
  side.insert(side.end(), bytes.begin(), bytes.end());
  const std::size_t c = std::min(mic_.size(), system_.size()) / 2;
  const std::size_t l = std::max(mic_.size(), system_.size()) / 2;
  const std::size_t n = l - c <= kMaxLag ? c : l - kMaxLag;
  if (n == 0) return {};
  return takeLocked(n);
}

Bytes PCMMixer::push(std::span<const std::uint8_t> bytes, bool system) {
  std::lock_guard guard(lock_);
  return pushLocked(bytes, system);
}

void PCMMixer::push(std::span<const std::uint8_t> bytes, bool system, const Release& release) {
  std::lock_guard guard(lock_);
  Bytes mixed = pushLocked(bytes, system);
  if (!mixed.empty() && release) release(mixed);
}

Bytes PCMMixer::close() {
  std::lock_guard guard(lock_);
  if (closed_) return {};
  closed_ = true;
  const std::size_t n = std::max(mic_.size(), system_.size()) / 2;
  Bytes out = n > 0 ? takeLocked(n) : Bytes();
  mic_.clear();
  system_.clear();
  return out;
}

void PCMMixer::close(const Release& release) {
  std::lock_guard guard(lock_);
  if (closed_) return;
  closed_ = true;
  const std::size_t n = std::max(mic_.size(), system_.size()) / 2;
  Bytes out = n > 0 ? takeLocked(n) : Bytes();
  mic_.clear();
  system_.clear();
  if (!out.empty() && release) release(out);
}

std::size_t PCMMixer::heldMic() const {
  std::lock_guard guard(lock_);
  return mic_.size();
}

std::size_t PCMMixer::heldSystem() const {
  std::lock_guard guard(lock_);
  return system_.size();
}

}  // namespace sayloom
