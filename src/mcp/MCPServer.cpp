/*
 * Runs the loopback MCP listener and its connections on one IoQueue. Each accepted socket becomes
 * a Connection that feeds bytes to an MCPRequestReader, refuses or admits the request, hands an
 * admitted JSON-RPC message to the request pool, and sends one reply before closing. The
 * queue-only state (listener_, overCap_) is touched only inside queue tasks, and public callers
 * reach it through onQueue, which blocks for the answer. The alive_ flag and weak handles let
 * queued tasks and listener callbacks see that the server object is gone. The access key lives in
 * a process-wide cache under keyMutex, filled from the SecureStore on first read.
 */
#include "mcp/MCPServer.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <mutex>
#include <utility>

#include "core/AppSettings.h"
#include "mcp/MCPRequestPool.h"
#include "mcp/MCPRequestReader.h"
#include "platform/dispatch/Log.h"
#include "platform/net/TcpListener.h"
#include "platform/store/SecureStore.h"
#include "platform/text/Uuid.h"

namespace sayloom {

namespace {

// A function-local static, constructed on first call and shared by every server object.
const Logger& mcpLog() {
  static const Logger log("MCP");
  return log;
}

// The access key, shared by every server object and the settings window.
std::mutex keyMutex;
// Empty until the first successful read or key creation; resetAccessKeyCacheForTesting clears it
// so the next read goes back to the store.
std::optional<std::string> keyCache;

std::string urlFor(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }

// Runs `work` on `queue` and waits for its result (directly when already there).
template <class F>
auto onQueue(IoQueue& queue, F work) {
  // On the queue already, posting and waiting would deadlock, because the queue cannot run the
  // task while this call holds it.
  if (queue.isCurrent()) return work();
  // The packaged task carries the result, or a thrown exception, back through the future;
  // capturing it by reference holds because this function waits on get() before returning.
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  queue.async([&task] { task(); });
  return result.get();
}

}  // namespace

// One accepted connection: read the request, answer it once, close.
class MCPServer::Connection : public std::enable_shared_from_this<MCPServer::Connection> {
 public:
  // Counts itself in open_ here and out in the destructor, so the cap in acceptOnQueue sees every
  // connection still owned anywhere, including by a pool thread.
  Connection(std::shared_ptr<TcpConnection> tcp, IoQueue& queue, MCPRequestPool& pool, const Options& options,
             CancelToken stopping, std::shared_ptr<std::atomic<std::size_t>> open)
      : tcp_(std::move(tcp)),
        queue_(queue),
        pool_(pool),
        options_(options),
        stopping_(std::move(stopping)),
        open_(std::move(open)) {
    ++*open_;
  }
  // The last owner may be a request thread.
  ~Connection() { --*open_; }

  // Arms the request deadline before the first read: if the connection is still receiving after
  // requestDeadline, the socket is closed. The weak pointer keeps the timer from holding the
  // connection alive.
  void start() {
    std::weak_ptr<Connection> weak = shared_from_this();
    queue_.asyncAfter(options_.requestDeadline, [weak] {
      if (auto self = weak.lock(); self && self->phase_ == Phase::receiving) self->tcp_->close();
    });
    read(kMaxRead);
  }

 private:
  // receiving until the reader completes or refuses; running while the pool answers; sending while
  // the reply is written; closing while leftover input is drained.
  enum class Phase { receiving, running, sending, closing };

  // reading_ marks an outstanding receive so sent() does not start a second one; each callback
  // owns the connection until it fires.
  void read(std::size_t maxBytes) {
    reading_ = true;
    tcp_->receive(maxBytes, [self = shared_from_this()](std::string_view data, bool finished, bool failed) {
      self->reading_ = false;
      self->didReceive(data, finished, failed);
    });
  }

  void didReceive(std::string_view data, bool finished, bool failed) {
    switch (phase_) {
      case Phase::receiving: {
        // End of stream or an error goes to peerFinished, which drops the connection; otherwise
        // the bytes go to the reader.
        auto outcome = finished || failed ? reader_.peerFinished(failed) : reader_.append(data);
        switch (outcome.step) {
          case MCPRequestReader::Step::needMore: read(kMaxRead); return;
          case MCPRequestReader::Step::drop: tcp_->close(); return;
          case MCPRequestReader::Step::respond:
            // Remembered so sent() closes at once rather than waiting for an EOF the peer has
            // already given.
            peerDone_ = finished || failed;
            send(Reply{outcome.status, std::nullopt});
            return;
          case MCPRequestReader::Step::complete: handle(); return;
        }
        return;
      }
      case Phase::running:
      case Phase::sending:
        // The close watch: a client that goes away cancels its request.
        if (finished || failed) {
          peerDone_ = true;
          cancel_.request_stop();
        }
        return;
      case Phase::closing:
        // Unread input would turn the close into a reset, so some is read
        // and dropped; a peer that keeps sending is cut off.
        discarded_ += data.size();
        // Example: with kMaxDiscardBytes 1114112 and full 65536-byte reads, 17 reads total exactly
        // the cap and are kept reading; the 18th passes it and closes.
        if (finished || failed || discarded_ > kMaxDiscardBytes) {
          tcp_->close();
        } else {
          read(kMaxRead);
        }
        return;
    }
  }

