#pragma once
// An in-memory TcpConnection: the test plays the peer. Handlers run on the
// queue given at construction, as the real connection's run on the listener's
// queue; what the server sent and how it closed are recorded.
#include <cstddef>
#include <mutex>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/TcpListener.h"

namespace sayloom {

class FakeTcpConnection : public TcpConnection, public std::enable_shared_from_this<FakeTcpConnection> {
 public:
  explicit FakeTcpConnection(DispatchQueue& queue) : queue_(queue) {}

  void receive(std::size_t maxBytes, ReadHandler handler) override;
  void send(std::string bytes, SendHandler handler) override;
  void shutdownSend() override;
  void close() override;
  bool isOpen() const override;

  // The peer's side, from any thread.
  void deliver(std::string bytes);  // data for the next reads
  void finish();                    // the peer shuts down its sending side
  void failSends();                 // later sends report failure

  std::string sent() const;
  bool sendShutDown() const;
  bool closed() const;
  std::size_t readsAsked() const;

 private:
  void pump();  // on the queue: hands pending data or EOF to a waiting read

  DispatchQueue& queue_;
  mutable std::mutex mutex_;
  std::string incoming_;
  bool finished_ = false;
  bool failSends_ = false;
  ReadHandler reader_;
  std::size_t readMax_ = 0;
  std::size_t readsAsked_ = 0;
  std::string sent_;
  bool sendShutDown_ = false;
  bool closed_ = false;
};

}  // namespace sayloom
