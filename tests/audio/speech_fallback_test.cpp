// The race between the user's server and the backup, with scripted sides and
// a fake clock: the backup's start delay passes only when a test advances it.
#include "audio/SpeechFallback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/DictationEngine.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using Result = DictationEngine::Result;

// One side of the race: counts its calls, waits until the test releases it
// (or at once), then answers with its script; a cancellation ends the wait
// with the network error a cancelled request gives.
class ScriptedSide {
 public:
  // A side built without waits starts released and answers as soon as it is called.
  explicit ScriptedSide(Result answer, bool waits = false) : answer_(std::move(answer)), released_(!waits) {}

  // The lambda captures this, so the ScriptedSide must outlive the race that calls it.
  DictationEngine::Side side() {
    return [this](const CancelToken& token) -> Result {
      std::unique_lock lock(mutex_);
      // Counting and notifying under the lock wakes waitForCall as soon as the race reaches this
      // side.
      ++calls_;
      changed_.notify_all();
      // The stop-token overload returns false when a stop is requested before release, which is
      // how a cancelled side ends its wait.
      if (!changed_.wait(lock, token, [this] { return released_; })) {
        cancelled_ = true;
        return STTError::network("cancelled");
      }
      return answer_;
    };
  }
  // Setting the flag under the lock before notifying means a side that has not yet waited still
  // sees the release.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // A ten-second limit turns a side that is never called into a failed assertion instead of a
  // hang.
  bool waitForCall() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return calls_ > 0; });
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  Result answer_;
  mutable std::mutex mutex_;
  // condition_variable_any is required for the stop-token wait; it serves both the call count and
  // release.
  std::condition_variable_any changed_;
  bool released_;
  int calls_ = 0;
  bool cancelled_ = false;
};

class BackupRaceTest : public test::WithFakeClock {
 protected:
  static constexpr double kDelay = 4.0;

  // The race runs on another thread so the test can move the fake clock while it is in progress;
  // server and backup are held by reference, token by value.
  std::future<SpeechFallback::RaceResult> race(ScriptedSide& server, ScriptedSide& backup,
                                               const CancelToken& token = {}) {
    return std::async(std::launch::async, [this, &server, &backup, token] {
      return DictationEngine::raceWithBackup(server.side(), backup.side(), kDelay, claim, token);
    });
  }
  // The timer side is asleep on the fake clock.
  bool timerSleeping() {
    // Polls until the timer is waiting on the fake clock, so advance is only called after it has
    // started sleeping.
    return test::eventually([this] { return clock->pendingCount() >= 1; });
  }
  // The ten-second wait reports a stuck race; get() still blocks until it ends.
  static SpeechFallback::RaceResult finish(std::future<SpeechFallback::RaceResult>& pending) {
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return pending.get();
  }

  // A fixture member, so each test starts with an untaken claim.
  SpeechFallback::Claim claim;
};

TEST_F(BackupRaceTest, ServerAnsweringBeforeTheDelayWinsAndTheBackupIsNeverStarted) {
  ScriptedSide server(std::string("from the server"));
  ScriptedSide backup(std::string("from the backup"));
  auto pending = race(server, backup);
  auto result = finish(pending);
  ASSERT_TRUE(result.transcript);
  EXPECT_EQ(*result.transcript, "from the server");
  EXPECT_FALSE(result.fromBackup);
  // An immediate server answer ends the race before the timer can start the backup.
  EXPECT_EQ(backup.calls(), 0);
}

TEST_F(BackupRaceTest, BackupStartsWhenTheDelayEndsAndItsAnswerCancelsTheBusyServer) {
  ScriptedSide server(std::string("late server"), /*waits=*/true);
  ScriptedSide backup(std::string("from the backup"));
  auto pending = race(server, backup);
  ASSERT_TRUE(server.waitForCall());
  ASSERT_TRUE(timerSleeping());
  // 3.99 s of the 4 s delay: the race must stay pending, with no backup call, for 50 ms of real
  // time.
  clock->advance(Duration(kDelay - 0.01));
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(backup.calls(), 0);
  // This completes the 4 s delay; the backup answers at once and the server's wait is cancelled.
  clock->advance(Duration(0.01));

  auto result = finish(pending);
  ASSERT_TRUE(result.transcript);
  EXPECT_EQ(*result.transcript, "from the backup");
  EXPECT_TRUE(result.fromBackup);
  EXPECT_TRUE(server.cancelled());
  EXPECT_EQ(backup.calls(), 1);
}

