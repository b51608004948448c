#pragma once
// Joins the microphone and the machine's own output into the one stream a
// meeting is transcribed from. The two are aligned by sample count alone:
// the n-th microphone sample is added to the n-th system sample. One side may
// run ahead by at most maxLag samples; beyond that its oldest samples are
// released alone (mixed with silence). 16 kHz mono signed 16-bit little-endian
// in and out. Thread-safe: every push holds the mixer's lock throughout.
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "platform/text/Bytes.h"

namespace sayloom {

class PCMMixer {
 public:
  static constexpr std::size_t kMaxLag = 8000;  // samples: 0.5 s at 16 kHz

  // Called with each non-empty released block while the mixer's lock is
  // still held, so blocks reach it in release order whichever thread pushed.
  // It must not push into this mixer.
  using Release = std::function<void(const Bytes& mixed)>;

  // Appends `bytes` to its side and returns the mixed samples ready now
  // (often none). After close(), pushes change nothing and return nothing.
  Bytes push(std::span<const std::uint8_t> bytes, bool system);
  // The same, handing a non-empty result to `release` under the lock.
  void push(std::span<const std::uint8_t> bytes, bool system, const Release& release);

  // Once the devices have stopped: releases what one side still holds ahead
  // of the other (mixed with silence) and refuses every later push.
  Bytes close();
  void close(const Release& release);

  // Bytes held back on each side (for tests).
  std::size_t heldMic() const;
  std::size_t heldSystem() const;

 private:
  Bytes takeLocked(std::size_t n);
  Bytes pushLocked(std::span<const std::uint8_t> bytes, bool system);

  mutable std::mutex lock_;
  Bytes mic_;
  Bytes system_;
  bool closed_ = false;
};

}  // namespace sayloom
