#pragma once
// The local MCP server: a loopback HTTP listener that answers one JSON-RPC
// request per connection for the user's AI clients, guarded by an access key
// kept in the SecureStore ("mcpToken").
//
// Threads: the listener and every connection run on the IoQueue
// "sayloom.mcp"; complete requests are answered on the server's own pool of
// request threads (so a tool that waits never holds up a ping); the key cache
// is shared by all of them under a mutex. applySettings() and setupCommand()
// are called on the main thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

class DispatchQueue;
class IoQueue;
class TcpConnection;
class TcpListener;
class MCPRequestPool;

class MCPServer {
 public:
  static constexpr std::uint16_t kPort = 7865;
  static constexpr const char* kKeyAccount = "mcpToken";
  static constexpr std::size_t kMaxRead = 65536;
  static constexpr std::size_t kMaxHeadBytes = 16385;  // this many without a head end: dropped
  static constexpr std::int64_t kMaxContentLength = 1048576;
  static constexpr int kMaxJsonDepth = 512;
  // After a response, what the peer still sends is read and dropped up to this much.
  static constexpr std::size_t kMaxDiscardBytes = 1114112;
  static constexpr std::size_t kMaxConnections = 512;

  struct Options {
    std::uint16_t port = kPort;          // 0: a free port (tests)
    Duration requestDeadline{10.0};      // accept to complete request
    Duration closeGrace{1.0};            // after a response, wait this long for the peer's EOF
    std::size_t maxConnections = kMaxConnections;  // open at once; more are closed on arrival
  };

  // The parsed request head.
  struct Head {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased, values trimmed
    std::size_t bodyStart = 0;
    std::int64_t contentLength = 0;

    std::optional<std::string> header(const std::string& name) const;
  };

  // A status line and an optional JSON object to send.
  struct Reply {
    std::string status;
    std::optional<nlohmann::json> json;
    bool operator==(const Reply&) const = default;
  };

  static MCPServer& shared();
  MCPServer();
  explicit MCPServer(Options options);
  ~MCPServer();  // stops the listener, cancels running requests and waits for them
  MCPServer(const MCPServer&) = delete;
  MCPServer& operator=(const MCPServer&) = delete;

  // "http://127.0.0.1:7865/mcp".
  static const std::string& serverURL();

  // Reads mcpEnabled, makes the key when there is none (and the store says
  // so), and starts or stops the listener on the server queue.
  void applySettings();
  // Starts or stops the listener (posted to the server queue).
  void setRunning(bool running);
  // Waits for the server queue: whether a listener is up, and its port (0 when stopped).
  bool isRunning() const;
  std::uint16_t port() const;

  // Serves `connection` as if the listener had accepted it (tests hand in fakes).
  void accept(std::shared_ptr<TcpConnection> connection);
  // The server queue, on which every connection callback runs.
  DispatchQueue& queue();

  // The command that registers the server with an AI coding client; makes a
  // key when none exists; nullopt when the key exists but cannot be read.
  std::optional<std::string> setupCommand();

  // The access key: cached after the first read; nullopt when there is none
  // or it cannot be read.
  static std::optional<std::string> accessKey();
  // "sl_" + 64 lower-case hex digits from two random UUIDs.
  static std::string makeAccessKey();
  // Makes and stores a new key; only when the store took it does the cache
  // change (from then on only the new key is accepted). False otherwise.
  static bool replaceAccessKey();
  // Forgets the cached key (tests change the store underneath).
  static void resetAccessKeyCacheForTesting();

  // --- Request steps without a socket (also for tables and the fuzzer) ---

  // Head of `buffer` up to `end` (the offset of "\r\n\r\n"); nullopt for a
  // request the server must answer "400 Bad Request".
  static std::optional<Head> parseHead(std::string_view buffer, std::size_t end);
  // The status that refuses the request (path, origin, key, method in this
  // order), or nullopt when it may proceed.
  static std::optional<std::string> check(const Head& head);
  // Whether an "authorization" value carries the access key (constant time).
  static bool isAuthorized(const std::optional<std::string>& value);
  // The response, byte for byte.
  static std::string respond(std::string_view status, const std::optional<nlohmann::json>& json);
  // A complete request up to dispatch: a reply, or the JSON-RPC message to dispatch.
  static std::variant<Reply, nlohmann::json> admit(const Head& head, std::string_view body);
  // Dispatches `message` and wraps the result: "200 OK" with it, or "202 Accepted".
  static Reply answer(const nlohmann::json& message, const CancelToken& token);

  // --- JSON-RPC ---

  // The response object of one message; nullopt for a notification (no "id").
  static std::optional<nlohmann::json> dispatch(const nlohmann::json& message, const CancelToken& token);
  static nlohmann::json rpcError(const nlohmann::json& id, int code, const std::string& message);
  // The "instructions" text of the "initialize" result.
  static const std::string& instructions();

 private:
  class Connection;
  void startListener();  // on the queue
  void acceptOnQueue(std::shared_ptr<TcpConnection> connection);
  static std::optional<std::string> ensureAccessKey();  // reads, or makes when missing

  Options options_;
  std::unique_ptr<MCPRequestPool> pool_;
  std::unique_ptr<IoQueue> queue_;
  std::shared_ptr<TcpListener> listener_;  // only on the queue
  std::shared_ptr<bool> alive_;            // weak handles in callbacks see the server gone
  std::shared_ptr<std::atomic<std::size_t>> open_;  // connections alive, wherever their last owner is
  bool overCap_ = false;                             // only on the queue: logged once per burst
  CancelSource stopping_;
};

}  // namespace sayloom
