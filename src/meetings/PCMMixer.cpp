/*
 * Holds the two sides' 16-bit samples in byte queues and releases mixed blocks as their lengths
 * allow. pushLocked appends to one side and picks how many samples to release: all that both sides
 * hold, or, when one side leads by more than kMaxLag, enough of the leader's oldest samples to
 * bring the lead back to kMaxLag. takeLocked mixes the overlap with saturation, copies the
 * leader's excess unmixed and drops the released bytes from both queues. close() releases
 * everything left and marks the mixer closed. Each public method takes the lock and then calls the
 * Locked helpers.
 */
#include "meetings/PCMMixer.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sayloom {
namespace {

// Samples per stack buffer, so mix uses three fixed 1 KiB arrays whatever n is.
constexpr std::size_t kPiece = 512;

// Saturating sample-wise sum; every sample of a meeting passes here.
void mixPiece(const std::int16_t* a, const std::int16_t* b, std::int16_t* out, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // _mm_adds_epi16 saturates eight samples at a time just as the scalar loop does; the scalar loop
  // finishes the remainder.
  for (; i + 8 <= n; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_adds_epi16(x, y));
  }
#endif
  for (; i < n; ++i) {
    const std::int32_t sum = static_cast<std::int32_t>(a[i]) + b[i];
    // For example 30000 + 5000 = 35000 is clamped to 32767.
    out[i] = static_cast<std::int16_t>(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
  }
}

// out[0, 2n) = the saturating sum of the first n samples of a and b (bytes,
// little-endian like the machine).
void mix(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n) {
  std::int16_t x[kPiece], y[kPiece], z[kPiece];
  for (std::size_t at = 0; at < n; at += kPiece) {
    const std::size_t count = std::min(kPiece, n - at);
    // Copying into int16 arrays avoids reading samples through the byte pointers; at and count are
    // in samples, so byte offsets are doubled.
    std::memcpy(x, a + 2 * at, 2 * count);
    std::memcpy(y, b + 2 * at, 2 * count);
    mixPiece(x, y, z, count);
    std::memcpy(out + 2 * at, z, 2 * count);
  }
}

}  // namespace

Bytes PCMMixer::takeLocked(std::size_t n) {
  // Samples each side has towards the n released; the rest of a side is silence.
  const std::size_t a = std::min(n, mic_.size() / 2);
  const std::size_t b = std::min(n, system_.size() / 2);
  Bytes out(2 * n);
  const std::size_t both = std::min(a, b);
  mix(mic_.data(), system_.data(), out.data(), both);
  if (a > both) std::memcpy(out.data() + 2 * both, mic_.data() + 2 * both, 2 * (a - both));
  // At most one of the two copies runs, because a and b cannot both exceed their minimum.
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
  // For example mic 3000 and system 1000 samples releases 1000 mixed. Mic 10000 and system 0
  // releases 2000 of the mic alone, which leaves exactly 8000 held.
  const std::size_t n = l - c <= kMaxLag ? c : l - kMaxLag;
  // Zero when one side is empty and the other leads by no more than kMaxLag.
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
  // Called inside the lock, and only for a non-empty block.
  if (!mixed.empty() && release) release(mixed);
}

Bytes PCMMixer::close() {
  std::lock_guard guard(lock_);
  if (closed_) return {};
  closed_ = true;
  // For example mic 100 and system 40 samples releases 100: 40 mixed and 60 from the mic alone. An
  // odd trailing byte is discarded by the clears.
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
