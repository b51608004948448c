#pragma once
// Asks the consent questions one provider at a time, records each answer, and
// once nothing is left to ask runs what the caller wanted to do next. The
// question on screen (`current`) and the answer counter (`revision`) are
// published; their changes reach subscribers on the main queue, always in a
// later turn than the change itself.
//
// Called from user-interface actions on the main thread. The state is kept
// under a lock and the closures run outside it, so a closure may ask again.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/AIConsent.h"
#include "platform/dispatch/Observable.h"

namespace sayloom {

class AIConsentPrompter {
 public:
  using Current = std::optional<AIConsent::Request>;

  static AIConsentPrompter& shared();

  AIConsentPrompter() = default;
  AIConsentPrompter(const AIConsentPrompter&) = delete;
  AIConsentPrompter& operator=(const AIConsentPrompter&) = delete;

  // Queues the requests whose host is not pending yet. When nothing is pending
  // afterwards, runs `then` at once and returns false. Otherwise `then` (when
  // given) replaces the kept closure, the first queued request becomes current
  // if none is, and the result is true.
  bool ask(const std::vector<AIConsent::Request>& requests, std::function<void()> then = {});

  // The user's answer to the current question, for the roles it asked; moves
  // on to the next one, and after the last runs the kept closure. Nothing
  // happens without a current question.
  void answer(bool allow);

  // Adds 1 to revision (after an answer recorded elsewhere, such as a row
  // switched off).
  void bumpRevision();

  Current current() const { return current_.get(); }
  int revision() const { return revision_.get(); }
  // The questions waiting behind the current one.
  std::vector<AIConsent::Request> queue() const;

  [[nodiscard]] Observable<Current>::Subscription subscribeCurrent(std::function<void(const Current&)> observer);
  [[nodiscard]] Observable<int>::Subscription subscribeRevision(std::function<void(const int&)> observer);

 private:
  mutable std::mutex mutex_;
  std::deque<AIConsent::Request> queue_;
  std::function<void()> afterwards_;
  Observable<Current> current_;
  Observable<int> revision_{0};
};

}  // namespace sayloom
