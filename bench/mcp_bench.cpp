// The MCP server over real loopback sockets: one ping on a fresh connection
// (latency, with p50/p90/p99 counters), request throughput with 8 and 64
// clients, and the process's peak RSS; 300 held uploads with a wrong key
// (time to each 401, memory while held). Then the tools on a full home (100,000
// history entries, 200 meeting notes, 1,000 knowledge items), each call over
// a fresh loopback connection: get_transcripts, search_memory (goal: p50
// under 5 ms), tools/list, and a logged entry reaching a waiting
// wait_for_dictation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fstream>
#include <future>
#include <random>

#include "BenchGoal.h"
#include "BenchHome.h"
#include "core/AppSettings.h"
#include "history/SessionStore.h"
#include "knowledge/KnowledgeKeeper.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTools.h"
#include "meetings/MeetingLibrary.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/store/Sqlite.h"
#include "platform/text/Uuid.h"
#include "platform/store/SecureStore.h"
#include "support/platform/FakeSecureStore.h"

namespace {

using namespace sayloom;

// The bearer key the fake secure store is given; kRequest and toolRequest send it, while
// BM_HeldRefusals sends a different one to draw 401s.
const std::string kKey = "sl_" + std::string(64, 'c');
const std::string kBody = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
// Content-Length is taken from kBody's size, so the server reads exactly the JSON-RPC ping with
// nothing left over or missing.
const std::string kRequest = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kKey +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

// The fake store holding kKey is installed before the server starts; port 0 lets the server pick
// one, and the loop spins in 1 ms steps until it reports the port it bound.
struct Fixture {
  Fixture() {
    auto store = std::make_shared<FakeSecureStore>();
    store->put(MCPServer::kKeyAccount, kKey);
    SecureStore::install(store);
    MCPServer::Options options;
    options.port = 0;
    server = std::make_unique<MCPServer>(options);
    server->setRunning(true);
    while (server->port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    port = server->port();
  }
  std::unique_ptr<MCPServer> server;
  std::uint16_t port = 0;
};

// A function-local static, so the first benchmark that asks builds the server and later ones reuse
// it for the rest of the process.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// One request on a fresh connection, read until the server closes; true on "200 OK".
bool ping(std::uint16_t port, const std::string& request = kRequest) {
  // Nagle's algorithm is turned off so the small request leaves at once instead of waiting to be
  // coalesced.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  // The request must go out in one send; a short send counts as failure. MSG_NOSIGNAL turns a
  // closed peer into an error return instead of SIGPIPE.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    std::string received;
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<std::size_t>(n));
    // A prefix test, since rfind anchored at 0 matches only at the start. Only the status line is
    // checked, so a JSON-RPC error inside a 200 still counts as success.
    ok = received.rfind("HTTP/1.1 200 OK", 0) == 0;
  }
  ::close(fd);
  return ok;
}

void BM_PingRoundTripFreshConnection(benchmark::State& state) {
  auto port = fixture().port;
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // A failed ping still records its time, so the percentiles cover every iteration.
    if (!ping(port)) state.SkipWithError("ping failed");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // Nearest rank by truncation: with 3000 samples the 0.99 point is index 0.99 × 2999 = 2969.01,
  // truncated to 2969; an empty vector reports 0.
  auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.5);
  state.counters["p90_us"] = at(0.9);
  state.counters["p99_us"] = at(0.99);
}
BENCHMARK(BM_PingRoundTripFreshConnection)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// Each client sends `perClient` pings one after another on fresh connections.
void BM_RequestsPerSecond(benchmark::State& state) {
  auto port = fixture().port;
  const int clients = static_cast<int>(state.range(0));
  // About 20,000 requests per run split among the clients: 8 clients send 2,500 each, 64 clients
  // send 312 each, 19,968 in all after integer division.
  const int perClient = 20000 / clients;
  std::int64_t done = 0;
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      // All client threads share `failures`, which is why it is atomic; `port` and `perClient` are
      // only read.
      threads.emplace_back([&] {
        for (int i = 0; i < perClient; ++i) {
          if (!ping(port)) ++failures;
        }
      });
    }
    for (auto& t : threads) t.join();
    // Counts requests sent, not successful ones; any failure instead marks the whole benchmark
    // skipped below.
    done += static_cast<std::int64_t>(clients) * perClient;
  }
  if (failures > 0) state.SkipWithError("requests failed");
  // kIsRate makes the library divide the count by the measured time, which UseRealTime makes
  // wall-clock seconds.
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB; it is the whole process's
  // peak, in-process server and earlier benchmarks included.
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_RequestsPerSecond)->Arg(8)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The process's resident memory in KiB.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "VmRSS:" is six characters; stol skips the spaces after it and stops at the " kB" unit.
    // Returns 0 when the line is absent.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// 300 connections each announcing a 1,000,000-byte body with a wrong key and
