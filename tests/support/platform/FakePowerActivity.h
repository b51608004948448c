/*
 * Hands out rising tokens, keeps the ones not yet ended in a set and logs every reason, so held()
 * tells how many activities are still open.
 */
#pragma once
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/PowerActivity.h"

namespace sayloom {

// Records the activities begun and which are still held.
class FakePowerActivity : public PowerActivity {
 public:
  Token beginActivity(const std::string& reason) override {
    std::lock_guard lock(mutex_);
    reasons_.push_back(reason);
    // Pre-increment makes the first token 1, so 0 is never issued.
    held_.insert(++next_);
    return next_;
  }
  void endActivity(Token token) override {
    std::lock_guard lock(mutex_);
    // Ending an unknown or already ended token does nothing; reasons_ keeps every begin, even
    // ended ones.
    held_.erase(token);
  }
  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  std::vector<std::string> reasons() const {
    std::lock_guard lock(mutex_);
    return reasons_;
  }

 private:
  mutable std::mutex mutex_;
  Token next_ = 0;
  std::set<Token> held_;
  std::vector<std::string> reasons_;
};

}  // namespace sayloom
