// A manual review run over a history of 10,000 dictations (the run reviews
// the 400 it may take) against a chat service on 127.0.0.1 that answers at
// once: gathering, batches, prompts, answers and the commit with its save.
// Goal: under 250 ms per run.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "BenchGoal.h"
#include "BenchHome.h"
#include "core/AppSettings.h"
#include "history/SessionStore.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ManualMainQueue.h"
#include "platform/store/Paths.h"
#include "platform/store/SecureStore.h"
#include "review/NightlyReviewer.h"
#include "support/platform/FakeSecureStore.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;

// Number of dictations logged once per process. With the 10 s spacing below they span 99,990 s
// (about 27.8 hours), so the newest entry is still about 2.2 hours in the past.
constexpr int entryCount = 10'000;

// Built once by the static in BM_ManualRun, so its cost stays outside the timed loop. It holds a
// fresh home, a main queue drained by hand, a loopback chat server on its own thread, and the
// logged history. The server is stopped and joined when the static is destroyed.
struct Setup {
  httplib::Server server;
  std::thread thread;
  std::shared_ptr<ManualMainQueue> main = std::make_shared<ManualMainQueue>();

  Setup() {
    bench::useFreshHome("review-run-bench-home");
    MainQueue::install(main);

    // Every chat request gets the same reply: an assistant message whose content is a JSON object
    // with an empty terms list.
    server.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"choices":[{"message":{"role":"assistant","content":"{\"terms\":[]}"},)"
                      R"("finish_reason":"stop"}]})",
                      "application/json");
    });
    // Binding to a free loopback port before listening makes the port known in time to build the
    // base URL. A result of zero or less means no port could be bound.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
    // listen_after_bind blocks until stop(), hence its own thread. The destructor must call stop()
    // before join(), or join would never return.
    thread = std::thread([this] { server.listen_after_bind(); });
    auto& settings = AppSettings::shared();
    settings.setLlmEnabled(true);
    settings.setLlmBaseURL("http://127.0.0.1:" + std::to_string(port) + "/v1");
    settings.setLlmModel("bench-model");

    // Spread over the last 30 hours, all within the first run's look-back.
    auto& store = SessionStore::shared();
    const TimePoint first = Clock::shared().now() - std::chrono::hours(30);
    // All entries are logged inside one sync block on the store's queue, so the constructor
    // returns only once every entry has been handed to the store.
    store.queue().sync([&] {
      for (int i = 0; i < entryCount; ++i) {
        const auto at = first + std::chrono::milliseconds(i * 10'000);
        // Each raw text ends with its index so no two entries are alike. A failed log throws out
        // of the constructor.
        if (!store.logEntry("com.apple.mail", "Mail", at, "meeting with the client about the budget " + std::to_string(i),
                            "Meeting with the client about the budget.", false, EntryKind::dictation, std::nullopt)) {
          throw std::runtime_error("cannot log the history");
        }
      }
    });
  }
  ~Setup() {
    server.stop();
    thread.join();
  }
};

void BM_ManualRun(benchmark::State& state) {
  sayloom::bench::goal(state, "time_ms", 250);
  static Setup setup;
  for (auto _ : state) {
    state.PauseTiming();
    // Deleting the reviewer's file and building a fresh reviewer while paused makes each timed run
    // start with nothing stored.
    fs::remove(NightlyReviewer::fileURL());
    auto reviewer = std::make_unique<NightlyReviewer>();
    state.ResumeTiming();
    reviewer->run(true);
    // Waiting for saves inside the timed part counts the commit's save in the run's time.
    reviewer->waitForSaves();
    state.PauseTiming();
    if (reviewer->stored().runs.empty()) state.SkipWithError("the run stored nothing");
    reviewer.reset();
    // Draining the main queue after the reviewer is gone runs whatever was posted to it, so the
    // next iteration starts with an empty queue.
    setup.main->runUntilIdle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ManualRun)->Unit(benchmark::kMillisecond)->Iterations(10)->Apply(sayloom::bench::repeated);

}  // namespace
}  // namespace sayloom
