/*
 * Measures stalls of the main loop. A precise 5 ms timer compares the time between beats with the
 * thread's scheduler counters, and appends each long gap to the file named by the environment
 * variable. The file and the timer are never released.
 */
#include "app/LoopGapLog.h"

#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace sayloom {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBeat = std::chrono::milliseconds(5);
constexpr auto kWorthWriting = std::chrono::milliseconds(10);

// How long this thread has run, and waited runnable for a processor (busy machine).
struct SchedulerTimes {
  Clock::duration ran{}, waited{};
};
SchedulerTimes schedulerTimes() {
  // The first two fields of schedstat are the thread's run time and its time waiting runnable,
  // both in nanoseconds. When the file cannot be read, both stay zero and a gap is plain elapsed
  // time.
  std::ifstream stat("/proc/thread-self/schedstat");
  long long ran = 0, waited = 0;
  stat >> ran >> waited;
  return {std::chrono::nanoseconds(ran), std::chrono::nanoseconds(waited)};
}

long long milliseconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

void startLoopGapLogIfAsked() {
  const char* path = std::getenv("SAYLOOM_TEST_LOOP_GAPS");
  if (path == nullptr || *path == '\0') return;
  // Lives as long as the program.
  static FILE* out = std::fopen(path, "a");
  if (out == nullptr) return;
  auto* beat = new QTimer;
  beat->setTimerType(Qt::PreciseTimer);
  struct Last {
    Clock::time_point at = Clock::now();
    SchedulerTimes times = schedulerTimes();
  };
  QObject::connect(beat, &QTimer::timeout, [last = Last{}]() mutable {
    Clock::time_point now = Clock::now();
    SchedulerTimes times = schedulerTimes();
    // Time spent waiting for a processor is subtracted. With 30 ms between beats, 12 ms of which
    // was spent waiting, the gap is 18 ms and is written, since it exceeds 10 ms.
    Clock::duration gap = (now - last.at) - (times.waited - last.times.waited);
    Clock::duration ran = times.ran - last.times.ran;
    last = {now, times};
    if (gap > kWorthWriting) {
      // steady_clock is CLOCK_MONOTONIC: the test compares it with its own.
      std::fprintf(out, "%lld %lld %lld\n", milliseconds(now.time_since_epoch()), milliseconds(gap),
                   milliseconds(ran));
      // Each line is flushed, so a test can read the file while the program runs.
      std::fflush(out);
    }
  });
  beat->start(kBeat);
}

}  // namespace sayloom
