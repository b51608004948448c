/*
 * Hashes bytes in 32-byte blocks: each block gives four 64-bit words, each updating its own lane
 * by xor, multiply and rotate, while bytes short of a block wait in `pending_`. `value` folds the
 * total size, the lanes and the leftover bytes through `mix` without changing state, so it can be
 * read midway and adding can go on.
 */
#include "audio/PcmFingerprint.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sayloom {
namespace {

constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ull;

std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

void PcmFingerprint::add(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  size_ += bytes.size();
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  if (pendingSize_ > 0) {
    // Example: 20 bytes pending and 40 arriving: 12 complete a block, 28 become the new pending
    // bytes.
    const std::size_t take = std::min(left, kBlock - pendingSize_);
    std::memcpy(pending_ + pendingSize_, data, take);
    pendingSize_ += take;
    data += take;
    left -= take;
    if (pendingSize_ < kBlock) return;
    block(pending_);
    pendingSize_ = 0;
  }
  for (; left >= kBlock; data += kBlock, left -= kBlock) block(data);
  if (left > 0) std::memcpy(pending_, data, left);
  pendingSize_ = left;
}

std::uint64_t PcmFingerprint::value() const {
  std::uint64_t h = size_;
  for (std::uint64_t lane : lanes_) h = mix(h ^ lane);
  for (std::size_t i = 0; i < pendingSize_; ++i) h = mix(h ^ pending_[i]);
  return h;
}

std::uint64_t PcmFingerprint::of(std::span<const std::uint8_t> bytes) {
  PcmFingerprint fingerprint;
  fingerprint.add(bytes);
  return fingerprint.value();
}

void PcmFingerprint::block(const std::uint8_t* data) {
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint64_t word;
    // Copied rather than cast to avoid unaligned reads; the word is in the machine's byte order.
    std::memcpy(&word, data + 8 * i, 8);
    lanes_[i] = std::rotl((lanes_[i] ^ word) * kPrime, 31);
  }
}

}  // namespace sayloom
