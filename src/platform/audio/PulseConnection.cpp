/*
 * Wraps a libpulse threaded main loop and one context. The constructor creates both, starts the
 * loop thread, and then connects under the loop lock, waiting for the ready state; any failure
 * frees whatever was made before rethrowing. waitUntil arms a real-time timer and sleeps on the
 * loop, which releases the lock, until its condition holds, the timer fires or the context fails.
 * The context state, operation state and timer callbacks each signal the loop to wake it. finish
 * and serverDefaults build on waitUntil for single operations.
 */
#include "platform/audio/PulseConnection.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace sayloom {
namespace {

// 0 means the signalling loop thread does not wait for the woken thread to accept.
void signalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

void onContextState(pa_context*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); }

void onOperationState(pa_operation*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); }

// Lives on waitUntil's stack; the timer is freed before waitUntil returns.
struct Deadline {
  pa_threaded_mainloop* loop;
  bool passed = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* deadline = static_cast<Deadline*>(userdata);
  deadline->passed = true;
  signalLoop(deadline->loop);
}

}  // namespace

PulseConnection::PulseConnection(const std::string& clientName, Bound bound) {
  try {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) throw Error("cannot create the audio server's event loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName.c_str());
    if (context_ == nullptr) throw Error("cannot create an audio server context");
    pa_context_set_state_callback(context_, &onContextState, loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) throw Error("cannot start the audio server's event loop");

    // The loop thread already runs, so connecting and waiting need its lock.
    Locked lock(*this);
    // NOAUTOSPAWN: no server is ever started; a null server name means the default one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      throw Error("cannot connect to the audio server: " + lastErrorText());
    }
    if (!waitUntil([this] { return isReady(); }, bound)) {
      // A context still in a good state has not failed, only stayed silent, so this counts as a
      // timeout.
      if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        throw TimedOut("the audio server did not answer in time");
      }
      throw Error("cannot connect to the audio server: " + lastErrorText());
    }
  } catch (...) {
    // The lock declared in the try block is already released by unwinding here, so tearDown can
    // take the loop lock itself.
    tearDown();
    throw;
  }
}

PulseConnection::~PulseConnection() { tearDown(); }

// Safe to call twice: it returns at once once loop_ is null.
void PulseConnection::tearDown() {
  if (loop_ == nullptr) return;
  if (context_ != nullptr) {
    pa_threaded_mainloop_lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    pa_threaded_mainloop_unlock(loop_);
  }
  // Stopping comes after the unlock, since it waits for the loop thread, which needs the lock.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

PulseConnection::Locked::Locked(const PulseConnection& connection) : loop_(connection.loop_) {
  pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Locked::~Locked() { pa_threaded_mainloop_unlock(loop_); }

bool PulseConnection::isReady() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

bool PulseConnection::waitUntil(const std::function<bool()>& done, Bound bound) const {
  Deadline deadline{loop_};
  // Example: the default 3000 ms bound becomes a timer 3,000,000 µs after now.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
  pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(micros),
                                               &onDeadline, &deadline);
  // Without a timer there is no bound, so the condition is answered at once rather than waited
  // for.
  if (timer == nullptr) return done();
  // Any signal wakes the wait, so all three exits are checked again after each one.
  while (!done() && !deadline.passed && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
    pa_threaded_mainloop_wait(loop_);
  }
  pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  return done();
}

bool PulseConnection::finish(pa_operation* operation, Bound bound) const {
  if (operation == nullptr) return false;
  pa_operation_set_state_callback(operation, &onOperationState, loop_);
  bool finished = waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
                            bound);
  // A late answer must not reach callback data that the caller is about to drop.
  if (!finished) pa_operation_cancel(operation);
  // A cancelled or failed operation counts as not done.
  bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  pa_operation_unref(operation);
  return done;
}

void PulseConnection::signal() const { signalLoop(loop_); }

int PulseConnection::lastError() const { return pa_context_errno(context_); }

std::string PulseConnection::lastErrorText() const { return pa_strerror(pa_context_errno(context_)); }

// On a timeout, finish() cancels the query, so the callback cannot write to `defaults` after
// return; names the server omits stay empty.
std::optional<PulseConnection::Defaults> PulseConnection::serverDefaults(Bound bound) const {
  Defaults defaults;
  auto* op = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* out) {
        if (info == nullptr) return;
        auto* d = static_cast<Defaults*>(out);
        if (info->default_sink_name != nullptr) d->sink = info->default_sink_name;
        if (info->default_source_name != nullptr) d->source = info->default_source_name;
      },
      &defaults);
  if (!finish(op, bound)) return std::nullopt;
  return defaults;
}

}  // namespace sayloom
