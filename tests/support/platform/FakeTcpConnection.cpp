/*
 * Plays the peer of a TCP connection in memory. receive() stores the single pending read handler
 * and posts pump() to the queue; deliver(), finish() and close() post pump() too, so whichever of
 * the read and the event comes second completes the read. Each pump() answers at most one read:
 * failure once the connection is closed, else up to readMax_ buffered bytes, else end of stream.
 * With nothing to report, the handler stays waiting. Handlers always run on the queue, outside the
 * lock.
 */
#include "support/platform/FakeTcpConnection.h"

#include <algorithm>
#include <utility>

namespace sayloom {

void FakeTcpConnection::receive(std::size_t maxBytes, ReadHandler handler) {
  {
    std::lock_guard lock(mutex_);
    reader_ = std::move(handler);
    // A zero maxBytes is raised to 1, so a read with data pending always takes at least one byte.
    readMax_ = std::max<std::size_t>(maxBytes, 1);
    ++readsAsked_;
  }
  queue_.async([self = shared_from_this()] { self->pump(); });
}

void FakeTcpConnection::pump() {
  ReadHandler handler;
  std::string data;
  bool finished = false, failed = false;
  {
    std::lock_guard lock(mutex_);
    if (!reader_) return;
    if (closed_) {
      failed = true;
    } else if (!incoming_.empty()) {
      data = incoming_.substr(0, readMax_);
      incoming_.erase(0, data.size());
    } else if (finished_) {
      finished = true;
    } else {
      return;  // waits for deliver() or finish()
    }
    // The handler is taken out before it is called, so a handler that calls receive() again
    // installs the next read instead of having it cleared.
    handler = std::move(reader_);
    reader_ = nullptr;
  }
  handler(data, finished, failed);
}

void FakeTcpConnection::send(std::string bytes, SendHandler handler) {
  bool ok;
  {
    std::lock_guard lock(mutex_);
    ok = !failSends_ && !closed_ && !sendShutDown_;
    // Bytes of a refused send are dropped, not recorded; the verdict still reaches the handler
    // later, on the queue.
    if (ok) sent_ += bytes;
  }
  queue_.async([handler = std::move(handler), ok] { handler(ok); });
}

void FakeTcpConnection::shutdownSend() {
  std::lock_guard lock(mutex_);
  sendShutDown_ = true;
}

void FakeTcpConnection::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  queue_.async([self = shared_from_this()] { self->pump(); });
}

bool FakeTcpConnection::isOpen() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

void FakeTcpConnection::deliver(std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    incoming_ += bytes;
  }
  queue_.async([self = shared_from_this()] { self->pump(); });
}

void FakeTcpConnection::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  queue_.async([self = shared_from_this()] { self->pump(); });
}

void FakeTcpConnection::failSends() {
  std::lock_guard lock(mutex_);
  failSends_ = true;
}

std::string FakeTcpConnection::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

bool FakeTcpConnection::sendShutDown() const {
  std::lock_guard lock(mutex_);
  return sendShutDown_;
}

bool FakeTcpConnection::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t FakeTcpConnection::readsAsked() const {
  std::lock_guard lock(mutex_);
  return readsAsked_;
}

}  // namespace sayloom
