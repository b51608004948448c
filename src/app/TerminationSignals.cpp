/*
 * Turns SIGTERM and SIGINT into a call on the UI thread using a self-pipe. The handler writes the
 * signal number as one byte to the pipe. A socket notifier on the read end drains the pipe and
 * runs the action.
 */
#include "app/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace sayloom::TerminationSignals {
namespace {

// Read end at [0], write end at [1]; both stay -1 until install succeeds.
int pipeEnds[2] = {-1, -1};

void handle(int signalNumber) {
  int saved = errno;
  char byte = static_cast<char>(signalNumber);
  // Async-signal-safe; a full pipe already holds a wake-up.
  [[maybe_unused]] auto written = ::write(pipeEnds[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool install(std::function<void()> onSignal) {
  // A second call returns true and discards its action; the first action stays in place.
  if (pipeEnds[0] >= 0) return true;
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  auto* notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onSignal = std::move(onSignal)] {
    char buffer[16];
    // The read end is non-blocking, so draining stops once it is empty; signals that arrive
    // together run the action once.
    while (::read(pipeEnds[0], buffer, sizeof buffer) > 0) {
    }
    if (onSignal) onSignal();
  });
  struct sigaction action {};
  action.sa_handler = handle;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls interrupted by the signal resume rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

}  // namespace sayloom::TerminationSignals
