// wait_for_dictation: a live feed of new history entries, woken by the
// store's entry-logged notification and re-checked at least every 5 seconds.
#include <condition_variable>
#include <memory>

#include "history/SessionStore.h"
#include "mcp/MCPToolServices.h"
#include "platform/dispatch/NotificationCenter.h"

namespace sayloom {

// Counts open waits under the lock; once kMax are open, further callers are refused until one
// calls release.
bool MCPTools::Waits::admit() {
  std::lock_guard guard(lock_);
  if (open_ >= kMax) return false;
  ++open_;
  return true;
}

void MCPTools::Waits::release() {
  std::lock_guard guard(lock_);
  // The check keeps the count from dropping below zero if release is called more often than admit.
  if (open_ > 0) --open_;
}

int MCPTools::Waits::open() const {
  std::lock_guard guard(lock_);
  return open_;
}

MCPTools::Waits& MCPTools::waits() {
  static Waits shared;
  return shared;
}

// Shared by the watch, its notification observer, the timer and the stop callback, so a late
// firing still finds it alive; woken is set under the mutex, so a notify that comes before the
// wait starts is not lost.
struct MCPTools::EntryWatch::Wake {
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
  void fire() {
    std::lock_guard guard(mutex);
    woken = true;
    cv.notify_all();
  }
};

MCPTools::EntryWatch::EntryWatch()
    : wake_(std::make_shared<Wake>()),
      observer_(NotificationCenter::shared().addObserver(SessionStore::entryLoggedNotification, nullptr,
                                                         [wake = wake_](const auto&) { wake->fire(); })) {}

MCPTools::EntryWatch::~EntryWatch() = default;

// Blocks until an entry is logged, `until` passes or the token is cancelled, whichever comes
// first; returns at once if no time is left or cancellation was already requested.
void MCPTools::EntryWatch::wait(TimePoint until, const CancelToken& token) {
  const auto left = Duration(until - Clock::shared().now());
  if (left.count() <= 0 || token.stop_requested()) return;
  // Each closure holds its own reference to the wake, so it outlives this call even if the timer
  // or observer fires late.
  auto wake = wake_;
  auto timer = Clock::shared().schedule(left, [wake] { wake->fire(); });
  // If stop was already requested while this is being set up, std::stop_callback runs fire
  // straight away, so the wait below still returns.
  std::stop_callback onCancel(token, [wake] { wake->fire(); });
  {
    std::unique_lock lock(wake->mutex);
    // The predicate covers spurious wakeups; since woken is never reset, each loop pass builds a
    // fresh EntryWatch to get a cleared flag.
    wake->cv.wait(lock, [&] { return wake->woken; });
  }
  // Stops the timer once an entry or a cancellation has ended the wait.
  timer->cancel();
}

namespace {

constexpr std::int32_t kRowsPerCheck = 50;
// Entries logged no more than 1 ms after `after` are skipped: with after at 09:00:00.000, an entry
// at .0005 is dropped and one at .002 is returned.
constexpr Duration kNewerBy{0.001};
constexpr Duration kLongestSleep{5.0};

// Gives the slot back however the wait ends.
struct Slot {
  // Only built after admit succeeded, so each admitted wait gives back exactly one slot.
  ~Slot() { MCPTools::waits().release(); }
};

}  // namespace

ToolResult MCPToolServices::waitForDictation(const MCPTools::Arguments& arguments, const CancelToken& token) {
  const TimePoint start = Clock::shared().now();
  const auto afterArgument = MCPTools::dateArgument(arguments, "after");
  if (afterArgument.invalid()) return {"'after' must be an ISO 8601 time like 2026-10-13T09:00:00Z", true};
  const TimePoint after = afterArgument.date.value_or(start);
  const auto timeout = MCPTools::integerArgument(arguments, "timeout_seconds", 50, 5, 300);
  // The request is refused instead of queued while kMax waits are open.
  if (!MCPTools::waits().admit()) return {"Already 4 waits open \u2014 let one return first", true};
  Slot slot;
  const TimePoint deadline = Clock::shared().now() + std::chrono::seconds(timeout);
  auto& store = MCPToolServices::history();
  nlohmann::json rows = nlohmann::json::array();
  for (;;) {
    if (token.stop_requested()) break;
    MCPTools::EntryWatch watch;  // before the look, so nothing logged after it is missed
    // Runs the query on the store's own queue and blocks until it returns, taking at most
    // kRowsPerCheck (50) entries per check.
    auto entries = store.queue().sync([&] { return store.recentEntries(after, std::nullopt, true, kRowsPerCheck); });
    for (const auto& entry : entries) {
      if (Duration(entry.timestamp - after) > kNewerBy) rows.push_back(MCPTools::transcriptRow(entry));
    }
    if (!rows.empty()) break;
    const TimePoint now = Clock::shared().now();
    // The loop ends on cancellation, on the first check that finds rows, or at the deadline; a
    // timeout returns an empty array.
    if (now >= deadline) break;
    // Sleeps at most 5 s between checks. With 12 s left it wakes at 5, 10 and then 12, unless a
    // notification comes first.
    const TimePoint next = now + std::chrono::duration_cast<TimePoint::duration>(kLongestSleep);
    watch.wait(std::min(next, deadline), token);
  }
  return MCPTools::jsonAnswer(rows);
}

}  // namespace sayloom
