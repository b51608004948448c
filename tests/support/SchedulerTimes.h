#pragma once
// How long this thread has run and waited for a processor, from the Linux
// scheduler's statistics. A test of the event loop's gaps subtracts these,
// so a busy machine that preempts the test does not count as the loop
// being held up.
#include <chrono>
#include <fstream>

namespace sayloom::test {

struct SchedulerTimes {
  std::chrono::nanoseconds ran{0}, queued{0};
};

inline SchedulerTimes schedulerTimes() {
  std::ifstream in("/proc/thread-self/schedstat");
  long long ran = 0, queued = 0;
  in >> ran >> queued;
  return {std::chrono::nanoseconds(ran), std::chrono::nanoseconds(queued)};
}

}  // namespace sayloom::test
