#pragma once
// The types of one race between the user's speech server and the Cloudflare
// backup: the one-time claim that lets exactly one side start the backup,
// what each side reports, what the race gives back, and the race itself.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "audio/SpeechResult.h"
#include "core/SharedTypes.h"
#include "platform/dispatch/CancelToken.h"

namespace sayloom::SpeechFallback {

// Shared by the two sides of one race; can be taken once in its life, so at
// most one backup request is ever sent per race.
class Claim {
 public:
  Claim() = default;
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  // True for the first caller only.
  bool take();

 private:
  std::mutex lock_;
  bool taken_ = false;
};

// What one side of the race reports.
struct Outcome {
  enum class Kind {
    value,      // a transcript, from the server or from the backup
    failed,     // this side's request failed
    exhausted,  // the server failed and the backup this side started failed too: `error` is the server's
    idle,       // this side did nothing (the other side took the claim, or the race was cancelled)
  };

  Kind kind = Kind::idle;
  std::string transcript;
  std::optional<STTError> error;
  bool fromBackup = false;

  static Outcome value(std::string transcript, bool fromBackup);
  static Outcome failed(STTError error, bool fromBackup);
  static Outcome exhausted(STTError error);
  static Outcome idle();
};

// The race's result: the winning transcript and its side, or the error to
// report. Neither means the race was cancelled before either side delivered.
struct RaceResult {
  std::optional<std::string> transcript;
  bool fromBackup = false;
  std::optional<STTError> error;

  bool cancelled() const { return !transcript && !error; }
};

// One side of the race: blocks, observes its token.
using Side = std::function<SpeechResult(const CancelToken&)>;

// Runs `server` at once and `backup` when the server failed or after `delay`
// seconds, whichever comes first; the first transcript wins and the other
// side is cancelled. `claim` lets one side start the backup. A token already
// cancelled starts neither side.
RaceResult race(const Side& server, const Side& backup, double delay, Claim& claim, const CancelToken& token = {});

}  // namespace sayloom::SpeechFallback