// sending nothing more: the time from each head to its 401, the memory the
// server grew by while holding them, and a ping meanwhile.
void BM_HeldRefusals(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  auto port = fixture().port;
  const std::string head = "POST /mcp HTTP/1.1\r\nAuthorization: Bearer sl_wrong\r\nContent-Type: application/json\r\n"
                           "Content-Length: 1000000\r\n\r\n";
  constexpr std::size_t kConnections = 300;
  std::vector<double> waits;
  long growth = 0;
  int failures = 0;
  for (auto _ : state) {
    const long before = residentKiB();
    std::vector<pollfd> pending;
    std::vector<Clock::time_point> sent;
    std::vector<bool> answered;
    std::size_t left = 0;
    // Answers are collected between sends too, so each wait is its own.
    const auto harvest = [&](int timeoutMs) {
      if (::poll(pending.data(), pending.size(), timeoutMs) <= 0) return;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        if (answered[i] || (pending[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[512];
        const ssize_t n = ::recv(pending[i].fd, buffer, sizeof buffer, 0);
        answered[i] = true;
        // A zero events mask keeps the socket in the array so indices stay aligned with `sent` and
        // `answered`; poll may still report hang-up or error for it, which the `answered` check
        // skips.
        pending[i].events = 0;
        --left;
        // Only the first 12 bytes, the status line up to its code, are compared; a short read or
        // any other status counts as a failure and records no wait.
        if (n < 12 || std::string(buffer, 12) != "HTTP/1.1 401") {
          ++failures;
          continue;
        }
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent[i]).count());
      }
    };
    for (std::size_t i = 0; i < kConnections; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // A failed connect or short send pushes nothing to `pending`, `sent` or `answered`, keeping
      // the three vectors indexed alike.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
        ++failures;
        ::close(fd);
        continue;
      }
      sent.push_back(Clock::now());
      pending.push_back({fd, POLLIN, 0});
      answered.push_back(false);
      ++left;
      // A non-blocking pass after each send, so an early 401 is timed from its own send rather
      // than after all 300 are out.
      harvest(0);
    }
    // After the last send, up to 5 more seconds in 100 ms polls; whatever is still unanswered then
    // is counted as failed.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (left > 0 && Clock::now() < deadline) harvest(100);
    failures += static_cast<int>(left);
    // Keeps the largest growth over all iterations, measured while every connection is still open.
    growth = std::max(growth, residentKiB() - before);
    // This ping goes out while the refused connections are still held, checking that the server
    // still answers other clients.
    if (!ping(port)) ++failures;
    for (const auto& p : pending) ::close(p.fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the server lets them go
  }
  if (failures > 0) state.SkipWithError("a connection got no 401, or the ping failed");
  std::sort(waits.begin(), waits.end());
  state.counters["p50_401_ms"] = waits.empty() ? 0.0 : waits[waits.size() / 2];
  state.counters["slowest_401_ms"] = waits.empty() ? 0.0 : waits.back();
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(BM_HeldRefusals)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- The tools on a full home ----

const std::vector<std::string> kWords = {"budget", "meeting", "client", "offer", "report", "pricing", "call",
                                         "friday", "design", "review", "launch", "sales", "contract", "team"};

// Order matters: the shared store is reset before the bulk write so it follows the fresh home, the
// key store and cache reset come just before the server starts, and the keeper is idle before any
// call is timed.
struct ToolsHome {
  ToolsHome() {
    bench::useFreshHome("mcp-tools-bench");
    SessionStore::resetSharedForTesting();
    std::mt19937 rng(7);
    auto sentence = [&] {
      std::string s;
      for (int i = 0, n = 8 + static_cast<int>(rng() % 20); i < n; ++i) s += (i ? " " : "") + kWords[rng() % kWords.size()];
      return s;
    };
    {
      auto& store = SessionStore::shared();  // makes the schema, then a side connection fills it
      // A side connection with one transaction around all inserts, so the 100,000 rows are
      // committed once instead of row by row.
      auto db = SqliteDatabase::open(store.dbPath());
      (void)db->exec("BEGIN;");
      auto session = db->prepare(
          "INSERT INTO sessions (id, started_at, ended_at, app_bundle_id, app_display_name) VALUES (?, ?, ?, ?, ?);");
      auto entry = db->prepare(
          "INSERT INTO transcript_entries (id, session_id, timestamp, raw_text, final_text, was_cancelled, kind) "
          "VALUES (?, ?, ?, ?, ?, 0, ?);");
      // Timestamps start 4e7 seconds before now and advance 300 seconds per entry, so 100,000
      // entries span 3e7 seconds and the newest lands about 1e7 seconds in the past.
      double t = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 4e7;
      std::string sid;
      for (int i = 0; i < 100'000; ++i) {
        t += 300;
        // A new session every 12 entries, 8,334 in all; since i is a multiple of 12 here, i % 9 is
        // only 0, 3 or 6, so the sessions carry three app ids.
        if (i % 12 == 0) {
          sid = Uuid::generate();
          (void)session->reset();
          (void)session->bindAll({sid, t, t + 3000, "com.example.app" + std::to_string(i % 9), "App"});
          (void)session->run();
        }
        // Raw and final text are the same sentence; every tenth entry is marked "live", the rest
        // "dictation".
        const auto text = sentence();
        (void)entry->reset();
        (void)entry->bindAll({Uuid::generate(), sid, t, text, text, i % 10 == 0 ? "live" : "dictation"});
        (void)entry->run();
      }
      (void)db->exec("COMMIT;");
    }
    SessionStore::resetSharedForTesting();
    for (int i = 0; i < 200; ++i) {
      char name[64];
      // Month cycles through 12 and day through 28, but the trailing index keeps every name
      // distinct for i up to 199.
      std::snprintf(name, sizeof name, "2026-%02d-%02d 1000 Meeting %d.md", 1 + i % 12, 1 + i % 28, i);
      std::ofstream note(MeetingLibrary::folder() / name);
      note << "# Meeting " << i << "\n\n";
      for (int line = 0; line < 120; ++line) note << "[" << line << ":00] Anna: " << sentence() << "\n";
    }
    auto& keeper = KnowledgeKeeper::shared();
    keeper.commit(keeper.generation(), [&](KnowledgeKeeper::State& state) {
      for (int i = 0; i < 1000; ++i) {
        Knowledge::Item item;
        item.id = Uuid::generate();
        item.category = state.store.categories[static_cast<std::size_t>(i) % state.store.categories.size()].id;
        item.title = sentence().substr(0, 40);
        item.takeaway = sentence();
        item.notes = {sentence()};
        item.examples = {{sentence(), std::chrono::system_clock::now(), "App", std::nullopt}};
        // Both times are i hours before now, so item 0 is the newest.
        item.firstSeen = item.lastSeen = std::chrono::system_clock::now() - std::chrono::hours(i);
        state.store.items.push_back(item);
      }
    });
    keeper.waitForIdle();
    MCPTools::installBranches();
    MCPServer::Options options;
    options.port = 0;
    // A new fake store holding kKey replaces the earlier one and the key cache is reset right
    // after, so requests signed with kKey are checked against this store.
    auto keys = std::make_shared<FakeSecureStore>();
    keys->put(MCPServer::kKeyAccount, kKey);
    SecureStore::install(keys);
    MCPServer::resetAccessKeyCacheForTesting();
    server = std::make_unique<MCPServer>(options);
    server->setRunning(true);
    while (server->port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::unique_ptr<MCPServer> server;
};

ToolsHome& toolsHome() {
  static ToolsHome home;
  return home;
}

// Wraps a JSON-RPC body in the same authenticated request shape as kRequest, with Content-Length
// computed from the body.
std::string toolRequest(const std::string& body) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kKey +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sorts in place and reports truncated nearest-rank points; with 500 samples p99 is index 0.99 ×
// 499 = 494.01, so 494.
void percentiles(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
}

// get_transcripts (20 newest) over a fresh loopback connection.
void BM_GetTranscriptsRoundTrip(benchmark::State& state) {
  const auto port = toolsHome().server->port();
  const auto request =
      toolRequest(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_transcripts","arguments":{}}})");
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // Each call goes through ping, so it opens a new connection, waits for the server to close it
    // and checks only the 200 status.
    if (!ping(port, request)) state.SkipWithError("call failed");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  percentiles(state, micros);
}
BENCHMARK(BM_GetTranscriptsRoundTrip)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Times `body` on fresh connections; false when a call failed.
bool timeCalls(benchmark::State& state, const std::string& body, std::vector<double>& millis) {
  // Runs the benchmark loop itself; on the first failure it marks the run skipped and stops, and
  // the false return tells the caller to write no counters.
  const auto port = toolsHome().server->port();
  const auto request = toolRequest(body);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!ping(port, request)) {
      state.SkipWithError("call failed");
      return false;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return true;
}

// search_memory over all four sources; a common pair, a rare word, and a word found nowhere.
void BM_SearchMemory(benchmark::State& state) {
  const std::vector<std::string> queries = {"budget meeting", "contract", "zzqx"};
  const auto& query = queries[static_cast<std::size_t>(state.range(0))];
  const nlohmann::json call = {{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "tools/call"},
                               {"params", {{"name", "search_memory"}, {"arguments", {{"query", query}}}}}};
  std::vector<double> millis;
  if (!timeCalls(state, call.dump(), millis)) return;
  // One extra in-process call outside the timed loop, used only to count the result rows for this
  // query.
  const auto result = MCPTools::call("search_memory", {{"query", query}}, {});
  state.SetLabel(query);
  state.counters["rows"] = static_cast<double>(nlohmann::json::parse(result.text)["results"].size());
  // The goal applies to the median of the over-the-wire times, not to the direct call above.
  bench::goal(state, "p50_ms", bench::percentile(millis, 0.5), 5);
  state.counters["p99_ms"] = bench::percentile(millis, 0.99);
}
BENCHMARK(BM_SearchMemory)->DenseRange(0, 2)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToolsList(benchmark::State& state) {
  std::vector<double> millis;
  if (!timeCalls(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", millis)) return;
  state.counters["p50_ms"] = bench::percentile(millis, 0.5);
  state.counters["p99_ms"] = bench::percentile(millis, 0.99);
}
BENCHMARK(BM_ToolsList)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the entry-logged notification to the waiting call's answer.
void BM_EntryLoggedToWaitAnswered(benchmark::State& state) {
  // Called for its effect: builds the full home and server if no earlier benchmark has.
  toolsHome();
  auto& store = SessionStore::shared();
  std::vector<double> micros;
  for (auto _ : state) {
    // The waiting call runs on its own thread and stamps the moment it returns, so the span ends
    // at the answer rather than at pending.get().
    auto pending = std::async(std::launch::async, [] {
      auto result = MCPTools::call("wait_for_dictation", {{"timeout_seconds", 60}}, {});
      return std::make_pair(std::chrono::steady_clock::now(), result);
    });
    while (MCPTools::waits().open() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // into its sleep
    std::chrono::steady_clock::time_point posted;
    // Subscribed before the entry is logged so it sees the post this iteration causes, and removed
    // after each iteration so observers do not pile up.
    auto observer = NotificationCenter::shared().addObserver(
        SessionStore::entryLoggedNotification, nullptr, [&](const auto&) { posted = std::chrono::steady_clock::now(); });
    // logEntry runs synchronously on the store's own queue, as the other store calls here do.
    store.queue().sync([&] {
      return store.logEntry("com.example.bench", std::nullopt, std::chrono::system_clock::now(),
                            "new words", "new words", false, EntryKind::dictation, std::nullopt);
    });
    auto [answered, result] = pending.get();
    observer.remove();
    // "[]" is taken as an empty answer, meaning the wait returned without the new row.
    if (result.text == "[]") state.SkipWithError("no row");
    // The span runs from the notification handler's reading to the wait's return, both on
    // steady_clock.
    micros.push_back(std::chrono::duration<double, std::micro>(answered - posted).count());
  }
  percentiles(state, micros);
}
BENCHMARK(BM_EntryLoggedToWaitAnswered)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
