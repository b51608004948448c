// The MCP server over real loopback sockets: one ping on a fresh connection
// (latency, with p50/p90/p99 counters), request throughput with 8 and 64
// clients, and the process's peak RSS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

#include "core/AppSettings.h"
#include "mcp/MCPServer.h"
#include "platform/store/SecureStore.h"
#include "support/platform/FakeSecureStore.h"

namespace {

using namespace sayloom;

const std::string kKey = "sl_" + std::string(64, 'c');
const std::string kBody = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
const std::string kRequest = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kKey +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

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

Fixture& fixture() {
  static Fixture f;
  return f;
}

// One request on a fresh connection, read until the server closes; true on "200 OK".
bool ping(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size())) {
    char buffer[512];
    std::string received;
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<std::size_t>(n));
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
    if (!ping(port)) state.SkipWithError("ping failed");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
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
  const int perClient = 20000 / clients;
  std::int64_t done = 0;
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        for (int i = 0; i < perClient; ++i) {
          if (!ping(port)) ++failures;
        }
      });
    }
    for (auto& t : threads) t.join();
    done += static_cast<std::int64_t>(clients) * perClient;
  }
  if (failures > 0) state.SkipWithError("requests failed");
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_RequestsPerSecond)->Arg(8)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
