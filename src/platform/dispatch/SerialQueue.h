#pragma once
// A queue with its own thread: work runs one at a time in the order it was
// queued. The label names the queue in diagnostics.
//
// Destruction drains: work queued before the destructor runs still runs, then
// the thread ends; work queued from then on (also by the draining work) and
// delayed work not yet due are dropped. An exception escaping async work is
// logged (category "Dispatch") and the queue goes on.
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkerThreads.h"

namespace sayloom {

class SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(Work work) override;
  std::shared_ptr<Clock::Scheduled> asyncAfter(Duration delay, Work work) override;
  bool isCurrent() const override;
  const std::string& label() const;

  // Runs `f` on the queue after the work before it and returns its result, or
  // rethrows what it threw. From the queue's own thread it would wait for
  // itself forever, so that throws std::logic_error instead. Throws
  // std::future_error (broken promise) when the queue is shutting down.
  template <class F>
  std::invoke_result_t<F&> sync(F&& f);

 private:
  WorkerThreads workers_;
};

template <class F>
std::invoke_result_t<F&> SerialQueue::sync(F&& f) {
  using R = std::invoke_result_t<F&>;
  if (isCurrent()) throw std::logic_error("sync onto serial queue \"" + label() + "\" from its own thread");
  // std::function needs a copyable callable, hence the shared promise. `f` stays
  // on our stack: we wait below until the work has finished with it or was dropped.
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  workers_.post([&f, promise] {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        promise->set_value();
      } else {
        promise->set_value(f());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future.get();
}

}  // namespace sayloom
