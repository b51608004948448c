/*
 * Runs a loopback TCP server on one dedicated thread. IoQueue owns an io_context that a single
 * thread runs, and keeps it alive with a work guard until the queue is destroyed.
 * TcpListener::open builds an acceptor on that context and wraps it in an AsioListener. Once
 * started, the listener hands each accepted socket, wrapped as an AsioConnection, to the accept
 * handler. All handlers are posted to that context, so they run one at a time on the queue's
 * thread. Delayed work holds the queue's state only weakly, so a timer that fires after the queue
 * is gone does nothing.
 */
#include "platform/net/TcpListener.h"

#include <asio.hpp>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace sayloom {

// Shared state of an IoQueue; asyncAfter callbacks hold it weakly, and TcpListener::open reaches
// its context through friendship.
struct IoQueue::State {
  explicit State(std::string l) : label(std::move(l)), guard(asio::make_work_guard(context)) {}
  std::string label;
  // The concurrency hint of 1 matches the single thread that runs this context.
  asio::io_context context{1};
  // Without the guard, run() would return as soon as the context had no pending work, and the
  // thread would end before anything was posted.
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  // Written by the worker thread and read by isCurrent from any thread, hence atomic; until the
  // worker stores its id, the default id matches no thread, so isCurrent returns false.
  std::atomic<std::thread::id> threadId{};
  std::thread thread;
};

// The thread starts at once; run() blocks it until stop() or until the guard is gone and no work
// is left.
IoQueue::IoQueue(std::string label) : state_(std::make_shared<State>(std::move(label))) {
  auto* s = state_.get();
  // The lambda captures the raw State pointer, which is valid while state_ owns it.
  s->thread = std::thread([s] {
    s->threadId = std::this_thread::get_id();
    s->context.run();
  });
}

// Work still queued is dropped rather than run: stop() makes run() return without draining the
// queue.
IoQueue::~IoQueue() {
  // Releasing the guard first lets run() end even if stop() found it idle.
  state_->guard.reset();
  state_->context.stop();
  if (state_->thread.joinable()) {
    // A thread cannot join itself (std::thread::join throws in that case), so a queue destroyed
    // from its own work detaches instead.
    if (state_->thread.get_id() == std::this_thread::get_id()) {
      state_->thread.detach();
    } else {
      state_->thread.join();
    }
  }
}

// Exceptions from the work are logged under the queue's label instead of unwinding through run().
void IoQueue::async(Work work) {
  // The label is captured by pointer into State, not copied.
  asio::post(state_->context, [work = std::move(work), label = &state_->label] {
    runLoggingExceptions(work, *label);
  });
}

// The timing is done by scheduleAfter; only delivery goes through this context.
std::shared_ptr<Clock::Scheduled> IoQueue::asyncAfter(Duration delay, Work work) {
  // A weak reference, so a pending delay does not keep the queue's state alive and is dropped if
  // the queue is gone when it fires.
  std::weak_ptr<State> weak = state_;
  return scheduleAfter(delay, std::move(work), [weak](Work w) {
    if (auto s = weak.lock()) {
      asio::post(s->context, [w = std::move(w), label = &s->label] { runLoggingExceptions(w, *label); });
    }
  });
}

// True only on the thread running this queue's context.
bool IoQueue::isCurrent() const { return state_->threadId.load() == std::this_thread::get_id(); }

const std::string& IoQueue::label() const { return state_->label; }

namespace {

// One accepted socket. Each pending operation captures shared_from_this, so the connection lives
// at least until its handlers have run.
class AsioConnection final : public TcpConnection, public std::enable_shared_from_this<AsioConnection> {
 public:
  // Failures of both options are ignored; the connection works without them.
  explicit AsioConnection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    asio::error_code ignored;
    // Turns off Nagle's algorithm so small writes are sent at once.
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    // Non-blocking, so the read_some after a readiness wait never stalls the queue's thread; a
    // spurious wakeup returns would_block instead.
    socket_.non_blocking(true, ignored);
  }

