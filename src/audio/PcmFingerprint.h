#pragma once
// Tells PCM handed back later from the PCM that was encoded while recording,
// without keeping a copy: a 64-bit hash over four lanes, fed in pieces of any
// size (the same bytes in any pieces give the same value). Not for hostile
// input: it guards against mix-ups, not forgery.
#include <cstddef>
#include <cstdint>
#include <span>

namespace sayloom {

class PcmFingerprint {
 public:
  void add(std::span<const std::uint8_t> bytes);
  std::uint64_t value() const;
  std::size_t size() const { return size_; }

  static std::uint64_t of(std::span<const std::uint8_t> bytes);

 private:
  static constexpr std::size_t kBlock = 32;

  void block(const std::uint8_t* data);

  std::uint64_t lanes_[4] = {1, 2, 3, 4};
  std::uint8_t pending_[kBlock] = {};
  std::size_t pendingSize_ = 0;
  std::size_t size_ = 0;
};

}  // namespace sayloom