TEST_F(BackupRaceTest, CoursesEndAsTheRulesSay) {
  const STTError serverError = STTError::http(401);
  const STTError backupError = STTError::http(500);
  struct Case {
    const char* name;
    Result server;
    Result backup;
    bool advancePastDelay;  // the timer side starts the backup first
    std::optional<std::string> transcript;
    bool fromBackup;
    std::optional<STTError> error;
  };
  const std::vector<Case> cases = {
      // The server fails first: its own side starts the backup at once, without the delay.
      {"server fails, backup answers", serverError, std::string("backup"), false, "backup", true, std::nullopt},
      {"server fails, backup fails: the server's error", serverError, backupError, false, std::nullopt, false,
       serverError},
      {"backup answers silence first", serverError, std::string(), false, "", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh claim per case, so a claim taken in one case does not stop the next backup.
    SpeechFallback::Claim fresh;
    ScriptedSide server(c.server);
    ScriptedSide backup(c.backup);
    auto pending = std::async(std::launch::async, [&] {
      return DictationEngine::raceWithBackup(server.side(), backup.side(), kDelay, fresh);
    });
    auto result = finish(pending);
    EXPECT_EQ(result.transcript, c.transcript);
    // fromBackup is only compared when a transcript came back.
    if (c.transcript) {
      EXPECT_EQ(result.fromBackup, c.fromBackup);
    }
    EXPECT_EQ(result.error, c.error);
    // In every case the failed server starts the backup once.
    EXPECT_EQ(backup.calls(), 1);
  }
}

TEST_F(BackupRaceTest, ServerFailingWhileTheTimersBackupRunsLeavesTheBackupToWin) {
  ScriptedSide server(STTError::http(503), /*waits=*/true);
  ScriptedSide backup(std::string("from the backup"), /*waits=*/true);
  auto pending = race(server, backup);
  ASSERT_TRUE(timerSleeping());
  clock->advance(Duration(kDelay));
  ASSERT_TRUE(backup.waitForCall());
  server.release();  // fails; the claim is taken, so no second backup
  // The backup is still held, so the server's failure alone must not end the race.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  backup.release();
  auto result = finish(pending);
  ASSERT_TRUE(result.transcript);
  EXPECT_EQ(*result.transcript, "from the backup");
  EXPECT_TRUE(result.fromBackup);
  EXPECT_EQ(backup.calls(), 1);
}

TEST_F(BackupRaceTest, BothFailingAfterTheDelayReportsTheServersError) {
  ScriptedSide server(STTError::http(503), /*waits=*/true);
  ScriptedSide backup(STTError::http(500));
  auto pending = race(server, backup);
  ASSERT_TRUE(timerSleeping());
  clock->advance(Duration(kDelay));
  ASSERT_TRUE(test::eventually([&] { return backup.calls() == 1; }));
  server.release();
  auto result = finish(pending);
  EXPECT_FALSE(result.transcript);
  // With both failing, the server's 503 is reported, not the backup's 500.
  EXPECT_EQ(result.error, STTError::http(503));
  EXPECT_EQ(backup.calls(), 1);
}

TEST_F(BackupRaceTest, BackupFailingWhileTheServerRetriesLeavesTheServerToWin) {
  ScriptedSide server(std::string("from the server"), /*waits=*/true);
  ScriptedSide backup(STTError::http(500));
  auto pending = race(server, backup);
  ASSERT_TRUE(timerSleeping());
  clock->advance(Duration(kDelay));
  ASSERT_TRUE(test::eventually([&] { return backup.calls() == 1; }));
  server.release();
  auto result = finish(pending);
  ASSERT_TRUE(result.transcript);
  // The backup's failure does not end the race; the server's later answer wins.
  EXPECT_EQ(*result.transcript, "from the server");
  EXPECT_FALSE(result.fromBackup);
}

TEST_F(BackupRaceTest, CancellingTheRaceEndsBothSidesWithoutStartingTheBackup) {
  ScriptedSide server(std::string("never"), /*waits=*/true);
  ScriptedSide backup(std::string("never"));
  CancelSource cancel;
  auto pending = race(server, backup, cancel.get_token());
  ASSERT_TRUE(server.waitForCall());
  ASSERT_TRUE(timerSleeping());
  // Cancelling before the delay ends the server's wait, and the timer never starts the backup.
  cancel.request_stop();
  auto result = finish(pending);
  EXPECT_FALSE(result.transcript);
  EXPECT_TRUE(server.cancelled());
  EXPECT_EQ(backup.calls(), 0);
}

TEST(BackupRaceCancelled, ATokenCancelledBeforeTheRaceStartsNeitherSide) {
  // Each side sends unless its token is already cancelled, as a request does.
  std::atomic<int> sent{0};
  const DictationEngine::Side side = [&](const CancelToken& token) -> Result {
    if (token.stop_requested()) return STTError::network("cancelled");
    ++sent;
    return std::string("sent");
  };
  CancelSource cancel;
  cancel.request_stop();
  // A zero delay and many rounds give each interleaving of the two sides a chance to send.
  for (int round = 0; round < 2000; ++round) {
    SpeechFallback::Claim claim;
    const auto result = DictationEngine::raceWithBackup(side, side, 0.0, claim, cancel.get_token());
    ASSERT_TRUE(result.cancelled());
  }
  EXPECT_EQ(sent.load(), 0);
}

TEST(SpeechFallbackClaim, IsTakenExactlyOnceAmongManyThreads) {
  SpeechFallback::Claim claim;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      // Sixteen threads race for take(); the counter shows exactly one wins, and a later take
      // still fails.
      if (claim.take()) ++taken;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), 1);
  EXPECT_FALSE(claim.take());
}

}  // namespace
}  // namespace sayloom
