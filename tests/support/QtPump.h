#pragma once
// Runs Qt's event loop from a test: until a condition holds (false when the
// bound passed first), or for a stretch of real time.
#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>

namespace sayloom::test {

template <class Pred>
bool pumpUntil(Pred done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

inline void pumpFor(std::chrono::milliseconds span) {
  auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Delivers what is posted, deferred deletions included, for a few rounds:
// enough for a rebuilt page to settle.
inline void pumpPosted() {
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

}  // namespace sayloom::test
