#pragma once
// A TCP listener on the IPv4 loopback address only, and its connections. One
// IoQueue thread runs every listener and connection callback, so the code
// above needs no locks for per-connection state. The backend is Asio; tests
// that want no sockets drive a TcpConnection fake instead.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/DispatchQueue.h"

namespace sayloom {

// A serial queue whose one thread also waits for network events: the thread
// that runs the listener and its connections. Work and callbacks run one at a
// time in order. Destruction drops work not yet started and joins the thread.
class IoQueue final : public DispatchQueue {
 public:
  explicit IoQueue(std::string label);
  ~IoQueue() override;
  IoQueue(const IoQueue&) = delete;
  IoQueue& operator=(const IoQueue&) = delete;

  void async(Work work) override;
  std::shared_ptr<Clock::Scheduled> asyncAfter(Duration delay, Work work) override;
  bool isCurrent() const override;
  const std::string& label() const;

  struct State;  // the backend's; opaque to callers

 private:
  friend class TcpListener;
  std::shared_ptr<State> state_;
};

// One accepted connection. Every method must be called on the listener's
// queue, and every handler runs there.
class TcpConnection {
 public:
  // `data` is empty when `finished` (the peer shut down its sending side) or
  // `failed` (a network error, or close() while the read was pending).
  using ReadHandler = std::function<void(std::string_view data, bool finished, bool failed)>;
  using SendHandler = std::function<void(bool ok)>;

  virtual ~TcpConnection() = default;
  // Reads at least 1 and at most `maxBytes` bytes; one read at a time. The
  // data is only valid during the handler.
  virtual void receive(std::size_t maxBytes, ReadHandler handler) = 0;
  // Writes all of `bytes`, then calls `handler`.
  virtual void send(std::string bytes, SendHandler handler) = 0;
  // Tells the peer nothing more will be sent (FIN); reading goes on.
  virtual void shutdownSend() = 0;
  // Closes the socket; pending handlers run with `failed`. Idempotent.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
};

class TcpListener {
 public:
  using AcceptHandler = std::function<void(std::shared_ptr<TcpConnection>)>;
  // The listener stopped accepting for good; the text says why.
  using FailureHandler = std::function<void(const std::string& error)>;

  // Binds 127.0.0.1:`port` (0 picks a free port) without SO_REUSEPORT, so a
  // port another program holds is refused. Nullptr and `error` filled when
  // the port cannot be bound. Nothing is accepted before start().
  static std::shared_ptr<TcpListener> open(IoQueue& queue, std::uint16_t port, std::string* error);

  virtual ~TcpListener() = default;
  virtual std::uint16_t port() const = 0;
  // Accepts connections on the queue until cancel() or a failure. Running out
  // of descriptors is no failure: accepting resumes 100 ms later.
  virtual void start(AcceptHandler onAccept, FailureHandler onFailed) = 0;
  // Closes the port; connections already accepted stay open. Idempotent.
  virtual void cancel() = 0;
};

}  // namespace sayloom