  // admit yields either a Reply, sent straight from the queue, or the message, which moves the
  // connection to running and on to the pool.
  void handle() {
    auto admitted = admit(reader_.head(), reader_.body());
    if (auto* reply = std::get_if<Reply>(&admitted)) {
      send(std::move(*reply));
      return;
    }
    phase_ = Phase::running;
    // Server shutdown is forwarded into this request's own cancel_, which a peer hang-up also
    // triggers; sent() drops this registration.
    stopWatch_.emplace(stopping_, [this] { cancel_.request_stop(); });
    pool_.post([self = shared_from_this(), message = std::move(std::get<nlohmann::json>(admitted))] {
      // Runs on a pool thread; the reply is posted back so send and every phase change happen on
      // the queue.
      auto reply = answer(message, self->cancel_.get_token());
      self->queue_.async([self, reply = std::move(reply)]() mutable { self->send(std::move(reply)); });
    });
    // A one-byte read while running only watches for the peer's EOF or error, so a client that
    // hangs up cancels the work.
    read(1);
  }

  void send(Reply reply) {
    // Only the first reply goes out; a later one is ignored.
    if (phase_ == Phase::sending || phase_ == Phase::closing) return;
    phase_ = Phase::sending;
    tcp_->send(respond(reply.status, reply.json), [self = shared_from_this()](bool ok) { self->sent(ok); });
  }

  void sent(bool ok) {
    phase_ = Phase::closing;
    stopWatch_.reset();
    // A failed write, or a peer that already finished, needs no drain: close now.
    if (!ok || peerDone_) {
      tcp_->close();
      return;
    }
    // Half-closes our side, then reads and discards until the peer's EOF, the discard cap or
    // closeGrace, whichever comes first, so the peer sees the whole response rather than a reset.
    tcp_->shutdownSend();
    std::weak_ptr<Connection> weak = shared_from_this();
    queue_.asyncAfter(options_.closeGrace, [weak] {
      if (auto self = weak.lock()) self->tcp_->close();
    });
    // After running, the one-byte watch read may still be pending; starting another would stack
    // two receives.
    if (!reading_) read(kMaxRead);
  }

