#pragma once
// Backend of platform/audio: include it only from that room (and tests).
// One private connection to the audio server (PULSE_SERVER, or the default
// one; never autospawned): a threaded libpulse main loop with one context on
// it. The audio backends build on it. Everything that touches the context
// runs with the loop locked; the waits below release the lock while they
// wait, so the loop's callbacks can run.
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace sayloom {

class PulseConnection {
 public:
  using Bound = std::chrono::milliseconds;
  // Long enough for a busy server, short enough that a hung one cannot stall a caller.
  static constexpr Bound kDefaultBound{3000};

  struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // The server took the connection but did not answer within the bound.
  struct TimedOut : Error {
    using Error::Error;
  };

  // Connects within `bound`; throws TimedOut when the server stays silent,
  // Error with the server's reason otherwise.
  explicit PulseConnection(const std::string& clientName, Bound bound = kDefaultBound);
  // Disconnects and stops the loop. Never from one of the loop's callbacks.
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the loop lock for a scope.
  class Locked {
   public:
    explicit Locked(const PulseConnection& connection);
    ~Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }

  // The rest: call with the loop locked.
  bool isReady() const;
  // Waits until `done()` holds, the bound passes or the context fails; returns done().
  // Whatever changes what `done` reads must call signal() (operations and the
  // context's state already do).
  bool waitUntil(const std::function<bool()>& done, Bound bound = kDefaultBound) const;
  // Waits for `operation` (which may be null: then false at once), cancels it
  // when it did not finish in time, and releases it. True when it finished.
  bool finish(pa_operation* operation, Bound bound = kDefaultBound) const;
  // The devices the server names as its defaults; empty where it names none.
  struct Defaults {
    std::string sink;
    std::string source;
  };
  // Nothing when the server did not answer within `bound`.
  std::optional<Defaults> serverDefaults(Bound bound = kDefaultBound) const;
  // Wakes the waits; for stream and operation callbacks.
  void signal() const;
  // The context's last error, as a code and as text.
  int lastError() const;
  std::string lastErrorText() const;

 private:
  void tearDown();

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace sayloom
