#include "audio/SpeechFallback.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

#include "platform/dispatch/Clock.h"

namespace sayloom::SpeechFallback {

bool Claim::take() {
  std::lock_guard guard(lock_);
  if (taken_) return false;
  taken_ = true;
  return true;
}

Outcome Outcome::value(std::string transcript, bool fromBackup) {
  return Outcome{Kind::value, std::move(transcript), std::nullopt, fromBackup};
}

Outcome Outcome::failed(STTError error, bool fromBackup) {
  return Outcome{Kind::failed, {}, std::move(error), fromBackup};
}

Outcome Outcome::exhausted(STTError error) { return Outcome{Kind::exhausted, {}, std::move(error), false}; }

Outcome Outcome::idle() { return Outcome{}; }

RaceResult race(const Side& server, const Side& backup, double delay, Claim& claim, const CancelToken& token) {
  // Nothing starts for a dictation already cancelled.
  if (token.stop_requested()) return {};

  struct Finished {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Outcome> outcomes;
    void report(Outcome outcome) {
      {
        std::lock_guard guard(lock);
        outcomes.push_back(std::move(outcome));
      }
      arrived.notify_one();
    }
  } finished;

  // One stop for both sides, hooked to the caller's token before either side
  // starts, so a cancellation at any moment reaches a side before it sends.
  std::stop_source stop;
  std::stop_callback forward(token, [&stop] { stop.request_stop(); });
  const CancelToken sides = stop.get_token();

  // Child A: the user's server; when it fails first, it starts the backup itself.
  std::jthread serverSide([&] {
    SpeechResult result = server(sides);
    if (result.ok()) return finished.report(Outcome::value(result.text(), false));
    STTError error = result.error();
    if (!sides.stop_requested() && claim.take()) {
      SpeechResult fromBackup = backup(sides);
      if (fromBackup.ok()) return finished.report(Outcome::value(fromBackup.text(), true));
      return finished.report(Outcome::exhausted(std::move(error)));
    }
    finished.report(Outcome::failed(std::move(error), false));
  });
  // Child B: the timer; starts the backup when the server is still busy.
  std::jthread timerSide([&] {
    sleepFor(Duration(std::max(0.0, delay)), sides);
    if (!sides.stop_requested() && claim.take()) {
      SpeechResult fromBackup = backup(sides);
      if (fromBackup.ok()) return finished.report(Outcome::value(fromBackup.text(), true));
      return finished.report(Outcome::failed(fromBackup.error(), true));
    }
    finished.report(Outcome::idle());
  });

  std::optional<STTError> serverError, backupError;
  RaceResult result;
  bool decided = false;
  for (int done = 0; done < 2 && !decided; ++done) {
    Outcome outcome;
    {
      std::unique_lock lock(finished.lock);
      finished.arrived.wait(lock, [&] { return !finished.outcomes.empty(); });
      outcome = std::move(finished.outcomes.front());
      finished.outcomes.pop_front();
    }
    switch (outcome.kind) {
      case Outcome::Kind::value:
        result.transcript = std::move(outcome.transcript);
        result.fromBackup = outcome.fromBackup;
        decided = true;
        break;
      case Outcome::Kind::failed:
        (outcome.fromBackup ? backupError : serverError) = std::move(outcome.error);
        break;
      case Outcome::Kind::exhausted:
        result.error = std::move(outcome.error);
        decided = true;
        break;
      case Outcome::Kind::idle:
        break;
    }
  }
  // The side still running is cancelled (its request with it) and awaited
  // when the threads go out of scope.
  stop.request_stop();
  if (!decided) result.error = serverError ? serverError : backupError;
  return result;
}

}  // namespace sayloom::SpeechFallback