  std::shared_ptr<TcpConnection> tcp_;
  IoQueue& queue_;
  MCPRequestPool& pool_;
  Options options_;
  CancelToken stopping_;
  CancelSource cancel_;
  std::optional<std::stop_callback<std::function<void()>>> stopWatch_;
  std::shared_ptr<std::atomic<std::size_t>> open_;
  MCPRequestReader reader_;
  std::size_t discarded_ = 0;
  Phase phase_ = Phase::receiving;
  bool reading_ = false;
  bool peerDone_ = false;
};

MCPServer& MCPServer::shared() {
  // Allocated and never deleted, so the destructor never runs for the shared server.
  static MCPServer* server = new MCPServer();  // lives until the process ends
  return *server;
}

MCPServer::MCPServer() : MCPServer(Options{}) {}

MCPServer::MCPServer(Options options)
    : options_(options),
      pool_(std::make_unique<MCPRequestPool>()),
      queue_(std::make_unique<IoQueue>("sayloom.mcp")),
      alive_(std::make_shared<bool>(true)),
      open_(std::make_shared<std::atomic<std::size_t>>(0)) {}

MCPServer::~MCPServer() {
  // Cancels running requests first, so the pool reset below is not left waiting on work that keeps
  // going.
  stopping_.request_stop();
  // Runs on the queue because listener_ is queue-only. Clearing alive_ makes every pending task
  // and listener callback that checks its weak handle return without touching this object.
  onQueue(*queue_, [this] {
    alive_.reset();
    if (listener_) listener_->cancel();
    listener_.reset();
    return 0;
  });
  pool_.reset();   // waits for requests still running (their tokens are cancelled)
  queue_.reset();  // then the connections' thread
}

const std::string& MCPServer::serverURL() {
  static const std::string url = urlFor(kPort);
  return url;
}

void MCPServer::applySettings() {
  bool enabled = AppSettings::shared().mcpEnabled();
  // The key is made before the listener starts, so the first request can already be checked
  // against it.
  if (enabled) ensureAccessKey();
  setRunning(enabled);
}

void MCPServer::setRunning(bool running) {
  std::weak_ptr<bool> alive = alive_;
  queue_->async([this, alive, running] {
    if (!alive.lock()) return;
    // Starting when a listener exists, or stopping when none does, changes nothing.
    if (running && !listener_) {
      startListener();
    } else if (!running && listener_) {
      listener_->cancel();
      listener_.reset();
      mcpLog().info("MCP server stopped");
    }
  });
}

void MCPServer::startListener() {
  std::string error;
  // On failure listener_ stays null, so isRunning reports false and a later setRunning(true) tries
  // again.
  auto listener = TcpListener::open(*queue_, options_.port, &error);
  if (!listener) {
    mcpLog().error("MCP server: cannot listen on {}", options_.port);
    mcpLog().debug("listen error: {}", pub(error));
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<TcpListener> weakListener = listener;
  listener->start(
      [this, alive](std::shared_ptr<TcpConnection> connection) {
        if (!alive.lock()) return;
        acceptOnQueue(std::move(connection));
      },
      [this, alive, weakListener](const std::string& reason) {
        mcpLog().error("MCP server failed: {}", pub(reason));
        auto failed = weakListener.lock();
        if (failed) failed->cancel();
        // Only the listener that failed is cleared; a newer one started since is left in place.
        if (alive.lock() && listener_ == failed) listener_.reset();
      });
  listener_ = listener;
  // Logs the bound port, which differs from options_.port when that is 0.
  mcpLog().info("MCP server on {}", pub(urlFor(listener->port())));
}

void MCPServer::accept(std::shared_ptr<TcpConnection> connection) {
  std::weak_ptr<bool> alive = alive_;
  queue_->async([this, alive, connection = std::move(connection)]() mutable {
    if (alive.lock()) acceptOnQueue(std::move(connection));
  });
}

DispatchQueue& MCPServer::queue() { return *queue_; }

void MCPServer::acceptOnQueue(std::shared_ptr<TcpConnection> connection) {
  // Over the cap a connection is closed at once rather than held waiting.
  if (open_->load() >= options_.maxConnections) {
    connection->close();
    // Example: with maxConnections 512 and 512 open, the next one is closed and logged once; later
    // ones are closed silently until an accepted connection clears overCap_.
    if (!overCap_) mcpLog().error("MCP server: more than {} connections, closing new ones", options_.maxConnections);
    overCap_ = true;
    return;
  }
  overCap_ = false;
  auto session = std::make_shared<Connection>(std::move(connection), *queue_, *pool_, options_, stopping_.get_token(),
                                              open_);
  session->start();
}

bool MCPServer::isRunning() const {
  // Blocks the caller until the queue runs the check; from a queue task it runs inline.
  return onQueue(*queue_, [this] { return listener_ != nullptr; });
}

std::uint16_t MCPServer::port() const {
  return onQueue(*queue_, [this] { return listener_ ? listener_->port() : std::uint16_t{0}; });
}

std::optional<std::string> MCPServer::accessKey() {
  std::lock_guard lock(keyMutex);
  // A nullopt read is not cached, so a missing or unreadable key is looked up again on the next
  // call.
  if (!keyCache) keyCache = SecureStore::get(kKeyAccount);
  return keyCache;
}

std::string MCPServer::makeAccessKey() {
  std::string joined = Uuid::generate() + Uuid::generate();
  std::string key = "sl_";
  for (char c : joined) {
    if (c != '-') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

std::optional<std::string> MCPServer::ensureAccessKey() {
  if (auto key = accessKey()) return key;
  // Only a key the store says is missing is made anew: an unreadable one
  // stays, and requests are refused until it can be read.
  if (!SecureStore::isMissing(kKeyAccount)) return std::nullopt;
  auto key = makeAccessKey();
  SecureStore::set(kKeyAccount, key);  // when this fails the key still serves this run
  std::lock_guard lock(keyMutex);
  keyCache = key;
  return key;
}

bool MCPServer::replaceAccessKey() {
  auto key = makeAccessKey();
  // When the store refuses the new key the cache keeps the old one, so clients holding it still
  // get through.
  if (!SecureStore::set(kKeyAccount, key)) return false;
  std::lock_guard lock(keyMutex);
  keyCache = key;
  return true;
}

void MCPServer::resetAccessKeyCacheForTesting() {
  std::lock_guard lock(keyMutex);
  keyCache.reset();
}

std::optional<std::string> MCPServer::setupCommand() {
  auto key = ensureAccessKey();
  // No command is built when the key exists but cannot be read.
  if (!key) return std::nullopt;
  return "claude mcp add --scope user --transport http sayloom " + serverURL() +
         " --header \"Authorization: Bearer " + *key + "\"";
}

}  // namespace sayloom