  // A wait for readability followed by a synchronous non-blocking read, repeated until data, end
  // of stream or an error arrives.
  void receive(std::size_t maxBytes, ReadHandler handler) override {
    // A zero-length read would return 0 bytes at once and hand the caller empty data, so at least
    // 1 byte is asked for.
    if (maxBytes == 0) maxBytes = 1;
    // Wait first and read into the thread's one buffer: a connection waiting
    // for its peer holds no buffer of its own.
    socket_.async_wait(asio::socket_base::wait_read, [self = shared_from_this(), maxBytes,
                                                      handler = std::move(handler)](asio::error_code ec) mutable {
      // A failed wait, including one aborted by close(), is reported as failed with no data.
      if (ec) {
        handler({}, false, true);
        return;
      }
      // One buffer per thread, shared by every connection on it. The next read overwrites it,
      // which is why the data is only valid during the handler.
      thread_local std::vector<char> buffer;
      // The buffer only ever grows: after a 64 KiB read, a later 16-byte read reuses the same
      // storage.
      if (buffer.size() < maxBytes) buffer.resize(maxBytes);
      // Reads at most maxBytes even when the buffer is larger from an earlier, bigger request.
      std::size_t n = self->socket_.read_some(asio::buffer(buffer.data(), maxBytes), ec);
      // The socket was not really readable, or the call was interrupted, so the wait is armed
      // again with the same handler.
      if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) {
        self->receive(maxBytes, std::move(handler));
      } else if (ec == asio::error::eof) {
        handler({}, true, false);
      } else if (ec) {
        handler({}, false, true);
      } else {
        // The view points into the thread's buffer, n bytes long, with 1 ≤ n ≤ maxBytes.
        handler(std::string_view(buffer.data(), n), false, false);
      }
    });
  }

  // async_write keeps writing until every byte is sent or an error occurs, then calls the handler
  // once.
  void send(std::string bytes, SendHandler handler) override {
    // asio::buffer does not own the bytes, so the string lives on the heap and the completion
    // lambda holds it until the write has finished.
    auto data = std::make_shared<std::string>(std::move(bytes));
    asio::async_write(socket_, asio::buffer(*data),
                      [self = shared_from_this(), data, handler = std::move(handler)](asio::error_code ec, std::size_t) {
                        // The byte count is ignored; success means no error, so all bytes were
                        // written.
                        handler(!ec);
                      });
  }

  void shutdownSend() override {
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }

  void close() override {
    asio::error_code ignored;
    socket_.close(ignored);
  }

  bool isOpen() const override { return socket_.is_open(); }

 private:
  asio::ip::tcp::socket socket_;
};

// An accept loop on the acceptor. Each completion either hands over a connection and accepts
// again, retries, waits 100 ms, or stops for good. cancelled_ stops every path.
class AsioListener final : public TcpListener, public std::enable_shared_from_this<AsioListener> {
 public:
  AsioListener(asio::io_context& context, asio::ip::tcp::acceptor acceptor)
      : acceptor_(std::move(acceptor)), retry_(context) {}

  std::uint16_t port() const override { return port_; }

  void setPort(std::uint16_t port) { port_ = port; }

  void start(AcceptHandler onAccept, FailureHandler onFailed) override {
    onAccept_ = std::move(onAccept);
    onFailed_ = std::move(onFailed);
    acceptNext();
  }

  void cancel() override {
    asio::error_code ignored;
    cancelled_ = true;
    retry_.cancel();
    acceptor_.close(ignored);
  }

 private:
  // Only one accept is outstanding at a time; the next one is started from the completion of the
  // previous one.
  void acceptNext() {
    // After cancel() or a fatal error, no new accept is started, which ends the loop.
    if (cancelled_) return;
    acceptor_.async_accept([self = shared_from_this()](asio::error_code ec, asio::ip::tcp::socket socket) {
      self->accepted(ec, std::move(socket));
    });
  }

  // Checks cancelled_ first, because a completion already queued when cancel() ran may still
  // arrive with a success code.
  void accepted(asio::error_code ec, asio::ip::tcp::socket socket) {
    if (cancelled_) return;
    if (!ec) {
      // The accept handler runs before the next accept is started, on the same thread.
      if (onAccept_) onAccept_(std::make_shared<AsioConnection>(std::move(socket)));
      acceptNext();
      return;
    }
    // Aborted by cancel() closing the acceptor, or by the context stopping; neither is reported.
    if (ec == asio::error::operation_aborted) return;
    // Per-connection or transient errors: the listener itself is fine, so accepting goes on at
    // once.
    if (ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
        ec == asio::error::try_again) {
      acceptNext();
      return;
    }
    // Resource exhaustion is retried after 100 ms; an immediate retry would just fail again in a
    // tight loop. cancel() cancels the timer, which makes waitError non-zero and stops the retry.
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory || ec.value() == ENFILE) {
      // Out of descriptors or memory for now: the listener itself is fine.
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([self = shared_from_this()](asio::error_code waitError) {
        if (!waitError) self->acceptNext();
      });
      return;
    }
    // Any other error is fatal: the acceptor closes, cancelled_ blocks later callbacks, and
    // onFailed_ is called once with the reason.
    cancelled_ = true;
    asio::error_code ignored;
    acceptor_.close(ignored);
    if (onFailed_) onFailed_(ec.message());
  }

  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::uint16_t port_ = 0;
  bool cancelled_ = false;
  AcceptHandler onAccept_;
  FailureHandler onFailed_;
};

}  // namespace

// Each step runs only while ec is clear, so the message returned is that of the first step that
// failed; the acceptor closes itself when it goes out of scope on that path.
std::shared_ptr<TcpListener> TcpListener::open(IoQueue& queue, std::uint16_t port, std::string* error) {
  auto& context = queue.state_->context;
  asio::ip::tcp::acceptor acceptor(context);
  asio::error_code ec;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), ec);
  // SO_REUSEADDR only lets the port be bound again while old connections sit
  // in TIME_WAIT; on Linux it never shares a port that is being listened on.
  if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  // Port 0 asks the kernel for a free port.
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  std::uint16_t bound = 0;
  // The bound port is read back, so port() reports the port actually chosen when 0 was asked for.
  if (!ec) bound = acceptor.local_endpoint(ec).port();
  if (ec) {
    if (error) *error = ec.message();
    return nullptr;
  }
  // Nothing is accepted until start() is called on the returned listener.
  auto listener = std::make_shared<AsioListener>(context, std::move(acceptor));
  listener->setPort(bound);
  return listener;
}

}  // namespace sayloom
