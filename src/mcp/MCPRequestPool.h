#pragma once
// Threads for the server's requests. A request may wait for minutes (a tool
// that waits for a dictation), so a fixed pool could be filled by waits and
// starve a ping: a thread is added whenever work arrives and none is idle, up
// to a high cap; threads idle for a while end, down to a few kept warm.
#include <cstddef>
#include <functional>
#include <memory>

namespace sayloom {

class MCPRequestPool {
 public:
  explicit MCPRequestPool(std::size_t maxThreads = 256, std::size_t warmThreads = 4);
  // Runs the work already queued, then waits for every thread to end.
  ~MCPRequestPool();
  MCPRequestPool(const MCPRequestPool&) = delete;
  MCPRequestPool& operator=(const MCPRequestPool&) = delete;

  void post(std::function<void()> work);
  std::size_t threadCount() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sayloom
