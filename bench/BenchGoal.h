#pragma once
// Goals that a benchmark holds. A goal is a counter "<measure>_goal" beside
// the counter "<measure>" it bounds; "time_ms" needs no counter of its own and
// stands for the run's wall-clock time per iteration in milliseconds. At the
// end the program compares each measure's median over the repetitions with
// its goal (BenchMain.cpp), prints the verdicts and fails when one is missed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace sayloom::bench {

// `measure` at most `limit`.
inline void goal(benchmark::State& state, const std::string& measure, double limit) {
  state.counters[measure + "_goal"] = limit;
}

// Sets `measure` to `value` and bounds it by `limit`.
inline void goal(benchmark::State& state, const std::string& measure, double value, double limit) {
  state.counters[measure] = value;
  goal(state, measure, limit);
}

// The value below which `fraction` (0.5, 0.99) of `samples` lie (nearest rank).
inline double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

}  // namespace sayloom::bench

namespace sayloom::bench {

// For BENCHMARK(...)->Apply(repeated): three repetitions, shown as their
// aggregates, whose median the goals are held to.
inline void repeated(benchmark::internal::Benchmark* b) { b->Repetitions(3)->DisplayAggregatesOnly(true); }

}  // namespace sayloom::bench
