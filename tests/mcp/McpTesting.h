#pragma once
// Shared pieces of the MCP tests: a server on a free loopback port with a
// known key in a fake secret store, and a raw TCP client that sends bytes as
// given and reads until the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/AppSettings.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTools.h"
#include "platform/store/SecureStore.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeSecureStore.h"

namespace sayloom::test {

inline const std::string kTestKey = "sl_" + std::string(64, 'a');

struct RawResult {
  std::string received;
  bool reset = false;     // ECONNRESET instead of an orderly close
  bool timedOut = false;  // still open when the limit passed
  std::chrono::milliseconds elapsed{0};
};

inline int connectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until EOF, a reset or `limit`.
inline void readAll(int fd, RawResult& result, std::chrono::milliseconds limit) {
  auto start = std::chrono::steady_clock::now();
  char buffer[65536];
  for (;;) {
    auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      result.received.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      result.reset = errno == ECONNRESET;
      break;
    }
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Sends `pieces` one by one (pausing between them), optionally shuts down
// sending, then reads what comes back.
inline RawResult exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(0), bool halfClose = false,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  RawResult result;
  int fd = connectTo(port);
  if (fd < 0) {
    result.reset = true;
    return result;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
    std::size_t sent = 0;
    while (sent < pieces[i].size()) {
      ssize_t n = ::send(fd, pieces[i].data() + sent, pieces[i].size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  if (halfClose) ::shutdown(fd, SHUT_WR);
  readAll(fd, result, limit);
  ::close(fd);
  return result;
}

inline std::string post(const std::string& body, const std::string& extraHeaders = {},
                        const std::string& key = kTestKey) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + key +
         "\r\nContent-Type: application/json\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string statusOnly(const std::string& status) { return MCPServer::respond(status, std::nullopt); }

// The body of a raw response ("" when there is no head end).
inline std::string bodyOf(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

inline int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A running server on a free port, with kTestKey in a fake store.
class McpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<FakeSecureStore>();
    store->put(MCPServer::kKeyAccount, kTestKey);
    SecureStore::install(store);
    MCPServer::resetAccessKeyCacheForTesting();
    AppSettings::resetSharedForTesting();
    MCPServer::Options options;
    options.port = 0;
    options.requestDeadline = requestDeadline();
    server = std::make_unique<MCPServer>(options);
    server->setRunning(true);
    ASSERT_TRUE(eventually([&] { return server->port() != 0; }));
    port = server->port();
  }
  void TearDown() override {
    server.reset();
    MCPServer::resetAccessKeyCacheForTesting();
    SecureStore::install(nullptr);
    AppSettings::resetSharedForTesting();
  }
  virtual Duration requestDeadline() const { return Duration(10.0); }

  TempHome home;
  std::shared_ptr<FakeSecureStore> store;
  std::unique_ptr<MCPServer> server;
  std::uint16_t port = 0;
};

}  // namespace sayloom::test
