#include "platform/dispatch/Clock.h"
#include "platform/dispatch/ClockScheduling.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace sayloom {

namespace {

using namespace clockscheduling;

class SystemClock final : public Clock {
 public:
  ~SystemClock() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
      state_->changed.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  TimePoint now() const override { return std::chrono::system_clock::now(); }

  std::shared_ptr<Scheduled> schedule(Duration delay, std::function<void()> work) override {
    // Deadlines use the steady clock so that wall-clock jumps do not move them.
    auto deadline = std::chrono::steady_clock::now() + toTicks<std::chrono::steady_clock::duration>(delay);
    std::lock_guard lock(state_->mutex);
    if (!thread_.joinable()) thread_ = std::thread([s = state_] { run(*s); });
    Key<std::chrono::steady_clock::time_point> key{deadline, state_->nextSeq++};
    state_->pending.emplace(key, std::move(work));
    state_->changed.notify_all();
    return std::make_shared<ScheduledEntry<State, std::chrono::steady_clock::time_point>>(state_, key);
  }

  bool sleep(Duration delay, const CancelToken& token) override {
    auto deadline = std::chrono::steady_clock::now() + toTicks<std::chrono::steady_clock::duration>(delay);
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Returns early only when the token is cancelled.
    cv.wait_until(lock, token, deadline, [] { return false; });
    return std::chrono::steady_clock::now() >= deadline || !token.stop_requested();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<Key<std::chrono::steady_clock::time_point>, std::function<void()>> pending;
    std::uint64_t nextSeq = 0;
    bool stopping = false;
  };

  static void run(State& s) {
    std::unique_lock lock(s.mutex);
    while (!s.stopping) {
      if (s.pending.empty()) {
        s.changed.wait(lock);
        continue;
      }
      auto it = s.pending.begin();
      // A copy: a cancel() during the wait erases the entry.
      const auto deadline = it->first.first;
      if (std::chrono::steady_clock::now() < deadline) {
        s.changed.wait_until(lock, deadline);
        continue;
      }
      auto work = std::move(it->second);
      s.pending.erase(it);
      lock.unlock();
      work();
      work = nullptr;
      lock.lock();
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

// What Clock::shared() returns: forwards to whatever clock is installed, and
// holds it for the length of each call so a concurrent install() cannot free it
// under a sleeper.
class SharedClock final : public Clock {
 public:
  std::shared_ptr<Clock> current() const {
    std::lock_guard lock(mutex_);
    return installed_ ? installed_ : Clock::system();
  }
  void set(std::shared_ptr<Clock> clock) {
    std::shared_ptr<Clock> old;  // released outside the lock
    std::lock_guard lock(mutex_);
    old = std::exchange(installed_, std::move(clock));
  }
  TimePoint now() const override { return current()->now(); }
  std::shared_ptr<Scheduled> schedule(Duration delay, std::function<void()> work) override {
    return current()->schedule(delay, std::move(work));
  }
  bool sleep(Duration delay, const CancelToken& token) override { return current()->sleep(delay, token); }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Clock> installed_;
};

SharedClock& sharedClock() {
  // Never destroyed: worker threads may still ask for the time during exit.
  static auto* clock = new SharedClock;
  return *clock;
}

}  // namespace

Clock& Clock::shared() { return sharedClock(); }

void Clock::install(std::shared_ptr<Clock> clock) { sharedClock().set(std::move(clock)); }

std::shared_ptr<Clock> Clock::system() {
  // Never destroyed, so its timer thread is not joined during static destruction.
  static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *clock;
}

bool sleepFor(Duration delay, const CancelToken& token) { return Clock::shared().sleep(delay, token); }

}  // namespace sayloom
