// The main of every benchmark program: runs the benchmarks as usual, then
// holds each measure against its goal (see BenchGoal.h) by its median over
// the repetitions. A missed goal, or a benchmark that could not run, makes the
// program fail. Each verdict is also appended as a tab-separated row
// (program, benchmark, measure, goal, median, verdict) to the file named by
// SAYLOOM_BENCH_SUMMARY, from which `make bench` prints one table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kGoalSuffix = "_goal";

struct Verdict {
  std::string benchmark, measure;
  double goal = 0, median = 0;
  bool met = false;
  std::string problem;  // set when the benchmark could not run
};

double toMilliseconds(double value, benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond: return value / 1e6;
    case benchmark::kMicrosecond: return value / 1e3;
    case benchmark::kMillisecond: return value;
    case benchmark::kSecond: return value * 1e3;
  }
  return value;
}

class GoalReporter : public benchmark::ConsoleReporter {
 public:
  explicit GoalReporter(std::string program)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), program_(std::move(program)) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) {
        Verdict v;
        v.benchmark = run.run_name.str();
        v.problem = run.error_message;
        verdicts_.push_back(v);
        continue;
      }
      // One value per goal: the median of the repetitions, or the only run.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool only = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !only) continue;
      for (const auto& [name, counter] : run.counters) {
        if (name.size() <= kGoalSuffix.size() || !name.ends_with(kGoalSuffix)) continue;
        Verdict v;
        v.benchmark = run.run_name.str();
        v.measure = name.substr(0, name.size() - kGoalSuffix.size());
        v.goal = counter.value;
        if (auto it = run.counters.find(v.measure); it != run.counters.end()) {
          v.median = it->second.value;
        } else if (v.measure == "time_ms") {
          v.median = toMilliseconds(run.GetAdjustedRealTime(), run.time_unit);
        } else {
          v.problem = "no measure named " + v.measure;
        }
        v.met = v.problem.empty() && v.median <= v.goal;
        verdicts_.push_back(v);
      }
    }
  }

  // Prints and records the verdicts; the program's exit status.
  int finish() const {
    int status = 0;
    std::ofstream summary;
    if (const char* path = std::getenv("SAYLOOM_BENCH_SUMMARY"); path != nullptr && *path != '\0') {
      summary.open(path, std::ios::app);
    }
    for (const Verdict& v : verdicts_) {
      char line[512];
      if (!v.problem.empty()) {
        std::snprintf(line, sizeof line, "%s\t%s\t%s\t-\t-\tNOT RUN: %s", program_.c_str(), v.benchmark.c_str(),
                      v.measure.empty() ? "-" : v.measure.c_str(), v.problem.c_str());
      } else {
        std::snprintf(line, sizeof line, "%s\t%s\t%s\t%.4g\t%.4g\t%s", program_.c_str(), v.benchmark.c_str(),
                      v.measure.c_str(), v.goal, v.median, v.met ? "met" : "MISSED");
      }
      if (!v.met) {
        status = 1;
        std::cerr << "bench: goal " << (v.problem.empty() ? "missed" : "not measured") << ": " << line << "\n";
      }
      if (summary) summary << line << "\n";
    }
    return status;
  }

 private:
  std::string program_;
  std::vector<Verdict> verdicts_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GoalReporter reporter(std::filesystem::path(argv[0]).filename().string());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const int status = reporter.finish();
  std::cout.flush();
  return status;
}
